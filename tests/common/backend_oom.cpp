#include "backend_oom.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

uintptr_t lo = 0, hi = 0; // the backend's loaded segments
long countdown = -1;      // backend allocations left before the failing one; -1: never
bool injected = false;    // an injected failure happened
// The backend's allocations not yet freed.  Kept by pointer: a free seen
// from the backend may be the client library's (a tail call of free).
void* held[64];
long held_count = 0;

void hold(void* p)
{
    for (void*& slot : held)
        if (slot == nullptr) {
            slot = p;
            ++held_count;
            return;
        }
}

void release(void* p)
{
    for (void*& slot : held)
        if (slot == p) {
            slot = nullptr;
            --held_count;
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
        injected = true;
        return true;
    }
    return false;
}

int find_library(struct dl_phdr_info* info, size_t, void* name)
{
    if (info->dlpi_name == nullptr ||
        strstr(info->dlpi_name, static_cast<const char*>(name)) == nullptr)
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

namespace qdltest::oom {

bool locate(const char* name)
{
    lo = hi = 0;
    dl_iterate_phdr(find_library, const_cast<char*>(name));
    return lo != 0;
}

void arm(long n)
{
    countdown = n;
    injected = false;
}

void disarm()
{
    countdown = -1;
}

bool failed()
{
    return injected;
}

long live()
{
    return held_count;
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
        if (rc == QDL_RES_ROWS)
            while (qdl_row_fetch(r) == QDL_ROW_NEXT)
                for (unsigned long i = 0; i < qdl_column_count(r); ++i)
                    qdl_field_value(r, i);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
}

void check_roads(const char* library, const std::function<bool(long n)>& road)
{
    ASSERT_TRUE(locate(library)) << library << " is not loaded";
    const long base = live(); // what the caller's connection holds
    ASSERT_TRUE(road(-1)) << "the road works without failures";
    ASSERT_EQ(live(), base);
    int clean_runs = 0;
    long n = 0;
    for (; n < 200 && clean_runs < 3 && !::testing::Test::HasFailure(); ++n) {
        bool ok = road(n);
        EXPECT_EQ(live(), base) << "allocations not given back with failure at " << n;
        if (!failed()) {
            EXPECT_TRUE(ok) << "the road failed without an injected failure at " << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    EXPECT_GT(n, 8) << "failures were injected all along the road";
}

} // namespace qdltest::oom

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
    bool ours = from_backend(__builtin_return_address(0));
    if (ours && n != 0 && fail_now())
        return nullptr;
    void* p = __libc_realloc(old, n);
    if (ours) {
        if (old != nullptr)
            release(old);
        if (p != nullptr && n != 0)
            hold(p);
    }
    return p;
}

void free(void* p)
{
    if (p != nullptr && held_count > 0)
        release(p);
    __libc_free(p);
}

} // extern "C"
