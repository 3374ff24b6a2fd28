/*
 * Sybase backend: the basic operations, the message callbacks and
 * sybase_qdl_basic_ops.
 *
 * Every statement of a connection goes through the one CS_COMMAND in
 * qdl_t.generic.  A row result binds one buffer per column in the column's
 * native type; each fetch then rewrites the buffers with the values' text,
 * so the row loop allocates nothing.
 */
#include "sybasebackend.h"

#include "qdlsql.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

sybconn* conn_of(qdl_t* handle)
{
    return handle == nullptr ? nullptr : static_cast<sybconn*>(handle->aux);
}

CS_COMMAND* cmd_of(qdl_t* handle)
{
    return static_cast<CS_COMMAND*>(handle->generic);
}

sybres* cols_of(qdl_result_t* result)
{
    return static_cast<sybres*>(result->generic);
}

sybares* info_of(qdl_result_t* result)
{
    return static_cast<sybares*>(result->aux);
}

// Appends to the message text at *used, cut at 511 characters.
void sybase_priv_append(sybconn* c, size_t* used, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

void sybase_priv_append(sybconn* c, size_t* used, const char* fmt, ...)
{
    size_t room = sizeof c->errmsg - *used;
    if (room <= 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(c->errmsg + *used, room, fmt, ap);
    va_end(ap);
    if (n > 0)
        *used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// The connection record a callback's context belongs to, or null.
sybconn* sybase_priv_owner(CS_CONTEXT* ctx)
{
    sybconn* c = nullptr;
    if (cs_config(ctx, CS_GET, CS_USERDATA, &c, sizeof c, nullptr) != CS_SUCCEED)
        return nullptr;
    return c;
}

// Client message texts are length-counted; bounded so a missing NUL is harmless.
int text_len(CS_INT len, size_t cap)
{
    if (len < 0)
        return 0;
    return static_cast<size_t>(len) < cap ? static_cast<int>(len) : static_cast<int>(cap);
}

// "<prefix> : <message>[ - <os string>]\n" for CS-Library and Client-Library.
void sybase_priv_clientmsg(sybconn* c, const char* prefix, const CS_CLIENTMSG* msg)
{
    size_t used = 0;
    c->errmsg[0] = '\0';
    sybase_priv_append(c, &used, "%s : %.*s", prefix,
                       text_len(msg->msgstringlen, sizeof msg->msgstring), msg->msgstring);
    if (msg->osstringlen > 0)
        sybase_priv_append(c, &used, " - %.*s", text_len(msg->osstringlen, sizeof msg->osstring),
                           msg->osstring);
    sybase_priv_append(c, &used, "\n");
    c->errtype = 1;
}

CS_RETCODE sybase_priv_csmsg_handler(CS_CONTEXT* ctx, CS_CLIENTMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c != nullptr && msg != nullptr)
        sybase_priv_clientmsg(c, "cslib", msg);
    return CS_SUCCEED;
}

CS_RETCODE sybase_priv_ctmsg_handler(CS_CONTEXT* ctx, CS_CONNECTION* /*conn*/, CS_CLIENTMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c != nullptr && msg != nullptr)
        sybase_priv_clientmsg(c, "ctlib", msg);
    return CS_SUCCEED;
}

CS_RETCODE sybase_priv_svmsg_handler(CS_CONTEXT* ctx, CS_CONNECTION* /*conn*/, CS_SERVERMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c == nullptr || msg == nullptr)
        return CS_SUCCEED;
    // Notices that the database, language or character set changed.
    if (msg->msgnumber == 5701 || msg->msgnumber == 5703 || msg->msgnumber == 5704)
        return CS_SUCCEED;
    size_t used = 0;
    c->errmsg[0] = '\0';
    if (msg->svrnlen > 0)
        sybase_priv_append(c, &used, "%.*s: ", text_len(msg->svrnlen, sizeof msg->svrname),
                           msg->svrname);
    if (msg->proclen > 0)
        sybase_priv_append(c, &used, "(Procedure: %.*s) ", text_len(msg->proclen, sizeof msg->proc),
                           msg->proc);
    sybase_priv_append(c, &used, "%.*s\n", text_len(msg->textlen, sizeof msg->text), msg->text);
    c->errtype = 1;
    return CS_SUCCEED;
}

