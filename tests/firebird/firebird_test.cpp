// What only the firebird backend does, against the test server (remote,
// through host and port) and an embedded database file (no host): the
// attach path and what it refuses, the parameter block, the connect time
// limit, the transaction stack, the text of every native type, rows
// affected, error texts, classes and codes (also of a connection that is
// lost with a result open), parameters and the statements kept for them,
// cancel, and large objects.
#include "fbserial.h"
#include "firebirdbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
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
        QDL_REQUIRE_ROW("firebird", "firebird", p_);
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
        // Floating point: "%f" where it reads back as the same value,
        // otherwise every fraction digit it takes, never an exponent.
        {"CAST(1.5 AS FLOAT)", QDL_TYPE_REAL, "1.500000"},
        {"CAST(0.1 AS FLOAT)", QDL_TYPE_REAL, "0.100000"},
        {"CAST(1 AS FLOAT) / 3", QDL_TYPE_DOUBLE, "0.3333333333333333"},
        {"CAST(CAST(1 AS FLOAT) / 3 AS FLOAT)", QDL_TYPE_REAL, "0.33333334"},
        {"CAST(-0.25 AS DOUBLE PRECISION)", QDL_TYPE_DOUBLE, "-0.250000"},
        {"CAST(1 AS DOUBLE PRECISION) / 7", QDL_TYPE_DOUBLE, "0.14285714285714285"},
        {"CAST(1e-9 AS DOUBLE PRECISION)", QDL_TYPE_DOUBLE, "0.000000001"},
        {"CAST(0.1 AS DOUBLE PRECISION) + CAST(0.2 AS DOUBLE PRECISION)", QDL_TYPE_DOUBLE,
         "0.30000000000000004"},
        {"CAST(1e15 AS DOUBLE PRECISION) + 0.3", QDL_TYPE_DOUBLE, "1000000000000000.250000"},
        // Fractions of a second where there are any, in the type's 4 digits.
        {"CAST('2009-03-01' AS DATE)", QDL_TYPE_DATE, "2009-03-01"},
        {"CAST('13:05:09' AS TIME)", QDL_TYPE_TIME, "13:05:09"},
        {"CAST('13:05:09.1234' AS TIME)", QDL_TYPE_TIME, "13:05:09.1234"},
        {"CAST('00:00:00.5' AS TIME)", QDL_TYPE_TIME, "00:00:00.5000"},
        {"CAST('2009-03-01 13:05:09' AS TIMESTAMP)", QDL_TYPE_TIMESTAMP, "2009-03-01 13:05:09"},
        {"CAST('2009-03-01 13:05:09.1234' AS TIMESTAMP)", QDL_TYPE_TIMESTAMP,
         "2009-03-01 13:05:09.1234"},
        {"CAST('0001-01-01 23:59:59.0001' AS TIMESTAMP)", QDL_TYPE_TIMESTAMP,
         "0001-01-01 23:59:59.0001"},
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
    // The largest doubles and floats: every integer digit ("%f" reads back
    // as the same value); a tiny double (1e-308, below the smallest normal
    // one, which Firebird reads as no literal): every fraction digit.
    auto out = ok("SELECT CAST(-1.7976931348623157e308 AS DOUBLE PRECISION), "
                  "CAST(3.40282346e38 AS FLOAT), "
                  "CAST(1e-300 AS DOUBLE PRECISION) * 1e-8 FROM RDB$DATABASE");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    char dbl[400], flt[100];
    snprintf(dbl, sizeof dbl, "%f", -1.7976931348623157e308);
    snprintf(flt, sizeof flt, "%f", static_cast<double>(3.40282346e38f));
    EXPECT_EQ(out[0].rows[0][0], Value(dbl));
    EXPECT_EQ(out[0].rows[0][1], Value(flt));
    EXPECT_EQ(out[0].rows[0][2], Value("0." + std::string(307, '0') + "1"));
}

