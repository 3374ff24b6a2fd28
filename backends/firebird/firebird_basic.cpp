/*
 * Firebird backend: the basic operations and firebird_qdl_basic_ops.
 *
 * query prepares a text (one statement) in the current transaction; the
 * one result call for it executes the statement, or, for the transaction
 * statements the server reports by statement type, starts, commits or
 * rolls back a transaction of the stack itself.  Every column gets one
 * buffer at result time, large enough for its native value and its text;
 * row_fetch lets the client write the native value there and turns it
 * into text in place.
 */
#include "firebirdbackend.h"

#include "qdlsql.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Every transaction of the backend: read-write, read committed, seeing the
// latest committed version of a record.
const char firebird_tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                             isc_tpb_rec_version};

const int dpb_size = 512;             // the database parameter block's buffer
const unsigned long max_text = 65535; // the client takes a statement's length as 16 bits
const short fbdialect = SQL_DIALECT_V6;

fbconn* conn_of(qdl_t* handle)
{
    return static_cast<fbconn*>(handle->aux);
}

XSQLDA* desc_of(qdl_result_t* result)
{
    return static_cast<XSQLDA*>(result->generic);
}

fbaux* aux_of(qdl_result_t* result)
{
    return static_cast<fbaux*>(result->aux);
}

// The column at `pos`, or null when the result has none there.
XSQLVAR* column(qdl_result_t* result, unsigned long pos)
{
    XSQLDA* da = desc_of(result);
    if (da == nullptr || pos >= static_cast<unsigned long>(da->sqln))
        return nullptr;
    return &da->sqlvar[pos];
}

int sqltype(const XSQLVAR* var)
{
    return var->sqltype & ~1;
}

int start_transaction(qdl_t* handle, fbconn* c, isc_tr_handle* tr)
{
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    *tr = 0;
    if (isc_start_transaction(c->status, tr, 1, &db,
                              static_cast<unsigned short>(sizeof firebird_tpb), firebird_tpb) != 0)
        return -QDL_ERR_BACKEND;
    return 0;
}

// Drops the connection's statement, if any.  Its own status vector, so
// that a failure being reported is not overwritten by this clean-up.
void drop_statement(fbconn* c)
{
    if (c->stmt == 0)
        return;
    ISC_STATUS_ARRAY scratch;
    isc_dsql_free_statement(scratch, &c->stmt, DSQL_drop);
    c->stmt = 0;
}

// Size of the value buffer of a column: room for the native value and for
// its longest text with the terminator.
int firebird_priv_collength(const XSQLVAR* var)
{
    int scale = var->sqlscale < 0 ? -var->sqlscale : 0;
    switch (sqltype(var)) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return 318; // "%f" of -DBL_MAX: sign, 309 digits, point, 6 digits
    case SQL_FLOAT:
        return 48; // "%f" of -FLT_MAX: sign, 39 digits, point, 6 digits
    case SQL_LONG:
        return scale + 4 > 13 ? scale + 4 : 13;
    case SQL_SHORT:
        return scale + 4 > 8 ? scale + 4 : 8;
    case SQL_INT64:
        return scale + 4 > 23 ? scale + 4 : 23;
    case SQL_TIMESTAMP:
        return 20;
    case SQL_BLOB:
        return 8;
    case SQL_TYPE_TIME:
        return 9;
    case SQL_TYPE_DATE:
        return 11;
    default:
        return var->sqllen + 3;
    }
}

// Inserts the decimal point `scale` digits from the right into the integer
// text of `length` characters at `buffer` (of `size` bytes), with leading
// zeros where the integer has no more digits than the scale: 12345 -> 123.45,
// -5 -> -0.05, 0 -> 0.00 for scale 2.  Returns the new length.
int firebird_priv_decimal(char* buffer, int length, int scale, int size)
{
    if (scale <= 0)
        return length;
    int sign = buffer[0] == '-' ? 1 : 0;
    int digits = length - sign;
    int pad = digits <= scale ? scale + 1 - digits : 0;
    int total = length + pad + 1;
    if (total >= size)
        return length; // the buffer is sized for every scale: not reached
    char* num = buffer + sign;
    memmove(num + pad, num, static_cast<size_t>(digits));
    memset(num, '0', static_cast<size_t>(pad));
    digits += pad;
    memmove(num + digits - scale + 1, num + digits - scale, static_cast<size_t>(scale));
    num[digits - scale] = '.';
    buffer[total] = '\0';
    return total;
}

