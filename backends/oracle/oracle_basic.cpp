/*
 * Oracle backend: the basic operations, oracle_qdl_basic_ops and the
 * extension table oracle_qdl_ext_ops.
 *
 * One statement handle per connection: query prepares the text on it,
 * result executes it with the connection's mode (automatic commit unless a
 * text starting a transaction switched it off) and, for a query, defines
 * every column by position as NUL-terminated text in a buffer of the
 * result.  errcode keeps the return of the most recent OCI call, which
 * error, error_type and the error codes describe.  Parameters are placed
 * into the text as quoted literals (the server converts them as it
 * converts literals); cancel is OCIBreak from another thread.
 */
#include "oraclebackend.h"

#include "qdlsql.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

// The fixed id of Oracle's UTF-8 character set AL32UTF8 (what
// NLS_CHARSET_ID('AL32UTF8') answers): texts and values travel in it,
// whatever NLS_LANG of the process says.
constexpr ub2 oracle_priv_al32utf8 = 873;

const char* const oracle_qdl_errmsg[] = {
    "Invalid handle",
};

oraconn* oracle_priv_conn(qdl_t* handle)
{
    return static_cast<oraconn*>(handle->aux);
}

oraconn* oracle_priv_conn(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : oracle_priv_conn(result->handle);
}

oraraux* oracle_priv_res(qdl_result_t* result)
{
    return static_cast<oraraux*>(result->aux);
}

OCIEnv* oracle_priv_env(qdl_t* handle)
{
    return static_cast<OCIEnv*>(handle->generic);
}

// The column record at pos, or null when the result has no such column.
orargen* oracle_priv_column(qdl_result_t* result, unsigned long pos)
{
    orargen* cols = static_cast<orargen*>(result->generic);
    oraraux* aux = oracle_priv_res(result);
    if (cols == nullptr || aux == nullptr || pos >= aux->cols)
        return nullptr;
    return &cols[pos];
}

/* ---- Connection ------------------------------------------------------- */

template <class H> sword oracle_priv_alloc(OCIEnv* env, H** h, ub4 type)
{
    return OCIHandleAlloc(env, reinterpret_cast<void**>(h), type, 0, nullptr);
}

// Frees an OCI handle if present and clears the field; false when the
// interface refused.
template <class H> bool oracle_priv_free(H*& h, ub4 type)
{
    if (h == nullptr)
        return true;
    sword rc = OCIHandleFree(h, type);
    h = nullptr;
    return rc == OCI_SUCCESS;
}

// Frees every OCI handle and the record; the caller has unbound.
int oracle_priv_handle_cleanup(qdl_t* handle)
{
    bool ok = true;
    oraconn* c = oracle_priv_conn(handle);
    if (c != nullptr) {
        ok = oracle_priv_free(c->stmt, OCI_HTYPE_STMT) && ok;
        ok = oracle_priv_free(c->sess, OCI_HTYPE_SESSION) && ok;
        ok = oracle_priv_free(c->ctx, OCI_HTYPE_SVCCTX) && ok;
        ok = oracle_priv_free(c->srv, OCI_HTYPE_SERVER) && ok;
        ok = oracle_priv_free(c->err, OCI_HTYPE_ERROR) && ok;
        ok = oracle_priv_free(c->sideerr, OCI_HTYPE_ERROR) && ok;
        free(c->host);
        c->host = nullptr;
        c->~oraconn();
        free(c);
        handle->aux = nullptr;
    }
    OCIEnv* env = oracle_priv_env(handle);
    ok = oracle_priv_free(env, OCI_HTYPE_ENV) && ok;
    handle->generic = nullptr;
    return ok ? 0 : -QDL_ERR_PARAM;
}

// Prepares and executes one NUL-terminated statement at once, committed.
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

// A value written into the connect descriptor must not bring syntax of
// its own: parentheses and '=' make parameters, a backslash takes the next
// character literally, quotes enclose reserved characters, '#' starts a
// comment.
bool oracle_priv_descriptor_safe(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (strchr("()=\\\"'#", s[i]) != nullptr)
            return false;
    return true;
}

// A "(NAME=value)" text built by init, checked like a value; a text cut
// short (a port of more than 8 characters) lost its closing parenthesis
// and would shift the descriptor's nesting.
bool oracle_priv_part_safe(const char* part)
{
    const char* eq = strchr(part, '=');
    if (eq == nullptr)
        return true; // empty port
    size_t n = strlen(eq + 1);
    if (n == 0 || eq[n] != ')')
        return false;
    return oracle_priv_descriptor_safe(eq + 1, n - 1);
}

