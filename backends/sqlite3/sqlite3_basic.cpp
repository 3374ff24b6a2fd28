/*
 * SQLite3 backend: the operations, sqlite3_qdl_basic_ops and
 * sqlite3_qdl_ext_ops.
 *
 * A text is copied at query; each result call prepares the next statement
 * of it and steps it once, so a statement has run to its first row before
 * its result is handed out.  The code of that first step waits in sconn
 * for the first row_fetch.  Texts with parameters are prepared once and
 * kept in a small cache per connection, keyed by the text.
 *
 * Connections are opened in SQLite's multi-thread mode (no mutex of the
 * connection's own): a connection is used by one thread at a time, which
 * the library requires anyway.  The one call that comes from elsewhere,
 * cancel, touches only atomics and sqlite3_interrupt, which SQLite allows
 * from any thread (and which is one atomic store, so a signal handler may
 * call it too).
 */
#include "sqlite3backend.h"

#include "qdlfmt.h"
#include "qdlsql.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>

/*
 * The private result record: the record handed out, and beside it what the
 * field operations need, so that reading a field takes one SQLite call for
 * its value (and one for the length of a text or blob).  Allocated as one
 * block with a field slot per column.
 */
struct sqlite3_priv_field {
    const char* value;    /* the value handed out for the current row */
    unsigned long length; /* its length */
    uint64_t row;         /* the row stamp the slot was filled for */
    char text[32];        /* the text of an integer or REAL value */
};

struct sres {
    qdl_result_t result;   /* first: the record handed out */
    sqlite3_stmt* st;      /* the statement (also in result.generic) */
    unsigned long columns; /* its column count */
    unsigned long slots;   /* field slots allocated after the record */
    uint64_t row;          /* stamp of the current row (sconn::rows) */
    int64_t before;        /* total changes before the statement ran */
    bool cached;           /* the statement belongs to the cache: reset it, never finalize */
    bool done;             /* the statement has ended: never step it again */
    sqlite3_priv_field* fields;
};

namespace {

// Messages for the time no failure has been recorded (or no text could be
// kept for it).
const char* const sqlite3_qdl_errmsg[] = {
    "Unknown error",
    "Invalid parameter",
    "Opening database failed",
};

// Why a handler stopped a statement.
enum sqlite3_priv_stop { stop_none = 0, stop_cancel = 1, stop_limit = 2 };

// The progress handler runs every this many virtual machine steps.
constexpr int sqlite3_priv_progress_steps = 1000;

sconn* sqlite3_priv_conn(qdl_t* handle)
{
    return static_cast<sconn*>(handle->aux);
}

sconn* sqlite3_priv_conn(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : sqlite3_priv_conn(result->handle);
}

sres* sqlite3_priv_res(qdl_result_t* result)
{
    return reinterpret_cast<sres*>(result);
}

sqlite3* sqlite3_priv_db(qdl_t* handle)
{
    return static_cast<sqlite3*>(handle->generic);
}

int64_t sqlite3_priv_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Defined in the sections below, used before them.
void sqlite3_priv_fail_db(sconn* c, sqlite3* db, bool prepare);
void sqlite3_priv_fail_stopped(sconn* c);
void sqlite3_priv_fail_open(sconn* c, sqlite3* db);
void sqlite3_priv_release_res(sconn* c);
void sqlite3_priv_drop_cache(sconn* c);
void sqlite3_priv_drop_text(sconn* c);
void sqlite3_priv_end_text(sconn* c);

} // namespace

/* ---- Connection ------------------------------------------------------- */

