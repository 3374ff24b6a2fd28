// The odbc backend on real drivers: the SQLite, PostgreSQL and MariaDB
// data sources of the run (QDL_TEST_ODBC_{SQLITE,PGSQL,MARIADB}_*).
// Login, options, diagnostics and their classes, the emulated transaction
// statements, result sets, column types and buffer sizes.
#include "testutil.h"

#include "qdldrv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace qdltest;

namespace {

const std::vector<std::string> rows = {"odbc-sqlite", "odbc-pgsql", "odbc-mariadb"};

// A bound connection to one row's data source.
class Odbc : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!env_params(GetParam(), "odbc", params_)) {
            if (required(GetParam()))
                FAIL() << "row " << GetParam() << " is required but its settings are missing";
            GTEST_SKIP() << "row " << GetParam() << " is not set up in this run";
        }
        ASSERT_NO_FATAL_FAILURE(connect(conn_));
    }

    void connect(Conn& c)
    {
        ASSERT_EQ(c.open(params_), 0);
        int rc = c.bind(params_);
        ASSERT_EQ(rc, 0) << describe(c, rc);
    }

    bool is(const char* row) const { return GetParam() == row; }

    std::vector<Result> ok(const std::string& sql, qdl_t* h = nullptr)
    {
        if (h == nullptr)
            h = conn_;
        std::vector<Result> out;
        int rc = run(h, sql, out);
        EXPECT_EQ(rc, 0) << sql << "\n" << describe(h, rc);
        return out;
    }

    void fresh_table(const std::string& name, const std::string& columns)
    {
        std::vector<Result> out;
        run(conn_, "DROP TABLE " + name, out);
        ok("CREATE TABLE " + name + " (" + columns + ")");
    }

    // The single value of a one-row, one-column answer.
    Value scalar(const std::string& sql, qdl_t* h = nullptr)
    {
        auto out = ok(sql, h);
        if (out.size() != 1 || out[0].rows.size() != 1 || out[0].rows[0].size() != 1) {
            ADD_FAILURE() << sql << ": not one value";
            return Value();
        }
        return out[0].rows[0][0];
    }

    std::string table(const std::string& what) const
    {
        std::string t = "qo_";
        for (char ch : GetParam().substr(5))
            t += ch;
        return t + "_" + what;
    }

    Params params_;
    Conn conn_;
};

std::string row_name(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param.substr(5);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Odbc, ::testing::ValuesIn(rows), row_name);

TEST(OdbcLogin, UnknownDataSourceIsFatalWithTheDriverManagersText)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", "qdl_no_such_dsn", nullptr), 0);
    int rc = qdl_bind_simple(h, "x", "u", "p");
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    const char* msg = qdl_error(h, rc);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("Data source name not found"), std::string::npos) << msg;
    EXPECT_EQ(qdl_error_type(h, rc), -1);
    EXPECT_EQ(qdl_finish(h), 0);

    EXPECT_EQ(qdl_init(&h, "odbc", nullptr, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
}

TEST(OdbcOptions, AsListed)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", "qdl_no_such_dsn", nullptr), 0);
    struct Case {
        unsigned int option;
        int read;    // what get_option writes
        int written; // what set_option(1) answers
    } cases[] = {
        {QDL_OPT_API_VERSION, 10200, -QDL_ERR_OPTRO},
        {QDL_OPT_THREAD_SAFE, 1, -QDL_ERR_OPTRO},
        {QDL_OPT_TLS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_MULTI_STATEMENTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_PAGED_RESULTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, 1, 0},
    };
    for (const Case& c : cases) {
        int v = -99;
        EXPECT_EQ(qdl_get_option(h, c.option, &v), 0) << c.option;
        EXPECT_EQ(v, c.read) << c.option;
        int one = 1;
        EXPECT_EQ(qdl_set_option(h, c.option, &one), c.written) << c.option;
    }
    int v = 0;
    EXPECT_EQ(qdl_get_option(h, QDL_OPT_MODE, &v), -QDL_ERR_OPTION);
    EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, const_cast<char*>("x")), -QDL_ERR_OPTION);
    EXPECT_EQ(qdl_bind(h, "x", nullptr, nullptr, 1), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_finish(h), 0);
}

