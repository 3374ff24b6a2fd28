/*
 * Sybase backend: the basic operations, the message callbacks, the
 * extension operations (parameters through dynamic statements, cancel,
 * codes, notices) and the operation tables.
 *
 * Every statement of a connection goes through the one CS_COMMAND in
 * qdl_t.generic.  A row result binds one buffer per column in the column's
 * native type; each fetch then rewrites the buffers with the values' text,
 * so the row loop allocates nothing.
 */
#include "sybasebackend.h"

#include "qdlfmt.h"
#include "qdlsql.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

/* A prepared dynamic statement: its text (the key), the id the server
 * knows it by and its described input. */
struct sybdyn {
    char* text;           /* the statement text, `length` bytes */
    unsigned long length; /* its length */
    char id[24];          /* "qdl<N>" */
    CS_INT count;         /* parameters */
    CS_DATAFMT* fmt;      /* their described formats */
    CS_DATAFMT* pfmt;     /* the formats ct_param gets (CS_INPUTVALUE, no name) */
    unsigned char* how;   /* per parameter: converted, or passed as characters or bytes */
    size_t* at;           /* where a converted value goes in the scratch buffer */
    size_t conv;          /* bytes the converted values take */
    unsigned long used;   /* the connection's clock at its last use */
    const char** saved;   /* the values of the last execution, for one retry */
    unsigned long* saved_len;
};

namespace {

const unsigned dyn_slots = 16; // prepared statements kept per connection

// How a parameter's value goes to the server.
enum : unsigned char { how_converted, how_characters, how_bytes };

sybconn* sybase_priv_conn(qdl_t* handle)
{
    return handle == nullptr ? nullptr : static_cast<sybconn*>(handle->aux);
}

sybconn* sybase_priv_conn(qdl_result_t* result)
{
    return result == nullptr ? nullptr : sybase_priv_conn(result->handle);
}

sybares* sybase_priv_res(qdl_result_t* result)
{
    return static_cast<sybares*>(result->aux);
}

sybres* sybase_priv_cols(qdl_result_t* result)
{
    return static_cast<sybres*>(result->generic);
}

CS_COMMAND* sybase_priv_cmd(qdl_t* handle)
{
    return static_cast<CS_COMMAND*>(handle->generic);
}

} // namespace

/* ---- Connection ------------------------------------------------------- */

namespace {

/*
 * Cancel.  FreeTDS's ct_cancel from another thread can leave the
 * connection's own thread waiting inside Client-Library forever, so
 * qdl_cancel only marks the request, and the connection's own thread sends
 * the attention: before its next call into Client-Library, or, while it
 * waits for the server, from the client message callback that the
 * connection's one-second read time-out calls (the Open Client way of
 * cancelling a statement that takes long).
 */
const unsigned long run_running = 2, run_asked = 1, run_generation = 4;

// FreeTDS's number of its read time-out message ("Adaptive Server
// connection timed out"); the read goes on after it.
const CS_INT read_timeout_message = 20003;

unsigned long sybase_priv_run(const sybconn* c)
{
    return __atomic_load_n(&c->run, __ATOMIC_ACQUIRE);
}

// Sends the attention when qdl_cancel asked for one (the connection's own
// thread only).
void sybase_priv_attend(sybconn* c, CS_CONNECTION* conn)
{
    if (c->attention || (sybase_priv_run(c) & run_asked) == 0 || conn == nullptr)
        return;
    c->attention = true;
    ct_cancel(conn, nullptr, CS_CANCEL_ATTN);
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

// Message texts are length-counted; bounded so a missing NUL is harmless.
int sybase_priv_len(CS_INT len, size_t cap)
{
    if (len < 0)
        return 0;
    return static_cast<size_t>(len) < cap ? static_cast<int>(len) : static_cast<int>(cap);
}

// The SQL state and number of the message just recorded.  A server sends
// "ZZZZZ" for a message without a state of its own.
void sybase_priv_codes(sybconn* c, const CS_BYTE* state, CS_INT statelen, long number)
{
    c->native = number;
    c->sqlstate[0] = '\0';
    if (statelen >= 5 && memcmp(state, "ZZZZZ", 5) != 0) {
        memcpy(c->sqlstate, state, 5);
        c->sqlstate[5] = '\0';
    }
}

// "<prefix> : <message>[ - <os string>]\n" for CS-Library and Client-Library.
void sybase_priv_clientmsg(sybconn* c, const char* prefix, const CS_CLIENTMSG* msg)
{
    size_t used = 0;
    c->errmsg[0] = '\0';
    sybase_priv_append(c, &used, "%s : %.*s", prefix,
                       sybase_priv_len(msg->msgstringlen, sizeof msg->msgstring), msg->msgstring);
    if (msg->osstringlen > 0)
        sybase_priv_append(c, &used, " - %.*s",
                           sybase_priv_len(msg->osstringlen, sizeof msg->osstring), msg->osstring);
    sybase_priv_append(c, &used, "\n");
    sybase_priv_codes(c, msg->sqlstate, msg->sqlstatelen, msg->msgnumber);
    c->errtype = 1;
    ++c->messages;
}

CS_RETCODE sybase_priv_csmsg_handler(CS_CONTEXT* ctx, CS_CLIENTMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c != nullptr && msg != nullptr)
        sybase_priv_clientmsg(c, "cslib", msg);
    return CS_SUCCEED;
}

CS_RETCODE sybase_priv_ctmsg_handler(CS_CONTEXT* ctx, CS_CONNECTION* conn, CS_CLIENTMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c == nullptr || msg == nullptr)
        return CS_SUCCEED;
    if (msg->msgnumber == read_timeout_message) {
        // The server is still working: a cancel asked for meanwhile goes
        // out now, and the wait goes on.
        sybase_priv_attend(c, conn);
        return CS_SUCCEED;
    }
    sybase_priv_clientmsg(c, "ctlib", msg);
    return CS_SUCCEED;
}

// Severity from which a server's message means that it ended the session.
const CS_INT fatal_severity = 19;

CS_RETCODE sybase_priv_svmsg_handler(CS_CONTEXT* ctx, CS_CONNECTION* /*conn*/, CS_SERVERMSG* msg)
{
    sybconn* c = sybase_priv_owner(ctx);
    if (c == nullptr || msg == nullptr)
        return CS_SUCCEED;
    // Notices that the database, language or character set changed.
    if (msg->msgnumber == 5701 || msg->msgnumber == 5703 || msg->msgnumber == 5704)
        return CS_SUCCEED;
    int textlen = sybase_priv_len(msg->textlen, sizeof msg->text);
    if (msg->severity <= 10 && c->notice != nullptr) {
        // The message's own text, NUL-terminated in a copy of its own.
        char text[sizeof msg->text + 1];
        memcpy(text, msg->text, static_cast<size_t>(textlen));
        text[textlen] = '\0';
        c->notice(c->notice_arg, text);
        return CS_SUCCEED;
    }
    size_t used = 0;
    c->errmsg[0] = '\0';
    if (msg->svrnlen > 0)
        sybase_priv_append(c, &used, "%.*s: ", sybase_priv_len(msg->svrnlen, sizeof msg->svrname),
                           msg->svrname);
    if (msg->proclen > 0)
        sybase_priv_append(c, &used, "(Procedure: %.*s) ",
                           sybase_priv_len(msg->proclen, sizeof msg->proc), msg->proc);
    sybase_priv_append(c, &used, "%.*s\n", textlen, msg->text);
    sybase_priv_codes(c, msg->sqlstate, msg->sqlstatelen, msg->msgnumber);
    c->errtype = msg->severity >= fatal_severity && c->bound ? -1 : 1;
    ++c->messages;
    return CS_SUCCEED;
}

// The last message, kept aside while the backend's own calls may record
// others.
struct sybmsg {
    char text[sizeof(sybconn::errmsg)];
    char sqlstate[sizeof(sybconn::sqlstate)];
    long native;
    int type;
};

void sybase_priv_save(const sybconn* c, sybmsg* m)
{
    memcpy(m->text, c->errmsg, sizeof m->text);
    memcpy(m->sqlstate, c->sqlstate, sizeof m->sqlstate);
    m->native = c->native;
    m->type = c->errtype;
}

void sybase_priv_restore(sybconn* c, const sybmsg* m)
{
    memcpy(c->errmsg, m->text, sizeof m->text);
    memcpy(c->sqlstate, m->sqlstate, sizeof m->sqlstate);
    c->native = m->native;
    c->errtype = m->type;
}