namespace {

// True when `path` is a URI filename (SQLite reads a path that begins with
// "file:" as one) with a "vfs" parameter: that would pick the code that
// handles the file from whatever the process has registered.  Keys are
// decoded as SQLite decodes them (%HH; a %00 ends the key).
bool sqlite3_priv_names_vfs(const char* path)
{
    if (strncmp(path, "file:", 5) != 0)
        return false;
    const char* p = path + strcspn(path, "?#");
    if (*p != '?')
        return false;
    ++p;
    while (*p != '\0' && *p != '#') {
        char key[4];
        size_t n = 0;
        bool cut = false, long_key = false;
        for (; *p != '\0' && *p != '#' && *p != '&' && *p != '='; ++p) {
            char ch = *p;
            if (ch == '%' && isxdigit(static_cast<unsigned char>(p[1])) &&
                isxdigit(static_cast<unsigned char>(p[2]))) {
                char hex[3] = {p[1], p[2], '\0'};
                ch = static_cast<char>(strtol(hex, nullptr, 16));
                p += 2;
                if (ch == '\0')
                    cut = true;
            }
            if (cut)
                continue;
            if (n < sizeof key)
                key[n++] = ch;
            else
                long_key = true;
        }
        if (!long_key && n == 3 && memcmp(key, "vfs", 3) == 0)
            return true;
        // Skip the value.
        while (*p != '\0' && *p != '#' && *p != '&')
            ++p;
        if (*p == '&')
            ++p;
    }
    return false;
}

// The lock wait: sleeps (never spins) until the lock is free, the caller's
// limit for this qdl_result is spent, the statement is cancelled or the
// statement time limit has passed.  Answers 0 to give up (SQLITE_BUSY).
int sqlite3_priv_busy(void* arg, int count)
{
    static const int delays_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    sconn* c = static_cast<sconn*>(arg);
    int64_t now = sqlite3_priv_now();
    if (count == 0)
        c->busy_since = now;
    if (c->cancels.load() != c->cancels_seen) {
        c->stopped = stop_cancel;
        return 0;
    }
    if (c->deadline != 0 && now >= c->deadline) {
        c->stopped = stop_limit;
        return 0;
    }
    int64_t left = INT64_MAX;
    if (c->busy_ms >= 0)
        left = c->busy_since + static_cast<int64_t>(c->busy_ms) * 1000000 - now;
    if (c->deadline != 0 && c->deadline - now < left)
        left = c->deadline - now;
    if (left <= 0)
        return 0;
    size_t step = static_cast<size_t>(count);
    int64_t delay =
        static_cast<int64_t>(delays_ms[step < sizeof delays_ms / sizeof delays_ms[0]
                                           ? step
                                           : sizeof delays_ms / sizeof delays_ms[0] - 1]) *
        1000000;
    if (delay > left)
        delay = left;
    struct timespec ts = {static_cast<time_t>(delay / 1000000000),
                          static_cast<long>(delay % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 1;
}

// The progress handler: stops the running statement when it has been
// cancelled (also a cancel that came before SQLite's own flag could take)
// or when the statement time limit has passed.
int sqlite3_priv_progress(void* arg)
{
    sconn* c = static_cast<sconn*>(arg);
    if (c->cancels.load(std::memory_order_relaxed) != c->cancels_seen) {
        c->stopped = stop_cancel;
        return 1;
    }
    if (c->deadline != 0 && sqlite3_priv_now() >= c->deadline) {
        c->stopped = stop_limit;
        return 1;
    }
    return 0;
}

} // namespace

int sqlite3_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    sconn* c = static_cast<sconn*>(calloc(1, sizeof(sconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    handle->generic = nullptr;
    if (host != nullptr) {
        size_t len = strlen(host);
        c->path = static_cast<char*>(malloc(len + 1));
        if (c->path == nullptr) {
            free(c);
            return -QDL_ERR_NOMEM;
        }
        memcpy(c->path, host, len + 1);
        c->pathlen = static_cast<int>(len);
    }
    handle->aux = c;
    return 0;
}

int sqlite3_qdl_bind(qdl_t* handle, const char* database, const char* /*who*/, const char* /*cred*/,
                     int method)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    if (database != nullptr) {
        size_t len = strlen(database);
        char* path =
            static_cast<char*>(realloc(c->path, static_cast<size_t>(c->pathlen) + len + 1));
        if (path == nullptr)
            return -QDL_ERR_NOMEM;
        memcpy(path + c->pathlen, database, len + 1);
        c->path = path;
    }
    if (c->path == nullptr)
        return -QDL_ERR_PARAM; // neither a host nor a database: nothing to open
    if (sqlite3_priv_names_vfs(c->path))
        return -QDL_ERR_PARAM;
    sqlite3* db = nullptr;
    c->err = sqlite3_open_v2(
        c->path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (c->err != SQLITE_OK) {
        sqlite3_priv_fail_open(c, db);
        sqlite3_close(db); // open hands out a handle even when it fails
        return c->err == SQLITE_NOMEM ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
    }
    sqlite3_busy_handler(db, sqlite3_priv_busy, c);
    sqlite3_progress_handler(db, sqlite3_priv_progress_steps, sqlite3_priv_progress, c);
    handle->generic = db;
    c->live.store(db);
    return 0;
}

int sqlite3_qdl_unbind(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    sqlite3* db = sqlite3_priv_db(handle);
    // No cancel may reach the database once it is closed.
    c->live.store(nullptr);
    while (c->cancelling.load() != 0)
        std::this_thread::yield();
    sqlite3_priv_release_res(c);
    sqlite3_priv_drop_cache(c);
    sqlite3_priv_drop_text(c);
    sqlite3_priv_end_text(c);
    int pending = c->err;
    c->err = sqlite3_close(db);
    if (c->err != SQLITE_OK) {
        // Results still open: the database stays, and so does the first
        // step an open result has not fetched yet.
        sqlite3_priv_fail_db(c, db, false);
        c->err = pending;
        c->live.store(db);
        return -QDL_ERR_BACKEND;
    }
    handle->generic = nullptr;
    free(c->stmt);
    c->stmt = nullptr;
    c->stmtsize = 0;
    free(c->spare);
    c->spare = nullptr;
    return 0;
}

int sqlite3_qdl_finish(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Finished while bound: close the database first, or it would stay
    // open with nothing left to reach it.  With results still open that
    // fails, and the connection stays as it is.
    if (handle->generic != nullptr && sqlite3_qdl_unbind(handle) < 0)
        return -QDL_ERR_BACKEND;
    free(c->path);
    free(c->stmt);
    free(c->values);
    free(c->spare);
    free(c);
    handle->aux = nullptr;
    return 0;
}

/* ---- Options ---------------------------------------------------------- */

namespace {

int sqlite3_priv_get_thread_safe(qdl_t*, int* value)
{
    // Separate connections in separate threads: SQLite's multi-thread and
    // serialized builds both allow it.
    *value = sqlite3_threadsafe() != 0 ? 1 : 0;
    return 0;
}

int sqlite3_priv_set_multi(qdl_t*, const void* value)
{
    // Several statements per text are always allowed.
    return *static_cast<const int*>(value) == 1 ? 0 : -QDL_ERR_OPTWR;
}

int sqlite3_priv_set_connect_timeout(qdl_t*, const void*)
{
    // Read as "not supported"; there is nothing to connect to.
    return -QDL_ERR_OPTION;
}

// The statement time limit: the progress and lock-wait handlers stop a
// statement once the text's deadline has passed.
int sqlite3_priv_set_limit(qdl_t* handle, const void* value)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    int ms = *static_cast<const int*>(value);
    if (ms < 0)
        return -QDL_ERR_OPTWR;
    c->limit_ms = ms;
    if (c->text)
        c->deadline = ms > 0 ? sqlite3_priv_now() + int64_t{ms} * 1000000 : 0;
    return 0;
}

const qdldrv_option sqlite3_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 0, sqlite3_priv_get_thread_safe, nullptr},
    {QDL_OPT_TLS, 0, nullptr, nullptr},
    {QDL_OPT_MULTI_STATEMENTS, 1, nullptr, sqlite3_priv_set_multi},
    {QDL_OPT_PAGED_RESULTS, 0, nullptr, nullptr},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 0, nullptr, sqlite3_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, sqlite3_priv_set_limit},
};
constexpr unsigned long sqlite3_priv_option_count =
    sizeof sqlite3_priv_options / sizeof sqlite3_priv_options[0];

} // namespace

