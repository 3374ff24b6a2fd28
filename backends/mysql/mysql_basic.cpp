/*
 * MySQL backend: the operations, mysql_qdl_basic_ops and mysql_qdl_ext_ops.
 *
 * query sends a text whole (mysql_send_query) and returns; result reads
 * its results one by one, the first with mysql_read_query_result and every
 * later one with mysql_next_result, waiting on the connection's socket
 * where the caller gives a time limit.  chunk 0 stores a row set in client
 * memory, any other chunk streams it from the server row by row.
 *
 * Connector/C wipes a MYSQL record's options and frees its internals in
 * mysql_close, so after every close the record is initialised again and
 * bind applies the options kept in myconn.  A failure that must outlive
 * that reset is copied into myconn (err, msg, sqlstate).
 */
#include "mysqlbackend.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

/* ---- Connection ------------------------------------------------------- */

namespace {

// Flags every connection starts with: an update reports the rows it
// matched, and a failed connect keeps the options set on the record.
constexpr unsigned long mysql_priv_start_flags = CLIENT_FOUND_ROWS | CLIENT_REMEMBER_OPTIONS;

// The default mode: the server's own (with its strict checking) plus the
// ANSI flags (standard quoting of names, || as concatenation).
constexpr char mysql_priv_default_mode[] =
    "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',ANSI')";
constexpr char mysql_priv_mode_head[] = "SET SESSION sql_mode='";
constexpr size_t mysql_priv_mode_head_len = sizeof mysql_priv_mode_head - 1;

// Connections initialised by init and not yet finished, guarded by the
// lock, which also orders the client library's start (before the first)
// and its shutdown (after the last) against every other init and finish.
std::mutex mysql_priv_library_lock;
int mysql_counter = 0;

struct mysql_priv_free {
    void operator()(void* p) const { free(p); }
};

// A result record and its private record, allocated together (and kept
// by the connection for its next result when finished).
struct mysql_priv_result {
    qdl_result_t base;
    myres res;
};

myconn* mysql_priv_conn(qdl_t* handle)
{
    return static_cast<myconn*>(handle->aux);
}

myconn* mysql_priv_conn(qdl_result_t* result)
{
    return static_cast<myconn*>(result->handle->aux);
}

myres* mysql_priv_res(qdl_result_t* result)
{
    return static_cast<myres*>(result->aux);
}

// The usable MYSQL record of a connection, or null.
MYSQL* mysql_priv_db(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr || c->closed)
        return nullptr;
    return static_cast<MYSQL*>(handle->generic);
}

char* mysql_priv_copy(const char* text)
{
    size_t len = strlen(text);
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy != nullptr)
        memcpy(copy, text, len + 1);
    return copy;
}

// Copies as much of `from` as `size` bytes hold, NUL-terminated.
void mysql_priv_copy_to(char* to, size_t size, const char* from)
{
    size_t len = strnlen(from, size - 1);
    memcpy(to, from, len);
    to[len] = '\0';
}

// Keeps a failure in myconn, for the time the record is reset.
void mysql_priv_keep(myconn* c, unsigned int err, const char* msg, const char* sqlstate)
{
    c->err = err;
    mysql_priv_copy_to(c->msg, sizeof c->msg, msg);
    mysql_priv_copy_to(c->sqlstate, sizeof c->sqlstate, sqlstate);
}

// Forgets the login kept for cancel, wiping the password.
void mysql_priv_forget_login(myconn* c)
{
    pthread_mutex_lock(&c->lock);
    if (c->password != nullptr) {
        explicit_bzero(c->password, c->password_len);
        free(c->password);
    }
    free(c->user);
    c->user = nullptr;
    c->password = nullptr;
    c->password_len = 0;
    c->thread_id = 0;
    c->tls_used = 0;
    pthread_mutex_unlock(&c->lock);
    __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
}

// Keeps what a cancel connection needs of a successful login.
int mysql_priv_keep_login(myconn* c, MYSQL* db, const char* who, const char* cred)
{
    char* user = who != nullptr ? mysql_priv_copy(who) : nullptr;
    char* password = cred != nullptr ? mysql_priv_copy(cred) : nullptr;
    if ((who != nullptr && user == nullptr) || (cred != nullptr && password == nullptr)) {
        free(user);
        if (password != nullptr)
            explicit_bzero(password, strlen(password));
        free(password);
        return -QDL_ERR_NOMEM;
    }
    pthread_mutex_lock(&c->lock);
    c->user = user;
    c->password = password;
    c->password_len = password != nullptr ? strlen(password) : 0;
    c->thread_id = mysql_thread_id(db);
    c->tls_used = mysql_get_ssl_cipher(db) != nullptr;
    c->login_timeout = c->timeout;
    pthread_mutex_unlock(&c->lock);
    return 0;
}

// Ends a result read that a time limit left suspended: the socket is shut
// so that the client library finishes it at once (with a lost connection).
void mysql_priv_abandon_wait(MYSQL* db, myconn* c)
{
    if (c->waiting == 0)
        return;
    shutdown(mysql_get_socket(db), SHUT_RDWR);
    int status = c->wait_status;
    while (status != 0) {
        if (c->waiting == 1) {
            my_bool failed = 0;
            status = mysql_read_query_result_cont(&failed, db, MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        } else {
            int rc = 0;
            status = mysql_next_result_cont(&rc, db, MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        }
    }
    c->waiting = 0;
}

// Closes the server connection and makes the record ready for the next
// bind.  mysql_init can only fail for memory; bind then tries again.
void mysql_priv_close(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    mysql_priv_forget_login(c);
    if (!c->closed) {
        mysql_priv_abandon_wait(db, c);
        mysql_close(db);
    }
    c->waiting = 0;
    c->nonblock = 0;
    c->first = 0;
    c->closed = mysql_init(db) == nullptr;
}

// Closes a connection whose bind failed after connecting, keeping the
// library's account of the failure.
int mysql_priv_fail_bound(qdl_t* handle, int code)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c->err == 0) {
        if (code == -QDL_ERR_NOMEM)
            mysql_priv_keep(c, CR_OUT_OF_MEMORY, "Out of memory", "HY000");
        else
            mysql_priv_keep(c, mysql_errno(db), mysql_error(db), mysql_sqlstate(db));
    }
    mysql_priv_close(handle);
    return code;
}

