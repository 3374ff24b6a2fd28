// What only the firebird backend does, against the test server (remote,
// through host and port) and an embedded database file (no host): the
// attach path, the parameter block, options, the transaction stack, the
// text of every native type, rows affected, error texts and classes (also
// of a server that dies), and large objects.
#include "fbserial.h"
#include "firebirdbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

namespace {

// The client reads its root and lock directory when it is first used:
// point it at the embedded set-up before any test runs.  Remote
// attachments do not mind.
const bool embedded_env = [] {
    if (auto root = qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_ROOT"))
        setenv("FIREBIRD", root->c_str(), 1);
    if (auto lock = qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_LOCK"))
        setenv("FIREBIRD_LOCK", lock->c_str(), 1);
    return true;
}();

fbconn* fb(qdl_t* h)
{
    return static_cast<fbconn*>(h->aux);
}

// A server of its own, for the tests that kill it.
class Spare {
public:
    explicit Spare(const std::string& script)
    {
        static int made = 0;
        dir_ = qdltest::scratch_dir() + "spare" + std::to_string(++made);
        FILE* f = popen((script + " " + dir_).c_str(), "r");
        if (f == nullptr)
            return;
        if (fscanf(f, "%15s %d", port_, &pid_) != 2)
            pid_ = -1;
        pclose(f);
    }
    ~Spare() { kill(); }
    bool up() const { return pid_ > 0; }
    std::string port() const { return port_; }
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i)
            usleep(20000);
        pid_ = -1;
    }

private:
    std::string dir_;
    char port_[16] = {};
    int pid_ = -1;
};

class Firebird : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qdltest::env_params("firebird", "firebird", p_)) {
            if (qdltest::required("firebird"))
                FAIL() << "the firebird row is required but its settings are missing";
            GTEST_SKIP() << "the firebird row is not set up in this run";
        }
        qdltest::firebird_serialize();
        ASSERT_NO_FATAL_FAILURE(connect(conn_));
    }

    void connect(qdltest::Conn& c) { connect_with(c, p_); }

    void connect_with(qdltest::Conn& c, const Params& p)
    {
        ASSERT_EQ(c.open(p), 0);
        int rc = c.bind(p);
        ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
    }

    std::vector<Result> ok(const std::string& sql, qdl_t* h = nullptr)
    {
        h = h != nullptr ? h : conn_.get();
        std::vector<Result> out;
        int rc = qdltest::run(h, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h, rc);
        return out;
    }

    // The one value of a one-row, one-column select.
    Value scalar(const std::string& sql, qdl_t* h = nullptr)
    {
        auto out = ok(sql, h);
        if (out.size() != 1 || out[0].rows.size() != 1 || out[0].rows[0].size() != 1) {
            ADD_FAILURE() << sql << ": not one value";
            return Value();
        }
        return out[0].rows[0][0];
    }

    void fresh_table(const std::string& name, const std::string& columns)
    {
        std::vector<Result> out;
        qdltest::run(conn_, "DROP TABLE " + name, out);
        ok("CREATE TABLE " + name + " (" + columns + ")");
    }

    // Runs one statement, expecting one result; returns its status or code.
    int one(const std::string& sql, qdl_t* h = nullptr)
    {
        h = h != nullptr ? h : conn_.get();
        std::vector<Result> out;
        int rc = qdltest::run(h, sql, out);
        if (rc < 0)
            return rc;
        return out.size() == 1 ? out[0].status : -100;
    }

    // A fresh table with 'one' inserted at level 1 and 'two' at level 2.
    void insert_in_two_levels(const std::string& table)
    {
        fresh_table(table, "v VARCHAR(10)");
        for (const char* v : {"one", "two"}) {
            ASSERT_EQ(one("SET TRANSACTION"), QDL_RES_NOROWS);
            ok("INSERT INTO " + table + " VALUES ('" + v + "')");
        }
        ASSERT_EQ(fb(conn_)->trlevel, 2);
    }

    Params p_;
    qdltest::Conn conn_;
};

