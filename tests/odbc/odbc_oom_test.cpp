// Allocation failures inside the odbc backend: the road from init to
// finish is run again and again with the backend's Nth allocation failing
// (allocations of the driver manager and the drivers are left alone: the
// backend cannot answer for them), for every N until the road no longer
// meets a failure.  Every call must answer success or a negated code, and
// every allocation the backend made must be given back.  malloc and friends
// are wrapped in this program, so it is not built with the sanitizers.
#include "testutil.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

uintptr_t lo = 0, hi = 0; // address range of the loaded backend
long countdown = -1;      // backend allocations left before the failing one; -1: never
bool failed = false;      // an injected failure happened
void* ours[256];          // live allocations made by the backend
int nours = 0;

bool from_backend(void* caller)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    return a >= lo && a < hi;
}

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

void* track(void* p)
{
    if (p != nullptr && nours < 256)
        ours[nours++] = p;
    return p;
}

void untrack(void* p)
{
    for (int i = 0; i < nours; ++i)
        if (ours[i] == p) {
            ours[i] = ours[--nours];
            return;
        }
}

int find_backend(struct dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name;
    size_t len = strlen(name);
    const char* want = "libodbcbackend-1.so";
    if (len < strlen(want) || strcmp(name + len - strlen(want), want) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
        uintptr_t end = start + info->dlpi_phdr[i].p_memsz;
        if (lo == 0 || start < lo)
            lo = start;
        if (end > hi)
            hi = end;
    }
    return 1;
}

} // namespace

extern "C" {

void* malloc(size_t n)
{
    if (!from_backend(__builtin_return_address(0)))
        return __libc_malloc(n);
    return fail_now() ? nullptr : track(__libc_malloc(n));
}

void* calloc(size_t n, size_t size)
{
    if (!from_backend(__builtin_return_address(0)))
        return __libc_calloc(n, size);
    return fail_now() ? nullptr : track(__libc_calloc(n, size));
}

void* realloc(void* old, size_t n)
{
    if (!from_backend(__builtin_return_address(0)))
        return __libc_realloc(old, n);
    if (fail_now())
        return nullptr;
    untrack(old);
    return track(__libc_realloc(old, n));
}

void free(void* p)
{
    if (p != nullptr && from_backend(__builtin_return_address(0)))
        untrack(p);
    __libc_free(p);
}

} // extern "C"

namespace {

// init, bind, a text with a result set, its rows, unbind, finish.  False
// when a call failed; every answer must be success or a negated code.
bool road(const qdltest::Params& p)
{
    qdl_t* h = nullptr;
    int rc = qdl_init(&h, "odbc", p.host->c_str(), nullptr);
    if (rc < 0) {
        EXPECT_EQ(rc, -QDL_ERR_NOMEM);
        EXPECT_EQ(h, nullptr);
        return false;
    }
    bool ok = qdl_bind_simple(h, p.database.c_str(), nullptr, nullptr) == 0;
    if (ok) {
        ok = qdl_query(h, "SELECT 1 AS a, 'two' AS b, NULL AS c, 2.5 AS d", 0) == 0;
        qdl_result_t* r = nullptr;
        while (ok && (rc = qdl_result(h, &r, nullptr, 0)) != QDL_RES_DONE) {
            if (rc < 0) {
                EXPECT_TRUE(rc == -QDL_ERR_NOMEM || rc == -QDL_ERR_BACKEND) << rc;
                EXPECT_EQ(r, nullptr);
                ok = false;
                break;
            }
            int fr;
            while ((fr = qdl_row_fetch(r)) == QDL_ROW_NEXT)
                for (unsigned long i = 0; i < qdl_column_count(r); ++i)
                    qdl_field_value(r, i);
            ok = fr == QDL_ROW_DONE;
            EXPECT_EQ(qdl_result_finish(r), 0);
        }
        EXPECT_EQ(qdl_unbind(h), 0);
    }
    EXPECT_EQ(qdl_finish(h), 0);
    return ok;
}

TEST(OdbcAllocationFailures, InitBindQueryResultsRows)
{
    qdltest::Params p;
    if (!qdltest::env_params("odbc-sqlite", "odbc", p)) {
        if (qdltest::required("odbc-sqlite"))
            FAIL() << "row odbc-sqlite is required but its settings are missing";
        GTEST_SKIP() << "row odbc-sqlite is not set up in this run";
    }
    // The backend stays loaded between the runs, so its range holds.
    qdl_t* keep = nullptr;
    ASSERT_EQ(qdl_init(&keep, "odbc", p.host->c_str(), nullptr), 0);
    dl_iterate_phdr(find_backend, nullptr);
    ASSERT_NE(lo, 0u) << "backend not loaded";
    ASSERT_TRUE(road(p)) << "the road works without failures";
    int clean_runs = 0;
    long n = 0;
    for (; n < 1000 && clean_runs < 3 && !HasFailure(); ++n) {
        failed = false;
        int before = nours;
        countdown = n;
        bool ok = road(p);
        countdown = -1;
        EXPECT_EQ(nours, before) << "allocations not given back with failure at " << n;
        if (!failed) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    EXPECT_GT(n, 6) << "failures were injected all along the road";
    EXPECT_EQ(qdl_finish(keep), 0);
}

} // namespace