// A listener that completes the TCP handshake and then never answers.
struct Silent {
    int fd = -1;
    int port = 0;
    Silent()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Silent() { close(fd); }
};

TEST(OdbcLogin, TimeLimitAppliesToTheNextBind)
{
    if (!env("ODBCSYSINI")) {
        if (required("odbc-pgsql"))
            FAIL() << "ODBCSYSINI is not set";
        GTEST_SKIP() << "no ODBC configuration in this run";
    }
    // A user data source of this test, on the PostgreSQL driver of the run,
    // pointing at a server that never answers.
    Silent server;
    ASSERT_NE(server.port, 0);
    std::string ini = scratch_dir() + "odbc.ini";
    std::ofstream(ini) << "[qdl_silent]\nDriver = QDL PostgreSQL\nServername = 127.0.0.1\nPort = "
                       << server.port << "\nDatabase = none\n";
    std::string old = env("ODBCINI").value_or("");
    setenv("ODBCINI", ini.c_str(), 1);

    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", "qdl_silent", nullptr), 0);
    int limit = 2;
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
    auto start = std::chrono::steady_clock::now();
    int rc = qdl_bind_simple(h, "none", "u", "p");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the limit was not applied";
    EXPECT_EQ(qdl_finish(h), 0);
    setenv("ODBCINI", old.c_str(), 1);
}

TEST_P(Odbc, FinishWhileBoundIsRefusedAndKeepsTheConnection)
{
    EXPECT_EQ(qdl_finish(conn_), -QDL_ERR_BACKEND);
    EXPECT_EQ(scalar("SELECT 5"), Value("5"));
}

TEST_P(Odbc, DirectBindWithoutDatabaseKeepsTheDataSourcesDefault)
{
    // The public API refuses a null database; the operation itself takes it.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", params_.host->c_str(), nullptr), 0);
    auto bind = reinterpret_cast<int (*)(qdl_t*, const char*, const char*, const char*, int)>(
        dlsym(h->backend, "odbc_qdl_bind"));
    ASSERT_NE(bind, nullptr);
    int rc = bind(h, nullptr, params_.user ? params_.user->c_str() : nullptr,
                  params_.password ? params_.password->c_str() : nullptr, QDL_BIND_SIMPLE);
    ASSERT_EQ(rc, 0) << describe(h, rc);
    EXPECT_EQ(scalar("SELECT 6", h), Value("6"));
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_P(Odbc, TransactionStatements)
{
    std::string t = table("tx");
    fresh_table(t, "id INTEGER");
    Conn other;
    ASSERT_NO_FATAL_FAILURE(connect(other));
    auto count = [&]() { return scalar("SELECT COUNT(*) FROM " + t, other); };

    // Any case, and only the start of the text counts; nothing is produced.
    for (const char* begin : {"BEGIN TRAN", "begin transaction", "Begin Tran x"}) {
        std::vector<Result> out;
        ASSERT_EQ(run(conn_, begin, out), 0) << begin << "\n" << describe(conn_, -1);
        EXPECT_TRUE(out.empty()) << begin;
        ok("INSERT INTO " + t + " VALUES (1)");
        EXPECT_EQ(count(), Value("0")) << "uncommitted work is visible after " << begin;
        out = ok("ROLLBACK");
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(count(), Value("0")) << "ROLLBACK kept the row";
    }
    ok("BEGIN TRAN");
    ok("INSERT INTO " + t + " VALUES (2)");
    auto out = ok("commit work");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(count(), Value("1"));
    // Autocommit is on again: the next statement is visible at once.
    ok("INSERT INTO " + t + " VALUES (3)");
    EXPECT_EQ(count(), Value("2"));

    // "BEGIN" alone is the data source's statement, with a result of its own.
    Conn own;
    ASSERT_NO_FATAL_FAILURE(connect(own));
    out = ok("BEGIN", own);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    std::vector<Result> none;
    EXPECT_EQ(run(own, "BEGINX", none), -QDL_ERR_BACKEND) << "BEGINX was not sent";
    // The data source's own transaction is ended by its own statement
    // (the SQLite driver will not disconnect inside one).
    if (!is("odbc-mariadb"))
        ok("END", own);
}

TEST_P(Odbc, KilledSessionIsFatalAndRecovers)
{
    if (!is("odbc-pgsql"))
        GTEST_SKIP() << "kills a PostgreSQL session";
    Value pid = scalar("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    Conn killer;
    ASSERT_NO_FATAL_FAILURE(connect(killer));
    EXPECT_EQ(scalar("SELECT pg_terminate_backend(" + *pid + ")", killer), Value("1"));

    std::vector<Result> out;
    int rc = run(conn_, "SELECT 1", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), -1) << describe(conn_, rc);
    EXPECT_EQ(qdl_unbind(conn_), 0) << describe(conn_, -1);
    rc = conn_.bind(params_);
    ASSERT_EQ(rc, 0) << describe(conn_, rc);
    EXPECT_EQ(scalar("SELECT 7"), Value("7"));
}

TEST_P(Odbc, TwoResultSetsFromOneText)
{
    if (is("odbc-sqlite"))
        GTEST_SKIP() << "the SQLite driver refuses a text of several statements";
    auto out = ok("SELECT 1; SELECT 'two', 3");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].status, QDL_RES_ROWS);
    EXPECT_EQ(out[0].rows, (std::vector<std::vector<Value>>{{Value("1")}}));
    EXPECT_EQ(out[1].status, QDL_RES_ROWS);
    EXPECT_EQ(out[1].rows, (std::vector<std::vector<Value>>{{Value("two"), Value("3")}}));
}