TEST_F(Firebird, AttachPathFromHostAndPort)
{
    std::string host = *p_.host, port = *p_.port;
    auto embedded = qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_DATABASE");
    ASSERT_TRUE(embedded) << "QDL_TEST_FIREBIRD_EMBEDDED_DATABASE is not set";
    struct Case {
        std::optional<std::string> host, port, user, password;
        std::string database;
        std::string prefix; // the path's server prefix
    } cases[] = {
        {host, port, p_.user, p_.password, p_.database, host + "/" + port + ":"},
        // A host alone is "host:"; the port written into it reaches the server.
        {host + "/" + port, std::nullopt, p_.user, p_.password, p_.database,
         host + "/" + port + ":"},
        // No host: a file path, attached embedded; a port alone is ignored.
        {std::nullopt, std::nullopt, std::string("SYSDBA"), std::nullopt, *embedded, ""},
        {std::string(""), port, std::string("SYSDBA"), std::nullopt, *embedded, ""},
    };
    for (const Case& c : cases) {
        Params q = p_;
        q.host = c.host;
        q.port = c.port;
        q.user = c.user;
        q.password = c.password;
        q.database = c.database;
        qdltest::Conn h;
        ASSERT_EQ(h.open(q), 0);
        EXPECT_EQ(fb(h)->srvlen, static_cast<int>(c.prefix.size()));
        int rc = h.bind(q);
        ASSERT_EQ(rc, 0) << c.prefix << c.database << ": " << qdltest::describe(h, rc);
        EXPECT_EQ(std::string(fb(h)->path), c.prefix + c.database);
        EXPECT_EQ(scalar("SELECT 40 + 2 FROM RDB$DATABASE", h), Value("42"));
    }
}

TEST_F(Firebird, EmbeddedAttachmentRunsStatements)
{
    Params q = p_;
    q.host.reset();
    q.port.reset();
    q.user = "SYSDBA";
    q.password.reset();
    q.database = *qdltest::env("QDL_TEST_FIREBIRD_EMBEDDED_DATABASE");
    qdltest::Conn h;
    ASSERT_NO_FATAL_FAILURE(connect_with(h, q));
    std::vector<Result> out;
    qdltest::run(h, "DROP TABLE qf_embedded", out);
    ok("CREATE TABLE qf_embedded (id INTEGER, note VARCHAR(5))", h);
    EXPECT_EQ(one("SET TRANSACTION", h), QDL_RES_NOROWS);
    ok("INSERT INTO qf_embedded VALUES (1, 'x\\y')", h);
    EXPECT_EQ(one("COMMIT", h), QDL_RES_NOROWS);
    out = ok("SELECT id, note FROM qf_embedded", h);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
    EXPECT_EQ(out[0].rows[0][1], Value("x\\y")); // backslashes are plain characters
}

TEST_F(Firebird, SecondBindKeepsThePrefix)
{
    auto file = qdltest::env("QDL_TEST_FIREBIRD_PATH");
    ASSERT_TRUE(file);
    ASSERT_EQ(qdl_unbind(conn_), 0);
    // The database part is replaced: the file the alias names, on the same server.
    ASSERT_EQ(qdl_bind_simple(conn_, file->c_str(), p_.user->c_str(), p_.password->c_str()), 0)
        << conn_.error(-1);
    EXPECT_EQ(std::string(fb(conn_)->path), *p_.host + "/" + *p_.port + ":" + *file);
    EXPECT_EQ(scalar("SELECT 1 FROM RDB$DATABASE"), Value("1"));
    ASSERT_EQ(qdl_unbind(conn_), 0);
    int rc = qdl_bind_simple(conn_, "no_such_alias", p_.user->c_str(), p_.password->c_str());
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(std::string(fb(conn_)->path), *p_.host + "/" + *p_.port + ":no_such_alias");
    ASSERT_EQ(conn_.bind(p_), 0);
}

