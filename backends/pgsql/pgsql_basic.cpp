/*
 * PostgreSQL backend: the basic and the extension operations, and their
 * tables.
 *
 * A text is sent with PQsendQuery; a text with parameters with
 * PQsendQueryParams, and once it runs again, as a statement prepared on the
 * server (PQsendQueryPrepared).  Each result call hands out the next
 * PGresult of the text, after waiting for the socket with the caller's time
 * limit.  Rows are walked by a cursor over the result libpq holds in
 * memory, or, when the caller asks for rows in chunks, one PGresult per row
 * in libpq's single-row mode.  Values are libpq's text form, booleans read
 * as 1 and 0.
 */
#include "pgsqlbackend.h"
#include "qdlsql.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sched.h>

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

// How PostgreSQL's SQL quotes: $tag$ texts, E'' texts with backslash
// escapes, nested block comments (standard_conforming_strings on).
constexpr unsigned pgsql_priv_sql_flags =
    QDLDRV_SQL_DOLLAR | QDLDRV_SQL_ESTRING | QDLDRV_SQL_NESTED;

// The protocol's limit on parameters of one statement.
constexpr unsigned long pgsql_priv_max_params = 65535;

// A result record and its cursor, allocated together.
struct pgsql_priv_block {
    qdl_result_t result;
    pgres cur;
};

pgconn* pgsql_priv_conn(qdl_t* handle)
{
    return static_cast<pgconn*>(handle->aux);
}

pgconn* pgsql_priv_conn(qdl_result_t* result)
{
    return pgsql_priv_conn(result->handle);
}

pgres* pgsql_priv_res(qdl_result_t* result)
{
    return static_cast<pgres*>(result->aux);
}

PGconn* pgsql_priv_pg(qdl_t* handle)
{
    return static_cast<PGconn*>(handle->generic);
}

PGresult* pgsql_priv_pgresult(qdl_result_t* result)
{
    return static_cast<PGresult*>(result->generic);
}

// A column position as libpq takes it; one libpq cannot have is -1, which
// libpq answers as out of range (rather than wrapping to a real column).
int pgsql_priv_col(unsigned long pos)
{
    return pos > static_cast<unsigned long>(INT_MAX) ? -1 : static_cast<int>(pos);
}

// Notes a failure of class `type` with the SQLSTATE of `res` (the failed
// result; null, or a failure libpq made itself: none).
int pgsql_priv_fail(pgconn* c, int type, const PGresult* res)
{
    c->errtype = type;
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    size_t n = 0;
    if (state != nullptr)
        for (; n < 5 && state[n] != '\0'; ++n)
            c->sqlstate[n] = state[n];
    c->sqlstate[n] = '\0';
    return -QDL_ERR_BACKEND;
}

// The class of a failure on `conn`: fatal once the connection is lost.
int pgsql_priv_class(PGconn* conn)
{
    return PQstatus(conn) != CONNECTION_OK ? -1 : 1;
}

// Runs one statement of the backend's own synchronously; 0, or the failure
// noted with its class.
int pgsql_priv_exec(pgconn* c, PGconn* conn, const char* sql)
{
    PGresult* res = PQexec(conn, sql);
    int rc = 0;
    if (PQresultStatus(res) != PGRES_COMMAND_OK)
        rc = pgsql_priv_fail(c, pgsql_priv_class(conn), res);
    PQclear(res);
    return rc;
}

// "<prefix><number>" into buf (at least 48 bytes), NUL-terminated.
void pgsql_priv_numbered(char* buf, const char* prefix, unsigned long number)
{
    size_t n = strlen(prefix);
    memcpy(buf, prefix, n);
    char* end = std::to_chars(buf + n, buf + 47, number).ptr;
    *end = '\0';
}

// Makes room for `need` bytes in `b`; false when memory ran out (b keeps
// what it had).
bool pgsql_priv_room(pgsql_priv_buf* b, size_t need)
{
    if (need <= b->size)
        return true;
    size_t size = b->size > need / 2 ? 2 * b->size : need;
    char* data = static_cast<char*>(realloc(b->data, size));
    if (data == nullptr)
        return false;
    b->data = data;
    b->size = size;
    return true;
}

} // namespace

/* ---- Connection ------------------------------------------------------- */