// An integer value of the column formatted with its scale; returns the
// length of the text.
int format_integer(char* buf, int size, long long value, int sqlscale)
{
    int n = snprintf(buf, static_cast<size_t>(size), "%lld", value);
    if (n < 0 || n >= size)
        return n < 0 ? 0 : size - 1;
    return firebird_priv_decimal(buf, n, sqlscale < 0 ? -sqlscale : 0, size);
}

// The native value of type T at the start of a column buffer.
template <typename T> T native(const char* data)
{
    T v;
    memcpy(&v, data, sizeof v);
    return v;
}

// A date, time or timestamp decoded by `decode` and formatted with `fmt`.
template <typename T>
int format_calendar(char* buf, int size, void (*decode)(const T*, void*), const char* fmt)
{
    T v = native<T>(buf);
    struct tm tm = {};
    decode(&v, &tm);
    size_t n = strftime(buf, static_cast<size_t>(size), fmt, &tm);
    if (n == 0)
        buf[0] = '\0';
    return static_cast<int>(n);
}

int format_double(char* buf, int size, double value)
{
    int n = snprintf(buf, static_cast<size_t>(size), "%f", value);
    if (n < 0)
        return 0;
    return n >= size ? size - 1 : n;
}

// Turns the native value the client wrote into `var`'s buffer into its
// text in place; returns the length of the value as field_value gives it.
unsigned long convert(XSQLVAR* var)
{
    char* data = var->sqldata;
    int size = firebird_priv_collength(var);
    int n;
    switch (sqltype(var)) {
    case SQL_VARYING: {
        unsigned short len = native<unsigned short>(data);
        if (len > static_cast<unsigned short>(var->sqllen))
            len = static_cast<unsigned short>(var->sqllen);
        data[len + 2] = '\0';
        return len;
    }
    case SQL_SHORT:
        n = format_integer(data, size, native<int16_t>(data), var->sqlscale);
        break;
    case SQL_LONG:
        n = format_integer(data, size, native<int32_t>(data), var->sqlscale);
        break;
    case SQL_INT64:
        n = format_integer(data, size, static_cast<long long>(native<int64_t>(data)),
                           var->sqlscale);
        break;
    case SQL_FLOAT:
        n = format_double(data, size, static_cast<double>(native<float>(data)));
        break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        n = format_double(data, size, native<double>(data));
        break;
    case SQL_TIMESTAMP:
        n = format_calendar<ISC_TIMESTAMP>(data, size, isc_decode_timestamp, "%Y-%m-%d %H:%M:%S");
        break;
    case SQL_TYPE_DATE:
        n = format_calendar<ISC_DATE>(data, size, isc_decode_sql_date, "%Y-%m-%d");
        break;
    case SQL_TYPE_TIME:
        n = format_calendar<ISC_TIME>(data, size, isc_decode_sql_time, "%H:%M:%S");
        break;
    case SQL_BLOB:
        return static_cast<unsigned long>(var->sqllen); // the 8-byte identifier, left as it is
    default: // SQL_TEXT keeps the server's padding; other types their bytes
        data[var->sqllen] = '\0';
        return static_cast<unsigned long>(var->sqllen);
    }
    return static_cast<unsigned long>(n);
}

// Frees the column buffers of a descriptor.
void free_buffers(XSQLDA* da)
{
    if (da == nullptr)
        return;
    for (int i = 0; i < da->sqln; ++i) {
        free(da->sqlvar[i].sqldata);
        da->sqlvar[i].sqldata = nullptr;
    }
}

// Frees the descriptor, fbaux and the result record (not the buffers).
void firebird_priv_result_free(qdl_result_t* result)
{
    free(result->generic);
    result->generic = nullptr;
    fbaux* a = aux_of(result);
    if (a != nullptr) {
        free(a->nullind);
        free(a->len);
        free(a);
        result->aux = nullptr;
    }
    free(result);
}

