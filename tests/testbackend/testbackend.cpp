// The scripted test backend; see testbackend.h.  Built in variants:
// TB_NOLO (no large objects, no escape), TB_SPARSE (only init and finish),
// TB_NOFIELDS (no field_value and field_length),
// TB_NOBASIC (no basic table), TB_NOENTRY (no entry point), TB_EXT (the
// extension table: options, parameters, cancel, codes, notices, tags),
// TB_BADVERSION (with TB_EXT: claims another contract version) and
// TB_EXTOLD (with TB_EXT: a table built before cancel and what follows it
// were added, its size ending at query_params).
#include "testbackend.h"

#include "qdldrv.h"
#include "qdlsql.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Written under the mutex, so that threads may share the backend (tests
// read them from the thread that made the calls); cancels, which come
// from other threads, are counted apart.
testbackend_stats stats;
std::mutex stats_mu;
std::atomic<int> cancels{0};

// Variadic, so that a recorded call with commas in it, such as copy_arg(a, b), arrives whole. Each
// use takes and drops stats_mu by itself: several in a row are not one atomic step, and a use
// inside another would lock the same non-recursive mutex twice.
#define RECORD(...)                                  \
  do {                                               \
    std::lock_guard<std::mutex> recording(stats_mu); \
    __VA_ARGS__;                                     \
  } while (0)

// One per handle, kept in h->aux from tb_init until the tb_finish that succeeds. Only `cancelled`
// is guarded by `mu`; the other fields are used without a lock and so belong to the thread that
// drives the handle.
struct tbconn {
    // The front is the next to be answered: tb_query refills the list, tb_result takes from it.
    std::vector<std::string> script; // statements not yet answered
    // -1 means that no countdown has begun, 0 that one has just run out; tb_result tells the two
    // apart.
    int timeouts_left = -1;          // for a pending "timeout N"
    bool finish_fails = false;
    bool bound = false;
    // Only fail() changes this and the three fields after it. A later success does not reset them,
    // so they describe the last failure, however old.
    std::string error = "no error";
    int error_class = 0;
    std::string sqlstate; // of the last failure
    long native = 0;
    // A "sleep" statement waits here until its time is up or cancel comes.
    std::mutex mu;
    std::condition_variable woken;
    // Set by tb_cancel and cleared by the wait that sees it. A cancel that comes while nothing
    // waits stays set and ends the next wait at once.
    bool cancelled = false;
    qdl_notice_fn notice = nullptr;
    void* notice_arg = nullptr;
};

// What lies behind a result record, reachable through both r->aux and r->generic. tb_result makes
// it and tb_result_finish deletes it.
struct tbres {
    std::string kind;
    // The rows to hand out or, for "norows", the number of rows changed.
    long count = 0;
    long current = -1; // row index; -1 before the first fetch
    bool finish_failed = false;
    std::string text; // for "lo"
    // Texts of the current row. Field values point into them, so the next fetch, which rewrites
    // them, ends the life of those pointers.
    std::string a, b;
    // Keeps the string alive that tb_command_tag hands out.
    std::string tag;
};

// An open large object: its own copy of the field's text and the read offset, which writes leave
// alone.
struct tblo {
    std::string data;
    size_t pos = 0;
};

tbconn* conn_of(qdl_t* h)
{
    return static_cast<tbconn*>(h->aux);
}

// Marked maybe_unused because its callers are left out under TB_SPARSE.
[[maybe_unused]] tbres* res_of(qdl_result_t* r)
{
    return static_cast<tbres*>(r->aux);
}

// `to` must have room for 64 bytes, as the char arrays of testbackend_stats do. A text of 70
// characters is cut to its first 63; a null is recorded as "(null)", which keeps it apart from an
// empty string.
[[maybe_unused]] void copy_arg(char* to, const char* from)
{
    if (from == nullptr) {
        strcpy(to, "(null)");
        return;
    }
    strncpy(to, from, 63);
    to[63] = '\0';
}

