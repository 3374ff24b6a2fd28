/*
 * Shared by the benchmark programs: a wall clock, best-of-N timing, and a
 * count of heap allocations made by the whole process (malloc and friends
 * are wrapped in this program), so that a scan can show that the library
 * adds no allocation per row to what the client library does itself.
 */
#ifndef QUENDAL_BENCHUTIL_H
#define QUENDAL_BENCHUTIL_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace qdlbench {

// Allocations (malloc, calloc, realloc) made so far by the process.
uint64_t allocations();

// Seconds taken by fn().
inline double seconds(const std::function<void()>& fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count();
}

// One measured loop: the best time of `runs` and the allocations of one run.
struct Measure {
    double best = 1e300;
    uint64_t allocs = 0;
};

inline void measure(Measure& m, const std::function<void()>& fn)
{
    uint64_t a0 = allocations();
    double t = seconds(fn);
    m.allocs = allocations() - a0;
    if (t < m.best)
        m.best = t;
}

// Prints one comparison line.
inline void report(const char* what, const Measure& lib, const Measure& raw, uint64_t rows)
{
    printf("%-28s library %8.3f s  raw %8.3f s  ratio %.3f  allocations per row: library %.3f raw "
           "%.3f\n",
           what, lib.best, raw.best, lib.best / raw.best, double(lib.allocs) / double(rows),
           double(raw.allocs) / double(rows));
}

} // namespace qdlbench

#endif
