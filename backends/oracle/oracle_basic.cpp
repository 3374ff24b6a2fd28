/*
 * Oracle backend: the basic operations and oracle_qdl_basic_ops.
 *
 * One statement handle per connection: query prepares the text on it,
 * result executes it with the connection's mode (automatic commit unless a
 * text starting a transaction switched it off) and, for a query, defines
 * every column by position as NUL-terminated text in a buffer of the
 * result.  errcode keeps the return of the most recent OCI call, which
 * error and error_type describe.
 */
#include "oraclebackend.h"

#include "qdlsql.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The status texts of the OCI return codes other than OCI_ERROR.
const char* status_text(sword code)
{
    switch (code) {
    case OCI_SUCCESS:
        return "Success";
    case OCI_SUCCESS_WITH_INFO:
        return "Success with info";
    case OCI_NEED_DATA:
        return "Need data";
    case OCI_NO_DATA:
        return "No data";
    case OCI_INVALID_HANDLE:
        return "Invalid handle";
    case OCI_STILL_EXECUTING:
        return "Still executing";
    case OCI_CONTINUE:
        return "Continue";
    default:
        return "Unknown error";
    }
}

oraconn* conn_of(qdl_t* handle)
{
    return static_cast<oraconn*>(handle->aux);
}

oraconn* conn_of(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : conn_of(result->handle);
}

OCIEnv* env_of(qdl_t* handle)
{
    return static_cast<OCIEnv*>(handle->generic);
}

// The column record at pos, or null when the result has no such column.
orargen* column(qdl_result_t* result, unsigned long pos)
{
    orargen* cols = static_cast<orargen*>(result->generic);
    oraraux* aux = static_cast<oraraux*>(result->aux);
    if (cols == nullptr || aux == nullptr || pos >= aux->cols)
        return nullptr;
    return &cols[pos];
}

template <class H> sword alloc_handle(OCIEnv* env, H** h, ub4 type)
{
    return OCIHandleAlloc(env, reinterpret_cast<void**>(h), type, 0, nullptr);
}

// Frees an OCI handle if present and clears the field; false when the
// interface refused.
template <class H> bool free_handle(H*& h, ub4 type)
{
    if (h == nullptr)
        return true;
    sword rc = OCIHandleFree(h, type);
    h = nullptr;
    return rc == OCI_SUCCESS;
}

// A value written into the connect descriptor must not bring parameters
// of its own: parentheses and '=' are what the descriptor is made of.
bool descriptor_safe(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '(' || s[i] == ')' || s[i] == '=')
            return false;
    return true;
}

// A "(NAME=value)" text built by init, checked like a value; a text cut
// short (a port of more than 8 characters) lost its closing parenthesis
// and would shift the descriptor's nesting.
bool part_safe(const char* part)
{
    const char* eq = strchr(part, '=');
    if (eq == nullptr)
        return true; // empty port
    size_t n = strlen(eq + 1);
    if (n == 0 || eq[n] != ')')
        return false;
    return descriptor_safe(eq + 1, n - 1);
}

bool starts_with(const char* text, unsigned long length, const char* word)
{
    size_t n = strlen(word);
    return length >= n && strncasecmp(text, word, n) == 0;
}

} // namespace