namespace {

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

// Clears what bind appended behind the host/port text: it holds the
// password in the clear, and the next bind writes it afresh anyway.
void pgsql_priv_wipe(pgconn* c)
{
    if (c->infolen < pgsql_priv_infomax)
        explicit_bzero(c->info + c->infolen, sizeof(c->info) - static_cast<size_t>(c->infolen));
}

// libpq's notice receiver: hands the text to the caller's receiver, or
// drops it (libpq's own default prints it on standard error, which a
// library must not).
void pgsql_priv_notice(void* arg, const PGresult* res)
{
    pgconn* c = static_cast<pgconn*>(arg);
    if (c->notice != nullptr)
        c->notice(c->notice_arg, PQresultErrorMessage(res));
}

// Takes the cancel object away from qdl_cancel and frees it once no cancel
// (another thread, or a signal handler that interrupted this one) uses it.
void pgsql_priv_drop_canceller(pgconn* c)
{
    PGcancel* cancel = c->canceller.exchange(nullptr);
    while (c->cancelling.load() != 0)
        sched_yield();
    PQfreeCancel(cancel);
}

// Ends the libpq connection and what belonged to its session.
void pgsql_priv_disconnect(qdl_t* handle, pgconn* c)
{
    pgsql_priv_drop_canceller(c);
    PQfinish(pgsql_priv_pg(handle));
    handle->generic = nullptr;
    c->busy = false;
    // The server's prepared statements end with the session.
    for (pgsql_priv_stmt& s : c->stmts) {
        free(s.text);
        s = pgsql_priv_stmt{};
    }
    c->orphan_count = 0;
    c->running = -1;
    c->limit_pending = false;
    c->limit_again = false;
}

} // namespace

int pgsql_priv_hostport(pgconn* c, const char* host, const char* port)
{
    // libpq reads a comma in either as a list of servers to try one after
    // the other: one value names one server, and a check of a host name
    // cannot be passed by one server while another is reached.
    if ((host != nullptr && strchr(host, ',') != nullptr) ||
        (port != nullptr && strchr(port, ',') != nullptr))
        return -QDL_ERR_PARAM;
    int len = 0;
    if (host != nullptr)
        pgsql_priv_quoted(c, &len, "host=", host);
    if (port != nullptr)
        pgsql_priv_quoted(c, &len, " port=", port);
    c->infolen = len; // an overlong host or port is reported by bind
    return 0;
}

// Whether the environment asks libpq to verify the server's certificate
// (PGSSLMODE verify-ca or verify-full): a mode that encrypts or fails as
// QDL_TLS_ALWAYS does, and checks the peer too.  A requiressl in the text
// would take the place of the environment's mode, so it is left out then.
bool pgsql_priv_verifies()
{
    const char* mode = getenv("PGSSLMODE");
    return mode != nullptr && (strcmp(mode, "verify-ca") == 0 || strcmp(mode, "verify-full") == 0);
}

int pgsql_priv_text(pgconn* c, const char* database, const char* who, const char* cred)
{
    int len = c->infolen;
    if (database != nullptr)
        pgsql_priv_quoted(c, &len, " dbname=", database);
    if (who != nullptr)
        pgsql_priv_quoted(c, &len, " user=", who);
    if (cred != nullptr)
        pgsql_priv_quoted(c, &len, " password=", cred);
    if (c->ssl == QDL_TLS_ALWAYS && !pgsql_priv_verifies())
        pgsql_priv_puts(c, &len, " requiressl=1");
    if (c->timeout != 0) {
        char piece[48];
        pgsql_priv_numbered(piece, " connect_timeout=", c->timeout);
        pgsql_priv_puts(c, &len, piece);
    }
    if (len > pgsql_priv_infomax) {
        pgsql_priv_wipe(c);
        return -QDL_ERR_SIZE;
    }
    c->info[len] = '\0';
    return len;
}

extern "C" {

int pgsql_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    void* mem = calloc(1, sizeof(pgconn));
    if (mem == nullptr)
        return -QDL_ERR_NOMEM;
    pgconn* c = new (mem) pgconn; // its members start as zeros
    int rc = pgsql_priv_hostport(c, host, port);
    if (rc < 0) {
        free(c);
        return rc;
    }
    c->ssl = QDL_TLS_NEVER;
    c->timeout = 0;
    c->errtype = 0;
    c->running = -1;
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
    int len = pgsql_priv_text(c, database, who, cred);
    if (len < 0)
        return len;
    // A connection object still here (a failed bind not yet unbound) would
    // be lost: end it first.
    pgsql_priv_disconnect(handle, c);
    PGconn* conn = PQconnectdb(c->info);
    pgsql_priv_wipe(c);
    handle->generic = conn;
    if (conn == nullptr)
        return -QDL_ERR_NOMEM;
    PQsetNoticeReceiver(conn, pgsql_priv_notice, c);
    if (PQstatus(conn) != CONNECTION_OK)
        return pgsql_priv_fail(c, -1, nullptr); // the failed object stays for error's text
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) {
        PQfinish(conn);
        handle->generic = nullptr;
        return -QDL_ERR_NOMEM;
    }
    c->canceller = cancel;
    if (c->limit_ms > 0) {
        char sql[48];
        pgsql_priv_numbered(sql,
                            "SET statement_timeout = ", static_cast<unsigned long>(c->limit_ms));
        if (pgsql_priv_exec(c, conn, sql) < 0) {
            c->errtype = -1;
            return -QDL_ERR_BACKEND;
        }
    }
    return 0;
}

int pgsql_qdl_unbind(qdl_t* handle)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr) {
        PQfinish(pgsql_priv_pg(handle));
        handle->generic = nullptr;
        return 0;
    }
    pgsql_priv_disconnect(handle, c);
    return 0;
}

