/*
 * Firebird backend: the basic operations, the extension operations and
 * their tables.
 *
 * query prepares a text (one statement) in the current transaction; the
 * one result call for it executes the statement, or, for the transaction
 * statements the server reports by statement type, starts, commits or
 * rolls back a transaction of the stack itself.  query_params does the
 * same with a statement kept prepared per text, its values bound as text
 * through the input descriptor.  A result is one allocation: the record,
 * the descriptor, the null indicators and one buffer per column, large
 * enough for its native value and its text; row_fetch lets the client
 * write the native value there and turns it into text in place.
 */
#include "firebirdbackend.h"

#include "qdlfmt.h"
#include "qdlsql.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

/* ---- Connection ------------------------------------------------------- */

namespace {

// Every transaction of the backend: read-write, read committed, seeing the
// latest committed version of a record.
const char firebird_priv_tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                  isc_tpb_rec_version};

const int dpb_size = 512;              // the database parameter block's buffer
const unsigned long max_text = 65535;  // the client takes a statement's length as 16 bits
const unsigned long max_value = 32767; // the longest text a parameter carries (a 16-bit length)
const unsigned short max_segment = 65535;
const short fbdialect = SQL_DIALECT_V6;
// Firebird's quoting beyond the standard one: q'{...}' texts with a
// delimiter of their own, inside which a quote or '?' is text.
const unsigned int firebird_priv_sql_flags = QDLDRV_SQL_QQUOTE;

// Where an empty or NULL parameter points: the client reads nothing there.
char firebird_priv_nothing[1];

// Drops a statement with a status vector of its own, so that a failure
// being reported is not overwritten by this clean-up.
void firebird_priv_drop(isc_stmt_handle* stmt)
{
    if (*stmt == 0)
        return;
    ISC_STATUS_ARRAY scratch;
    isc_dsql_free_statement(scratch, stmt, DSQL_drop);
    *stmt = 0;
}

