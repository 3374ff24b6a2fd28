/*
 * PostgreSQL backend: the basic operations and pgsql_qdl_basic_ops.
 *
 * A text is sent with PQsendQuery; each result call hands out the next
 * complete PGresult of it, after waiting for the socket with the caller's
 * time limit.  Rows are walked by a cursor over the result libpq holds in
 * memory; values are libpq's text form, booleans turned into 1 and 0.
 */
#include "pgsqlbackend.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace {

// Type OIDs of PostgreSQL's built-in types (fixed by the server's catalog;
// libpq ships no header naming them).
constexpr Oid BOOLOID = 16;
constexpr Oid CHAROID = 18;
constexpr Oid INT8OID = 20;
constexpr Oid INT2OID = 21;
constexpr Oid INT4OID = 23;
constexpr Oid TEXTOID = 25;
constexpr Oid FLOAT4OID = 700;
constexpr Oid FLOAT8OID = 701;
constexpr Oid BPCHAROID = 1042;
constexpr Oid VARCHAROID = 1043;
constexpr Oid DATEOID = 1082;
constexpr Oid TIMEOID = 1083;
constexpr Oid TIMESTAMPOID = 1114;
constexpr Oid TIMESTAMPTZOID = 1184;
constexpr Oid INTERVALOID = 1186;
constexpr Oid TIMETZOID = 1266;
constexpr Oid NUMERICOID = 1700;
constexpr Oid ANYARRAYOID = 2277;

// Longest connection-information text (one byte of info stays for the NUL).
constexpr int pgsql_priv_infomax = static_cast<int>(sizeof(pgconn::info)) - 1;

pgconn* pgsql_priv_conn(qdl_t* handle)
{
    return static_cast<pgconn*>(handle->aux);
}

PGconn* pgsql_priv_pg(qdl_t* handle)
{
    return static_cast<PGconn*>(handle->generic);
}

PGresult* pgsql_priv_res(qdl_result_t* result)
{
    return static_cast<PGresult*>(result->generic);
}

pgres* pgsql_priv_cursor(qdl_result_t* result)
{
    return static_cast<pgres*>(result->aux);
}

// A column position as libpq takes it; one libpq cannot have is -1, which
// libpq answers as out of range (rather than wrapping to a real column).
int pgsql_priv_col(unsigned long pos)
{
    return pos > static_cast<unsigned long>(INT_MAX) ? -1 : static_cast<int>(pos);
}

// Appends one character at *len; past the room it only counts, so that an
// overlong text is detected and nothing is written beyond info.
void pgsql_priv_put(pgconn* c, int* len, char ch)
{
    if (*len < pgsql_priv_infomax)
        c->info[*len] = ch;
    if (*len < INT_MAX)
        ++*len;
}

void pgsql_priv_puts(pgconn* c, int* len, const char* text)
{
    for (; *text != '\0'; ++text)
        pgsql_priv_put(c, len, *text);
}

// Appends `piece` (" dbname=" and the like) and `value` in single quotes, a
// quote or backslash inside the value preceded by a backslash, so that no
// value can end itself and add keywords of its own.
void pgsql_priv_quoted(pgconn* c, int* len, const char* piece, const char* value)
{
    pgsql_priv_puts(c, len, piece);
    pgsql_priv_put(c, len, '\'');
    for (; *value != '\0'; ++value) {
        if (*value == '\'' || *value == '\\')
            pgsql_priv_put(c, len, '\\');
        pgsql_priv_put(c, len, *value);
    }
    pgsql_priv_put(c, len, '\'');
}

// Notice processor that drops notices (they are no failures).
void pgsql_priv_quiet(void* /*arg*/, const char* /*message*/) {}

// Clears what bind appended behind the host/port text: it holds the
// password in the clear, and the next bind writes it afresh anyway.
void pgsql_priv_wipe(pgconn* c)
{
    if (c->infolen < pgsql_priv_infomax)
        explicit_bzero(c->info + c->infolen, sizeof(c->info) - static_cast<size_t>(c->infolen));
}

// Waits until socket `fd` is readable or the time limit passes, with poll
// (select cannot take a descriptor of FD_SETSIZE or more).
// Returns 1 when readable, 0 on time-out, -1 on failure.
int pgsql_priv_wait(int fd, const struct timeval* tv)
{
    // Limits that select refuses are refused alike.
    if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
        return -1;
    int ms;
    if (tv->tv_sec >= INT_MAX / 1000 - 1)
        ms = INT_MAX;
    else
        ms = static_cast<int>(tv->tv_sec * 1000 + (tv->tv_usec + 999) / 1000);
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

// Ends a COPY that the text started, since no operation of this library can
// feed or read its data and libpq would otherwise answer the same COPY state
// for ever: data coming out is read and dropped, data expected in is
// refused (the server then fails the COPY).  Returns false when libpq
// could not do it.
bool pgsql_priv_end_copy(PGconn* conn, ExecStatusType status)
{
    if (status == PGRES_COPY_IN)
        return PQputCopyEnd(conn, "COPY FROM STDIN is not supported by this client") >= 0;
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(conn, &buf, 0)) > 0) {
        PQfreemem(buf);
        buf = nullptr;
    }
    return n == -1;
}