TEST_P(Odbc, StatementWithoutEffect)
{
    std::string t = table("noeff");
    fresh_table(t, "id INTEGER");
    auto out = ok("UPDATE " + t + " SET id = 1 WHERE id = 2");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    EXPECT_EQ(out[0].affected, 0u);
    // The SQLite and PostgreSQL drivers answer SQL_NO_DATA: no record.
    EXPECT_EQ(out[0].has_handle, is("odbc-mariadb"));
}

TEST_P(Odbc, LongNamesAreCutAt63)
{
    std::string name(70, 'n');
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char>('a' + i % 26);
    auto out = ok("SELECT 1 AS " + name);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].names.size(), 1u);
    EXPECT_EQ(out[0].names[0], name.substr(0, 63));
}

TEST_P(Odbc, NonAsciiTextRoundTrip)
{
    std::string t = table("utf");
    fresh_table(t, "s VARCHAR(40)");
    const std::string text = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac";
    ok("INSERT INTO " + t + " VALUES ('" + text + "')");
    EXPECT_EQ(scalar("SELECT s FROM " + t), Value(text));
}

// Column types and values read whole, per driver: a table of columns with
// the qdltype each driver reports and a value to read back unchanged.
struct Column {
    const char* decl;
    const char* value; // SQL literal
    const char* text;  // expected text; null to skip the value check
    int type;
};