// One login attempt on `db` (whose options are set), with TLS when `tls`
// is set.  The client flag alone is not enough for Connector/C (a server
// with TLS refuses the handshake): the library's own TLS switch is set
// with it.  A host beginning with '/' is the server's socket.
bool mysql_priv_login(MYSQL* db, const char* host, unsigned int port, const char* who,
                      const char* cred, const char* database, unsigned long flags, bool tls)
{
    my_bool use = tls ? 1 : 0;
    if (mysql_options(db, MYSQL_OPT_SSL_ENFORCE, &use) != 0)
        return false;
    if (tls)
        flags |= CLIENT_SSL;
    else
        flags &= ~static_cast<unsigned long>(CLIENT_SSL);
    const char* socket = nullptr;
    if (host != nullptr && host[0] == '/') {
        socket = host;
        host = nullptr;
    }
    return mysql_real_connect(db, host, who, cred, database, port, socket, flags) != nullptr;
}

// The options every login of this connection takes (its own and the
// cancel connection's): the "client" group of the option files and the
// connect time limit.
int mysql_priv_login_options(MYSQL* db, unsigned int timeout)
{
    if (mysql_options(db, MYSQL_READ_DEFAULT_GROUP, "client") != 0)
        return -QDL_ERR_BACKEND;
    if (timeout != 0 && mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout) != 0)
        return -QDL_ERR_BACKEND;
    return 0;
}

// Runs a statement of the backend's own and discards what it gives.
int mysql_priv_run(MYSQL* db, const char* sql, size_t len)
{
    if (mysql_real_query(db, sql, len) != 0)
        return -QDL_ERR_BACKEND;
    if (mysql_field_count(db) != 0) {
        MYSQL_RES* set = mysql_store_result(db);
        if (set == nullptr)
            return -QDL_ERR_BACKEND;
        mysql_free_result(set);
    }
    return 0;
}

// Sets the session's SQL mode: the default (null) adds the ANSI flags to
// the server's mode; a given mode is sent as given, escaped by the
// connection's own rules so that it cannot end its literal.
int mysql_priv_set_mode(MYSQL* db, const char* mode)
{
    if (mode == nullptr)
        return mysql_priv_run(db, mysql_priv_default_mode, sizeof mysql_priv_default_mode - 1);
    size_t len = strlen(mode);
    std::unique_ptr<char, mysql_priv_free> stmt(
        static_cast<char*>(malloc(mysql_priv_mode_head_len + 2 * len + 2)));
    if (stmt == nullptr)
        return -QDL_ERR_NOMEM;
    char* p = stmt.get();
    memcpy(p, mysql_priv_mode_head, mysql_priv_mode_head_len);
    unsigned long n = mysql_real_escape_string(db, p + mysql_priv_mode_head_len, mode, len);
    if (n == static_cast<unsigned long>(-1))
        return -QDL_ERR_PARAM;
    unsigned long total = mysql_priv_mode_head_len + n;
    p[total++] = '\'';
    p[total] = '\0';
    return mysql_priv_run(db, p, total);
}

// Syntax of its own that Connector/C reads in a host text: "key=value;..."
// is a connection string (which may name an init-command to run at
// login), "scheme://" loads a connection plug-in by that name.
bool mysql_priv_host_ok(const char* host)
{
    return host == nullptr || (strpbrk(host, "=;") == nullptr && strstr(host, "://") == nullptr);
}

// Passes the server's warnings about the statement just read to the
// notice receiver, where there is one and the connection is free for
// SHOW WARNINGS (no further result of the text is waiting).
void mysql_priv_warnings(MYSQL* db, myconn* c)
{
    if (c->notice == nullptr || mysql_warning_count(db) == 0 || mysql_more_results(db))
        return;
    static const char sql[] = "SHOW WARNINGS";
    if (mysql_real_query(db, sql, sizeof sql - 1) != 0)
        return;
    MYSQL_RES* set = mysql_store_result(db);
    if (set == nullptr)
        return;
    char line[MYSQL_ERRMSG_SIZE + 64];
    while (MYSQL_ROW row = mysql_fetch_row(set)) {
        if (mysql_num_fields(set) < 3)
            break;
        // "Warning 1292: Truncated incorrect INTEGER value: 'x'"
        size_t n = 0;
        auto put = [&](const char* part, size_t len) {
            len = len < sizeof line - 1 - n ? len : sizeof line - 1 - n;
            memcpy(line + n, part, len);
            n += len;
        };
        unsigned long* lengths = mysql_fetch_lengths(set);
        for (int i = 0; i < 3; ++i) {
            if (row[i] != nullptr)
                put(row[i], lengths[i]);
            if (i < 2)
                put(i == 0 ? " " : ": ", i == 0 ? 1 : 2);
        }
        line[n] = '\0';
        c->notice(c->notice_arg, line);
    }
    mysql_free_result(set);
}

} // namespace

