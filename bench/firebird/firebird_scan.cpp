/*
 * The firebird benchmarks, library against raw fbclient in one run, on
 * the Firebird server of the test variables
 * QDL_TEST_FIREBIRD_{HOST,PORT,DATABASE,USER,PASSWORD} (as
 * scripts/servers/firebird.sh writes them):
 * - scan: a table of UNITS rows (integer, short text, double, nullable
 *   integer), every field read as pointer and length in text form; the raw
 *   loop fetches into one descriptor and makes the same texts with the
 *   same helper (lib/qdlfmt.h) the library uses;
 * - select1: the text `SELECT 1 FROM RDB$DATABASE` sent UNITS / 100 times,
 *   each read to the end (raw: prepared, executed, fetched and closed each
 *   time on one statement handle, in one transaction; raw_commit also
 *   commits and starts the transaction again each time, as the library
 *   does outside a started transaction);
 * - insert: UNITS / 10 single-row INSERTs in one transaction with one
 *   text: through qdl_query_params, through escaped texts (escaped), and
 *   through fbclient's prepared statement executed with the values as
 *   text (raw).
 * Connections are made and statements prepared outside the measured loops
 * on both sides.
 *
 *   quendal_bench_firebird [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"
#include "qdlfmt.h"

#include <quendal/api.h>
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qdl_bench";
const char* const select1_sql = "SELECT 1 FROM RDB$DATABASE";
const char* const insert_sql = "INSERT INTO qdl_bench_ins VALUES (?, ?)";
const char* const insert_name = "a name of some length";
const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};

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
    fprintf(stderr, "firebird bench: %s failed:", what);
    while (fb_interpret(msg, sizeof msg, &p) != 0)
        fprintf(stderr, " %s.", msg);
    fprintf(stderr, "\n");
    exit(1);
}

void fail(const char* what)
{
    fprintf(stderr, "firebird bench: %s failed\n", what);
    exit(1);
}

// A raw attachment with its transaction.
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
        start();
    }
    ~Raw()
    {
        isc_commit_transaction(status, &tr);
        isc_detach_database(status, &db);
    }
    void start()
    {
        if (isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb),
                                  tpb))
            fail("start", status);
    }
    void exec(const std::string& sql, bool check = true)
    {
        if (isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr) &&
            check)
            fail(sql.c_str(), status);
    }
    void end(bool commit)
    {
        if (commit ? isc_commit_transaction(status, &tr) : isc_rollback_transaction(status, &tr))
            fail("end", status);
        start();
    }
};

// A descriptor with room for n columns or parameters.
struct Da {
    std::vector<char> mem;
    explicit Da(int n) : mem(XSQLDA_LENGTH(n))
    {
        get()->version = SQLDA_VERSION1;
        get()->sqln = static_cast<ISC_SHORT>(n);
    }
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(mem.data()); }
};

// A raw statement with an output descriptor whose buffers fit the values.
struct RawQuery {
    isc_stmt_handle st = 0;
    Da da{4};
    std::vector<std::vector<char>> bufs;
    std::vector<short> ind;

    RawQuery(Raw& raw, const char* sql)
    {
        if (isc_dsql_allocate_statement(raw.status, &raw.db, &st))
            fail("allocate", raw.status);
        prepare(raw, sql);
        int n = da.get()->sqld;
        bufs.resize(static_cast<size_t>(n));
        ind.resize(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            XSQLVAR& v = da.get()->sqlvar[c];
            bufs[c].resize(static_cast<size_t>(v.sqllen) + 2);
            v.sqldata = bufs[c].data();
            v.sqlind = &ind[c];
        }
    }
    void prepare(Raw& raw, const char* sql)
    {
        if (isc_dsql_prepare(raw.status, &raw.tr, &st, 0, sql, SQL_DIALECT_V6, da.get()))
            fail("prepare", raw.status);
    }
};

// The text of the current row's field c, as the library makes it: its
// length, plus its first byte (folded into the sum as the library side
// folds them).
unsigned long raw_text(const XSQLVAR& v, short ind)
{
    if (ind == -1)
        return 0;
    char buf[qdlfmt::fixed_chars<double>];
    size_t n;
    switch (v.sqltype & ~1) {
    case SQL_VARYING: {
        unsigned short len;
        memcpy(&len, v.sqldata, sizeof len);
        return len + static_cast<unsigned char>(v.sqldata[2]);
    }
    case SQL_LONG: {
        int32_t x;
        memcpy(&x, v.sqldata, sizeof x);
        n = qdlfmt::put_int(buf, x);
        break;
    }
    case SQL_DOUBLE: {
        double x;
        memcpy(&x, v.sqldata, sizeof x);
        n = qdlfmt::put_fixed(buf, x);
        break;
    }
    default:
        fail("a column type the scan does not have");
        return 0;
    }
    return n + static_cast<unsigned char>(buf[0]);
}

// Fetches the open cursor of q to its end; the rows read.
long raw_rows(Raw& raw, RawQuery& q, unsigned long& total)
{
    XSQLDA* da = q.da.get();
    long n = 0;
    while (isc_dsql_fetch(raw.status, &q.st, SQL_DIALECT_V6, da) == 0) {
        for (int c = 0; c < da->sqld; ++c)
            total += raw_text(da->sqlvar[c], q.ind[static_cast<size_t>(c)]);
        ++n;
    }
    return n;
}

void build(const Settings& s, long rows)
{
    Raw raw(s);
    raw.exec("DROP TABLE qdl_bench", false);
    raw.exec("DROP TABLE qdl_bench_ins", false);
    raw.end(true);
    raw.exec("CREATE TABLE qdl_bench (id INTEGER, name VARCHAR(20), score DOUBLE PRECISION, "
             "maybe INTEGER)");
    raw.exec("CREATE TABLE qdl_bench_ins (id INTEGER, name VARCHAR(40))");
    raw.end(true);
    raw.exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(rows) +
             ") DO BEGIN INSERT INTO qdl_bench VALUES (:i, 'name-' || MOD(:i, 1000), :i * 0.25, "
             "IIF(MOD(:i, 3) = 0, NULL, :i * 7)); i = i + 1; END END");
    raw.end(true);
}

using qdlbench::lib_exec;

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings bs = qdlbench::settings(argc, argv, 1000000);
    long rows = bs.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    Settings s{need("QDL_TEST_FIREBIRD_HOST"), need("QDL_TEST_FIREBIRD_PORT"),
               need("QDL_TEST_FIREBIRD_DATABASE"), need("QDL_TEST_FIREBIRD_USER"),
               need("QDL_TEST_FIREBIRD_PASSWORD")};
    build(s, rows);

    qdl_t* h = nullptr;
    if (qdl_init(&h, "firebird", s.host.c_str(), s.port.c_str()) < 0 ||
        qdl_bind_simple(h, s.database.c_str(), s.user.c_str(), s.password.c_str()) < 0)
        fail("library connection");
    Raw raw(s);
    RawQuery scan(raw, scan_sql);
    RawQuery one(raw, select1_sql);
    // The insert: prepared once, its two parameters bound as text.
    isc_stmt_handle ins = 0;
    if (isc_dsql_allocate_statement(raw.status, &raw.db, &ins) ||
        isc_dsql_prepare(raw.status, &raw.tr, &ins, 0, insert_sql, SQL_DIALECT_V6, nullptr))
        fail("prepare insert", raw.status);
    Da in(2);
    if (isc_dsql_describe_bind(raw.status, &ins, SQL_DIALECT_V6, in.get()))
        fail("describe insert", raw.status);
    char id[24];
    short in_ind[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        XSQLVAR& v = in.get()->sqlvar[i];
        v.sqltype = SQL_TEXT + 1;
        v.sqlsubtype = 0;
        v.sqlscale = 0;
        v.sqlind = &in_ind[i];
    }
    in.get()->sqlvar[1].sqldata = const_cast<char*>(insert_name);
    in.get()->sqlvar[1].sqllen = static_cast<ISC_SHORT>(strlen(insert_name));
    in.get()->sqlvar[0].sqldata = id;

    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, scan_sql, 0) != rows)
                 fail("library scan");
         }},
        {"scan", "raw", rows,
         [&] {
             if (isc_dsql_execute(raw.status, &raw.tr, &scan.st, SQL_DIALECT_V6, nullptr))
                 fail("execute", raw.status);
             unsigned long total = 0;
             long n = raw_rows(raw, scan, total);
             isc_dsql_free_statement(raw.status, &scan.st, DSQL_close);
             if (n != rows)
                 fail("raw scan");
             qdlbench::sink = total;
         }},
        {"select1", "lib", selects, [&] { qdlbench::lib_select1(h, select1_sql, selects); }},
        {"select1", "raw", selects,
         [&] {
             unsigned long total = 0;
             for (long i = 0; i < selects; ++i) {
                 one.prepare(raw, select1_sql);
                 if (isc_dsql_execute(raw.status, &raw.tr, &one.st, SQL_DIALECT_V6, nullptr))
                     fail("execute", raw.status);
                 if (raw_rows(raw, one, total) != 1)
                     fail("raw select 1");
                 isc_dsql_free_statement(raw.status, &one.st, DSQL_close);
             }
             qdlbench::sink = total;
         }},
        {"select1", "raw_commit", selects,
         [&] {
             unsigned long total = 0;
             for (long i = 0; i < selects; ++i) {
                 one.prepare(raw, select1_sql);
                 if (isc_dsql_execute(raw.status, &raw.tr, &one.st, SQL_DIALECT_V6, nullptr))
                     fail("execute", raw.status);
                 if (raw_rows(raw, one, total) != 1)
                     fail("raw select 1");
                 isc_dsql_free_statement(raw.status, &one.st, DSQL_close);
                 raw.end(true);
             }
             qdlbench::sink = total;
         }},
        {"insert", "lib", inserts,
         [&] {
             lib_exec(h, "SET TRANSACTION");
             qdlbench::lib_insert(h, insert_sql, inserts, insert_name);
             lib_exec(h, "ROLLBACK");
         }},
        {"insert", "escaped", inserts,
         [&] {
             lib_exec(h, "SET TRANSACTION");
             qdlbench::lib_insert_escaped(h, "INSERT INTO qdl_bench_ins VALUES (", inserts,
                                          insert_name);
             lib_exec(h, "ROLLBACK");
         }},
        {"insert", "raw", inserts,
         [&] {
             for (long i = 0; i < inserts; ++i) {
                 int n = snprintf(id, sizeof id, "%ld", i);
                 in.get()->sqlvar[0].sqllen = static_cast<ISC_SHORT>(n);
                 if (isc_dsql_execute(raw.status, &raw.tr, &ins, SQL_DIALECT_V6, in.get()))
                     fail("raw insert", raw.status);
             }
             raw.end(false);
         }},
    };
    int rc = qdlbench::run("firebird", bs, cases);

    isc_dsql_free_statement(raw.status, &scan.st, DSQL_drop);
    isc_dsql_free_statement(raw.status, &one.st, DSQL_drop);
    isc_dsql_free_statement(raw.status, &ins, DSQL_drop);
    qdl_unbind(h);
    qdl_finish(h);
    raw.exec("DROP TABLE qdl_bench", false);
    raw.exec("DROP TABLE qdl_bench_ins", false);
    return rc;
}
