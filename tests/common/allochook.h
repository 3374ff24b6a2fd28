/*
 * The one allocation hook of the test and benchmark programs: malloc,
 * calloc, realloc and free are wrapped in every program that links
 * allochook.cpp.  It counts allocations, and can make the nth one fail,
 * either among all allocations of the process or among those made by the
 * code of one loaded library (a backend, whose client library's own
 * allocations are then left alone).  Such a program cannot be built with
 * the sanitizers, which own malloc.
 */
#ifndef QUENDAL_ALLOCHOOK_H
#define QUENDAL_ALLOCHOOK_H

#include <cstdint>

namespace qdltest::alloc {

// Counts (and fails) every allocation of the process.  The default.
void everywhere();

// Counts (and fails) only allocations made by the code of the loaded
// library whose file name contains `name`; false when none is loaded.
bool only_in(const char* name);

// The counted allocation after `n` others fails (0: the next one), and
// failed() starts again; -1: no further one fails, and failed() keeps its
// answer.
void fail_after(long n);

// True when an injected failure happened since the last fail_after().
bool failed();

// Counted allocations not yet given back.
long live();

// Counted allocations so far (thread-safe; for the benchmarks).
uint64_t count();

} // namespace qdltest::alloc

#endif
