// Allocation failures in the mysql backend itself: the road from init to
// finish against the real server is run again and again with the Nth
// allocation made by the backend failing (Connector/C's own allocations
// are left alone), for every N until the road meets no failure.  Every
// call must answer success or a negated code, and what the backend
// allocated must be given back.  The injection (backend_oom.h) wraps
// malloc, so this program is not built with the sanitizers.
#include "backend_oom.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads every result of the text sent last, `chunk` rows at a time.
bool results(qdl_t* h, unsigned long chunk)
{
    for (;;) {
        qdl_result_t* r = nullptr;
        int rc = qdl_result(h, &r, nullptr, chunk);
        if (rc == QDL_RES_DONE)
            return true;
        if (rc < 0) {
            EXPECT_EQ(rc, -QDL_ERR_NOMEM);
            EXPECT_EQ(r, nullptr);
            return false;
        }
        EXPECT_NE(r, nullptr);
        if (rc == QDL_RES_ROWS)
            while (qdl_row_fetch(r) == QDL_ROW_NEXT)
                for (unsigned long i = 0; i < qdl_column_count(r); ++i)
                    qdl_field_value(r, i);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
}

// init, a mode and several statements allowed, bind (which sends the mode
// statement), a text of several statements read stored and streamed,
// unbind, finish.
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
    int on = 1;
    char mode[] = "ANSI,NO_ZERO_DATE";
    bool ok = qdl_set_option(h, QDL_OPT_MULTI_STATEMENTS, &on) == 0;
    rc = qdl_set_option(h, QDL_OPT_MODE, mode);
    EXPECT_TRUE(rc == 0 || rc == -QDL_ERR_NOMEM) << rc;
    ok = ok && rc == 0;
    rc = ok ? qdl_bind_simple(h, p.database.c_str(), p.user->c_str(), p.password->c_str()) : -1;
    EXPECT_TRUE(rc == 0 || rc == -QDL_ERR_NOMEM || !ok) << qdltest::describe(h, rc);
    ok = ok && rc == 0;
    const char* text = "SELECT 1 AS a, 'x' AS b; CREATE TEMPORARY TABLE t (a INT); "
                       "INSERT INTO t VALUES (1), (2); SELECT a FROM t";
    for (unsigned long chunk : {0UL, 1UL})
        ok = ok && qdl_query(h, text, 0) == 0 && results(h, chunk) &&
             qdl_query(h, "DROP TEMPORARY TABLE t", 0) == 0 && results(h, chunk);
    qdltest::oom::disarm();
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(MysqlAllocationFailures, InitBindQueryResults)
{
    qdltest::Params p;
    if (!qdltest::env_params("mysql", "mysql", p)) {
        if (qdltest::required("mysql"))
            FAIL() << "row mysql is required but its settings are missing";
        GTEST_SKIP() << "row mysql is not set up in this run";
    }
    // Load the backend once to learn where it lies; its connection also
    // keeps the client library up between the roads.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "mysql", nullptr, nullptr), 0);
    qdltest::oom::check_roads("libmysqlbackend-1.so", [&](long n) { return road(p, n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
