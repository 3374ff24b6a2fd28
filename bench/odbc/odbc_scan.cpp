/*
 * The odbc benchmarks, library against raw ODBC calls in one run, on two
 * drivers, each with an ODBC configuration of this program's own (written
 * in a scratch directory; the drivers are looked for in the usual Debian
 * places):
 * - odbc-sqlite: the SQLite driver on a file of the scratch directory;
 * - odbc-pgsql: psqlODBC on the PostgreSQL server of QDL_TEST_PGSQL_HOST,
 *   _PORT, _DATABASE, _USER, _PASSWORD (as scripts/servers.sh exports
 *   them); left out when they are not set.
 * QDL_BENCH_ODBC_DRIVER=sqlite or =pgsql runs one of them only (for a
 * callgrind run, whose dumps are named by workload and side alone).
 * Workloads:
 * - scan: a table of UNITS rows (integer, short text, real, nullable
 *   integer), every field read as pointer and length in text form;
 * - select1: the text `SELECT 1` sent UNITS / 100 times, each read to its
 *   end;
 * - insert: UNITS / 10 single-row INSERTs in one transaction with one text:
 *   through qdl_query_params (lib), as escaped texts through qdl_query
 *   (escaped), and raw with SQLPrepare once, SQLBindParameter once and
 *   SQLExecute per row.
 * The raw loops are the fastest honest ones: one statement handle, columns
 * bound once per result with what the driver describes (at most 256 bytes,
 * a longer value read with SQLGetData), no call the driver does not need.
 * Connections and statements are made outside the measured loops.
 *
 *   quendal_bench_odbc [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>

#include <sql.h>
#include <sqlext.h>

#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qdl_odbc_bench";
const char* const insert_sql = "INSERT INTO qdl_odbc_ins VALUES (?, ?)";
const char* const insert_name = "a name of some length";

void fail(const char* what)
{
    fprintf(stderr, "odbc bench: %s failed\n", what);
    exit(1);
}

std::string find_driver(const char* file)
{
    glob_t g;
    std::string found;
    std::string pattern = std::string("/usr/lib/*/odbc/") + file;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = g.gl_pathv[0];
    globfree(&g);
    return found;
}

bool good(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
}

// One data source as this program reaches it.
struct Source {
    std::string row;      // "odbc-sqlite", "odbc-pgsql"
    std::string dsn;      // its name in our odbc.ini
    std::string database; // for qdl_bind (the catalog)
    const char* user = nullptr;
    const char* password = nullptr;
    std::string fill;      // the text that fills the scan table
    std::string real_type; // the real column's type
};

