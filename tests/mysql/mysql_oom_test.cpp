// Allocation failures on the mysql backend's own roads that the
// conformance suite's road does not walk: a mode given with QDL_OPT_MODE
// (its copy and its statement) and a text with parameters (its buffer).
// The road runs again and again against the real server with the Nth
// allocation made by the backend failing (Connector/C's own allocations
// are left alone), for every N until the road meets no failure.  The
// injection (backend_oom.h) wraps malloc, so this program is not built
// with the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace {

bool road(const qdltest::Params& p, long n)
{
    qdltest::oom::arm(n);
    qdl_t* h = nullptr;
    int rc = qdl_init(&h, "mysql", p.host->c_str(), p.port->c_str());
    if (rc < 0) {
        qdltest::oom::disarm();
        EXPECT_EQ(rc, -QDL_ERR_NOMEM);
        EXPECT_EQ(h, nullptr);
        return false;
    }
    char mode[] = "ANSI,NO_ZERO_DATE";
    rc = qdl_set_option(h, QDL_OPT_MODE, mode);
    EXPECT_TRUE(rc == 0 || rc == -QDL_ERR_NOMEM) << rc;
    bool ok = rc == 0;
    rc = ok ? qdl_bind_simple(h, p.database.c_str(), p.user->c_str(), p.password->c_str()) : -1;
    EXPECT_TRUE(rc == 0 || rc == -QDL_ERR_NOMEM || !ok) << qdltest::describe(h, rc);
    ok = ok && rc == 0;
    const char* values[] = {"it's", nullptr, "x"};
    ok = ok && qdl_query_params(h, "SELECT ?, ?, ?", 0, 3, values, nullptr) == 0 &&
         qdltest::oom::read_results(h, 1);
    qdltest::oom::disarm();
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(MysqlAllocationFailures, ModeAndParameters)
{
    qdltest::Params p;
    QDL_REQUIRE_ROW("mysql", "mysql", p);
    // Load the backend once to learn where it lies; its connection also
    // keeps the client library up between the roads.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "mysql", nullptr, nullptr), 0);
    qdltest::oom::check_roads("libmysqlbackend-1.so", [&](long n) { return road(p, n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