// A failure of the backend's own, recorded like a message.
void sybase_priv_own_error(sybconn* c, const char* sqlstate, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

void sybase_priv_own_error(sybconn* c, const char* sqlstate, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->errmsg, sizeof c->errmsg, fmt, ap);
    va_end(ap);
    snprintf(c->sqlstate, sizeof c->sqlstate, "%s", sqlstate);
    c->native = 0;
    c->errtype = 1;
}

// Database names the USE statement takes as they stand.
bool sybase_priv_name_ok(const char* name)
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

// Server names: FreeTDS takes "name", "name:port" (a name of its
// configuration files or a host, with the port given) and "host\instance",
// which asks the host's instance browser over UDP which port to connect
// to: the answer of that service, not the caller, would choose where the
// login goes.  A backslash is refused.
bool sybase_priv_host_ok(const char* host)
{
    return strchr(host, '\\') == nullptr;
}

// The longest user name and password of a TDS 5.0 login record: FreeTDS
// cuts longer ones without a word, logging in with another name or
// password.
const size_t login_field = 30;

const size_t use_buffer = 64;
const char use_format[] = "USE %s";
const size_t longest_name = use_buffer - (sizeof "USE " - 1) - 1; // 59, with the NUL

// Drops a connection structure that did not get bound (after a failed login
// or set-up step), so that a later bind starts clean.
void sybase_priv_drop_conn(sybconn* c, bool connected)
{
    CS_CONNECTION* conn = c->conn;
    if (conn == nullptr)
        return;
    c->conn = nullptr;
    if (connected)
        ct_close(conn, CS_FORCE_CLOSE);
    ct_con_drop(conn);
}

/*
 * The login time limit.  FreeTDS bounds the TCP connect by its login time
 * limit but not the wait for the login's answer (where its own time-out
 * then waits for the acknowledgement of an attention forever), so a
 * watcher thread enforces the limit: at the deadline it shuts down the
 * TCP socket that the logging-in thread waits on, found through that
 * thread's system call in /proc, and FreeTDS fails the login on the closed
 * socket.  It goes on doing so until ct_connect returns (FreeTDS may try
 * again on a new socket).  FreeTDS's own limit is set a second later, for
 * a connect that could not be watched.
 */
struct sybwatch {
    pthread_mutex_t mu;
    pthread_cond_t cv;
    pid_t tid;                // the logging-in thread
    struct timespec deadline; // CLOCK_MONOTONIC
    bool done;                // ct_connect has returned
    bool expired;             // the limit was reached
};

void sybase_priv_after(struct timespec* t, long ms)
{
    t->tv_sec += ms / 1000;
    t->tv_nsec += (ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

// The system call thread `tid` waits in and its first two arguments, from
// /proc; false when it cannot be read.
bool sybase_priv_syscall(pid_t tid, long* nr, unsigned long* a0, unsigned long* a1)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", static_cast<long>(tid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[256];
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0)
        return false;
    line[n] = '\0';
    char* p = line;
    *nr = strtol(p, &p, 10);
    *a0 = strtoul(p, &p, 16);
    *a1 = strtoul(p, &p, 16);
    return true;
}

bool sybase_priv_tcp(int fd)
{
    int domain = 0, type = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
        return false;
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
        return false;
    return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM;
}

// Shuts down the TCP socket thread `tid` waits on, if it waits on one.
void sybase_priv_kick(pid_t tid)
{
    long nr;
    unsigned long a0, a1;
    if (!sybase_priv_syscall(tid, &nr, &a0, &a1))
        return;
    int fds[8];
    size_t n = 0;
    if (nr == SYS_poll || nr == SYS_ppoll) {
        pollfd p[8];
        size_t count = a1 < 8 ? a1 : 8;
        iovec local = {p, count * sizeof(pollfd)};
        iovec remote = {reinterpret_cast<void*>(a0), count * sizeof(pollfd)};
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) / sizeof(pollfd); ++i)
            fds[n++] = p[i].fd;
    } else if (nr == SYS_connect || nr == SYS_read || nr == SYS_recvfrom) {
        fds[n++] = static_cast<int>(a0);
    }
    for (size_t i = 0; i < n; ++i) {
        if (!sybase_priv_tcp(fds[i]))
            continue;
        // Still in the same call: the socket is still the login's.
        long nr2;
        unsigned long b0, b1;
        if (sybase_priv_syscall(tid, &nr2, &b0, &b1) && nr2 == nr && b0 == a0 && b1 == a1)
            shutdown(fds[i], SHUT_RDWR);
        return;
    }
}

void* sybase_priv_watch(void* arg)
{
    sybwatch* w = static_cast<sybwatch*>(arg);
    pthread_mutex_lock(&w->mu);
    while (!w->done) {
        int rc = pthread_cond_timedwait(&w->cv, &w->mu, &w->deadline);
        if (w->done)
            break;
        if (rc == ETIMEDOUT) {
            w->expired = true;
            sybase_priv_kick(w->tid);
            clock_gettime(CLOCK_MONOTONIC, &w->deadline);
            sybase_priv_after(&w->deadline, 50);
        }
    }
    pthread_mutex_unlock(&w->mu);
    return nullptr;
}

// ct_connect within the login time limit; *expired tells that the limit
// ended it.
CS_RETCODE sybase_priv_connect(sybconn* c, bool* expired)
{
    *expired = false;
    if (c->login_limit <= 0)
        return ct_connect(c->conn, c->host, static_cast<CS_INT>(c->hostlen));
    sybwatch w;
    w.tid = static_cast<pid_t>(syscall(SYS_gettid));
    w.done = false;
    w.expired = false;
    clock_gettime(CLOCK_MONOTONIC, &w.deadline);
    sybase_priv_after(&w.deadline, c->login_limit * 1000L);
    pthread_condattr_t attr;
    bool ready = pthread_condattr_init(&attr) == 0;
    ready = ready && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&w.cv, &attr) == 0;
    if (ready && pthread_mutex_init(&w.mu, nullptr) != 0) {
        pthread_cond_destroy(&w.cv);
        ready = false;
    }
    pthread_t thread;
    bool watching = ready && pthread_create(&thread, nullptr, sybase_priv_watch, &w) == 0;
    CS_RETCODE rc = ct_connect(c->conn, c->host, static_cast<CS_INT>(c->hostlen));
    if (watching) {
        pthread_mutex_lock(&w.mu);
        w.done = true;
        pthread_cond_signal(&w.cv);
        pthread_mutex_unlock(&w.mu);
        pthread_join(thread, nullptr);
        *expired = w.expired;
    }
    if (ready) {
        pthread_mutex_destroy(&w.mu);
        pthread_cond_destroy(&w.cv);
    }
    pthread_condattr_destroy(&attr);
    return rc;
}

// Ends Client-Library for the context and frees the record (finish).
int sybase_priv_cleanup(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->ctx != nullptr) {
        if (ct_exit(c->ctx, CS_UNUSED) != CS_SUCCEED || cs_ctx_drop(c->ctx) != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
        c->ctx = nullptr;
    }
    free(c->host);
    free(c->dyn);
    free(c->scratch);
    free(c->lens);
    free(c->spare);
    free(c);
    handle->aux = nullptr;
    return 0;
}

void sybase_priv_forget_statements(sybconn* c);
bool sybase_priv_stop(sybconn* c);

} // namespace