int mysql_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    unsigned long number = 0;
    if (port != nullptr && port[0] != '\0') {
        // Digits only: strtoul would also take blanks and a sign.
        if (port[0] < '0' || port[0] > '9')
            return -QDL_ERR_PARAM;
        char* end = nullptr;
        errno = 0;
        number = strtoul(port, &end, 10);
        if (*end != '\0' || errno == ERANGE || number > 65535)
            return -QDL_ERR_PARAM;
    }
    if (!mysql_priv_host_ok(host))
        return -QDL_ERR_PARAM;
    myconn* c = static_cast<myconn*>(calloc(1, sizeof(myconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    if (pthread_mutex_init(&c->lock, nullptr) != 0) {
        free(c);
        return -QDL_ERR_NOMEM;
    }
    if (host != nullptr && (c->host = mysql_priv_copy(host)) == nullptr) {
        pthread_mutex_destroy(&c->lock);
        free(c);
        return -QDL_ERR_NOMEM;
    }
    MYSQL* db = static_cast<MYSQL*>(calloc(1, sizeof(MYSQL)));
    bool started = false;
    if (db != nullptr) {
        std::lock_guard<std::mutex> guard(mysql_priv_library_lock);
        // The library starts once, before its first connection; the count
        // keeps it up while this record exists.
        if (mysql_counter > 0 || mysql_library_init(0, nullptr, nullptr) == 0) {
            ++mysql_counter;
            started = true;
        }
    }
    if (!started || mysql_init(db) == nullptr) {
        if (started) {
            std::lock_guard<std::mutex> guard(mysql_priv_library_lock);
            --mysql_counter;
        }
        free(db);
        pthread_mutex_destroy(&c->lock);
        free(c->host);
        free(c);
        return -QDL_ERR_NOMEM;
    }
    c->port = static_cast<unsigned int>(number);
    c->flags = mysql_priv_start_flags;
    c->tls = QDL_TLS_NEVER;
    c->stmt_ms = -1;
    c->stmt_ms_sent = -1;
    handle->generic = db;
    handle->aux = c;
    return 0;
}

int mysql_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                   int method)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    c->err = 0;
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c->closed) {
        if (mysql_init(db) == nullptr)
            return -QDL_ERR_NOMEM;
        c->closed = 0;
    }
    int rc = mysql_priv_login_options(db, c->timeout);
    if (rc < 0)
        return rc;

    bool ok;
    switch (c->tls) {
    case QDL_TLS_TRY:
        ok = mysql_priv_login(db, c->host, c->port, who, cred, database, c->flags, true) ||
             mysql_priv_login(db, c->host, c->port, who, cred, database, c->flags, false);
        break;
    case QDL_TLS_ALWAYS:
        ok = mysql_priv_login(db, c->host, c->port, who, cred, database, c->flags, true);
        // Connector/C goes on in plain text when the server offers no TLS
        // (it refuses only when it must verify the certificate).
        if (ok && mysql_get_ssl_cipher(db) == nullptr) {
            mysql_priv_keep(
                c, CR_SSL_CONNECTION_ERROR,
                "SSL connection error: TLS is required, but the server does not offer it", "08000");
            return mysql_priv_fail_bound(handle, -QDL_ERR_BACKEND);
        }
        break;
    default:
        ok = mysql_priv_login(db, c->host, c->port, who, cred, database, c->flags, false);
        break;
    }
    if (!ok)
        return -QDL_ERR_BACKEND;
    if (mysql_get_ssl_cipher(db) != nullptr)
        c->flags |= CLIENT_SSL;
    else
        c->flags &= ~static_cast<unsigned long>(CLIENT_SSL);

    if (c->mode == nullptr || c->mode[0] != '\0') {
        rc = mysql_priv_set_mode(db, c->mode);
        if (rc < 0)
            return mysql_priv_fail_bound(handle, rc);
    }
    c->stmt_ms_sent = -1;
    rc = mysql_priv_keep_login(c, db, who, cred);
    if (rc < 0)
        return mysql_priv_fail_bound(handle, rc);
    return 0;
}

int mysql_qdl_unbind(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    mysql_priv_close(handle);
    c->err = 0;
    return 0;
}

int mysql_qdl_finish(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c == nullptr || db == nullptr)
        return -QDL_ERR_PARAM;
    mysql_priv_forget_login(c);
    // Gives back what the library holds for the record (and closes a
    // connection the caller left bound).
    if (!c->closed) {
        mysql_priv_abandon_wait(db, c);
        mysql_close(db);
    }
    free(db);
    handle->generic = nullptr;
    pthread_mutex_destroy(&c->lock);
    free(c->host);
    free(c->mode);
    free(c->text);
    free(c->spare);
    free(c);
    handle->aux = nullptr;
    std::lock_guard<std::mutex> guard(mysql_priv_library_lock);
    if (--mysql_counter <= 0) {
        mysql_counter = 0;
        mysql_thread_end();
        mysql_server_end();
    }
    return 0;
}

int mysql_qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg)
{
    myconn* c = mysql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->notice = fn;
    c->notice_arg = fn != nullptr ? arg : nullptr;
    return 0;
}

/* ---- Options ---------------------------------------------------------- */

namespace {

int mysql_priv_get_thread_safe(qdl_t*, int* value)
{
    // The client library's answer; this backend guards its own start and
    // shutdown of the library.
    *value = static_cast<int>(mysql_thread_safe());
    return 0;
}

// Reads an int option value that must be 0 or 1 into a client flag.
int mysql_priv_flag_option(qdl_t* handle, const void* value, unsigned long flag)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    int v = *static_cast<const int*>(value);
    if (v == 1)
        c->flags |= flag;
    else if (v == 0)
        c->flags &= ~flag;
    else
        return -QDL_ERR_OPTWR;
    return 0;
}

int mysql_priv_set_tls(qdl_t* handle, const void* value)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    c->tls = *static_cast<const int*>(value);
    return 0;
}

