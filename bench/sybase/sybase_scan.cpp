/*
 * The sybase benchmarks, library against raw ct-lib in one run, on the TDS
 * 5.0 test server named by QDL_TEST_SYBASE_* (and FREETDSCONF), as for the
 * tests:
 * - scan: a table of UNITS rows (int, short varchar, float, nullable int),
 *   every field read as pointer and length in text form (raw: the columns
 *   bound in their native types and turned into the same text the library
 *   makes, with the same helper);
 * - select1: the text `SELECT 1` sent UNITS / 100 times, each read to the
 *   end (raw: command, send, results, describe, bind, fetch each time);
 * - insert: UNITS / 10 single-row INSERTs in one transaction with the same
 *   text: through qdl_query_params, through escaped texts (escaped), and
 *   through a dynamic statement prepared once and executed with its
 *   parameters converted from their text by cs_convert (raw).
 * Connections are opened and statements prepared outside the measured
 * loops on both sides.  The server is our own stand-in: its time is not
 * the client's (callgrind counts the client process only), and its wall
 * times are not a Sybase server's.
 *
 *   quendal_bench_sybase [--units ROWS] [--runs K] [--only WORKLOAD/SIDE]
 */
#include "benchscan.h"
#include "benchutil.h"
#include "qdlfmt.h"

#include <quendal/api.h>

#include <ctpublic.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const scan_sql = "SELECT id, name, score, maybe FROM qb_scan";
const char* const insert_sql = "INSERT INTO qb_ins (id, name) VALUES (?, ?)";
const char* const insert_name = "a name of some length";

struct Settings {
    std::string host, database, user, password;
};

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "sybase bench: %s failed\n", what);
    exit(1);
}

std::string need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (start scripts/servers/sybase.sh's server first)\n", name);
        exit(1);
    }
    return v;
}

qdl_t* lib_open(const Settings& s)
{
    qdl_t* h = nullptr;
    if (qdl_init(&h, "sybase", s.host.c_str(), nullptr) < 0 ||
        qdl_bind_simple(h, s.database.c_str(), s.user.c_str(), s.password.c_str()) < 0) {
        fprintf(stderr, "cannot connect: %s\n", h != nullptr ? qdl_error(h, -1) : "init failed");
        exit(1);
    }
    return h;
}

// Reads a text to its end; a failure ends the program unless `may_fail`.
void lib_exec(qdl_t* h, const std::string& sql, bool may_fail = false)
{
    if (qdl_query(h, sql.c_str(), 0) < 0)
        fail(sql.c_str());
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(h, &r, nullptr, 0)) > QDL_RES_DONE)
        if (r != nullptr)
            qdl_result_finish(r);
    if (rc < 0 && !may_fail) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), qdl_error(h, rc));
        exit(1);
    }
}

void build(qdl_t* h, long rows)
{
    lib_exec(h, "DROP TABLE qb_scan", true);
    lib_exec(h, "DROP TABLE qb_ins", true);
    lib_exec(h, "CREATE TABLE qb_scan (id int, name varchar(30), score float, maybe int)");
    lib_exec(h, "CREATE TABLE qb_ins (id int, name varchar(40))");
    // The stand-in runs SQLite: its own recursive query fills the table.
    lib_exec(h, "INSERT INTO qb_scan WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 "
                "FROM c WHERE x < " +
                    std::to_string(rows - 1) +
                    ") SELECT x, 'name-' || (x % 1000), x * 0.25, "
                    "CASE WHEN x % 3 = 0 THEN NULL ELSE x * 7 END FROM c");
}

// A raw ct-lib connection, as a careful user opens it.
struct Raw {
    CS_CONTEXT* ctx = nullptr;
    CS_CONNECTION* conn = nullptr;
    CS_COMMAND* cmd = nullptr;