extern "C" {

int sybase_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    if (host == nullptr || !sybase_priv_host_ok(host))
        return -QDL_ERR_PARAM;
    handle->aux = nullptr;
    handle->generic = nullptr;
    sybconn* c = static_cast<sybconn*>(calloc(1, sizeof(sybconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    handle->aux = c;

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
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    CS_CHAR* user = const_cast<CS_CHAR*>(who != nullptr ? who : "");
    CS_CHAR* password = const_cast<CS_CHAR*>(cred != nullptr ? cred : "");
    // What goes into the login or a statement as it stands is checked
    // before anything is sent, so that a refusal leaves nothing open.
    if (strlen(user) > login_field || strlen(password) > login_field)
        return -QDL_ERR_PARAM;
    char use[use_buffer];
    if (database != nullptr) {
        if (!sybase_priv_name_ok(database) || strlen(database) > longest_name)
            return -QDL_ERR_PARAM;
    }
    c->bound = false;
    CS_CONNECTION* conn = nullptr;
    if (ct_con_alloc(c->ctx, &conn) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    c->conn = conn;
    if (ct_con_props(c->conn, CS_SET, CS_USERNAME, user, CS_NULLTERM, nullptr) != CS_SUCCEED ||
        ct_con_props(c->conn, CS_SET, CS_PASSWORD, password, CS_NULLTERM, nullptr) != CS_SUCCEED) {
        sybase_priv_drop_conn(c, false);
        return -QDL_ERR_BACKEND;
    }
    bool expired = false;
    CS_RETCODE connected = sybase_priv_connect(c, &expired);
    if (expired) {
        sybase_priv_drop_conn(c, connected == CS_SUCCEED);
        sybase_priv_own_error(c, "HYT00", "Login timed out: no answer within %d s\n",
                              c->login_limit);
        return -QDL_ERR_BACKEND;
    }
    if (connected != CS_SUCCEED) {
        sybase_priv_drop_conn(c, false);
        return -QDL_ERR_BACKEND;
    }
    CS_INT ymd = CS_OPT_FMTYMD;
    CS_BOOL on = CS_TRUE;
    CS_INT tick = 1; // seconds between the read time-outs that let a cancel out
    CS_COMMAND* cmd = nullptr;
    if (ct_con_props(c->conn, CS_SET, CS_TIMEOUT, &tick, CS_UNUSED, nullptr) != CS_SUCCEED ||
        ct_options(c->conn, CS_SET, CS_OPT_DATEFORMAT, &ymd, CS_UNUSED, nullptr) != CS_SUCCEED ||
        ct_options(c->conn, CS_SET, CS_OPT_QUOTED_IDENT, &on, CS_UNUSED, nullptr) != CS_SUCCEED ||
        ct_cmd_alloc(c->conn, &cmd) != CS_SUCCEED) {
        sybase_priv_drop_conn(c, true);
        return -QDL_ERR_BACKEND;
    }
    handle->generic = cmd;
    c->bound = true;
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
    sybase_priv_stop(c);
    return 0;
}

int sybase_qdl_unbind(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    CS_CONNECTION* conn = c->conn;
    // A text in progress is dropped: the caller asked for it.
    bool running = (sybase_priv_run(c) & run_running) != 0;
    sybase_priv_stop(c);
    if (running)
        ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
    c->conn = nullptr;
    ct_cmd_drop(cmd);
    handle->generic = nullptr;
    sybase_priv_forget_statements(c);
    c->bound = false;
    // A connection the server has ended cannot be closed politely.
    if (ct_close(conn, CS_UNUSED) != CS_SUCCEED)
        ct_close(conn, CS_FORCE_CLOSE);
    if (ct_con_drop(conn) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    return 0;
}

int sybase_qdl_finish(qdl_t* handle)
{
    return sybase_priv_cleanup(handle);
}

// qdl_set_notice: messages of severity 10 and below (PRINT and the like)
// go to `fn` instead of the message record.
int sybase_qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    c->notice = fn;
    c->notice_arg = arg;
    return 0;
}

} // extern "C"

/* ---- Options ---------------------------------------------------------- */

namespace {

int sybase_priv_set_multi(qdl_t* /*handle*/, const void* /*value*/)
{
    return 0; // several statements are always allowed
}

int sybase_priv_set_connect_timeout(qdl_t* handle, const void* value)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_HANDLE;
    int limit = *static_cast<const int*>(value);
    if (limit < 0 || limit > INT_MAX / 1000 - 1)
        return -QDL_ERR_OPTWR;
    // FreeTDS's own limit a second later: the watcher ends the login first.
    CS_INT own = limit == 0 ? CS_NO_LIMIT : limit + 1;
    if (ct_config(c->ctx, CS_SET, CS_LOGIN_TIMEOUT, &own, CS_UNUSED, nullptr) != CS_SUCCEED)
        return -QDL_ERR_OPTWR;
    c->login_limit = limit;
    return 0;
}

int sybase_priv_set_statement_timeout(qdl_t* /*handle*/, const void* /*value*/)
{
    return 1; // the core's timer stops the statement through cancel
}

const qdldrv_option sybase_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, nullptr, nullptr},
    {QDL_OPT_TLS, 0, nullptr, nullptr},
    {QDL_OPT_MULTI_STATEMENTS, 1, nullptr, sybase_priv_set_multi},
    {QDL_OPT_PAGED_RESULTS, 0, nullptr, nullptr},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 1, nullptr, sybase_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, sybase_priv_set_statement_timeout},
};

constexpr unsigned long sybase_priv_option_count =
    sizeof sybase_priv_options / sizeof sybase_priv_options[0];

} // namespace

extern "C" {

int sybase_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(sybase_priv_options, sybase_priv_option_count, handle, option, value);
}

int sybase_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    if (sybase_priv_conn(handle) == nullptr)
        return -QDL_ERR_HANDLE;
    return qdldrv_set_option(sybase_priv_options, sybase_priv_option_count, handle, option, value);
}

} // extern "C"

/* ---- Errors ----------------------------------------------------------- */

namespace {

// True when the bound connection is gone (the server ended it, the
// network failed).
bool sybase_priv_dead(sybconn* c)
{
    if (!c->bound || c->conn == nullptr)
        return false;
    CS_INT status = 0;
    return ct_con_props(c->conn, CS_GET, CS_CON_STATUS, &status, CS_UNUSED, nullptr) ==
               CS_SUCCEED &&
           (status & CS_CONSTAT_DEAD) != 0;
}

// A Client-Library call failed: -QDL_ERR_BACKEND, with a text of the
// backend's own where the library recorded no message since `before`
// (Client-Library reports a connection the server closed without one).
int sybase_priv_fail(sybconn* c, unsigned before)
{
    if (c->messages != before)
        return -QDL_ERR_BACKEND;
    if (sybase_priv_dead(c)) {
        sybase_priv_own_error(c, "08S01", "The connection to the server was lost\n");
        c->errtype = -1;
    } else {
        sybase_priv_own_error(c, "", "Client-Library failed without a message\n");
    }
    return -QDL_ERR_BACKEND;
}

} // namespace

extern "C" {

const char* sybase_qdl_error(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    return c == nullptr ? nullptr : c->errmsg;
}

int sybase_qdl_error_type(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -1;
    if (sybase_priv_dead(c))
        return -1;
    return c->errtype;
}

const char* sybase_qdl_error_sqlstate(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    return c == nullptr ? nullptr : c->sqlstate;
}

long sybase_qdl_error_native(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    return c == nullptr ? 0 : c->native;
}

} // extern "C"

/* ---- Escaping --------------------------------------------------------- */

extern "C" {

int sybase_qdl_escape(qdl_t* /*handle*/, const char* from, unsigned long fromlen, char* to,
                      unsigned long* tolen)
{
    return qdl_escape_standard(from, fromlen, to, tolen);
}

} // extern "C"

/* ---- Query and results ------------------------------------------------ */

namespace {

// A text starts: from now until its last result qdl_cancel may stop it.
void sybase_priv_start(sybconn* c)
{
    c->reported = false;
    c->attention = false;
    unsigned long next = (sybase_priv_run(c) | (run_generation - 1)) + 1;
    __atomic_store_n(&c->run, next | run_running, __ATOMIC_RELEASE);
}

// The text has ended (or is dropped); whether qdl_cancel asked to stop it.
bool sybase_priv_stop(sybconn* c)
{
    unsigned long was = __atomic_exchange_n(
        &c->run, (sybase_priv_run(c) | (run_generation - 1)) + 1, __ATOMIC_ACQ_REL);
    return (was & run_running) != 0 && (was & run_asked) != 0;
}

// Whether qdl_cancel has asked to stop the text in progress.
bool sybase_priv_asked(sybconn* c)
{
    return (sybase_priv_run(c) & run_asked) != 0;
}

// The failure a cancelled statement ends in (once per text).
int sybase_priv_cancelled(sybconn* c)
{
    if (c->reported)
        return QDL_RES_DONE;
    c->reported = true;
    sybase_priv_own_error(c, "HY008", "The statement was cancelled\n");
    return -QDL_ERR_BACKEND;
}

// Reads the answers of a command sent for the backend's own purposes
// (prepare, describe, deallocate) to their end; false when one failed.
// A described input is kept in `d` when given.
bool sybase_priv_drain(sybconn* c, CS_COMMAND* cmd, sybdyn* d)
{
    bool ok = true;
    CS_INT type;
    CS_RETCODE rc;
    for (;;) {
        sybase_priv_attend(c, c->conn);
        if ((rc = ct_results(cmd, &type)) != CS_SUCCEED)
            break;
        if (type == CS_CMD_FAIL) {
            ok = false;
        } else if (type == CS_DESCRIBE_RESULT && d != nullptr) {
            CS_INT n = 0;
            if (ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr) != CS_SUCCEED || n != d->count)
                ok = false;
            for (CS_INT i = 0; ok && i < n; ++i) {
                memset(&d->fmt[i], 0, sizeof d->fmt[i]);
                ok = ct_describe(cmd, i + 1, &d->fmt[i]) == CS_SUCCEED;
            }
        } else if (type != CS_CMD_SUCCEED && type != CS_CMD_DONE) {
            ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
        }
    }
    return ok && rc == CS_END_RESULTS;
}

