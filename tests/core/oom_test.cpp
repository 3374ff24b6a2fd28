// Allocation failures: the road through the core and the sqlite3 backend
// is run again and again with the Nth allocation of the process failing,
// for every N until the road no longer meets a failure.  Every call must
// answer success or a negated code (never crash), and what the road
// allocated must be given back.  malloc and friends are wrapped in
// this program, so it is not built with the sanitizers.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

long countdown = -1; // allocations left before the failing one; -1: never fail
bool failed = false; // an injected failure happened
long live = 0;       // allocations not yet freed

bool fail_now()
{
    if (countdown < 0)
        return false;
    if (countdown-- == 0) {
        failed = true;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void* malloc(size_t n)
{
    if (fail_now())
        return nullptr;
    void* p = __libc_malloc(n);
    live += p != nullptr;
    return p;
}

void* calloc(size_t n, size_t size)
{
    if (fail_now())
        return nullptr;
    void* p = __libc_calloc(n, size);
    live += p != nullptr;
    return p;
}

void* realloc(void* old, size_t n)
{
    if (n != 0 && fail_now())
        return nullptr;
    void* p = __libc_realloc(old, n);
    if (old == nullptr && p != nullptr)
        ++live;
    else if (old != nullptr && n == 0)
        --live;
    return p;
}

void free(void* p)
{
    live -= p != nullptr;
    __libc_free(p);
}

} // extern "C"

namespace {

// Loading and init with a failing allocation: either a usable handle or
// a negated code and no handle.  (The dynamic loader keeps allocations of
// its own, such as its error text, so nothing is counted here.)
bool init_road(const std::string& dir, long n)
{
    qdl_t* h = reinterpret_cast<qdl_t*>(0x1);
    testing::internal::CaptureStderr(); // the loader's line when loading fails
    countdown = n;
    int rc = qdl_init(&h, "sqlite3", dir.c_str(), nullptr);
    countdown = -1;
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
    long before = live;
    countdown = n;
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
        countdown = -1;
        EXPECT_EQ(qdl_unbind(h), 0);
    }
    countdown = -1;
    leaked = live - before;
    return ok;
}

TEST(AllocationFailures, LoadingAndInit)
{
    std::string dir = qdltest::scratch_dir();
    ASSERT_TRUE(init_road(dir, -1));
    int clean_runs = 0;
    long n = 0;
    for (; n < 5000 && clean_runs < 3; ++n) {
        failed = false;
        bool ok = init_road(dir, n);
        if (!failed) {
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
        failed = false;
        bool ok = work_road(h, n, leaked);
        EXPECT_EQ(leaked, 0) << "allocations not given back with failure at " << n;
        if (!failed) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3) << "the road never got past the injected failures";
    EXPECT_GT(n, 50) << "failures were injected all along the road";
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
