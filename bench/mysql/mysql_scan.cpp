/*
 * Scans a table of ROWS rows (integer, short text, double, nullable
 * integer) on the MariaDB server named by QDL_TEST_MYSQL_{HOST,PORT,
 * DATABASE,USER,PASSWORD}, reading every field as pointer and length:
 * through the library and through the raw client API in the same run,
 * each stored (the whole set in client memory) and streamed (row by row).
 * Reports the client's CPU time (best of RUNS) and the peak memory a scan
 * adds to the process, for ROWS and for a tenth of it, so that a streamed
 * scan can be seen to stay flat as the row count grows.
 *
 *   quendal_bench_mysql [ROWS] [RUNS]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>
#include <mysql.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

struct Settings {
    const char* host;
    unsigned int port;
    const char* database;
    const char* user;
    const char* password;
    const char* port_text;
};

const char* need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (start the servers with scripts/test.sh's mysql script)\n",
                name);
        exit(1);
    }
    return v;
}

MYSQL* raw_connect(const Settings& s)
{
    MYSQL* db = mysql_init(nullptr);
    if (db == nullptr || mysql_real_connect(db, s.host, s.user, s.password, s.database, s.port,
                                            nullptr, 0) == nullptr) {
        fprintf(stderr, "connect: %s\n", db != nullptr ? mysql_error(db) : "out of memory");
        exit(1);
    }
    return db;
}

void raw_exec(MYSQL* db, const std::string& sql)
{
    if (mysql_real_query(db, sql.data(), sql.size()) != 0) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(db));
        exit(1);
    }
}

void build(const Settings& s, long rows)
{
    MYSQL* db = raw_connect(s);
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench");
    raw_exec(db, "CREATE TABLE qdl_bench (id INT, name VARCHAR(20), score DOUBLE, maybe INT NULL)");
    raw_exec(db, "INSERT INTO qdl_bench SELECT seq, CONCAT('name-', seq % 1000), seq * 0.25, "
                 "IF(seq % 3 = 0, NULL, seq * 7) FROM seq_1_to_" +
                     std::to_string(rows));
    mysql_close(db);
}

void drop(const Settings& s)
{
    MYSQL* db = raw_connect(s);
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench");
    mysql_close(db);
}

std::string scan_sql(long rows)
{
    return "SELECT id, name, score, maybe FROM qdl_bench WHERE id <= " + std::to_string(rows);
}

volatile unsigned long sink;

void scan_library(const Settings& s, long rows, bool streamed)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "mysql", s.host, s.port_text) < 0 ||
        qdl_bind_simple(h, s.database, s.user, s.password) < 0) {
        fprintf(stderr, "library connect failed\n");
        exit(1);
    }
    long n = qdlbench::scan_library(h, scan_sql(rows).c_str(), streamed ? 1000 : 0);
    qdl_unbind(h);
    qdl_finish(h);
    if (n != rows)
        exit(2);
}

void scan_raw(const Settings& s, long rows, bool streamed)
{
    MYSQL* db = raw_connect(s);
    std::string sql = scan_sql(rows);
    raw_exec(db, "SET SESSION sql_mode='ANSI'"); // what the library's bind does
    raw_exec(db, sql);
    MYSQL_RES* set = streamed ? mysql_use_result(db) : mysql_store_result(db);
    unsigned long total = 0;
    long n = 0;
    unsigned int cols = mysql_num_fields(set);
    MYSQL_ROW row;
    while ((row = mysql_fetch_row(set)) != nullptr) {
        unsigned long* len = mysql_fetch_lengths(set);
        for (unsigned int c = 0; c < cols; ++c)
            total += len[c] + (row[c] != nullptr ? static_cast<unsigned char>(row[c][0]) : 0);
        ++n;
    }
    mysql_free_result(set);
    mysql_close(db);
    if (n != rows)
        exit(2);
    sink = total;
}

double cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A line "Name:   1234 kB" of /proc/self/status, in kB.
long status_kb(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return atol(line.c_str() + n + 1);
    return -1;
}

// Client CPU time of fn() into m (best of the calls), with its allocations.
void measure_cpu(qdlbench::Measure& m, const std::function<void()>& fn)
{
    uint64_t a0 = qdlbench::allocations();
    double t0 = cpu_seconds();
    fn();
    double t = cpu_seconds() - t0;
    m.allocs = qdlbench::allocations() - a0;
    if (t < m.best)
        m.best = t;
}

// Peak resident memory fn() adds to the process, in kB (the kernel's
// high-water mark is reset first).
long peak_kb(const std::function<void()>& fn)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kb("VmRSS");
    fn();
    return status_kb("VmHWM") - before;
}

} // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    Settings s;
    s.host = need("QDL_TEST_MYSQL_HOST");
    s.port_text = need("QDL_TEST_MYSQL_PORT");
    s.port = static_cast<unsigned int>(atoi(s.port_text));
    s.database = need("QDL_TEST_MYSQL_DATABASE");
    s.user = need("QDL_TEST_MYSQL_USER");
    s.password = need("QDL_TEST_MYSQL_PASSWORD");
    build(s, rows);

    printf("mysql scan of %ld rows, client CPU time, best of %d runs\n", rows, runs);
    for (bool streamed : {false, true}) {
        qdlbench::Measure lib, raw;
        for (int i = 0; i < runs; ++i) {
            measure_cpu(lib, [&] { scan_library(s, rows, streamed); });
            measure_cpu(raw, [&] { scan_raw(s, rows, streamed); });
        }
        qdlbench::report(streamed ? "streamed (chunk 1000)" : "stored (chunk 0)", lib, raw,
                         static_cast<uint64_t>(rows));
    }

    long tenth = rows / 10;
    printf("peak memory added by one scan (kB): %ld rows / %ld rows\n", tenth, rows);
    for (bool streamed : {false, true}) {
        long small_lib = peak_kb([&] { scan_library(s, tenth, streamed); });
        long big_lib = peak_kb([&] { scan_library(s, rows, streamed); });
        long small_raw = peak_kb([&] { scan_raw(s, tenth, streamed); });
        long big_raw = peak_kb([&] { scan_raw(s, rows, streamed); });
        printf("%-28s library %8ld / %8ld   raw %8ld / %8ld\n",
               streamed ? "streamed (chunk 1000)" : "stored (chunk 0)", small_lib, big_lib,
               small_raw, big_raw);
    }
    drop(s);
    return 0;
}