TEST_F(Firebird, ParameterBlockLimits)
{
    // Version byte, then item, length and bytes for each of user and
    // password.  A block of exactly 512 bytes is sent; it needs a user name
    // of over 31 bytes, on which a Firebird 3 server aborts: a server of
    // its own takes it.
    auto script = qdltest::env("QDL_TEST_FIREBIRD_SPARE");
    ASSERT_TRUE(script) << "QDL_TEST_FIREBIRD_SPARE is not set";
    Spare spare(*script);
    ASSERT_TRUE(spare.up());
    struct Case {
        size_t user, password;
        int rc;
    } cases[] = {
        {254, 253, -QDL_ERR_BACKEND}, // exactly 512 bytes: sent, and not accepted
        {254, 254, -QDL_ERR_SIZE},    // one byte over
        {256, 0, -QDL_ERR_SIZE},      // lengths that one byte cannot hold
        {10, 256, -QDL_ERR_SIZE},
    };
    for (const Case& c : cases) {
        Params q = p_;
        q.port = spare.port();
        qdltest::Conn h;
        ASSERT_EQ(h.open(q), 0);
        std::string user(c.user, 'u'), password(c.password, 'p');
        int rc = qdl_bind_simple(h, q.database.c_str(), user.c_str(), password.c_str());
        EXPECT_EQ(rc, c.rc) << c.user << "/" << c.password << ": " << qdltest::describe(h, rc);
        EXPECT_EQ(h.get()->generic, nullptr);
    }
}

TEST_F(Firebird, BindTestsTheMethodFirst)
{
    const qdl_basic_ops* ops = conn_.get()->ops->basic;
    EXPECT_EQ(ops->bind(conn_, nullptr, nullptr, nullptr, 1), -QDL_ERR_NOTSUP);
    EXPECT_EQ(ops->bind(conn_, nullptr, nullptr, nullptr, QDL_BIND_SIMPLE), -QDL_ERR_PARAM);
}

TEST_F(Firebird, Options)
{
    struct Get {
        unsigned int option;
        int rc, value;
    } gets[] = {
        {QDL_OPT_API_VERSION, 0, 10200},
        {QDL_OPT_THREAD_SAFE, 0, 1},
        {QDL_OPT_TLS, 0, 0},
        {QDL_OPT_MULTI_STATEMENTS, 0, 0},
        {QDL_OPT_PAGED_RESULTS, 0, 0},
        {QDL_OPT_COMPRESS, 0, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 0, 0},
        {QDL_OPT_MODE, -QDL_ERR_OPTION, -5},
        {99, -QDL_ERR_OPTION, -5},
    };
    for (const Get& g : gets) {
        int v = -5;
        EXPECT_EQ(qdl_get_option(conn_, g.option, &v), g.rc) << g.option;
        EXPECT_EQ(v, g.value) << g.option;
    }
    struct Set {
        unsigned int option;
        int rc;
    } sets[] = {
        {QDL_OPT_API_VERSION, -QDL_ERR_OPTRO},
        {QDL_OPT_THREAD_SAFE, -QDL_ERR_OPTRO},
        {QDL_OPT_TLS, -QDL_ERR_OPTWR},
        {QDL_OPT_MULTI_STATEMENTS, -QDL_ERR_OPTWR},
        {QDL_OPT_PAGED_RESULTS, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, -QDL_ERR_OPTWR},
        {QDL_OPT_MODE, -QDL_ERR_OPTION},
        {99, -QDL_ERR_OPTION},
    };
    for (const Set& s : sets) {
        int v = 0;
        EXPECT_EQ(qdl_set_option(conn_, s.option, &v), s.rc) << s.option;
    }
}

TEST_F(Firebird, TransactionStackHasEightLevels)
{
    for (int level = 1; level <= 7; ++level) {
        EXPECT_EQ(one("SET TRANSACTION"), QDL_RES_NOROWS) << level;
        EXPECT_EQ(fb(conn_)->trlevel, level);
    }
    EXPECT_EQ(one("SET TRANSACTION"), -QDL_ERR_SIZE);
    EXPECT_EQ(fb(conn_)->trlevel, 7);
    EXPECT_EQ(scalar("SELECT 7 FROM RDB$DATABASE"), Value("7"));
    for (int level = 6; level >= 0; --level) {
        EXPECT_EQ(one(level % 2 ? "COMMIT" : "ROLLBACK"), QDL_RES_NOROWS);
        EXPECT_EQ(fb(conn_)->trlevel, level);
    }
}

TEST_F(Firebird, StartedTransactionIsPrivateUntilCommit)
{
    fresh_table("qf_private", "id INTEGER");
    qdltest::Conn other;
    ASSERT_NO_FATAL_FAILURE(connect(other));
    const std::string count = "SELECT COUNT(*) FROM qf_private";
    EXPECT_EQ(one("SET TRANSACTION"), QDL_RES_NOROWS);
    ok("INSERT INTO qf_private VALUES (1)");
    EXPECT_EQ(scalar(count), Value("1"));
    EXPECT_EQ(scalar(count, other), Value("0")); // finishing the insert committed nothing
    EXPECT_EQ(one("COMMIT"), QDL_RES_NOROWS);
    EXPECT_EQ(fb(conn_)->trlevel, 0);
    EXPECT_EQ(scalar(count, other), Value("1"));
    // At level 0 every finished result is committed at once.
    ok("INSERT INTO qf_private VALUES (2)");
    EXPECT_EQ(scalar(count, other), Value("2"));
}