int pgsql_qdl_finish(qdl_t* handle)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    pgsql_priv_disconnect(handle, c);
    explicit_bzero(c->info, sizeof c->info);
    free(c->sql.data);
    free(c->values.data);
    free(c->params.data);
    free(c->spare);
    c->~pgconn();
    free(c);
    handle->aux = nullptr;
    return 0;
}

int pgsql_qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Read by the receiver installed at bind, on the connection's thread.
    c->notice = fn;
    c->notice_arg = arg;
    return 0;
}

} // extern "C"

/* ---- Options ---------------------------------------------------------- */

namespace {

// Sets the server's statement_timeout to the connection's limit where the
// session takes it now: outside a text, and not in a transaction block
// that failed (which refuses every statement until it ends).  Otherwise it
// stays pending for the next text.  A limit set inside a transaction block
// is undone by its ROLLBACK, so it is set once more after the block.
int pgsql_priv_limit(pgconn* c, PGconn* conn)
{
    PGTransactionStatusType tx = PQtransactionStatus(conn);
    if (tx != PQTRANS_IDLE && tx != PQTRANS_INTRANS)
        return 0;
    char sql[48];
    pgsql_priv_numbered(sql, "SET statement_timeout = ", static_cast<unsigned long>(c->limit_ms));
    int rc = pgsql_priv_exec(c, conn, sql);
    if (rc == 0) {
        c->limit_pending = false;
        c->limit_again = tx == PQTRANS_INTRANS;
    }
    return rc;
}

int pgsql_priv_thread_safe(qdl_t* /*handle*/, int* value)
{
    *value = PQisthreadsafe() != 0 ? 1 : 0;
    return 0;
}

int pgsql_priv_set_tls(qdl_t* handle, const void* value)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->ssl = *static_cast<const int*>(value); // the core has checked the range
    return 0;
}

int pgsql_priv_set_multi(qdl_t* handle, const void* value)
{
    if (pgsql_priv_conn(handle) == nullptr)
        return -QDL_ERR_PARAM;
    // Several statements per text are always allowed.
    return *static_cast<const int*>(value) != 0 ? 0 : -QDL_ERR_OPTWR;
}

int pgsql_priv_set_paged(qdl_t* handle, const void* /*value*/)
{
    // Chosen per text by the chunk of its first qdl_result.
    return pgsql_priv_conn(handle) == nullptr ? -QDL_ERR_PARAM : 0;
}

int pgsql_priv_set_connect_timeout(qdl_t* handle, const void* value)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->timeout = static_cast<unsigned int>(*static_cast<const int*>(value));
    return 0;
}

int pgsql_priv_set_statement_timeout(qdl_t* handle, const void* value)
{
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    int ms = *static_cast<const int*>(value);
    if (ms < 0)
        return -QDL_ERR_OPTWR;
    c->limit_ms = ms;
    PGconn* conn = pgsql_priv_pg(handle);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK)
        return 0; // set at the next bind
    c->limit_pending = true;
    // With a text in progress, before the next one.
    return c->busy ? 0 : pgsql_priv_limit(c, conn);
}

const qdldrv_option pgsql_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, pgsql_priv_thread_safe, nullptr},
    {QDL_OPT_TLS, 1, nullptr, pgsql_priv_set_tls},
    {QDL_OPT_MULTI_STATEMENTS, 1, nullptr, pgsql_priv_set_multi},
    {QDL_OPT_PAGED_RESULTS, 1, nullptr, pgsql_priv_set_paged},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 1, nullptr, pgsql_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, pgsql_priv_set_statement_timeout},
};

constexpr unsigned long pgsql_priv_option_count =
    sizeof pgsql_priv_options / sizeof pgsql_priv_options[0];

} // namespace

extern "C" {

int pgsql_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(pgsql_priv_options, pgsql_priv_option_count, handle, option, value);
}

int pgsql_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    if (pgsql_priv_conn(handle) == nullptr)
        return -QDL_ERR_PARAM;
    return qdldrv_set_option(pgsql_priv_options, pgsql_priv_option_count, handle, option, value);
}

} // extern "C"

/* ---- Errors ----------------------------------------------------------- */

extern "C" {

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

const char* pgsql_qdl_error_sqlstate(qdl_t* handle)
{
    pgconn* c = pgsql_priv_conn(handle);
    return c != nullptr ? c->sqlstate : "";
}

} // extern "C"

/* ---- Escaping --------------------------------------------------------- */

extern "C" {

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
    // libpq stops at a NUL, and a statement text cannot hold one: the
    // value would be stored cut.
    if (fromlen > 0 && memchr(from, '\0', fromlen) != nullptr)
        return -QDL_ERR_PARAM;
    int err = 0;
    *tolen = PQescapeStringConn(conn, to, from, fromlen, &err);
    if (err != 0)
        return pgsql_priv_fail(c, 1, nullptr);
    return 0;
}

} // extern "C"

/* ---- Query and results ------------------------------------------------ */