int mysql_priv_set_multi(qdl_t* handle, const void* value)
{
    return mysql_priv_flag_option(handle, value, CLIENT_MULTI_STATEMENTS);
}

int mysql_priv_set_paged(qdl_t* handle, const void*)
{
    // Paging is chosen per result with chunk.
    return mysql_priv_conn(handle) == nullptr ? -QDL_ERR_PARAM : 0;
}

int mysql_priv_set_compress(qdl_t* handle, const void* value)
{
    return mysql_priv_flag_option(handle, value, CLIENT_COMPRESS);
}

int mysql_priv_set_mode_option(qdl_t* handle, const void* value)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    char* copy = mysql_priv_copy(static_cast<const char*>(value));
    if (copy == nullptr)
        return -QDL_ERR_NOMEM;
    free(c->mode);
    c->mode = copy;
    return 0;
}

int mysql_priv_set_connect_timeout(qdl_t* handle, const void* value)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    unsigned int seconds = *static_cast<const unsigned int*>(value);
    MYSQL* db = mysql_priv_db(handle);
    if (db != nullptr && mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &seconds) != 0)
        return -QDL_ERR_OPTWR;
    c->timeout = seconds; // applied again by every bind
    return 0;
}

// The server's own limit (max_statement_time), sent with the next text
// (a text may be in progress now); the core watches nothing.
int mysql_priv_set_statement_timeout(qdl_t* handle, const void* value)
{
    myconn* c = mysql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->stmt_ms = *static_cast<const int*>(value);
    return 0;
}

const qdldrv_option mysql_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, mysql_priv_get_thread_safe, nullptr},
    {QDL_OPT_TLS, 1, nullptr, mysql_priv_set_tls},
    {QDL_OPT_MULTI_STATEMENTS, 1, nullptr, mysql_priv_set_multi},
    {QDL_OPT_PAGED_RESULTS, 1, nullptr, mysql_priv_set_paged},
    {QDL_OPT_COMPRESS, 1, nullptr, mysql_priv_set_compress},
    {QDL_OPT_MODE, 1, nullptr, mysql_priv_set_mode_option},
    {QDL_OPT_CONNECT_TIMEOUT, 1, nullptr, mysql_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, mysql_priv_set_statement_timeout},
};
constexpr unsigned long mysql_priv_option_count =
    sizeof mysql_priv_options / sizeof mysql_priv_options[0];

} // namespace

int mysql_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(mysql_priv_options, mysql_priv_option_count, handle, option, value);
}

int mysql_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_set_option(mysql_priv_options, mysql_priv_option_count, handle, option, value);
}

/* ---- Errors ----------------------------------------------------------- */

namespace {

// The last failure on a connection: one kept in myconn across a reset of
// the record, else the record's own.
struct mysql_priv_failure {
    unsigned int code;
    const char* text;
    const char* sqlstate;
};

mysql_priv_failure mysql_priv_last(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (c != nullptr && c->err != 0)
        return {c->err, c->msg, c->sqlstate};
    MYSQL* db = mysql_priv_db(handle);
    if (db == nullptr) {
        if (c != nullptr && c->closed)
            return {CR_OUT_OF_MEMORY, "Out of memory", "HY000"};
        return {CR_UNKNOWN_ERROR, "Invalid parameter", ""};
    }
    return {mysql_errno(db), mysql_error(db), mysql_sqlstate(db)};
}

} // namespace

const char* mysql_qdl_error(qdl_t* handle)
{
    return mysql_priv_last(handle).text;
}

int mysql_qdl_error_type(qdl_t* handle)
{
    unsigned int code = mysql_priv_last(handle).code;
    switch (code) {
    case 0:
        return 0;
    case CR_COMMANDS_OUT_OF_SYNC: // a call out of order; the connection is intact
        return 1;
    case ER_CONNECTION_KILLED: // the server ended the session
    case ER_SERVER_SHUTDOWN:
        return -1;
    default:
        break;
    }
    // The client library's own failures (a lost connection, a refused
    // handshake) leave the connection unusable; the server's errors, in
    // every range it uses, concern the statement only.
    if (code < 1000 || (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
        (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR))
        return -1;
    return 1;
}

const char* mysql_qdl_error_sqlstate(qdl_t* handle)
{
    const char* state = mysql_priv_last(handle).sqlstate;
    return state != nullptr && strcmp(state, "00000") != 0 ? state : "";
}

long mysql_qdl_error_native(qdl_t* handle)
{
    return static_cast<long>(mysql_priv_last(handle).code);
}

/* ---- Escaping --------------------------------------------------------- */

int mysql_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                     unsigned long* tolen)
{
    MYSQL* db = mysql_priv_db(handle);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    // Follows the connection's character set and its NO_BACKSLASH_ESCAPES
    // state; a NUL byte is carried (the text is sent by its length).
    unsigned long n = mysql_real_escape_string(db, to, from, fromlen);
    if (n == static_cast<unsigned long>(-1))
        return -QDL_ERR_PARAM;
    *tolen = n;
    return 0;
}

/* ---- Query and results ------------------------------------------------ */

