// Allocation failures in the pgsql backend itself, on a longer road than
// the conformance suite's: a text longer than the backend's own small
// copy, parameters run once and again (the values' copy, the cache's copy
// of the text, the text with $n placeholders, the prepared statement) and
// reading in single-row mode.  The road from init to finish against the
// real server is run again and again with the Nth allocation made by the
// backend failing (libpq's own allocations are left alone), for every N
// until the road meets no failure.  Every call must answer success or a
// negated code, and what the backend allocated must be given back.  The
// injection (backend_oom.h) wraps malloc, so this program is not built
// with the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// init, bind, a long text of several statements, a text with parameters
// three times (once, prepared, by name), every result and row, unbind,
// finish.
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
    ok = ok && qdltest::oom::read_results(h, 0);
    const char* values[] = {"1", nullptr, "a value"};
    for (int i = 0; ok && i < 3; ++i) {
        rc = qdl_query_params(h, "SELECT ?::int + 1, ?, ? FROM t", 0, 3, values, nullptr);
        if (rc < 0) {
            EXPECT_EQ(rc, -QDL_ERR_NOMEM);
            ok = false;
        }
        ok = ok && qdltest::oom::read_results(h, i == 2 ? 1 : 0);
    }
    qdltest::oom::disarm();
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(PgsqlAllocationFailures, InitBindQueryResults)
{
    qdltest::Params p;
    QDL_REQUIRE_ROW("pgsql", "pgsql", p);
    // Load the backend once to learn where it lies.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "pgsql", nullptr, nullptr), 0);
    qdltest::oom::check_roads("libpgsqlbackend-1.so", [&](long n) { return road(p, n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