// The number of the error record that errcode left, 0 when there is none.
sb4 oracle_priv_record(oraconn* c)
{
    if (c->errcode != OCI_ERROR && c->errcode != OCI_SUCCESS_WITH_INFO)
        return 0;
    sb4 code = 0;
    if (OCIErrorGet(c->err, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR) != OCI_SUCCESS)
        return 0;
    return code;
}

// Errors after which the session or the connection to it is gone: the
// session was killed or ended, the server shut down or the network failed.
bool oracle_priv_lost(sb4 code)
{
    switch (code) {
    case 28:    // your session has been killed
    case 1012:  // not logged on
    case 1033:  // initialization or shutdown in progress
    case 1034:  // ORACLE not available
    case 1089:  // immediate shutdown in progress
    case 1092:  // instance terminated, disconnection forced
    case 2396:  // exceeded maximum idle time
    case 3113:  // end-of-file on communication channel
    case 3114:  // not connected to ORACLE
    case 3135:  // connection lost contact
    case 12152: // unable to send break message
    case 12153: // not connected
    case 12537: // connection closed
    case 12547: // lost contact
    case 12570: // packet reader failure
    case 12571: // packet writer failure
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

int oracle_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    if (host == nullptr)
        return -QDL_ERR_PARAM;
    void* mem = calloc(1, sizeof(oraconn));
    if (mem == nullptr)
        return -QDL_ERR_NOMEM;
    oraconn* c = new (mem) oraconn();
    handle->aux = c;
    handle->generic = nullptr;
    c->mode = OCI_COMMIT_ON_SUCCESS;

    // The character set is the environment's own, so that no process-wide
    // setting (NLS_LANG) is read or changed.
    OCIEnv* env = nullptr;
    bool ok = OCIEnvNlsCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                              oracle_priv_al32utf8, oracle_priv_al32utf8) == OCI_SUCCESS;
    handle->generic = env;
    ok = ok && oracle_priv_alloc(env, &c->err, OCI_HTYPE_ERROR) == OCI_SUCCESS;
    ok = ok && oracle_priv_alloc(env, &c->srv, OCI_HTYPE_SERVER) == OCI_SUCCESS;
    ok = ok && oracle_priv_alloc(env, &c->ctx, OCI_HTYPE_SVCCTX) == OCI_SUCCESS;
    ok = ok && oracle_priv_alloc(env, &c->sess, OCI_HTYPE_SESSION) == OCI_SUCCESS;
    ok = ok && oracle_priv_alloc(env, &c->stmt, OCI_HTYPE_STMT) == OCI_SUCCESS;
    ok = ok && oracle_priv_alloc(env, &c->sideerr, OCI_HTYPE_ERROR) == OCI_SUCCESS;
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
    oraconn* c = oracle_priv_conn(handle);
    if (oracle_priv_env(handle) == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    if (database == nullptr || who == nullptr || cred == nullptr)
        return -QDL_ERR_PARAM;
    if (!oracle_priv_part_safe(c->host) || !oracle_priv_part_safe(c->port) ||
        !oracle_priv_descriptor_safe(database, strlen(database)))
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
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->attached = true;
    }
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
    c->begun = true;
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
    oraconn* c = oracle_priv_conn(handle);
    if (oracle_priv_env(handle) == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    c->errcode = OCISessionEnd(c->ctx, c->err, c->sess, OCI_DEFAULT);
    // A session the server has already ended (killed, or its connection
    // lost) needs no end: what is left is to release the attachment.
    bool ended = c->errcode == OCI_SUCCESS || (c->begun && oracle_priv_lost(oracle_priv_record(c)));
    c->begun = false;
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->attached = false;
    }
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
    if (oracle_priv_env(handle) == nullptr || oracle_priv_conn(handle) == nullptr)
        return -QDL_ERR_PARAM;
    return oracle_priv_handle_cleanup(handle);
}

} // extern "C"

/* ---- Options ---------------------------------------------------------- */

