/*
 * The mysql benchmarks, library against raw Connector/C in one run, on the
 * MariaDB server named by QDL_TEST_MYSQL_{HOST,PORT,DATABASE,USER,PASSWORD}:
 * - scan: a table of UNITS rows (integer, short text, double, nullable
 *   integer), every field read as pointer and length, the whole set stored
 *   in client memory (chunk 0; raw: mysql_store_result);
 * - scan_streamed: the same rows streamed from the server row by row
 *   (chunk 1000; raw: mysql_use_result), whose peak memory must not grow
 *   with UNITS (run it alone with --only for its peak);
 * - select1: the text `SELECT 1` sent UNITS / 100 times, each read to the
 *   end (raw: mysql_real_query and mysql_store_result each time);
 * - insert: UNITS / 10 single-row INSERTs in one transaction with the same
 *   text, through qdl_query_params (which escapes the values into the text)
 *   and through Connector/C's own prepared statement (mysql_stmt_execute
 *   with the same two values bound as text).
 * Connections are made and statements prepared outside the measured loops.
 *
 *   quendal_bench_mysql [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qdl_bench";
const char* const insert_sql = "INSERT INTO qdl_bench_ins VALUES (?, ?)";
const char* const insert_name = "a name of some length";

struct Settings {
    const char* host;
    const char* port_text;
    unsigned int port;
    const char* database;
    const char* user;
    const char* password;
};

[[noreturn]] void fail(const char* what, const char* why = "")
{
    fprintf(stderr, "mysql bench: %s failed %s\n", what, why);
    exit(1);
}

using qdlbench::need;

MYSQL* raw_connect(const Settings& s)
{
    MYSQL* db = mysql_init(nullptr);
    if (db == nullptr || mysql_real_connect(db, s.host, s.user, s.password, s.database, s.port,
                                            nullptr, 0) == nullptr)
        fail("raw connect", db != nullptr ? mysql_error(db) : "");
    return db;
}

void raw_exec(MYSQL* db, const std::string& sql)
{
    if (mysql_real_query(db, sql.data(), sql.size()) != 0)
        fail(sql.c_str(), mysql_error(db));
}

void build(MYSQL* db, long rows)
{
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench");
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench_ins");
    raw_exec(db, "CREATE TABLE qdl_bench (id INT, name VARCHAR(20), score DOUBLE, maybe INT NULL)");
    raw_exec(db, "CREATE TABLE qdl_bench_ins (id INT, name VARCHAR(40))");
    raw_exec(db, "INSERT INTO qdl_bench SELECT seq, CONCAT('name-', seq % 1000), seq * 0.25, "
                 "IF(seq % 3 = 0, NULL, seq * 7) FROM seq_1_to_" +
                     std::to_string(rows));
}

using qdlbench::lib_exec;

// The fastest honest raw scan: each row and its lengths, each field's
// pointer and length.
void raw_scan(MYSQL* db, long rows, bool streamed)
{
    if (mysql_real_query(db, scan_sql, strlen(scan_sql)) != 0)
        fail("raw scan", mysql_error(db));
    MYSQL_RES* set = streamed ? mysql_use_result(db) : mysql_store_result(db);
    if (set == nullptr)
        fail("raw scan", mysql_error(db));
    unsigned int cols = mysql_num_fields(set);
    unsigned long total = 0;
    long n = 0;
    while (MYSQL_ROW row = mysql_fetch_row(set)) {
        unsigned long* len = mysql_fetch_lengths(set);
        for (unsigned int c = 0; c < cols; ++c)
            total += len[c] + (row[c] != nullptr ? static_cast<unsigned char>(row[c][0]) : 0);
        ++n;
    }
    mysql_free_result(set);
    if (n != rows)
        fail("raw scan");
    qdlbench::sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings b = qdlbench::settings(argc, argv, 1000000);
    long rows = b.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    Settings s;
    s.host = need("QDL_TEST_MYSQL_HOST");
    s.port_text = need("QDL_TEST_MYSQL_PORT");
    s.port = static_cast<unsigned int>(atoi(s.port_text));
    s.database = need("QDL_TEST_MYSQL_DATABASE");
    s.user = need("QDL_TEST_MYSQL_USER");
    s.password = need("QDL_TEST_MYSQL_PASSWORD");

    MYSQL* db = raw_connect(s);
    build(db, rows);
    qdl_t* h = nullptr;
    if (qdl_init(&h, "mysql", s.host, s.port_text) < 0 ||
        qdl_bind_simple(h, s.database, s.user, s.password) < 0)
        fail("library connection");
    MYSQL_STMT* ins = mysql_stmt_init(db);
    if (ins == nullptr || mysql_stmt_prepare(ins, insert_sql, strlen(insert_sql)) != 0)
        fail("raw prepare", mysql_error(db));

    auto lib_scan = [&](unsigned long chunk) {
        if (qdlbench::scan_library(h, scan_sql, chunk) != rows)
            fail("library scan", qdl_error(h, -1));
    };
    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows, [&] { lib_scan(0); }},
        {"scan", "raw", rows, [&] { raw_scan(db, rows, false); }},
        {"scan_streamed", "lib", rows, [&] { lib_scan(1000); }},
        {"scan_streamed", "raw", rows, [&] { raw_scan(db, rows, true); }},
        {"select1", "lib", selects, [&] { qdlbench::lib_select1(h, "SELECT 1", selects); }},
        {"select1", "raw", selects,
         [&] {
             unsigned long total = 0;
             for (long i = 0; i < selects; ++i) {
                 if (mysql_real_query(db, "SELECT 1", 8) != 0)
                     fail("raw select 1", mysql_error(db));
                 MYSQL_RES* set = mysql_store_result(db);
                 if (set == nullptr)
                     fail("raw select 1", mysql_error(db));
                 while (MYSQL_ROW row = mysql_fetch_row(set))
                     total += mysql_fetch_lengths(set)[0] + static_cast<unsigned char>(row[0][0]);
                 mysql_free_result(set);
             }
             qdlbench::sink = total;
         }},
        {"insert", "lib", inserts,
         [&] {
             lib_exec(h, "BEGIN");
             qdlbench::lib_insert(h, insert_sql, inserts, insert_name);
             lib_exec(h, "ROLLBACK");
         }},
        {"insert", "raw", inserts,
         [&] {
             raw_exec(db, "BEGIN");
             char id[24];
             unsigned long lengths[2] = {0, strlen(insert_name)};
             MYSQL_BIND bind[2];
             memset(bind, 0, sizeof bind);
             bind[0].buffer_type = MYSQL_TYPE_STRING;
             bind[0].buffer = id;
             bind[0].length = &lengths[0];
             bind[1].buffer_type = MYSQL_TYPE_STRING;
             bind[1].buffer = const_cast<char*>(insert_name);
             bind[1].length = &lengths[1];
             if (mysql_stmt_bind_param(ins, bind) != 0)
                 fail("raw bind", mysql_stmt_error(ins));
             for (long i = 0; i < inserts; ++i) {
                 lengths[0] = static_cast<unsigned long>(snprintf(id, sizeof id, "%ld", i));
                 if (mysql_stmt_execute(ins) != 0)
                     fail("raw insert", mysql_stmt_error(ins));
             }
             raw_exec(db, "ROLLBACK");
         }},
    };
    int rc = qdlbench::run("mysql", b, cases);

    mysql_stmt_close(ins);
    qdl_unbind(h);
    qdl_finish(h);
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench");
    raw_exec(db, "DROP TABLE IF EXISTS qdl_bench_ins");
    mysql_close(db);
    return rc;
}