TEST_F(Firebird, TableColumnsAndNulls)
{
    // CHAR(4) of the UTF8 database: padded to its 16 bytes.
    static const std::string padded = "a" + std::string(15, ' ');
    const std::vector<qdltest::TypeCase> cases = {
        {"SMALLINT", "-5", QDL_TYPE_SMALLINT},
        {"INTEGER", "7", QDL_TYPE_INTEGER},
        {"BIGINT", "8000000000", QDL_TYPE_BIGINT},
        {"NUMERIC(9,3)", "-1.5", QDL_TYPE_DECIMAL, "-1.500"},
        {"NUMERIC(18,2)", "-0.05", QDL_TYPE_DECIMAL},
        {"CHAR(4)", "a", QDL_TYPE_CHAR, padded.c_str()},
        {"VARCHAR(8)", "bc", QDL_TYPE_VARCHAR},
        {"DATE", "2024-02-29", QDL_TYPE_DATE},
        {"TIME", "23:59:58", QDL_TYPE_TIME},
        {"TIME", "23:59:58.25", QDL_TYPE_TIME, "23:59:58.2500"},
        {"TIMESTAMP", "2024-02-29 00:00:01", QDL_TYPE_TIMESTAMP},
        {"TIMESTAMP", "2024-02-29 00:00:01.0001", QDL_TYPE_TIMESTAMP},
        {"FLOAT", "0.5", QDL_TYPE_REAL, "0.500000"},
        {"DOUBLE PRECISION", "2.25", QDL_TYPE_DOUBLE, "2.250000"},
        {"DOUBLE PRECISION", "0.000001", QDL_TYPE_DOUBLE, "0.000001"},
        {"DOUBLE PRECISION", "0.0000001", QDL_TYPE_DOUBLE, "0.0000001"},
    };
    qdltest::check_types(conn_, "CREATE TABLE", "qf_types", cases);
    // Every text ends with a NUL at its length.
    ASSERT_EQ(qdl_query(conn_, "SELECT * FROM qf_types WHERE c0 IS NOT NULL", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    for (unsigned long i = 0; i < qdl_column_count(r); ++i) {
        const char* v = qdl_field_value(r, i);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(strlen(v), qdl_field_length(r, i)) << i;
    }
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

TEST_F(Firebird, ErrorTextClassAndCodes)
{
    EXPECT_EQ(qdl_query(conn_, "SELECT FROM nowhere", 0), -QDL_ERR_BACKEND);
    std::string msg = conn_.error(-1);
    // Several messages, each closed by ". ".
    ASSERT_GE(msg.size(), 2u);
    EXPECT_EQ(msg.substr(msg.size() - 2), ". ") << msg;
    EXPECT_NE(msg.find("Dynamic SQL Error. "), std::string::npos) << msg;
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "42000");
    EXPECT_EQ(qdl_error_native(conn_), isc_dsql_error);
    // Failures the server reports at execution and at fetch.  What they
    // report stays after the calls that clean up (finishing the result
    // commits), until the next failure.
    fresh_table("qf_errors", "id INTEGER NOT NULL PRIMARY KEY");
    struct Case {
        const char* sql;
        const char* sqlstate;
        long native;
        const char* text; // a part of the message
    } cases[] = {
        {"INSERT INTO qf_errors VALUES (NULL)", "23000", isc_not_valid, "ID"},
        {"INSERT INTO qf_errors VALUES (1)", "23000", isc_unique_key_violation, "PRIMARY"},
        {"SELECT 1 / (id - id) FROM qf_errors", "22012", isc_arith_except, "divide"},
    };
    ok("INSERT INTO qf_errors VALUES (1)");
    for (const Case& c : cases) {
        std::vector<Result> out;
        EXPECT_EQ(qdltest::run(conn_, c.sql, out), -QDL_ERR_BACKEND) << c.sql;
        EXPECT_EQ(qdl_error_type(conn_, -1), 1) << c.sql;
        EXPECT_STREQ(qdl_error_sqlstate(conn_), c.sqlstate) << c.sql;
        EXPECT_EQ(qdl_error_native(conn_), c.native) << c.sql;
        EXPECT_NE(conn_.error(-1).find(c.text), std::string::npos) << conn_.error(-1);
        // Read the text to its end (a fetch failure leaves it in progress).
        qdl_result_t* r = nullptr;
        while (qdl_result(conn_, &r, nullptr, 0) > 0)
            qdl_result_finish(r);
    }
    // The connection goes on; a success leaves the last failure in place.
    EXPECT_EQ(scalar("SELECT 1 FROM RDB$DATABASE"), Value("1"));
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
    EXPECT_EQ(qdl_error_native(conn_), isc_arith_except);
    // Texts over the client's 16-bit length are refused before sending.
    std::string big = "SELECT 1 FROM RDB$DATABASE WHERE 1 = 1" + std::string(65536, ' ');
    EXPECT_EQ(qdl_query(conn_, big.c_str(), big.size()), -QDL_ERR_SIZE);
    std::string edge = "SELECT 5 FROM RDB$DATABASE";
    edge += std::string(65535 - edge.size(), ' ');
    EXPECT_EQ(scalar(edge), Value("5"));
}

TEST_F(Firebird, AResultWhoseConnectionIsLostIsReleased)
{
    // Finishing a result ends its statement and commits: on a lost
    // connection both fail for good, so the result is released all the
    // same (a leak the sanitizer build reports otherwise) and unbind lets
    // the dead attachment go.  Two ways to lose it: the server dies, or
    // another connection ends the attachment.
    auto script = qdltest::env("QDL_TEST_FIREBIRD_SPARE");
    ASSERT_TRUE(script) << "QDL_TEST_FIREBIRD_SPARE is not set";
    for (bool server_dies : {true, false}) {
        SCOPED_TRACE(server_dies ? "the server dies" : "the attachment is ended");
        Spare spare(*script);
        Params q = p_;
        if (server_dies) {
            ASSERT_TRUE(spare.up());
            q.port = spare.port();
        }
        qdltest::Conn h;
        ASSERT_EQ(h.open(q), 0);
        ASSERT_EQ(h.bind(q), 0) << h.error(-1);
        Value id = scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE", h);
        ASSERT_TRUE(id.has_value());
        ASSERT_EQ(qdl_query(h, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS", 0), 0);
        qdl_result_t* r = nullptr;
        ASSERT_EQ(qdl_result(h, &r, nullptr, 0), QDL_RES_ROWS) << h.error(-1);
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        if (server_dies)
            spare.kill();
        else
            ok("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + *id);
        int rc = qdl_result_finish(r);
        EXPECT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_type(h, rc), -1) << h.error(rc);
        EXPECT_NE(h.error(rc), "");
        EXPECT_EQ(qdl_unbind(h), 0) << h.error(-1);
        if (!server_dies) {
            ASSERT_EQ(h.bind(q), 0) << h.error(-1);
            EXPECT_EQ(scalar("SELECT 3 FROM RDB$DATABASE", h), Value("3"));
        }
    }
}

TEST_F(Firebird, ConnectionSettingsTheClientReadsAsAHostOnly)
{
    // What qdl_init and qdl_bind take as they are (the refusals are the
    // conformance suite's hostile settings): names, addresses, a port
    // written into the host when no port is given, service names, and
    // on a server a path or alias, a Windows drive letter included (the
    // server then fails to open it; nothing is refused).
    struct Case {
        std::optional<std::string> host, port;
        std::string database;
        int init_rc, bind_rc;
    } cases[] = {
        {std::string("localhost"), std::string("1"), "x", 0, -QDL_ERR_BACKEND},
        {std::string("[::1]"), std::string("1"), "x", 0, -QDL_ERR_BACKEND},
        {std::string("[fe80::1%lo]"), std::nullopt, "x", 0, -QDL_ERR_BACKEND},
        {std::string("db-1.example_net/1"), std::nullopt, "x", 0, -QDL_ERR_BACKEND},
        {std::string("127.0.0.1"), std::string("gds_db_none"), "x", 0, -QDL_ERR_BACKEND},
        {*p_.host, *p_.port, "C:\\data\\x.fdb", 0, -QDL_ERR_BACKEND},
        {*p_.host, *p_.port, "/no/such/dir/x.fdb", 0, -QDL_ERR_BACKEND},
        {std::string("[::1"), std::nullopt, "x", -QDL_ERR_PARAM, 0},
        {std::string("[]"), std::nullopt, "x", -QDL_ERR_PARAM, 0},
        {std::string("host/"), std::nullopt, "x", -QDL_ERR_PARAM, 0},
        {std::string("a\\b"), std::nullopt, "x", -QDL_ERR_PARAM, 0},
        {*p_.host, std::string(""), "xy:z", 0, -QDL_ERR_PARAM},
        {*p_.host, *p_.port, "xy:z", 0, -QDL_ERR_PARAM},
    };
    for (const Case& c : cases) {
        Params q = p_;
        q.host = c.host;
        q.port = c.port;
        q.database = c.database;
        SCOPED_TRACE(q.host.value_or("-") + " " + q.port.value_or("-") + " " + q.database);
        qdltest::Conn h;
        ASSERT_EQ(h.open(q), c.init_rc);
        if (c.init_rc == 0) {
            EXPECT_EQ(h.bind(q), c.bind_rc) << h.error(-1);
        }
    }
    // Without a host the database is the whole attach path, the client's
    // syntax and all.
    Params q = p_;
    q.database = *p_.host + "/" + *p_.port + ":" + p_.database;
    q.host.reset();
    q.port.reset();
    qdltest::Conn h;
    ASSERT_EQ(h.open(q), 0);
    ASSERT_EQ(h.bind(q), 0) << h.error(-1);
    EXPECT_EQ(scalar("SELECT 8 FROM RDB$DATABASE", h), Value("8"));
}

TEST_F(Firebird, ConnectTimeLimitBoundsTheLogin)
{
    qdltest::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    qdltest::Conn h;
    Params q = p_;
    q.host = "127.0.0.1";
    q.port = silent.port_text();
    ASSERT_EQ(h.open(q), 0);
    int seconds = 2, negative = -1;
    EXPECT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &negative), -QDL_ERR_OPTWR);
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &seconds), 0);
    auto start = std::chrono::steady_clock::now();
    int rc = h.bind(q);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND) << h.error(rc);
    EXPECT_LT(took, std::chrono::seconds(seconds + 2));
    // The same limit on a server that answers changes nothing.
    qdltest::Conn fine;
    ASSERT_EQ(fine.open(p_), 0);
    ASSERT_EQ(qdl_set_option(fine, QDL_OPT_CONNECT_TIMEOUT, &seconds), 0);
    ASSERT_EQ(fine.bind(p_), 0) << fine.error(-1);
    EXPECT_EQ(scalar("SELECT 1 FROM RDB$DATABASE", fine), Value("1"));
}