int sqlite3_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(sqlite3_priv_options, sqlite3_priv_option_count, handle, option,
                             value);
}

int sqlite3_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_set_option(sqlite3_priv_options, sqlite3_priv_option_count, handle, option,
                             value);
}

/* ---- Errors ----------------------------------------------------------- */

namespace {

// Appends `text` to the message in c->msg from offset `at`, cut where a
// UTF-8 character begins when it does not fit; answers the new end.
size_t sqlite3_priv_append(sconn* c, size_t at, const char* text)
{
    size_t len = strlen(text);
    if (at + len >= sizeof c->msg) {
        len = sizeof c->msg - 1 - at;
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xc0) == 0x80)
            --len;
    }
    memcpy(c->msg + at, text, len);
    c->msg[at + len] = '\0';
    c->fail_text = c->msg;
    return at + len;
}

// Records a failure: its extended code and a copy of its text, so that
// error, error_type, error_sqlstate and error_native describe the same
// failure whatever runs after it.  Nothing is allocated: a failure keeps
// no memory of its own.
void sqlite3_priv_fail(sconn* c, int code, const char* text, bool prepare)
{
    c->fail_code = code;
    c->fail_prepare = prepare;
    sqlite3_priv_append(c, 0, text);
}

// Records that a handler (or result) stopped the statement.
void sqlite3_priv_fail_stopped(sconn* c)
{
    sqlite3_priv_fail(c, SQLITE_INTERRUPT,
                      c->stopped == stop_limit ? "interrupted: statement time limit reached"
                                               : sqlite3_errstr(SQLITE_INTERRUPT),
                      false);
}

// Records the failure SQLite reports on `db`.  A statement a handler
// stopped is told as such: SQLite's lock wait reports the lock, the
// progress handler a bare interruption.
void sqlite3_priv_fail_db(sconn* c, sqlite3* db, bool prepare)
{
    int code = sqlite3_extended_errcode(db);
    int primary = code & 0xff;
    if (c->stopped != stop_none && (primary == SQLITE_BUSY || primary == SQLITE_INTERRUPT))
        sqlite3_priv_fail_stopped(c);
    else
        sqlite3_priv_fail(c, code, sqlite3_errmsg(db), prepare);
}

// Records why opening `path` failed: the path, SQLite's reason, and the
// system's where it tells one.
void sqlite3_priv_fail_open(sconn* c, sqlite3* db)
{
    c->fail_code = sqlite3_extended_errcode(db);
    c->fail_prepare = false;
    size_t at = sqlite3_priv_append(c, 0, "unable to open database \"");
    at = sqlite3_priv_append(c, at, c->path);
    at = sqlite3_priv_append(c, at, "\": ");
    at = sqlite3_priv_append(c, at, sqlite3_errmsg(db));
    int errnum = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (errnum != 0) {
        char buf[200];
        at = sqlite3_priv_append(c, at, " (");
        at = sqlite3_priv_append(c, at, strerror_r(errnum, buf, sizeof buf));
        sqlite3_priv_append(c, at, ")");
    }
}

const char* sqlite3_priv_sqlstate(int code, bool prepare)
{
    switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return "23505";
    case SQLITE_CONSTRAINT_NOTNULL:
        return "23502";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return "23503";
    case SQLITE_CONSTRAINT_CHECK:
        return "23514";
    case SQLITE_BUSY_SNAPSHOT:
        return "40001";
    case SQLITE_ABORT_ROLLBACK:
        return "40000";
    default:
        break;
    }
    switch (code & 0xff) {
    case SQLITE_OK:
        return "";
    case SQLITE_CONSTRAINT:
        return "23000";
    case SQLITE_ERROR:
        // SQLite's generic code: a statement it cannot prepare (syntax, a
        // missing table or column) or a failure while it runs.
        return prepare ? "42000" : "HY000";
    case SQLITE_AUTH:
        return "42501";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "55P03";
    case SQLITE_INTERRUPT:
        return "57014";
    case SQLITE_READONLY:
        return "25006";
    case SQLITE_TOOBIG:
        return "54000";
    case SQLITE_MISMATCH:
        return "22000";
    case SQLITE_RANGE:
        return "07009";
    case SQLITE_NOMEM:
        return "53200";
    case SQLITE_FULL:
        return "53100";
    case SQLITE_IOERR:
    case SQLITE_NOLFS:
        return "58030";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "XX001";
    case SQLITE_CANTOPEN:
        return "08001";
    default:
        return "HY000";
    }
}

} // namespace

const char* sqlite3_qdl_error(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return sqlite3_qdl_errmsg[1];
    return c->fail_text != nullptr ? c->fail_text : sqlite3_qdl_errmsg[0];
}

int sqlite3_qdl_error_type(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -1;
    switch (c->fail_code & 0xff) {
    case SQLITE_OK:
        return 0;
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
        return -1;
    default:
        return 1;
    }
}

const char* sqlite3_qdl_error_sqlstate(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    return c == nullptr ? "" : sqlite3_priv_sqlstate(c->fail_code, c->fail_prepare);
}

long sqlite3_qdl_error_native(qdl_t* handle)
{
    sconn* c = sqlite3_priv_conn(handle);
    return c == nullptr ? 0 : c->fail_code;
}