// True when the status vector holds the ISC error `code`.
bool firebird_priv_has(const ISC_STATUS* status, ISC_STATUS code)
{
    for (const ISC_STATUS* s = status; *s != isc_arg_end;) {
        if (s[0] == isc_arg_gds && s[1] == code)
            return true;
        s += s[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

// Runs a clean-up call (commit, rollback, start, drop, detach) again once
// when a cancel met it: a cancel that arrives as a statement ends stays
// with the attachment and stops its next call, which is then this one.
template <typename F> ISC_STATUS firebird_priv_again(fbconn* c, F call)
{
    ISC_STATUS rc = call();
    if (rc != 0 && firebird_priv_has(c->status, isc_cancelled))
        rc = call();
    return rc;
}

int firebird_priv_start(isc_db_handle db, fbconn* c, isc_tr_handle* tr)
{
    *tr = 0;
    if (firebird_priv_again(c, [&] {
            return isc_start_transaction(c->status, tr, 1, &db,
                                         static_cast<unsigned short>(sizeof firebird_priv_tpb),
                                         firebird_priv_tpb);
        }) != 0)
        return firebird_priv_fail(c);
    return 0;
}

// True when the status vector tells that the attachment is gone.
bool firebird_priv_lost(const ISC_STATUS* status)
{
    if (isc_sqlcode(status) == -902)
        return true;
    for (const ISC_STATUS* s = status; *s != isc_arg_end;) {
        if (s[0] == isc_arg_gds) {
            switch (s[1]) {
            case isc_network_error:
            case isc_net_read_err:
            case isc_net_write_err:
            case isc_lost_db_connection:
            case isc_conn_lost:
            case isc_att_shutdown:
            case isc_shutdown:
            case isc_bad_db_handle:
                return true;
            default:
                break;
            }
        }
        s += s[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

bool firebird_priv_name_char(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_' || ch == '.';
}

// A port or service name: what the client looks up, nothing more.
bool firebird_priv_service(const char* s, size_t n)
{
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!firebird_priv_name_char(s[i]) || s[i] == '.')
            return false;
    return true;
}

// A host the client reads as a host only: a name or address, or a
// bracketed IPv6 address, and without a port argument also "/port".  A
// ':' or '/' elsewhere, a URL-like "inet://" or "xnet://", a '\' would
// make the client read part of it as a path or another protocol.
bool firebird_priv_host(const char* host, size_t n, bool port_given)
{
    size_t i = 0;
    if (host[0] == '[') {
        for (i = 1; i < n && host[i] != ']'; ++i) {
            char ch = host[i];
            if (!firebird_priv_name_char(ch) && ch != ':' && ch != '%')
                return false;
        }
        if (i >= n || i == 1)
            return false;
        ++i;
    } else {
        while (i < n && firebird_priv_name_char(host[i]))
            ++i;
        if (i == 0)
            return false;
    }
    if (i == n)
        return true;
    return host[i] == '/' && !port_given && firebird_priv_service(host + i + 1, n - i - 1);
}

// A database behind a server prefix: a path or alias on that server.  A
// ':' (but a drive letter's) would name another host for the server to go
// on to, and so would a leading "\\".
bool firebird_priv_database(const char* database)
{
    if (database[0] == '\\' && database[1] == '\\')
        return false;
    for (size_t i = 0; database[i] != '\0'; ++i) {
        bool drive = i == 1 && ((database[0] >= 'a' && database[0] <= 'z') ||
                                (database[0] >= 'A' && database[0] <= 'Z'));
        if (database[i] == ':' && !drive)
            return false;
    }
    return true;
}

// Forgets a statement of the cache (firebird_priv_forget is in the query
// section, with the cache).
void firebird_priv_forget(fbstmt* e);

// Drops what the text in progress holds: its statement unless the cache
// keeps it.
void firebird_priv_release(fbconn* c)
{
    if (c->cur == nullptr)
        firebird_priv_drop(&c->stmt);
    c->stmt = 0;
    c->cur = nullptr;
    c->numstmt = 0;
    c->out = c->qda;
    c->type = -1;
}

// fbclient ends every attachment of the process when the process gets
// SIGINT or SIGTERM (its own handlers, beside the application's): Ctrl-C
// would lose every session instead of reaching qdl_cancel and the
// application's own handling.  While any connection of the backend is
// bound, a confirmation callback refuses shutdowns for that reason; the
// others (exit, an explicit fb_shutdown) go on.  Process-wide, so counted
// under a lock; the callback goes with the last unbind, before the backend
// can be unloaded.
pthread_mutex_t firebird_priv_signal_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned long firebird_priv_bound = 0;

int firebird_priv_keep_on_signal(const int reason, const int mask, void*)
{
    return (mask & fb_shut_confirmation) != 0 && reason == fb_shutrsn_signal ? 1 : 0;
}

void firebird_priv_count_bound(bool bound)
{
    ISC_STATUS_ARRAY scratch;
    pthread_mutex_lock(&firebird_priv_signal_lock);
    if (bound) {
        if (firebird_priv_bound++ == 0)
            fb_shutdown_callback(scratch, firebird_priv_keep_on_signal, fb_shut_confirmation,
                                 nullptr);
    } else if (firebird_priv_bound > 0 && --firebird_priv_bound == 0) {
        fb_shutdown_callback(scratch, firebird_priv_keep_on_signal, 0, nullptr); // removes it
    }
    pthread_mutex_unlock(&firebird_priv_signal_lock);
}

// Rolls back every open transaction, from the top (the client refuses to
// detach while any is open), and detaches.  A connection that is gone lets
// go of everything: there is nothing left to end.
int firebird_priv_detach(qdl_t* handle, fbconn* c)
{
    for (; c->trlevel >= 0; --c->trlevel) {
        isc_tr_handle* tr = &c->tr[c->trlevel];
        if (*tr != 0 &&
            firebird_priv_again(c, [&] { return isc_rollback_transaction(c->status, tr); }) != 0) {
            if (!firebird_priv_lost(c->status))
                return firebird_priv_fail(c);
            *tr = 0;
        }
    }
    c->trlevel = 0;
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    if (firebird_priv_again(c, [&] { return isc_detach_database(c->status, &db); }) != 0 &&
        !firebird_priv_lost(c->status))
        return firebird_priv_fail(c);
    handle->generic = nullptr;
    return 0;
}

} // namespace

extern "C" {

int firebird_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    handle->generic = nullptr;
    size_t hostlen = host != nullptr ? strlen(host) : 0;
    size_t portlen = port != nullptr ? strlen(port) : 0;
    if (hostlen > 0 && (!firebird_priv_host(host, hostlen, portlen > 0) ||
                        (portlen > 0 && !firebird_priv_service(port, portlen))))
        return -QDL_ERR_PARAM;
    fbconn* c = static_cast<fbconn*>(calloc(1, sizeof(fbconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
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
    c->out = c->qda;
    c->type = -1;
    pthread_mutex_init(&c->cancel_lock, nullptr);
    handle->aux = c;
    return 0;
}

int firebird_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                      int method)
{
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    fbconn* c = firebird_priv_conn(handle);
    if (database == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->srvlen > 0 && !firebird_priv_database(database))
        return -QDL_ERR_PARAM;
    c->tr[0] = 0;
    c->trlevel = 0;
    c->stmt = 0;
    c->numstmt = 0;
    c->cur = nullptr;

    // Parameter block: version, user name and password (each as item, one
    // length byte and the bytes), and the connect time limit.
    char dpb[dpb_size];
    size_t len = 0;
    dpb[len++] = isc_dpb_version1;
    const struct {
        char item;
        const char* text;
    } parts[] = {{isc_dpb_user_name, who}, {isc_dpb_password, cred}};
    for (const auto& p : parts) {
        if (p.text == nullptr)
            continue;
        size_t n = strlen(p.text);
        if (n > UCHAR_MAX || len + 2 + n > sizeof dpb)
            return -QDL_ERR_SIZE;
        dpb[len++] = p.item;
        dpb[len++] = static_cast<char>(n);
        memcpy(dpb + len, p.text, n);
        len += n;
    }
    if (c->connect_timeout > 0) {
        if (len + 6 > sizeof dpb)
            return -QDL_ERR_SIZE;
        dpb[len++] = isc_dpb_connect_timeout;
        dpb[len++] = 4;
        for (int i = 0; i < 4; ++i)
            dpb[len++] =
                static_cast<char>((static_cast<unsigned>(c->connect_timeout) >> (8 * i)) & 0xff);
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
        return firebird_priv_fail(c);
    if (firebird_priv_start(db, c, &c->tr[0]) < 0) {
        // Not bound after all: give the attachment back, keeping the
        // start's failure for error().
        ISC_STATUS_ARRAY scratch;
        isc_detach_database(scratch, &db);
        return -QDL_ERR_BACKEND;
    }
    // From here on qdl_cancel may reach the attachment.
    pthread_mutex_lock(&c->cancel_lock);
    handle->generic = firebird_priv_to_ptr(db);
    pthread_mutex_unlock(&c->cancel_lock);
    firebird_priv_count_bound(true);
    return 0;
}

int firebird_qdl_unbind(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    bool bound = handle->generic != nullptr;
    firebird_priv_release(c);
    for (fbstmt& e : c->cache)
        firebird_priv_forget(&e);
    // No cancel meets the clean-up, and none reaches a handle given back
    // (its number could be another connection's next).
    pthread_mutex_lock(&c->cancel_lock);
    int rc = firebird_priv_detach(handle, c);
    pthread_mutex_unlock(&c->cancel_lock);
    if (rc < 0)
        return rc;
    // Only an attachment counts: unbinding a connection that was not bound
    // must not take the signal callback from those that are.
    if (bound)
        firebird_priv_count_bound(false);
    free(c->values);
    c->values = nullptr;
    c->values_size = 0;
    return 0;
}

int firebird_qdl_finish(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    // Finished while bound: detach first, or the attachment (and its open
    // transactions) would stay with nothing left to reach it.  When that
    // fails the connection stays as it is.
    if (c != nullptr && handle->generic != nullptr && firebird_qdl_unbind(handle) < 0)
        return -QDL_ERR_BACKEND;
    if (c != nullptr) {
        pthread_mutex_destroy(&c->cancel_lock);
        free(c->path);
        free(c->qda);
        free(c->values);
        free(c);
        handle->aux = nullptr;
    }
    return 0;
}

} // extern "C"

/* ---- Options ---------------------------------------------------------- */

namespace {

// QDL_OPT_CONNECT_TIMEOUT: seconds for the next bind; it bounds the wait
// for the server's first answer (the client's own time limit).
int firebird_priv_set_connect_timeout(qdl_t* handle, const void* value)
{
    int seconds = *static_cast<const int*>(value);
    if (seconds < 0)
        return -QDL_ERR_OPTWR;
    firebird_priv_conn(handle)->connect_timeout = seconds;
    return 0;
}

// QDL_OPT_STATEMENT_TIMEOUT: Firebird 3 has no statement limit of its
// own, so the core's timer watches it and calls firebird_qdl_cancel.
int firebird_priv_set_statement_timeout(qdl_t*, const void*)
{
    return 1;
}

const qdldrv_option firebird_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, nullptr, nullptr}, // separate connections, separate threads
    {QDL_OPT_TLS, 0, nullptr, nullptr},         // wire encryption follows firebird.conf
    {QDL_OPT_MULTI_STATEMENTS, 0, nullptr, nullptr},
    {QDL_OPT_PAGED_RESULTS, 0, nullptr, nullptr},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 1, nullptr, firebird_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, firebird_priv_set_statement_timeout},
};

const unsigned long firebird_priv_option_count =
    sizeof firebird_priv_options / sizeof firebird_priv_options[0];

} // namespace

extern "C" {

int firebird_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(firebird_priv_options, firebird_priv_option_count, handle, option,
                             value);
}

int firebird_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_set_option(firebird_priv_options, firebird_priv_option_count, handle, option,
                             value);
}

} // extern "C"

/* ---- Errors ----------------------------------------------------------- */

int firebird_priv_fail(fbconn* c)
{
    // Every message of the vector, each followed by ". ", at most 511
    // characters; a vector without messages leaves the last text.
    const ISC_STATUS* vector = c->status;
    char msg[512];
    size_t at = 0;
    bool any = false;
    while (fb_interpret(msg, sizeof msg, &vector) != 0) {
        if (!any) {
            any = true;
            c->errmsg[0] = '\0';
        }
        size_t n = strlen(msg);
        size_t room = sizeof c->errmsg - 1 - at;
        bool cut = n + 2 > room;
        if (cut)
            n = room;
        memcpy(c->errmsg + at, msg, n);
        at += n;
        if (cut)
            break;
        memcpy(c->errmsg + at, ". ", 2);
        at += 2;
    }
    if (any)
        c->errmsg[at] = '\0';
    c->errclass = firebird_priv_lost(c->status) ? -1 : 1;
    fb_sqlstate(c->sqlstate, c->status);
    c->sqlstate[5] = '\0';
    c->native = c->status[0] == isc_arg_gds ? static_cast<long>(c->status[1]) : 0;
    return -QDL_ERR_BACKEND;
}

extern "C" {

const char* firebird_qdl_error(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    return c == nullptr ? nullptr : c->errmsg;
}

int firebird_qdl_error_type(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    return c == nullptr ? -1 : c->errclass;
}

const char* firebird_qdl_error_sqlstate(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    return c == nullptr ? "" : c->sqlstate;
}

long firebird_qdl_error_native(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    return c == nullptr ? 0 : c->native;
}

} // extern "C"

/* ---- Escaping --------------------------------------------------------- */

extern "C" {

int firebird_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                        unsigned long* tolen)
{
    (void)handle;
    // A backslash is an ordinary character in Firebird's string literals;
    // a NUL cannot be carried (the statement text would end there).
    return qdl_escape_standard(from, fromlen, to, tolen);
}

} // extern "C"