// After a result the backend fails (a failed command, a procedure's return
// status, a row set it cannot bind), the rest of the text's results are
// thrown away, so that the connection takes the next text; the message of
// the failure is kept.
void sybase_priv_discard(sybconn* c, CS_COMMAND* cmd)
{
    sybmsg kept;
    sybase_priv_save(c, &kept);
    // Reading on is lighter than an attention and leaves the command idle.
    ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    CS_INT type;
    while (ct_results(cmd, &type) == CS_SUCCEED)
        ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    sybase_priv_restore(c, &kept);
}

// Sends a language command.
int sybase_priv_send(qdl_t* handle, sybconn* c, const char* query, unsigned long length)
{
    if (length > 0x7FFFFFFFUL)
        return -QDL_ERR_SIZE;
    // Client-Library's text would end at a NUL: the rest would not run.
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    c->executing = nullptr;
    c->dynamic = false;
    unsigned before = c->messages;
    sybase_priv_start(c);
    if (ct_command(cmd, CS_LANG_CMD, const_cast<CS_CHAR*>(query), static_cast<CS_INT>(length),
                   CS_UNUSED) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED) {
        sybase_priv_stop(c);
        return sybase_priv_fail(c, before);
    }
    return 0;
}

/* Parameters.  A statement with placeholders is prepared on the server as
 * a dynamic statement once per connection and text (the server describes
 * the type of each parameter), kept in a small cache, and executed with
 * each value converted from its text to the described type; character
 * and binary values travel as they are. */

bool sybase_priv_character(CS_INT type)
{
    return type == CS_CHAR_TYPE || type == CS_VARCHAR_TYPE || type == CS_LONGCHAR_TYPE ||
           type == CS_TEXT_TYPE || type == CS_UNICHAR_TYPE || type == CS_UNITEXT_TYPE ||
           type == CS_XML_TYPE;
}

bool sybase_priv_binary(CS_INT type)
{
    return type == CS_BINARY_TYPE || type == CS_VARBINARY_TYPE || type == CS_LONGBINARY_TYPE ||
           type == CS_IMAGE_TYPE || type == CS_BLOB_TYPE;
}