/* ---- Escaping --------------------------------------------------------- */
int sqlite3_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                       unsigned long* tolen)
{
    (void)handle;
    // A backslash is an ordinary character in SQLite's string literals; a
    // NUL would end the statement text, so it is refused.
    return qdl_escape_standard(from, fromlen, to, tolen);
}

/* ---- Query and results ------------------------------------------------ */

namespace {

// A text has started: its time limit runs from now, and a cancel from now
// on stops it.
void sqlite3_priv_start_text(sconn* c)
{
    c->text = true;
    c->deadline = c->limit_ms > 0 ? sqlite3_priv_now() + int64_t{c->limit_ms} * 1000000 : 0;
    c->cancels_seen = c->cancels.load();
}

void sqlite3_priv_end_text(sconn* c)
{
    c->text = false;
    c->deadline = 0;
}

// The statement in res is about to run for the first time.
void sqlite3_priv_begin_statement(sconn* c, sqlite3* db)
{
    c->stopped = stop_none;
    c->before = sqlite3_total_changes64(db);
}

// Why the text in progress must stop before it runs on: cancelled since it
// began, or past its time limit.
int sqlite3_priv_stop_asked(sconn* c)
{
    if (c->cancels.load() != c->cancels_seen)
        return stop_cancel;
    if (c->deadline != 0 && sqlite3_priv_now() >= c->deadline)
        return stop_limit;
    return stop_none;
}

void sqlite3_priv_release_res(sconn* c)
{
    if (c->res == nullptr)
        return;
    if (c->res_cached) {
        sqlite3_reset(c->res);
    } else {
        sqlite3_finalize(c->res);
    }
    c->res = nullptr;
    c->res_cached = false;
}

void sqlite3_priv_drop_text(sconn* c)
{
    c->tail = nullptr;
    c->length = 0;
}

void sqlite3_priv_drop_cache(sconn* c)
{
    for (sqlite3_priv_cached& e : c->cache) {
        if (e.st != nullptr)
            sqlite3_finalize(e.st);
        free(e.text);
        e = sqlite3_priv_cached{};
    }
}

// Prepares the next statement of the text into c->res, skipping pieces
// that hold no statement (blanks, comments, lone semicolons).  Leaves
// c->res null when the text is used up.  Returns the SQLite code.
int sqlite3_priv_prepare_next(sqlite3* db, sconn* c)
{
    while (c->res == nullptr && c->length > 0) {
        const char* start = c->tail;
        const char* next = nullptr;
        // The length with the terminator: SQLite then reads the text in
        // place instead of copying it.
        int len =
            c->length >= static_cast<unsigned long>(INT_MAX) ? -1 : static_cast<int>(c->length + 1);
        c->err = sqlite3_prepare_v2(db, start, len, &c->res, &next);
        if (c->err != SQLITE_OK)
            return c->err;
        if (next == nullptr || next <= start || next > start + c->length)
            next = start + c->length;
        c->length -= static_cast<unsigned long>(next - start);
        c->tail = const_cast<char*>(next);
    }
    return SQLITE_OK;
}

// A result record with room for `columns` field slots: the connection's
// spare one where it is large enough.
sres* sqlite3_priv_new_res(sconn* c, unsigned long columns)
{
    sres* r = c->spare;
    if (r != nullptr && r->slots >= columns) {
        c->spare = nullptr;
    } else {
        if (columns > (ULONG_MAX - sizeof(sres)) / sizeof(sqlite3_priv_field))
            return nullptr;
        // Zeroed: no slot carries a row stamp yet.
        r = static_cast<sres*>(calloc(1, sizeof(sres) + columns * sizeof(sqlite3_priv_field)));
        if (r == nullptr)
            return nullptr;
        r->slots = columns;
        r->fields = reinterpret_cast<sqlite3_priv_field*>(r + 1);
    }
    r->result = qdl_result_t{};
    r->columns = columns;
    r->row = 0;
    r->done = false;
    r->cached = false;
    return r;
}

// Keeps a finished result record for the next result (the larger of two).
void sqlite3_priv_keep_res(sconn* c, sres* r)
{
    if (c->spare != nullptr && c->spare->slots >= r->slots) {
        free(r);
        return;
    }
    free(c->spare);
    c->spare = r;
}

static_assert(sizeof(sres) % alignof(sqlite3_priv_field) == 0, "field slots follow the record");

// The cached statement for `text`, or null.
sqlite3_priv_cached* sqlite3_priv_cache_find(sconn* c, const char* text, unsigned long length)
{
    for (sqlite3_priv_cached& e : c->cache)
        if (e.st != nullptr && e.length == length && memcmp(e.text, text, length) == 0)
            return &e;
    return nullptr;
}

// Prepares `text`, which must hold one statement with `count` plain '?'
// placeholders (as SQLite reads it), and keeps it in the cache in place of
// the statement used longest ago.  0 with the entry in *out; 1 for a text
// without any statement and `count` 0 (nothing to run); -QDL_ERR_PARAM for
// any other text; or another negated code.
int sqlite3_priv_cache_add(sconn* c, sqlite3* db, const char* text, unsigned long length,
                           unsigned long count, sqlite3_priv_cached** out)
{
    if (length >= static_cast<unsigned long>(INT_MAX))
        return -QDL_ERR_SIZE;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr)
        return -QDL_ERR_NOMEM;
    memcpy(copy, text, length);
    copy[length] = '\0';
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int len = static_cast<int>(length + 1);
    c->err = sqlite3_prepare_v3(db, copy, len, SQLITE_PREPARE_PERSISTENT, &st, &tail);
    if (c->err != SQLITE_OK) {
        sqlite3_priv_fail_db(c, db, true);
        free(copy);
        return c->err == SQLITE_NOMEM ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
    }
    if (st == nullptr) {
        free(copy);
        return count == 0 ? 1 : -QDL_ERR_PARAM;
    }
    int rc = 0;
    // Nothing but blanks, comments and semicolons may follow.
    while (rc == 0 && tail != nullptr && *tail != '\0') {
        sqlite3_stmt* more = nullptr;
        const char* next = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &more, &next) != SQLITE_OK || more != nullptr ||
            next == tail)
            rc = -QDL_ERR_PARAM;
        sqlite3_finalize(more);
        tail = next;
    }
    if (rc == 0 && static_cast<unsigned long>(sqlite3_bind_parameter_count(st)) != count)
        rc = -QDL_ERR_PARAM;
    for (int i = 1; rc == 0 && i <= static_cast<int>(count); ++i)
        if (sqlite3_bind_parameter_name(st, i) != nullptr)
            rc = -QDL_ERR_PARAM;
    if (rc < 0) {
        sqlite3_finalize(st);
        free(copy);
        return rc;
    }
    sqlite3_priv_cached* slot = &c->cache[0];
    for (sqlite3_priv_cached& e : c->cache) {
        if (e.st == nullptr) {
            slot = &e;
            break;
        }
        if (e.used < slot->used)
            slot = &e;
    }
    if (slot->st != nullptr)
        sqlite3_finalize(slot->st);
    free(slot->text);
    *slot = sqlite3_priv_cached{copy, length, st, 0};
    *out = slot;
    return 0;
}