namespace {

// Results are always prefetched in chunks: any value is accepted.
int oracle_priv_set_paged(qdl_t* /*handle*/, const void* /*value*/)
{
    return 0;
}

// The statement time limit is the core's timer, which calls cancel.
int oracle_priv_set_timeout(qdl_t* /*handle*/, const void* /*value*/)
{
    return 1;
}

const qdldrv_option oracle_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, nullptr, nullptr}, // one environment per connection, threaded
    {QDL_OPT_TLS, 0, nullptr, nullptr},
    {QDL_OPT_MULTI_STATEMENTS, 0, nullptr, nullptr},
    {QDL_OPT_PAGED_RESULTS, 1, nullptr, oracle_priv_set_paged},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 0, nullptr, nullptr},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, oracle_priv_set_timeout},
};

constexpr unsigned long oracle_priv_option_count =
    sizeof oracle_priv_options / sizeof oracle_priv_options[0];

} // namespace

extern "C" {

int oracle_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(oracle_priv_options, oracle_priv_option_count, handle, option, value);
}

int oracle_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    if (oracle_priv_env(handle) == nullptr || oracle_priv_conn(handle) == nullptr)
        return -QDL_ERR_PARAM;
    return qdldrv_set_option(oracle_priv_options, oracle_priv_option_count, handle, option, value);
}

} // extern "C"

/* ---- Errors ----------------------------------------------------------- */

namespace {

// The status texts of the OCI return codes other than OCI_ERROR.
const char* oracle_priv_status_text(sword code)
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

// SQLSTATE by ORA number: ranges in order, the first that holds.  The
// constraint states are those other servers give for the same violation.
const struct {
    sb4 from, to;
    const char* state;
} oracle_priv_states[] = {
    {1, 1, "23505"},         // unique constraint violated
    {28, 28, "08006"},       // session killed
    {54, 54, "HYT00"},       // resource busy (NOWAIT or time-out)
    {60, 60, "40001"},       // deadlock
    {900, 999, "42000"},     // invalid statement, identifier, table, character ...
    {1002, 1002, "24000"},   // fetch out of sequence
    {1012, 1012, "08003"},   // not logged on
    {1013, 1013, "HY008"},   // user requested cancel
    {1017, 1017, "28000"},   // invalid username/password
    {1031, 1031, "42000"},   // insufficient privileges
    {1400, 1400, "23502"},   // cannot insert NULL
    {1401, 1401, "22001"},   // inserted value too large
    {1403, 1403, "02000"},   // no data found
    {1406, 1406, "22001"},   // fetched value truncated
    {1407, 1407, "23502"},   // cannot update to NULL
    {1426, 1426, "22003"},   // numeric overflow
    {1438, 1438, "22003"},   // value larger than precision
    {1476, 1476, "22012"},   // divisor is zero
    {1722, 1722, "22018"},   // invalid number
    {1756, 1756, "42000"},   // quoted string not properly terminated
    {1800, 1899, "22008"},   // dates and their formats
    {2290, 2290, "23514"},   // check constraint violated
    {2291, 2292, "23503"},   // parent key not found, child record found
    {2293, 2299, "23000"},   // other constraints
    {3113, 3113, "08006"},   // end-of-file on communication channel
    {3114, 3114, "08003"},   // not connected
    {3135, 3135, "08006"},   // connection lost contact
    {8177, 8177, "40001"},   // cannot serialize access
    {12150, 12299, "08001"}, // Oracle Net: cannot connect
    {12500, 12599, "08001"}, {12899, 12899, "22001"}, // value too large for column
};

} // namespace