size_t sybase_priv_align(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

void sybase_priv_free_statement(sybdyn* d)
{
    free(d->text);
    memset(d, 0, sizeof *d);
}

// Forgets every prepared statement (the connection is closing).
void sybase_priv_forget_statements(sybconn* c)
{
    for (unsigned i = 0; i < c->dyn_count; ++i)
        sybase_priv_free_statement(&c->dyn[i]);
    c->dyn_count = 0;
    c->executing = nullptr;
}

// Deallocates a prepared statement on the server and forgets it.
void sybase_priv_drop_statement(qdl_t* handle, sybconn* c, sybdyn* d)
{
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    if (ct_dynamic(cmd, CS_DEALLOC, d->id, CS_NULLTERM, nullptr, CS_UNUSED) == CS_SUCCEED &&
        ct_send(cmd) == CS_SUCCEED)
        sybase_priv_drain(c, cmd, nullptr);
    unsigned at = static_cast<unsigned>(d - c->dyn);
    sybase_priv_free_statement(d);
    c->dyn[at] = c->dyn[--c->dyn_count];
    memset(&c->dyn[c->dyn_count], 0, sizeof c->dyn[c->dyn_count]);
}

sybdyn* sybase_priv_find_statement(sybconn* c, const char* query, unsigned long length)
{
    for (unsigned i = 0; i < c->dyn_count; ++i) {
        sybdyn* d = &c->dyn[i];
        if (d->length == length && memcmp(d->text, query, length) == 0)
            return d;
    }
    return nullptr;
}

// Prepares `query` with `count` parameters as a new statement of the
// cache (making room first); its described input is in *out.
int sybase_priv_prepare(qdl_t* handle, sybconn* c, const char* query, unsigned long length,
                        unsigned long count, sybdyn** out)
{
    *out = nullptr;
    if (count > 0x7FFF || length > 0x7FFFFFFFUL)
        return -QDL_ERR_SIZE;
    if (c->dyn == nullptr) {
        c->dyn = static_cast<sybdyn*>(calloc(dyn_slots, sizeof(sybdyn)));
        if (c->dyn == nullptr)
            return -QDL_ERR_NOMEM;
    }
    if (c->dyn_count == dyn_slots) {
        sybdyn* oldest = &c->dyn[0];
        for (unsigned i = 1; i < c->dyn_count; ++i)
            if (c->dyn[i].used < oldest->used)
                oldest = &c->dyn[i];
        sybase_priv_drop_statement(handle, c, oldest);
    }
    // The text, the formats and the kept values in one allocation.
    size_t fmt_at = sybase_priv_align(length + 1);
    size_t pfmt_at = fmt_at + count * sizeof(CS_DATAFMT);
    size_t saved_at = pfmt_at + count * sizeof(CS_DATAFMT);
    size_t len_at = saved_at + count * sizeof(const char*);
    size_t offsets_at = len_at + count * sizeof(unsigned long);
    size_t how_at = offsets_at + count * sizeof(size_t);
    char* block = static_cast<char*>(malloc(how_at + count));
    if (block == nullptr)
        return -QDL_ERR_NOMEM;
    sybdyn* d = &c->dyn[c->dyn_count];
    d->text = block;
    memcpy(d->text, query, length);
    d->text[length] = '\0';
    d->length = length;
    d->count = static_cast<CS_INT>(count);
    d->fmt = reinterpret_cast<CS_DATAFMT*>(block + fmt_at);
    d->pfmt = reinterpret_cast<CS_DATAFMT*>(block + pfmt_at);
    d->saved = reinterpret_cast<const char**>(block + saved_at);
    d->saved_len = reinterpret_cast<unsigned long*>(block + len_at);
    d->at = reinterpret_cast<size_t*>(block + offsets_at);
    d->how = reinterpret_cast<unsigned char*>(block + how_at);
    snprintf(d->id, sizeof d->id, "qdl%lu", ++c->dyn_ids);
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    bool ok = ct_dynamic(cmd, CS_PREPARE, d->id, CS_NULLTERM, const_cast<CS_CHAR*>(query),
                         static_cast<CS_INT>(length)) == CS_SUCCEED &&
              ct_send(cmd) == CS_SUCCEED && sybase_priv_drain(c, cmd, nullptr);
    bool prepared = ok;
    ok = ok &&
         ct_dynamic(cmd, CS_DESCRIBE_INPUT, d->id, CS_NULLTERM, nullptr, CS_UNUSED) == CS_SUCCEED &&
         ct_send(cmd) == CS_SUCCEED && sybase_priv_drain(c, cmd, d);
    if (!ok) {
        if (prepared) {
            // Described otherwise than counted here, or not at all.
            ++c->dyn_count;
            sybase_priv_drop_statement(handle, c, d);
            if (c->errmsg[0] == '\0' || c->native == 0)
                sybase_priv_own_error(c, "07001",
                                      "The server described other parameters than the %lu "
                                      "placeholders of the statement\n",
                                      count);
        } else {
            sybase_priv_free_statement(d);
        }
        return -QDL_ERR_BACKEND;
    }
    // How each value goes: fixed once per statement.
    d->conv = 0;
    for (CS_INT i = 0; i < d->count; ++i) {
        CS_DATAFMT* p = &d->pfmt[i];
        *p = d->fmt[i];
        p->name[0] = '\0';
        p->namelen = 0;
        p->status = CS_INPUTVALUE;
        CS_INT t = d->fmt[i].datatype;
        d->at[i] = d->conv;
        if (sybase_priv_character(t) || sybase_priv_binary(t)) {
            d->how[i] = sybase_priv_binary(t) ? how_bytes : how_characters;
            p->datatype = sybase_priv_binary(t) ? CS_BINARY_TYPE : CS_CHAR_TYPE;
        } else {
            d->how[i] = how_converted;
            size_t size = d->fmt[i].maxlength > 0 ? static_cast<size_t>(d->fmt[i].maxlength) : 0;
            if (t == CS_NUMERIC_TYPE || t == CS_DECIMAL_TYPE)
                size = sizeof(CS_NUMERIC);
            p->maxlength = static_cast<CS_INT>(size);
            d->conv += sybase_priv_align(size > 8 ? size : 8);
        }
    }
    ++c->dyn_count;
    *out = d;
    return 0;
}

// Room in the connection's scratch buffer.
bool sybase_priv_scratch(sybconn* c, size_t need)
{
    if (need <= c->scratch_size)
        return true;
    char* more = static_cast<char*>(realloc(c->scratch, need));
    if (more == nullptr)
        return false;
    c->scratch = more;
    c->scratch_size = need;
    return true;
}

// FreeTDS sends bigint, bit, date and time parameters in TDS types of a
// fixed length, which cannot be NULL (it stops the process on an
// assertion): a NULL of these goes as the nullable type of its family.
void sybase_priv_nullable(CS_DATAFMT* f)
{
    switch (f->datatype) {
    case CS_BIGINT_TYPE:
    case CS_BIT_TYPE:
        f->datatype = CS_INT_TYPE;
        f->maxlength = sizeof(CS_INT);
        break;
    case CS_DATE_TYPE:
    case CS_TIME_TYPE:
        f->datatype = CS_DATETIME_TYPE;
        f->maxlength = sizeof(CS_DATETIME);
        break;
    default:
        break;
    }
}

// Converts the values (of `lens` bytes) to the statement's described
// input and sends the execution.  A value that does not convert is a
// failure before anything is sent (*converted false).
int sybase_priv_execute(qdl_t* handle, sybconn* c, sybdyn* d, const char* const* values,
                        const unsigned long* lens, bool* converted)
{
    *converted = false;
    if (!sybase_priv_scratch(c, d->conv))
        return -QDL_ERR_NOMEM;
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    // First every conversion, so that nothing is half sent.
    for (CS_INT i = 0; i < d->count; ++i) {
        if (lens[i] > 0x7FFFFFFFUL)
            return -QDL_ERR_SIZE;
        if (values[i] == nullptr || d->how[i] != how_converted)
            continue;
        CS_DATAFMT from;
        memset(&from, 0, sizeof from);
        from.datatype = CS_CHAR_TYPE;
        from.format = CS_FMT_UNUSED;
        from.maxlength = static_cast<CS_INT>(lens[i]);
        CS_INT out = 0;
        if (cs_convert(c->ctx, &from, const_cast<char*>(values[i]), &d->fmt[i],
                       c->scratch + d->at[i], &out) != CS_SUCCEED)
            return -QDL_ERR_BACKEND;
    }
    *converted = true;
    if (ct_dynamic(cmd, CS_EXECUTE, d->id, CS_NULLTERM, nullptr, CS_UNUSED) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    for (CS_INT i = 0; i < d->count; ++i) {
        CS_DATAFMT* f = &d->pfmt[i];
        CS_RETCODE rc;
        if (values[i] == nullptr) {
            CS_DATAFMT null = *f;
            sybase_priv_nullable(&null);
            rc = ct_param(cmd, &null, nullptr, 0, CS_NULLDATA);
        } else if (d->how[i] == how_converted) {
            rc = ct_param(cmd, f, c->scratch + d->at[i], f->maxlength, 0);
        } else {
            // Characters and bytes as they are, never cut.
            CS_INT len = static_cast<CS_INT>(lens[i]);
            if (f->maxlength < len)
                f->maxlength = len;
            rc = ct_param(cmd, f, const_cast<char*>(values[i]), len, 0);
        }
        if (rc != CS_SUCCEED) {
            ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
            return -QDL_ERR_BACKEND;
        }
    }
    if (ct_send(cmd) != CS_SUCCEED)
        return -QDL_ERR_BACKEND;
    return 0;
}

// Keeps the values of an execution of a cached statement in the scratch
// buffer (after the converted values), for a retry after the server
// refused the described input as stale.
bool sybase_priv_keep(sybconn* c, sybdyn* d, const char* const* values, const unsigned long* lens)
{
    size_t need = d->conv;
    for (CS_INT i = 0; i < d->count; ++i)
        if (values[i] != nullptr)
            need += lens[i];
    if (!sybase_priv_scratch(c, need))
        return false;
    size_t at = d->conv;
    for (CS_INT i = 0; i < d->count; ++i) {
        d->saved_len[i] = values[i] != nullptr ? lens[i] : 0;
        d->saved[i] = values[i] != nullptr ? c->scratch + at : nullptr;
        if (values[i] != nullptr) {
            memcpy(c->scratch + at, values[i], lens[i]);
            at += lens[i];
        }
    }
    return true;
}

// The lengths of the values: as given, or each up to its NUL (in the
// connection's buffer for them).
const unsigned long* sybase_priv_lengths(sybconn* c, unsigned long count, const char* const* values,
                                         const unsigned long* lengths)
{
    if (lengths != nullptr)
        return lengths;
    if (count > c->lens_size) {
        unsigned long* more =
            static_cast<unsigned long*>(realloc(c->lens, count * sizeof(unsigned long)));
        if (more == nullptr)
            return nullptr;
        c->lens = more;
        c->lens_size = count;
    }
    for (unsigned long i = 0; i < count; ++i)
        c->lens[i] = values[i] != nullptr ? strlen(values[i]) : 0;
    return c->lens;
}

bool sybase_priv_same_input(const CS_DATAFMT* a, const CS_DATAFMT* b, CS_INT count)
{
    for (CS_INT i = 0; i < count; ++i)
        if (a[i].datatype != b[i].datatype || a[i].maxlength != b[i].maxlength ||
            a[i].precision != b[i].precision || a[i].scale != b[i].scale)
            return false;
    return true;
}

// Prepares `d`'s text again.  When the server describes its input as
// before, the old statement was not stale: *changed false.
int sybase_priv_prepare_again(qdl_t* handle, sybconn* c, sybdyn** d, bool* changed)
{
    *changed = false;
    CS_INT count = (*d)->count;
    unsigned long length = (*d)->length;
    // The old text and formats, before the entry goes.
    size_t fmt_at = sybase_priv_align(length + 1);
    char* text = static_cast<char*>(malloc(fmt_at + count * sizeof(CS_DATAFMT)));
    if (text == nullptr)
        return -QDL_ERR_NOMEM;
    CS_DATAFMT* old = reinterpret_cast<CS_DATAFMT*>(text + fmt_at);
    memcpy(text, (*d)->text, length);
    memcpy(old, (*d)->fmt, count * sizeof(CS_DATAFMT));
    sybase_priv_drop_statement(handle, c, *d);
    int rc = sybase_priv_prepare(handle, c, text, length, static_cast<unsigned long>(count), d);
    if (rc == 0) {
        (*d)->used = ++c->dyn_use;
        *changed = !sybase_priv_same_input(old, (*d)->fmt, count);
    }
    free(text);
    return rc;
}

// The server refused the execution of a cached statement with an
// implicit conversion (message 257): its described input may be stale
// after the table changed.  Prepares it again and, when the input is
// described otherwise now, executes it once more with the kept values.
// True when it was sent again.
bool sybase_priv_retry(qdl_t* handle, sybconn* c)
{
    sybdyn* d = c->executing;
    c->executing = nullptr;
    if (d == nullptr || c->native != 257)
        return false;
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    sybase_priv_discard(c, cmd);
    sybmsg kept;
    sybase_priv_save(c, &kept);
    // The kept values live in the scratch buffer after the converted ones,
    // which preparing again does not touch; they are copied to be safe
    // against a larger conversion area.
    CS_INT count = d->count;
    size_t total = 0;
    for (CS_INT i = 0; i < count; ++i)
        total += d->saved_len[i];
    size_t values_at = sybase_priv_align(total + 1);
    char* copy =
        static_cast<char*>(malloc(values_at + count * (sizeof(char*) + sizeof(unsigned long))));
    if (copy == nullptr)
        return false;
    const char** values = reinterpret_cast<const char**>(copy + values_at);
    unsigned long* lengths = reinterpret_cast<unsigned long*>(values + count);
    size_t at = 0;
    for (CS_INT i = 0; i < count; ++i) {
        lengths[i] = d->saved_len[i];
        values[i] = nullptr;
        if (d->saved[i] != nullptr) {
            memcpy(copy + at, d->saved[i], d->saved_len[i]);
            values[i] = copy + at;
            at += d->saved_len[i];
        }
    }
    bool changed = false, converted = false;
    bool sent = sybase_priv_prepare_again(handle, c, &d, &changed) == 0 && changed &&
                sybase_priv_execute(handle, c, d, values, lengths, &converted) == 0;
    free(copy);
    if (!sent && !changed)
        sybase_priv_restore(c, &kept);
    return sent;
}

// Describes and binds every column of the current row result: one
// allocation holds the result record, the formats, the columns and their
// buffers (a long text or image column gets one of its own).
int sybase_priv_setup_rows(sybconn* c, CS_COMMAND* cmd, qdl_result_t** result);
void sybase_priv_release(sybconn* c, qdl_result_t* result);

} // namespace

extern "C" {

int sybase_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    return sybase_priv_send(handle, c, query, length);
}

// qdl_query_params: one statement with `count` placeholders (checked here,
// before anything is sent), bound natively through a dynamic statement.
int sybase_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                            unsigned long count, const char* const* values,
                            const unsigned long* lengths)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    // One statement with `count` placeholders: a text prepared before has
    // shown its placeholders then.
    sybdyn* d = count > 0 ? sybase_priv_find_statement(c, query, length) : nullptr;
    if (d == nullptr) {
        qdlsql::Shape shape = qdlsql::shape(query, length, sybase_qdl_ext_ops.sql_flags);
        if (shape.several || shape.placeholders != count)
            return -QDL_ERR_PARAM;
    } else if (static_cast<unsigned long>(d->count) != count) {
        return -QDL_ERR_PARAM;
    }
    if (count == 0)
        return sybase_priv_send(handle, c, query, length);
    const unsigned long* lens = sybase_priv_lengths(c, count, values, lengths);
    if (lens == nullptr)
        return -QDL_ERR_NOMEM;
    c->executing = nullptr;
    c->dynamic = true;
    c->delivered = false;
    sybase_priv_start(c);
    bool cached = d != nullptr;
    int rc = 0;
    if (!cached)
        rc = sybase_priv_prepare(handle, c, query, length, count, &d);
    bool converted = false;
    if (rc == 0) {
        d->used = ++c->dyn_use;
        rc = sybase_priv_execute(handle, c, d, values, lens, &converted);
        if (rc == -QDL_ERR_BACKEND && cached && !converted) {
            // A value that fits the input no longer: the table may have
            // changed since the statement was prepared.
            bool changed = false;
            if (sybase_priv_prepare_again(handle, c, &d, &changed) == 0 && changed) {
                cached = false;
                rc = sybase_priv_execute(handle, c, d, values, lens, &converted);
            }
        }
    }
    if (rc == 0 && cached && sybase_priv_keep(c, d, values, lens))
        c->executing = d;
    if (rc < 0 && sybase_priv_stop(c))
        return sybase_priv_cancelled(c);
    return rc;
}