TEST_F(Firebird, ASignalEndsNoSession)
{
    // fbclient's own SIGINT handler, chained to the process's, would end
    // every attachment of the process, and with it the session a Ctrl-C
    // handler means to keep (it cancels the statement instead).  The order
    // of the handlers needs a process of its own.
    FILE* f = popen(QDL_FIREBIRD_SIGNAL_PROBE " 2>&1", "r");
    ASSERT_NE(f, nullptr);
    char line[512] = {};
    std::string said;
    while (fgets(line, sizeof line, f) != nullptr)
        said += line;
    int status = pclose(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said, "alive\n");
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

// Runs one statement with parameters to its end; 0 or the first failure.
int with_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values,
                std::vector<Result>* out = nullptr)
{
    std::vector<Result> ignored;
    return qdltest::run_params(h, sql, values, out != nullptr ? *out : ignored);
}

using FirebirdParams = Firebird;

TEST_F(FirebirdParams, TextsRefusedBeforeAnythingIsSent)
{
    fresh_table("qf_pnul", "id INTEGER");
    const std::string cut = "DELETE FROM qf_pnul" + std::string(1, '\0') + " WHERE id = ?";
    ok("INSERT INTO qf_pnul VALUES (1)");
    const char* one_value[] = {"1"};
    EXPECT_EQ(qdl_query_params(conn_, cut.data(), cut.size(), 1, one_value, nullptr),
              -QDL_ERR_PARAM);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM qf_pnul"), Value("1"));
    // A text value longer than a parameter's 16-bit length.
    EXPECT_EQ(with_params(conn_, "INSERT INTO qf_pnul VALUES (?)", {std::string(32768, '1')}),
              -QDL_ERR_SIZE);
}

