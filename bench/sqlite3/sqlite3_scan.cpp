/*
 * The sqlite3 benchmarks, library against raw SQLite in one run:
 * - scan: a table of UNITS rows (integer, short text, real, nullable
 *   integer), every field read as pointer and length in text form; the raw
 *   loop on a default-opened connection and on one opened without
 *   SQLite's connection mutex (raw_nomutex);
 * - select1: the text `SELECT 1` sent UNITS / 100 times, each read to the
 *   end (raw: prepared, stepped and finalized each time, as a text is);
 * - insert: UNITS / 10 single-row INSERTs in one transaction with the same
 *   text, through qdl_query_params, through escaped texts (escaped), and
 *   through SQLite's own bind/step/reset loop.
 * Connections are opened and statements prepared outside the measured
 * loops on both sides.
 *
 *   quendal_bench_sqlite3 [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM bench";
const char* const insert_sql = "INSERT INTO ins VALUES (?, ?)";

const char* const insert_name = "a name of some length";

void fail(const char* what)
{
    qdlbench::die(what);
}

void build(const std::string& path, long rows)
{
    sqlite3* db = nullptr;
    unlink(path.c_str());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        fail("open");
    sqlite3_exec(db,
                 "CREATE TABLE bench (id INTEGER, name TEXT, score REAL, maybe INTEGER);"
                 "CREATE TABLE ins (id INTEGER, name TEXT); BEGIN",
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

// A library connection, open for the whole program.
qdl_t* lib_open(const std::string& dir)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "sqlite3", dir.c_str(), nullptr) < 0 ||
        qdl_bind_simple(h, "bench.db", nullptr, nullptr) < 0)
        fail("library connection");
    return h;
}

sqlite3* raw_open(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | flags, nullptr) != SQLITE_OK)
        fail("raw open");
    return db;
}

// The fastest honest raw scan: a prepared statement stepped to its end,
// each field as its text and length.
void raw_scan(sqlite3_stmt* st, long rows)
{
    unsigned long total = 0;
    long n = 0;
    int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            const unsigned char* v = sqlite3_column_text(st, c);
            total +=
                static_cast<unsigned long>(sqlite3_column_bytes(st, c)) + (v != nullptr ? v[0] : 0);
        }
        ++n;
    }
    sqlite3_reset(st);
    if (n != rows)
        fail("raw scan");
    qdlbench::sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings s = qdlbench::settings(argc, argv, 1000000);
    long rows = s.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    char tmpl[] = "/tmp/qdlbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    std::string dir = std::string(tmpl) + "/";
    std::string path = dir + "bench.db";
    build(path, rows);

    qdl_t* h = lib_open(dir);
    sqlite3* db = raw_open(path, 0);
    sqlite3* db_nomutex = raw_open(path, SQLITE_OPEN_NOMUTEX);
    sqlite3_stmt *scan = nullptr, *scan_nomutex = nullptr, *ins = nullptr;
    sqlite3_prepare_v2(db, scan_sql, -1, &scan, nullptr);
    sqlite3_prepare_v2(db_nomutex, scan_sql, -1, &scan_nomutex, nullptr);
    sqlite3_prepare_v2(db, insert_sql, -1, &ins, nullptr);

    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, scan_sql, 0) != rows)
                 fail("library scan");
         }},
        {"scan", "raw", rows, [&] { raw_scan(scan, rows); }},
        {"scan", "raw_nomutex", rows, [&] { raw_scan(scan_nomutex, rows); }},
        {"select1", "lib", selects, [&] { qdlbench::lib_select1(h, "SELECT 1", selects); }},
        {"select1", "raw", selects,
         [&] {
             unsigned long total = 0;
             for (long i = 0; i < selects; ++i) {
                 sqlite3_stmt* one = nullptr;
                 if (sqlite3_prepare_v2(db, "SELECT 1", -1, &one, nullptr) != SQLITE_OK)
                     fail("raw select 1");
                 while (sqlite3_step(one) == SQLITE_ROW) {
                     const unsigned char* v = sqlite3_column_text(one, 0);
                     total += static_cast<unsigned long>(sqlite3_column_bytes(one, 0)) + v[0];
                 }
                 sqlite3_finalize(one);
             }
             qdlbench::sink = total;
         }},
        {"insert", "lib", inserts,
         [&] {
             qdlbench::lib_exec(h, "BEGIN");
             qdlbench::lib_insert(h, insert_sql, inserts, insert_name);
             qdlbench::lib_exec(h, "ROLLBACK");
         }},
        {"insert", "escaped", inserts,
         [&] {
             qdlbench::lib_exec(h, "BEGIN");
             qdlbench::lib_insert_escaped(h, "INSERT INTO ins VALUES (", inserts, insert_name);
             qdlbench::lib_exec(h, "ROLLBACK");
         }},
        {"insert", "raw", inserts,
         [&] {
             sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
             char id[24];
             for (long i = 0; i < inserts; ++i) {
                 int n = snprintf(id, sizeof id, "%ld", i);
                 sqlite3_bind_text(ins, 1, id, n, SQLITE_STATIC);
                 sqlite3_bind_text(ins, 2, insert_name, -1, SQLITE_STATIC);
                 if (sqlite3_step(ins) != SQLITE_DONE)
                     fail("raw insert");
                 sqlite3_reset(ins);
             }
             sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
         }},
    };
    int rc = qdlbench::run("sqlite3", s, cases);

    sqlite3_finalize(scan);
    sqlite3_finalize(scan_nomutex);
    sqlite3_finalize(ins);
    sqlite3_close(db);
    sqlite3_close(db_nomutex);
    qdl_unbind(h);
    qdl_finish(h);
    unlink(path.c_str());
    rmdir(tmpl);
    return rc;
}