// Reads away the rest of a text after a failed statement: the server runs
// nothing further of it and only confirms that it is ready again, so this
// does not wait for work.  Without it the connection would refuse the next
// text until the caller asked for results once more, and a caller stops at
// the first failure.  The failure's message stays on the connection.
void pgsql_priv_rest(PGconn* conn)
{
    PGresult* res;
    while ((res = PQgetResult(conn)) != nullptr) {
        ExecStatusType status = PQresultStatus(res);
        PQclear(res);
        if ((status == PGRES_COPY_IN || status == PGRES_COPY_OUT) &&
            !pgsql_priv_end_copy(conn, status))
            return;
    }
}

} // namespace

extern "C" {

int pgsql_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    pgconn* c = static_cast<pgconn*>(calloc(1, sizeof(pgconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    int len = 0;
    if (host != nullptr)
        pgsql_priv_quoted(c, &len, "host=", host);
    if (port != nullptr)
        pgsql_priv_quoted(c, &len, " port=", port);
    c->infolen = len; // an overlong host or port is reported by bind
    c->ssl = QDL_TLS_NEVER;
    c->timeout = 0;
    c->errtype = 0;
    handle->aux = c;
    handle->generic = nullptr;
    return 0;
}

int pgsql_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                   int method)
{
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    int len = c->infolen;
    if (database != nullptr)
        pgsql_priv_quoted(c, &len, " dbname=", database);
    if (who != nullptr)
        pgsql_priv_quoted(c, &len, " user=", who);
    if (cred != nullptr)
        pgsql_priv_quoted(c, &len, " password=", cred);
    if (c->ssl == QDL_TLS_ALWAYS)
        pgsql_priv_puts(c, &len, " requiressl=1");
    if (c->timeout != 0) {
        char piece[32];
        snprintf(piece, sizeof piece, " connect_timeout=%u", c->timeout);
        pgsql_priv_puts(c, &len, piece);
    }
    if (len > pgsql_priv_infomax) {
        pgsql_priv_wipe(c);
        return -QDL_ERR_SIZE;
    }
    c->info[len] = '\0';
    // A connection object still here (a failed bind not yet unbound) would
    // be lost: end it first.
    PQfinish(pgsql_priv_pg(handle));
    handle->generic = nullptr;
    PGconn* conn = PQconnectdb(c->info);
    pgsql_priv_wipe(c);
    handle->generic = conn;
    if (conn == nullptr)
        return -QDL_ERR_NOMEM;
    // libpq's default prints server notices and its own remarks on
    // standard error; a library must not.
    PQsetNoticeProcessor(conn, pgsql_priv_quiet, nullptr);
    if (PQstatus(conn) != CONNECTION_OK) {
        c->errtype = -1; // the failed object stays for error's text
        return -QDL_ERR_BACKEND;
    }
    return 0;
}

int pgsql_qdl_unbind(qdl_t* handle)
{
    PQfinish(pgsql_priv_pg(handle));
    handle->generic = nullptr;
    return 0;
}

int pgsql_qdl_finish(qdl_t* handle)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    PQfinish(pgsql_priv_pg(handle));
    handle->generic = nullptr;
    explicit_bzero(c, sizeof *c);
    free(c);
    handle->aux = nullptr;
    return 0;
}

int pgsql_qdl_get_option(qdl_t* /*handle*/, unsigned int option, void* value)
{
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
        *out = PQisthreadsafe() != 0 ? 1 : 0;
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 1;
        return 0;
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        *out = 0;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int pgsql_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Read only for the options whose value is an int (QDL_OPT_MODE's is
    // a string).
    const int* v = static_cast<const int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
        c->ssl = *v;
        return 0;
    case QDL_OPT_MULTI_STATEMENTS:
        // Several statements per text are always allowed.
        return *v != 0 ? 0 : -QDL_ERR_OPTWR;
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        return -QDL_ERR_OPTWR;
    case QDL_OPT_CONNECT_TIMEOUT:
        c->timeout = static_cast<unsigned int>(*v);
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* pgsql_qdl_error(qdl_t* handle)
{
    PGconn* conn = pgsql_priv_pg(handle);
    return conn != nullptr ? PQerrorMessage(conn) : nullptr;
}

int pgsql_qdl_error_type(qdl_t* handle)
{
    pgconn* c = pgsql_priv_conn(handle);
    return c != nullptr ? c->errtype : -1;
}

int pgsql_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                     unsigned long* tolen)
{
    pgconn* c = pgsql_priv_conn(handle);
    PGconn* conn = pgsql_priv_pg(handle);
    // Escaping follows the session's encoding and string syntax: without a
    // connection object there is nothing to follow.
    if (c == nullptr || conn == nullptr)
        return -QDL_ERR_PARAM;
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    int err = 0;
    *tolen = PQescapeStringConn(conn, to, from, fromlen, &err);
    if (err != 0) {
        c->errtype = 1;
        return -QDL_ERR_BACKEND;
    }
    return 0;
}

int pgsql_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    pgconn* c = pgsql_priv_conn(handle);
    PGconn* conn = pgsql_priv_pg(handle);
    if (c == nullptr || conn == nullptr)
        return -QDL_ERR_PARAM;
    // The server takes no NUL inside a text; sending the part before one
    // would run another statement than the one given.
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    // Exactly `length` bytes are sent, NUL-terminated in a copy of our own
    // (the caller's text need not end at `length`).
    char small[512];
    char* text = length < sizeof small ? small : static_cast<char*>(malloc(length + 1));
    if (text == nullptr)
        return -QDL_ERR_NOMEM;
    memcpy(text, query, length);
    text[length] = '\0';
    int sent = PQsendQuery(conn, text);
    if (text != small)
        free(text);
    if (sent == 1)
        return 0;
    c->errtype = PQstatus(conn) != CONNECTION_OK ? -1 : 1;
    return -QDL_ERR_BACKEND;
}

int pgsql_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                     unsigned long /*chunk*/)
{
    pgconn* c = pgsql_priv_conn(handle);
    PGconn* conn = pgsql_priv_pg(handle);
    if (c == nullptr || conn == nullptr)
        return -QDL_ERR_PARAM;
    if (timeout != nullptr && PQisBusy(conn) == 1) {
        int fd = PQsocket(conn);
        if (fd < 0) {
            c->errtype = -1;
            return -QDL_ERR_BACKEND;
        }
        // The limit bounds only the wait for the answer to start; PQgetResult
        // then reads the whole result.
        int ready = pgsql_priv_wait(fd, timeout);
        if (ready < 0)
            return -QDL_ERR_RESULT;
        if (ready == 0)
            return QDL_RES_TIMEOUT;
    }

    PGresult* res;
    ExecStatusType status;
    for (;;) {
        res = PQgetResult(conn);
        if (res == nullptr)
            return QDL_RES_DONE;
        status = PQresultStatus(res);
        if (status != PGRES_COPY_IN && status != PGRES_COPY_OUT)
            break;
        // The COPY's own outcome follows as the next result.
        PQclear(res);
        if (!pgsql_priv_end_copy(conn, status)) {
            c->errtype = PQstatus(conn) != CONNECTION_OK ? -1 : 1;
            return -QDL_ERR_BACKEND;
        }
    }

    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    if (r == nullptr) {
        PQclear(res);
        return -QDL_ERR_NOMEM;
    }
    *result = r;
    pgres* cur = static_cast<pgres*>(calloc(1, sizeof(pgres)));
    if (cur == nullptr) {
        PQclear(res);
        free(r);
        *result = nullptr;
        return -QDL_ERR_NOMEM;
    }
    r->aux = cur;
    r->generic = res;
    cur->total = PQntuples(res);
    cur->count = -1;
    c->errtype = 0;

    switch (status) {
    case PGRES_EMPTY_QUERY:
    case PGRES_COMMAND_OK:
        return QDL_RES_NOROWS;
    case PGRES_TUPLES_OK:
        return QDL_RES_ROWS;
    default: // errors: PGRES_FATAL_ERROR, PGRES_BAD_RESPONSE, PGRES_NONFATAL_ERROR, newer
        break;
    }
    pgsql_qdl_result_finish(r);
    *result = nullptr;
    // A server that ends the session sends its reason first and closes the
    // socket after it: the connection's state is known once the rest of
    // the text has been read.
    pgsql_priv_rest(conn);
    c->errtype = status == PGRES_FATAL_ERROR && PQstatus(conn) != CONNECTION_OK ? -1 : 1;
    return -QDL_ERR_BACKEND;
}

