// A process of its own for one check of the firebird suite: with its own
// SIGINT handler in place before the Firebird client is loaded (as a shell
// that cancels on Ctrl-C has), it binds, unbinds another connection that
// was never bound, gets SIGINT, and tries its session again.  Prints "alive" or the failure; exits
// 0 when the session is alive and the process's own handler ran.
#include "testutil.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t interrupted = 0;

} // namespace

int main()
{
    struct sigaction mine = {};
    mine.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, nullptr);
    qdltest::Params p;
    if (!qdltest::env_params("firebird", "firebird", p)) {
        printf("no settings\n");
        return 2;
    }
    qdltest::Conn h;
    if (h.open(p) != 0 || h.bind(p) != 0) {
        printf("bind: %s\n", h.error(-1).c_str());
        return 2;
    }
    // A connection that was never bound, unbound: the bound one above
    // must keep its protection from the client's signal handling.
    qdltest::Conn other;
    if (other.open(p) != 0 || qdl_unbind(other) != 0) {
        printf("unbinding a connection not bound failed\n");
        return 2;
    }
    raise(SIGINT);
    // The client's shutdown would run in a thread of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<qdltest::Result> out;
    int rc = qdltest::run(h, "SELECT 1 FROM RDB$DATABASE", out);
    if (rc != 0) {
        printf("after SIGINT: %s\n", qdltest::describe(h, rc).c_str());
        return 1;
    }
    printf("alive%s\n", interrupted ? "" : ", but the handler did not run");
    return interrupted ? 0 : 1;
}