// Binds the values to `st` as texts (or NULL), from copies the connection
// keeps: a statement's values stay valid until it is bound again (the
// copies move only after every kept statement has let go of them).  0, or
// a negated code.
int sqlite3_priv_bind(sconn* c, sqlite3* db, sqlite3_stmt* st, unsigned long count,
                      const char* const* values, const unsigned long* lengths)
{
    unsigned long measured[16];
    if (lengths == nullptr && count <= sizeof measured / sizeof measured[0]) {
        for (unsigned long i = 0; i < count; ++i)
            measured[i] = values[i] != nullptr ? strlen(values[i]) : 0;
        lengths = measured;
    }
    auto length = [&](unsigned long i) {
        return lengths != nullptr ? lengths[i] : strlen(values[i]);
    };
    unsigned long total = 0;
    for (unsigned long i = 0; i < count; ++i) {
        if (values[i] == nullptr)
            continue;
        unsigned long len = length(i);
        if (len > ULONG_MAX - total)
            return -QDL_ERR_SIZE;
        total += len;
    }
    if (total > c->valuessize) {
        char* grown = static_cast<char*>(malloc(total));
        if (grown == nullptr)
            return -QDL_ERR_NOMEM;
        for (sqlite3_priv_cached& e : c->cache)
            if (e.st != nullptr)
                sqlite3_clear_bindings(e.st);
        free(c->values);
        c->values = grown;
        c->valuessize = total;
    }
    char* at = c->values;
    for (unsigned long i = 0; i < count; ++i) {
        int pos = static_cast<int>(i + 1);
        int rc;
        if (values[i] == nullptr) {
            rc = sqlite3_bind_null(st, pos);
        } else {
            unsigned long len = length(i);
            const char* v = "";
            if (len > 0) {
                memcpy(at, values[i], len);
                v = at;
                at += len;
            }
            rc = sqlite3_bind_text64(st, pos, v, len, SQLITE_STATIC, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) {
            sqlite3_priv_fail_db(c, db, false);
            sqlite3_clear_bindings(st);
            return rc == SQLITE_NOMEM ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
        }
    }
    return 0;
}

} // namespace

