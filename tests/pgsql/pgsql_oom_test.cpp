// Allocation failures on the roads of the pgsql backend that the
// conformance suite's road (init, bind, a short text of three results, a
// text with a parameter twice, unbind, finish) does not take: a text longer
// than the backend's own small copy, and a text with several parameters,
// NULL among them, run a third time (by name from the statement cache) and
// read in single-row mode.  As there, the road runs again and again with
// the Nth allocation made by the backend failing (libpq's own are left
// alone) until it meets no failure; every call must answer success or a
// negated code, and what the backend allocated must be given back.  The
// injection (backend_oom.h) wraps malloc, so this program is not built with
// the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// init, bind, a long text, a text with parameters three times (once,
// prepared, by name; the last read in single-row mode), unbind, finish.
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
    std::string text = "CREATE TEMP TABLE t (a int); INSERT INTO t VALUES (1), (" +
                       std::string(600, '2') + "::numeric / 1e599)";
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

TEST(PgsqlAllocationFailures, LongTextsAndParameters)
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
