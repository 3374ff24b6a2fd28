// The allocation hook; see allochook.h.
#include "allochook.h"

#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstring>

extern "C" {
// These are glibc's own entry points; calling plain malloc or free in the wrappers below would
// come back into the wrappers without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<uint64_t> total{0}; // counted allocations
uintptr_t lo = 0, hi = 0;       // the library's loaded segments; 0, 0: everywhere
long countdown = -1;            // counted allocations left before the failing one
bool injected = false;
long live_count = 0; // everywhere: allocations minus frees

// In one library the frees come from anywhere (a client library may free
// what the backend allocated, or the other way round), so its live blocks
// are kept by pointer.
constexpr int held_size = 4096;
void* held[held_size];
long held_count = 0;
int held_top = 0; // slots from here on have never been used since only_in

bool in_library()
{
    return hi != 0;
}

bool counted(void* caller)
{
    if (!in_library())
        return true;
    // `hi` is one past the last byte, so an address equal to it lies outside.
    uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    return a >= lo && a < hi;
}

// After fail_after(2) two calls take the countdown from 2 to 0 and pass, the third finds 0 and
// fails, leaving -1, so later ones pass again.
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

void note_alloc(void* p)
{
    if (p == nullptr)
        return;
    if (!in_library()) {
        ++live_count;
        return;
    }
    for (int i = 0; i < held_size; ++i)
        if (held[i] == nullptr) {
            held[i] = p;
            ++held_count;
            if (i >= held_top)
                held_top = i + 1;
            return;
        }
}

void note_free(void* p)
{
    if (p == nullptr)
        return;
    if (!in_library()) {
        --live_count;
        return;
    }
    // With nothing held, a free from anywhere in the process skips the scan.
    if (held_count == 0)
        return;
    for (int i = 0; i < held_top; ++i)
        if (held[i] == p) {
            held[i] = nullptr;
            --held_count;
            return;
        }
}

// Takes one range from the lowest to the highest loaded segment, gaps included: segments
// 0x7000-0x8000 and 0x9000-0xa000 give lo 0x7000, hi 0xa000. The nonzero return ends
// dl_iterate_phdr(), so the first matching library wins.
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

namespace qdltest::alloc {

void everywhere()
{
    lo = hi = 0;
    live_count = 0;
}

bool only_in(const char* name)
{
    // find_library() only widens the range, so the old one must go first. Without a match `hi`
    // stays 0 and the hook counts everywhere.
    lo = hi = 0;
    memset(held, 0, sizeof held);
    held_count = 0;
    held_top = 0;
    dl_iterate_phdr(find_library, const_cast<char*>(name));
    return hi != 0;
}

void fail_after(long n)
{
    countdown = n;
    if (n >= 0)
        injected = false;
}

bool failed()
{
    return injected;
}

long live()
{
    return in_library() ? held_count : live_count;
}

uint64_t count()
{
    return total.load(std::memory_order_relaxed);
}

} // namespace qdltest::alloc

extern "C" {

void* malloc(size_t n)
{
    // The return address must be taken here in the wrapper itself; inside a helper it would name
    // this code and not the caller.
    bool ours = counted(__builtin_return_address(0));
    if (ours) {
        total.fetch_add(1, std::memory_order_relaxed);
        if (fail_now())
            return nullptr;
    }
    void* p = __libc_malloc(n);
    if (ours)
        note_alloc(p);
    return p;
}

void* calloc(size_t n, size_t size)
{
    bool ours = counted(__builtin_return_address(0));
    if (ours) {
        total.fetch_add(1, std::memory_order_relaxed);
        if (fail_now())
            return nullptr;
    }
    void* p = __libc_calloc(n, size);
    if (ours)
        note_alloc(p);
    return p;
}

void* realloc(void* old, size_t n)
{
    bool ours = counted(__builtin_return_address(0));
    if (ours) {
        total.fetch_add(1, std::memory_order_relaxed);
        // A size of 0 gives the block back, so it is counted but never made to fail. On an
        // injected failure `old` stays valid and stays noted.
        if (n != 0 && fail_now())
            return nullptr;
    }
    void* p = __libc_realloc(old, n);
    if (ours) {
        // When a real realloc fails, the old block still belongs to the caller and must remain in
        // the count.
        if (old != nullptr && (n == 0 || p != nullptr))
            note_free(old);
        if (n != 0)
            note_alloc(p);
    }
    return p;
}

void free(void* p)
{
    // Noted before the release: afterwards another allocation could get the same address, and its
    // entry would be removed instead.
    note_free(p);
    __libc_free(p);
}

} // extern "C"