int sqlite3_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (query == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    // SQLite reads a text up to its first NUL: a text that holds one would
    // run only its first part.
    if (length > 0 && memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    if (length >= static_cast<unsigned long>(LONG_MAX))
        return -QDL_ERR_SIZE;
    if (length + 1 > c->stmtsize) {
        char* buf = static_cast<char*>(malloc(length + 1));
        if (buf == nullptr)
            return -QDL_ERR_NOMEM;
        free(c->stmt);
        c->stmt = buf;
        c->stmtsize = length + 1;
    }
    memcpy(c->stmt, query, length);
    c->stmt[length] = '\0';
    sqlite3_priv_release_res(c); // a statement left pending by an earlier text
    c->tail = c->stmt;
    c->length = length;
    sqlite3_priv_start_text(c);
    return 0;
}

int sqlite3_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                             unsigned long count, const char* const* values,
                             const unsigned long* lengths)
{
    sconn* c = sqlite3_priv_conn(handle);
    sqlite3* db = sqlite3_priv_db(handle);
    if (query == nullptr || c == nullptr || db == nullptr || (count > 0 && values == nullptr))
        return -QDL_ERR_PARAM;
    if (length > 0 && memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    sqlite3_priv_release_res(c);
    sqlite3_priv_drop_text(c);
    // The text starts here: a lock the schema read needs while preparing
    // is waited for like a null time limit, within the text's own limit
    // and until a cancel made from now on.
    sqlite3_priv_start_text(c);
    c->stopped = stop_none;
    c->busy_ms = -1;
    int rc = 0;
    sqlite3_priv_cached* e = sqlite3_priv_cache_find(c, query, length);
    if (e == nullptr) {
        rc = sqlite3_priv_cache_add(c, db, query, length, count, &e);
        if (rc == 1) // nothing to run: the text yields no result
            return 0;
    } else if (static_cast<unsigned long>(sqlite3_bind_parameter_count(e->st)) != count) {
        rc = -QDL_ERR_PARAM;
    }
    if (rc == 0) {
        e->used = ++c->uses;
        rc = sqlite3_priv_bind(c, db, e->st, count, values, lengths);
    }
    if (rc < 0) {
        sqlite3_priv_end_text(c);
        return rc;
    }
    c->res = e->st;
    c->res_cached = true;
    sqlite3_priv_begin_statement(c, db);
    return 0;
}

int sqlite3_qdl_cancel(qdl_t* handle)
{
    // From any thread, or a signal handler: atomics and sqlite3_interrupt
    // (itself one atomic store) only.  Unbind waits for a cancel under way
    // before it closes the database.
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->cancelling.fetch_add(1);
    c->cancels.fetch_add(1);
    if (sqlite3* db = c->live.load())
        sqlite3_interrupt(db);
    c->cancelling.fetch_sub(1);
    return 0;
}

int sqlite3_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                       unsigned long /*chunk*/)
{
    sconn* c = sqlite3_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->length == 0 && c->res == nullptr) {
        sqlite3_priv_end_text(c);
        return QDL_RES_DONE;
    }
    sqlite3* db = sqlite3_priv_db(handle);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    // The lock wait of this call: the caller's limit, or none.
    if (timeout == nullptr) {
        c->busy_ms = -1;
    } else {
        long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
        c->busy_ms = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }

    // A statement too short for the handlers to look is not started once
    // the text has been cancelled or has run out of time.
    if (int why = sqlite3_priv_stop_asked(c)) {
        c->stopped = why;
        sqlite3_priv_fail_stopped(c);
        sqlite3_priv_release_res(c);
        sqlite3_priv_drop_text(c);
        sqlite3_priv_end_text(c);
        return -QDL_ERR_BACKEND;
    }
    if (c->res == nullptr) {
        sqlite3_priv_begin_statement(c, db);
        int code = sqlite3_priv_prepare_next(db, c);
        // Preparing reads the schema, so a lock held elsewhere can stop it
        // as it can stop a step: the text stays, and the next call retries.
        if ((code & 0xff) == SQLITE_BUSY && c->stopped == stop_none)
            return QDL_RES_TIMEOUT;
        if (code != SQLITE_OK) {
            sqlite3_priv_fail_db(c, db, true);
            sqlite3_priv_drop_text(c);
            sqlite3_priv_end_text(c);
            return (code & 0xff) == SQLITE_NOMEM ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
        }
        if (c->res == nullptr) { // only blanks or comments were left
            sqlite3_priv_drop_text(c);
            sqlite3_priv_end_text(c);
            return QDL_RES_DONE;
        }
    }

    c->err = sqlite3_step(c->res);
    if ((c->err == SQLITE_BUSY || c->err == SQLITE_IOERR_BLOCKED) && c->stopped == stop_none)
        return QDL_RES_TIMEOUT; // the statement stays pending; the next call steps it again
    if (c->err != SQLITE_ROW && c->err != SQLITE_DONE && c->err != SQLITE_OK) {
        // The statement failed when run: its message is kept, and the rest
        // of the text is dropped.
        sqlite3_priv_fail_db(c, db, false);
        int nomem = (c->err & 0xff) == SQLITE_NOMEM;
        sqlite3_priv_release_res(c);
        sqlite3_priv_drop_text(c);
        sqlite3_priv_end_text(c);
        return nomem ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
    }

    unsigned long columns = static_cast<unsigned long>(sqlite3_column_count(c->res));
    sres* r = sqlite3_priv_new_res(c, columns);
    if (r == nullptr) {
        sqlite3_priv_release_res(c);
        sqlite3_priv_drop_text(c);
        sqlite3_priv_end_text(c);
        return -QDL_ERR_NOMEM;
    }
    r->st = c->res;
    r->result.generic = c->res;
    r->cached = c->res_cached;
    r->before = c->before;
    c->res = nullptr;
    c->res_cached = false;
    if (c->length == 0)
        sqlite3_priv_drop_text(c);
    *result = &r->result;
    return columns >= 1 ? QDL_RES_ROWS : QDL_RES_NOROWS;
}

int sqlite3_qdl_result_finish(qdl_result_t* result)
{
    sconn* c = sqlite3_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    sres* r = sqlite3_priv_res(result);
    if (r->st != nullptr) {
        if (r->cached)
            sqlite3_reset(r->st); // kept with its values until bound again
        else
            sqlite3_finalize(r->st);
    }
    sqlite3_priv_keep_res(c, r);
    return 0;
}

/* ---- Rows and values -------------------------------------------------- */

