/* Ctrl-C in the shell: the SIGINT handler and the cancel watcher. */
#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace qshell {

namespace {

// Shared by the handler, the watcher and the main thread: lock-free
// atomics, which a signal handler may use.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the SIGINT handler needs lock-free atomics");
int g_pipe[2] = {-1, -1};
std::atomic<int> g_running{0}; // a statement runs
std::atomic<int> g_hard{0};    // give up the wait
std::atomic<int> g_prompt{0};  // Ctrl-C outside a statement
std::atomic<long long> g_last_ms{-10000};
std::atomic<bool> g_cancel_asked{false};

std::mutex g_mutex; // guards g_handle against the watcher's use
qdl_t* g_handle = nullptr;

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void say(const char* text)
{
    ssize_t w = write(STDERR_FILENO, text, strlen(text));
    (void)w;
}

extern "C" void on_sigint(int)
{
    int saved = errno;
    if (!g_running) {
        g_prompt = 1;
        g_hard = 1;
    } else if (g_hard) {
        say("\nquendal: leaving while the statement still runs\n");
        _exit(1);
    } else {
        long long now = now_ms();
        if (g_cancel_asked.load() && now - g_last_ms.load() < 1000) {
            g_hard = 1;
            say("\nquendal: second Ctrl-C: no longer waiting; the connection will be closed"
                " (Ctrl-C again leaves)\n");
        }
        g_last_ms.store(now);
        char c = 'c';
        ssize_t w = write(g_pipe[1], &c, 1);
        (void)w;
    }
    errno = saved;
}

// Cancels the running statement for every byte the handler writes.
void watch()
{
    for (;;) {
        char c;
        ssize_t n = read(g_pipe[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_handle == nullptr || g_hard)
            continue;
        int rc = qdl_cancel(g_handle);
        if (rc < 0) {
            g_hard = 1;
            std::string note = std::string("\nquendal: the statement cannot be cancelled (") +
                               qdl_error(nullptr, rc) +
                               "); no longer waiting, the connection will be closed"
                               " (Ctrl-C again leaves)\n";
            say(note.c_str());
        } else {
            g_cancel_asked.store(true);
            // Off the line the terminal echoed ^C on; the statement's
            // error follows once the server has stopped it.
            say("\nquendal: cancel request sent\n");
        }
    }
}

} // namespace

void start_interrupts()
{
    if (pipe2(g_pipe, O_CLOEXEC) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    else
        fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    // The watcher never takes SIGINT: it must reach the main thread and
    // interrupt the call it waits in.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    if (g_pipe[0] >= 0)
        std::thread(watch).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void begin_statement(qdl_t* h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handle = h;
    g_cancel_asked.store(false);
    g_running = 1;
}

void end_statement()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running = 0;
    g_handle = nullptr;
}

bool hard_interrupted()
{
    return g_hard != 0;
}

bool prompt_interrupted()
{
    return g_prompt != 0;
}

void clear_interrupts()
{
    g_hard = 0;
    g_prompt = 0;
    g_cancel_asked.store(false);
}

} // namespace qshell