// A raw connection.
struct Raw {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    explicit Raw(const Source& s)
    {
        if (!good(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
            !good(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
            !good(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) ||
            !good(SQLConnect(dbc, (SQLCHAR*)s.dsn.c_str(), SQL_NTS, (SQLCHAR*)s.user,
                             s.user ? SQL_NTS : 0, (SQLCHAR*)s.password,
                             s.password ? SQL_NTS : 0)) ||
            !good(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)))
            fail("raw connect");
    }
    void exec(const std::string& sql)
    {
        if (!good(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            fail(sql.c_str());
        while (SQLMoreResults(st) == SQL_SUCCESS) {
        }
        SQLFreeStmt(st, SQL_CLOSE);
    }
    ~Raw()
    {
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// The raw scan: columns bound with their display size (at most 256 bytes),
// each field's length and first byte read; a longer value would be read
// with SQLGetData.
void raw_scan(Raw& raw, long rows)
{
    if (!good(SQLExecDirect(raw.st, (SQLCHAR*)scan_sql, SQL_NTS)))
        fail("raw scan");
    SQLSMALLINT cols = 0;
    SQLNumResultCols(raw.st, &cols);
    std::vector<std::vector<char>> buf(cols);
    std::vector<SQLLEN> ind(cols);
    for (SQLSMALLINT c = 0; c < cols; ++c) {
        SQLLEN display = 0;
        SQLColAttribute(raw.st, c + 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
        buf[c].resize(display > 0 && display < 256 ? display + 1 : 256);
        SQLBindCol(raw.st, c + 1, SQL_C_CHAR, buf[c].data(), buf[c].size(), &ind[c]);
    }
    unsigned long total = 0;
    long n = 0;
    char longer[4096];
    while (SQLFetch(raw.st) == SQL_SUCCESS) {
        for (SQLSMALLINT c = 0; c < cols; ++c) {
            if (ind[c] == SQL_NULL_DATA)
                continue;
            const char* v = buf[c].data();
            if (ind[c] >= static_cast<SQLLEN>(buf[c].size())) {
                SQLGetData(raw.st, c + 1, SQL_C_CHAR, longer, sizeof longer, &ind[c]);
                v = longer;
            }
            total += static_cast<unsigned long>(ind[c]) + static_cast<unsigned char>(v[0]);
        }
        ++n;
    }
    SQLCloseCursor(raw.st);
    SQLFreeStmt(raw.st, SQL_UNBIND);
    if (n != rows)
        fail("raw scan count");
    qdlbench::sink = total;
}

// `SELECT 1` again and again on one statement handle, its column bound
// once.
void raw_select1(Raw& raw, long loops)
{
    char v[24];
    SQLLEN ind = 0;
    SQLBindCol(raw.st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    unsigned long total = 0;
    for (long i = 0; i < loops; ++i) {
        if (!good(SQLExecDirect(raw.st, (SQLCHAR*)"SELECT 1", SQL_NTS)))
            fail("raw select 1");
        while (SQLFetch(raw.st) == SQL_SUCCESS)
            total += static_cast<unsigned long>(ind) + static_cast<unsigned char>(v[0]);
        SQLCloseCursor(raw.st);
    }
    SQLFreeStmt(raw.st, SQL_UNBIND);
    qdlbench::sink = total;
}

// The prepared INSERT, its parameters bound once, run once per row in one
// transaction that is rolled back.
void raw_insert(Raw& raw, SQLHSTMT ins, long rows)
{
    char id[24];
    SQLLEN id_len = 0, name_len = static_cast<SQLLEN>(strlen(insert_name));
    SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 256, 0, id, 0, &id_len);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 256, 0,
                     const_cast<char*>(insert_name), 0, &name_len);
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_INTEGER);
    for (long i = 0; i < rows; ++i) {
        id_len = snprintf(id, sizeof id, "%ld", i);
        if (!good(SQLExecute(ins)))
            fail("raw insert");
    }
    SQLEndTran(SQL_HANDLE_DBC, raw.dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(raw.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      SQL_IS_INTEGER);
}

// Reads every result of the text in progress to its end.
void lib_drain(qdl_t* h)
{
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(h, &r, nullptr, 0)) > QDL_RES_DONE)
        if (r != nullptr)
            qdl_result_finish(r);
    if (rc < 0)
        fail("library result");
}

void lib_exec(qdl_t* h, const char* sql)
{
    if (qdl_query(h, sql, 0) < 0)
        fail(sql);
    lib_drain(h);
}

void lib_insert(qdl_t* h, long rows)
{
    lib_exec(h, "BEGIN TRAN");
    char id[24];
    const char* values[2] = {id, insert_name};
    for (long i = 0; i < rows; ++i) {
        snprintf(id, sizeof id, "%ld", i);
        if (qdl_query_params(h, insert_sql, 0, 2, values, nullptr) < 0)
            fail("library insert");
        lib_drain(h);
    }
    lib_exec(h, "ROLLBACK");
}

void lib_insert_escaped(qdl_t* h, long rows)
{
    lib_exec(h, "BEGIN TRAN");
    size_t len = strlen(insert_name);
    std::vector<char> esc(2 * len + 1);
    std::string text;
    for (long i = 0; i < rows; ++i) {
        unsigned long n = esc.size();
        if (qdl_escape(h, insert_name, len, esc.data(), &n) < 0)
            fail("escape");
        text = "INSERT INTO qdl_odbc_ins VALUES (" + std::to_string(i) + ", '" +
               std::string(esc.data(), n) + "')";
        lib_exec(h, text.c_str());
    }
    lib_exec(h, "ROLLBACK");
}

int bench(const Source& s, const qdlbench::Settings& set)
{
    long rows = set.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    Raw raw(s);
    for (const char* t : {"qdl_odbc_bench", "qdl_odbc_ins"}) {
        SQLExecDirect(raw.st, (SQLCHAR*)(std::string("DROP TABLE ") + t).c_str(), SQL_NTS);
        SQLFreeStmt(raw.st, SQL_CLOSE);
    }
    raw.exec("CREATE TABLE qdl_odbc_bench (id INTEGER, name TEXT, score " + s.real_type +
             ", maybe INTEGER)");
    raw.exec("CREATE TABLE qdl_odbc_ins (id INTEGER, name TEXT)");
    std::string fill = s.fill;
    for (size_t at; (at = fill.find("ROWS")) != std::string::npos;)
        fill.replace(at, 4, std::to_string(rows - 1));
    raw.exec(fill);

    qdl_t* h = nullptr;
    if (qdl_init(&h, "odbc", s.dsn.c_str(), nullptr) < 0 ||
        qdl_bind_simple(h, s.database.c_str(), s.user, s.password) < 0)
        fail("library connection");
    SQLHSTMT ins = SQL_NULL_HSTMT;
    if (!good(SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &ins)) ||
        !good(SQLPrepare(ins, (SQLCHAR*)insert_sql, SQL_NTS)))
        fail("raw prepare");

    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, scan_sql, 0) != rows)
                 fail("library scan");
         }},
        {"scan", "raw", rows, [&] { raw_scan(raw, rows); }},
        {"select1", "lib", selects,
         [&] {
             for (long i = 0; i < selects; ++i)
                 if (qdlbench::scan_library(h, "SELECT 1", 0) != 1)
                     fail("library select 1");
         }},
        {"select1", "raw", selects, [&] { raw_select1(raw, selects); }},
        {"insert", "lib", inserts, [&] { lib_insert(h, inserts); }},
        {"insert", "escaped", inserts, [&] { lib_insert_escaped(h, inserts); }},
        {"insert", "raw", inserts, [&] { raw_insert(raw, ins, inserts); }},
    };
    int rc = qdlbench::run(s.row.c_str(), set, cases);
    SQLFreeHandle(SQL_HANDLE_STMT, ins);
    qdl_unbind(h);
    qdl_finish(h);
    raw.exec("DROP TABLE qdl_odbc_bench");
    raw.exec("DROP TABLE qdl_odbc_ins");
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings set = qdlbench::settings(argc, argv, 1000000);
    const char* only = getenv("QDL_BENCH_ODBC_DRIVER");
    char tmpl[] = "/tmp/qdlbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        fail("mkdtemp");
    std::string dir = tmpl;
    std::string sqlite = find_driver("libsqlite3odbc.so"), pgsql = find_driver("psqlodbcw.so");
    std::ofstream(dir + "/odbcinst.ini") << "[Bench SQLite3]\nDriver = " << sqlite
                                         << "\n\n[Bench PostgreSQL]\nDriver = " << pgsql << "\n";
    std::ofstream ini(dir + "/odbc.ini");
    std::vector<Source> sources;
    if (only == nullptr || strcmp(only, "sqlite") == 0) {
        if (sqlite.empty())
            fail("finding the SQLite ODBC driver");
        ini << "[qdl_bench_sqlite]\nDriver = Bench SQLite3\nDatabase = " << dir << "/bench.db\n\n";
        Source s;
        s.row = "odbc-sqlite";
        s.dsn = "qdl_bench_sqlite";
        s.database = "main";
        s.real_type = "REAL";
        s.fill = "INSERT INTO qdl_odbc_bench WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT "
                 "i + 1 FROM n WHERE i < ROWS) SELECT i, 'name-' || (i % 1000), i * 0.25, CASE "
                 "WHEN i % 3 = 0 THEN NULL ELSE i * 7 END FROM n";
        sources.push_back(s);
    }
    const char* port = getenv("QDL_TEST_PGSQL_PORT");
    if ((only == nullptr || strcmp(only, "pgsql") == 0) && port != nullptr) {
        if (pgsql.empty())
            fail("finding psqlODBC");
        const char* host = getenv("QDL_TEST_PGSQL_HOST");
        const char* db = getenv("QDL_TEST_PGSQL_DATABASE");
        ini << "[qdl_bench_pgsql]\nDriver = Bench PostgreSQL\nServername = "
            << (host ? host : "127.0.0.1") << "\nPort = " << port
            << "\nDatabase = " << (db ? db : "") << "\n\n";
        Source s;
        s.row = "odbc-pgsql";
        s.dsn = "qdl_bench_pgsql";
        s.database = db ? db : "";
        s.user = getenv("QDL_TEST_PGSQL_USER");
        s.password = getenv("QDL_TEST_PGSQL_PASSWORD");
        s.real_type = "DOUBLE PRECISION";
        s.fill = "INSERT INTO qdl_odbc_bench SELECT g, 'name-' || (g % 1000), g * 0.25, CASE "
                 "WHEN g % 3 = 0 THEN NULL ELSE g * 7 END FROM generate_series(0, ROWS) g";
        sources.push_back(s);
    }
    ini.close();
    std::ofstream(dir + "/user.ini");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user.ini").c_str(), 1);

    int rc = 0;
    for (const Source& s : sources)
        rc |= bench(s, set);
    for (const char* f : {"/bench.db", "/odbc.ini", "/odbcinst.ini", "/user.ini"})
        unlink((dir + f).c_str());
    rmdir(dir.c_str());
    return rc;
}