std::map<std::string, std::vector<Column>> columns = {
    {"odbc-sqlite",
     {
         {"INTEGER", "42", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", "-7", QDL_TYPE_SMALLINT},
         {"DOUBLE", "2.5", "2.5", QDL_TYPE_DOUBLE},
         {"VARCHAR(10)", "'abc'", "abc", QDL_TYPE_CHAR},
         {"DATE", "'2024-02-29'", "2024-02-29", QDL_TYPE_DATE},
         {"TIME", "'13:45:56'", "13:45:56", QDL_TYPE_TIME},
         {"TIMESTAMP", "'2024-02-29 13:45:56.123'", "2024-02-29 13:45:56.123", QDL_TYPE_TIMESTAMP},
         {"BIGINT", "9000000000", "9000000000", QDL_TYPE_UNKNOWN}, // driver reports -25
     }},
    {"odbc-pgsql",
     {
         {"INTEGER", "42", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", "-7", QDL_TYPE_SMALLINT},
         {"BIGINT", "-9000000000", "-9000000000", QDL_TYPE_BIGINT},
         {"REAL", "0.5", "0.5", QDL_TYPE_REAL},
         {"DOUBLE PRECISION", "2.5", "2.5", QDL_TYPE_FLOAT},
         {"DECIMAL(30,10)", "12345678901234567890.0123456789", "12345678901234567890.0123456789",
          QDL_TYPE_DECIMAL},
         {"NUMERIC(5,2)", "-123.45", "-123.45", QDL_TYPE_DECIMAL},
         {"CHAR(3)", "'ab'", "ab ", QDL_TYPE_CHAR},
         {"VARCHAR(10)", "'abc'", "abc", QDL_TYPE_VARCHAR},
         {"TEXT", "'long'", "long", QDL_TYPE_CLOB},
         {"DATE", "'2024-02-29'", "2024-02-29", QDL_TYPE_DATE},
         {"TIME(6)", "'13:45:56.654321'", "13:45:56.654321", QDL_TYPE_TIME},
         {"TIMESTAMP(6)", "'2024-02-29 13:45:56.123456'", "2024-02-29 13:45:56.123456",
          QDL_TYPE_TIMESTAMP},
         {"TIMESTAMP(6)", "'1999-02-28 13:45:56.123456 BC'", "1999-02-28 13:45:56.123456 BC",
          QDL_TYPE_TIMESTAMP},
         {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
          QDL_TYPE_UNKNOWN},
         {"BYTEA", "NULL", nullptr, QDL_TYPE_BLOB},
     }},
    {"odbc-mariadb",
     {
         {"INTEGER", "42", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", "-7", QDL_TYPE_SMALLINT},
         {"BIGINT", "-9000000000", "-9000000000", QDL_TYPE_BIGINT},
         {"TINYINT", "-100", "-100", QDL_TYPE_UNKNOWN},
         {"BIT(1)", "1", nullptr, QDL_TYPE_BOOLEAN},
         {"DOUBLE", "2.5", "2.5", QDL_TYPE_DOUBLE},
         {"DECIMAL(30,10)", "-12345678901234567890.0123456789", "-12345678901234567890.0123456789",
          QDL_TYPE_DECIMAL},
         {"CHAR(3)", "'ab'", "ab", QDL_TYPE_CHAR},
         {"VARCHAR(10)", "'abc'", "abc", QDL_TYPE_VARCHAR},
         {"TEXT", "'long'", "long", QDL_TYPE_CLOB},
         {"BLOB", "'b'", nullptr, QDL_TYPE_BLOB},
         {"DATE", "'2024-02-29'", "2024-02-29", QDL_TYPE_DATE},
         {"TIME(6)", "'-838:59:59.000000'", "-838:59:59.000000", QDL_TYPE_TIME},
         {"DATETIME(6)", "'2024-02-29 13:45:56.123456'", "2024-02-29 13:45:56.123456",
          QDL_TYPE_TIMESTAMP},
     }},
};

TEST_P(Odbc, TypesAndValuesReadWhole)
{
    const auto& cols = columns[GetParam()];
    std::string t = table("types");
    std::string decl, values;
    for (size_t i = 0; i < cols.size(); ++i) {
        decl += (i ? ", c" : "c") + std::to_string(i) + " " + cols[i].decl;
        values += (i ? ", " : "") + std::string(cols[i].value);
    }
    fresh_table(t, decl);
    ok("INSERT INTO " + t + " VALUES (" + values + ")");
    auto out = ok("SELECT * FROM " + t);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    ASSERT_EQ(out[0].types.size(), cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(out[0].types[i], cols[i].type) << cols[i].decl;
        if (cols[i].text != nullptr) {
            EXPECT_EQ(out[0].rows[0][i], Value(cols[i].text)) << cols[i].decl;
        }
    }
}

TEST_P(Odbc, ValueLongerThanItsColumnFailsTheFetch)
{
    if (!is("odbc-sqlite"))
        GTEST_SKIP() << "needs a value wider than its declared type";
    std::string t = table("wide");
    fresh_table(t, "i INTEGER");
    ok("INSERT INTO " + t + " VALUES ('this text is wider than an integer')");
    ASSERT_EQ(qdl_query(conn_, ("SELECT i FROM " + t).c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    int rc = qdl_row_fetch(r);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_EQ(qdl_result_finish(r), 0);
    // The cursor left open by the failed fetch does not keep the
    // connection from ending.
    EXPECT_EQ(qdl_unbind(conn_), 0) << describe(conn_, -1);
    ASSERT_EQ(conn_.bind(params_), 0);
}

TEST_P(Odbc, FieldsOutsideTheResult)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT 1", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_field_value(r, 1), nullptr);
    EXPECT_EQ(qdl_field_length(r, 1), 0u);
    EXPECT_EQ(qdl_column_name(r, 1), nullptr);
    EXPECT_EQ(qdl_column_type(r, 70000), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

} // namespace
