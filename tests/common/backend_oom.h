/*
 * Allocation-failure injection into one backend library: malloc and
 * friends are wrapped in the program that links backend_oom.cpp, and only
 * the allocations made by code of the located backend are counted and
 * failed (the client library's own are left alone).  Such a program
 * cannot be built with the sanitizers, which own malloc.
 */
#ifndef QUENDAL_BACKEND_OOM_H
#define QUENDAL_BACKEND_OOM_H

#include <quendal/api.h>

#include <functional>

namespace qdltest::oom {

// The whole check, for a backend already loaded by a connection the caller
// holds: road(-1) must succeed; then road(n) runs with the nth backend
// allocation failing, for n = 0, 1, ... until three roads meet no failure
// (at most 200), which must not come before every allocation the clean
// road made had its turn.  After every road the backend's allocations must
// be back where they were, and a road without an injected failure must
// succeed.  Reports through GoogleTest.
void check_roads(const char* library, const std::function<bool(long n)>& road);

// Reads every result of the text sent last on `h`, `chunk` rows at a
// time, expecting each to succeed or to fail for want of memory; false
// when one failed.
bool read_results(qdl_t* h, unsigned long chunk);

// Finds the loaded library whose file name contains `name` (a backend
// loaded by qdl_init); false when there is none.
bool locate(const char* name);

// From now on the allocation of the backend after `n` others fails (0: the
// next one); -1: none fails.  Clears failed().
void arm(long n);

// No further allocation fails; failed() keeps its answer.
void disarm();

// True when an injected failure happened since the last arm().
bool failed();

// The backend's allocations not yet given back.
long live();

} // namespace qdltest::oom

#endif