extern "C" {

const char* oracle_qdl_error(qdl_t* handle)
{
    oraconn* c = oracle_priv_conn(handle);
    if (c == nullptr)
        return oracle_qdl_errmsg[0];
    if (c->errcode == OCI_ERROR || c->errcode == OCI_SUCCESS_WITH_INFO) {
        // A warning that failed a call carries its reason in a record too.
        sb4 code = 0;
        if (OCIErrorGet(c->err, 1, nullptr, &code, reinterpret_cast<OraText*>(c->errmsg),
                        sizeof c->errmsg, OCI_HTYPE_ERROR) == OCI_SUCCESS)
            return c->errmsg;
    }
    snprintf(c->errmsg, sizeof c->errmsg, "%s", oracle_priv_status_text(c->errcode));
    return c->errmsg;
}

int oracle_qdl_error_type(qdl_t* handle)
{
    oraconn* c = oracle_priv_conn(handle);
    if (c == nullptr || c->errcode == OCI_INVALID_HANDLE)
        return -1;
    if (c->errcode == OCI_SUCCESS)
        return 0;
    if (oracle_priv_lost(oracle_priv_record(c)))
        return -1;
    // Whatever the error, a begun session whose server is gone is lost.
    if (!c->begun)
        return 1;
    std::lock_guard<std::mutex> g(c->lock);
    ub4 status = OCI_SERVER_NORMAL;
    sword rc =
        OCIAttrGet(c->srv, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, c->sideerr);
    return rc == OCI_SUCCESS && status == OCI_SERVER_NOT_CONNECTED ? -1 : 1;
}

const char* oracle_qdl_error_sqlstate(qdl_t* handle)
{
    oraconn* c = oracle_priv_conn(handle);
    sb4 code = c != nullptr ? oracle_priv_record(c) : 0;
    if (code == 0)
        return "";
    for (const auto& s : oracle_priv_states)
        if (code >= s.from && code <= s.to)
            return s.state;
    return "HY000";
}

long oracle_qdl_error_native(qdl_t* handle)
{
    oraconn* c = oracle_priv_conn(handle);
    return c != nullptr ? oracle_priv_record(c) : 0;
}

/* ---- Escaping --------------------------------------------------------- */

int oracle_qdl_escape(qdl_t* /*handle*/, const char* from, unsigned long fromlen, char* to,
                      unsigned long* tolen)
{
    // A backslash is an ordinary character in Oracle's string literals; a
    // NUL would end the statement text and is refused.
    return qdl_escape_standard(from, fromlen, to, tolen);
}

} // extern "C"

/* ---- Query and results ------------------------------------------------ */

namespace {

// Oracle's texts: '...' and q'<d>...<d>' (which may hold quotes), "..."
// names, -- and block comments (not nested).
constexpr unsigned oracle_priv_sql_flags = QDLDRV_SQL_QQUOTE;

bool oracle_priv_starts_with(const char* text, unsigned long length, const char* word)
{
    size_t n = strlen(word);
    return length >= n && strncasecmp(text, word, n) == 0;
}

// The value buffer of a column, by its OCI type code and described size.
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

} // namespace

extern "C" {

int oracle_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    oraconn* c = oracle_priv_conn(handle);
    if (c == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    if (length > UB4MAXVAL)
        return -QDL_ERR_SIZE;
    // The interface takes the text up to a NUL: refused before anything
    // is prepared, so that no shorter statement runs.
    if (length > 0 && memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    c->numstmt = 0; // a text that failed to prepare has no result
    c->errcode = OCIStmtPrepare(c->stmt, c->err, reinterpret_cast<const OraText*>(query),
                                static_cast<ub4>(length), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (c->errcode != OCI_SUCCESS)
        return -QDL_ERR_BACKEND;
    c->numstmt = 1;
    // The mode flag follows the text's first words, from its very first
    // character.
    if (oracle_priv_starts_with(query, length, "SET TRANSACTION"))
        c->mode = OCI_DEFAULT;
    else if (oracle_priv_starts_with(query, length, "COMMIT") ||
             oracle_priv_starts_with(query, length, "ROLLBACK"))
        c->mode = OCI_COMMIT_ON_SUCCESS;
    return 0;
}

int oracle_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                            unsigned long count, const char* const* values,
                            const unsigned long* lengths)
{
    oraconn* c = oracle_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    try {
        // Read as the server reads it (q'...' texts known): one statement
        // with `count` placeholders, else refused before anything is sent.
        // The text is rebuilt with each value as a quoted literal, and
        // without a closing ';', which the server refuses after SQL.
        std::string text, buf;
        text.reserve(length + 16 * count);
        unsigned long n = 0, from = 0, end = length;
        bool several = false;
        int rc = 0;
        qdlsql::Scanner scanner(oracle_priv_sql_flags);
        scanner.scan(query, length, [&](size_t i) {
            char ch = query[i];
            if (ch == ';') {
                end = end < i ? end : static_cast<unsigned long>(i);
                return;
            }
            if (isspace(static_cast<unsigned char>(ch)))
                return;
            if (end < length) {
                several = true; // code after the end of the statement
                return;
            }
            if (ch != '?' || n++ >= count || rc < 0)
                return;
            text.append(query + from, i - from);
            from = static_cast<unsigned long>(i) + 1;
            const char* v = values[n - 1];
            if (v == nullptr) {
                text += "NULL";
                return;
            }
            unsigned long len = lengths != nullptr ? lengths[n - 1] : strlen(v);
            buf.resize(2 * len + 1);
            unsigned long out = static_cast<unsigned long>(buf.size());
            rc = oracle_qdl_escape(handle, v, len, &buf[0], &out);
            text += '\'';
            text.append(buf.data(), out);
            text += '\'';
        });
        if (several || n != count)
            return -QDL_ERR_PARAM;
        if (rc < 0)
            return rc;
        text.append(query + from, end - from);
        return oracle_qdl_query(handle, text.data(), static_cast<unsigned long>(text.size()));
    } catch (const std::bad_alloc&) {
        return -QDL_ERR_NOMEM;
    }
}

int oracle_qdl_cancel(qdl_t* handle)
{
    oraconn* c = oracle_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Under the lock the attachment stays while the break is sent.  The
    // interrupted call answers ORA-01013; calls here are blocking, so the
    // protocol needs no OCIReset afterwards.
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->attached)
        return 0; // nothing can be running
    return OCIBreak(c->srv, c->sideerr) == OCI_SUCCESS ? 0 : -QDL_ERR_BACKEND;
}

int oracle_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                      unsigned long chunk)
{
    oraconn* c = oracle_priv_conn(handle);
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
    oraraux* aux = oracle_priv_res(result);
    if (cols != nullptr && aux != nullptr)
        for (ub4 i = 0; i < aux->cols; ++i)
            free(cols[i].data);
    free(cols);
    free(aux);
    free(result);
    return 0;
}

} // extern "C"

