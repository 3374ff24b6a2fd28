/*
 * Checks that a backend survives running out of memory at each allocation in turn. check_roads()
 * limits the allocation hook to one library, then repeats a caller's road with the failure one
 * allocation later each time, comparing live blocks after every run. read_results() is a helper
 * that drains a connection's results.
 */
#include "backend_oom.h"

#include "allochook.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstdint>
#include <cstring>

namespace qdltest::oom {

bool locate(const char* name)
{
    return alloc::only_in(name);
}

void arm(long n)
{
    alloc::fail_after(n);
}

void disarm()
{
    alloc::fail_after(-1);
}

bool failed()
{
    return alloc::failed();
}

long live()
{
    return alloc::live();
}

bool read_results(qdl_t* h, unsigned long chunk)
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
        if (r == nullptr) // a statement without effect: nothing to keep
            continue;
        // This start value lets a result without rows pass the failure check below.
        int fetched = QDL_ROW_DONE;
        if (rc == QDL_RES_ROWS)
            while ((fetched = qdl_row_fetch(r)) == QDL_ROW_NEXT)
                for (unsigned long i = 0; i < qdl_column_count(r); ++i)
                    qdl_field_value(r, i);
        // The result is finished even after a failed fetch, or its blocks would stay live.
        EXPECT_EQ(qdl_result_finish(r), 0);
        // A fetch may fail for want of memory, and for nothing else.
        if (fetched < 0) {
            EXPECT_EQ(fetched, -QDL_ERR_NOMEM) << qdl_error(h, fetched);
            return false;
        }
    }
}

// The road has to call arm() with the `n` it gets, as nothing here does.
void check_roads(const char* library, const std::function<bool(long n)>& road)
{
    ASSERT_TRUE(locate(library)) << library << " is not loaded";
    const long base = live(); // what the caller's connection holds
    uint64_t before = alloc::count();
    ASSERT_TRUE(road(-1)) << "the road works without failures";
    const long allocations = static_cast<long>(alloc::count() - before);
    ASSERT_EQ(live(), base);
    ASSERT_GT(allocations, 0) << "the backend allocates nothing along the road";
    int clean_runs = 0;
    long n = 0;
    // If the road makes 5 allocations, n = 0 to 4 each fail one, 5 to 7 run clean, and the loop
    // ends with n = 8, which is 5 + 3.
    for (; n < 200 && clean_runs < 3 && !::testing::Test::HasFailure(); ++n) {
        bool ok = road(n);
        EXPECT_EQ(live(), base) << "allocations not given back with failure at " << n;
        // A road may also succeed despite an injected failure; only a failure without one is an
        // error.
        if (!failed()) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    // Every allocation of the clean road had its turn to fail.
    EXPECT_GE(n, allocations + 3) << "failures were injected all along the road";
}

} // namespace qdltest::oom