/* ---- Query and results ------------------------------------------------ */

namespace {

// Makes room in the connection's prepare descriptor for n columns.
bool firebird_priv_room(fbconn* c, int n)
{
    if (n <= c->qda->sqln)
        return true;
    XSQLDA* da = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(n)));
    if (da == nullptr)
        return false;
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
    if (c->out == c->qda)
        c->out = da;
    free(c->qda);
    c->qda = da;
    return true;
}

// Starts the automatic transaction where an earlier start failed (the
// stack always has its bottom transaction while bound).
int firebird_priv_ready(qdl_t* handle, fbconn* c)
{
    if (c->trlevel > 0 || c->tr[0] != 0)
        return 0;
    return firebird_priv_start(firebird_priv_to_handle(handle->generic), c, &c->tr[0]);
}

// Allocates and prepares `stmt` for the text in the current transaction;
// afterwards c->qda describes every column.
int firebird_priv_prepare(qdl_t* handle, fbconn* c, isc_stmt_handle* stmt, const char* text,
                          unsigned long length)
{
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    c->qda->sqld = 0;
    if (isc_dsql_allocate_statement(c->status, &db, stmt) != 0)
        return firebird_priv_fail(c);
    if (isc_dsql_prepare(c->status, &c->tr[c->trlevel], stmt, static_cast<unsigned short>(length),
                         text, fbdialect, c->qda) != 0) {
        firebird_priv_fail(c);
        firebird_priv_drop(stmt);
        return -QDL_ERR_BACKEND;
    }
    int n = c->qda->sqld;
    if (n > c->qda->sqln) {
        if (!firebird_priv_room(c, n)) {
            firebird_priv_drop(stmt);
            return -QDL_ERR_NOMEM;
        }
        if (isc_dsql_describe(c->status, stmt, fbdialect, c->qda) != 0) {
            firebird_priv_fail(c);
            firebird_priv_drop(stmt);
            return -QDL_ERR_BACKEND;
        }
    }
    return 0;
}

// The statement type of a prepared statement, or a negated error code.
int firebird_priv_type(fbconn* c, isc_stmt_handle* stmt)
{
    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    if (isc_dsql_sql_info(c->status, stmt, static_cast<short>(sizeof items), items,
                          static_cast<short>(sizeof reply), reply) != 0)
        return firebird_priv_fail(c);
    if (reply[0] != isc_info_sql_stmt_type)
        return -QDL_ERR_SIZE;
    int len = static_cast<int>(isc_vax_integer(reply + 1, 2));
    if (len < 1 || len > 4 || 3 + len > static_cast<int>(sizeof reply))
        return -QDL_ERR_SIZE;
    return static_cast<int>(isc_vax_integer(reply + 3, static_cast<short>(len)));
}