int pgsql_qdl_result_finish(qdl_result_t* result)
{
    if (result->generic != nullptr) {
        PQclear(pgsql_priv_res(result));
        result->generic = nullptr;
    }
    if (result->aux != nullptr) {
        free(result->aux);
        result->aux = nullptr;
    }
    free(result);
    return 0;
}

int pgsql_qdl_row_fetch(qdl_result_t* result)
{
    pgres* cur = pgsql_priv_cursor(result);
    if (cur == nullptr)
        return -QDL_ERR_PARAM;
    if (cur->count + 1 >= cur->total)
        return QDL_ROW_DONE;
    ++cur->count;
    return QDL_ROW_NEXT;
}

uint64_t pgsql_qdl_rows_affected(qdl_result_t* result)
{
    PGresult* res = pgsql_priv_res(result);
    if (res == nullptr)
        return 0;
    return strtoull(PQcmdTuples(res), nullptr, 10);
}

unsigned long pgsql_qdl_column_count(qdl_result_t* result)
{
    PGresult* res = pgsql_priv_res(result);
    return res == nullptr ? 0 : static_cast<unsigned long>(PQnfields(res));
}

const char* pgsql_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    return PQfname(pgsql_priv_res(result), pgsql_priv_col(pos));
}

int pgsql_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    switch (PQftype(pgsql_priv_res(result), pgsql_priv_col(pos))) {
    case BOOLOID:
        return QDL_TYPE_BOOLEAN;
    case CHAROID:
    case BPCHAROID:
        return QDL_TYPE_CHAR;
    case INT8OID:
        return QDL_TYPE_BIGINT;
    case INT2OID:
        return QDL_TYPE_SMALLINT;
    case INT4OID:
        return QDL_TYPE_INTEGER;
    case TEXTOID:
        return QDL_TYPE_CLOB;
    case FLOAT4OID:
        return QDL_TYPE_REAL;
    case FLOAT8OID:
        return QDL_TYPE_DOUBLE;
    case VARCHAROID:
        return QDL_TYPE_VARCHAR;
    case DATEOID:
        return QDL_TYPE_DATE;
    case TIMEOID:
        return QDL_TYPE_TIME;
    case TIMESTAMPOID:
        return QDL_TYPE_TIMESTAMP;
    case TIMESTAMPTZOID:
        return QDL_TYPE_TIMESTAMPTZ;
    case INTERVALOID:
        return QDL_TYPE_INTERVAL;
    case TIMETZOID:
        return QDL_TYPE_TIMETZ;
    case NUMERICOID:
        return QDL_TYPE_DECIMAL;
    case ANYARRAYOID:
        return QDL_TYPE_ARRAY;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long pgsql_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    pgres* cur = pgsql_priv_cursor(result);
    if (cur == nullptr)
        return 0;
    return static_cast<unsigned long>(
        PQgetlength(pgsql_priv_res(result), cur->count, pgsql_priv_col(pos)));
}

