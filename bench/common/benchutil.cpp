// Counting wrappers around glibc's allocator for the benchmark programs,
// and the scan through the library that every backend's benchmark makes.
#include "benchutil.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<uint64_t> count{0};
}

uint64_t qdlbench::allocations()
{
    return count.load(std::memory_order_relaxed);
}

long qdlbench::read_rows(qdl_t* h, const char* sql, unsigned long& total)
{
    if (qdl_query(h, sql, 0) < 0)
        return -1;
    qdl_result_t* r = nullptr;
    long n = 0;
    int rc = qdl_result(h, &r, nullptr, 0);
    if (rc == QDL_RES_ROWS) {
        unsigned long cols = qdl_column_count(r);
        while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
            for (unsigned long c = 0; c < cols; ++c) {
                const char* v = qdl_field_value(r, c);
                total += qdl_field_length(r, c) + (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
            }
            ++n;
        }
        qdl_result_finish(r);
    }
    if (rc < 0)
        return -1;
    while (qdl_result(h, &r, nullptr, 0) > QDL_RES_TIMEOUT) // any further results
        if (r != nullptr)
            qdl_result_finish(r);
    return n;
}

extern "C" {

void* malloc(size_t n)
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size)
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n)
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

void free(void* p)
{
    __libc_free(p);
}

} // extern "C"