// ---- The cache of prepared statements.

void firebird_priv_forget(fbstmt* e)
{
    if (e->text == nullptr)
        return;
    firebird_priv_drop(&e->stmt);
    free(e->text);
    free(e->in);
    free(e->params);
    free(e->out);
    memset(e, 0, sizeof *e);
}

fbstmt* firebird_priv_cached(fbconn* c, const char* text, unsigned long length)
{
    for (fbstmt& e : c->cache)
        if (e.text != nullptr && e.length == length && memcmp(e.text, text, length) == 0)
            return &e;
    return nullptr;
}

// A copy of the descriptor c->qda holds after a prepare (its sqld
// columns), for a cached statement; null when out of memory.
XSQLDA* firebird_priv_copy_out(fbconn* c, XSQLDA* old)
{
    int n = c->qda->sqld;
    int room = n > 0 ? n : 1;
    if (old != nullptr && old->sqln >= room) {
        memcpy(old->sqlvar, c->qda->sqlvar, sizeof(XSQLVAR) * static_cast<size_t>(n));
        old->sqld = static_cast<ISC_SHORT>(n);
        return old;
    }
    XSQLDA* da = static_cast<XSQLDA*>(malloc(XSQLDA_LENGTH(room)));
    if (da == nullptr)
        return nullptr;
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(room);
    da->sqld = static_cast<ISC_SHORT>(n);
    memcpy(da->sqlvar, c->qda->sqlvar, sizeof(XSQLVAR) * static_cast<size_t>(n));
    free(old);
    return da;
}

// Prepares the text as a cached statement, in the free slot or that of
// the statement used longest ago.
int firebird_priv_keep(qdl_t* handle, fbconn* c, const char* text, unsigned long length,
                       unsigned long count, fbstmt** kept)
{
    fbstmt* e = &c->cache[0];
    for (fbstmt& s : c->cache) {
        if (s.text == nullptr) {
            e = &s;
            break;
        }
        if (s.used < e->used)
            e = &s;
    }
    firebird_priv_forget(e);
    size_t slots = count > 0 ? count : 1;
    e->text = static_cast<char*>(malloc(length > 0 ? length : 1));
    e->in = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(slots)));
    e->params = static_cast<fbparam*>(calloc(slots, sizeof(fbparam)));
    if (e->text == nullptr || e->in == nullptr || e->params == nullptr) {
        free(e->text);
        free(e->in);
        free(e->params);
        memset(e, 0, sizeof *e);
        return -QDL_ERR_NOMEM;
    }
    memcpy(e->text, text, length);
    e->length = length;
    e->in->version = SQLDA_VERSION1;
    e->in->sqln = static_cast<ISC_SHORT>(slots);
    int rc = firebird_priv_prepare(handle, c, &e->stmt, text, length);
    if (rc == 0 && (e->out = firebird_priv_copy_out(c, nullptr)) == nullptr)
        rc = -QDL_ERR_NOMEM;
    if (rc == 0 && isc_dsql_describe_bind(c->status, &e->stmt, fbdialect, e->in) != 0)
        rc = firebird_priv_fail(c);
    // The client counts the placeholders itself: it must agree.
    if (rc == 0 && static_cast<unsigned long>(e->in->sqld) != count)
        rc = -QDL_ERR_PARAM;
    for (unsigned long i = 0; rc == 0 && i < count; ++i) {
        e->params[i].type = static_cast<short>(e->in->sqlvar[i].sqltype & ~1);
        e->params[i].subtype = e->in->sqlvar[i].sqlsubtype;
    }
    if (rc == 0 && (e->type = firebird_priv_type(c, &e->stmt)) < 0)
        rc = e->type;
    if (rc < 0) {
        firebird_priv_forget(e);
        return rc;
    }
    e->used = ++c->clock;
    *kept = e;
    return 0;
}

// Prepares a cached statement again (the server refused it as no longer
// valid); its parameters stay as bound.
int firebird_priv_renew(qdl_t* handle, fbconn* c, fbstmt* e)
{
    firebird_priv_drop(&e->stmt);
    c->stmt = 0;
    int rc = firebird_priv_prepare(handle, c, &e->stmt, e->text, e->length);
    if (rc < 0)
        return rc;
    XSQLDA* out = firebird_priv_copy_out(c, e->out);
    if (out == nullptr)
        return -QDL_ERR_NOMEM;
    e->out = out;
    if ((rc = firebird_priv_type(c, &e->stmt)) < 0)
        return rc;
    e->type = rc;
    c->stmt = e->stmt;
    c->out = e->out;
    c->type = e->type;
    return 0;
}

// True for the refusals that mean a cached statement must be prepared
// again: the server no longer knows it, or its cursor was left open.
bool firebird_priv_stale(const ISC_STATUS* status)
{
    return !firebird_priv_lost(status) && (firebird_priv_has(status, isc_unprepared_stmt) ||
                                           firebird_priv_has(status, isc_bad_stmt_handle) ||
                                           firebird_priv_has(status, isc_bad_req_handle) ||
                                           firebird_priv_has(status, isc_dsql_cursor_open_err));
}

// Executes the statement of the text in progress in the current
// transaction, with its parameters; a cached statement that the server
// refuses as stale is prepared again once.
int firebird_priv_execute(qdl_t* handle, fbconn* c)
{
    for (int attempt = 0;; ++attempt) {
        const XSQLDA* in = c->cur != nullptr ? c->cur->in : nullptr;
        if (isc_dsql_execute(c->status, &c->tr[c->trlevel], &c->stmt, fbdialect, in) == 0)
            return 0;
        if (attempt > 0 || c->cur == nullptr || !firebird_priv_stale(c->status))
            return firebird_priv_fail(c);
        int rc = firebird_priv_renew(handle, c, c->cur);
        if (rc < 0)
            return rc;
    }
}