namespace {

// Gives the session the statement time limit asked for, where it has
// another one.
int mysql_priv_apply_limit(MYSQL* db, myconn* c)
{
    if (c->stmt_ms < 0 || c->stmt_ms == c->stmt_ms_sent)
        return 0;
    char sql[64] = "SET SESSION max_statement_time = ";
    char* p = sql + strlen(sql);
    char* end = sql + sizeof sql;
    p = std::to_chars(p, end, c->stmt_ms / 1000).ptr;
    *p++ = '.';
    int ms = c->stmt_ms % 1000;
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    int rc = mysql_priv_run(db, sql, static_cast<size_t>(p - sql));
    if (rc == 0)
        c->stmt_ms_sent = c->stmt_ms;
    return rc;
}

// Sends a text whole; a text is then in progress.
int mysql_priv_send(MYSQL* db, myconn* c, const char* text, unsigned long length)
{
    c->err = 0;
    c->first = 0;
    int rc = mysql_priv_apply_limit(db, c);
    if (rc < 0)
        return rc;
    __atomic_store_n(&c->running, 1, __ATOMIC_RELAXED);
    if (mysql_send_query(db, text, length) != 0) {
        __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
        return -QDL_ERR_BACKEND;
    }
    c->first = 1;
    return 0;
}

} // namespace

int mysql_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    MYSQL* db = mysql_priv_db(handle);
    if (db == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    // The whole length goes to the server: a NUL byte cannot cut the text.
    return mysql_priv_send(db, mysql_priv_conn(handle), query, length);
}