// Stores the failure for the error functions and gives back the code, so that callers can write
// `return fail(...)`. Class 1 is recoverable, -1 fatal. Callers that name no SQLSTATE or number
// overwrite the earlier ones with HY000 and 0.
[[maybe_unused]] int fail(tbconn* c, const char* text, int cls, const char* sqlstate = "HY000",
                          long native = 0)
{
    c->error = text;
    c->error_class = cls;
    c->sqlstate = sqlstate;
    c->native = native;
    return -QDL_ERR_BACKEND;
}

} // namespace

extern "C" {

// Hands out the live structure, not a copy, and reads through it do not take stats_mu. A test can
// also write to it: native_timeout is read here but set from outside.
QDLDRV_EXPORT testbackend_stats* testbackend_state(void)
{
    return &stats;
}

QDLDRV_EXPORT int testbackend_cancels(void)
{
    return cancels.load();
}

static int tb_init(qdl_t* h, const char* host, const char*)
{
    RECORD(++stats.init_calls);
    std::string words = host != nullptr ? host : "";
    // The word has to start the host or follow a space, so "finishfail" alone does not make init
    // fail: its "fail" comes after an "h".
    if (words.find("fail") == 0 || words.find(" fail") != std::string::npos)
        return -QDL_ERR_NOMEM;
    tbconn* c = new (std::nothrow) tbconn;
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    c->finish_fails = words.find("finishfail") != std::string::npos;
    h->aux = c;
    return 0;
}

// A refused finish leaves the connection whole, so the error text can still be read and finish can
// be called again. After a successful one h->aux is null, and a further call gets -QDL_ERR_PARAM.
static int tb_finish(qdl_t* h)
{
    RECORD(++stats.finish_calls);
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->finish_fails) {
        // Cleared before failing, so that the second call goes through.
        c->finish_fails = false;
        return fail(c, "finish refused once", -1);
    }
    delete c;
    h->aux = nullptr;
    return 0;
}

#ifndef TB_SPARSE

// The arguments are recorded before they are checked, so a test can also see those of a refused
// bind.
static int tb_bind(qdl_t* h, const char* database, const char* who, const char* cred, int method)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    RECORD(copy_arg(stats.last_database, database));
    RECORD(copy_arg(stats.last_who, who));
    RECORD(copy_arg(stats.last_cred, cred));
    RECORD(stats.last_method = method);
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    if (database != nullptr && strcmp(database, "bad") == 0)
        return fail(c, "bind refused", -1);
    c->bound = true;
    return 0;
}

static int tb_unbind(qdl_t* h)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->bound = false;
    return 0;
}

// `value` must point to an int for the options answered here; an unknown option leaves it
// untouched.
static int tb_get_option(qdl_t*, unsigned int option, void* value)
{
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

static int tb_set_option(qdl_t*, unsigned int option, void*)
{
    // Counted and recorded before the option is judged, so refused options show up too. The value
    // itself is ignored.
    RECORD(++stats.set_option_calls);
    RECORD(stats.last_option = option);
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_MODE:
        return -QDL_ERR_OPTION;
    default:
        return 0;
    }
}

// The pointer leads into the connection's own string: it holds until the next failure replaces the
// text or finish deletes the connection.
static const char* tb_error(qdl_t* h)
{
    tbconn* c = conn_of(h);
    return c == nullptr ? "Invalid parameter" : c->error.c_str();
}

static int tb_error_type(qdl_t* h)
{
    tbconn* c = conn_of(h);
    return c == nullptr ? -1 : c->error_class;
}

#  ifndef TB_NOLO
// Marks the text so that tests can tell the backend's escaping from the core's.
static int tb_escape(qdl_t*, const char* from, unsigned long fromlen, char* to,
                     unsigned long* tolen)
{
    RECORD(++stats.escape_calls);
    // *tolen is the room in `to` on entry and the length written, without the terminator, on
    // return. The two extra bytes are the mark and the terminator: "ab" needs 4, becomes "#ab" and
    // gives back 3.
    if (*tolen < fromlen + 2)
        return -QDL_ERR_SIZE;
    to[0] = '#';
    memcpy(to + 1, from, fromlen);
    to[fromlen + 1] = '\0';
    *tolen = fromlen + 1;
    return 0;
}
#  endif

