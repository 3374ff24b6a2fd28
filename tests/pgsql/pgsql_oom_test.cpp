// Allocation failures in the pgsql backend itself: the road from init to
// finish against the real server is run again and again with the Nth
// allocation made by the backend failing (libpq's own allocations are
// left alone), for every N until the road meets no failure.  Every call
// must answer success or a negated code, and what the backend allocated
// must be given back.  The injection (backend_oom.h) wraps malloc, so this
// program is not built with the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// init, bind, a long text of several statements (long enough to be copied
// on the heap), every result and row, unbind, finish.
bool road(const qdltest::Params& p, long n)
{
    qdltest::oom::arm(n);
    qdl_t* h = nullptr;
    int rc = qdl_init(&h, "pgsql", p.host->c_str(), p.port->c_str());
    if (rc < 0) {
        qdltest::oom::disarm();
        EXPECT_EQ(rc, -QDL_ERR_NOMEM);
        EXPECT_EQ(h, nullptr);
        return false;
    }
    bool ok = qdl_bind_simple(h, p.database.c_str(), p.user->c_str(), p.password->c_str()) == 0;
    std::string text = "SELECT 1 AS a, 'x' AS b; SELECT " + std::string(600, '2') +
                       "::numeric; CREATE TEMP TABLE t (a int); INSERT INTO t VALUES (1), (2)";
    ok = ok && qdl_query(h, text.c_str(), 0) == 0;
    while (ok) {
        qdl_result_t* r = nullptr;
        rc = qdl_result(h, &r, nullptr, 0);
        if (rc == QDL_RES_DONE)
            break;
        if (rc < 0) {
            EXPECT_EQ(rc, -QDL_ERR_NOMEM);
            EXPECT_EQ(r, nullptr);
            ok = false;
            break;
        }
        EXPECT_NE(r, nullptr);
        while (qdl_row_fetch(r) == QDL_ROW_NEXT)
            for (unsigned long i = 0; i < qdl_column_count(r); ++i)
                qdl_field_value(r, i);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
    qdltest::oom::disarm();
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(PgsqlAllocationFailures, InitBindQueryResults)
{
    qdltest::Params p;
    if (!qdltest::env_params("pgsql", "pgsql", p)) {
        if (qdltest::required("pgsql"))
            FAIL() << "row pgsql is required but its settings are missing";
        GTEST_SKIP() << "row pgsql is not set up in this run";
    }
    // Load the backend once to learn where it lies.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "pgsql", nullptr, nullptr), 0);
    qdltest::oom::check_roads("libpgsqlbackend-1.so", [&](long n) { return road(p, n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