namespace {

// The bytes that start nothing in a text (neither a quote, a comment, a
// statement's end nor a placeholder).
constexpr std::array<bool, 256> mysql_priv_plain_bytes()
{
    std::array<bool, 256> plain{};
    for (int i = 0; i < 256; ++i)
        plain[i] = true;
    for (unsigned char ch : {'\'', '"', '`', '#', '-', '/', ';', '?'})
        plain[ch] = false;
    return plain;
}
constexpr std::array<bool, 256> mysql_priv_plain = mysql_priv_plain_bytes();

bool mysql_priv_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// Reads a text as the server of this session does, for qdl_query_params:
// calls at(i) for every placeholder '?' outside quoted texts, quoted names
// and comments ('...', "...", `...`, # and "-- " to the end of the line,
// block comments, which do not nest), with backslash escapes where
// `backslash` is set.  Answers false for a text that cannot take
// parameters safely: more than one statement; an executable comment (/*!
// or /*M!, whose content the server runs or, by its version, skips to the
// first closing mark without reading quotes); and, where backslashes
// escape, a backslash inside "...", which is a text or a name by the
// session's ANSI_QUOTES, a flag the client cannot see, and the two read it
// differently.
template <class F> bool mysql_priv_scan(const char* s, size_t n, bool backslash, F&& at)
{
    bool ended = false;
    for (size_t i = 0; i < n; ++i) {
        char ch = s[i];
        // Most bytes are plain code, and only these open or end anything.
        if (!ended && mysql_priv_plain[static_cast<unsigned char>(ch)])
            continue;
        char next = i + 1 < n ? s[i + 1] : '\0';
        switch (ch) {
        case '\'':
        case '"':
        case '`': {
            if (ended)
                return false;
            size_t j = i + 1;
            for (; j < n; ++j) {
                if (s[j] == '\\' && backslash && ch != '`') {
                    if (ch == '"')
                        return false;
                    ++j;
                } else if (s[j] == ch) {
                    if (j + 1 < n && s[j + 1] == ch)
                        ++j; // a doubled quote stands for itself
                    else
                        break;
                }
            }
            i = j;
            continue;
        }
        case '#':
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        case '-':
            // "--" starts a comment only before a blank or control byte.
            if (next == '-' && (i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
                while (i < n && s[i] != '\n')
                    ++i;
                continue;
            }
            break;
        case '/':
            if (next == '*') {
                if (i + 2 < n &&
                    (s[i + 2] == '!' || (s[i + 2] == 'M' && i + 3 < n && s[i + 3] == '!')))
                    return false;
                size_t j = i + 2;
                while (j + 1 < n && !(s[j] == '*' && s[j + 1] == '/'))
                    ++j;
                i = j + 1;
                continue;
            }
            break;
        case ';':
            ended = true;
            continue;
        default:
            if (mysql_priv_space(ch))
                continue;
            break;
        }
        if (ended)
            return false;
        if (ch == '?')
            at(i);
    }
    return true;
}

} // namespace

long mysql_priv_placeholders(const char* text, size_t len, bool backslash, size_t* at, size_t max)
{
    size_t found = 0;
    bool fits = mysql_priv_scan(text, len, backslash, [&](size_t i) {
        if (found < max)
            at[found] = i;
        ++found;
    });
    return fits ? static_cast<long>(found) : -1;
}

namespace {

// Whether a byte scan reads texts of the connection's character set right:
// not for the few multi-byte sets whose later bytes may be a quote or a
// backslash.
bool mysql_priv_scannable(MYSQL* db)
{
    MY_CHARSET_INFO cs;
    mysql_get_character_set_info(db, &cs);
    if (cs.mbmaxlen <= 1 || cs.csname == nullptr)
        return true;
    for (const char* bad : {"big5", "cp932", "gbk", "sjis", "gb18030"})
        if (strcmp(cs.csname, bad) == 0)
            return false;
    return true;
}

} // namespace

// qdl_query_params: the text rebuilt with every value escaped by the
// connection's own rules (mysql_real_escape_string, which follows its
// character set and NO_BACKSLASH_ESCAPES) between single quotes, NULL for
// a null value, placeholders found as this session's server reads them;
// then sent as by query.
int mysql_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                           unsigned long count, const char* const* values,
                           const unsigned long* lengths)
{
    MYSQL* db = mysql_priv_db(handle);
    myconn* c = mysql_priv_conn(handle);
    if (db == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    if (db->charset != c->text_charset) {
        c->text_charset = db->charset;
        c->text_scannable = mysql_priv_scannable(db);
    }
    if (!c->text_scannable)
        return -QDL_ERR_PARAM;
    // Room for the text and every value escaped and quoted.
    size_t need = length + 1;
    for (unsigned long i = 0; i < count; ++i) {
        size_t len = values[i] == nullptr ? 2 : lengths != nullptr ? lengths[i] : strlen(values[i]);
        if (len > (~static_cast<size_t>(0) - need) / 2 - 2)
            return -QDL_ERR_SIZE;
        need += 2 * len + 2;
    }
    if (need > c->text_size) {
        char* grown = static_cast<char*>(realloc(c->text, need));
        if (grown == nullptr)
            return -QDL_ERR_NOMEM;
        c->text = grown;
        c->text_size = need;
    }
    bool backslash = (db->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    char* out = c->text;
    size_t from = 0;
    unsigned long found = 0;
    bool escaped = true;
    bool fits = mysql_priv_scan(query, length, backslash, [&](size_t at) {
        if (found >= count || !escaped) {
            ++found;
            return;
        }
        memcpy(out, query + from, at - from);
        out += at - from;
        from = at + 1;
        const char* v = values[found];
        if (v == nullptr) {
            memcpy(out, "NULL", 4);
            out += 4;
        } else {
            unsigned long len = lengths != nullptr ? lengths[found] : strlen(v);
            *out++ = '\'';
            unsigned long n = mysql_real_escape_string(db, out, v, len);
            if (n == static_cast<unsigned long>(-1))
                escaped = false;
            else
                out += n;
            *out++ = '\'';
        }
        ++found;
    });
    if (!fits || found != count || !escaped)
        return -QDL_ERR_PARAM;
    memcpy(out, query + from, length - from);
    out += length - from;
    return mysql_priv_send(db, c, c->text, static_cast<unsigned long>(out - c->text));
}

// qdl_cancel: KILL QUERY for the session's thread over a second, short
// connection made with the same settings; the session itself is left
// alone.  Runs in another thread than the connection's own.
int mysql_qdl_cancel(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (!__atomic_load_n(&c->running, __ATOMIC_RELAXED))
        return 0;
    // What the login needs, copied under the lock (unbind may wipe it).
    char* user = nullptr;
    char* password = nullptr;
    size_t password_len = 0;
    bool nomem = false;
    pthread_mutex_lock(&c->lock);
    unsigned long id = c->thread_id;
    bool tls = c->tls_used != 0;
    unsigned int timeout = c->login_timeout;
    if (id != 0) {
        if (c->user != nullptr)
            nomem = (user = mysql_priv_copy(c->user)) == nullptr;
        if (c->password != nullptr && !nomem) {
            password_len = c->password_len;
            nomem = (password = mysql_priv_copy(c->password)) == nullptr;
        }
    }
    pthread_mutex_unlock(&c->lock);
    auto forget = [&] {
        free(user);
        if (password != nullptr)
            explicit_bzero(password, password_len);
        free(password);
    };
    if (nomem) {
        forget();
        return -QDL_ERR_NOMEM;
    }
    if (id == 0)
        return 0;

    int rc = 0;
    MYSQL* k = mysql_init(nullptr);
    if (k == nullptr) {
        rc = -QDL_ERR_NOMEM;
    } else if (mysql_priv_login_options(k, timeout) < 0 ||
               !mysql_priv_login(k, c->host, c->port, user, password, nullptr,
                                 mysql_priv_start_flags, tls) ||
               (tls && mysql_get_ssl_cipher(k) == nullptr)) {
        rc = -QDL_ERR_BACKEND;
    } else {
        char sql[48] = "KILL QUERY ";
        char* p = sql + strlen(sql);
        p = std::to_chars(p, sql + sizeof sql, id).ptr;
        // A thread that is gone has nothing running.
        if (mysql_priv_run(k, sql, static_cast<size_t>(p - sql)) < 0 &&
            mysql_errno(k) != ER_NO_SUCH_THREAD)
            rc = -QDL_ERR_BACKEND;
    }
    forget();
    if (k != nullptr)
        mysql_close(k);
    return rc;
}

namespace {

// Waits until the socket is ready for what `status` (MYSQL_WAIT_*) asks or
// the deadline (ms of the monotonic clock; < 0: none) passes.  Answers the
// status to go on with, or 0 when the time ran out.
int mysql_priv_wait(MYSQL* db, int status, long long deadline)
{
    struct pollfd p;
    p.fd = mysql_get_socket(db);
    p.events = static_cast<short>(((status & MYSQL_WAIT_READ) ? POLLIN : 0) |
                                  ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0) |
                                  ((status & MYSQL_WAIT_EXCEPT) ? POLLPRI : 0));
    for (;;) {
        long long wait = -1;
        bool own = false; // the client library's own time-out comes first
        if (deadline >= 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            wait = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            if (wait < 0)
                wait = 0;
        }
        if (status & MYSQL_WAIT_TIMEOUT) {
            long long limit = mysql_get_timeout_value_ms(db);
            if (wait < 0 || limit < wait) {
                wait = limit;
                own = true;
            }
        }
        p.revents = 0;
        int n = poll(&p, 1, wait > 0x7fffffff ? 0x7fffffff : static_cast<int>(wait));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return own ? MYSQL_WAIT_TIMEOUT : 0;
        if (n < 0) // let the library meet the failure
            return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        int ready = 0;
        if (p.revents & POLLIN)
            ready |= MYSQL_WAIT_READ;
        if (p.revents & POLLOUT)
            ready |= MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI)
            ready |= MYSQL_WAIT_EXCEPT;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
            ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        return ready;
    }
}

// Reads away the rest of a text whose next result's head has been read:
// that result's rows and every result after it.
void mysql_priv_discard(MYSQL* db)
{
    for (;;) {
        if (mysql_field_count(db) > 0) {
            MYSQL_RES* set = mysql_use_result(db);
            if (set != nullptr)
                mysql_free_result(set);
        }
        if (!mysql_more_results(db) || mysql_next_result(db) != 0)
            return;
    }
}

enum class mysql_priv_step { ready, done, timeout, failed };

// Reads the head of the text's next result into the record: ready when it
// is there, done when the text has no further result, timeout when the
// caller's limit ran out first (the read stays suspended for the next
// call), failed on an error.  Without a limit the client library's own
// blocking calls read it.
mysql_priv_step mysql_priv_next(MYSQL* db, myconn* c, const struct timeval* tv)
{
    using step = mysql_priv_step;
    if (c->waiting == 0 && tv == nullptr) {
        if (c->first)
            return mysql_read_query_result(db) != 0 ? step::failed : step::ready;
        if ((db->server_status & SERVER_MORE_RESULTS_EXIST) == 0)
            return step::done;
        int rc = mysql_next_result(db);
        return rc < 0 ? step::done : rc > 0 ? step::failed : step::ready;
    }
    long long deadline = -1;
    if (tv != nullptr) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ms = tv->tv_sec < 0 ? 0 : tv->tv_sec * 1000LL + (tv->tv_usec + 999) / 1000;
        deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + ms;
    }
    int status;
    my_bool failed = 0;
    int rc = 0;
    if (c->waiting != 0) {
        status = c->wait_status;
    } else {
        if (!c->first && !mysql_more_results(db))
            return step::done;
        if (!c->nonblock) {
            if (mysql_options(db, MYSQL_OPT_NONBLOCK, 0) != 0) {
                mysql_priv_keep(c, CR_OUT_OF_MEMORY, "Out of memory", "HY000");
                return step::failed;
            }
            c->nonblock = 1;
        }
        c->waiting = c->first ? 1 : 2;
        status = c->waiting == 1 ? mysql_read_query_result_start(&failed, db)
                                 : mysql_next_result_start(&rc, db);
    }
    while (status != 0) {
        int ready = mysql_priv_wait(db, status, deadline);
        if (ready == 0) {
            c->wait_status = status;
            return step::timeout;
        }
        status = c->waiting == 1 ? mysql_read_query_result_cont(&failed, db, ready)
                                 : mysql_next_result_cont(&rc, db, ready);
    }
    int which = c->waiting;
    c->waiting = 0;
    if (which == 1)
        return failed ? step::failed : step::ready;
    return rc < 0 ? step::done : rc > 0 ? step::failed : step::ready;
}

} // namespace