// Apart from "querysleep", this only splits the text and queues the statements; they take effect
// one by one in tb_result, so a scripted error shows up there and not here.
static int tb_query(qdl_t* h, const char* query, unsigned long length)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    RECORD(stats.last_query_length = length);
    // Drops what an earlier text left unanswered. The countdown has to go with it, or a new
    // "timeout N" would carry on from the old number.
    c->script.clear();
    c->timeouts_left = -1;
    // Goes by the length, so the query needs no terminator.
    std::string text(query, length);
    // "querysleep N": the text takes N ms to send (cancel ends the wait).
    if (text.rfind("querysleep ", 0) == 0) {
        std::unique_lock<std::mutex> lock(c->mu);
        // 11 is the length of "querysleep ". The wait gives up the mutex while it sleeps, which
        // lets tb_cancel in, and the predicate catches a cancel that came before the wait began.
        bool stopped = c->woken.wait_for(lock, std::chrono::milliseconds(atol(text.c_str() + 11)),
                                         [c] { return c->cancelled; });
        // Cleared while the lock is still held, so that this cancel does not end a later wait as
        // well.
        c->cancelled = false;
        if (stopped)
            return fail(c, "canceling statement due to user request", 1, "57014", 1);
        return 0;
    }
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ';')) {
        // Blank pieces are dropped and leading blanks cut: "rows 2; ;norows 1" queues "rows 2" and
        // "norows 1".
        size_t b = part.find_first_not_of(" \t\n");
        if (b == std::string::npos)
            continue;
        c->script.push_back(part.substr(b));
    }
    return 0;
}

// Answers the statement at the front of the script; the time limit and the last argument are
// ignored. It loops because a "timeout" whose count has run out gives no answer of its own and the
// next statement must be answered in the same call.
static int tb_result(qdl_t* h, qdl_result_t** result, struct timeval*, unsigned long)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    for (;;) {
        if (c->script.empty())
            return QDL_RES_DONE;
        std::istringstream in(c->script.front());
        std::string word, arg;
        in >> word;
        // The argument is the rest of the line with its inner blanks, so "notice two words" passes
        // "two words". Without an argument it stays empty and n is 0.
        std::getline(in >> std::ws, arg);
        long n = atol(arg.c_str());
        if (word == "timeout") {
            // The statement stays at the front while it counts. For "timeout 2" the first call
            // goes from -1 to 2 and then 1, the second to 0, and both answer QDL_RES_TIMEOUT; the
            // third finds 0, removes the statement and moves on. "timeout 0" is passed over at
            // once.
            if (c->timeouts_left < 0)
                c->timeouts_left = static_cast<int>(n);
            if (c->timeouts_left > 0) {
                --c->timeouts_left;
                return QDL_RES_TIMEOUT;
            }
            c->timeouts_left = -1;
            c->script.erase(c->script.begin());
            continue;
        }
        // Removed before it is answered, so a failing statement is used up too and the next call
        // goes on with the one after it.
        c->script.erase(c->script.begin());
        if (word == "error")
            return fail(c, "scripted failure", 1, "42000", 1064);
        if (word == "fatal")
            return fail(c, "scripted fatal failure", -1, "08S01", 2013);
        if (word == "emptyerror")
            return fail(c, "", 1);
        if (word == "nullres")
            return QDL_RES_NOROWS;
        if (word == "sleep") {
            // Waits up to N ms, or until cancel.
            std::unique_lock<std::mutex> lock(c->mu);
            // The same wait as in tb_query: true means cancelled, false that the time ran out.
            bool stopped =
                c->woken.wait_for(lock, std::chrono::milliseconds(n), [c] { return c->cancelled; });
            c->cancelled = false;
            // Counted after the wait, whether it ran its time or was cancelled.
            RECORD(++stats.sleeps);
            if (stopped)
                return fail(c, "canceling statement due to user request", 1, "57014", 1);
            return QDL_RES_NOROWS;
        }
        // The handler runs on this thread, inside the call; `arg` is a local string, so the text
        // lasts only until the handler returns.
        if (word == "notice") {
            if (c->notice != nullptr)
                c->notice(c->notice_arg, arg.c_str());
            return QDL_RES_NOROWS;
        }
        // The record comes from calloc and its inner part from new, so each has to be released its
        // own way, by free and by delete. The zeroed record also means that unset members are
        // null.
        qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
        tbres* x = new (std::nothrow) tbres;
        if (r == nullptr || x == nullptr) {
            // Either allocation may have failed alone; free and delete both accept null.
            free(r);
            delete x;
            return -QDL_ERR_NOMEM;
        }
        // A word not handled above is not refused: it gives a row set with its number as the row
        // count, which is how "rows N" works.
        x->kind = word;
        x->count = n;
        x->text = arg;
        // These take no row number, and "lo" has a text there: without this, "lo 12" would have 12
        // rows.
        if (word == "finishfail" || word == "finishfatal" || word == "finishnomem" || word == "lo")
            x->count = 1;
        // More rows than are ever reached, so that the second fetch meets the scripted failure and
        // not the end of the set.
        if (word == "fetcherror")
            x->count = 5;
        r->aux = x;
        r->generic = x;
        *result = r;
        // `handle` stays unset on purpose: the core fills it.
        return word == "norows" ? QDL_RES_NOROWS : QDL_RES_ROWS;
    }
}