// Writes a long value into a new blob of the parameter's subtype in the
// current transaction; its identifier goes into p->blob.
int firebird_priv_blob_value(qdl_t* handle, fbconn* c, fbparam* p, const char* value,
                             unsigned long len)
{
    isc_db_handle db = firebird_priv_to_handle(handle->generic);
    isc_blob_handle blob = 0;
    const char bpb[] = {isc_bpb_version1,
                        isc_bpb_source_type,
                        1,
                        static_cast<char>(p->subtype),
                        isc_bpb_target_type,
                        1,
                        static_cast<char>(p->subtype)};
    if (isc_create_blob2(c->status, &db, &c->tr[c->trlevel], &blob, &p->blob,
                         static_cast<short>(sizeof bpb), bpb) != 0)
        return firebird_priv_fail(c);
    for (unsigned long at = 0; at < len;) {
        unsigned short n =
            static_cast<unsigned short>(len - at < max_segment ? len - at : max_segment);
        if (isc_put_segment(c->status, &blob, n, value + at) != 0) {
            firebird_priv_fail(c);
            ISC_STATUS_ARRAY scratch;
            isc_cancel_blob(scratch, &blob);
            return -QDL_ERR_BACKEND;
        }
        at += n;
    }
    if (isc_close_blob(c->status, &blob) != 0)
        return firebird_priv_fail(c);
    return 0;
}

// Binds the values to a cached statement's parameters, as text that the
// server converts as it converts a quoted literal (a blob parameter too
// long for a text gets a blob made here); the bytes are copied, for the
// statement runs in qdl_result.
int firebird_priv_bind_values(qdl_t* handle, fbconn* c, fbstmt* e, unsigned long count,
                              const char* const* values, const unsigned long* lengths)
{
    size_t total = 0;
    for (unsigned long i = 0; i < count; ++i) {
        if (values[i] == nullptr)
            continue;
        unsigned long len = lengths != nullptr ? lengths[i] : strlen(values[i]);
        if (len <= max_value)
            total += len;
        else if (e->params[i].type != SQL_BLOB)
            return -QDL_ERR_SIZE; // a text's length is 16 bits
    }
    if (total > c->values_size) {
        char* grown = static_cast<char*>(realloc(c->values, total));
        if (grown == nullptr)
            return -QDL_ERR_NOMEM;
        c->values = grown;
        c->values_size = total;
    }
    size_t at = 0;
    for (unsigned long i = 0; i < count; ++i) {
        XSQLVAR* v = &e->in->sqlvar[i];
        fbparam* p = &e->params[i];
        v->sqlind = &p->ind;
        v->sqlscale = 0;
        if (values[i] == nullptr) {
            p->ind = -1;
            v->sqltype = SQL_TEXT + 1;
            v->sqlsubtype = 0;
            v->sqllen = 0;
            v->sqldata = firebird_priv_nothing;
            continue;
        }
        p->ind = 0;
        unsigned long len = lengths != nullptr ? lengths[i] : strlen(values[i]);
        if (len > max_value) {
            int rc = firebird_priv_blob_value(handle, c, p, values[i], len);
            if (rc < 0)
                return rc;
            v->sqltype = SQL_BLOB + 1;
            v->sqlsubtype = p->subtype;
            v->sqllen = static_cast<ISC_SHORT>(sizeof p->blob);
            v->sqldata = reinterpret_cast<char*>(&p->blob);
            continue;
        }
        v->sqltype = SQL_TEXT + 1;
        v->sqlsubtype = 0; // the connection's character set, as a literal's
        v->sqllen = static_cast<ISC_SHORT>(len);
        if (len == 0) {
            v->sqldata = firebird_priv_nothing;
        } else {
            memcpy(c->values + at, values[i], len);
            v->sqldata = c->values + at;
            at += len;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int firebird_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    fbconn* c = firebird_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    firebird_priv_release(c); // one left by a text whose result failed or was not asked for
    // The client takes the text up to a NUL: none may stand inside it.
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    if (length > max_text)
        return -QDL_ERR_SIZE;
    int rc = firebird_priv_ready(handle, c);
    if (rc < 0)
        return rc;
    rc = firebird_priv_prepare(handle, c, &c->stmt, query, length);
    if (rc < 0)
        return rc;
    c->out = c->qda;
    c->numstmt = 1;
    return 0;
}

} // extern "C"

namespace {

// The text rebuilt with each value as a quoted literal (NULL for a null
// one), for a statement whose parameters the server cannot describe
// ("SELECT ? FROM RDB$DATABASE": data type unknown).  A literal is what a
// text parameter stands for, so the server converts the values alike.
int firebird_priv_literals(qdl_t* handle, const char* query, unsigned long length,
                           const char* const* values, const unsigned long* lengths)
{
    size_t total = length;
    unsigned long count = 0;
    qdlsql::placeholders(query, length, firebird_priv_sql_flags, [&](size_t) {
        const char* v = values[count];
        size_t len = v == nullptr ? 0 : lengths != nullptr ? lengths[count] : strlen(v);
        total += v == nullptr ? 4 : 2 * len + 2;
        ++count;
    });
    if (total > max_text * 2 + 1)
        return -QDL_ERR_SIZE;
    char* text = static_cast<char*>(malloc(total + 1));
    if (text == nullptr)
        return -QDL_ERR_NOMEM;
    size_t out = 0, from = 0;
    unsigned long n = 0;
    int rc = 0;
    qdlsql::placeholders(query, length, firebird_priv_sql_flags, [&](size_t at) {
        memcpy(text + out, query + from, at - from);
        out += at - from;
        from = at + 1;
        const char* v = values[n];
        if (v == nullptr) {
            memcpy(text + out, "NULL", 4);
            out += 4;
        } else if (rc == 0) {
            unsigned long len = lengths != nullptr ? lengths[n] : strlen(v);
            unsigned long room = static_cast<unsigned long>(total + 1 - out - 1);
            text[out++] = '\'';
            rc = qdl_escape_standard(v, len, text + out, &room);
            if (rc == 0)
                out += room;
            text[out++] = '\'';
        }
        ++n;
    });
    memcpy(text + out, query + from, length - from);
    out += length - from;
    if (rc == 0)
        rc = firebird_qdl_query(handle, text, static_cast<unsigned long>(out));
    free(text);
    return rc;
}

// Ends the current transaction by commit or rollback.  Above level 0 the
// level falls by one; at level 0 the automatic transaction is started
// again at once, so the stack always has its bottom transaction.
int firebird_priv_end(qdl_t* handle, fbconn* c, bool commit)
{
    isc_tr_handle* tr = &c->tr[c->trlevel];
    ISC_STATUS rc =
        commit ? isc_commit_transaction(c->status, tr) : isc_rollback_transaction(c->status, tr);
    if (rc != 0)
        return firebird_priv_fail(c);
    if (c->trlevel > 0) {
        --c->trlevel;
        return 0;
    }
    return firebird_priv_start(firebird_priv_to_handle(handle->generic), c, &c->tr[0]);
}

// Carries out a statement without columns: transaction statements on the
// stack, everything else executed in the current transaction.
int firebird_priv_run(qdl_t* handle, fbconn* c, int type)
{
    switch (type) {
    case isc_info_sql_stmt_start_trans:
        if (c->trlevel >= FIREBIRD_TRLEVELS - 1)
            return -QDL_ERR_SIZE;
        ++c->trlevel;
        if (firebird_priv_start(firebird_priv_to_handle(handle->generic), c, &c->tr[c->trlevel]) <
            0) {
            --c->trlevel; // go on in the transaction below
            return -QDL_ERR_BACKEND;
        }
        return QDL_RES_NOROWS;
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: {
        int rc = firebird_priv_end(handle, c, type == isc_info_sql_stmt_commit);
        return rc < 0 ? rc : QDL_RES_NOROWS;
    }
    case isc_info_sql_stmt_ddl:
        // A kept statement holds the objects it uses: Firebird refuses to
        // change them while it lives, and it would not see the change.
        for (fbstmt& e : c->cache)
            if (&e != c->cur)
                firebird_priv_forget(&e);
        break;
    default:
        break;
    }
    int rc = firebird_priv_execute(handle, c);
    return rc < 0 ? rc : QDL_RES_NOROWS;
}

// Makes the result of a statement with columns, after opening its cursor,
// and frees one (defined with the rows).
int firebird_priv_open_rows(fbconn* c, qdl_result_t** result);
void firebird_priv_result_free(fbconn* c, qdl_result_t* result);

} // namespace

extern "C" {

int firebird_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                              unsigned long count, const char* const* values,
                              const unsigned long* lengths)
{
    fbconn* c = firebird_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    firebird_priv_release(c);
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    if (length > max_text)
        return -QDL_ERR_SIZE;
    if (firebird_priv_ready(handle, c) < 0)
        return -QDL_ERR_BACKEND;
    fbstmt* e = firebird_priv_cached(c, query, length);
    if (e != nullptr && static_cast<unsigned long>(e->in->sqld) != count)
        return -QDL_ERR_PARAM;
    if (e == nullptr) {
        // A text met for the first time: one statement (a second one, or
        // placeholders other than `count`, are refused before anything is
        // sent); a kept text has passed already.
        qdlsql::Shape shape = qdlsql::shape(query, length, firebird_priv_sql_flags);
        if (shape.several || shape.placeholders != count)
            return -QDL_ERR_PARAM;
        int rc = firebird_priv_keep(handle, c, query, length, count, &e);
        if (rc == -QDL_ERR_BACKEND && firebird_priv_has(c->status, isc_dsql_datatype_err))
            return firebird_priv_literals(handle, query, length, values, lengths);
        if (rc < 0)
            return rc;
    }
    int rc = firebird_priv_bind_values(handle, c, e, count, values, lengths);
    if (rc < 0)
        return rc;
    e->used = ++c->clock;
    c->cur = e;
    c->stmt = e->stmt;
    c->out = e->out;
    c->type = e->type;
    c->numstmt = 1;
    return 0;
}

int firebird_qdl_cancel(qdl_t* handle)
{
    fbconn* c = firebird_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Its own status vector: the connection's thread may be using the
    // connection's.  The lock keeps unbind from detaching meanwhile (a
    // handle number given back could be another connection's next).
    int rc = 0;
    pthread_mutex_lock(&c->cancel_lock);
    if (handle->generic != nullptr) {
        ISC_STATUS_ARRAY status;
        isc_db_handle db = firebird_priv_to_handle(handle->generic);
        if (fb_cancel_operation(status, &db, fb_cancel_raise) != 0 &&
            status[1] != isc_nothing_to_cancel)
            rc = -QDL_ERR_BACKEND;
    }
    pthread_mutex_unlock(&c->cancel_lock);
    return rc;
}

int firebird_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                        unsigned long chunk)
{
    (void)timeout;
    (void)chunk;
    fbconn* c = firebird_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->numstmt == 0)
        return QDL_RES_DONE;
    --c->numstmt;
    if (c->out->sqld > 0) {
        int rc = firebird_priv_execute(handle, c);
        return rc < 0 ? rc : firebird_priv_open_rows(c, result);
    }
    int type = c->type >= 0 ? c->type : firebird_priv_type(c, &c->stmt);
    int rc = type < 0 ? type : firebird_priv_run(handle, c, type);
    if (rc < 0)
        return rc;
    memset(&c->norows, 0, sizeof c->norows);
    *result = &c->norows;
    return rc;
}