// qdl_cancel, from any thread (and from a signal handler: it only changes
// one word atomically): asks for an attention for the text in progress.
int sybase_qdl_cancel(qdl_t* handle)
{
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    unsigned long run = sybase_priv_run(c);
    while ((run & run_running) != 0 && (run & run_asked) == 0 &&
           !__atomic_compare_exchange_n(&c->run, &run, run | run_asked, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
    return 0;
}

int sybase_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                      unsigned long /*chunk*/)
{
    *result = nullptr;
    sybconn* c = sybase_priv_conn(handle);
    if (c == nullptr || handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    CS_COMMAND* cmd = sybase_priv_cmd(handle);
    CS_INT type = 0;
    unsigned before = c->messages;
    for (;;) {
        sybase_priv_attend(c, c->conn);
        CS_RETCODE rc = ct_results(cmd, &type);
        if (c->executing != nullptr && rc == CS_SUCCEED && type == CS_CMD_FAIL &&
            sybase_priv_retry(handle, c))
            continue;
        c->executing = nullptr;
        if (rc == CS_END_RESULTS || rc == CS_CANCELED) {
            if (sybase_priv_stop(c) && rc == CS_CANCELED)
                return sybase_priv_cancelled(c);
            return QDL_RES_DONE;
        }
        if (rc == CS_FAIL) {
            ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
            if (sybase_priv_stop(c) && !sybase_priv_dead(c))
                return sybase_priv_cancelled(c);
            return sybase_priv_fail(c, before);
        }
        if (rc != CS_SUCCEED) {
            sybase_priv_stop(c);
            return sybase_priv_fail(c, before);
        }
        // A dynamic statement runs as a procedure: after its result, the
        // procedure's end is no result of its own.
        if (type == CS_CMD_DONE || (type == CS_CMD_SUCCEED && c->dynamic && c->delivered))
            continue;
        break;
    }
    c->delivered = true;
    if (type == CS_CMD_SUCCEED) {
        // The record of the connection: it has nothing of its own.
        memset(&c->norows, 0, sizeof c->norows);
        *result = &c->norows;
        return QDL_RES_NOROWS;
    }
    int rc = type == CS_ROW_RESULT ? sybase_priv_setup_rows(c, cmd, result) : -QDL_ERR_BACKEND;
    if (rc < 0) {
        sybase_priv_discard(c, cmd);
        if (sybase_priv_stop(c))
            return sybase_priv_cancelled(c);
        return rc;
    }
    return QDL_RES_ROWS;
}

int sybase_qdl_result_finish(qdl_result_t* result)
{
    sybase_priv_release(sybase_priv_conn(result), result);
    return 0;
}

} // extern "C"

/* ---- Rows and values -------------------------------------------------- */

namespace {

// How a column's text is made.
enum : unsigned char {
    kind_text,      // characters as fetched, NUL-terminated
    kind_raw,       // bytes as fetched
    kind_tinyint,   // CS_TINYINT
    kind_smallint,  // CS_SMALLINT
    kind_int,       // CS_INT
    kind_bigint,    // CS_BIGINT
    kind_real,      // CS_REAL
    kind_float,     // CS_FLOAT
    kind_bit,       // CS_BIT
    kind_datetime,  // CS_DATETIME: days since 1900 and 1/300 s
    kind_datetime4, // CS_DATETIME4: days since 1900 and minutes
    kind_date,      // CS_DATE: days since 1900
    kind_time,      // CS_TIME: 1/300 s
    kind_numeric,   // CS_NUMERIC / CS_DECIMAL
    kind_money,     // CS_MONEY: 1/10000 units in two halves
    kind_money4,    // CS_MONEY4: 1/10000 units
};

// Columns whose buffer is larger get an allocation of their own.
const CS_INT long_column = 65536;

// The largest row result allocation kept for the next result.
const size_t spare_limit = 1 << 20;

template <class T> constexpr CS_INT sybase_priv_room(size_t text, size_t native = sizeof(T))
{
    return static_cast<CS_INT>(text > native ? text : native);
}

// Bytes of sign and magnitude of a numeric of `precision` digits: the
// smallest magnitude that holds 10^precision - 1, and the sign.
unsigned char sybase_priv_numeric_bytes(CS_INT precision)
{
    unsigned char bytes = 1;
    double largest = 1;
    for (CS_INT i = 0; i < precision; ++i)
        largest *= 10;
    for (double room = 1; room < largest; room *= 256)
        ++bytes;
    return bytes;
}

// The kind of a column and the size of its buffer: room for the native
// value and for its text.
CS_INT sybase_priv_collength(const CS_DATAFMT* column, unsigned char* kind)
{
    switch (column->datatype) {
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE:
    case CS_TEXT_TYPE:
    case CS_VARCHAR_TYPE:
    case CS_UNICHAR_TYPE:
        *kind = kind_text;
        // Text columns may be described with the largest length.
        return column->maxlength < 0x7FFFFFFF ? column->maxlength + 1 : column->maxlength;
    case CS_TINYINT_TYPE:
        *kind = kind_tinyint;
        return sybase_priv_room<CS_TINYINT>(qdlfmt::int_chars<CS_TINYINT>);
    case CS_SMALLINT_TYPE:
        *kind = kind_smallint;
        return sybase_priv_room<CS_SMALLINT>(qdlfmt::int_chars<CS_SMALLINT>);
    case CS_INT_TYPE:
        *kind = kind_int;
        return sybase_priv_room<CS_INT>(qdlfmt::int_chars<CS_INT>);
    case CS_BIGINT_TYPE:
        *kind = kind_bigint;
        return sybase_priv_room<CS_BIGINT>(qdlfmt::int_chars<CS_BIGINT>);
    case CS_REAL_TYPE:
        *kind = kind_real;
        return sybase_priv_room<CS_REAL>(qdlfmt::fixed_chars<float>);
    case CS_FLOAT_TYPE:
        *kind = kind_float;
        return sybase_priv_room<CS_FLOAT>(qdlfmt::fixed_chars<double>);
    case CS_BIT_TYPE:
        *kind = kind_bit;
        return 2;
    case CS_DATETIME_TYPE:
        *kind = kind_datetime;
        return sybase_priv_room<CS_DATETIME>(qdlfmt::timestamp_chars);
    case CS_DATETIME4_TYPE:
        *kind = kind_datetime4;
        return sybase_priv_room<CS_DATETIME4>(qdlfmt::timestamp_chars);
    case CS_DATE_TYPE:
        *kind = kind_date;
        return sybase_priv_room<CS_DATE>(qdlfmt::date_chars);
    case CS_TIME_TYPE:
        *kind = kind_time;
        return sybase_priv_room<CS_TIME>(qdlfmt::time_chars);
    case CS_MONEY_TYPE:
        *kind = kind_money;
        return sybase_priv_room<CS_MONEY>(qdlfmt::scaled_chars<int64_t>(4));
    case CS_MONEY4_TYPE:
        *kind = kind_money4;
        return sybase_priv_room<CS_MONEY4>(qdlfmt::scaled_chars<int32_t>(4));
    case CS_BINARY_TYPE:
    case CS_IMAGE_TYPE:
    case CS_VARBINARY_TYPE:
        *kind = kind_raw;
        return column->maxlength < 0x7FFFFFFF ? column->maxlength + 1 : column->maxlength;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
        // The digits, a sign, a point, a leading zero and the NUL.
        *kind = kind_numeric;
        return sybase_priv_room<CS_NUMERIC>(static_cast<size_t>(column->precision) + 4);
    default:
        // The rest (long binary, blobs, ...): handed out as fetched.
        *kind = kind_raw;
        return column->maxlength < 12           ? 12
               : column->maxlength < 0x7FFFFFFF ? column->maxlength + 1
                                                : column->maxlength;
    }
}

} // namespace

namespace {

// Gives a result back: a row result's allocation becomes the spare one
// (when there is none and it is not large), its long columns are freed.
void sybase_priv_release(sybconn* c, qdl_result_t* result)
{
    if (c != nullptr && result == &c->norows)
        return;
    sybres* cols = sybase_priv_cols(result);
    sybares* info = sybase_priv_res(result);
    size_t size = 0;
    if (cols != nullptr && info != nullptr) {
        for (CS_INT i = 0; i < info->cols; ++i)
            if (cols[i].own)
                free(cols[i].value);
        size = info->size;
    }
    if (c != nullptr && c->spare == nullptr && size > 0 && size <= spare_limit) {
        c->spare = result;
        c->spare_size = size;
        return;
    }
    free(result);
}

int sybase_priv_setup_rows(sybconn* c, CS_COMMAND* cmd, qdl_result_t** result)
{
    CS_INT cols = 0;
    if (ct_res_info(cmd, CS_NUMDATA, &cols, sizeof cols, nullptr) != CS_SUCCEED || cols < 0)
        return -QDL_ERR_BACKEND;
    size_t head = sybase_priv_align(sizeof(qdl_result_t)) + sybase_priv_align(sizeof(sybares));
    size_t fmt_at = head;
    size_t cols_at = sybase_priv_align(fmt_at + cols * sizeof(CS_DATAFMT));
    size_t buffers_at = sybase_priv_align(cols_at + cols * sizeof(sybres));
    // The columns are described into the spare allocation where its
    // formats fit, else into a new one of that size; the sizes of their
    // buffers decide whether it must grow.
    char* block = nullptr;
    size_t size = 0;
    if (c->spare != nullptr && c->spare_size >= buffers_at) {
        block = static_cast<char*>(c->spare);
        size = c->spare_size;
        c->spare = nullptr;
    } else {
        free(c->spare);
        c->spare = nullptr;
        size = buffers_at;
        block = static_cast<char*>(malloc(size));
        if (block == nullptr)
            return -QDL_ERR_NOMEM;
    }
    CS_DATAFMT* fmt = reinterpret_cast<CS_DATAFMT*>(block + fmt_at);
    size_t total = buffers_at;
    for (CS_INT i = 0; i < cols; ++i) {
        CS_DATAFMT* f = &fmt[i];
        memset(f, 0, sizeof *f);
        if (ct_describe(cmd, i + 1, f) != CS_SUCCEED) {
            free(block);
            return -QDL_ERR_BACKEND;
        }
        unsigned char kind;
        CS_INT need = sybase_priv_collength(f, &kind);
        if (need < long_column)
            total += sybase_priv_align(static_cast<size_t>(need));
    }
    if (total > size) {
        char* grown = static_cast<char*>(realloc(block, total));
        if (grown == nullptr) {
            free(block);
            return -QDL_ERR_NOMEM;
        }
        block = grown;
        size = total;
        fmt = reinterpret_cast<CS_DATAFMT*>(block + fmt_at);
    }
    qdl_result_t* r = reinterpret_cast<qdl_result_t*>(block);
    sybares* info = reinterpret_cast<sybares*>(block + sybase_priv_align(sizeof(qdl_result_t)));
    sybres* col = reinterpret_cast<sybres*>(block + cols_at);
    memset(block, 0, head);
    memset(col, 0, cols * sizeof(sybres));
    r->aux = info;
    r->generic = col;
    info->cols = cols;
    info->fmt = fmt;
    info->size = size;
    size_t at = buffers_at;
    int rc = QDL_RES_ROWS;
    for (CS_INT i = 0; i < cols && rc == QDL_RES_ROWS; ++i) {
        CS_DATAFMT* f = &fmt[i];
        f->maxlength = sybase_priv_collength(f, &col[i].kind);
        f->format = CS_FMT_UNUSED;
        if (col[i].kind == kind_numeric)
            col[i].bytes = sybase_priv_numeric_bytes(f->precision);
        if (f->maxlength < long_column) {
            col[i].value = block + at;
            at += sybase_priv_align(static_cast<size_t>(f->maxlength));
        } else {
            col[i].value = static_cast<char*>(malloc(static_cast<size_t>(f->maxlength)));
            col[i].own = 1;
            if (col[i].value == nullptr) {
                rc = -QDL_ERR_NOMEM;
                break;
            }
        }
        if (ct_bind(cmd, i + 1, f, col[i].value, &col[i].length, &col[i].status) != CS_SUCCEED)
            rc = -QDL_ERR_BACKEND;
    }
    if (rc < 0) {
        sybase_priv_release(c, r);
        return rc;
    }
    *result = r;
    return QDL_RES_ROWS;
}

// The fetched native value at the start of a column buffer.
template <typename T> T sybase_priv_native(const sybres* col)
{
    T v;
    memcpy(&v, col->value, sizeof v);
    return v;
}

// Civil date of a day count since 1900-01-01.
void sybase_priv_civil(long days, long* year, unsigned* month, unsigned* day)
{
    long z = days + 693901; // days since 0000-03-01
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

// A time of day in 1/300 s, to the nearest millisecond.
void sybase_priv_clock(long ticks, unsigned* h, unsigned* m, unsigned* s, unsigned long* ms)
{
    long total = (ticks * 1000 + 150) / 300;
    *ms = static_cast<unsigned long>(total % 1000);
    total /= 1000;
    *s = static_cast<unsigned>(total % 60);
    *m = static_cast<unsigned>(total / 60 % 60);
    *h = static_cast<unsigned>(total / 3600);
}

// The text of a numeric: its sign byte and big-endian magnitude of
// `bytes` - 1 bytes, with `scale` digits after the point.
size_t sybase_priv_numeric(char* out, const CS_NUMERIC& n, unsigned char bytes, int scale)
{
    __extension__ typedef unsigned __int128 magnitude_t;
    magnitude_t m = 0;
    for (unsigned i = 1; i < bytes && i < CS_MAX_NUMLEN; ++i)
        m = m << 8 | n.array[i];
    bool negative = n.array[0] != 0;
    if (m <= static_cast<magnitude_t>(INT64_MAX)) {
        int64_t v = static_cast<int64_t>(m);
        return qdlfmt::put_scaled<int64_t>(out, negative ? -v : v, scale);
    }
    // More than 18 digits: three pieces of up to 18 digits each.
    const uint64_t e18 = 1000000000000000000ULL;
    uint64_t piece[3] = {static_cast<uint64_t>(m / e18 / e18), static_cast<uint64_t>(m / e18 % e18),
                         static_cast<uint64_t>(m % e18)};
    char digits[3 * 18 + 1];
    size_t len = 0;
    for (int p = 0; p < 3; ++p) {
        char part[qdlfmt::int_chars<uint64_t>];
        size_t k = qdlfmt::put_int(part, piece[p]);
        if (len > 0) { // inner pieces keep their leading zeros
            memset(digits + len, '0', 18 - k);
            len += 18 - k;
        } else if (piece[p] == 0) {
            continue;
        }
        memcpy(digits + len, part, k);
        len += k;
    }
    return qdlfmt::put_point(out, negative, digits, len, scale);
}

// Rewrites one fetched column as text, by its kind.
void sybase_priv_convert(const CS_DATAFMT* fmt, sybres* col)
{
    char* out = col->value;
    size_t n = 0;
    switch (col->kind) {
    case kind_text:
        if (col->length < 0)
            col->length = 0;
        if (col->length > fmt->maxlength - 1)
            col->length = fmt->maxlength - 1;
        out[col->length] = '\0';
        return;
    case kind_raw:
        return;
    case kind_tinyint:
        n = qdlfmt::put_int(out, sybase_priv_native<CS_TINYINT>(col));
        break;
    case kind_smallint:
        n = qdlfmt::put_int(out, sybase_priv_native<CS_SMALLINT>(col));
        break;
    case kind_int:
        n = qdlfmt::put_int(out, sybase_priv_native<CS_INT>(col));
        break;
    case kind_bigint:
        n = qdlfmt::put_int(out, sybase_priv_native<CS_BIGINT>(col));
        break;
    case kind_real:
        n = qdlfmt::put_fixed(out, sybase_priv_native<CS_REAL>(col));
        break;
    case kind_float:
        n = qdlfmt::put_fixed(out, sybase_priv_native<CS_FLOAT>(col));
        break;
    case kind_bit:
        out[0] = sybase_priv_native<CS_BIT>(col) != 0 ? '1' : '0';
        out[1] = '\0';
        n = 1;
        break;
    case kind_datetime:
    case kind_datetime4:
    case kind_date: {
        long days, ticks = 0;
        if (col->kind == kind_datetime) {
            CS_DATETIME v = sybase_priv_native<CS_DATETIME>(col);
            days = v.dtdays;
            ticks = v.dttime;
        } else if (col->kind == kind_datetime4) {
            CS_DATETIME4 v = sybase_priv_native<CS_DATETIME4>(col);
            days = v.days;
            ticks = v.minutes * 60L * 300;
        } else {
            days = sybase_priv_native<CS_DATE>(col);
        }
        long year;
        unsigned month, day;
        sybase_priv_civil(days, &year, &month, &day);
        if (col->kind == kind_date) {
            n = qdlfmt::put_date(out, year, month, day);
        } else {
            unsigned h, m, s;
            unsigned long ms;
            sybase_priv_clock(ticks, &h, &m, &s, &ms);
            n = qdlfmt::put_timestamp(out, year, month, day, h, m, s, ms, 3);
        }
        break;
    }
    case kind_time: {
        unsigned h, m, s;
        unsigned long ms;
        sybase_priv_clock(sybase_priv_native<CS_TIME>(col), &h, &m, &s, &ms);
        n = qdlfmt::put_time(out, h, m, s, ms, 3);
        break;
    }
    case kind_numeric:
        n = sybase_priv_numeric(out, sybase_priv_native<CS_NUMERIC>(col), col->bytes, fmt->scale);
        break;
    case kind_money: {
        CS_MONEY v = sybase_priv_native<CS_MONEY>(col);
        int64_t units = static_cast<int64_t>(
            static_cast<uint64_t>(static_cast<uint32_t>(v.mnyhigh)) << 32 | v.mnylow);
        n = qdlfmt::put_scaled(out, units, 4);
        break;
    }
    case kind_money4:
        n = qdlfmt::put_scaled(out, static_cast<int32_t>(sybase_priv_native<CS_MONEY4>(col).mny4),
                               4);
        break;
    }
    col->length = static_cast<CS_INT>(n);
}

} // namespace

extern "C" {

int sybase_qdl_row_fetch(qdl_result_t* result)
{
    sybconn* c = sybase_priv_conn(result);
    if (c == nullptr || result->handle->generic == nullptr)
        return -QDL_ERR_PARAM;
    unsigned before = c->messages;
    sybase_priv_attend(c, c->conn);
    CS_RETCODE rc =
        ct_fetch(sybase_priv_cmd(result->handle), CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr);
    if (rc == CS_END_DATA)
        return QDL_ROW_DONE;
    if (rc != CS_SUCCEED) {
        if (rc == CS_CANCELED && sybase_priv_asked(c)) {
            sybase_priv_cancelled(c);
            return -QDL_ERR_BACKEND;
        }
        return sybase_priv_fail(c, before);
    }
    sybres* cols = sybase_priv_cols(result);
    sybares* info = sybase_priv_res(result);
    if (cols == nullptr || info == nullptr)
        return -QDL_ERR_PARAM;
    // A NULL is not handed out: its buffer is left as it is.
    for (CS_INT i = 0; i < info->cols; ++i)
        if (cols[i].status != -1)
            sybase_priv_convert(&info->fmt[i], &cols[i]);
    return QDL_ROW_NEXT;
}

uint64_t sybase_qdl_rows_affected(qdl_result_t* result)
{
    if (result->handle == nullptr || result->handle->generic == nullptr)
        return 0;
    CS_INT rows = CS_NO_COUNT;
    if (ct_res_info(sybase_priv_cmd(result->handle), CS_ROW_COUNT, &rows, sizeof rows, nullptr) !=
            CS_SUCCEED ||
        rows == CS_NO_COUNT)
        return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(rows));
}

unsigned long sybase_qdl_column_count(qdl_result_t* result)
{
    sybares* info = sybase_priv_res(result);
    return info == nullptr ? 0 : static_cast<unsigned long>(info->cols);
}

const char* sybase_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    sybares* info = sybase_priv_res(result);
    if (info == nullptr || info->fmt == nullptr || pos >= static_cast<unsigned long>(info->cols))
        return nullptr;
    return info->fmt[pos].name;
}

int sybase_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    sybares* info = sybase_priv_res(result);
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

// The core calls the field operations only with a current row and a
// position below the column count.
unsigned long sybase_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    const sybres* col = &sybase_priv_cols(result)[pos];
    return col->status == -1 ? 0 : static_cast<unsigned long>(col->length);
}

