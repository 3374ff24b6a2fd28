// Allocation failures in the odbc backend itself: the road from init to
// finish on the SQLite data source is run again and again with the Nth
// allocation made by the backend failing (the driver manager's and the
// driver's own are left alone), for every N until the road meets no
// failure.  Every call must answer success or a negated code, and what the
// backend allocated must be given back.  The injection (backend_oom.h)
// wraps malloc, so this program is not built with the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace {

// init, bind, a result set of four columns and its row, unbind, finish.
bool road(const qdltest::Params& p, long n)
{
    qdltest::oom::arm(n);
    qdl_t* h = nullptr;
    int rc = qdl_init(&h, "odbc", p.host->c_str(), nullptr);
    if (rc < 0) {
        qdltest::oom::disarm();
        EXPECT_EQ(rc, -QDL_ERR_NOMEM);
        EXPECT_EQ(h, nullptr);
        return false;
    }
    bool ok = qdl_bind_simple(h, p.database.c_str(), nullptr, nullptr) == 0 &&
              qdl_query(h, "SELECT 1 AS a, 'two' AS b, NULL AS c, 2.5 AS d", 0) == 0 &&
              qdltest::oom::read_results(h, 0);
    qdltest::oom::disarm();
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(OdbcAllocationFailures, InitBindQueryResults)
{
    qdltest::Params p;
    if (!qdltest::env_params("odbc-sqlite", "odbc", p)) {
        if (qdltest::required("odbc-sqlite"))
            FAIL() << "row odbc-sqlite is required but its settings are missing";
        GTEST_SKIP() << "row odbc-sqlite is not set up in this run";
    }
    // Load the backend once to learn where it lies.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", p.host->c_str(), nullptr), 0);
    qdltest::oom::check_roads("libodbcbackend-1.so", [&](long n) { return road(p, n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