int firebird_qdl_result_finish(qdl_result_t* result)
{
    qdl_t* handle = result->handle;
    fbconn* c = firebird_priv_conn(result);
    fbaux* a = firebird_priv_res(result);
    if (c != nullptr) {
        if (c->stmt != 0) {
            if (c->cur != nullptr) {
                // The cache keeps the statement; its cursor is closed (a
                // cursor the server closed already answers a refusal
                // that means nothing here).
                if (a != nullptr && a->cursor) {
                    ISC_STATUS_ARRAY scratch;
                    isc_dsql_free_statement(scratch, &c->stmt, DSQL_close);
                }
                c->stmt = 0;
                c->cur = nullptr;
            } else if (firebird_priv_again(c, [&] {
                           return isc_dsql_free_statement(c->status, &c->stmt, DSQL_drop);
                       }) != 0) {
                goto failed;
            }
            c->stmt = 0;
        }
        // (A commit that went through has cleared tr[0]: a second try only
        // starts the next transaction.)
        if (c->trlevel == 0) {
            if (c->tr[0] != 0 && firebird_priv_again(c, [&] {
                                     return isc_commit_transaction(c->status, &c->tr[0]);
                                 }) != 0)
                goto failed;
            if (firebird_priv_start(firebird_priv_to_handle(handle->generic), c, &c->tr[0]) < 0)
                goto failed_noted;
        }
    }
    firebird_priv_result_free(c, result);
    return 0;
failed:
    firebird_priv_fail(c);
failed_noted:
    // A connection that is gone cannot finish anything later: the result
    // goes now.  Otherwise it stays for another try.
    if (c->errclass < 0) {
        c->stmt = 0;
        c->cur = nullptr;
        firebird_priv_result_free(c, result);
    }
    return -QDL_ERR_BACKEND;
}