int mysql_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                     unsigned long chunk)
{
    MYSQL* db = mysql_priv_db(handle);
    myconn* c = mysql_priv_conn(handle);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    c->err = 0;
    switch (mysql_priv_next(db, c, timeout)) {
    case mysql_priv_step::timeout:
        return QDL_RES_TIMEOUT;
    case mysql_priv_step::done:
        __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
        return QDL_RES_DONE;
    case mysql_priv_step::failed:
        c->first = 0;
        __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
        return -QDL_ERR_BACKEND;
    case mysql_priv_step::ready:
        break;
    }
    c->first = 0;

    // The record of the last result finished, or a new one.
    auto* r = static_cast<mysql_priv_result*>(c->spare);
    c->spare = nullptr;
    if (r == nullptr && (r = static_cast<mysql_priv_result*>(malloc(sizeof *r))) == nullptr) {
        // The failure ends the text: what the server still sends for it
        // is read away, so that the connection takes the next text.
        mysql_priv_discard(db);
        __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
        return -QDL_ERR_NOMEM;
    }
    myres* m = &r->res;
    r->base.handle = handle;
    r->base.generic = nullptr;
    r->base.aux = m;
    m->row = nullptr;
    m->fields = nullptr;
    m->lengths = nullptr;
    m->columns = mysql_field_count(db);
    m->streamed = 0;
    if (m->columns == 0) {
        my_ulonglong n = mysql_affected_rows(db);
        m->affected = n == static_cast<my_ulonglong>(~0ULL) ? 0 : static_cast<uint64_t>(n);
        mysql_priv_warnings(db, c);
        *result = &r->base;
        return QDL_RES_NOROWS;
    }
    m->streamed = chunk != 0;
    MYSQL_RES* set = m->streamed ? mysql_use_result(db) : mysql_store_result(db);
    if (set == nullptr) {
        c->spare = r;
        __atomic_store_n(&c->running, 0, __ATOMIC_RELAXED);
        return -QDL_ERR_BACKEND;
    }
    r->base.generic = set;
    m->fields = mysql_fetch_fields(set);
    my_ulonglong n = m->streamed ? 0 : mysql_affected_rows(db);
    m->affected = n == static_cast<my_ulonglong>(~0ULL) ? 0 : static_cast<uint64_t>(n);
    if (!m->streamed)
        mysql_priv_warnings(db, c);
    *result = &r->base;
    return QDL_RES_ROWS;
}

int mysql_qdl_result_finish(qdl_result_t* result)
{
    // Nothing here can fail: a set whose connection was lost is freed all
    // the same.  The record is kept for the connection's next result.
    if (result->generic != nullptr)
        mysql_free_result(static_cast<MYSQL_RES*>(result->generic));
    myconn* c = mysql_priv_conn(result);
    if (c->spare == nullptr)
        c->spare = result;
    else
        free(result);
    return 0;
}

/* ---- Rows and values -------------------------------------------------- */

