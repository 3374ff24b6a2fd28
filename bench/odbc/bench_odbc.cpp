/*
 * Scans a table of ROWS rows (integer, short text, real, timestamp) of a
 * SQLite file, reading every field as pointer and length, once through the
 * odbc backend and once through the same ODBC calls made directly (every
 * column bound as text, one SQLFetch per row), in the same run, best of
 * several runs.
 *
 *   quendal_bench_odbc [ROWS] [RUNS]
 *
 * Writes its own private ODBC configuration in a scratch directory; the
 * SQLite driver is looked for in the usual Debian places, or named by
 * QDL_BENCH_ODBC_DRIVER.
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
#include <fstream>
#include <string>

namespace {

// Times reading one table through the library and through direct ODBC calls, over the same driver
// and data source. main writes the ODBC configuration, points the environment at it and fills the
// table before anything is timed. Each run then scans raw first and through the library second,
// and both scans open and close their own connection inside the timed call. A scan that can't
// connect ends the process with status 1, and one that sees a wrong row count with 2.
const char* const select_all = "SELECT id, name, amount, stamp FROM bench";

// Returns the path the environment names without checking that it exists, otherwise the first
// match of the pattern. An empty result means no driver, and main stops on it.
std::string find_driver()
{
    if (const char* d = getenv("QDL_BENCH_ODBC_DRIVER"))
        return d;
    glob_t g;
    std::string found;
    if (glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = g.gl_pathv[0];
    // The path was copied into found, so the glob's own memory can go.
    globfree(&g);
    return found;
}

bool check(SQLRETURN rc, const char* what)
{
    // SQL_NO_DATA passes too, since ODBC 3 returns it for a statement that succeeds but touches no
    // row.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        return true;
    fprintf(stderr, "%s failed (%d)\n", what, rc);
    return false;
}

struct Raw {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool open(const char* dsn)
    {
        // The && chain stops at the first failure and leaves the handles made so far in the
        // members for the destructor. The ODBC version has to be set before a connection handle
        // can be allocated from the environment.
        return check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env") &&
               check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                     "version") &&
               check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc") &&
               check(SQLSetConnectAttr(dbc, SQL_ATTR_ANSI_APP,
                                       reinterpret_cast<SQLPOINTER>(SQL_AA_FALSE), SQL_IS_UINTEGER),
                     "ansi") &&
               check(SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0), "connect");
    }
    bool exec(const char* sql)
    {
        SQLHSTMT st;
        bool fine = check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt") &&
                    check(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), sql);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return fine;
    }
    ~Raw()
    {
        // ODBC frees from the inside out: disconnect, then the connection handle, then its
        // environment. The null checks cover an open that stopped halfway.
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// Being volatile, it forces the scan's total to be stored, so the compiler can't drop the field
// reads as unused work.
volatile unsigned long sink;

void scan_library(const char* dsn, unsigned long rows)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "odbc", dsn, nullptr) != 0 ||
        qdl_bind_simple(h, "main", nullptr, nullptr) != 0) {
        fprintf(stderr, "library: %s\n", h != nullptr ? qdl_error(h, -1) : "init failed");
        exit(1);
    }
    long n = qdlbench::scan_library(h, select_all, 0);
    qdl_unbind(h);
    qdl_finish(h);
    // A negative count is tested before the cast, which would turn it into a huge unsigned number.
    if (n < 0 || static_cast<unsigned long>(n) != rows)
        exit(2);
}

void scan_raw(const char* dsn, unsigned long rows)
{
    Raw raw;
    SQLHSTMT st;
    if (!raw.open(dsn) || !check(SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st), "stmt"))
        exit(1);
    bool fine = check(SQLExecDirect(st, (SQLCHAR*)select_all, SQL_NTS), "select");
    char buf[4][64];
    SQLLEN ind[4];
    // ODBC numbers columns from 1, hence c + 1. Each fetch writes into buf and ind, so both must
    // outlive the loop below.
    for (SQLUSMALLINT c = 0; fine && c < 4; ++c)
        fine = check(SQLBindCol(st, c + 1, SQL_C_CHAR, buf[c], sizeof buf[c], &ind[c]), "bind");
    unsigned long total = 0, n = 0;
    while (fine && SQLFetch(st) == SQL_SUCCESS) {
        // Adds each field's length and first byte: an id of "3" gives 1 + 51 = 52. For a NULL the
        // indicator is a marker, not a length, so the field is skipped.
        for (int c = 0; c < 4; ++c)
            if (ind[c] != SQL_NULL_DATA)
                total += static_cast<unsigned long>(ind[c]) + static_cast<unsigned char>(buf[c][0]);
        ++n;
    }
    // The statement goes before raw's destructor disconnects at the end of the function.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (n != rows)
        exit(2);
    sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long rows = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    std::string driver = find_driver();
    if (driver.empty()) {
        fprintf(stderr, "SQLite ODBC driver not found (set QDL_BENCH_ODBC_DRIVER)\n");
        return 1;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/qdlbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    std::ofstream(dir + "/odbcinst.ini") << "[Bench SQLite3]\nDriver = " << driver << "\n";
    std::ofstream(dir + "/odbc.ini")
        << "[qdl_bench]\nDriver = Bench SQLite3\nDatabase = " << dir << "/bench.db\n";
    // Creates an empty file for ODBCINI, so the data source is found only in the odbc.ini of the
    // ODBCSYSINI directory and the user's own settings stay out.
    std::ofstream(dir + "/user.ini");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user.ini").c_str(), 1);
    const char* dsn = "qdl_bench";

    {
        Raw raw;
        // The recursion counts from 1 to ROWS: with 3 it yields 1, 2, 3, and the last row is 3,
        // 'name number 3', 3.75 and a stamp ending in .3. The first row is there whatever ROWS is,
        // so a matching count needs at least 1.
        std::string fill =
            "INSERT INTO bench WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM n WHERE i < " +
            std::to_string(rows) +
            ") SELECT i, 'name number ' || i, i * 1.25, "
            "'2024-02-29 13:45:56.' || (i % 1000) FROM n";
        if (!raw.open(dsn) ||
            !raw.exec("CREATE TABLE bench (id INTEGER, name VARCHAR(40), amount DOUBLE, "
                      "stamp TIMESTAMP)") ||
            !raw.exec(fill.c_str()))
            return 1;
    }

    qdlbench::Measure lib, raw;
    for (int i = 0; i < runs; ++i) {
        qdlbench::measure(raw, [&] { scan_raw(dsn, rows); });
        qdlbench::measure(lib, [&] { scan_library(dsn, rows); });
    }
    printf("odbc scan of %lu rows through the SQLite driver, best of %d runs\n", rows, runs);
    qdlbench::report("scan", lib, raw, rows);
    // rmdir removes only an empty directory, so the four files go first.
    unlink((dir + "/bench.db").c_str());
    unlink((dir + "/odbc.ini").c_str());
    unlink((dir + "/odbcinst.ini").c_str());
    unlink((dir + "/user.ini").c_str());
    rmdir(dir.c_str());
    return 0;
}
