/*
 * Against a PostgreSQL server (settings from QDL_TEST_PGSQL_HOST, _PORT,
 * _DATABASE, _USER, _PASSWORD, as scripts/test.sh exports them): a scan of
 * ROWS rows (integer, short text, numeric, nullable integer) reading every
 * field as pointer and length, and LOOPS round trips of "SELECT 1", each
 * once through the library and once through raw libpq, in the same run,
 * best of several runs.  Prints wall and client CPU times and their ratios.
 *
 *   quendal_bench_pgsql [ROWS] [LOOPS] [RUNS]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <libpq-fe.h>
#include <quendal/api.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Both sides of the scan send this one text, so server work and result are the same for each. The
// columns are those build() creates, in the same order.
const char* const scan_sql = "SELECT id, name, score, maybe FROM qdl_bench";

// Holds borrowed pointers from getenv, so nothing here is freed. main fills it by position, so the
// field order must match the order of its need() calls.
struct Settings {
    const char* host;
    const char* port;
    const char* database;
    const char* user;
    const char* password;
};

// Only an unset variable ends the program; one set to an empty string is passed on as it is.
const char* need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (run the servers of scripts/test.sh)\n", name);
        exit(1);
    }
    return v;
}

// The two arrays are matched by index and end with a null key. The final 0 makes libpq take the
// database name literally instead of expanding it as a connection string. The caller must PQfinish
// the result.
PGconn* raw_connect(const Settings& s)
{
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* vals[] = {s.host, s.port, s.database, s.user, s.password, nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(c));
        exit(1);
    }
    return c;
}

qdl_t* lib_connect(const Settings& s)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "pgsql", s.host, s.port) < 0)
        exit(1);
    int rc = qdl_bind_simple(h, s.database, s.user, s.password);
    if (rc < 0) {
        fprintf(stderr, "%s\n", qdl_error(h, rc));
        exit(1);
    }
    return h;
}

void build(const Settings& s, long rows)
{
    PGconn* c = raw_connect(s);
    // PQexec runs these statements as one transaction and returns only the last result, or the
    // error that stopped them, so one status check covers all three. Row g = 1001 becomes 1001,
    // 'name-1', 250.25, 7007; g = 3 has NULL in maybe.
    std::string sql = "SET client_min_messages = warning; DROP TABLE IF EXISTS qdl_bench; "
                      "CREATE TABLE qdl_bench AS SELECT g AS id, 'name-' || (g % 1000) AS name, "
                      "g * 0.25 AS score, CASE WHEN g % 3 = 0 THEN NULL ELSE g * 7 END AS maybe "
                      "FROM generate_series(1, " +
                      std::to_string(rows) + ") g";
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        fprintf(stderr, "%s", PQerrorMessage(c));
        exit(1);
    }
    PQclear(r);
    PQfinish(c);
}

// Counts CPU time of this process over all its threads. Time spent waiting for the server, and the
// server's own work, are not in it.
double cpu_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Best wall time (and allocations) as benchutil measures, plus best CPU.
struct Timing {
    qdlbench::Measure wall;
    // Starts far above any real time, so the first run always replaces it.
    double cpu = 1e300;
};

// The best wall and best CPU times are kept separately and may come from different runs. CPU times
// of 0.9, 0.7 and 0.8 s leave 0.7.
void measure(Timing& t, const std::function<void()>& fn)
{
    double c0 = cpu_now();
    qdlbench::measure(t.wall, fn);
    double c = cpu_now() - c0;
    if (c < t.cpu)
        t.cpu = c;
}

void report(const char* what, const Timing& lib, const Timing& raw, uint64_t units)
{
    qdlbench::report(what, lib.wall, raw.wall, units);
    printf("%-28s client CPU: library %8.3f s  raw %8.3f s  ratio %.3f\n", "", lib.cpu, raw.cpu,
           lib.cpu / raw.cpu);
}

// Writing each total to a volatile keeps the compiler from dropping the field reads as unused
// work.
volatile unsigned long sink;

void scan_library(qdl_t* h, long rows)
{
    qdl_query(h, scan_sql, 0);
    qdl_result_t* r = nullptr;
    unsigned long total = 0;
    long n = 0;
    int rc;
    // The loop ends at QDL_RES_DONE or on an error, which is negative; the check after it tells
    // them apart.
    while ((rc = qdl_result(h, &r, nullptr, 0)) > QDL_RES_DONE) {
        if (rc != QDL_RES_ROWS) {
            if (r != nullptr)
                qdl_result_finish(r);
            continue;
        }
        n += qdlbench::read_rows(r, total);
        qdl_result_finish(r);
    }
    if (rc < 0 || n != rows)
        exit(2);
    sink = total;
}

// A failed query yields no tuples, so it shows up as a wrong row count. Results must be read until
// PQgetResult returns null before the connection accepts another query.
void scan_raw(PGconn* c, long rows)
{
    PQsendQuery(c, scan_sql);
    unsigned long total = 0;
    long n = 0;
    PGresult* res;
    while ((res = PQgetResult(c)) != nullptr) {
        if (PQresultStatus(res) == PGRES_TUPLES_OK) {
            int cols = PQnfields(res);
            int count = PQntuples(res);
            for (int i = 0; i < count; ++i) {
                for (int k = 0; k < cols; ++k) {
                    // libpq returns an empty string for NULL, so the null flag must be asked for.
                    // A NULL adds 0; 'name-3' adds its length 6 plus 110 for 'n', 116 in all.
                    const char* v = PQgetisnull(res, i, k) ? nullptr : PQgetvalue(res, i, k);
                    total += static_cast<unsigned long>(PQgetlength(res, i, k)) +
                             (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
                }
                ++n;
            }
        }
        PQclear(res);
    }
    if (n != rows)
        exit(2);
    sink = total;
}

void loop_library(qdl_t* h, long loops, struct timeval* tv)
{
    unsigned long total = 0;
    for (long i = 0; i < loops; ++i) {
        if (qdl_query(h, "SELECT 1", 0) < 0)
            exit(2);
        qdl_result_t* r = nullptr;
        int rc;
        while ((rc = qdl_result(h, &r, tv, 0)) > QDL_RES_DONE) {
            if (r == nullptr)
                continue;
            // Each round trip adds 50: length 1 plus 49, the code of '1'.
            while (qdl_row_fetch(r) == QDL_ROW_NEXT)
                total +=
                    qdl_field_length(r, 0) + static_cast<unsigned char>(qdl_field_value(r, 0)[0]);
            qdl_result_finish(r);
        }
        if (rc < 0)
            exit(2);
    }
    sink = total;
}

void loop_raw(PGconn* c, long loops)
{
    unsigned long total = 0;
    for (long i = 0; i < loops; ++i) {
        if (PQsendQuery(c, "SELECT 1") != 1)
            exit(2);
        PGresult* res;
        while ((res = PQgetResult(c)) != nullptr) {
            for (int k = 0; k < PQntuples(res); ++k)
                total += static_cast<unsigned long>(PQgetlength(res, k, 0)) +
                         static_cast<unsigned char>(PQgetvalue(res, k, 0)[0]);
            PQclear(res);
        }
    }
    sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    long loops = argc > 2 ? atol(argv[2]) : 20000;
    int runs = argc > 3 ? atoi(argv[3]) : 5;
    Settings s = {need("QDL_TEST_PGSQL_HOST"), need("QDL_TEST_PGSQL_PORT"),
                  need("QDL_TEST_PGSQL_DATABASE"), need("QDL_TEST_PGSQL_USER"),
                  need("QDL_TEST_PGSQL_PASSWORD")};
    build(s, rows);
    qdl_t* h = lib_connect(s);
    PGconn* c = raw_connect(s);
    Timing scan_lib, scan_r, loop_lib, loop_lib_tv, loop_r;
    // Every workload runs once per pass, so a slow spell of the machine is less likely to hit only
    // one side.
    for (int i = 0; i < runs; ++i) {
        measure(scan_r, [&] { scan_raw(c, rows); });
        measure(scan_lib, [&] { scan_library(h, rows); });
        measure(loop_r, [&] { loop_raw(c, loops); });
        measure(loop_lib, [&] { loop_library(h, loops, nullptr); });
        struct timeval tv = {10, 0};
        measure(loop_lib_tv, [&] { loop_library(h, loops, &tv); });
    }
    printf("pgsql: scan of %ld rows and %ld x SELECT 1, best of %d runs\n", rows, loops, runs);
    report("scan", scan_lib, scan_r, static_cast<uint64_t>(rows));
    report("SELECT 1 loop", loop_lib, loop_r, static_cast<uint64_t>(loops));
    // The loop with a time limit is compared with the same raw loop as the one without.
    report("SELECT 1 loop, time limit", loop_lib_tv, loop_r, static_cast<uint64_t>(loops));
    PGresult* r = PQexec(c, "DROP TABLE qdl_bench");
    PQclear(r);
    PQfinish(c);
    qdl_unbind(h);
    qdl_finish(h);
    return 0;
}
