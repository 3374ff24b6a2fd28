/*
 * The core's own cost per call: the loops of the backend benchmarks, once
 * through the library ("lib") and once calling the same backend's
 * functions directly ("direct", as a program linked against a client
 * library calls it), over a backend that does next to nothing
 * (nullbackend.h).  What "lib" costs beyond "direct" is the core's share:
 * its checks, its state and its dispatch.
 * - fetch: UNITS rows without columns (qdl_row_fetch alone);
 * - scan: UNITS rows of 4 columns, every field read as value and length
 *   (the scan of the backend benchmarks, bench/common/benchscan.h);
 * - select1: UNITS / 100 texts of one row and one column, each read to the
 *   end (query, result, column count, fetch, value and length, fetch,
 *   finish, result);
 * - params: the same with qdl_query_params and two parameters.
 * The field cost is (scan - fetch) / 8 per row.  bench/core/run.sh prints
 * the instructions per unit and the difference of the two sides.
 *
 *   quendal_bench_core [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"
#include "nullbackend.h"

#include <quendal/api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void fail(const char* what)
{
    fprintf(stderr, "core bench: %s failed\n", what);
    exit(1);
}

// The direct side's read of a row set, as read_rows() reads it through
// the library.
long direct_rows(qdl_result_t* r, unsigned long& total)
{
    unsigned long cols = benchnull_qdl_column_count(r);
    long n = 0;
    while (benchnull_qdl_row_fetch(r) == QDL_ROW_NEXT) {
        for (unsigned long c = 0; c < cols; ++c) {
            const char* v = benchnull_qdl_field_value(r, c);
            total += benchnull_qdl_field_length(r, c) +
                     (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
        }
        ++n;
    }
    return n;
}

// After a text: its row set read to the end, then the text's end; the
// number of rows, or -1.  Through the library, as scan_library() reads.
long lib_rest(qdl_t* h)
{
    qdl_result_t* r = nullptr;
    if (qdl_result(h, &r, nullptr, 0) != QDL_RES_ROWS)
        return -1;
    unsigned long total = 0;
    long n = qdlbench::read_rows(r, total);
    qdl_result_finish(r);
    qdlbench::scan_sink = total;
    if (qdl_result(h, &r, nullptr, 0) != QDL_RES_DONE)
        return -1;
    return n;
}

// The same calling the backend directly.
long direct_rest(qdl_t* h)
{
    qdl_result_t* r = nullptr;
    if (benchnull_qdl_result(h, &r, nullptr, 0) != QDL_RES_ROWS)
        return -1;
    r->handle = h;
    unsigned long total = 0;
    long n = direct_rows(r, total);
    benchnull_qdl_result_finish(r);
    qdlbench::scan_sink = total;
    if (benchnull_qdl_result(h, &r, nullptr, 0) != QDL_RES_DONE)
        return -1;
    return n;
}

// The direct side of scan_library().
long direct_scan(qdl_t* h, const char* sql)
{
    if (benchnull_qdl_query(h, sql, static_cast<unsigned long>(strlen(sql))) < 0)
        return -1;
    return direct_rest(h);
}

// scan_library() with qdl_query_params, and its direct side.
long params_scan(qdl_t* h, const char* sql, const char* const* values)
{
    if (qdl_query_params(h, sql, 0, 2, values, nullptr) < 0)
        return -1;
    return lib_rest(h);
}

long direct_params_scan(qdl_t* h, const char* sql, const char* const* values)
{
    if (benchnull_qdl_query_params(h, sql, static_cast<unsigned long>(strlen(sql)), 2, values,
                                   nullptr) < 0)
        return -1;
    return direct_rest(h);
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings s = qdlbench::settings(argc, argv, 1000000);
    long rows = s.units, selects = rows / 100 > 0 ? rows / 100 : 1;

    qdl_t* h = nullptr;
    if (qdl_init(&h, QDL_BENCH_NULL_BACKEND, nullptr, nullptr) < 0 ||
        qdl_bind_simple(h, "bench", nullptr, nullptr) < 0)
        fail("library connection");
    // The direct side's connection record, made as the core makes one.
    qdl_t* d = static_cast<qdl_t*>(calloc(1, sizeof(qdl_t)));
    if (d == nullptr)
        fail("direct connection");
    d->ops = &benchnull_qdl_ops;
    if (benchnull_qdl_init(d, nullptr, nullptr) < 0 ||
        benchnull_qdl_bind(d, "bench", nullptr, nullptr, QDL_BIND_SIMPLE) < 0)
        fail("direct connection");

    const std::string fetch_sql = std::to_string(rows) + " 0";
    const std::string scan_sql = std::to_string(rows) + " 4";
    const char* const one_sql = "1 1";
    const char* const params[2] = {"42", "a name"};

    std::vector<qdlbench::Case> cases = {
        {"fetch", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, fetch_sql.c_str(), 0) != rows)
                 fail("library fetch");
         }},
        {"fetch", "direct", rows,
         [&] {
             if (direct_scan(d, fetch_sql.c_str()) != rows)
                 fail("direct fetch");
         }},
        {"scan", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, scan_sql.c_str(), 0) != rows)
                 fail("library scan");
         }},
        {"scan", "direct", rows,
         [&] {
             if (direct_scan(d, scan_sql.c_str()) != rows)
                 fail("direct scan");
         }},
        {"select1", "lib", selects,
         [&] {
             for (long i = 0; i < selects; ++i)
                 if (qdlbench::scan_library(h, one_sql, 0) != 1)
                     fail("library select1");
         }},
        {"select1", "direct", selects,
         [&] {
             for (long i = 0; i < selects; ++i)
                 if (direct_scan(d, one_sql) != 1)
                     fail("direct select1");
         }},
        {"params", "lib", selects,
         [&] {
             for (long i = 0; i < selects; ++i)
                 if (params_scan(h, one_sql, params) != 1)
                     fail("library params");
         }},
        {"params", "direct", selects,
         [&] {
             for (long i = 0; i < selects; ++i)
                 if (direct_params_scan(d, one_sql, params) != 1)
                     fail("direct params");
         }},
    };
    int rc = qdlbench::run("core", s, cases);

    benchnull_qdl_unbind(d);
    benchnull_qdl_finish(d);
    free(d);
    qdl_unbind(h);
    qdl_finish(h);
    return rc;
}
