/*
 * Scans a table of ROWS rows (int, short varchar, float, nullable int) on
 * the TDS 5.0 test server, reading every field as pointer and length,
 * once through the library and once through raw ct-lib calls (columns
 * bound in their native types), in the same run, best of several runs.
 * The server is named by QDL_TEST_SYBASE_* as for the tests (and
 * FREETDSCONF).
 *
 *   quendal_bench_sybase [ROWS] [RUNS]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>

#include <ctpublic.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qb_scan";

struct Settings {
    std::string host, database, user, password;
};

std::string need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (start scripts/servers/sybase.sh's server first)\n", name);
        exit(1);
    }
    return v;
}

qdl_t* open_library(const Settings& s)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "sybase", s.host.c_str(), nullptr) < 0 ||
        qdl_bind_simple(h, s.database.c_str(), s.user.c_str(), s.password.c_str()) < 0) {
        fprintf(stderr, "cannot connect: %s\n", h != nullptr ? qdl_error(h, -1) : "init failed");
        exit(1);
    }
    return h;
}

void exec(qdl_t* h, const std::string& sql)
{
    if (qdl_query(h, sql.c_str(), 0) < 0)
        exit(1);
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(h, &r, nullptr, 0)) > QDL_RES_TIMEOUT)
        qdl_result_finish(r);
    if (rc < 0 && sql.rfind("DROP", 0) != 0) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), qdl_error(h, rc));
        exit(1);
    }
}

void build(const Settings& s, long rows)
{
    qdl_t* h = open_library(s);
    exec(h, "DROP TABLE qb_scan");
    exec(h, "CREATE TABLE qb_scan (id int, name varchar(30), score float, maybe int)");
    exec(h, "INSERT INTO qb_scan WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c "
            "WHERE x < " +
                std::to_string(rows - 1) +
                ") SELECT x, 'name-' || (x % 1000), x * 0.25, "
                "CASE WHEN x % 3 = 0 THEN NULL ELSE x * 7 END FROM c");
    qdl_unbind(h);
    qdl_finish(h);
}

volatile unsigned long sink;

void scan_library(const Settings& s, long rows)
{
    qdl_t* h = open_library(s);
    qdl_query(h, scan_sql, 0);
    qdl_result_t* r = nullptr;
    unsigned long total = 0;
    long n = 0;
    if (qdl_result(h, &r, nullptr, 0) == QDL_RES_ROWS) {
        n = qdlbench::read_rows(r, total);
        qdl_result_finish(r);
    }
    while (qdl_result(h, &r, nullptr, 0) > QDL_RES_TIMEOUT)
        qdl_result_finish(r);
    qdl_unbind(h);
    qdl_finish(h);
    if (n != rows)
        exit(2);
    sink = total;
}

void scan_raw(const Settings& s, long rows)
{
    CS_CONTEXT* ctx = nullptr;
    CS_CONNECTION* conn = nullptr;
    CS_COMMAND* cmd = nullptr;
    if (cs_ctx_alloc(CS_VERSION_150, &ctx) != CS_SUCCEED ||
        ct_init(ctx, CS_VERSION_150) != CS_SUCCEED || ct_con_alloc(ctx, &conn) != CS_SUCCEED ||
        ct_con_props(conn, CS_SET, CS_USERNAME, const_cast<char*>(s.user.c_str()), CS_NULLTERM,
                     nullptr) != CS_SUCCEED ||
        ct_con_props(conn, CS_SET, CS_PASSWORD, const_cast<char*>(s.password.c_str()), CS_NULLTERM,
                     nullptr) != CS_SUCCEED ||
        ct_connect(conn, const_cast<char*>(s.host.c_str()), CS_NULLTERM) != CS_SUCCEED ||
        ct_cmd_alloc(conn, &cmd) != CS_SUCCEED)
        exit(1);
    std::string use = "USE " + s.database + "; " + scan_sql;
    ct_command(cmd, CS_LANG_CMD, const_cast<char*>(use.c_str()), CS_NULLTERM, CS_UNUSED);
    ct_send(cmd);
    unsigned long total = 0;
    long n = 0;
    CS_INT type;
    CS_RETCODE rc;
    while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) {
        if (type != CS_ROW_RESULT)
            continue;
        CS_INT id = 0, maybe = 0, lens[4] = {0, 0, 0, 0};
        CS_FLOAT score = 0;
        char name[31];
        CS_SMALLINT ind[4] = {0, 0, 0, 0};
        void* bufs[4] = {&id, name, &score, &maybe};
        for (CS_INT i = 0; i < 4; ++i) {
            CS_DATAFMT f{};
            ct_describe(cmd, i + 1, &f);
            if (i == 1)
                f.maxlength = sizeof name;
            f.format = CS_FMT_UNUSED;
            ct_bind(cmd, i + 1, &f, bufs[i], &lens[i], &ind[i]);
        }
        while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
            total += static_cast<unsigned long>(id) + static_cast<unsigned long>(lens[1]) +
                     static_cast<unsigned long>(score) +
                     (ind[3] == -1 ? 0 : static_cast<unsigned long>(maybe));
            ++n;
        }
    }
    ct_cmd_drop(cmd);
    ct_close(conn, CS_UNUSED);
    ct_con_drop(conn);
    ct_exit(ctx, CS_UNUSED);
    cs_ctx_drop(ctx);
    if (n != rows)
        exit(2);
    sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 200000;
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    Settings s{need("QDL_TEST_SYBASE_HOST"), need("QDL_TEST_SYBASE_DATABASE"),
               need("QDL_TEST_SYBASE_USER"), need("QDL_TEST_SYBASE_PASSWORD")};
    build(s, rows);
    qdlbench::Measure lib, raw;
    for (int i = 0; i < runs; ++i) {
        qdlbench::measure(lib, [&] { scan_library(s, rows); });
        qdlbench::measure(raw, [&] { scan_raw(s, rows); });
    }
    printf("sybase scan of %ld rows from the TDS 5.0 test server, best of %d runs\n", rows, runs);
    qdlbench::report("scan", lib, raw, static_cast<uint64_t>(rows));
    return 0;
}
