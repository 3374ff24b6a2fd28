/*
 * Scans one table of a SQLite file through the odbc backend and through
 * the same ODBC calls made directly (every column bound as text, one
 * SQLFetch per row), and prints both times, their ratio and the heap
 * allocations per row of each.
 *
 *   quendal_bench_odbc [ROWS]
 *
 * Writes its own private ODBC configuration in a scratch directory; the
 * SQLite driver is looked for in the usual Debian places, or named by
 * QDL_BENCH_ODBC_DRIVER.
 */
#include <quendal/api.h>

#include <sql.h>
#include <sqlext.h>

#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
unsigned long allocations = 0; // heap allocations made in this process
}

// Counting allocator: every allocation of the process, drivers included.
extern "C" void* malloc(size_t n)
{
    ++allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    ++allocations;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    ++allocations;
    return __libc_realloc(p, n);
}

namespace {

const char* const select_all = "SELECT id, name, amount, stamp FROM bench";

std::string find_driver()
{
    if (const char* d = getenv("QDL_BENCH_ODBC_DRIVER"))
        return d;
    glob_t g;
    std::string found;
    if (glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = g.gl_pathv[0];
    globfree(&g);
    return found;
}

bool check(SQLRETURN rc, const char* what)
{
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
        return check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env")
               && check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                        "version")
               && check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc")
               && check(SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, 0, nullptr, 0), "connect");
    }
    bool exec(const char* sql)
    {
        SQLHSTMT st;
        bool fine = check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt")
                    && check(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), sql);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return fine;
    }
    ~Raw()
    {
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

struct Scan {
    double seconds = 0;
    unsigned long rows = 0;
    unsigned long bytes = 0;       // sum of field lengths, so no read is optimised away
    unsigned long allocations = 0; // during the row loop
};

bool scan_library(const char* dsn, Scan& s)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "odbc", dsn, nullptr) != 0 || qdl_bind_simple(h, "main", nullptr, nullptr) != 0) {
        fprintf(stderr, "library: %s\n", h != nullptr ? qdl_error(h, -1) : "init failed");
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    qdl_result_t* r = nullptr;
    bool fine = qdl_query(h, select_all, 0) == 0 && qdl_result(h, &r, nullptr, 0) == QDL_RES_ROWS;
    if (fine) {
        unsigned long cols = qdl_column_count(r);
        unsigned long before = allocations;
        int rc;
        while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
            ++s.rows;
            for (unsigned long i = 0; i < cols; ++i)
                if (qdl_field_value(r, i) != nullptr)
                    s.bytes += qdl_field_length(r, i);
        }
        s.allocations = allocations - before;
        fine = rc == QDL_ROW_DONE;
        qdl_result_finish(r);
        while (qdl_result(h, &r, nullptr, 0) > QDL_RES_TIMEOUT)
            qdl_result_finish(r);
    }
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qdl_unbind(h);
    qdl_finish(h);
    return fine;
}

bool scan_raw(const char* dsn, Scan& s)
{
    Raw raw;
    if (!raw.open(dsn))
        return false;
    auto start = std::chrono::steady_clock::now();
    SQLHSTMT st;
    if (!check(SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st), "stmt"))
        return false;
    bool fine = check(SQLExecDirect(st, (SQLCHAR*)select_all, SQL_NTS), "select");
    char buf[4][320];
    SQLLEN ind[4];
    for (SQLUSMALLINT c = 0; fine && c < 4; ++c)
        fine = check(SQLBindCol(st, c + 1, SQL_C_CHAR, buf[c], sizeof buf[c], &ind[c]), "bind");
    unsigned long before = allocations;
    SQLRETURN rc = SQL_SUCCESS;
    while (fine && (rc = SQLFetch(st)) == SQL_SUCCESS) {
        ++s.rows;
        for (int c = 0; c < 4; ++c)
            if (ind[c] != SQL_NULL_DATA)
                s.bytes += static_cast<unsigned long>(ind[c]);
    }
    s.allocations = allocations - before;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return fine && rc == SQL_NO_DATA;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long rows = argc > 1 ? strtoul(argv[1], nullptr, 10) : 200000;
    std::string driver = find_driver();
    if (driver.empty()) {
        fprintf(stderr, "SQLite ODBC driver not found (set QDL_BENCH_ODBC_DRIVER)\n");
        return 1;
    }
    char tmpl[] = "/tmp/qdlbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    std::ofstream(dir + "/odbcinst.ini") << "[Bench SQLite3]\nDriver = " << driver << "\n";
    std::ofstream(dir + "/odbc.ini") << "[qdl_bench]\nDriver = Bench SQLite3\nDatabase = " << dir
                                     << "/bench.db\n";
    std::ofstream(dir + "/user.ini");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user.ini").c_str(), 1);
    const char* dsn = "qdl_bench";

    {
        Raw raw;
        std::string fill = "INSERT INTO bench WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < "
                           + std::to_string(rows)
                           + ") SELECT i, 'name number ' || i, i * 1.25, "
                             "'2024-02-29 13:45:56.' || (i % 1000) FROM n";
        if (!raw.open(dsn)
            || !raw.exec("CREATE TABLE bench (id INTEGER, name VARCHAR(40), amount DOUBLE, "
                         "stamp TIMESTAMP)")
            || !raw.exec(fill.c_str()))
            return 1;
    }

    Scan lib, raw;
    for (int round = 0; round < 3; ++round) { // best of three, alternating
        Scan l, r;
        if (!scan_library(dsn, l) || !scan_raw(dsn, r))
            return 1;
        if (round == 0 || l.seconds < lib.seconds)
            lib = l;
        if (round == 0 || r.seconds < raw.seconds)
            raw = r;
    }
    if (lib.rows != rows || raw.rows != rows || lib.bytes != raw.bytes) {
        fprintf(stderr, "scans differ: %lu/%lu rows, %lu/%lu bytes\n", lib.rows, raw.rows, lib.bytes,
                raw.bytes);
        return 1;
    }
    printf("rows: %lu (4 columns)\n", rows);
    printf("library:  %.3f s, %.3f us/row, %.3f allocations/row\n", lib.seconds,
           lib.seconds * 1e6 / rows, static_cast<double>(lib.allocations) / rows);
    printf("raw ODBC: %.3f s, %.3f us/row, %.3f allocations/row\n", raw.seconds,
           raw.seconds * 1e6 / rows, static_cast<double>(raw.allocations) / rows);
    printf("ratio library/raw: %.3f\n", lib.seconds / raw.seconds);
    unlink((dir + "/bench.db").c_str());
    unlink((dir + "/odbc.ini").c_str());
    unlink((dir + "/odbcinst.ini").c_str());
    unlink((dir + "/user.ini").c_str());
    rmdir(dir.c_str());
    return 0;
}