namespace {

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

// Before a text is sent: the statement time limit, where it is still to be
// set on the server.
int pgsql_priv_before_text(pgconn* c, PGconn* conn)
{
    if (c->limit_again && PQtransactionStatus(conn) == PQTRANS_IDLE)
        c->limit_pending = true;
    return c->limit_pending ? pgsql_priv_limit(c, conn) : 0;
}

// A text has been sent; `running` is the cache entry it executes, or -1.
void pgsql_priv_started(pgconn* c, int running)
{
    c->fresh = true;
    c->single = false;
    c->running = running;
    c->retried = false;
}

// The text has ended: all read, failed or given up.
void pgsql_priv_ended(pgconn* c)
{
    c->busy = false;
    c->running = -1;
}

// A statement of the text in progress failed with `res`: notes it, frees
// it and reads away the rest of the text (nothing after it runs).  A
// server that ends the session sends its reason first and closes the
// socket after it: the class is known once the rest has been read.
int pgsql_priv_failed(pgconn* c, PGconn* conn, PGresult* res)
{
    ExecStatusType status = PQresultStatus(res);
    pgsql_priv_fail(c, 1, res);
    PQclear(res);
    pgsql_priv_rest(conn);
    pgsql_priv_ended(c);
    if (status == PGRES_FATAL_ERROR)
        c->errtype = pgsql_priv_class(conn);
    return -QDL_ERR_BACKEND;
}

// Copies the values, each NUL-terminated, into the connection's buffers:
// libpq takes a text parameter up to its NUL, and a statement the server
// finds stale is sent again with them.  -QDL_ERR_PARAM for a value that
// holds a NUL (a text parameter cannot carry one).
int pgsql_priv_keep_values(pgconn* c, unsigned long count, const char* const* values,
                           const unsigned long* lengths)
{
    if (!pgsql_priv_room(&c->params, count * sizeof(const char*)))
        return -QDL_ERR_NOMEM;
    // While the values buffer may still move, each slot holds its value's
    // offset + 1 (0: NULL); the pointers are made at the end.
    uintptr_t* slots = reinterpret_cast<uintptr_t*>(c->params.data);
    size_t used = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const char* v = values[i];
        if (v == nullptr) {
            slots[i] = 0;
            continue;
        }
        size_t len = lengths != nullptr ? lengths[i] : strlen(v);
        if (lengths != nullptr && len > 0 && memchr(v, '\0', len) != nullptr)
            return -QDL_ERR_PARAM;
        if (!pgsql_priv_room(&c->values, used + len + 1))
            return -QDL_ERR_NOMEM;
        memcpy(c->values.data + used, v, len);
        c->values.data[used + len] = '\0';
        slots[i] = used + 1;
        used += len + 1;
    }
    const char** params = reinterpret_cast<const char**>(c->params.data);
    for (unsigned long i = 0; i < count; ++i) {
        uintptr_t slot = slots[i];
        params[i] = slot == 0 ? nullptr : c->values.data + (slot - 1);
    }
    c->count = static_cast<int>(count);
    return 0;
}

bool pgsql_priv_ident(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '$' || static_cast<unsigned char>(ch) >= 0x80;
}

// How the session quotes (QDLDRV_SQL_*): PostgreSQL's rules, and with
// standard_conforming_strings off, backslashes escaping in '...' texts.
unsigned pgsql_priv_dialect(PGconn* conn)
{
    const char* scs = PQparameterStatus(conn, "standard_conforming_strings");
    bool off = scs != nullptr && strcmp(scs, "off") == 0;
    return pgsql_priv_sql_flags | (off ? QDLDRV_SQL_BACKSLASH : 0);
}

// The text, with its c->count placeholders written as $1, $2, ..., into
// c->sql, NUL-terminated.  A blank keeps a placeholder apart from a name
// or number it touches (a$1 would be one name, $11 another parameter).
// False when memory ran out.
bool pgsql_priv_dollars(pgconn* c, PGconn* conn, const char* text, size_t len)
{
    // A placeholder grows to at most a blank, $, five digits and a blank.
    size_t count = static_cast<size_t>(c->count);
    if (!pgsql_priv_room(&c->sql, len + 7 * count + 1))
        return false;
    char* out = c->sql.data;
    size_t n = 0, from = 0, k = 0;
    qdlsql::placeholders(text, len, pgsql_priv_dialect(conn), [&](size_t at) {
        if (k == count)
            return; // counted by the same rules when the text was checked
        memcpy(out + n, text + from, at - from);
        n += at - from;
        if (n > 0 && pgsql_priv_ident(out[n - 1]))
            out[n++] = ' ';
        out[n++] = '$';
        n = static_cast<size_t>(std::to_chars(out + n, out + n + 5, ++k).ptr - out);
        if (at + 1 < len && pgsql_priv_ident(text[at + 1]))
            out[n++] = ' ';
        from = at + 1;
    });
    memcpy(out + n, text + from, len - from);
    out[n + len - from] = '\0';
    return true;
}

// True when entry `i` holds `text`.
bool pgsql_priv_holds(const pgconn* c, int i, const char* text, size_t len)
{
    const pgsql_priv_stmt& s = c->stmts[i];
    return s.text != nullptr && s.length == len && memcmp(s.text, text, len) == 0;
}