// Releases the record and its inner part, except for the first call on a "finishfail" result: that
// one leaves both in place, and the caller must finish the result again.
static int tb_result_finish(qdl_result_t* r)
{
    RECORD(++stats.result_finish_calls);
    tbres* x = res_of(r);
    if (x == nullptr)
        return -QDL_ERR_PARAM;
    if (x->kind == "finishfail" && !x->finish_failed) {
        x->finish_failed = true;
        // r->handle must have been filled in by now, since the failure is stored on its
        // connection. The same holds for the other failures of a result.
        return fail(conn_of(r->handle), "result finish refused once", 1);
    }
    if (x->kind == "finishfatal") {
        // The connection is gone: the result is released all the same.
        int rc = fail(conn_of(r->handle), "connection lost while finishing", -1);
        // Comes after fail(), which still needs r->handle.
        delete x;
        free(r);
        return rc;
    }
    if (x->kind == "finishnomem") {
        // A code of negative class of the core's own: released as well.
        delete x;
        free(r);
        return -QDL_ERR_NOMEM;
    }
    delete x;
    free(r);
    return 0;
}

static int tb_row_fetch(qdl_result_t* r)
{
    RECORD(++stats.row_fetch_calls);
    tbres* x = res_of(r);
    if (x == nullptr)
        return -QDL_ERR_PARAM;
    if (x->kind == "norows")
        return QDL_ROW_DONE;
    // `current` is 0 once the first row is out, so the second call fails. It does not move on, so
    // further calls fail the same way.
    if (x->kind == "fetcherror" && x->current == 0)
        return fail(conn_of(r->handle), "scripted fetch failure", 1);
    // With "rows 2" the calls leave `current` at 0, 1 and then 2, the last with QDL_ROW_DONE.
    // Parking it at `count` makes on_row false and keeps later calls at the end.
    if (x->current + 1 >= x->count) {
        x->current = x->count;
        return QDL_ROW_DONE;
    }
    ++x->current;
    x->a = "r" + std::to_string(x->current);
    x->b = "v" + std::to_string(x->current);
    return QDL_ROW_NEXT;
}

