// Allocation failures in the pgsql backend itself: the road from init to
// finish against the real server is run again and again with the Nth
// allocation made by the backend failing (libpq's own allocations are
// left alone), for every N until the road meets no failure.  Every call
// must answer success or a negated code, and what the backend allocated
// must be given back.  malloc and friends are wrapped in this program, so
// it is not built with the sanitizers.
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

uintptr_t lo = 0, hi = 0; // the backend's loaded segments
long countdown = -1;      // backend allocations left before the failing one; -1: never
bool failed = false;      // an injected failure happened
// The backend's allocations not yet freed.  Kept by pointer: a free seen
// from the backend may be libpq's (PQclear ends in a tail call of free).
void* held[64];
long live = 0;

void hold(void* p)
{
    for (void*& slot : held)
        if (slot == nullptr) {
            slot = p;
            ++live;
            return;
        }
}

void release(void* p)
{
    for (void*& slot : held)
        if (slot == p) {
            slot = nullptr;
            --live;
            return;
        }
}

bool from_backend(void* ra)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(ra);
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

int find_backend(struct dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libpgsqlbackend-1.so") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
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
    bool ours = from_backend(__builtin_return_address(0));
    if (ours && fail_now())
        return nullptr;
    void* p = __libc_malloc(n);
    if (ours && p != nullptr)
        hold(p);
    return p;
}

void* calloc(size_t n, size_t size)
{
    bool ours = from_backend(__builtin_return_address(0));
    if (ours && fail_now())
        return nullptr;
    void* p = __libc_calloc(n, size);
    if (ours && p != nullptr)
        hold(p);
    return p;
}

void* realloc(void* old, size_t n)
{
    return __libc_realloc(old, n); // the backend does not call it
}

void free(void* p)
{
    if (p != nullptr && live > 0)
        release(p);
    __libc_free(p);
}

} // extern "C"

namespace {

// init, bind, a long text of several statements (long enough to be copied
// on the heap), every result and row, unbind, finish.
bool road(const qdltest::Params& p, long n)
{
    countdown = n;
    qdl_t* h = nullptr;
    int rc = qdl_init(&h, "pgsql", p.host->c_str(), p.port->c_str());
    if (rc < 0) {
        countdown = -1;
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
    countdown = -1;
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
    dl_iterate_phdr(find_backend, nullptr);
    ASSERT_NE(lo, 0u);
    const long base = live; // the record of that first connection
    ASSERT_TRUE(road(p, -1)) << "the road works without failures";
    ASSERT_EQ(live, base);
    int clean_runs = 0;
    long n = 0;
    for (; n < 200 && clean_runs < 3 && !HasFailure(); ++n) {
        failed = false;
        bool ok = road(p, n);
        EXPECT_EQ(live, base) << "allocations not given back with failure at " << n;
        if (!failed) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    EXPECT_GT(n, 8) << "failures were injected all along the road";
    EXPECT_EQ(qdl_finish(h), 0);
}

} // namespace