// The cache entry of `text`, or -1; the one run last is looked at first.
int pgsql_priv_find(pgconn* c, const char* text, size_t len)
{
    if (pgsql_priv_holds(c, c->last, text, len))
        return c->last;
    for (int i = 0; i < pgconn::cache_size; ++i)
        if (pgsql_priv_holds(c, i, text, len))
            return c->last = i;
    return -1;
}

// Runs DEALLOCATE for the server statement `serial`; a failure is left
// alone (the name is never used again).
void pgsql_priv_deallocate(PGconn* conn, unsigned long serial)
{
    char sql[48];
    pgsql_priv_numbered(sql, "DEALLOCATE qdl_", serial);
    PQclear(PQexec(conn, sql));
}

// Makes an entry for `text`: a free one, or the one unused the longest.
// One prepared on the server is given up only outside a transaction block
// (a DEALLOCATE that fails there would abort the caller's transaction):
// inside one, a full cache takes no new text.  Without memory for the copy
// the text is simply not kept.
void pgsql_priv_remember(pgconn* c, PGconn* conn, const char* text, size_t len, unsigned long count)
{
    int pick = 0;
    for (int i = 1; i < pgconn::cache_size; ++i)
        if (c->stmts[i].used < c->stmts[pick].used)
            pick = i;
    pgsql_priv_stmt& s = c->stmts[pick];
    if (s.serial != 0) {
        if (PQtransactionStatus(conn) != PQTRANS_IDLE)
            return;
        pgsql_priv_deallocate(conn, s.serial);
    }
    free(s.text);
    s = pgsql_priv_stmt{};
    char* copy = static_cast<char*>(malloc(len > 0 ? len : 1));
    if (copy == nullptr)
        return;
    memcpy(copy, text, len);
    s.text = copy;
    s.length = len;
    s.count = count;
    s.used = ++c->clock;
}

// Prepares entry `i` on the server (as qdl_<serial>), after giving up the
// statements left over from stale ones.  1 when prepared; 0 when the
// server refused the text (it is sent unnamed then, and fails where a text
// fails); the failure when the preparing was cancelled (by qdl_cancel or
// the time limit: a parse may wait for a lock) or the connection was lost;
// -QDL_ERR_NOMEM.  A cancel reaches it: it runs as part of the text.
int pgsql_priv_prepare(pgconn* c, PGconn* conn, int i)
{
    if (c->orphan_count > 0 && PQtransactionStatus(conn) == PQTRANS_IDLE) {
        for (int k = 0; k < c->orphan_count; ++k)
            pgsql_priv_deallocate(conn, c->orphans[k]);
        c->orphan_count = 0;
    }
    pgsql_priv_stmt& s = c->stmts[i];
    if (!pgsql_priv_dollars(c, conn, s.text, s.length))
        return -QDL_ERR_NOMEM;
    char name[48];
    unsigned long serial = ++c->serial;
    pgsql_priv_numbered(name, "qdl_", serial);
    bool busy = c->busy;
    c->busy = true;
    PGresult* res = PQprepare(conn, name, c->sql.data, c->count, nullptr);
    c->busy = busy;
    int rc = 0;
    if (PQresultStatus(res) == PGRES_COMMAND_OK) {
        s.serial = serial;
        memcpy(s.name, name, sizeof s.name);
        rc = 1;
    } else {
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        if (PQstatus(conn) != CONNECTION_OK || (state != nullptr && strcmp(state, "57014") == 0))
            rc = pgsql_priv_fail(c, pgsql_priv_class(conn), res);
    }
    PQclear(res);
    return rc;
}

// Sends the kept values with entry `i`'s prepared statement, or, with
// i < 0, with the text in c->sql as an unnamed statement.  1 when sent.
int pgsql_priv_send(pgconn* c, PGconn* conn, int i)
{
    const char* const* values = reinterpret_cast<const char* const*>(c->params.data);
    if (i < 0)
        return PQsendQueryParams(conn, c->sql.data, c->count, nullptr, values, nullptr, nullptr, 0);
    return PQsendQueryPrepared(conn, c->stmts[i].name, c->count, values, nullptr, nullptr, 0);
}

// True when the server refused a prepared statement as stale: its result
// type changed with the tables under it (*exists: it is still there), or
// it is gone (DEALLOCATE ALL, DISCARD ALL by the caller).
bool pgsql_priv_stale(const PGresult* res, bool* exists)
{
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    if (state == nullptr)
        return false;
    if (strcmp(state, "26000") == 0) { // invalid_sql_statement_name
        *exists = false;
        return true;
    }
    const char* where = PQresultErrorField(res, PG_DIAG_SOURCE_FUNCTION);
    if (strcmp(state, "0A000") == 0 && where != nullptr &&
        strcmp(where, "RevalidateCachedQuery") == 0) { // cached plan must not change result type
        *exists = true;
        return true;
    }
    return false;
}