    explicit Raw(const Settings& s)
    {
        if (cs_ctx_alloc(CS_VERSION_150, &ctx) != CS_SUCCEED ||
            ct_init(ctx, CS_VERSION_150) != CS_SUCCEED || ct_con_alloc(ctx, &conn) != CS_SUCCEED ||
            ct_con_props(conn, CS_SET, CS_USERNAME, const_cast<char*>(s.user.c_str()), CS_NULLTERM,
                         nullptr) != CS_SUCCEED ||
            ct_con_props(conn, CS_SET, CS_PASSWORD, const_cast<char*>(s.password.c_str()),
                         CS_NULLTERM, nullptr) != CS_SUCCEED ||
            ct_connect(conn, const_cast<char*>(s.host.c_str()), CS_NULLTERM) != CS_SUCCEED ||
            ct_cmd_alloc(conn, &cmd) != CS_SUCCEED)
            fail("raw connection");
        exec(("USE " + s.database).c_str());
    }
    ~Raw()
    {
        ct_cmd_drop(cmd);
        ct_close(conn, CS_UNUSED);
        ct_con_drop(conn);
        ct_exit(ctx, CS_UNUSED);
        cs_ctx_drop(ctx);
    }
    // Sends a text and reads away its results.
    void exec(const char* sql)
    {
        if (ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql), CS_NULLTERM, CS_UNUSED) !=
                CS_SUCCEED ||
            ct_send(cmd) != CS_SUCCEED)
            fail(sql);
        drain();
    }
    // Reads the results of what was sent, to their end.
    void drain()
    {
        CS_INT type;
        CS_RETCODE rc;
        while ((rc = ct_results(cmd, &type)) == CS_SUCCEED)
            if (type == CS_CMD_FAIL)
                fail("a raw command");
        if (rc != CS_END_RESULTS)
            fail("raw results");
    }
};

// The fastest honest raw scan: the columns bound in their native types
// once, each fetched row turned into the text the library hands out.
long raw_scan(Raw& raw)
{
    CS_COMMAND* cmd = raw.cmd;
    if (ct_command(cmd, CS_LANG_CMD, const_cast<char*>(scan_sql), CS_NULLTERM, CS_UNUSED) !=
            CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED)
        fail("raw scan");
    unsigned long total = 0;
    long n = 0;
    CS_INT type;
    while (ct_results(cmd, &type) == CS_SUCCEED) {
        if (type != CS_ROW_RESULT)
            continue;
        CS_INT id = 0, maybe = 0, lens[4] = {0, 0, 0, 0};
        CS_FLOAT score = 0;
        char name[32];
        CS_SMALLINT ind[4] = {0, 0, 0, 0};
        void* bufs[4] = {&id, name, &score, &maybe};
        for (CS_INT i = 0; i < 4; ++i) {
            CS_DATAFMT f;
            memset(&f, 0, sizeof f);
            ct_describe(cmd, i + 1, &f);
            if (i == 1)
                f.maxlength = sizeof name - 1;
            f.format = CS_FMT_UNUSED;
            ct_bind(cmd, i + 1, &f, bufs[i], &lens[i], &ind[i]);
        }
        char idtext[qdlfmt::int_chars<CS_INT>], maybetext[qdlfmt::int_chars<CS_INT>];
        char scoretext[qdlfmt::fixed_chars<double>];
        while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
            size_t len = qdlfmt::put_int(idtext, id);
            total += len + static_cast<unsigned char>(idtext[0]);
            name[lens[1]] = '\0';
            total += static_cast<unsigned long>(lens[1]) + static_cast<unsigned char>(name[0]);
            len = qdlfmt::put_fixed(scoretext, score);
            total += len + static_cast<unsigned char>(scoretext[0]);
            if (ind[3] != -1) {
                len = qdlfmt::put_int(maybetext, maybe);
                total += len + static_cast<unsigned char>(maybetext[0]);
            }
            ++n;
        }
    }
    qdlbench::sink = total;
    return n;
}

// SELECT 1 as a text, read to its end, its value as text.
void raw_select1(Raw& raw, long times)
{
    CS_COMMAND* cmd = raw.cmd;
    unsigned long total = 0;
    for (long i = 0; i < times; ++i) {
        if (ct_command(cmd, CS_LANG_CMD, const_cast<char*>("SELECT 1"), CS_NULLTERM, CS_UNUSED) !=
                CS_SUCCEED ||
            ct_send(cmd) != CS_SUCCEED)
            fail("raw select 1");
        CS_INT type, one = 0, len = 0;
        CS_SMALLINT ind = 0;
        CS_RETCODE rc;
        while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) {
            if (type != CS_ROW_RESULT)
                continue;
            CS_DATAFMT f;
            memset(&f, 0, sizeof f);
            ct_describe(cmd, 1, &f);
            f.format = CS_FMT_UNUSED;
            ct_bind(cmd, 1, &f, &one, &len, &ind);
            char text[qdlfmt::int_chars<CS_INT>];
            while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED)
                total += qdlfmt::put_int(text, one) + static_cast<unsigned char>(text[0]);
        }
        if (rc != CS_END_RESULTS)
            fail("raw select 1");
    }
    qdlbench::sink = total;
}

