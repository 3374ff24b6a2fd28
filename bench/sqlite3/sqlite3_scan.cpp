/*
 * Scans a table of ROWS rows (integer, short text, real, nullable integer)
 * reading every field as pointer and length, once through the library and
 * once through the raw SQLite API, in the same run, best of several runs.
 *
 *   quendal_bench_sqlite3 [ROWS] [RUNS]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM bench";

void build(const std::string& path, long rows)
{
    sqlite3* db = nullptr;
    unlink(path.c_str());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        exit(1);
    sqlite3_exec(db,
                 "CREATE TABLE bench (id INTEGER, name TEXT, score REAL, maybe INTEGER);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (long i = 0; i < rows; ++i) {
        std::string name = "name-" + std::to_string(i % 1000);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, i * 0.25);
        if (i % 3 == 0)
            sqlite3_bind_null(ins, 4);
        else
            sqlite3_bind_int64(ins, 4, i * 7);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

volatile unsigned long sink;

void scan_library(const std::string& dir, long rows)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "sqlite3", dir.c_str(), nullptr) < 0 ||
        qdl_bind_simple(h, "bench.db", nullptr, nullptr) < 0)
        exit(1);
    long n = qdlbench::scan_library(h, scan_sql, 0);
    qdl_unbind(h);
    qdl_finish(h);
    if (n != rows)
        exit(2);
}

void scan_raw(const std::string& path, long rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        exit(1);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, scan_sql, -1, &st, nullptr);
    unsigned long total = 0;
    long n = 0;
    int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            const char* v;
            if (sqlite3_column_type(st, c) == SQLITE_BLOB)
                v = static_cast<const char*>(sqlite3_column_blob(st, c));
            else
                v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            total += static_cast<unsigned long>(sqlite3_column_bytes(st, c)) +
                     (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
        }
        ++n;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (n != rows)
        exit(2);
    sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    char tmpl[] = "/tmp/qdlbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string dir = std::string(tmpl) + "/";
    std::string path = dir + "bench.db";
    build(path, rows);
    qdlbench::Measure lib, raw;
    for (int i = 0; i < runs; ++i) {
        qdlbench::measure(lib, [&] { scan_library(dir, rows); });
        qdlbench::measure(raw, [&] { scan_raw(path, rows); });
    }
    printf("sqlite3 scan of %ld rows, best of %d runs\n", rows, runs);
    qdlbench::report("scan", lib, raw, static_cast<uint64_t>(rows));
    unlink(path.c_str());
    rmdir(tmpl);
    return 0;
}