uint64_t firebird_qdl_rows_affected(qdl_result_t* result)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr || c->stmt == 0)
        return 0;
    const char items[] = {isc_info_sql_records, isc_info_end};
    char reply[64] = {};
    ISC_STATUS_ARRAY status;
    if (isc_dsql_sql_info(status, &c->stmt, static_cast<short>(sizeof items), items,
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

} // extern "C"

/* ---- Rows and values -------------------------------------------------- */

namespace {

constexpr size_t firebird_priv_align(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

template <typename T> size_t firebird_priv_max(T a, size_t b)
{
    return static_cast<size_t>(a) > b ? static_cast<size_t>(a) : b;
}

// How a column is read, and the size of its value buffer: room for the
// native value and for its longest text with the terminator.
size_t firebird_priv_collength(const XSQLVAR* var, fbcol* k)
{
    int scale = var->sqlscale < 0 ? -var->sqlscale : 0;
    size_t len = static_cast<size_t>(var->sqllen);
    k->scale = static_cast<short>(scale);
    k->size = len;
    switch (var->sqltype & ~1) {
    case SQL_VARYING:
        k->kind = FB_KIND_VARYING;
        return len + 3;
    case SQL_SHORT:
        k->kind = FB_KIND_SHORT;
        return firebird_priv_max(qdlfmt::scaled_chars<int16_t>(scale), len);
    case SQL_LONG:
        k->kind = FB_KIND_LONG;
        return firebird_priv_max(qdlfmt::scaled_chars<int32_t>(scale), len);
    case SQL_INT64:
        k->kind = FB_KIND_INT64;
        return firebird_priv_max(qdlfmt::scaled_chars<int64_t>(scale), len);
    case SQL_FLOAT:
        k->kind = FB_KIND_FLOAT;
        return firebird_priv_max(qdlfmt::fixed_chars<float>, len);
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        k->kind = FB_KIND_DOUBLE;
        return firebird_priv_max(qdlfmt::fixed_chars<double>, len);
    case SQL_TIMESTAMP:
        k->kind = FB_KIND_TIMESTAMP;
        return firebird_priv_max(qdlfmt::timestamp_chars, len);
    case SQL_TYPE_DATE:
        k->kind = FB_KIND_DATE;
        return firebird_priv_max(qdlfmt::date_chars, len);
    case SQL_TYPE_TIME:
        k->kind = FB_KIND_TIME;
        return firebird_priv_max(qdlfmt::time_chars, len);
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD:
        k->kind = FB_KIND_ID;
        return len + 1;
    default: // SQL_TEXT keeps the server's padding; other types their bytes
        k->kind = FB_KIND_BYTES;
        return len + 1;
    }
}

// Frees a result: the record and all that hangs from it are one block
// (and a result without columns is the connection's own record).
void firebird_priv_result_free(fbconn* c, qdl_result_t* result)
{
    if (c == nullptr || result != &c->norows)
        free(result);
}

int firebird_priv_open_rows(fbconn* c, qdl_result_t** result)
{
    const XSQLDA* src = c->out;
    int n = src->sqld;
    size_t aux_at = firebird_priv_align(sizeof(qdl_result_t));
    size_t col_at = firebird_priv_align(aux_at + sizeof(fbaux));
    size_t ind_at = firebird_priv_align(col_at + sizeof(fbcol) * static_cast<size_t>(n));
    size_t da_at = firebird_priv_align(ind_at + sizeof(short) * static_cast<size_t>(n));
    size_t total = firebird_priv_align(da_at + XSQLDA_LENGTH(n));
    for (int i = 0; i < n; ++i) {
        fbcol k;
        total += firebird_priv_align(firebird_priv_collength(&src->sqlvar[i], &k));
    }
    char* block = static_cast<char*>(calloc(1, total));
    if (block == nullptr) {
        if (c->cur != nullptr) {
            ISC_STATUS_ARRAY scratch;
            isc_dsql_free_statement(scratch, &c->stmt, DSQL_close);
        }
        return -QDL_ERR_NOMEM;
    }
    qdl_result_t* r = reinterpret_cast<qdl_result_t*>(block);
    fbaux* a = reinterpret_cast<fbaux*>(block + aux_at);
    a->col = reinterpret_cast<fbcol*>(block + col_at);
    a->nullind = reinterpret_cast<short*>(block + ind_at);
    a->n = n;
    a->cursor = true;
    XSQLDA* da = reinterpret_cast<XSQLDA*>(block + da_at);
    da->version = SQLDA_VERSION1;
    da->sqln = da->sqld = static_cast<ISC_SHORT>(n);
    memcpy(da->sqlvar, src->sqlvar, sizeof(XSQLVAR) * static_cast<size_t>(n));
    char* buf = block + firebird_priv_align(da_at + XSQLDA_LENGTH(n));
    for (int i = 0; i < n; ++i) {
        XSQLVAR* var = &da->sqlvar[i];
        fbcol* k = &a->col[i];
        size_t bytes = firebird_priv_collength(var, k);
        var->sqldata = buf;
        var->sqlind = &a->nullind[i];
        k->data = buf;
        k->text = k->kind == FB_KIND_VARYING ? buf + 2 : buf;
        buf += firebird_priv_align(bytes);
    }
    r->generic = da;
    r->aux = a;
    *result = r;
    return QDL_RES_ROWS;
}

template <typename T> T firebird_priv_native(const char* data)
{
    T v;
    memcpy(&v, data, sizeof v);
    return v;
}

// The text of the current row's value of column k, in place; its length.
inline unsigned long firebird_priv_text(fbcol* k)
{
    char* data = k->data;
    switch (k->kind) {
    case FB_KIND_VARYING: {
        unsigned short len = firebird_priv_native<unsigned short>(data);
        if (len > k->size)
            len = static_cast<unsigned short>(k->size);
        data[len + 2] = '\0';
        return len;
    }
    case FB_KIND_SHORT:
        return qdlfmt::put_scaled(data, firebird_priv_native<int16_t>(data), k->scale);
    case FB_KIND_LONG:
        return qdlfmt::put_scaled(data, firebird_priv_native<int32_t>(data), k->scale);
    case FB_KIND_INT64:
        return qdlfmt::put_scaled(data, firebird_priv_native<int64_t>(data), k->scale);
    case FB_KIND_FLOAT:
        return qdlfmt::put_fixed(data, firebird_priv_native<float>(data));
    case FB_KIND_DOUBLE:
        return qdlfmt::put_fixed(data, firebird_priv_native<double>(data));
    case FB_KIND_TIMESTAMP: {
        ISC_TIMESTAMP ts = firebird_priv_native<ISC_TIMESTAMP>(data);
        struct tm tm = {};
        isc_decode_timestamp(&ts, &tm);
        return qdlfmt::put_timestamp(
            data, tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1),
            static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
            static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
            ts.timestamp_time % ISC_TIME_SECONDS_PRECISION, 4);
    }
    case FB_KIND_DATE: {
        ISC_DATE d = firebird_priv_native<ISC_DATE>(data);
        struct tm tm = {};
        isc_decode_sql_date(&d, &tm);
        return qdlfmt::put_date(data, tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday));
    }
    case FB_KIND_TIME: {
        ISC_TIME t = firebird_priv_native<ISC_TIME>(data);
        struct tm tm = {};
        isc_decode_sql_time(&t, &tm);
        return qdlfmt::put_time(data, static_cast<unsigned>(tm.tm_hour),
                                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
                                t % ISC_TIME_SECONDS_PRECISION, 4);
    }
    case FB_KIND_ID:
    case FB_KIND_BYTES:
    default:
        return k->size; // left as delivered, terminated once at set-up
    }
}

} // namespace