// The inserts through a dynamic statement prepared once: each execution
// converts the id's text to the described int with cs_convert (as the
// library does) and passes the name as it is.
void raw_insert(Raw& raw, long rows)
{
    CS_COMMAND* cmd = raw.cmd;
    char id_name[] = "qb1";
    if (ct_dynamic(cmd, CS_PREPARE, id_name, CS_NULLTERM, const_cast<char*>(insert_sql),
                   CS_NULLTERM) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED)
        fail("raw prepare");
    raw.drain();
    CS_DATAFMT from, idfmt, namefmt;
    memset(&from, 0, sizeof from);
    from.datatype = CS_CHAR_TYPE;
    memset(&idfmt, 0, sizeof idfmt);
    idfmt.datatype = CS_INT_TYPE;
    idfmt.maxlength = sizeof(CS_INT);
    idfmt.status = CS_INPUTVALUE;
    memset(&namefmt, 0, sizeof namefmt);
    namefmt.datatype = CS_CHAR_TYPE;
    namefmt.maxlength = 40;
    namefmt.status = CS_INPUTVALUE;
    CS_INT namelen = static_cast<CS_INT>(strlen(insert_name));
    raw.exec("BEGIN TRANSACTION");
    char idtext[24];
    for (long i = 0; i < rows; ++i) {
        int n = snprintf(idtext, sizeof idtext, "%ld", i);
        from.maxlength = n;
        CS_INT id = 0, out = 0;
        if (cs_convert(raw.ctx, &from, idtext, &idfmt, &id, &out) != CS_SUCCEED ||
            ct_dynamic(cmd, CS_EXECUTE, id_name, CS_NULLTERM, nullptr, CS_UNUSED) != CS_SUCCEED ||
            ct_param(cmd, &idfmt, &id, sizeof id, 0) != CS_SUCCEED ||
            ct_param(cmd, &namefmt, const_cast<char*>(insert_name), namelen, 0) != CS_SUCCEED ||
            ct_send(cmd) != CS_SUCCEED)
            fail("raw insert");
        raw.drain();
    }
    raw.exec("ROLLBACK TRANSACTION");
    if (ct_dynamic(cmd, CS_DEALLOC, id_name, CS_NULLTERM, nullptr, CS_UNUSED) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED)
        fail("raw deallocate");
    raw.drain();
}

} // namespace

int main(int argc, char** argv)
{
    qdlbench::Settings s = qdlbench::settings(argc, argv, 1000000);
    long rows = s.units, selects = rows / 100 > 0 ? rows / 100 : 1,
         inserts = rows / 10 > 0 ? rows / 10 : 1;
    Settings where{need("QDL_TEST_SYBASE_HOST"), need("QDL_TEST_SYBASE_DATABASE"),
                   need("QDL_TEST_SYBASE_USER"), need("QDL_TEST_SYBASE_PASSWORD")};
    qdl_t* h = lib_open(where);
    build(h, rows);
    Raw raw(where);

    std::vector<qdlbench::Case> cases = {
        {"scan", "lib", rows,
         [&] {
             if (qdlbench::scan_library(h, scan_sql, 0) != rows)
                 fail("library scan");
         }},
        {"scan", "raw", rows,
         [&] {
             if (raw_scan(raw) != rows)
                 fail("raw scan");
         }},
        {"select1", "lib", selects, [&] { qdlbench::lib_select1(h, "SELECT 1", selects); }},
        {"select1", "raw", selects, [&] { raw_select1(raw, selects); }},
        {"insert", "lib", inserts,
         [&] {
             lib_exec(h, "BEGIN TRANSACTION");
             qdlbench::lib_insert(h, insert_sql, inserts, insert_name);
             lib_exec(h, "ROLLBACK TRANSACTION");
         }},
        {"insert", "escaped", inserts,
         [&] {
             lib_exec(h, "BEGIN TRANSACTION");
             qdlbench::lib_insert_escaped(h, "INSERT INTO qb_ins (id, name) VALUES (", inserts,
                                          insert_name);
             lib_exec(h, "ROLLBACK TRANSACTION");
         }},
        {"insert", "raw", inserts, [&] { raw_insert(raw, inserts); }},
    };
    int rc = qdlbench::run("sybase", s, cases);
    qdl_unbind(h);
    qdl_finish(h);
    return rc;
}
