// The benchmark driver; see benchutil.h.  Allocations are counted by the
// test programs' allocation hook (tests/common/allochook.cpp).
#include "benchutil.h"

#include "allochook.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/resource.h>

namespace qdlbench {

uint64_t allocations()
{
    return qdltest::alloc::count();
}

// Options and bare numbers may be mixed. An option given last without its value matches no branch
// that takes it, and its leading dash keeps it from being a number, so it ends in the usage
// message.
Settings settings(int argc, char** argv, long default_units, int default_runs)
{
    Settings s{default_units, default_runs, ""};
    // Counts the bare arguments taken. The increment inside each condition is always true there
    // and moves on to the next slot: "1000 3" gives units 1000, then runs 3, and a third bare
    // argument gets the usage message.
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--units" && i + 1 < argc)
            s.units = atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            s.runs = atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            s.only = argv[++i];
        else if (positional == 0 && a[0] != '-' && ++positional)
            s.units = atol(a.c_str());
        else if (positional == 1 && a[0] != '-' && ++positional)
            s.runs = atoi(a.c_str());
        else {
            fprintf(stderr, "usage: %s [--units N] [--runs K] [--only WORKLOAD/SIDE]\n", argv[0]);
            exit(64);
        }
    }
    // Text that is no number reads as 0 and is stopped here too. At least one run is also what
    // median() relies on.
    if (s.units <= 0 || s.runs <= 0) {
        fprintf(stderr, "%s: units and runs must be positive\n", argv[0]);
        exit(64);
    }
    return s;
}

namespace {

double cpu_now()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double wall_now()
{
    std::chrono::duration<double> d = std::chrono::steady_clock::now().time_since_epoch();
    return d.count();
}

// Takes a copy, so sorting leaves the caller's figures in run order. The vector must not be empty.
// For 4 values the result is the mean of the sorted second and third.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A high-water mark of the whole process: it never falls, so a later case also shows the memory
// earlier ones needed.
long peak_kb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Kept out of line, so that callgrind shows the measured loops by name.
__attribute__((noinline)) void measured(const Case& c)
{
    c.run();
}

} // namespace

int run(const char* backend, const Settings& s, const std::vector<Case>& cases)
{
    std::vector<const Case*> chosen;
    for (const Case& c : cases)
        if (s.only.empty() || s.only == c.workload + "/" + c.side)
            chosen.push_back(&c);
    if (chosen.empty()) {
        fprintf(stderr, "no case %s\n", s.only.c_str());
        return 1;
    }
    // Nonzero under any valgrind tool; no times are taken on this path.
    if (RUNNING_ON_VALGRIND) {
        for (const Case* c : chosen) {
            std::string name = std::string(backend) + ":" + c->workload + "/" + c->side;
            CALLGRIND_ZERO_STATS;
            // This flips the collection state rather than setting it, so it counts the loop only
            // if collection was off at the start, and the second toggle must stay paired with it.
            CALLGRIND_TOGGLE_COLLECT;
            measured(*c);
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
        return 0;
    }
    struct Figures {
        std::vector<double> cpu, wall;
        uint64_t allocs = 0;
        long peak_before = 0, peak_after = 0;
    };
    // fig[i] belongs to chosen[i]; both later loops rely on the shared index.
    std::vector<Figures> fig(chosen.size());
    for (int r = 0; r < s.runs; ++r)
        for (size_t i = 0; i < chosen.size(); ++i) {
            Figures& f = fig[i];
            // Only the first run is sampled, since by the second the mark already includes every
            // chosen case.
            if (r == 0)
                f.peak_before = peak_kb();
            uint64_t a0 = allocations();
            double c0 = cpu_now(), w0 = wall_now();
            measured(*chosen[i]);
            f.cpu.push_back(cpu_now() - c0);
            f.wall.push_back(wall_now() - w0);
            // Overwritten each run, so the printed allocations are those of the last run, not a
            // median.
            f.allocs = allocations() - a0;
            if (r == 0)
                f.peak_after = peak_kb();
        }
    // Filled completely before the ratios are printed, so the raw case may stand anywhere in the
    // list. A workload without a raw side gets no ratio.
    std::map<std::string, double> raw_cpu;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Case& c = *chosen[i];
        const Figures& f = fig[i];
        double cpu = median(f.cpu), wall = median(f.wall);
        printf("qdlbench backend=%s workload=%s side=%s units=%ld runs=%d cpu_ms=%.3f "
               "wall_ms=%.3f allocs_per_unit=%.3f peak_kb=%ld peak_added_kb=%ld\n",
               backend, c.workload.c_str(), c.side.c_str(), c.units, s.runs, cpu * 1e3, wall * 1e3,
               double(f.allocs) / double(c.units), f.peak_after, f.peak_after - f.peak_before);
        if (c.side == "raw")
            raw_cpu[c.workload] = cpu;
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Case& c = *chosen[i];
        auto it = raw_cpu.find(c.workload);
        if (c.side != "raw" && it != raw_cpu.end())
            printf("%s %s: %s / raw CPU %.3f\n", backend, c.workload.c_str(), c.side.c_str(),
                   median(fig[i].cpu) / it->second);
    }
    return 0;
}

} // namespace qdlbench