TEST_F(FirebirdParams, PlaceholdersOutsideTextsWithADelimiterOfTheirOwn)
{
    // Inside q'{...}' a quote or '?' is text: a placeholder count that
    // looks inside them is wrong, and for an untyped parameter (sent as a
    // literal) a value would land outside any quotes.
    fresh_table("qf_pq", "t VARCHAR(20), v VARCHAR(200)");
    EXPECT_EQ(with_params(conn_, "INSERT INTO qf_pq VALUES (q'{it's}', ?)", {std::string("x")}), 0)
        << conn_.error(-1);
    EXPECT_EQ(scalar("SELECT t || '|' || v FROM qf_pq"), Value("it's|x"));
    std::vector<Result> out;
    EXPECT_EQ(
        with_params(conn_, "SELECT q'{'}', '?', q'{'}' FROM RDB$DATABASE WHERE ? IS NULL",
                    {std::string("|| (SELECT FIRST 1 RDB$RELATION_NAME FROM RDB$RELATIONS) ||"),
                     std::string("x")},
                    &out),
        -QDL_ERR_PARAM);
}

TEST_F(FirebirdParams, BlobsFromValuesOfAnyLength)
{
    fresh_table("qf_pblob", "id INTEGER, t BLOB SUB_TYPE TEXT, b BLOB SUB_TYPE BINARY");
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += static_cast<char>('a' + i % 26);
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(i % 256);
    struct Case {
        std::string t, b;
    } cases[] = {
        {"short", std::string("\0\1\2", 3)},
        {text.substr(0, 32767), bytes.substr(0, 32767)},
        {text, bytes}, // past a text parameter's length: a blob made from the value
    };
    int id = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(with_params(conn_, "INSERT INTO qf_pblob VALUES (?, ?, ?)",
                              {std::to_string(++id), c.t, c.b}),
                  0)
            << conn_.error(-1);
        ASSERT_EQ(qdl_query(conn_,
                            ("SELECT t, b FROM qf_pblob WHERE id = " + std::to_string(id)).c_str(),
                            0),
                  0);
        qdl_result_t* r = nullptr;
        ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        for (int col = 0; col < 2; ++col) {
            qdl_lo_t* lo = nullptr;
            ASSERT_EQ(qdl_lo_open(r, &lo, qdl_field_value(r, col)), 0) << conn_.error(-1);
            std::string got;
            char buf[65535];
            for (ssize_t n; (n = qdl_lo_read(lo, buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            EXPECT_EQ(qdl_lo_close(lo), 0);
            const std::string& want = col == 0 ? c.t : c.b;
            EXPECT_EQ(got.size(), want.size()) << id << "/" << col;
            EXPECT_TRUE(got == want) << id << "/" << col;
        }
        EXPECT_EQ(qdl_result_finish(r), 0);
        EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
    }
}

TEST_F(FirebirdParams, TransactionRulesHold)
{
    fresh_table("qf_ptr", "id INTEGER");
    qdltest::Conn other;
    ASSERT_NO_FATAL_FAILURE(connect(other));
    const std::string insert = "INSERT INTO qf_ptr VALUES (?)";
    const std::string count = "SELECT COUNT(*) FROM qf_ptr";
    // At level 0 each statement is committed when its result is finished.
    ASSERT_EQ(with_params(conn_, insert, {Value("1")}), 0) << conn_.error(-1);
    EXPECT_EQ(scalar(count, other), Value("1"));
    // Transaction statements through parameters too, and the kept insert
    // runs in whichever transaction is on top.
    ASSERT_EQ(with_params(conn_, "SET TRANSACTION", {}), 0) << conn_.error(-1);
    EXPECT_EQ(fb(conn_)->trlevel, 1);
    for (int i = 2; i <= 4; ++i)
        ASSERT_EQ(with_params(conn_, insert, {std::to_string(i)}), 0) << conn_.error(-1);
    EXPECT_EQ(scalar(count, other), Value("1"));
    ASSERT_EQ(with_params(conn_, "ROLLBACK", {}), 0) << conn_.error(-1);
    EXPECT_EQ(fb(conn_)->trlevel, 0);
    EXPECT_EQ(scalar(count), Value("1"));
    ASSERT_EQ(with_params(conn_, "SET TRANSACTION", {}), 0);
    ASSERT_EQ(with_params(conn_, insert, {Value("5")}), 0);
    ASSERT_EQ(with_params(conn_, "COMMIT", {}), 0);
    EXPECT_EQ(scalar(count, other), Value("2"));
}

TEST_F(FirebirdParams, KeptStatements)
{
    fresh_table("qf_pkeep", "id INTEGER, s VARCHAR(10)");
    const std::string insert = "INSERT INTO qf_pkeep (id, s) VALUES (?, ?)";
    ASSERT_EQ(with_params(conn_, insert, {Value("1"), Value("a")}), 0) << conn_.error(-1);
    auto kept = [&](const std::string& text) -> fbstmt* {
        for (fbstmt& e : fb(conn_)->cache)
            if (e.text != nullptr && std::string(e.text, e.length) == text)
                return &e;
        return nullptr;
    };
    fbstmt* e = kept(insert);
    ASSERT_NE(e, nullptr);
    isc_stmt_handle first = e->stmt;
    ASSERT_EQ(with_params(conn_, insert, {Value("2"), Value("b")}), 0);
    EXPECT_EQ(kept(insert)->stmt, first) << "run again without preparing";

    // More texts than the cache holds: the one used longest ago goes, and
    // comes back when it is used again.
    for (int i = 0; i < FIREBIRD_CACHE + 2; ++i) {
        std::vector<Result> out;
        ASSERT_EQ(
            with_params(conn_,
                        "SELECT CAST(? AS INTEGER) + " + std::to_string(i) + " FROM RDB$DATABASE",
                        {Value("40")}, &out),
            0)
            << conn_.error(-1);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0][0], Value(std::to_string(40 + i)));
    }
    EXPECT_EQ(kept(insert), nullptr);
    ASSERT_EQ(with_params(conn_, insert, {Value("3"), Value("c")}), 0) << conn_.error(-1);

    // A statement the server no longer knows is prepared again once.
    Client client;
    ASSERT_NE(client.lib, nullptr) << dlerror();
    auto free_statement = client.fn<decltype(isc_dsql_free_statement)>("isc_dsql_free_statement");
    ASSERT_NE(free_statement, nullptr);
    ISC_STATUS_ARRAY status;
    isc_stmt_handle gone = kept(insert)->stmt;
    ASSERT_EQ(free_statement(status, &gone, DSQL_drop), 0);
    ASSERT_EQ(with_params(conn_, insert, {Value("4"), Value("d")}), 0) << conn_.error(-1);

    // The connection's own DDL lets go of the kept statements first:
    // Firebird refuses to drop a table a prepared statement uses.
    ok("ALTER TABLE qf_pkeep ADD extra INTEGER");
    EXPECT_EQ(kept(insert), nullptr);
    ASSERT_EQ(with_params(conn_, insert, {Value("5"), Value("e")}), 0) << conn_.error(-1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM qf_pkeep"), Value("5"));
    ok("DROP TABLE qf_pkeep");
    EXPECT_EQ(with_params(conn_, insert, {Value("6"), Value("f")}), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
}

TEST_F(Firebird, CancelWhileTheConnectionComesAndGoes)
{
    // Cancel from another thread all the while, as the connection binds,
    // runs a statement and unbinds: no crash, no stray handle used (the
    // sanitizer builds run it too); a statement the cancel meets fails
    // with class 1, bind and unbind are never met.
    qdltest::Conn h;
    ASSERT_EQ(h.open(p_), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> cancels{0}, failed{0};
    std::thread canceller([&] {
        while (!stop) {
            if (qdl_cancel(h) != 0)
                ++failed;
            ++cancels;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int cancelled = 0;
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        EXPECT_EQ(qdl_bind_simple(h, p_.database.c_str(), p_.user->c_str(), p_.password->c_str()),
                  0)
            << h.error(-1);
        int rc = qdl_query(h, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS", 0);
        qdl_result_t* r = nullptr;
        while (rc >= 0 && (rc = qdl_result(h, &r, nullptr, 0)) > 0) {
            while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
            }
            int fin;
            for (int tries = 0; (fin = qdl_result_finish(r)) < 0 && tries < 1000; ++tries)
                EXPECT_EQ(qdl_error_type(h, fin), 1) << h.error(fin);
            EXPECT_EQ(fin, 0);
        }
        if (rc < 0) {
            ++cancelled;
            EXPECT_EQ(qdl_error_type(h, rc), 1) << h.error(rc);
            EXPECT_EQ(qdl_error_native(h), isc_cancelled) << h.error(rc);
            while (qdl_result(h, &r, nullptr, 0) > 0)
                qdl_result_finish(r);
        }
        EXPECT_EQ(qdl_unbind(h), 0) << h.error(-1);
    }
    stop = true;
    canceller.join();
    EXPECT_GT(cancels.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // Not bound: nothing to cancel.
    EXPECT_EQ(qdl_cancel(h), 0);
    RecordProperty("cancelled", cancelled);
}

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

TEST_F(FirebirdLo, OpenTakesOnlyTheCurrentRowsBlobValue)
{
    fresh_table("qf_loopen", "id INTEGER, b BLOB SUB_TYPE BINARY, v VARCHAR(8)");
    ok("INSERT INTO qf_loopen VALUES (1, x'0102', 'abcdefgh')");
    ok("INSERT INTO qf_loopen VALUES (2, NULL, 'abcdefgh')");
    ASSERT_EQ(qdl_query(conn_, "SELECT id, b, v FROM qf_loopen ORDER BY id", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << conn_.error(-1);
    const char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    qdl_lo_t stale{};
    qdl_lo_t* lo = &stale;
    EXPECT_EQ(qdl_lo_open(r, &lo, junk), -QDL_ERR_PARAM) << "no current row";
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    const char* blob = qdl_field_value(r, 1);
    ASSERT_NE(blob, nullptr);
    // Anything but the blob column's value: the caller's bytes are never
    // read as an identifier (a short string would be read past its end).
    const char* refused[] = {junk, "x", qdl_field_value(r, 0), qdl_field_value(r, 2), blob + 1};
    for (const char* value : refused) {
        EXPECT_EQ(qdl_lo_open(r, &lo, value), -QDL_ERR_PARAM);
        EXPECT_EQ(lo, &stale) << "nothing made";
    }
    ASSERT_EQ(qdl_lo_open(r, &lo, blob), 0) << conn_.error(-1);
    char buf[4];
    EXPECT_EQ(qdl_lo_read(lo, buf, sizeof buf), 2);
    EXPECT_EQ(qdl_lo_close(lo), 0);
    // An identifier the server does not know: the client refuses it.
    char saved[8];
    memcpy(saved, blob, sizeof saved);
    memcpy(const_cast<char*>(blob), junk, sizeof junk);
    lo = &stale;
    EXPECT_EQ(qdl_lo_open(r, &lo, blob), -QDL_ERR_BACKEND);
    EXPECT_EQ(lo, nullptr);
    EXPECT_NE(conn_.error(-1), "");
    memcpy(const_cast<char*>(blob), saved, sizeof saved);
    // The next row's blob is NULL: the same buffer names nothing now.
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    lo = &stale;
    EXPECT_EQ(qdl_lo_open(r, &lo, blob), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

} // namespace