// 0 for row sets as well as for a missing record; only "norows" has a number to give.
static uint64_t tb_rows_affected(qdl_result_t* r)
{
    tbres* x = res_of(r);
    return x != nullptr && x->kind == "norows" ? static_cast<uint64_t>(x->count) : 0;
}

// Also the bound that the name, type and value functions check a position against, so a "norows"
// result refuses every position.
static unsigned long tb_column_count(qdl_result_t* r)
{
    tbres* x = res_of(r);
    if (x == nullptr || x->kind == "norows")
        return 0;
    return x->kind == "lo" ? 1 : 2;
}

static const char* tb_column_name(qdl_result_t* r, unsigned long pos)
{
    tbres* x = res_of(r);
    if (x == nullptr || pos >= tb_column_count(r))
        return nullptr;
    if (x->kind == "lo")
        return "lo";
    return pos == 0 ? "a" : "b";
}

static int tb_column_type(qdl_result_t* r, unsigned long pos)
{
    return pos < tb_column_count(r) ? QDL_TYPE_VARCHAR : QDL_TYPE_UNKNOWN;
}

#  ifndef TB_NOFIELDS
// False before the first fetch, when `current` is -1, and after the last, when it equals `count`.
static bool on_row(tbres* x)
{
    return x != nullptr && x->current >= 0 && x->current < x->count;
}

// Shared by the two field functions and not counted itself, so that asking for a length adds one
// to field_calls and not two.
static const char* value_of(qdl_result_t* r, unsigned long pos)
{
    tbres* x = res_of(r);
    if (!on_row(x) || pos >= tb_column_count(r))
        return nullptr;
    if (x->kind == "lo")
        return x->text.c_str();
    if (pos == 0)
        return x->a.c_str();
    // Column "b" is null in odd rows: "v0", null, "v2" and so on.
    return x->current % 2 == 0 ? x->b.c_str() : nullptr;
}

static const char* tb_field_value(qdl_result_t* r, unsigned long pos)
{
    RECORD(++stats.field_calls);
    return value_of(r, pos);
}

static unsigned long tb_field_length(qdl_result_t* r, unsigned long pos)
{
    RECORD(++stats.field_calls);
    const char* v = value_of(r, pos);
    // A null and an empty value both give 0; only tb_field_value tells them apart.
    return v == nullptr ? 0 : strlen(v);
}
#  endif

#endif // !TB_SPARSE

#ifndef TB_NOLO
#  ifndef TB_SPARSE

// The object gets its own copy of `value`, which must be a terminated string, so writes to it do
// not change the field in the result.
static int tb_lo_open(qdl_result_t* r, qdl_lo_t** lo, const char* value)
{
    RECORD(++stats.lo_open_calls);
    qdl_lo_t* l = static_cast<qdl_lo_t*>(calloc(1, sizeof(qdl_lo_t)));
    tblo* o = new (std::nothrow) tblo;
    if (l == nullptr || o == nullptr) {
        free(l);
        delete o;
        return -QDL_ERR_NOMEM;
    }
    o->data = value;
    l->result = r;
    l->generic = o;
    *lo = l;
    return 0;
}

// Frees the object and its record but not the result it was opened from.
static int tb_lo_close(qdl_lo_t* lo)
{
    RECORD(++stats.lo_close_calls);
    delete static_cast<tblo*>(lo->generic);
    free(lo);
    return 0;
}

static ssize_t tb_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    tblo* o = static_cast<tblo*>(lo->generic);
    // Cannot wrap around: `pos` never passes the size, and writes only make the data longer.
    // "hello" read with a buffer of 2 gives 2, 2, 1 and then 0, which marks the end.
    size_t n = o->data.size() - o->pos;
    if (n > buflen)
        n = buflen;
    memcpy(buffer, o->data.data() + o->pos, n);
    o->pos += n;
    return static_cast<ssize_t>(n);
}

static ssize_t tb_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    tblo* o = static_cast<tblo*>(lo->generic);
    // `pos` stays where it is, so a reader that had reached the end can go on to read the appended
    // bytes.
    o->data.append(static_cast<const char*>(buffer), buflen);
    return static_cast<ssize_t>(buflen);
}