// The first result of a prepared statement failed: where the server found
// the statement stale, it is prepared and sent again, once, if the session
// allows it (outside a transaction block, which the failure has aborted).
// 1: sent again (res is freed); 0: res stands as the text's failure; or a
// failure of sending.
int pgsql_priv_retry(pgconn* c, PGconn* conn, PGresult*& res)
{
    bool exists = false;
    if (!pgsql_priv_stale(res, &exists))
        return 0;
    int i = c->running;
    pgsql_priv_stmt& s = c->stmts[i];
    unsigned long old = s.serial;
    s.serial = 0;
    c->running = -1;
    c->retried = true;
    pgsql_priv_rest(conn);
    if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) {
        // Prepared again when it next runs; the stale one goes when the
        // session next allows it (with a full list it stays to the
        // session's end).
        if (exists && c->orphan_count < pgconn::cache_size)
            c->orphans[c->orphan_count++] = old;
        return 0;
    }
    if (exists)
        pgsql_priv_deallocate(conn, old);
    PQclear(res);
    res = nullptr;
    int prepared = pgsql_priv_prepare(c, conn, i);
    if (prepared == 0 && !pgsql_priv_dollars(c, conn, s.text, s.length))
        prepared = -QDL_ERR_NOMEM;
    if (prepared < 0)
        return prepared;
    if (pgsql_priv_send(c, conn, prepared ? i : -1) != 1)
        return pgsql_priv_fail(c, pgsql_priv_class(conn), nullptr);
    c->running = prepared ? i : -1;
    if (c->single)
        PQsetSingleRowMode(conn);
    return 1;
}

} // namespace

extern "C" {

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
    int rc = pgsql_priv_before_text(c, conn);
    if (rc < 0)
        return rc;
    // Exactly `length` bytes are sent, NUL-terminated in a copy of our own
    // (the caller's text need not end at `length`).
    char small[512];
    char* text = small;
    if (length >= sizeof small) {
        if (!pgsql_priv_room(&c->sql, length + 1))
            return -QDL_ERR_NOMEM;
        text = c->sql.data;
    }
    memcpy(text, query, length);
    text[length] = '\0';
    c->busy = true;
    if (PQsendQuery(conn, text) != 1) {
        pgsql_priv_ended(c);
        return pgsql_priv_fail(c, pgsql_priv_class(conn), nullptr);
    }
    pgsql_priv_started(c, -1);
    return 0;
}

int pgsql_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                           unsigned long count, const char* const* values,
                           const unsigned long* lengths)
{
    pgconn* c = pgsql_priv_conn(handle);
    PGconn* conn = pgsql_priv_pg(handle);
    if (c == nullptr || conn == nullptr)
        return -QDL_ERR_PARAM;
    if (memchr(query, '\0', length) != nullptr || count > pgsql_priv_max_params)
        return -QDL_ERR_PARAM;
    // One statement with `count` placeholders, read in the session's
    // dialect; a text prepared on the server has been read so already, and
    // its statement there takes the values it counted.
    int i = pgsql_priv_find(c, query, length);
    if (i >= 0 && c->stmts[i].serial != 0) {
        if (c->stmts[i].count != count)
            return -QDL_ERR_PARAM;
    } else {
        qdlsql::Shape shape = qdlsql::shape(query, length, pgsql_priv_dialect(conn));
        if (shape.several || shape.placeholders != count)
            return -QDL_ERR_PARAM;
    }
    int rc = pgsql_priv_keep_values(c, count, values, lengths);
    if (rc < 0)
        return rc;
    rc = pgsql_priv_before_text(c, conn);
    if (rc < 0)
        return rc;
    // Run once: sent with the text; run again: prepared once, then executed
    // by name (an aborted transaction block prepares nothing).
    if (i >= 0) {
        pgsql_priv_stmt& s = c->stmts[i];
        s.used = ++c->clock;
        if (s.serial == 0 && PQtransactionStatus(conn) != PQTRANS_INERROR) {
            rc = pgsql_priv_prepare(c, conn, i);
            if (rc < 0)
                return rc;
        }
        if (s.serial == 0)
            i = -1;
    } else {
        pgsql_priv_remember(c, conn, query, length, count);
    }
    if (i < 0 && !pgsql_priv_dollars(c, conn, query, length))
        return -QDL_ERR_NOMEM;
    c->busy = true;
    if (pgsql_priv_send(c, conn, i) != 1) {
        pgsql_priv_ended(c);
        return pgsql_priv_fail(c, pgsql_priv_class(conn), nullptr);
    }
    pgsql_priv_started(c, i);
    return 0;
}