int mysql_qdl_row_fetch(qdl_result_t* result)
{
    myres* m = mysql_priv_res(result);
    MYSQL_RES* set = static_cast<MYSQL_RES*>(result->generic);
    if (m == nullptr || set == nullptr)
        return -QDL_ERR_PARAM;
    m->row = mysql_fetch_row(set);
    if (m->row != nullptr) {
        m->lengths = mysql_fetch_lengths(set);
        return QDL_ROW_NEXT;
    }
    m->lengths = nullptr;
    if (m->streamed) {
        // A streamed set also ends when the connection fails; that must
        // not pass for the end of the rows.  (Every command clears the
        // record's error, so a number here is the fetch's.)
        MYSQL* db = mysql_priv_db(result->handle);
        if (db == nullptr || mysql_errno(db) != 0)
            return -QDL_ERR_BACKEND;
        mysql_priv_warnings(db, mysql_priv_conn(result));
    }
    return QDL_ROW_DONE;
}

uint64_t mysql_qdl_rows_affected(qdl_result_t* result)
{
    myres* m = mysql_priv_res(result);
    return m == nullptr ? 0 : m->affected;
}

unsigned long mysql_qdl_column_count(qdl_result_t* result)
{
    myres* m = mysql_priv_res(result);
    return m == nullptr ? 0 : m->columns;
}

const char* mysql_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    myres* m = mysql_priv_res(result);
    if (m == nullptr || m->fields == nullptr || pos >= m->columns)
        return nullptr;
    return m->fields[pos].name;
}

int mysql_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    myres* m = mysql_priv_res(result);
    if (m == nullptr || m->fields == nullptr || pos >= m->columns)
        return QDL_TYPE_UNKNOWN;
    const MYSQL_FIELD* f = &m->fields[pos];
    switch (f->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return QDL_TYPE_DECIMAL;
    case MYSQL_TYPE_SHORT:
        return QDL_TYPE_SMALLINT;
    case MYSQL_TYPE_LONG:
        return QDL_TYPE_INTEGER;
    case MYSQL_TYPE_FLOAT:
        return QDL_TYPE_REAL;
    case MYSQL_TYPE_DOUBLE:
        return QDL_TYPE_DOUBLE;
    case MYSQL_TYPE_LONGLONG:
        return QDL_TYPE_BIGINT;
    case MYSQL_TYPE_DATE:
        return QDL_TYPE_DATE;
    case MYSQL_TYPE_TIME:
        return QDL_TYPE_TIME;
    case MYSQL_TYPE_DATETIME:
        return QDL_TYPE_TIMESTAMP;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return (f->flags & BINARY_FLAG) != 0 ? QDL_TYPE_BLOB : QDL_TYPE_CLOB;
    case MYSQL_TYPE_VAR_STRING:
        return QDL_TYPE_VARCHAR;
    case MYSQL_TYPE_STRING:
        return QDL_TYPE_CHAR;
    default:
        // TINY, NULL, TIMESTAMP, INT24, YEAR, NEWDATE, VARCHAR, BIT, ENUM,
        // SET, GEOMETRY and anything newer.
        return QDL_TYPE_UNKNOWN;
    }
}

// The row path: the core calls these two only for the open result's
// current row and a position below its column count.
unsigned long mysql_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    return mysql_priv_res(result)->lengths[pos];
}

const char* mysql_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    return mysql_priv_res(result)->row[pos];
}

/* ---- The tables ------------------------------------------------------- */

const qdl_basic_ops mysql_qdl_basic_ops = {
    mysql_qdl_init,          /* init: parses the port, checks and copies the host; no server */
    mysql_qdl_bind,          /* bind: connects (TLS as asked), sets the SQL mode */
    mysql_qdl_unbind,        /* unbind: closes the connection, keeps the record */
    mysql_qdl_finish,        /* finish: frees everything; the last one shuts the library down */
    mysql_qdl_get_option,    /* get_option: from mysql_priv_options */
    mysql_qdl_set_option,    /* set_option: from mysql_priv_options; kept for the next bind */
    mysql_qdl_error,         /* error: mysql_error, or a failure kept across a reset */
    mysql_qdl_error_type,    /* error_type: client-library numbers fatal, server numbers not */
    mysql_qdl_escape,        /* escape: mysql_real_escape_string */
    mysql_qdl_query,         /* query: mysql_send_query of the whole text */
    mysql_qdl_result,        /* result: next result, within the time limit; stored or streamed */
    mysql_qdl_result_finish, /* result_finish: frees the set and the record */
    mysql_qdl_row_fetch,     /* row_fetch: mysql_fetch_row; a broken stream is an error */
    mysql_qdl_rows_affected, /* rows_affected: as read with the result; matched rows */
    mysql_qdl_column_count,  /* column_count */
    mysql_qdl_column_name,   /* column_name */
    mysql_qdl_column_type,   /* column_type: by the column's MySQL type */
    mysql_qdl_field_length,  /* field_length: from mysql_fetch_lengths */
    mysql_qdl_field_value,   /* field_value: the library's text; null for NULL */
};

const qdl_ext_ops mysql_qdl_ext_ops = {
    sizeof(qdl_ext_ops),     /* size */
    mysql_priv_options,      /* options */
    mysql_priv_option_count, /* option_count */
    // The dialect as a server in its default mode reads it; query_params
    // reads each text with the session's own mode.
    QDLDRV_SQL_BACKSLASH | QDLDRV_SQL_BACKTICK | QDLDRV_SQL_HASH_COMMENT, /* sql_flags */
    mysql_qdl_query_params,   /* query_params: escaped values, the session's quoting */
    mysql_qdl_cancel,         /* cancel: KILL QUERY over a second connection */
    mysql_qdl_error_sqlstate, /* error_sqlstate: mysql_sqlstate */
    mysql_qdl_error_native,   /* error_native: mysql_errno */
    mysql_qdl_set_notice,     /* set_notice: SHOW WARNINGS after a statement with warnings */
    nullptr,                  /* command_tag: none (the core answers "") */
};