static const qdl_lo_ops tb_lo_ops = {
    tb_lo_open,  /* open: the object is the field's text */
    tb_lo_close, /* close */
    tb_lo_read,  /* read: from the start, in pieces */
    tb_lo_write, /* write: appends */
};
#  endif
#endif

#ifdef TB_SPARSE
// Filled by position, as the full table below is: an entry in the wrong place could go unnoticed
// where the types agree, and here the nulls must be counted.
static const qdl_basic_ops tb_basic_ops = {
    tb_init,                                                /* init */
    nullptr,                                                /* bind */
    nullptr,                                                /* unbind */
    tb_finish,                                              /* finish */
    nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, /* get_option .. query */
    nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, /* result .. column_name */
    nullptr,   nullptr, nullptr,                            /* column_type .. field_value */
};
#else
static const qdl_basic_ops tb_basic_ops = {
    tb_init,          /* init: host words steer failures */
    tb_bind,          /* bind: records its arguments */
    tb_unbind,        /* unbind */
    tb_finish,        /* finish */
    tb_get_option,    /* get_option */
    tb_set_option,    /* set_option: records the option */
    tb_error,         /* error */
    tb_error_type,    /* error_type */
#  ifdef TB_NOLO
    nullptr,          /* escape: the core's default */
#  else
    tb_escape,       /* escape: marks the text with '#' */
#  endif
    tb_query,         /* query: splits the script */
    tb_result,        /* result: answers the next statement */
    tb_result_finish, /* result_finish */
    tb_row_fetch,     /* row_fetch */
    tb_rows_affected, /* rows_affected */
    tb_column_count,  /* column_count */
    tb_column_name,   /* column_name */
    tb_column_type,   /* column_type */
#  ifdef TB_NOFIELDS
    nullptr,          /* field_length: the core answers 0 */
    nullptr,          /* field_value: the core answers null */
#  else
    tb_field_length, /* field_length */
    tb_field_value,  /* field_value */
#  endif
};
#endif

#ifdef TB_EXT
// `value` must point to an int. This table allows TLS to be set, while tb_get_option answers 0 for
// it.
static int tb_set_tls(qdl_t*, const void* value)
{
    RECORD(stats.last_option = QDL_OPT_TLS);
    RECORD(stats.last_option_value = *static_cast<const int*>(value));
    return 0;
}

static int tb_set_timeout(qdl_t*, const void* value)
{
    RECORD(stats.last_option = QDL_OPT_STATEMENT_TIMEOUT);
    RECORD(stats.last_option_value = *static_cast<const int*>(value));
    // With native_timeout set the backend claims to keep the limit itself and answers 0; otherwise
    // it answers 1. Either way the value is recorded.
    return stats.native_timeout ? 0 : 1;
}

// tb_ext_ops works out the number of entries from the array, so a new row needs no other change.
static const qdldrv_option tb_options[] = {
#  ifdef TB_BADVERSION
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION - 100, nullptr, nullptr},
#  else
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
#  endif
    {QDL_OPT_THREAD_SAFE, 1, nullptr, nullptr},
    {QDL_OPT_TLS, 1, nullptr, tb_set_tls},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, tb_set_timeout},
};