// The statement type of the connection's prepared statement, or a negated
// error code.
int statement_type(fbconn* c)
{
    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    if (isc_dsql_sql_info(c->status, &c->stmt, static_cast<short>(sizeof items), items,
                          static_cast<short>(sizeof reply), reply) != 0)
        return -QDL_ERR_BACKEND;
    if (reply[0] != isc_info_sql_stmt_type)
        return -QDL_ERR_SIZE;
    int len = static_cast<int>(isc_vax_integer(reply + 1, 2));
    if (len < 1 || len > 4 || 3 + len > static_cast<int>(sizeof reply))
        return -QDL_ERR_SIZE;
    return static_cast<int>(isc_vax_integer(reply + 3, static_cast<short>(len)));
}

// Ends the current transaction by commit or rollback.  Above level 0 the
// level falls by one; at level 0 the automatic transaction is started
// again at once, so the stack always has its bottom transaction.
int end_transaction(qdl_t* handle, fbconn* c, bool commit)
{
    isc_tr_handle* tr = &c->tr[c->trlevel];
    ISC_STATUS rc =
        commit ? isc_commit_transaction(c->status, tr) : isc_rollback_transaction(c->status, tr);
    if (rc != 0)
        return -QDL_ERR_BACKEND;
    if (c->trlevel > 0) {
        --c->trlevel;
        return 0;
    }
    return start_transaction(handle, c, &c->tr[0]);
}

// Carries out a statement without columns: transaction statements on the
// stack, everything else executed in the current transaction.
int run_statement(qdl_t* handle, fbconn* c)
{
    int type = statement_type(c);
    if (type < 0)
        return type;
    switch (type) {
    case isc_info_sql_stmt_start_trans:
        if (c->trlevel >= FIREBIRD_TRLEVELS - 1)
            return -QDL_ERR_SIZE;
        ++c->trlevel;
        if (start_transaction(handle, c, &c->tr[c->trlevel]) < 0) {
            --c->trlevel; // go on in the transaction below
            return -QDL_ERR_BACKEND;
        }
        return QDL_RES_NOROWS;
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: {
        int rc = end_transaction(handle, c, type == isc_info_sql_stmt_commit);
        return rc < 0 ? rc : QDL_RES_NOROWS;
    }
    default:
        if (isc_dsql_execute(c->status, &c->tr[c->trlevel], &c->stmt, fbdialect, nullptr) != 0)
            return -QDL_ERR_BACKEND;
        return QDL_RES_NOROWS;
    }
}

// Sets up a result with `n` columns: descriptor, null indicators, one
// buffer per column; then opens the cursor.
int open_rows(fbconn* c, qdl_result_t* r, int n)
{
    XSQLDA* da = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(n)));
    if (da == nullptr)
        return -QDL_ERR_NOMEM;
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
    r->generic = da;
    fbaux* a = static_cast<fbaux*>(calloc(1, sizeof(fbaux)));
    if (a == nullptr)
        return -QDL_ERR_NOMEM;
    r->aux = a;
    a->nullind = static_cast<short*>(calloc(static_cast<size_t>(n), sizeof(short)));
    a->len = static_cast<unsigned long*>(calloc(static_cast<size_t>(n), sizeof(unsigned long)));
    if (a->nullind == nullptr || a->len == nullptr)
        return -QDL_ERR_NOMEM;
    if (isc_dsql_describe(c->status, &c->stmt, fbdialect, da) != 0)
        return -QDL_ERR_BACKEND;
    for (int i = 0; i < n; ++i) {
        XSQLVAR* var = &da->sqlvar[i];
        var->sqldata =
            static_cast<char*>(calloc(1, static_cast<size_t>(firebird_priv_collength(var))));
        if (var->sqldata == nullptr) {
            free_buffers(da);
            return -QDL_ERR_NOMEM;
        }
        var->sqlind = &a->nullind[i];
    }
    if (isc_dsql_execute(c->status, &c->tr[c->trlevel], &c->stmt, fbdialect, nullptr) != 0) {
        free_buffers(da);
        return -QDL_ERR_BACKEND;
    }
    return QDL_RES_ROWS;
}

} // namespace