int pgsql_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                     unsigned long chunk)
{
    pgconn* c = pgsql_priv_conn(handle);
    PGconn* conn = pgsql_priv_pg(handle);
    if (c == nullptr || conn == nullptr)
        return -QDL_ERR_PARAM;
    if (c->fresh) {
        // Chosen before anything of the text is read: libpq keeps the mode
        // for the whole text.
        c->fresh = false;
        c->single = chunk > 0 && PQsetSingleRowMode(conn) == 1;
    }
    if (timeout != nullptr && PQisBusy(conn) == 1) {
        int fd = PQsocket(conn);
        if (fd < 0) {
            pgsql_priv_ended(c);
            return pgsql_priv_fail(c, -1, nullptr);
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
        if (res == nullptr) {
            pgsql_priv_ended(c);
            return QDL_RES_DONE;
        }
        status = PQresultStatus(res);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            // The COPY's own outcome follows as the next result.
            PQclear(res);
            if (!pgsql_priv_end_copy(conn, status)) {
                pgsql_priv_ended(c);
                return pgsql_priv_fail(c, pgsql_priv_class(conn), nullptr);
            }
            continue;
        }
        if (status == PGRES_FATAL_ERROR && c->running >= 0 && !c->retried) {
            int rc = pgsql_priv_retry(c, conn, res);
            if (rc < 0) {
                if (res != nullptr)
                    PQclear(res);
                pgsql_priv_rest(conn);
                pgsql_priv_ended(c);
                return rc;
            }
            if (rc > 0)
                continue;
        }
        break;
    }

    int answer;
    switch (status) {
    case PGRES_EMPTY_QUERY:
    case PGRES_COMMAND_OK:
        answer = QDL_RES_NOROWS;
        break;
    case PGRES_TUPLES_OK:
    case PGRES_SINGLE_TUPLE:
        answer = QDL_RES_ROWS;
        break;
    default: // errors: PGRES_FATAL_ERROR, PGRES_BAD_RESPONSE, PGRES_NONFATAL_ERROR, newer
        return pgsql_priv_failed(c, conn, res);
    }

    // The block of the result finished last, else a new one.
    pgsql_priv_block* b = static_cast<pgsql_priv_block*>(c->spare);
    c->spare = nullptr;
    if (b == nullptr)
        b = static_cast<pgsql_priv_block*>(malloc(sizeof(pgsql_priv_block)));
    if (b == nullptr) {
        PQclear(res);
        pgsql_priv_rest(conn); // the connection takes the next text
        pgsql_priv_ended(c);
        return -QDL_ERR_NOMEM;
    }
    b->result.handle = nullptr;
    b->result.generic = res;
    b->result.aux = &b->cur;
    b->cur.count = -1;
    b->cur.total = PQntuples(res);
    b->cur.single = status == PGRES_SINGLE_TUPLE;
    b->cur.ended = false;
    c->errtype = 0;
    *result = &b->result;
    return answer;
}

int pgsql_qdl_result_finish(qdl_result_t* result)
{
    pgres* cur = pgsql_priv_res(result);
    // Rows not yet read in single-row mode are read away (the core has
    // done so already when the result went through it).
    if (cur != nullptr && cur->single) {
        while (pgsql_qdl_row_fetch(result) == QDL_ROW_NEXT) {
        }
    }
    PQclear(pgsql_priv_pgresult(result));
    // The record is the first member of its block, which the connection
    // keeps for its next result.
    pgconn* c = result->handle != nullptr ? pgsql_priv_conn(result) : nullptr;
    if (c != nullptr && c->spare == nullptr)
        c->spare = result;
    else
        free(result);
    return 0;
}

int pgsql_qdl_cancel(qdl_t* handle)
{
    // Safe from another thread and from a signal handler: only atomics,
    // and PQcancel with a buffer of its own on the stack.
    pgconn* c = pgsql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (!c->busy)
        return 0;
    ++c->cancelling;
    PGcancel* cancel = c->canceller.load();
    int sent = 1;
    if (cancel != nullptr) {
        char reason[256];
        sent = PQcancel(cancel, reason, sizeof reason);
    }
    --c->cancelling;
    return sent == 1 ? 0 : -QDL_ERR_BACKEND;
}

} // extern "C"

/* ---- Rows and values -------------------------------------------------- */

namespace {

// Single-row mode: the next row's PGresult replaces the current one; the
// row set's final result (no rows, the command tag) stays to the end.
int pgsql_priv_next_row(qdl_result_t* result, pgres* cur)
{
    pgconn* c = pgsql_priv_conn(result);
    PGconn* conn = pgsql_priv_pg(result->handle);
    PQclear(pgsql_priv_pgresult(result));
    result->generic = nullptr;
    PGresult* res = PQgetResult(conn);
    ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_TUPLES_OK;
    if (status == PGRES_SINGLE_TUPLE) {
        result->generic = res;
        cur->count = 0;
        cur->total = 1;
        return QDL_ROW_NEXT;
    }
    cur->ended = true;
    cur->count = -1;
    cur->total = 0;
    if (status == PGRES_TUPLES_OK) {
        result->generic = res;
        return QDL_ROW_DONE;
    }
    // The statement failed after some rows.
    return pgsql_priv_failed(c, conn, res);
}

// A value that starts like a NULL or a boolean's text.  libpq gives SQL
// NULL as an empty text: only an empty value needs PQgetisnull.  Booleans
// read 1 and 0, from texts of our own (libpq's storage stays as libpq made
// it).  Kept apart so that the common path of field_value stays short.
__attribute__((noinline)) const char* pgsql_priv_second_look(qdl_result_t* result, int col,
                                                             const char* value)
{
    if (value == nullptr)
        return nullptr;
    const PGresult* res = pgsql_priv_pgresult(result);
    if (value[0] == '\0')
        return PQgetisnull(res, pgsql_priv_res(result)->count, col) != 0 ? nullptr : value;
    if (value[1] == '\0' && PQftype(res, col) == BOOLOID)
        return value[0] == 't' ? "1" : "0";
    return value;
}

} // namespace