namespace {

// The digits of a double in scientific text ("-1.25e-07"): sign, digits
// without trailing zeros, decimal exponent.
struct sqlite3_priv_digits {
    bool negative = false;
    char d[24];
    int count = 0;
    int exponent = 0;
};

sqlite3_priv_digits sqlite3_priv_split(const char* p, const char* end)
{
    sqlite3_priv_digits s;
    if (*p == '-') {
        s.negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            s.d[s.count++] = *p;
    while (s.count > 1 && s.d[s.count - 1] == '0')
        --s.count;
    if (p < end) {
        ++p; // 'e'
        std::from_chars(*p == '+' ? p + 1 : p, end, s.exponent);
    }
    return s;
}

// Lays out digits as SQLite prints a REAL ("%!.15g"): fixed notation for
// exponents from -4 to 14, else one digit, a point and an exponent of at
// least two digits; always a point with a digit after it.
size_t sqlite3_priv_layout(char* buf, const sqlite3_priv_digits& s)
{
    char* o = buf;
    int k = s.count, x = s.exponent;
    if (s.negative)
        *o++ = '-';
    if (x < -4 || x > 14) {
        *o++ = s.d[0];
        *o++ = '.';
        if (k > 1) {
            memcpy(o, s.d + 1, static_cast<size_t>(k - 1));
            o += k - 1;
        } else {
            *o++ = '0';
        }
        *o++ = 'e';
        *o++ = x < 0 ? '-' : '+';
        int e = x < 0 ? -x : x;
        if (e < 10)
            *o++ = '0';
        o = std::to_chars(o, o + 4, e).ptr;
    } else if (x >= 0) {
        int whole = x + 1;
        if (k <= whole) {
            memcpy(o, s.d, static_cast<size_t>(k));
            o += k;
            memset(o, '0', static_cast<size_t>(whole - k));
            o += whole - k;
            *o++ = '.';
            *o++ = '0';
        } else {
            memcpy(o, s.d, static_cast<size_t>(whole));
            o += whole;
            *o++ = '.';
            memcpy(o, s.d + whole, static_cast<size_t>(k - whole));
            o += k - whole;
        }
    } else {
        *o++ = '0';
        *o++ = '.';
        memset(o, '0', static_cast<size_t>(-x - 1));
        o += -x - 1;
        memcpy(o, s.d, static_cast<size_t>(k));
        o += k;
    }
    *o = '\0';
    return static_cast<size_t>(o - buf);
}

// Powers of ten that a double holds exactly.
constexpr double sqlite3_priv_p10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of `a` (positive, normal) when a decimal M * 10^-k with M
// below 10^15 reads back as `a`: the first k for which a * 10^k rounds to
// an integer M that, divided by 10^k (correctly rounded, as reading the
// text back is), gives `a` again.  At most one decimal of 15 digits lies
// within half a unit of the last bit of a normal double, and SQLite's 15
// digits are the one nearest to it, so these are SQLite's digits.  False
// when no such M turns up (the caller takes the long way).
bool sqlite3_priv_short_decimal(double a, sqlite3_priv_digits& s)
{
    if (a < DBL_MIN || a >= 1e15)
        return false;
    for (int k = 0; k < static_cast<int>(sizeof sqlite3_priv_p10 / sizeof(double)); ++k) {
        double t = a * sqlite3_priv_p10[k];
        if (t >= 1e15)
            return false;
        int64_t m = static_cast<int64_t>(t);
        if (static_cast<double>(m) != t)
            continue;
        if (static_cast<double>(m) / sqlite3_priv_p10[k] != a)
            return false;
        char* end = std::to_chars(s.d, s.d + sizeof s.d, m).ptr;
        int n = static_cast<int>(end - s.d);
        s.count = n;
        while (s.count > 1 && s.d[s.count - 1] == '0')
            --s.count;
        s.exponent = n - 1 - k;
        return true;
    }
    return false;
}

// The text of a REAL value (buf: at least 32 bytes): SQLite's own text
// where that reads back as the same double, else the shortest that does.
//
// SQLite prints 15 significant digits.  When the shortest digits that
// read back as the value number 15 or fewer, a 15-digit rounding of a
// normal double gives exactly those digits (the value lies within half a
// unit of the 53rd bit of them, far closer than half a unit of the 15th
// digit), so SQLite's text is those digits in its layout.  With more, no
// 15-digit text reads back as the value.  Subnormal values have fewer bits
// than that argument needs and are rounded to 15 digits and checked.
size_t sqlite3_priv_real(char* buf, double v)
{
    if (v == 0) {
        memcpy(buf, "0.0", 4); // SQLite prints -0.0 so too
        return 3;
    }
    if (std::isinf(v)) {
        const char* t = v < 0 ? "-Inf" : "Inf";
        size_t n = strlen(t);
        memcpy(buf, t, n + 1);
        return n;
    }
    if (std::isnan(v)) {
        memcpy(buf, "NaN", 4);
        return 3;
    }
    sqlite3_priv_digits quick;
    quick.negative = v < 0;
    if (sqlite3_priv_short_decimal(quick.negative ? -v : v, quick))
        return sqlite3_priv_layout(buf, quick);
    char sci[40];
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    sqlite3_priv_digits s = sqlite3_priv_split(sci, r.ptr);
    if (s.count > 15)
        return qdlfmt::put_shortest(buf, v);
    if (!std::isnormal(v)) {
        r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14);
        double back = 0;
        std::from_chars_result b = std::from_chars(sci, r.ptr, back);
        if (b.ec != std::errc() || back != v)
            return qdlfmt::put_shortest(buf, v);
        s = sqlite3_priv_split(sci, r.ptr);
    }
    return sqlite3_priv_layout(buf, s);
}

// The slot of field `pos` of the current row, filled on first use: one
// SQLite call for the storage class, one for the value (and one for the
// length of a text or blob).  Integers and REALs are written as text here
// (SQLite's own conversion prints REALs through its printf, which is
// slower); nothing is converted inside SQLite, so the storage class stays
// what column_type reports.
const sqlite3_priv_field& sqlite3_priv_fill(sres* r, unsigned long pos)
{
    sqlite3_priv_field& f = r->fields[pos];
    if (f.row == r->row)
        return f;
    f.row = r->row;
    sqlite3_stmt* st = r->st;
    int col = static_cast<int>(pos);
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
        f.length = qdlfmt::put_int(f.text, sqlite3_column_int64(st, col));
        f.value = f.text;
        break;
    case SQLITE_FLOAT:
        f.length = sqlite3_priv_real(f.text, sqlite3_column_double(st, col));
        f.value = f.text;
        break;
    case SQLITE_TEXT:
        f.value = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        f.length = static_cast<unsigned long>(sqlite3_column_bytes(st, col));
        break;
    case SQLITE_BLOB: {
        // Bytes as stored; an empty blob is an empty value, not NULL.
        const void* p = sqlite3_column_blob(st, col);
        f.length = static_cast<unsigned long>(sqlite3_column_bytes(st, col));
        f.value = p != nullptr ? static_cast<const char*>(p) : "";
        break;
    }
    default:
        f.value = nullptr;
        f.length = 0;
        break;
    }
    return f;
}