extern "C" {

int firebird_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    handle->generic = nullptr;
    fbconn* c = static_cast<fbconn*>(calloc(1, sizeof(fbconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    size_t hostlen = host != nullptr ? strlen(host) : 0;
    size_t portlen = port != nullptr ? strlen(port) : 0;
    if (hostlen > 0) {
        c->path = static_cast<char*>(malloc(hostlen + portlen + 3));
        if (c->path == nullptr) {
            free(c);
            return -QDL_ERR_NOMEM;
        }
        memcpy(c->path, host, hostlen);
        size_t at = hostlen;
        if (portlen > 0) {
            c->path[at++] = '/';
            memcpy(c->path + at, port, portlen);
            at += portlen;
        }
        c->path[at++] = ':';
        c->path[at] = '\0';
        c->srvlen = static_cast<int>(at);
    }
    c->qda = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(1)));
    if (c->qda == nullptr) {
        free(c->path);
        free(c);
        return -QDL_ERR_NOMEM;
    }
    c->qda->sqln = 1;
    c->qda->version = SQLDA_VERSION1;
    handle->aux = c;
    return 0;
}

int firebird_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                      int method)
{
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    fbconn* c = conn_of(handle);
    if (database == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    c->tr[0] = 0;
    c->trlevel = 0;
    c->stmt = 0;
    c->numstmt = 0;

    // Parameter block: version, then user name and password, each as item,
    // one length byte and the bytes.
    char dpb[dpb_size];
    int len = 0;
    dpb[len++] = isc_dpb_version1;
    const struct {
        char item;
        const char* text;
    } parts[] = {{isc_dpb_user_name, who}, {isc_dpb_password, cred}};
    for (const auto& p : parts) {
        if (p.text == nullptr)
            continue;
        size_t n = strlen(p.text);
        if (n > UCHAR_MAX || static_cast<size_t>(len) + 2 + n > sizeof dpb)
            return -QDL_ERR_SIZE;
        dpb[len++] = p.item;
        dpb[len++] = static_cast<char>(n);
        memcpy(dpb + len, p.text, n);
        len += static_cast<int>(n);
    }

    size_t dblen = strlen(database);
    size_t pathlen = static_cast<size_t>(c->srvlen) + dblen;
    if (pathlen > static_cast<size_t>(SHRT_MAX))
        return -QDL_ERR_SIZE; // the client takes the path's length as 16 bits
    char* path = static_cast<char*>(realloc(c->path, pathlen + 1));
    if (path == nullptr)
        return -QDL_ERR_NOMEM;
    memcpy(path + c->srvlen, database, dblen + 1);
    c->path = path;

    isc_db_handle db = 0;
    if (isc_attach_database(c->status, static_cast<short>(pathlen), c->path, &db,
                            static_cast<short>(len), dpb) != 0)
        return -QDL_ERR_BACKEND;
    handle->generic = firebird_priv_to_ptr(db);
    if (start_transaction(handle, c, &c->tr[0]) < 0) {
        // Not bound after all: give the attachment back, keeping the
        // start's failure for error().
        ISC_STATUS_ARRAY scratch;
        isc_detach_database(scratch, &db);
        handle->generic = nullptr;
        return -QDL_ERR_BACKEND;
    }
    return 0;
}

int firebird_qdl_unbind(qdl_t* handle)
{
    fbconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    drop_statement(c);
    c->numstmt = 0;
    // Started transactions are rolled back too, from the top: the client
    // refuses to detach while any transaction is open.
    for (; c->trlevel >= 0; --c->trlevel) {
        isc_tr_handle* tr = &c->tr[c->trlevel];
        if (*tr != 0 && isc_rollback_transaction(c->status, tr) != 0)
            return -QDL_ERR_BACKEND;
    }
    c->trlevel = 0;
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    if (isc_detach_database(c->status, &db) != 0)
        return -QDL_ERR_BACKEND;
    handle->generic = nullptr;
    return 0;
}

int firebird_qdl_finish(qdl_t* handle)
{
    fbconn* c = conn_of(handle);
    // Finished while bound: detach first, or the attachment (and its open
    // transactions) would stay with nothing left to reach it.  When that
    // fails the connection stays as it is.
    if (c != nullptr && handle->generic != nullptr && firebird_qdl_unbind(handle) < 0)
        return -QDL_ERR_BACKEND;
    if (c != nullptr) {
        free(c->path);
        free(c->qda);
        free(c);
        handle->aux = nullptr;
    }
    return 0;
}

int firebird_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    (void)handle;
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
        *out = 1;
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 0;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int firebird_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    (void)handle;
    (void)value;
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_CONNECT_TIMEOUT:
        return -QDL_ERR_OPTWR;
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* firebird_qdl_error(qdl_t* handle)
{
    fbconn* c = conn_of(handle);
    if (c == nullptr)
        return nullptr;
    if (c->status[1] == 0)
        return c->errmsg; // no failure in the vector: the last text stands
    const ISC_STATUS* vector = c->status;
    char msg[512];
    size_t at = 0;
    while (fb_interpret(msg, sizeof msg, &vector) != 0) {
        size_t room = sizeof c->errmsg - at;
        int n = snprintf(c->errmsg + at, room, "%s. ", msg);
        if (n < 0)
            return nullptr;
        if (static_cast<size_t>(n) >= room)
            break; // cut at the end of errmsg
        at += static_cast<size_t>(n);
    }
    return c->errmsg;
}

int firebird_qdl_error_type(qdl_t* handle)
{
    fbconn* c = conn_of(handle);
    if (c == nullptr)
        return -1;
    ISC_LONG code = isc_sqlcode(c->status);
    if (code == -902)
        return -1; // the attachment is unusable
    return code == 0 ? 0 : 1;
}

int firebird_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                        unsigned long* tolen)
{
    (void)handle;
    // A backslash is an ordinary character in Firebird's string literals.
    return qdl_escape_standard(from, fromlen, to, tolen);
}

