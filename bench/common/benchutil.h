/*
 * The benchmark driver shared by every bench/<name>/ program.  A program
 * builds its data, then hands the driver a list of cases: each case is one
 * measured loop (a workload, "scan" or "select1" or "insert", on one side,
 * "lib" through the library or "raw" through the client library alone),
 * with connecting and every other set-up done outside it.  The driver runs
 * the cases interleaved, run after run, and prints one line per case with
 * the medians of CPU and wall time, the allocations per unit (row or
 * statement) and the peak memory; then the ratio lib / raw per workload.
 *
 * Under callgrind (bench/run.sh runs the programs so, with
 * --collect-atstart=no) each case runs once with collection switched on
 * around its loop only, and its counts are dumped under the name
 * "<backend>:<workload>/<side>": the instructions of the client process,
 * nothing of the server's.  A program may call run() more than once with
 * different backend names (one per ODBC driver, say).
 *
 *   quendal_bench_<name> [--units N] [--runs K] [--only WORKLOAD/SIDE]
 *   (or the older form: quendal_bench_<name> [UNITS] [RUNS])
 */
#ifndef QUENDAL_BENCHUTIL_H
#define QUENDAL_BENCHUTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qdlbench {

// Allocations (malloc, calloc, realloc) made so far by the process.
uint64_t allocations();

// One measured loop.
struct Case {
    std::string workload; // "scan", "select1", "insert", ...
    std::string side;     // "lib", "raw", or another name ("escaped")
    long units;           // rows or statements one run handles
    std::function<void()> run;
};

// The program's settings: units (rows or statements), runs, and one case
// to run alone (for its peak memory), from the command line.
struct Settings {
    long units;
    int runs;
    std::string only; // "workload/side", or empty for all
};
Settings settings(int argc, char** argv, long default_units, int default_runs = 5);

// Runs the cases as described above; 0, or 1 when a case is unknown.
int run(const char* backend, const Settings& s, const std::vector<Case>& cases);

// Folded from the values read, so that the reads are not optimised away.
inline volatile unsigned long sink;

} // namespace qdlbench

#endif
