/*
 * Scans a table of ROWS rows (integer, short text, double, nullable
 * integer, two-digit decimal) on a Firebird server, reading every field,
 * once through the library (as text: pointer and length) and once through
 * raw fbclient (native values from the fetch buffers), in the same run,
 * best of several runs.  Connection settings come from the test
 * variables QDL_TEST_FIREBIRD_{HOST,PORT,DATABASE,USER,PASSWORD}, as
 * scripts/servers/firebird.sh writes them.
 *
 *   quendal_bench_firebird [ROWS] [RUNS]
 */
#include "benchscan.h"
#include "benchutil.h"

#include <quendal/api.h>
#include <ibase.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe, price FROM qdl_bench";

struct Settings {
    std::string host, port, database, user, password;
};

std::string need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (source the env file of scripts/servers/firebird.sh)\n",
                name);
        exit(1);
    }
    return v;
}

void fail(const char* what, const ISC_STATUS* status)
{
    char msg[512];
    const ISC_STATUS* p = status;
    fprintf(stderr, "%s failed:", what);
    while (fb_interpret(msg, sizeof msg, &p) != 0)
        fprintf(stderr, " %s.", msg);
    fprintf(stderr, "\n");
    exit(1);
}

// Raw attachment and transaction, shared by the set-up and the raw scan.
struct Raw {
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;

    explicit Raw(const Settings& s)
    {
        std::string path = s.host + "/" + s.port + ":" + s.database;
        std::vector<char> dpb = {isc_dpb_version1};
        for (auto [item, text] : {std::pair<char, const std::string*>{isc_dpb_user_name, &s.user},
                                  {isc_dpb_password, &s.password}}) {
            dpb.push_back(item);
            dpb.push_back(static_cast<char>(text->size()));
            dpb.insert(dpb.end(), text->begin(), text->end());
        }
        if (isc_attach_database(status, static_cast<short>(path.size()), path.c_str(), &db,
                                static_cast<short>(dpb.size()), dpb.data()))
            fail("attach", status);
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version};
        if (isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb),
                                  tpb))
            fail("start", status);
    }
    ~Raw()
    {
        isc_commit_transaction(status, &tr);
        isc_detach_database(status, &db);
    }
    void exec(const std::string& sql, bool check = true)
    {
        if (isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr) &&
            check)
            fail(sql.c_str(), status);
    }
    void commit()
    {
        if (isc_commit_transaction(status, &tr))
            fail("commit", status);
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version};
        if (isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb),
                                  tpb))
            fail("start", status);
    }
};

void build(const Settings& s, long rows)
{
    Raw raw(s);
    raw.exec("DROP TABLE qdl_bench", false);
    raw.commit();
    raw.exec("CREATE TABLE qdl_bench (id INTEGER, name VARCHAR(20), score DOUBLE PRECISION, "
             "maybe INTEGER, price NUMERIC(9,2))");
    raw.commit();
    raw.exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(rows) +
             ") DO BEGIN INSERT INTO qdl_bench VALUES (:i, 'name-' || MOD(:i, 1000), :i * 0.25, "
             "IIF(MOD(:i, 3) = 0, NULL, :i * 7), MOD(:i, 100000) / 100.0); i = i + 1; END END");
    raw.commit();
}

volatile unsigned long sink;

void scan_library(const Settings& s, long rows)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "firebird", s.host.c_str(), s.port.c_str()) < 0 ||
        qdl_bind_simple(h, s.database.c_str(), s.user.c_str(), s.password.c_str()) < 0) {
        fprintf(stderr, "library bind failed\n");
        exit(1);
    }
    long n = qdlbench::scan_library(h, scan_sql, 0);
    qdl_unbind(h);
    qdl_finish(h);
    if (n != rows) {
        fprintf(stderr, "library scan read %ld rows\n", n);
        exit(2);
    }
}

void scan_raw(const Settings& s, long rows)
{
    Raw raw(s);
    isc_stmt_handle st = 0;
    if (isc_dsql_allocate_statement(raw.status, &raw.db, &st))
        fail("allocate", raw.status);
    const int cols = 5;
    std::vector<char> da_mem(XSQLDA_LENGTH(cols));
    XSQLDA* da = reinterpret_cast<XSQLDA*>(da_mem.data());
    da->version = SQLDA_VERSION1;
    da->sqln = cols;
    if (isc_dsql_prepare(raw.status, &raw.tr, &st, 0, scan_sql, SQL_DIALECT_V6, da))
        fail("prepare", raw.status);
    std::vector<std::vector<char>> bufs(cols);
    std::vector<short> ind(cols);
    for (int c = 0; c < cols; ++c) {
        bufs[c].resize(static_cast<size_t>(da->sqlvar[c].sqllen) + 2);
        da->sqlvar[c].sqldata = bufs[c].data();
        da->sqlvar[c].sqlind = &ind[c];
    }
    if (isc_dsql_execute(raw.status, &raw.tr, &st, SQL_DIALECT_V6, nullptr))
        fail("execute", raw.status);
    unsigned long total = 0;
    long n = 0;
    while (isc_dsql_fetch(raw.status, &st, SQL_DIALECT_V6, da) == 0) {
        for (int c = 0; c < cols; ++c) {
            const XSQLVAR& v = da->sqlvar[c];
            if (ind[c] == -1)
                continue;
            unsigned long len = (v.sqltype & ~1) == SQL_VARYING
                                    ? *reinterpret_cast<unsigned short*>(v.sqldata)
                                    : static_cast<unsigned long>(v.sqllen);
            total += len + static_cast<unsigned char>(v.sqldata[0]);
        }
        ++n;
    }
    isc_dsql_free_statement(raw.status, &st, DSQL_drop);
    if (n != rows) {
        fprintf(stderr, "raw scan read %ld rows\n", n);
        exit(2);
    }
    sink = total;
}

} // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    Settings s{need("QDL_TEST_FIREBIRD_HOST"), need("QDL_TEST_FIREBIRD_PORT"),
               need("QDL_TEST_FIREBIRD_DATABASE"), need("QDL_TEST_FIREBIRD_USER"),
               need("QDL_TEST_FIREBIRD_PASSWORD")};
    build(s, rows);
    qdlbench::Measure lib, raw;
    for (int i = 0; i < runs; ++i) {
        qdlbench::measure(lib, [&] { scan_library(s, rows); });
        qdlbench::measure(raw, [&] { scan_raw(s, rows); });
    }
    printf("firebird scan of %ld rows over 127.0.0.1, best of %d runs\n", rows, runs);
    qdlbench::report("scan", lib, raw, static_cast<uint64_t>(rows));
    Raw clean(s);
    clean.exec("DROP TABLE qdl_bench", false);
    return 0;
}