TEST_F(Firebird, LevelsAreIndependentTransactions)
{
    ASSERT_NO_FATAL_FAILURE(insert_in_two_levels("qf_levels"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM qf_levels"), Value("1")); // level 1 is not seen from 2
    EXPECT_EQ(one("COMMIT"), QDL_RES_NOROWS);                        // level 2 only
    EXPECT_EQ(one("ROLLBACK"), QDL_RES_NOROWS);                      // level 1 only
    EXPECT_EQ(fb(conn_)->trlevel, 0);
    auto out = ok("SELECT v FROM qf_levels");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("two"));
}

TEST_F(Firebird, UnbindRollsBackStartedTransactions)
{
    ASSERT_NO_FATAL_FAILURE(insert_in_two_levels("qf_unbind"));
    ASSERT_EQ(qdl_unbind(conn_), 0) << conn_.error(-1);
    EXPECT_EQ(fb(conn_)->trlevel, 0);
    ASSERT_EQ(conn_.bind(p_), 0) << conn_.error(-1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM qf_unbind"), Value("0"));
}

TEST_F(Firebird, FinishWhileBoundDetaches)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "firebird", p_.host->c_str(), p_.port->c_str()), 0);
    ASSERT_EQ(qdl_bind_simple(h, p_.database.c_str(), p_.user->c_str(), p_.password->c_str()), 0);
    Value id = scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE", h);
    ASSERT_TRUE(id.has_value());
    // Other test processes attach as the same user meanwhile: look for this
    // attachment only.
    const std::string mine =
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + *id;
    EXPECT_EQ(one("SET TRANSACTION", h), QDL_RES_NOROWS);
    EXPECT_EQ(scalar(mine), Value("1"));
    EXPECT_EQ(qdl_finish(h), 0);
    EXPECT_EQ(scalar(mine), Value("0"));
}

TEST_F(Firebird, CommitAndRollbackAtLevelZeroRestartTheAutomaticTransaction)
{
    for (const char* sql : {"COMMIT", "ROLLBACK", "COMMIT WORK"}) {
        isc_tr_handle before = fb(conn_)->tr[0];
        EXPECT_EQ(one(sql), QDL_RES_NOROWS) << sql;
        EXPECT_EQ(fb(conn_)->trlevel, 0);
        EXPECT_NE(fb(conn_)->tr[0], 0u);
        EXPECT_NE(fb(conn_)->tr[0], before);
        EXPECT_EQ(scalar("SELECT 3 FROM RDB$DATABASE"), Value("3"));
    }
}