int firebird_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    fbconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    drop_statement(c); // one left by a text whose result failed or was not asked for
    c->numstmt = 0;
    c->qda->sqld = 0;
    if (length > max_text)
        return -QDL_ERR_SIZE;
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    if (isc_dsql_allocate_statement(c->status, &db, &c->stmt) != 0)
        return -QDL_ERR_BACKEND;
    if (isc_dsql_prepare(c->status, &c->tr[c->trlevel], &c->stmt,
                         static_cast<unsigned short>(length), query, fbdialect, c->qda) != 0) {
        drop_statement(c);
        return -QDL_ERR_BACKEND;
    }
    c->numstmt = 1;
    return 0;
}

int firebird_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                        unsigned long chunk)
{
    (void)timeout;
    (void)chunk;
    fbconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->numstmt == 0)
        return QDL_RES_DONE;
    --c->numstmt;
    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    if (r == nullptr)
        return -QDL_ERR_NOMEM;
    int n = c->qda->sqld;
    int rc = n > 0 ? open_rows(c, r, n) : run_statement(handle, c);
    if (rc < 0) {
        firebird_priv_result_free(r);
        return rc;
    }
    *result = r;
    return rc;
}

int firebird_qdl_result_finish(qdl_result_t* result)
{
    qdl_t* handle = result->handle;
    fbconn* c = firebird_priv_conn(result);
    if (c != nullptr) {
        if (c->stmt != 0) {
            if (isc_dsql_free_statement(c->status, &c->stmt, DSQL_drop) != 0)
                return -QDL_ERR_BACKEND;
            c->stmt = 0;
        }
        if (c->trlevel == 0) {
            if (isc_commit_transaction(c->status, &c->tr[0]) != 0)
                return -QDL_ERR_BACKEND;
            if (start_transaction(handle, c, &c->tr[0]) < 0)
                return -QDL_ERR_BACKEND;
        }
    }
    free_buffers(desc_of(result));
    firebird_priv_result_free(result);
    return 0;
}

int firebird_qdl_row_fetch(qdl_result_t* result)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    XSQLDA* da = desc_of(result);
    if (da == nullptr)
        return QDL_ROW_DONE; // a statement without columns has no rows
    ISC_STATUS rc = isc_dsql_fetch(c->status, &c->stmt, fbdialect, da);
    if (rc == 100 || rc == isc_req_sync)
        return QDL_ROW_DONE;
    if (rc != 0)
        return -QDL_ERR_BACKEND;
    fbaux* a = aux_of(result);
    for (int i = 0; i < da->sqln; ++i) {
        XSQLVAR* var = &da->sqlvar[i];
        a->len[i] = a->nullind[i] == -1 ? 0 : convert(var);
    }
    return QDL_ROW_NEXT;
}

uint64_t firebird_qdl_rows_affected(qdl_result_t* result)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr || c->stmt == 0)
        return 0;
    const char items[] = {isc_info_sql_records, isc_info_end};
    char reply[64] = {};
    if (isc_dsql_sql_info(c->status, &c->stmt, static_cast<short>(sizeof items), items,
                          static_cast<short>(sizeof reply), reply) != 0 ||
        reply[0] != isc_info_sql_records)
        return 0;
    uint64_t sum = 0;
    size_t at = 3;
    while (at + 3 <= sizeof reply && reply[at] != isc_info_end) {
        char item = reply[at];
        size_t n = static_cast<size_t>(isc_vax_integer(reply + at + 1, 2));
        if (at + 3 + n > sizeof reply)
            break;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
            item == isc_info_req_delete_count)
            sum += static_cast<uint32_t>(isc_vax_integer(reply + at + 3, static_cast<short>(n)));
        at += 3 + n;
    }
    return sum;
}

