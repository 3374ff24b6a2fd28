/*
 * The pgsql benchmarks, library against raw libpq in one run, against a
 * PostgreSQL server (settings from QDL_TEST_PGSQL_HOST, _PORT, _DATABASE,
 * _USER, _PASSWORD, as the test script's server scripts export them):
 * - scan: a table of UNITS rows (integer, short text, double precision,
 *   nullable integer), every field read as pointer and length in text
 *   form, the whole result held by libpq;
 * - scan_streamed: the same rows one at a time (the library with a chunk,
 *   libpq in single-row mode): run it alone (--only scan_streamed/lib) at
 *   two sizes to see that the peak memory does not grow with the rows;
 * - select1: the text `SELECT 1` sent UNITS / 100 times, each read to the
 *   end;
 * - insert: UNITS / 10 single-row INSERTs in one transaction with the same
 *   text, through qdl_query_params (lib), through escaped texts sent with
 *   qdl_query (escaped), and through libpq's own prepared-statement loop
 *   (raw: PQprepare once, PQexecPrepared for each row).
 * The raw loops are the fastest honest ones: each value as PQgetvalue and
 * PQgetlength, PQgetisnull only for an empty value (libpq gives NULL as an
 * empty text), the same text of the id where the library sends text.
 * Connections are made and statements prepared outside the measured loops.
 *
 *   quendal_bench_pgsql [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <libpq-fe.h>
#include <quendal/api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qdl_bench";
const char* const insert_sql = "INSERT INTO qdl_bench_ins VALUES (?, ?)";
const char* const insert_native = "INSERT INTO qdl_bench_ins VALUES ($1, $2)";
const char* const name_value = "a name of some length";

struct Settings {
    const char* host;
    const char* port;
    const char* database;
    const char* user;
    const char* password;
};

[[noreturn]] void fail(const char* what, const char* why = "")
{
    qdlbench::die(what, why);
}

using qdlbench::need;

PGconn* raw_connect(const Settings& s)
{
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* vals[] = {s.host, s.port, s.database, s.user, s.password, nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK)
        fail("raw connect", PQerrorMessage(c));
    return c;
}

void raw_exec(PGconn* c, const char* sql)
{
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(sql, PQerrorMessage(c));
    PQclear(r);
}

qdl_t* lib_connect(const Settings& s)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "pgsql", s.host, s.port) < 0)
        fail("library init");
    int rc = qdl_bind_simple(h, s.database, s.user, s.password);
    if (rc < 0)
        fail("library bind", qdl_error(h, rc));
    return h;
}

using qdlbench::lib_exec;

void build(PGconn* c, long rows)
{
    raw_exec(c, "SET client_min_messages = warning");
    raw_exec(c, "DROP TABLE IF EXISTS qdl_bench");
    raw_exec(c, "DROP TABLE IF EXISTS qdl_bench_ins");
    std::string sql = "CREATE TABLE qdl_bench AS SELECT g AS id, 'name-' || (g % 1000) AS name, "
                      "(g * 0.25)::float8 AS score, "
                      "CASE WHEN g % 3 = 0 THEN NULL ELSE g * 7 END AS maybe "
                      "FROM generate_series(1, " +
                      std::to_string(rows) + ") g";
    raw_exec(c, sql.c_str());
    raw_exec(c, "CREATE TABLE qdl_bench_ins (id int, name text)");
    raw_exec(c, "VACUUM ANALYZE qdl_bench");
}

// The rows of one PGresult, each field as pointer and length.
long raw_rows(const PGresult* res, unsigned long& total)
{
    int cols = PQnfields(res);
    int count = PQntuples(res);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < cols; ++k) {
            const char* v = PQgetvalue(res, i, k);
            int len = PQgetlength(res, i, k);
            if (v[0] == '\0' && PQgetisnull(res, i, k))
                v = nullptr;
            total += static_cast<unsigned long>(len) +
                     (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
        }
    return count;
}

// The raw scan, whole or in single-row mode.
void raw_scan(PGconn* c, long rows, bool single)
{
    if (PQsendQuery(c, scan_sql) != 1 || (single && PQsetSingleRowMode(c) != 1))
        fail("raw scan", PQerrorMessage(c));
    unsigned long total = 0;
    long n = 0;
    PGresult* res;
    while ((res = PQgetResult(c)) != nullptr) {
        ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE)
            n += raw_rows(res, total);
        PQclear(res);
    }
    if (n != rows)
        fail("raw scan");
    qdlbench::sink = total;
}

void lib_scan(qdl_t* h, long rows, unsigned long chunk)
{
    if (qdlbench::scan_library(h, scan_sql, chunk) != rows)
        fail("library scan");
}

void raw_select1(PGconn* c, long loops)
{
    unsigned long total = 0;
    for (long i = 0; i < loops; ++i) {
        if (PQsendQuery(c, "SELECT 1") != 1)
            fail("raw select 1");
        PGresult* res;
        while ((res = PQgetResult(c)) != nullptr) {
            raw_rows(res, total);
            PQclear(res);
        }
    }
    qdlbench::sink = total;
}

void raw_insert(PGconn* c, long inserts)
{
    raw_exec(c, "BEGIN");
    char id[24];
    const char* values[2] = {id, name_value};
    for (long i = 0; i < inserts; ++i) {
        snprintf(id, sizeof id, "%ld", i);
        PGresult* r = PQexecPrepared(c, "qdl_bench_insert", 2, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            fail("raw insert", PQerrorMessage(c));
        PQclear(r);
    }
    raw_exec(c, "ROLLBACK");
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings s = qdlbench::settings(argc, argv, 1000000);
    long rows = s.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    Settings db = {need("QDL_TEST_PGSQL_HOST"), need("QDL_TEST_PGSQL_PORT"),
                   need("QDL_TEST_PGSQL_DATABASE"), need("QDL_TEST_PGSQL_USER"),
                   need("QDL_TEST_PGSQL_PASSWORD")};
    PGconn* c = raw_connect(db);
    build(c, rows);
    PGresult* p = PQprepare(c, "qdl_bench_insert", insert_native, 2, nullptr);
    if (PQresultStatus(p) != PGRES_COMMAND_OK)
        fail("raw prepare", PQerrorMessage(c));
    PQclear(p);
    qdl_t* h = lib_connect(db);

    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows, [&] { lib_scan(h, rows, 0); }},
        {"scan", "raw", rows, [&] { raw_scan(c, rows, false); }},
        {"scan_streamed", "lib", rows, [&] { lib_scan(h, rows, 1); }},
        {"scan_streamed", "raw", rows, [&] { raw_scan(c, rows, true); }},
        {"select1", "lib", selects, [&] { qdlbench::lib_select1(h, "SELECT 1", selects); }},
        {"select1", "raw", selects, [&] { raw_select1(c, selects); }},
        {"insert", "lib", inserts,
         [&] {
             lib_exec(h, "BEGIN");
             qdlbench::lib_insert(h, insert_sql, inserts, name_value);
             lib_exec(h, "ROLLBACK");
         }},
        {"insert", "escaped", inserts,
         [&] {
             lib_exec(h, "BEGIN");
             qdlbench::lib_insert_escaped(h, "INSERT INTO qdl_bench_ins VALUES (", inserts,
                                          name_value);
             lib_exec(h, "ROLLBACK");
         }},
        {"insert", "raw", inserts, [&] { raw_insert(c, inserts); }},
    };
    int rc = qdlbench::run("pgsql", s, cases);

    raw_exec(c, "DROP TABLE qdl_bench");
    raw_exec(c, "DROP TABLE qdl_bench_ins");
    PQfinish(c);
    qdl_unbind(h);
    qdl_finish(h);
    return rc;
}