// Parameters: the values put in place of the placeholders as they are,
// so that tests see what arrived.
static int tb_query_params(qdl_t* h, const char* query, unsigned long length, unsigned long count,
                           const char* const* values, const unsigned long* lengths)
{
    // Several statements or a wrong number of values are refused before anything is recorded. The
    // match also keeps `n` within `values` in the loop below.
    qdlsql::Shape shape = qdlsql::shape(query, length, 0);
    if (shape.several || shape.placeholders != count)
        return -QDL_ERR_PARAM;
    RECORD(++stats.params_calls);
    std::string text;
    // `from` is the start of the text not yet copied. For "rows ?" with the value "3", `at` is 5:
    // "rows " is copied, `from` becomes 6, just past the placeholder, and the result is "rows 3".
    unsigned long from = 0, n = 0;
    qdlsql::placeholders(query, length, 0, [&](size_t at) {
        text.append(query + from, at - from);
        from = static_cast<unsigned long>(at) + 1;
        if (values[n] == nullptr)
            text += "NULL";
        else
            text.append(values[n], lengths != nullptr ? lengths[n] : strlen(values[n]));
        ++n;
    });
    // The rest after the last placeholder, or the whole query if there was none.
    text.append(query + from, length - from);
    RECORD(stats.last_params_count = count);
    RECORD(copy_arg(stats.last_params_text, text.c_str()));
    // The finished text goes the way of a plain query, so last_query_length is the length after
    // the values were put in.
    return tb_query(h, text.data(), static_cast<unsigned long>(text.size()));
}

// Meant to be called from another thread while tb_query or tb_result waits. The flag is set under
// the mutex of that wait, so the wake-up cannot slip in between its check and its sleep.
static int tb_cancel(qdl_t* h)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    std::lock_guard<std::mutex> lock(c->mu);
    c->cancelled = true;
    c->woken.notify_all();
    // Counts the calls, also those that found nothing waiting.
    ++cancels;
    return 0;
}

// Empty until something has failed, null only without a connection.
static const char* tb_error_sqlstate(qdl_t* h)
{
    tbconn* c = conn_of(h);
    return c == nullptr ? nullptr : c->sqlstate.c_str();
}

static long tb_error_native(qdl_t* h)
{
    tbconn* c = conn_of(h);
    return c == nullptr ? 0 : c->native;
}

// A null `fn` turns notices off: a "notice" statement then just answers without rows.
static int tb_set_notice(qdl_t* h, qdl_notice_fn fn, void* arg)
{
    tbconn* c = conn_of(h);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->notice = fn;
    c->notice_arg = arg;
    return 0;
}

static const char* tb_command_tag(qdl_result_t* r)
{
    tbres* x = res_of(r);
    if (x == nullptr || x->kind != "norows")
        return nullptr;
    // Stored in the result so that the pointer stays good after the return; "norows 3" gives
    // "INSERT 0 3".
    x->tag = "INSERT 0 " + std::to_string(x->count);
    return x->tag.c_str();
}

// The first member is the size of the table. Under TB_EXTOLD it ends just before `cancel`; the
// later pointers are still filled in, and only the size says that they do not count.
static const qdl_ext_ops tb_ext_ops = {
#  ifdef TB_EXTOLD
    offsetof(qdl_ext_ops, cancel),
#  else
    sizeof(qdl_ext_ops),
#  endif
    tb_options,                               /* options */
    sizeof tb_options / sizeof tb_options[0], /* option_count */
    0,                                        /* sql_flags: the standard quoting */
    tb_query_params,                          /* query_params: values put in as they are */
    tb_cancel,                                /* cancel: wakes a "sleep" */
    tb_error_sqlstate,                        /* error_sqlstate */
    tb_error_native,                          /* error_native */
    tb_set_notice,                            /* set_notice: "notice TEXT" calls it */
    tb_command_tag,                           /* command_tag: "INSERT 0 N" for "norows N" */
};

QDLDRV_EXPORT void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &tb_ext_ops;
}
#endif

// Static, like the tables it points to, so the pointer given out by qdldrv_register holds for as
// long as the library stays loaded.
static const qdl_ops tb_ops = {
#ifdef TB_NOBASIC
    nullptr, /* basic: missing on purpose */
#else
    &tb_basic_ops, /* basic */
#endif
#if defined(TB_NOLO) || defined(TB_SPARSE)
    nullptr, /* lo: none */
#else
    &tb_lo_ops,    /* lo */
#endif
};

#ifndef TB_NOENTRY
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops)
{
    *ops = &tb_ops;
}
#endif

} // extern "C"