static_assert(sizeof(sqlite3_priv_field::text) >= qdlfmt::shortest_chars<double> &&
                  sizeof(sqlite3_priv_field::text) >= qdlfmt::int_chars<sqlite3_int64>,
              "a slot holds every number's text");

} // namespace

int sqlite3_qdl_row_fetch(qdl_result_t* result)
{
    sconn* c = sqlite3_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    sres* r = sqlite3_priv_res(result);
    int code;
    if (c->err != -1) {
        code = c->err; // the first step was made by result
        c->err = -1;
    } else if (r->done) {
        // A statement that has run to its end must not be stepped again:
        // SQLite would reset it and run it once more (an insert twice).
        code = SQLITE_DONE;
    } else {
        code = sqlite3_step(r->st);
    }
    if (code == SQLITE_ROW) {
        r->row = ++c->rows;
        return QDL_ROW_NEXT;
    }
    r->done = true;
    switch (code) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_MISUSE:
        return QDL_ROW_DONE;
    default:
        // A statement that fails ends its text, as one that fails at its
        // first step does (and a cancelled one must not be followed by the
        // rest).
        sqlite3_priv_fail_db(c, sqlite3_priv_db(result->handle), false);
        sqlite3_priv_drop_text(c);
        return -QDL_ERR_BACKEND;
    }
}

uint64_t sqlite3_qdl_rows_affected(qdl_result_t* result)
{
    if (result->handle == nullptr || result->handle->generic == nullptr)
        return 0;
    sqlite3* db = sqlite3_priv_db(result->handle);
    // SQLite's change count is that of the last INSERT, UPDATE or DELETE
    // that ended; a statement that changed no row itself (a SELECT, CREATE,
    // BEGIN) leaves the total where it was before it ran.
    if (sqlite3_total_changes64(db) == sqlite3_priv_res(result)->before)
        return 0;
    return static_cast<uint64_t>(sqlite3_changes64(db));
}

unsigned long sqlite3_qdl_column_count(qdl_result_t* result)
{
    return sqlite3_priv_res(result)->columns;
}

const char* sqlite3_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    sres* r = sqlite3_priv_res(result);
    if (pos >= r->columns)
        return nullptr;
    return sqlite3_column_name(r->st, static_cast<int>(pos));
}

int sqlite3_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    sres* r = sqlite3_priv_res(result);
    if (pos >= r->columns)
        return QDL_TYPE_UNKNOWN;
    switch (sqlite3_column_type(r->st, static_cast<int>(pos))) {
    case SQLITE_INTEGER:
        return QDL_TYPE_BIGINT;
    case SQLITE_FLOAT:
        return QDL_TYPE_DOUBLE;
    case SQLITE_TEXT:
        return QDL_TYPE_CLOB;
    case SQLITE_BLOB:
        return QDL_TYPE_BLOB;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long sqlite3_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    sres* r = sqlite3_priv_res(result);
    if (pos >= r->columns || r->row == 0)
        return 0;
    return sqlite3_priv_fill(r, pos).length;
}

const char* sqlite3_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    sres* r = sqlite3_priv_res(result);
    if (pos >= r->columns || r->row == 0)
        return nullptr;
    return sqlite3_priv_fill(r, pos).value;
}

/* ---- The tables ------------------------------------------------------- */
extern "C" {

const qdl_basic_ops sqlite3_qdl_basic_ops = {
    sqlite3_qdl_init,          /* init: keeps host as the path prefix */
    sqlite3_qdl_bind,          /* bind: opens host + database */
    sqlite3_qdl_unbind,        /* unbind: closes the database */
    sqlite3_qdl_finish,        /* finish: frees the private record */
    sqlite3_qdl_get_option,    /* get_option: from sqlite3_priv_options */
    sqlite3_qdl_set_option,    /* set_option: from sqlite3_priv_options */
    sqlite3_qdl_error,         /* error: the text kept from the last failure */
    sqlite3_qdl_error_type,    /* error_type: by SQLite result code */
    sqlite3_qdl_escape,        /* escape: quotes doubled, backslashes kept, NUL refused */
    sqlite3_qdl_query,         /* query: stores a copy of the text */
    sqlite3_qdl_result,        /* result: prepares and steps the next statement */
    sqlite3_qdl_result_finish, /* result_finish: finalizes (or resets) the statement */
    sqlite3_qdl_row_fetch,     /* row_fetch: steps the statement */
    sqlite3_qdl_rows_affected, /* rows_affected: the statement's own changes */
    sqlite3_qdl_column_count,  /* column_count */
    sqlite3_qdl_column_name,   /* column_name */
    sqlite3_qdl_column_type,   /* column_type: storage class of the current value */
    sqlite3_qdl_field_length,  /* field_length: bytes of the value's text */
    sqlite3_qdl_field_value,   /* field_value: text form, or blob bytes; null for NULL */
};

const qdl_ext_ops sqlite3_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    sqlite3_priv_options,                     /* options: the table above */
    sqlite3_priv_option_count,                /* option_count */
    QDLDRV_SQL_BACKTICK | QDLDRV_SQL_BRACKET, /* sql_flags: `name` and [name] quote names */
    sqlite3_qdl_query_params,                 /* query_params: bound natively, statements cached */
    sqlite3_qdl_cancel,         /* cancel: sqlite3_interrupt, and the handlers' check */
    sqlite3_qdl_error_sqlstate, /* error_sqlstate: mapped from the extended code */
    sqlite3_qdl_error_native,   /* error_native: the extended result code */
    nullptr,                    /* set_notice: SQLite sends no notices */
    nullptr,                    /* command_tag: SQLite has none */
};

} // extern "C"