TEST_F(Firebird, ValueTextOfEveryNativeType)
{
    struct Case {
        const char* expr;
        int type;
        Value text;
    } cases[] = {
        {"CAST(-32768 AS SMALLINT)", QDL_TYPE_SMALLINT, "-32768"},
        {"CAST(-2147483648 AS INTEGER)", QDL_TYPE_INTEGER, "-2147483648"},
        {"CAST(-9223372036854775808 AS BIGINT)", QDL_TYPE_BIGINT, "-9223372036854775808"},
        {"CAST(-123.45 AS NUMERIC(4,2))", QDL_TYPE_DECIMAL, "-123.45"}, // smallint storage
        {"CAST(12345.67 AS NUMERIC(9,2))", QDL_TYPE_DECIMAL, "12345.67"},
        {"CAST(-922337203685477.5808 AS NUMERIC(18,4))", QDL_TYPE_DECIMAL, "-922337203685477.5808"},
        // Fewer digits than the scale: a leading zero.
        {"CAST(0.05 AS NUMERIC(4,2))", QDL_TYPE_DECIMAL, "0.05"},
        {"CAST(-0.05 AS NUMERIC(9,2))", QDL_TYPE_DECIMAL, "-0.05"},
        {"CAST(0 AS NUMERIC(18,2))", QDL_TYPE_DECIMAL, "0.00"},
        {"CAST(-0.000000005 AS NUMERIC(9,9))", QDL_TYPE_DECIMAL, "-0.000000005"},
        {"CAST(-0.000000000000000005 AS NUMERIC(18,18))", QDL_TYPE_DECIMAL,
         "-0.000000000000000005"},
        {"CAST(1.5 AS FLOAT)", QDL_TYPE_REAL, "1.500000"},
        {"CAST(-0.25 AS DOUBLE PRECISION)", QDL_TYPE_DOUBLE, "-0.250000"},
        {"CAST('2009-03-01' AS DATE)", QDL_TYPE_DATE, "2009-03-01"},
        {"CAST('13:05:09.1234' AS TIME)", QDL_TYPE_TIME, "13:05:09"},
        {"CAST('2009-03-01 13:05:09.1234' AS TIMESTAMP)", QDL_TYPE_TIMESTAMP,
         "2009-03-01 13:05:09"},
        {"CAST('ab' AS CHAR(5))", QDL_TYPE_CHAR, "ab   "}, // the server's padding stays
        {"CAST('xy' AS VARCHAR(10))", QDL_TYPE_VARCHAR, "xy"},
        {"CAST('' AS VARCHAR(10))", QDL_TYPE_VARCHAR, ""},
        {"CAST(NULL AS INTEGER)", QDL_TYPE_INTEGER, std::nullopt},
        {"CAST(NULL AS NUMERIC(9,2))", QDL_TYPE_DECIMAL, std::nullopt},
        {"CAST(NULL AS TIMESTAMP)", QDL_TYPE_TIMESTAMP, std::nullopt},
        {"CAST(NULL AS VARCHAR(3))", QDL_TYPE_VARCHAR, std::nullopt},
    };
    for (const Case& c : cases) {
        auto out = ok(std::string("SELECT ") + c.expr + " FROM RDB$DATABASE");
        ASSERT_EQ(out.size(), 1u) << c.expr;
        ASSERT_EQ(out[0].rows.size(), 1u) << c.expr;
        EXPECT_EQ(out[0].types[0], c.type) << c.expr;
        EXPECT_EQ(out[0].rows[0][0], c.text) << c.expr; // run() reads field_length bytes
    }
}

TEST_F(Firebird, LongestNumberTextsAreWhole)
{
    // "%f" of the largest doubles and floats: every digit.
    auto out = ok("SELECT CAST(-1.7976931348623157e308 AS DOUBLE PRECISION), "
                  "CAST(3.40282346e38 AS FLOAT) FROM RDB$DATABASE");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    char dbl[400], flt[100];
    snprintf(dbl, sizeof dbl, "%f", -1.7976931348623157e308);
    snprintf(flt, sizeof flt, "%f", static_cast<double>(3.40282346e38f));
    EXPECT_EQ(out[0].rows[0][0], Value(dbl));
    EXPECT_EQ(out[0].rows[0][1], Value(flt));
}

