// Counting wrappers around glibc's allocator for the benchmark programs.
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