extern "C" {

int firebird_qdl_row_fetch(qdl_result_t* result)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr)
        return QDL_ROW_DONE; // a statement without columns has no rows
    ISC_STATUS rc =
        isc_dsql_fetch(c->status, &c->stmt, fbdialect, static_cast<XSQLDA*>(result->generic));
    if (rc == 100 || rc == isc_req_sync)
        return QDL_ROW_DONE;
    if (rc != 0)
        return firebird_priv_fail(c);
    for (int i = 0; i < a->n; ++i) {
        fbcol* k = &a->col[i];
        k->len = a->nullind[i] == -1 ? 0 : firebird_priv_text(k);
    }
    return QDL_ROW_NEXT;
}

unsigned long firebird_qdl_column_count(qdl_result_t* result)
{
    fbaux* a = firebird_priv_res(result);
    return a == nullptr ? 0 : static_cast<unsigned long>(a->n);
}

const char* firebird_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr || pos >= static_cast<unsigned long>(a->n))
        return nullptr;
    XSQLVAR* var = &static_cast<XSQLDA*>(result->generic)->sqlvar[pos];
    int n = var->aliasname_length;
    var->aliasname[n < 0 ? 0 : n > 31 ? 31 : n] = '\0';
    return var->aliasname;
}

int firebird_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr || pos >= static_cast<unsigned long>(a->n))
        return -QDL_ERR_PARAM;
    const XSQLVAR* var = &static_cast<XSQLDA*>(result->generic)->sqlvar[pos];
    switch (var->sqltype & ~1) {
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
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr || pos >= static_cast<unsigned long>(a->n))
        return 0;
    return a->col[pos].len;
}

const char* firebird_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr || pos >= static_cast<unsigned long>(a->n) || a->nullind[pos] == -1)
        return nullptr;
    return a->col[pos].text;
}

} // extern "C"

/* ---- The tables ------------------------------------------------------- */

extern "C" {

const qdl_basic_ops firebird_qdl_basic_ops = {
    firebird_qdl_init,   /* init: checks host and port, server prefix "host/port:" or "host:" */
    firebird_qdl_bind,   /* bind: attaches prefix + database, starts the automatic transaction */
    firebird_qdl_unbind, /* unbind: drops kept statements, rolls back every transaction, detaches */
    firebird_qdl_finish, /* finish: unbinds if still bound, frees the private record */
    firebird_qdl_get_option,    /* get_option: from firebird_priv_options */
    firebird_qdl_set_option,    /* set_option: the connect and statement time limits */
    firebird_qdl_error,         /* error: the last failure's messages, each with ". " */
    firebird_qdl_error_type,    /* error_type: -1 for a lost attachment, else 1 */
    firebird_qdl_escape,        /* escape: quotes doubled, backslashes kept, NUL refused */
    firebird_qdl_query,         /* query: prepares one statement in the current transaction */
    firebird_qdl_result,        /* result: executes it, or handles a transaction statement */
    firebird_qdl_result_finish, /* result_finish: ends the statement; commits at level 0 */
    firebird_qdl_row_fetch,     /* row_fetch: fetches and converts to text in place */
    firebird_qdl_rows_affected, /* rows_affected: insert + update + delete counts */
    firebird_qdl_column_count,  /* column_count */
    firebird_qdl_column_name,   /* column_name: the alias, at most 31 characters */
    firebird_qdl_column_type,   /* column_type: by SQL type and scale */
    firebird_qdl_field_length,  /* field_length: length of the value's text (8 for blobs) */
    firebird_qdl_field_value,   /* field_value: text; blob identifier; null for NULL */
};

const qdl_ext_ops firebird_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    firebird_priv_options,       /* options: the table get_option and set_option answer from */
    firebird_priv_option_count,  /* option_count */
    firebird_priv_sql_flags,     /* sql_flags: q'{...}' texts beside the standard quoting */
    firebird_qdl_query_params,   /* query_params: kept statements, values bound as text */
    firebird_qdl_cancel,         /* cancel: fb_cancel_operation from any thread */
    firebird_qdl_error_sqlstate, /* error_sqlstate: fb_sqlstate of the last failure */
    firebird_qdl_error_native,   /* error_native: its first ISC error code */
    nullptr,                     /* set_notice: Firebird sends no notices */
    nullptr,                     /* command_tag: Firebird has none ("") */
};

} // extern "C"