// Database names the USE statement takes as they stand.
bool name_ok(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        char ch = *p;
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9') || ch == '_' || ch == '@' || ch == '#' || ch == '$';
        if (!ok)
            return false;
    }
    return true;
}

const size_t use_buffer = 64;
const char use_format[] = "USE %s";
const size_t longest_name = use_buffer - (sizeof "USE " - 1) - 1; // 59, with the NUL

// Drops a connection structure that did not get bound (after a failed login
// or set-up step), so that a later bind starts clean.
void drop_conn(sybconn* c, bool connected)
{
    if (c->conn == nullptr)
        return;
    if (connected)
        ct_close(c->conn, CS_FORCE_CLOSE);
    ct_con_drop(c->conn);
    c->conn = nullptr;
}

void free_result(qdl_result_t* result)
{
    sybres* cols = cols_of(result);
    sybares* info = info_of(result);
    if (cols != nullptr) {
        CS_INT n = info != nullptr ? info->cols : 0;
        for (CS_INT i = 0; i < n; ++i)
            free(cols[i].value);
        free(cols);
    }
    if (info != nullptr) {
        free(info->fmt);
        free(info);
    }
    free(result);
}

// Describes and binds every column of the current row result.
int sybase_priv_setup_rows(CS_COMMAND* cmd, qdl_result_t* r)
{
    CS_INT cols = 0;
    if (ct_res_info(cmd, CS_NUMDATA, &cols, sizeof cols, nullptr) != CS_SUCCEED || cols < 0)
        return -QDL_ERR_BACKEND;
    sybares* info = static_cast<sybares*>(calloc(1, sizeof(sybares)));
    if (info == nullptr)
        return -QDL_ERR_NOMEM;
    r->aux = info;
    size_t n = cols > 0 ? static_cast<size_t>(cols) : 1;
    info->fmt = static_cast<CS_DATAFMT*>(calloc(n, sizeof(CS_DATAFMT)));
    sybres* col = static_cast<sybres*>(calloc(n, sizeof(sybres)));
    r->generic = col;
    if (info->fmt == nullptr || col == nullptr)
        return -QDL_ERR_NOMEM;
    info->cols = cols;
    for (CS_INT i = 0; i < cols; ++i) {
        CS_DATAFMT* f = &info->fmt[i];
        if (ct_describe(cmd, i + 1, f) != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
        f->maxlength = sybase_priv_collength(f);
        f->format = CS_FMT_UNUSED;
        col[i].value = static_cast<char*>(malloc(static_cast<size_t>(f->maxlength)));
        if (col[i].value == nullptr)
            return -QDL_ERR_NOMEM;
        if (ct_bind(cmd, i + 1, f, col[i].value, &col[i].length, &col[i].status) != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
    }
    return QDL_RES_ROWS;
}

// After a result the backend fails (a failed command, a procedure's return
// status, a row set it cannot bind), the rest of the text's results are
// thrown away, so that the connection takes the next text; the message of
// the failure is kept.
void sybase_priv_discard(sybconn* c, CS_COMMAND* cmd)
{
    char kept[sizeof c->errmsg];
    memcpy(kept, c->errmsg, sizeof kept);
    int kept_type = c->errtype;
    // Reading on is lighter than an attention and leaves the command idle.
    ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    CS_INT type;
    while (ct_results(cmd, &type) == CS_SUCCEED)
        ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    memcpy(c->errmsg, kept, sizeof kept);
    c->errtype = kept_type;
}

// snprintf into a column buffer; the length kept is what fits.
void put_text(sybres* col, CS_INT size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

void put_text(sybres* col, CS_INT size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(col->value, static_cast<size_t>(size), fmt, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    col->length = n < size ? n : size - 1;
}

// Text of a numeric, decimal or money value through cs_convert.  The value
// is copied aside first: source and destination share the buffer.
bool convert_to_text(CS_CONTEXT* ctx, CS_DATAFMT* fmt, sybres* col)
{
    union {
        CS_NUMERIC num;
        CS_MONEY money;
        CS_MONEY4 money4;
    } src;
    size_t have = static_cast<size_t>(col->length > 0 ? col->length : 0);
    if (have > sizeof src)
        have = sizeof src;
    memset(&src, 0, sizeof src);
    memcpy(&src, col->value,
           fmt->datatype == CS_NUMERIC_TYPE || fmt->datatype == CS_DECIMAL_TYPE ? sizeof src.num
                                                                                : have);
    CS_DATAFMT from = *fmt;
    from.maxlength = fmt->datatype == CS_NUMERIC_TYPE || fmt->datatype == CS_DECIMAL_TYPE
                         ? static_cast<CS_INT>(sizeof src.num)
                         : static_cast<CS_INT>(have);
    CS_DATAFMT to;
    memset(&to, 0, sizeof to);
    to.datatype = CS_CHAR_TYPE;
    to.format = CS_FMT_NULLTERM;
    to.maxlength = fmt->maxlength;
    to.locale = nullptr;
    CS_INT out = 0;
    if (cs_convert(ctx, &from, &src, &to, col->value, &out) != CS_SUCCEED)
        return false;
    if (out > fmt->maxlength - 1)
        out = fmt->maxlength - 1;
    if (out < 0)
        out = 0;
    col->value[out] = '\0';
    // The reported length may count the terminator.
    col->length = static_cast<CS_INT>(strlen(col->value));
    return true;
}

// The fetched native value at the start of a column buffer.
template <typename T> T native(const sybres* col)
{
    T v;
    memcpy(&v, col->value, sizeof v);
    return v;
}

// Rewrites one fetched column as text, by its native type.
bool sybase_priv_convert(CS_CONTEXT* ctx, CS_DATAFMT* fmt, sybres* col)
{
    CS_INT size = fmt->maxlength;
    switch (fmt->datatype) {
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE:
    case CS_TEXT_TYPE:
    case CS_VARCHAR_TYPE:
    case CS_UNICHAR_TYPE:
        if (col->length < 0)
            col->length = 0;
        if (col->length > size - 1)
            col->length = size - 1;
        col->value[col->length] = '\0';
        return true;
    case CS_TINYINT_TYPE:
        put_text(col, size, "%d", static_cast<int>(native<CS_TINYINT>(col)));
        return true;
    case CS_SMALLINT_TYPE:
        put_text(col, size, "%d", static_cast<int>(native<CS_SMALLINT>(col)));
        return true;
    case CS_INT_TYPE:
        put_text(col, size, "%ld", static_cast<long>(native<CS_INT>(col)));
        return true;
    case CS_BIGINT_TYPE:
        put_text(col, size, "%lld", static_cast<long long>(native<CS_BIGINT>(col)));
        return true;
    case CS_REAL_TYPE:
        put_text(col, size, "%f", static_cast<double>(native<CS_REAL>(col)));
        return true;
    case CS_FLOAT_TYPE:
        put_text(col, size, "%f", native<CS_FLOAT>(col));
        return true;
    case CS_BIT_TYPE:
        put_text(col, size, "%d", static_cast<int>(native<CS_BIT>(col)));
        return true;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE:
    case CS_DATE_TYPE:
    case CS_TIME_TYPE: {
        union {
            CS_DATETIME dt;
            CS_DATETIME4 dt4;
            CS_DATE d;
            CS_TIME t;
        } v;
        memcpy(&v, col->value, sizeof v);
        CS_DATEREC rec;
        memset(&rec, 0, sizeof rec);
        if (cs_dt_crack(ctx, fmt->datatype, &v, &rec) != CS_SUCCEED)
            return false;
        if (fmt->datatype == CS_DATE_TYPE)
            put_text(col, size, "%.4ld-%.2ld-%.2ld", static_cast<long>(rec.dateyear),
                     static_cast<long>(rec.datemonth + 1), static_cast<long>(rec.datedmonth));
        else if (fmt->datatype == CS_TIME_TYPE)
            put_text(col, size, "%.2ld:%.2ld:%.2ld", static_cast<long>(rec.datehour),
                     static_cast<long>(rec.dateminute), static_cast<long>(rec.datesecond));
        else
            put_text(col, size, "%.4ld-%.2ld-%.2ld %.2ld:%.2ld:%.2ld",
                     static_cast<long>(rec.dateyear), static_cast<long>(rec.datemonth + 1),
                     static_cast<long>(rec.datedmonth), static_cast<long>(rec.datehour),
                     static_cast<long>(rec.dateminute), static_cast<long>(rec.datesecond));
        return true;
    }
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
    case CS_MONEY_TYPE:
    case CS_MONEY4_TYPE:
        return convert_to_text(ctx, fmt, col);
    default: // binary, image and the rest: the fetched bytes as they are
        return true;
    }
}

} // namespace

int sybase_priv_cleanup(qdl_t* handle)
{
    sybconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    free(c->host);
    c->host = nullptr;
    c->hostlen = 0;
    if (c->ctx != nullptr) {
        if (ct_exit(c->ctx, CS_UNUSED) != CS_SUCCEED || cs_ctx_drop(c->ctx) != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
        c->ctx = nullptr;
    }
    free(c);
    handle->aux = nullptr;
    return 0;
}

CS_INT sybase_priv_collength(CS_DATAFMT* column)
{
    switch (column->datatype) {
    case CS_CHAR_TYPE:
    case CS_BINARY_TYPE:
    case CS_LONGCHAR_TYPE:
    case CS_TEXT_TYPE:
    case CS_IMAGE_TYPE:
    case CS_VARCHAR_TYPE:
    case CS_VARBINARY_TYPE:
    case CS_UNICHAR_TYPE:
        // Text and image columns may be described with the largest length.
        return column->maxlength < 0x7FFFFFFF ? column->maxlength + 1 : column->maxlength;
    case CS_TINYINT_TYPE:
        return 5;
    case CS_SMALLINT_TYPE:
        return 7;
    case CS_REAL_TYPE:
        return 42;
    case CS_FLOAT_TYPE:
        return 312;
    case CS_BIT_TYPE:
        return 2;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE:
        return 20;
    case CS_MONEY_TYPE:
    case CS_MONEY4_TYPE:
        return 25;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
        return column->precision <= 35 ? 37 : column->precision + 2;
    case CS_DATE_TYPE:
        return 11;
    case CS_TIME_TYPE:
        return 9;
    case CS_BIGINT_TYPE:
        return 22;
    default:
        return 12;
    }
}

extern "C" {

int sybase_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    if (host == nullptr)
        return -QDL_ERR_PARAM;
    handle->aux = nullptr;
    handle->generic = nullptr;
    sybconn* c = static_cast<sybconn*>(calloc(1, sizeof(sybconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    handle->aux = c;
    c->host = nullptr;
    c->hostlen = 0;
    c->ctx = nullptr;
    c->conn = nullptr;
    c->errtype = 0;
    c->errmsg[0] = '\0';

    static const CS_INT versions[] = {CS_VERSION_150, CS_VERSION_125, CS_VERSION_110,
                                      CS_VERSION_100};
    for (CS_INT v : versions) {
        if (cs_ctx_alloc(v, &c->ctx) != CS_SUCCEED) {
            c->ctx = nullptr;
            continue;
        }
        if (ct_init(c->ctx, v) == CS_SUCCEED)
            break;
        cs_ctx_drop(c->ctx);
        c->ctx = nullptr;
    }
    if (c->ctx == nullptr) {
        sybase_priv_cleanup(handle);
        return -QDL_ERR_NOTSUP;
    }

    CS_VOID* self = c;
    bool ok = cs_config(c->ctx, CS_SET, CS_USERDATA, &self, sizeof self, nullptr) == CS_SUCCEED &&
              cs_config(c->ctx, CS_SET, CS_MESSAGE_CB,
                        reinterpret_cast<CS_VOID*>(sybase_priv_csmsg_handler), CS_UNUSED,
                        nullptr) == CS_SUCCEED &&
              ct_callback(c->ctx, nullptr, CS_SET, CS_CLIENTMSG_CB,
                          reinterpret_cast<CS_VOID*>(sybase_priv_ctmsg_handler)) == CS_SUCCEED &&
              ct_callback(c->ctx, nullptr, CS_SET, CS_SERVERMSG_CB,
                          reinterpret_cast<CS_VOID*>(sybase_priv_svmsg_handler)) == CS_SUCCEED;
    if (ok) {
        c->hostlen = strlen(host);
        c->host = static_cast<char*>(malloc(c->hostlen > 0 ? c->hostlen : 1));
        ok = c->host != nullptr;
        if (ok)
            memcpy(c->host, host, c->hostlen);
    }
    if (!ok) {
        sybase_priv_cleanup(handle);
        return -QDL_ERR_NOMEM;
    }
    return 0;
}

int sybase_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                    int method)
{
    sybconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    // The name goes into the statement as it stands: refuse anything but a
    // plain name before logging in, so that a refusal leaves nothing open.
    char use[use_buffer];
    if (database != nullptr) {
        if (!name_ok(database) || strlen(database) > longest_name)
            return -QDL_ERR_PARAM;
    }
    CS_CHAR* user = const_cast<CS_CHAR*>(who != nullptr ? who : "");
    CS_CHAR* password = const_cast<CS_CHAR*>(cred != nullptr ? cred : "");
    if (ct_con_alloc(c->ctx, &c->conn) != CS_SUCCEED) {
        c->conn = nullptr;
        return -QDL_ERR_BACKEND;
    }
    if (ct_con_props(c->conn, CS_SET, CS_USERNAME, user, CS_NULLTERM, nullptr) != CS_SUCCEED ||
        ct_con_props(c->conn, CS_SET, CS_PASSWORD, password, CS_NULLTERM, nullptr) != CS_SUCCEED ||
        ct_connect(c->conn, c->host, static_cast<CS_INT>(c->hostlen)) != CS_SUCCEED) {
        drop_conn(c, false);
        return -QDL_ERR_BACKEND;
    }
    CS_INT ymd = CS_OPT_FMTYMD;
    CS_BOOL on = CS_TRUE;
    CS_COMMAND* cmd = nullptr;
    if (ct_options(c->conn, CS_SET, CS_OPT_DATEFORMAT, &ymd, CS_UNUSED, nullptr) != CS_SUCCEED ||
        ct_options(c->conn, CS_SET, CS_OPT_QUOTED_IDENT, &on, CS_UNUSED, nullptr) != CS_SUCCEED ||
        ct_cmd_alloc(c->conn, &cmd) != CS_SUCCEED) {
        drop_conn(c, true);
        return -QDL_ERR_BACKEND;
    }
    handle->generic = cmd;
    if (database == nullptr)
        return 0;
    int len = snprintf(use, sizeof use, use_format, database);
    if (sybase_qdl_query(handle, use, static_cast<unsigned long>(len)) != 0)
        return -QDL_ERR_BACKEND;
    // A refused switch is not reported here: the server's message stays in
    // errmsg and the session stays on the login's database.
    CS_INT type;
    while (ct_results(cmd, &type) == CS_SUCCEED) {
    }
    return 0;
}

int sybase_qdl_unbind(qdl_t* handle)
{
    sybconn* c = conn_of(handle);
    if (c == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    if (ct_cmd_drop(cmd_of(handle)) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    handle->generic = nullptr;
    if (ct_close(c->conn, CS_UNUSED) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    if (ct_con_drop(c->conn) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    c->conn = nullptr;
    return 0;
}

int sybase_qdl_finish(qdl_t* handle)
{
    return sybase_priv_cleanup(handle);
}

int sybase_qdl_get_option(qdl_t* /*handle*/, unsigned int option, void* value)
{
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
    case QDL_OPT_TLS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        *out = 0;
        return 0;
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 1;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int sybase_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    sybconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_HANDLE;
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        return -QDL_ERR_OPTWR;
    case QDL_OPT_MULTI_STATEMENTS:
        return 0; // several statements are always allowed
    case QDL_OPT_CONNECT_TIMEOUT: {
        CS_INT limit = *static_cast<int*>(value);
        if (limit == 0)
            limit = CS_NO_LIMIT;
        if (ct_config(c->ctx, CS_SET, CS_LOGIN_TIMEOUT, &limit, CS_UNUSED, nullptr) != CS_SUCCEED)
            return -QDL_ERR_OPTWR;
        return 0;
    }
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* sybase_qdl_error(qdl_t* handle)
{
    sybconn* c = conn_of(handle);
    return c == nullptr ? nullptr : c->errmsg;
}

int sybase_qdl_error_type(qdl_t* handle)
{
    sybconn* c = conn_of(handle);
    return c == nullptr ? -1 : c->errtype;
}

int sybase_qdl_escape(qdl_t* /*handle*/, const char* from, unsigned long fromlen, char* to,
                      unsigned long* tolen)
{
    return qdl_escape_standard(from, fromlen, to, tolen);
}

int sybase_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    if (conn_of(handle) == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    if (length > 0x7FFFFFFFUL)
        return -QDL_ERR_SIZE;
    CS_COMMAND* cmd = cmd_of(handle);
    if (ct_command(cmd, CS_LANG_CMD, const_cast<CS_CHAR*>(query), static_cast<CS_INT>(length),
                   CS_UNUSED) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    return 0;
}

int sybase_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                      unsigned long /*chunk*/)
{
    *result = nullptr;
    if (conn_of(handle) == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    CS_COMMAND* cmd = cmd_of(handle);
    CS_INT type = 0;
    for (;;) {
        CS_RETCODE rc = ct_results(cmd, &type);
        if (rc == CS_END_RESULTS || rc == CS_CANCELED)
            return QDL_RES_DONE;
        if (rc == CS_FAIL) {
            ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
            return -QDL_ERR_BACKEND;
        }
        if (rc != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
        if (type != CS_CMD_DONE)
            break;
    }
    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    if (r == nullptr) {
        sybase_priv_discard(conn_of(handle), cmd);
        return -QDL_ERR_NOMEM;
    }
    if (type == CS_CMD_SUCCEED) {
        *result = r;
        return QDL_RES_NOROWS;
    }
    int rc = type == CS_ROW_RESULT ? sybase_priv_setup_rows(cmd, r) : -QDL_ERR_BACKEND;
    if (rc < 0) {
        free_result(r);
        sybase_priv_discard(conn_of(handle), cmd);
        return rc;
    }
    *result = r;
    return QDL_RES_ROWS;
}

int sybase_qdl_result_finish(qdl_result_t* result)
{
    free_result(result);
    return 0;
}

int sybase_qdl_row_fetch(qdl_result_t* result)
{
    sybconn* c = result->handle == nullptr ? nullptr : conn_of(result->handle);
    if (c == nullptr || result->handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    CS_RETCODE rc = ct_fetch(cmd_of(result->handle), CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr);
    if (rc == CS_END_DATA)
        return QDL_ROW_DONE;
    if (rc != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    sybres* cols = cols_of(result);
    sybares* info = info_of(result);
    if (cols == nullptr || info == nullptr)
        return -QDL_ERR_PARAM;
    // A NULL leaves the buffer as the last row left it (a numeric buffer
    // then holds text that cs_convert refuses), and it is not handed out:
    // it is not converted.
    for (CS_INT i = 0; i < info->cols; ++i)
        if (cols[i].status != -1 && !sybase_priv_convert(c->ctx, &info->fmt[i], &cols[i]))
            return -QDL_ERR_BACKEND;
    return QDL_ROW_NEXT;
}

uint64_t sybase_qdl_rows_affected(qdl_result_t* result)
{
    if (result->handle == nullptr || result->handle->generic == nullptr)
        return 0;
    CS_INT rows = CS_NO_COUNT;
    if (ct_res_info(cmd_of(result->handle), CS_ROW_COUNT, &rows, sizeof rows, nullptr) !=
            CS_SUCCEED ||
        rows == CS_NO_COUNT)
        return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(rows));
}

unsigned long sybase_qdl_column_count(qdl_result_t* result)
{
    sybares* info = info_of(result);
    return info == nullptr ? 0 : static_cast<unsigned long>(info->cols);
}

const char* sybase_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    sybares* info = info_of(result);
    if (info == nullptr || info->fmt == nullptr || pos >= static_cast<unsigned long>(info->cols))
        return nullptr;
    return info->fmt[pos].name;
}

int sybase_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    sybares* info = info_of(result);
    if (info == nullptr || info->fmt == nullptr || pos >= static_cast<unsigned long>(info->cols))
        return -QDL_ERR_PARAM;
    switch (info->fmt[pos].datatype) {
    case CS_CHAR_TYPE:
        return QDL_TYPE_CHAR;
    case CS_TEXT_TYPE:
        return QDL_TYPE_CLOB;
    case CS_IMAGE_TYPE:
    case CS_BLOB_TYPE:
        return QDL_TYPE_BLOB;
    case CS_SMALLINT_TYPE:
        return QDL_TYPE_SMALLINT;
    case CS_INT_TYPE:
        return QDL_TYPE_INTEGER;
    case CS_REAL_TYPE:
        return QDL_TYPE_REAL;
    case CS_FLOAT_TYPE:
        return QDL_TYPE_DOUBLE;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE:
        return QDL_TYPE_TIMESTAMP;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
        return QDL_TYPE_DECIMAL;
    case CS_VARCHAR_TYPE:
        return QDL_TYPE_VARCHAR;
    case CS_UNICHAR_TYPE:
        return QDL_TYPE_NCHAR;
    case CS_DATE_TYPE:
        return QDL_TYPE_DATE;
    case CS_TIME_TYPE:
        return QDL_TYPE_TIME;
    case CS_BIGINT_TYPE:
        return QDL_TYPE_BIGINT;
    case CS_XML_TYPE:
        return QDL_TYPE_XML;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long sybase_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    sybres* cols = cols_of(result);
    sybares* info = info_of(result);
    if (cols == nullptr || info == nullptr || pos >= static_cast<unsigned long>(info->cols) ||
        cols[pos].status == -1)
        return 0;
    return static_cast<unsigned long>(cols[pos].length);
}

const char* sybase_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    sybres* cols = cols_of(result);
    sybares* info = info_of(result);
    if (cols == nullptr || info == nullptr || pos >= static_cast<unsigned long>(info->cols) ||
        cols[pos].status == -1)
        return nullptr;
    return cols[pos].value;
}

const qdl_basic_ops sybase_qdl_basic_ops = {
    sybase_qdl_init,          /* init: CS-Library context, version negotiation, callbacks */
    sybase_qdl_bind,          /* bind: login, date format, quoted identifiers, USE database */
    sybase_qdl_unbind,        /* unbind: drops the command, closes the connection */
    sybase_qdl_finish,        /* finish: ends Client-Library, frees the record */
    sybase_qdl_get_option,    /* get_option: what the backend supports */
    sybase_qdl_set_option,    /* set_option: only the login time limit has an effect */
    sybase_qdl_error,         /* error: text of the last library or server message */
    sybase_qdl_error_type,    /* error_type: 1 after any message, 0 before */
    sybase_qdl_escape,        /* escape: quotes doubled, backslashes kept */
    sybase_qdl_query,         /* query: a language command, sent at once */
    sybase_qdl_result,        /* result: next result of the command */
    sybase_qdl_result_finish, /* result_finish: frees the column buffers */
    sybase_qdl_row_fetch,     /* row_fetch: fetches and converts to text in place */
    sybase_qdl_rows_affected, /* rows_affected: CS_ROW_COUNT of the command */
    sybase_qdl_column_count,  /* column_count: 0 without rows */
    sybase_qdl_column_name,   /* column_name: as described by the server */
    sybase_qdl_column_type,   /* column_type: by native type */
    sybase_qdl_field_length,  /* field_length: length of the text; 0 for NULL */
    sybase_qdl_field_value,   /* field_value: the column buffer; null for NULL */
};

} // extern "C"