unsigned long firebird_qdl_column_count(qdl_result_t* result)
{
    XSQLDA* da = desc_of(result);
    return da == nullptr ? 0 : static_cast<unsigned long>(da->sqln);
}

const char* firebird_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    XSQLVAR* var = column(result, pos);
    if (var == nullptr)
        return nullptr;
    int n = var->aliasname_length;
    var->aliasname[n < 0 ? 0 : n > 31 ? 31 : n] = '\0';
    return var->aliasname;
}

int firebird_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    XSQLVAR* var = column(result, pos);
    if (var == nullptr)
        return -QDL_ERR_PARAM;
    switch (sqltype(var)) {
    case SQL_VARYING:
        return QDL_TYPE_VARCHAR;
    case SQL_TEXT:
        return QDL_TYPE_CHAR;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QDL_TYPE_DOUBLE;
    case SQL_FLOAT:
        return QDL_TYPE_REAL;
    case SQL_LONG:
        return var->sqlscale == 0 ? QDL_TYPE_INTEGER : QDL_TYPE_DECIMAL;
    case SQL_SHORT:
        return var->sqlscale == 0 ? QDL_TYPE_SMALLINT : QDL_TYPE_DECIMAL;
    case SQL_INT64:
        return var->sqlscale == 0 ? QDL_TYPE_BIGINT : QDL_TYPE_DECIMAL;
    case SQL_TIMESTAMP:
        return QDL_TYPE_TIMESTAMP;
    case SQL_BLOB:
        return var->sqlsubtype == 1 ? QDL_TYPE_CLOB : QDL_TYPE_BLOB;
    case SQL_ARRAY:
        return QDL_TYPE_ARRAY;
    case SQL_TYPE_TIME:
        return QDL_TYPE_TIME;
    case SQL_TYPE_DATE:
        return QDL_TYPE_DATE;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long firebird_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    if (column(result, pos) == nullptr)
        return 0;
    return aux_of(result)->len[pos];
}

const char* firebird_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    XSQLVAR* var = column(result, pos);
    if (var == nullptr || var->sqldata == nullptr || aux_of(result)->nullind[pos] == -1)
        return nullptr;
    return sqltype(var) == SQL_VARYING ? var->sqldata + 2 : var->sqldata;
}

const qdl_basic_ops firebird_qdl_basic_ops = {
    firebird_qdl_init,   /* init: server prefix "host/port:" or "host:" */
    firebird_qdl_bind,   /* bind: attaches prefix + database, starts the automatic transaction */
    firebird_qdl_unbind, /* unbind: rolls back every open transaction, detaches */
    firebird_qdl_finish, /* finish: unbinds if still bound, frees the private record */
    firebird_qdl_get_option,    /* get_option */
    firebird_qdl_set_option,    /* set_option: nothing can be set */
    firebird_qdl_error,         /* error: the status vector's messages, each with ". " */
    firebird_qdl_error_type,    /* error_type: SQL code -902 is fatal */
    firebird_qdl_escape,        /* escape: quotes doubled, backslashes kept */
    firebird_qdl_query,         /* query: prepares one statement in the current transaction */
    firebird_qdl_result,        /* result: executes it, or handles a transaction statement */
    firebird_qdl_result_finish, /* result_finish: drops the statement; commits at level 0 */
    firebird_qdl_row_fetch,     /* row_fetch: fetches and converts to text in place */
    firebird_qdl_rows_affected, /* rows_affected: insert + update + delete counts */
    firebird_qdl_column_count,  /* column_count */
    firebird_qdl_column_name,   /* column_name: the alias, at most 31 characters */
    firebird_qdl_column_type,   /* column_type: by SQL type and scale */
    firebird_qdl_field_length,  /* field_length: length of the value's text (8 for blobs) */
    firebird_qdl_field_value,   /* field_value: text; blob identifier; null for NULL */
};

} // extern "C"