TEST_F(Firebird, TableColumnsAndNulls)
{
    fresh_table("qf_types",
                "s SMALLINT, i INTEGER, b BIGINT, n NUMERIC(9,3), c CHAR(4), "
                "v VARCHAR(8), d DATE, t TIME, ts TIMESTAMP, f FLOAT, dp DOUBLE PRECISION");
    ok("INSERT INTO qf_types VALUES (-5, 7, 8000000000, -1.5, 'a', 'bc', '2024-02-29', '23:59:58', "
       "'2024-02-29 00:00:01', 0.5, 2.25)");
    ok("INSERT INTO qf_types (s) VALUES (NULL)");
    ASSERT_EQ(qdl_query(conn_, "SELECT * FROM qf_types ORDER BY s NULLS LAST", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    ASSERT_EQ(qdl_column_count(r), 11u);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // CHAR(4) of the UTF8 database: padded to its 16 bytes.
    const std::string padded = "a" + std::string(15, ' ');
    const char* want[] = {
        "-5",         "7",        "8000000000",          "-1.500",   padded.c_str(), "bc",
        "2024-02-29", "23:59:58", "2024-02-29 00:00:01", "0.500000", "2.250000"};
    for (unsigned long i = 0; i < 11; ++i) {
        const char* v = qdl_field_value(r, i);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(std::string(v, qdl_field_length(r, i)), want[i]) << i;
        EXPECT_EQ(strlen(v), qdl_field_length(r, i)) << i; // NUL-terminated at its length
    }
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    for (unsigned long i = 0; i < 11; ++i) {
        EXPECT_EQ(qdl_field_value(r, i), nullptr) << i;
        EXPECT_EQ(qdl_field_length(r, i), 0u) << i;
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    // Positions past the columns.
    EXPECT_EQ(qdl_column_type(r, 11), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_column_name(r, 11), nullptr);
    EXPECT_EQ(qdl_field_length(r, 11), 0u);
    EXPECT_EQ(qdl_field_value(r, 11), nullptr);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Firebird, ColumnNamesAreAliasesOfAtMost31Characters)
{
    const std::string alias31(31, 'A');
    ASSERT_EQ(qdl_query(conn_,
                        ("SELECT 1 AS " + alias31 + ", 2 AS \"lower\" FROM RDB$DATABASE").c_str(),
                        0),
              0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    EXPECT_EQ(std::string(qdl_column_name(r, 0)), alias31);
    EXPECT_STREQ(qdl_column_name(r, 1), "lower");
    // The client may fill all 32 bytes of the name without a terminator.
    XSQLVAR* var = &static_cast<XSQLDA*>(r->generic)->sqlvar[1];
    memset(var->aliasname, 'B', sizeof var->aliasname);
    var->aliasname_length = 32;
    EXPECT_EQ(std::string(qdl_column_name(r, 1)), std::string(31, 'B'));
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Firebird, RowsAffected)
{
    fresh_table("qf_affected", "id INTEGER");
    struct Case {
        const char* sql;
        int status;
        uint64_t affected;
    } cases[] = {
        {"INSERT INTO qf_affected VALUES (1)", QDL_RES_NOROWS, 1},
        {"INSERT INTO qf_affected SELECT id + 1 FROM qf_affected", QDL_RES_NOROWS, 1},
        {"INSERT INTO qf_affected SELECT id + 2 FROM qf_affected", QDL_RES_NOROWS, 2},
        {"UPDATE qf_affected SET id = id * 10 WHERE id > 1", QDL_RES_NOROWS, 3},
        {"SELECT id FROM qf_affected", QDL_RES_ROWS, 0},
        {"DELETE FROM qf_affected WHERE id >= 30", QDL_RES_NOROWS, 2},
        {"UPDATE qf_affected SET id = 0 WHERE id < 0", QDL_RES_NOROWS, 0},
    };
    for (const Case& c : cases) {
        auto out = ok(c.sql);
        ASSERT_EQ(out.size(), 1u) << c.sql;
        EXPECT_EQ(out[0].status, c.status) << c.sql;
        EXPECT_EQ(out[0].affected, c.affected) << c.sql;
    }
}

TEST_F(Firebird, ErrorTextAndClass)
{
    EXPECT_EQ(qdl_query(conn_, "SELECT FROM nowhere", 0), -QDL_ERR_BACKEND);
    std::string msg = conn_.error(-1);
    // Several messages, each closed by ". ".
    ASSERT_GE(msg.size(), 2u);
    EXPECT_EQ(msg.substr(msg.size() - 2), ". ") << msg;
    EXPECT_NE(msg.find("Dynamic SQL Error. "), std::string::npos) << msg;
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
    // A failure the server reports at execution.
    fresh_table("qf_errors", "id INTEGER NOT NULL");
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(conn_, "INSERT INTO qf_errors VALUES (NULL)", out), -QDL_ERR_BACKEND);
    EXPECT_NE(conn_.error(-1).find("ID"), std::string::npos) << conn_.error(-1);
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
    // The connection goes on; a success leaves the last text in place.
    EXPECT_EQ(scalar("SELECT 1 FROM RDB$DATABASE"), Value("1"));
    EXPECT_EQ(qdl_error_type(conn_, -1), 0);
    // Texts over the client's 16-bit length are refused before sending.
    std::string big = "SELECT 1 FROM RDB$DATABASE WHERE 1 = 1" + std::string(65536, ' ');
    EXPECT_EQ(qdl_query(conn_, big.c_str(), big.size()), -QDL_ERR_SIZE);
    std::string edge = "SELECT 5 FROM RDB$DATABASE";
    edge += std::string(65535 - edge.size(), ' ');
    EXPECT_EQ(scalar(edge), Value("5"));
}

TEST_F(Firebird, LostConnectionIsFatal)
{
    auto script = qdltest::env("QDL_TEST_FIREBIRD_SPARE");
    ASSERT_TRUE(script) << "QDL_TEST_FIREBIRD_SPARE is not set";
    Spare spare(*script);
    ASSERT_TRUE(spare.up());
    Params q = p_;
    q.port = spare.port();
    qdltest::Conn h;
    ASSERT_EQ(h.open(q), 0);
    ASSERT_EQ(h.bind(q), 0) << h.error(-1);
    EXPECT_EQ(scalar("SELECT 1 FROM RDB$DATABASE", h), Value("1"));
    spare.kill();
    std::vector<Result> out;
    int rc = qdltest::run(h, "SELECT 2 FROM RDB$DATABASE", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h, rc), -1) << h.error(rc);
    EXPECT_NE(h.error(rc), "") << h.error(rc);
    // Giving the connection up: the client lets the dead attachment go.
    EXPECT_EQ(qdl_unbind(h), 0) << h.error(-1);
}

// The client library the backend loaded, reached by name for what the
// backend does not do, and given back at the end so that it is unloaded
// with the backend (linked into this program, it would keep its caches
// until exit, where the leak checker reports them).
struct Client {
    void* lib = dlopen("libfbclient.so.2", RTLD_NOW);
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
    template <typename F> F* fn(const char* name) const
    {
        return reinterpret_cast<F*>(dlsym(lib, name));
    }
};

class FirebirdLo : public Firebird {
protected:
    // Reads the whole object in reads of `piece` bytes; every read fits
    // the buffer and the client's 16-bit segment length.
    std::string read_all(qdl_result_t* r, const char* value, size_t piece)
    {
        qdl_lo_t* lo = nullptr;
        int rc = qdl_lo_open(r, &lo, value);
        EXPECT_EQ(rc, 0) << conn_.error(rc);
        if (rc != 0)
            return "";
        std::string all;
        std::vector<char> buf(piece);
        for (int guard = 0; guard < 100000; ++guard) {
            ssize_t n = qdl_lo_read(lo, buf.data(), buf.size());
            EXPECT_GE(n, 0) << conn_.error(static_cast<int>(n));
            if (n <= 0)
                break;
            EXPECT_LE(static_cast<size_t>(n), std::min<size_t>(piece, 65535));
            all.append(buf.data(), static_cast<size_t>(n));
        }
        EXPECT_EQ(qdl_lo_close(lo), 0);
        return all;
    }
};

TEST_F(FirebirdLo, TextAndBinaryObjectsReadInPieces)
{
    EXPECT_EQ(qdl_capabilities(conn_, QDL_CAP_LO), 1);
    fresh_table("qf_lobs", "id INTEGER, t BLOB SUB_TYPE TEXT, b BLOB SUB_TYPE BINARY");
    // A text of 1000 distinct-ish characters doubled to 256000 bytes by the
    // server, and a binary object with every byte value.
    std::string seed;
    for (int i = 0; i < 1000; ++i)
        seed += static_cast<char>('a' + (i * 7) % 26);
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02X", i);
        hex += two;
    }
    ok("INSERT INTO qf_lobs VALUES (1, '" + seed + "', x'" + hex + "')");
    for (int i = 0; i < 8; ++i)
        ok("UPDATE qf_lobs SET t = t || t");
    ok("INSERT INTO qf_lobs VALUES (2, NULL, NULL)");
    std::string text;
    for (int i = 0; i < 256; ++i)
        text += seed;
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);

    ASSERT_EQ(qdl_query(conn_, "SELECT t, b FROM qf_lobs ORDER BY id", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    EXPECT_EQ(qdl_column_type(r, 0), QDL_TYPE_CLOB);
    EXPECT_EQ(qdl_column_type(r, 1), QDL_TYPE_BLOB);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_field_length(r, 0), 8u);
    EXPECT_EQ(qdl_field_length(r, 1), 8u);
    const char* t = qdl_field_value(r, 0);
    const char* b = qdl_field_value(r, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(b, nullptr);
    // 100000 asks for at most 65535; pieces smaller than a segment get
    // the segment in parts.
    for (size_t piece : {size_t(100000), size_t(65535), size_t(1000), size_t(7)}) {
        std::string got = read_all(r, t, piece);
        EXPECT_EQ(got.size(), text.size()) << piece;
        EXPECT_TRUE(got == text) << piece; // not printed: 256000 bytes
        EXPECT_EQ(read_all(r, b, piece), bytes) << piece;
    }
    // Writing to an object opened for reading: what the client answers.
    qdl_lo_t* lo = nullptr;
    ASSERT_EQ(qdl_lo_open(r, &lo, b), 0);
    char data[10] = "written";
    EXPECT_EQ(qdl_lo_write(lo, data, sizeof data), -QDL_ERR_BACKEND);
    EXPECT_NE(conn_.error(-1), "");
    EXPECT_EQ(qdl_error_type(conn_, -1), 1) << conn_.error(-1);
    EXPECT_EQ(qdl_lo_close(lo), 0);
    // The row without objects.
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    EXPECT_EQ(qdl_lo_open(r, &lo, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(FirebirdLo, ReadsAskForOneSegmentAtMost)
{
    // SQL writes small segments: two of the largest size (65535 bytes) are
    // written through the client, in the connection's own transaction.
    fresh_table("qf_bigseg", "id INTEGER, b BLOB SUB_TYPE BINARY");
    std::string bytes(2 * 65535, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    Client client;
    ASSERT_NE(client.lib, nullptr) << dlerror();
    auto create_blob2 = client.fn<decltype(isc_create_blob2)>("isc_create_blob2");
    auto put_segment = client.fn<decltype(isc_put_segment)>("isc_put_segment");
    auto close_blob = client.fn<decltype(isc_close_blob)>("isc_close_blob");
    auto execute_immediate =
        client.fn<decltype(isc_dsql_execute_immediate)>("isc_dsql_execute_immediate");
    ASSERT_TRUE(create_blob2 && put_segment && close_blob && execute_immediate);
    ISC_STATUS_ARRAY status;
    isc_db_handle db = firebird_priv_to_handle(conn_.get()->generic);
    isc_tr_handle* tr = &fb(conn_)->tr[0];
    isc_blob_handle blob = 0;
    ISC_QUAD id;
    ASSERT_EQ(create_blob2(status, &db, tr, &blob, &id, 0, nullptr), 0);
    for (size_t at = 0; at < bytes.size(); at += 65535)
        ASSERT_EQ(put_segment(status, &blob, 65535, bytes.data() + at), 0);
    ASSERT_EQ(close_blob(status, &blob), 0);
    std::vector<char> in_mem(XSQLDA_LENGTH(1));
    XSQLDA* in = reinterpret_cast<XSQLDA*>(in_mem.data());
    in->version = SQLDA_VERSION1;
    in->sqln = in->sqld = 1;
    in->sqlvar[0].sqltype = SQL_BLOB;
    in->sqlvar[0].sqllen = sizeof id;
    in->sqlvar[0].sqldata = reinterpret_cast<char*>(&id);
    ASSERT_EQ(execute_immediate(status, &db, tr, 0, "INSERT INTO qf_bigseg VALUES (1, ?)",
                                SQL_DIALECT_V6, in),
              0);

    ASSERT_EQ(qdl_query(conn_, "SELECT b FROM qf_bigseg", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    qdl_lo_t* lo = nullptr;
    ASSERT_EQ(qdl_lo_open(r, &lo, qdl_field_value(r, 0)), 0) << conn_.error(-1);
    std::vector<char> buf(100000);
    std::string all;
    for (ssize_t n; (n = qdl_lo_read(lo, buf.data(), buf.size())) > 0;) {
        EXPECT_EQ(n, 65535); // a whole segment per read, as much as one request takes
        all.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_TRUE(all == bytes) << all.size();
    EXPECT_EQ(qdl_lo_close(lo), 0);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(FirebirdLo, OpenWithABadIdentifierFails)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT 1 FROM RDB$DATABASE", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    const char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    qdl_lo_t stale{};
    qdl_lo_t* lo = &stale;
    EXPECT_EQ(qdl_lo_open(r, &lo, junk), -QDL_ERR_BACKEND);
    EXPECT_EQ(lo, nullptr);
    EXPECT_NE(conn_.error(-1), "");
    EXPECT_EQ(qdl_result_finish(r), 0);
}

} // namespace