extern "C" {

const char* const oracle_qdl_errmsg[] = {
    "Invalid handle",
};

ub4 oracle_priv_buffer_size(ub2 type, ub2 size)
{
    ub4 text = 2u * size + 2u;
    if (text > 0xffffu)
        text = 0xffffu; // the largest buffer a 16-bit count allows
    switch (type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_LNG:
    case SQLT_VCS:
    case SQLT_LVC:
    case SQLT_AFC:
    case SQLT_AVC:
    case SQLT_CLOB:
    case SQLT_BLOB:
        return text;
    case SQLT_NUM:
        return 55;
    case SQLT_INT:
        return 13;
    case SQLT_FLT:
    case SQLT_BDOUBLE:
    case SQLT_IBDOUBLE:
        return 313;
    case SQLT_DAT:
        return 20; // room for the date format with time ("YYYY-MM-DD HH24:MI:SS")
    case SQLT_BFLOAT:
    case SQLT_IBFLOAT:
        return 43;
    case SQLT_DATE:
        return 12;
    case SQLT_TIME:
        return 10;
    case SQLT_TIME_TZ:
        return 17;
    case SQLT_TIMESTAMP:
        return 21;
    case SQLT_TIMESTAMP_TZ:
        return 28;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
        return 25;
    default:
        return size < 0xffffu ? size + 1u : 0xffffu;
    }
}

int oracle_priv_stmt_exec(oraconn* c, const char* stmt)
{
    c->errcode = OCIStmtPrepare(c->stmt, c->err, reinterpret_cast<const OraText*>(stmt),
                                static_cast<ub4>(strlen(stmt)), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode =
        OCIStmtExecute(c->ctx, c->stmt, c->err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    return c->errcode == OCI_SUCCESS ? 0 : -QDL_ERR_BACKEND;
}

int oracle_priv_handle_cleanup(qdl_t* handle)
{
    bool ok = true;
    oraconn* c = conn_of(handle);
    if (c != nullptr) {
        ok = free_handle(c->stmt, OCI_HTYPE_STMT) && ok;
        ok = free_handle(c->sess, OCI_HTYPE_SESSION) && ok;
        ok = free_handle(c->ctx, OCI_HTYPE_SVCCTX) && ok;
        ok = free_handle(c->srv, OCI_HTYPE_SERVER) && ok;
        ok = free_handle(c->err, OCI_HTYPE_ERROR) && ok;
        free(c->host);
        c->host = nullptr;
        free(c);
        handle->aux = nullptr;
    }
    OCIEnv* env = env_of(handle);
    ok = free_handle(env, OCI_HTYPE_ENV) && ok;
    handle->generic = nullptr;
    return ok ? 0 : -QDL_ERR_PARAM;
}

int oracle_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    if (host == nullptr)
        return -QDL_ERR_PARAM;
    oraconn* c = static_cast<oraconn*>(calloc(1, sizeof(oraconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    handle->aux = c;
    handle->generic = nullptr;
    c->mode = OCI_COMMIT_ON_SUCCESS;

    // The interface converts every value to text in this character set.
    // This changes the environment of the whole process.
    setenv("NLS_LANG", ".AL32UTF8", 1);

    OCIEnv* env = nullptr;
    bool ok = OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) ==
              OCI_SUCCESS;
    handle->generic = env;
    ok = ok && alloc_handle(env, &c->err, OCI_HTYPE_ERROR) == OCI_SUCCESS;
    ok = ok && alloc_handle(env, &c->srv, OCI_HTYPE_SERVER) == OCI_SUCCESS;
    ok = ok && alloc_handle(env, &c->ctx, OCI_HTYPE_SVCCTX) == OCI_SUCCESS;
    ok = ok && alloc_handle(env, &c->sess, OCI_HTYPE_SESSION) == OCI_SUCCESS;
    ok = ok && alloc_handle(env, &c->stmt, OCI_HTYPE_STMT) == OCI_SUCCESS;
    if (ok) {
        size_t n = strlen(host) + 8;
        c->host = static_cast<char*>(malloc(n));
        ok = c->host != nullptr;
        if (ok)
            snprintf(c->host, n, "(HOST=%s)", host);
    }
    if (!ok) {
        oracle_priv_handle_cleanup(handle);
        return -QDL_ERR_NOMEM;
    }
    if (port != nullptr)
        snprintf(c->port, sizeof c->port, "(PORT=%s)", port);
    return 0;
}

int oracle_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                    int method)
{
    oraconn* c = conn_of(handle);
    if (env_of(handle) == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    if (database == nullptr || who == nullptr || cred == nullptr)
        return -QDL_ERR_PARAM;
    if (!part_safe(c->host) || !part_safe(c->port) || !descriptor_safe(database, strlen(database)))
        return -QDL_ERR_PARAM;

    char descriptor[384];
    int n = snprintf(descriptor, sizeof descriptor,
                     "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)%s%s))"
                     "(CONNECT_DATA=(SERVICE_NAME=%s)))",
                     c->host, c->port, database);
    if (n < 0 || n > 383)
        return -QDL_ERR_SIZE;

    c->errcode = OCIServerAttach(c->srv, c->err, reinterpret_cast<const OraText*>(descriptor), n,
                                 OCI_DEFAULT);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode = OCIAttrSet(c->ctx, OCI_HTYPE_SVCCTX, c->srv, 0, OCI_ATTR_SERVER, c->err);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode = OCIAttrSet(c->sess, OCI_HTYPE_SESSION, const_cast<char*>(who),
                            static_cast<ub4>(strlen(who)), OCI_ATTR_USERNAME, c->err);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode = OCIAttrSet(c->sess, OCI_HTYPE_SESSION, const_cast<char*>(cred),
                            static_cast<ub4>(strlen(cred)), OCI_ATTR_PASSWORD, c->err);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode = OCISessionBegin(c->ctx, c->err, c->sess, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->errcode = OCIAttrSet(c->ctx, OCI_HTYPE_SVCCTX, c->sess, 0, OCI_ATTR_SESSION, c->err);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;

    // Values are fetched as text: fix the date forms.  A server without
    // the timestamp parameter gets dates with their time instead.
    if (oracle_priv_stmt_exec(
            c, "ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS'") == 0)
        return oracle_priv_stmt_exec(c, "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD'");
    return oracle_priv_stmt_exec(c, "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'");
}

int oracle_qdl_unbind(qdl_t* handle)
{
    oraconn* c = conn_of(handle);
    if (env_of(handle) == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    c->errcode = OCISessionEnd(c->ctx, c->err, c->sess, OCI_DEFAULT);
    bool ended = c->errcode == OCI_SUCCESS;
    // Detach also after a failed end (a bind that failed before its
    // session began), so that bind can attach again; errcode keeps the
    // first failure.
    sword detached = OCIServerDetach(c->srv, c->err, OCI_DEFAULT);
    if (ended)
        c->errcode = detached;
    return ended && detached == OCI_SUCCESS ? 0 : -QDL_ERR_BACKEND;
}

int oracle_qdl_finish(qdl_t* handle)
{
    if (env_of(handle) == nullptr || conn_of(handle) == nullptr)
        return -QDL_ERR_PARAM;
    return oracle_priv_handle_cleanup(handle);
}

int oracle_qdl_get_option(qdl_t* /*handle*/, unsigned int option, void* value)
{
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
    case QDL_OPT_PAGED_RESULTS:
        *out = 1;
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 0;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int oracle_qdl_set_option(qdl_t* handle, unsigned int option, void* /*value*/)
{
    if (env_of(handle) == nullptr || conn_of(handle) == nullptr)
        return -QDL_ERR_PARAM;
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_CONNECT_TIMEOUT:
        return -QDL_ERR_OPTWR;
    case QDL_OPT_PAGED_RESULTS:
        return 0; // results are always fetched in chunks
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* oracle_qdl_error(qdl_t* handle)
{
    oraconn* c = conn_of(handle);
    if (c == nullptr)
        return oracle_qdl_errmsg[0];
    if (c->errcode == OCI_ERROR || c->errcode == OCI_SUCCESS_WITH_INFO) {
        // A warning that failed a call carries its reason in a record too.
        sb4 code = 0;
        if (OCIErrorGet(c->err, 1, nullptr, &code, reinterpret_cast<OraText*>(c->errmsg),
                        sizeof c->errmsg, OCI_HTYPE_ERROR) == OCI_SUCCESS)
            return c->errmsg;
    }
    snprintf(c->errmsg, sizeof c->errmsg, "%s", status_text(c->errcode));
    return c->errmsg;
}

int oracle_qdl_error_type(qdl_t* handle)
{
    oraconn* c = conn_of(handle);
    if (c == nullptr || c->errcode == OCI_INVALID_HANDLE)
        return -1;
    return c->errcode == OCI_SUCCESS ? 0 : 1;
}

int oracle_qdl_escape(qdl_t* /*handle*/, const char* from, unsigned long fromlen, char* to,
                      unsigned long* tolen)
{
    // A backslash is an ordinary character in Oracle's string literals.
    return qdl_escape_standard(from, fromlen, to, tolen);
}

int oracle_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    oraconn* c = conn_of(handle);
    if (c == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    if (length > UB4MAXVAL)
        return -QDL_ERR_SIZE;
    c->numstmt = 0; // a text that failed to prepare has no result
    c->errcode = OCIStmtPrepare(c->stmt, c->err, reinterpret_cast<const OraText*>(query),
                                static_cast<ub4>(length), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->numstmt = 1;
    // The mode flag follows the text's first words, from its very first
    // character.
    if (starts_with(query, length, "SET TRANSACTION"))
        c->mode = OCI_DEFAULT;
    else if (starts_with(query, length, "COMMIT") || starts_with(query, length, "ROLLBACK"))
        c->mode = OCI_COMMIT_ON_SUCCESS;
    return 0;
}

int oracle_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                      unsigned long chunk)
{
    oraconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->numstmt == 0)
        return QDL_RES_DONE;
    --c->numstmt;

    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    if (r == nullptr)
        return -QDL_ERR_NOMEM;
    *result = r;
    auto failed = [&](int code) {
        oracle_qdl_result_finish(r);
        *result = nullptr;
        return code;
    };

    ub2 type = 0;
    c->errcode = OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, c->err);
    if (c->errcode != OCI_SUCCESS)
        return failed(-QDL_ERR_BACKEND);
    if (type != OCI_STMT_SELECT) {
        c->errcode = OCIStmtExecute(c->ctx, c->stmt, c->err, 1, 0, nullptr, nullptr,
                                    static_cast<ub4>(c->mode));
        return c->errcode == OCI_SUCCESS ? QDL_RES_NOROWS : failed(-QDL_ERR_BACKEND);
    }

    c->errcode =
        OCIStmtExecute(c->ctx, c->stmt, c->err, 0, 0, nullptr, nullptr, static_cast<ub4>(c->mode));
    if (c->errcode != OCI_SUCCESS && c->errcode != OCI_NO_DATA)
        return failed(-QDL_ERR_BACKEND);
    oraraux* aux = static_cast<oraraux*>(calloc(1, sizeof(oraraux)));
    if (aux == nullptr)
        return failed(-QDL_ERR_NOMEM);
    r->aux = aux;
    ub4 count = 0;
    c->errcode = OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, c->err);
    if (c->errcode != OCI_SUCCESS)
        return failed(-QDL_ERR_BACKEND);
    orargen* cols = static_cast<orargen*>(calloc(count > 0 ? count : 1, sizeof(orargen)));
    if (cols == nullptr)
        return failed(-QDL_ERR_NOMEM);
    r->generic = cols;
    aux->cols = 0;

    for (ub4 i = 0; i < count; ++i) {
        orargen& g = cols[i];
        c->errcode =
            OCIParamGet(c->stmt, OCI_HTYPE_STMT, c->err, reinterpret_cast<void**>(&g.param), i + 1);
        if (c->errcode != OCI_SUCCESS)
            return failed(-QDL_ERR_BACKEND);
        ub2 size = 0;
        c->errcode =
            OCIAttrGet(g.param, OCI_DTYPE_PARAM, &g.type, nullptr, OCI_ATTR_DATA_TYPE, c->err);
        if (c->errcode != OCI_SUCCESS)
            return failed(-QDL_ERR_BACKEND);
        c->errcode =
            OCIAttrGet(g.param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, c->err);
        if (c->errcode != OCI_SUCCESS)
            return failed(-QDL_ERR_BACKEND);
        ub2 bufsize = static_cast<ub2>(oracle_priv_buffer_size(g.type, size));
        char* buf = static_cast<char*>(malloc(bufsize));
        if (buf == nullptr)
            return failed(-QDL_ERR_NOMEM);
        OCIDefine* def = nullptr; // owned by the statement handle
        c->errcode = OCIDefineByPos(c->stmt, &def, c->err, i + 1, buf, bufsize, SQLT_STR, &g.ind,
                                    &g.length, nullptr, OCI_DEFAULT);
        if (c->errcode != OCI_SUCCESS) {
            free(buf);
            return failed(-QDL_ERR_BACKEND);
        }
        ++aux->cols;
        g.data = buf;
    }

    ub4 prefetch = chunk > UB4MAXVAL ? UB4MAXVAL : static_cast<ub4>(chunk);
    c->errcode = OCIAttrSet(c->stmt, OCI_HTYPE_STMT, &prefetch, sizeof prefetch,
                            OCI_ATTR_PREFETCH_ROWS, c->err);
    if (c->errcode != OCI_SUCCESS)
        return failed(-QDL_ERR_BACKEND);
    return QDL_RES_ROWS;
}

int oracle_qdl_result_finish(qdl_result_t* result)
{
    orargen* cols = static_cast<orargen*>(result->generic);
    oraraux* aux = static_cast<oraraux*>(result->aux);
    if (cols != nullptr && aux != nullptr)
        for (ub4 i = 0; i < aux->cols; ++i)
            free(cols[i].data);
    free(cols);
    free(aux);
    free(result);
    return 0;
}

int oracle_qdl_row_fetch(qdl_result_t* result)
{
    oraconn* c = conn_of(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (result->aux == nullptr)
        return QDL_ROW_DONE; // a statement without rows has nothing to fetch
    c->errcode = OCIStmtFetch(c->stmt, c->err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (c->errcode == OCI_SUCCESS)
        return QDL_ROW_NEXT;
    if (c->errcode == OCI_NO_DATA)
        return QDL_ROW_DONE;
    sb4 code = 0;
    if (c->errcode == OCI_ERROR || c->errcode == OCI_SUCCESS_WITH_INFO)
        OCIErrorGet(c->err, 1, nullptr, &code, reinterpret_cast<OraText*>(c->errmsg),
                    sizeof c->errmsg, OCI_HTYPE_ERROR);
    return code == 1002 ? QDL_ROW_DONE : -QDL_ERR_BACKEND; // 1002: fetch after the end
}

uint64_t oracle_qdl_rows_affected(qdl_result_t* result)
{
    oraconn* c = conn_of(result);
    if (c == nullptr)
        return 0;
    ub4 count = 0;
    c->errcode = OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, c->err);
    return c->errcode == OCI_SUCCESS ? count : 0;
}

unsigned long oracle_qdl_column_count(qdl_result_t* result)
{
    oraraux* aux = static_cast<oraraux*>(result->aux);
    return aux == nullptr ? 0 : aux->cols;
}

const char* oracle_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    orargen* g = column(result, pos);
    oraconn* c = conn_of(result);
    if (g == nullptr || c == nullptr)
        return nullptr;
    OraText* name = nullptr;
    ub4 len = 0;
    c->errcode = OCIAttrGet(g->param, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, c->err);
    if (c->errcode != OCI_SUCCESS || name == nullptr)
        return nullptr;
    size_t n = len < sizeof c->colname - 1 ? len : sizeof c->colname - 1;
    memcpy(c->colname, name, n);
    c->colname[n] = '\0';
    return c->colname;
}

int oracle_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    orargen* g = column(result, pos);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    switch (g->type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_LNG:
    case SQLT_VCS:
    case SQLT_LVC:
    case SQLT_AVC:
        return QDL_TYPE_VARCHAR;
    case SQLT_NUM:
        return QDL_TYPE_DECIMAL;
    case SQLT_INT:
        return QDL_TYPE_INTEGER;
    case SQLT_FLT:
    case SQLT_BDOUBLE:
    case SQLT_IBDOUBLE:
        return QDL_TYPE_DOUBLE;
    case SQLT_DAT:
    case SQLT_DATE:
        return QDL_TYPE_DATE;
    case SQLT_BFLOAT:
    case SQLT_IBFLOAT:
        return QDL_TYPE_REAL;
    case SQLT_AFC:
        return QDL_TYPE_CHAR;
    case SQLT_CLOB:
        return QDL_TYPE_CLOB;
    case SQLT_BLOB:
        return QDL_TYPE_BLOB;
    case SQLT_TIME:
        return QDL_TYPE_TIME;
    case SQLT_TIME_TZ:
        return QDL_TYPE_TIMETZ;
    case SQLT_TIMESTAMP:
        return QDL_TYPE_TIMESTAMP;
    case SQLT_TIMESTAMP_TZ:
        return QDL_TYPE_TIMESTAMPTZ;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
        return QDL_TYPE_INTERVAL;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long oracle_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    orargen* g = column(result, pos);
    return g == nullptr ? 0 : g->length;
}

const char* oracle_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    orargen* g = column(result, pos);
    if (g == nullptr || g->ind == -1)
        return nullptr;
    return g->data;
}

const qdl_basic_ops oracle_qdl_basic_ops = {
    oracle_qdl_init,          /* init: environment and handles; host and port texts */
    oracle_qdl_bind,          /* bind: attach by descriptor, log in, fix date formats */
    oracle_qdl_unbind,        /* unbind: end the session and detach; handles stay */
    oracle_qdl_finish,        /* finish: frees every handle and the record */
    oracle_qdl_get_option,    /* get_option */
    oracle_qdl_set_option,    /* set_option */
    oracle_qdl_error,         /* error: the record's text or the status text of errcode */
    oracle_qdl_error_type,    /* error_type: -1 for an invalid handle, 1 for other failures */
    oracle_qdl_escape,        /* escape: quotes doubled, backslashes kept */
    oracle_qdl_query,         /* query: prepares the text; sets the mode flag */
    oracle_qdl_result,        /* result: executes; defines the columns of a query */
    oracle_qdl_result_finish, /* result_finish: frees the column buffers */
    oracle_qdl_row_fetch,     /* row_fetch: one row per fetch, prefetched in chunks */
    oracle_qdl_rows_affected, /* rows_affected: the statement's row count */
    oracle_qdl_column_count,  /* column_count */
    oracle_qdl_column_name,   /* column_name: at most 31 characters, one buffer per connection */
    oracle_qdl_column_type,   /* column_type: by OCI data type code */
    oracle_qdl_field_length,  /* field_length: length the fetch reported */
    oracle_qdl_field_value,   /* field_value: the column's buffer; null for NULL */
};

} // extern "C"