/* ---- Rows and values -------------------------------------------------- */

extern "C" {

int oracle_qdl_row_fetch(qdl_result_t* result)
{
    oraconn* c = oracle_priv_conn(result);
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
    oraconn* c = oracle_priv_conn(result);
    if (c == nullptr)
        return 0;
    ub4 count = 0;
    c->errcode = OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, c->err);
    return c->errcode == OCI_SUCCESS ? count : 0;
}

unsigned long oracle_qdl_column_count(qdl_result_t* result)
{
    oraraux* aux = oracle_priv_res(result);
    return aux == nullptr ? 0 : aux->cols;
}

const char* oracle_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    orargen* g = oracle_priv_column(result, pos);
    oraconn* c = oracle_priv_conn(result);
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
    orargen* g = oracle_priv_column(result, pos);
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
    orargen* g = oracle_priv_column(result, pos);
    return g == nullptr ? 0 : g->length;
}

const char* oracle_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    orargen* g = oracle_priv_column(result, pos);
    if (g == nullptr || g->ind == -1)
        return nullptr;
    return g->data;
}

} // extern "C"

/* ---- The tables ------------------------------------------------------- */

extern "C" {

const qdl_basic_ops oracle_qdl_basic_ops = {
    oracle_qdl_init,          /* init: environment (AL32UTF8, threaded) and handles */
    oracle_qdl_bind,          /* bind: attach by descriptor, log in, fix date formats */
    oracle_qdl_unbind,        /* unbind: end the session and detach; handles stay */
    oracle_qdl_finish,        /* finish: frees every handle and the record */
    oracle_qdl_get_option,    /* get_option: from oracle_priv_options */
    oracle_qdl_set_option,    /* set_option: from oracle_priv_options */
    oracle_qdl_error,         /* error: the record's text or the status text of errcode */
    oracle_qdl_error_type,    /* error_type: -1 for a lost connection or invalid handle */
    oracle_qdl_escape,        /* escape: quotes doubled, backslashes kept, NUL refused */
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

const qdl_ext_ops oracle_qdl_ext_ops = {
    sizeof(qdl_ext_ops),       /* size */
    oracle_priv_options,       /* options */
    oracle_priv_option_count,  /* option_count */
    oracle_priv_sql_flags,     /* sql_flags: q'...' texts beside the common ones */
    oracle_qdl_query_params,   /* query_params: quoted literals, without a closing ';' */
    oracle_qdl_cancel,         /* cancel: OCIBreak; the call answers ORA-01013 */
    oracle_qdl_error_sqlstate, /* error_sqlstate: mapped from the ORA number */
    oracle_qdl_error_native,   /* error_native: the ORA number */
    nullptr,                   /* set_notice: none (the core answers QDL_ERR_NOTSUP) */
    nullptr,                   /* command_tag: none (the core answers "") */
};

} // extern "C"