const char* pgsql_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    pgres* cur = pgsql_priv_cursor(result);
    if (cur == nullptr)
        return nullptr;
    PGresult* res = pgsql_priv_res(result);
    int col = pgsql_priv_col(pos);
    if (PQgetisnull(res, cur->count, col) != 0)
        return nullptr;
    char* value = PQgetvalue(res, cur->count, col);
    // Booleans read 1 and 0; changed in the result's own storage, so a
    // second read sees the same text.
    // The first character is looked at first: that saves a libpq call for
    // most fields.
    if (value != nullptr && (value[0] == 'f' || value[0] == 't') && PQftype(res, col) == BOOLOID)
        value[0] = value[0] == 'f' ? '0' : '1';
    return value;
}

const qdl_basic_ops pgsql_qdl_basic_ops = {
    pgsql_qdl_init,          /* init: host/port part of the connection text */
    pgsql_qdl_bind,          /* bind: appends database, user, password, options; PQconnectdb */
    pgsql_qdl_unbind,        /* unbind: PQfinish; the host/port part stays */
    pgsql_qdl_finish,        /* finish: closes and frees the private record */
    pgsql_qdl_get_option,    /* get_option: which options are supported */
    pgsql_qdl_set_option,    /* set_option: TLS and connect time limit for the next bind */
    pgsql_qdl_error,         /* error: PQerrorMessage; null while not bound */
    pgsql_qdl_error_type,    /* error_type: class kept by the failing operation */
    pgsql_qdl_escape,        /* escape: PQescapeStringConn, by the session's settings */
    pgsql_qdl_query,         /* query: PQsendQuery, returns at once */
    pgsql_qdl_result,        /* result: waits with the time limit, then PQgetResult */
    pgsql_qdl_result_finish, /* result_finish: PQclear and the cursor */
    pgsql_qdl_row_fetch,     /* row_fetch: advances the cursor */
    pgsql_qdl_rows_affected, /* rows_affected: PQcmdTuples as a number */
    pgsql_qdl_column_count,  /* column_count: PQnfields */
    pgsql_qdl_column_name,   /* column_name: PQfname */
    pgsql_qdl_column_type,   /* column_type: by the column's type OID */
    pgsql_qdl_field_length,  /* field_length: PQgetlength */
    pgsql_qdl_field_value,   /* field_value: PQgetvalue; null for SQL NULL */
};

} // extern "C"