extern "C" {

int pgsql_qdl_row_fetch(qdl_result_t* result)
{
    pgres* cur = pgsql_priv_res(result);
    if (cur == nullptr)
        return -QDL_ERR_PARAM;
    if (cur->count + 1 < cur->total) {
        ++cur->count;
        return QDL_ROW_NEXT;
    }
    if (!cur->single || cur->ended)
        return QDL_ROW_DONE;
    return pgsql_priv_next_row(result, cur);
}

uint64_t pgsql_qdl_rows_affected(qdl_result_t* result)
{
    PGresult* res = pgsql_priv_pgresult(result);
    if (res == nullptr)
        return 0;
    return strtoull(PQcmdTuples(res), nullptr, 10);
}

const char* pgsql_qdl_command_tag(qdl_result_t* result)
{
    PGresult* res = pgsql_priv_pgresult(result);
    return res != nullptr ? PQcmdStatus(res) : nullptr;
}

unsigned long pgsql_qdl_column_count(qdl_result_t* result)
{
    PGresult* res = pgsql_priv_pgresult(result);
    return res == nullptr ? 0 : static_cast<unsigned long>(PQnfields(res));
}

const char* pgsql_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    return PQfname(pgsql_priv_pgresult(result), pgsql_priv_col(pos));
}

int pgsql_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    switch (PQftype(pgsql_priv_pgresult(result), pgsql_priv_col(pos))) {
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
    // The core has checked `pos` against the column count (an int).
    return static_cast<unsigned long>(PQgetlength(
        pgsql_priv_pgresult(result), pgsql_priv_res(result)->count, static_cast<int>(pos)));
}

const char* pgsql_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    const char* value = PQgetvalue(pgsql_priv_pgresult(result), pgsql_priv_res(result)->count,
                                   static_cast<int>(pos));
    // Nearly every value starts with a byte that none of the few values
    // needing a second look starts with.
    if (value == nullptr || value[0] == '\0' || value[0] == 't' || value[0] == 'f')
        return pgsql_priv_second_look(result, static_cast<int>(pos), value);
    return value;
}

} // extern "C"

/* ---- The tables ------------------------------------------------------- */

extern "C" {

const qdl_basic_ops pgsql_qdl_basic_ops = {
    pgsql_qdl_init,          /* init: host/port part of the connection text */
    pgsql_qdl_bind,          /* bind: appends database, user, password, options; PQconnectdb */
    pgsql_qdl_unbind,        /* unbind: PQfinish; the host/port part stays */
    pgsql_qdl_finish,        /* finish: closes and frees the private record */
    pgsql_qdl_get_option,    /* get_option: from pgsql_priv_options */
    pgsql_qdl_set_option,    /* set_option: from pgsql_priv_options */
    pgsql_qdl_error,         /* error: PQerrorMessage; null while not bound */
    pgsql_qdl_error_type,    /* error_type: class kept by the failing operation */
    pgsql_qdl_escape,        /* escape: PQescapeStringConn, by the session's settings */
    pgsql_qdl_query,         /* query: PQsendQuery, returns at once */
    pgsql_qdl_result,        /* result: waits with the time limit, then PQgetResult */
    pgsql_qdl_result_finish, /* result_finish: PQclear and the record */
    pgsql_qdl_row_fetch,     /* row_fetch: advances the cursor, or reads the next row */
    pgsql_qdl_rows_affected, /* rows_affected: PQcmdTuples as a number */
    pgsql_qdl_column_count,  /* column_count: PQnfields */
    pgsql_qdl_column_name,   /* column_name: PQfname */
    pgsql_qdl_column_type,   /* column_type: by the column's type OID */
    pgsql_qdl_field_length,  /* field_length: PQgetlength */
    pgsql_qdl_field_value,   /* field_value: PQgetvalue; null for SQL NULL */
};

const qdl_ext_ops pgsql_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    pgsql_priv_options,       /* options: the table the core answers from */
    pgsql_priv_option_count,  /* option_count */
    pgsql_priv_sql_flags,     /* sql_flags: $tag$ texts, E'' escapes, nested comments */
    pgsql_qdl_query_params,   /* query_params: PQsendQueryParams, then prepared statements */
    pgsql_qdl_cancel,         /* cancel: PQcancel with the cancel object made at bind */
    pgsql_qdl_error_sqlstate, /* error_sqlstate: PG_DIAG_SQLSTATE of the failed result */
    nullptr,                  /* error_native: the server gives no number beside the SQLSTATE */
    pgsql_qdl_set_notice,     /* set_notice: libpq's notice receiver passes them on */
    pgsql_qdl_command_tag,    /* command_tag: PQcmdStatus */
};

} // extern "C"