const char* sybase_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    const sybres* col = &sybase_priv_cols(result)[pos];
    return col->status == -1 ? nullptr : col->value;
}

} // extern "C"

/* ---- The tables ------------------------------------------------------- */

extern "C" {

const qdl_basic_ops sybase_qdl_basic_ops = {
    sybase_qdl_init,          /* init: CS-Library context, version negotiation, callbacks */
    sybase_qdl_bind,          /* bind: login within the limit, date format, quoted names, USE */
    sybase_qdl_unbind,        /* unbind: drops the rest of a text, the command, the connection */
    sybase_qdl_finish,        /* finish: ends Client-Library, frees the record */
    sybase_qdl_get_option,    /* get_option: from sybase_priv_options */
    sybase_qdl_set_option,    /* set_option: from sybase_priv_options */
    sybase_qdl_error,         /* error: text of the last library or server message */
    sybase_qdl_error_type,    /* error_type: -1 when the session is gone, 1 after a message */
    sybase_qdl_escape,        /* escape: quotes doubled, backslashes kept, NUL refused */
    sybase_qdl_query,         /* query: a language command, sent at once; NUL refused */
    sybase_qdl_result,        /* result: next result of the command */
    sybase_qdl_result_finish, /* result_finish: frees the result and its buffers */
    sybase_qdl_row_fetch,     /* row_fetch: fetches and converts to text in place */
    sybase_qdl_rows_affected, /* rows_affected: CS_ROW_COUNT of the command */
    sybase_qdl_column_count,  /* column_count: 0 without rows */
    sybase_qdl_column_name,   /* column_name: as described by the server */
    sybase_qdl_column_type,   /* column_type: by native type */
    sybase_qdl_field_length,  /* field_length: length of the text; 0 for NULL */
    sybase_qdl_field_value,   /* field_value: the column buffer; null for NULL */
};

const qdl_ext_ops sybase_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    sybase_priv_options,       /* options: what sybase_priv_options lists */
    sybase_priv_option_count,  /* option_count */
    QDLDRV_SQL_BRACKET,        /* sql_flags: '...' texts, "..." and [...] names */
    sybase_qdl_query_params,   /* query_params: dynamic statements, cached per text */
    sybase_qdl_cancel,         /* cancel: an attention from any thread */
    sybase_qdl_error_sqlstate, /* error_sqlstate: the message's SQL state */
    sybase_qdl_error_native,   /* error_native: the message's number */
    sybase_qdl_set_notice,     /* set_notice: severity 10 and below */
    nullptr,                   /* command_tag: the server sends none ("") */
};

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &sybase_qdl_ext_ops;
}

} // extern "C"
