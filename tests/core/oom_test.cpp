// Allocation failures: the road through the core and the sqlite3 backend
// is run again and again with the Nth allocation of the process failing,
// for every N until the road no longer meets a failure.  Every call must
// answer success or a negated code (never crash), and what the road
// allocated must be given back.  The allocation hook (allochook.h) wraps
// malloc, so this program is not built with the sanitizers.
#include "allochook.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Loading and init with a failing allocation: either a usable handle or
// a negated code and no handle.  (The dynamic loader keeps allocations of
// its own, such as its error text, so nothing is counted here.)
bool init_road(const std::string& dir, long n)
{
    qdl_t* h = reinterpret_cast<qdl_t*>(0x1);
    testing::internal::CaptureStderr(); // the loader's line when loading fails
    qdltest::alloc::fail_after(n);
    int rc = qdl_init(&h, "sqlite3", dir.c_str(), nullptr);
    qdltest::alloc::fail_after(-1);
    testing::internal::GetCapturedStderr();
    if (rc < 0) {
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(rc == -QDL_ERR_NOMEM || rc == -QDL_ERR_NOTEXIST) << rc;
        return false;
    }
    EXPECT_EQ(qdl_finish(h), 0);
    return true;
}

// The rest of the road on a loaded connection: bind, a text of several
// statements, every result and row read, unbind.  Everything these
// allocate is given back by the time unbind has run.
bool work_road(qdl_t* h, long n, long& leaked)
{
    long before = qdltest::alloc::live();
    qdltest::alloc::fail_after(n);
    bool ok = true;
    int rc = qdl_bind_simple(h, "oom.db", nullptr, nullptr);
    if (rc < 0) {
        EXPECT_NE(qdl_error(h, rc), nullptr);
        ok = false;
    } else {
        const char* text = "CREATE TABLE IF NOT EXISTS t (a INTEGER, b TEXT);"
                           "INSERT INTO t VALUES (1, 'x'), (NULL, 'y');"
                           "SELECT a, b FROM t; SELECT count(*) FROM t";
        rc = qdl_query(h, text, 0);
        ok = rc >= 0;
        while (ok) {
            qdl_result_t* r = nullptr;
            rc = qdl_result(h, &r, nullptr, 0);
            if (rc == QDL_RES_DONE)
                break;
            if (rc < 0) {
                EXPECT_NE(qdl_error(h, rc), nullptr);
                EXPECT_EQ(r, nullptr);
                ok = false;
                break;
            }
            if (r == nullptr)
                continue;
            int fr;
            while ((fr = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
                for (unsigned long i = 0; i < qdl_column_count(r); ++i) {
                    qdl_field_value(r, i);
                    qdl_field_length(r, i);
                    qdl_column_name(r, i);
                }
            }
            if (fr < 0)
                ok = false;
            EXPECT_EQ(qdl_result_finish(r), 0);
        }
        qdltest::alloc::fail_after(-1);
        EXPECT_EQ(qdl_unbind(h), 0);
    }
    qdltest::alloc::fail_after(-1);
    leaked = qdltest::alloc::live() - before;
    return ok;
}

TEST(AllocationFailures, LoadingAndInit)
{
    std::string dir = qdltest::scratch_dir();
    ASSERT_TRUE(init_road(dir, -1));
    int clean_runs = 0;
    long n = 0;
    for (; n < 5000 && clean_runs < 3; ++n) {
        bool ok = init_road(dir, n);
        if (!qdltest::alloc::failed()) {
            EXPECT_TRUE(ok) << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    EXPECT_GT(n, 3) << "failures were injected";
}

TEST(AllocationFailures, BindQueryResultsRows)
{
    std::string dir = qdltest::scratch_dir() + "oom/";
    mkdir(dir.c_str(), 0755);
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sqlite3", dir.c_str(), nullptr), 0);
    long leaked = 0;
    ASSERT_TRUE(work_road(h, -1, leaked)) << "the road works without failures";
    int clean_runs = 0;
    long n = 0;
    for (; n < 20000 && clean_runs < 3 && !HasFailure(); ++n) {
        bool ok = work_road(h, n, leaked);
        EXPECT_EQ(leaked, 0) << "allocations not given back with failure at " << n;
        if (!qdltest::alloc::failed()) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3) << "the road never got past the injected failures";
    EXPECT_GT(n, 50) << "failures were injected all along the road";
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
