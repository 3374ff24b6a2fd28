// The odbc backend on real drivers: the SQLite, PostgreSQL and MariaDB
// data sources of the run (QDL_TEST_ODBC_{SQLITE,PGSQL,MARIADB}_*).
// What is the backend's own: login and its time limit, connection settings
// taken as values, the emulated transaction statements, result sets,
// column types, long values, parameters and the statement cache, the time
// limit per driver, notices.  What holds for every backend is in the
// conformance suite.
#include "testutil.h"

#include "qdldrv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace qdltest;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> all_rows = {"odbc-sqlite", "odbc-pgsql", "odbc-mariadb"};
// The rows that reach a server (a login that can wait, a session of its own).
const std::vector<std::string> server_rows = {"odbc-pgsql", "odbc-mariadb"};

// A bound connection to one row's data source.
class Odbc : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        QDL_REQUIRE_ROW(GetParam(), "odbc", params_);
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

    // Sends `sql` with `values` through qdl_query_params and collects its
    // results.
    int params(const std::string& sql, const std::vector<Value>& values, std::vector<Result>& out)
    {
        return run_params(conn_, sql, values, out);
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

INSTANTIATE_TEST_SUITE_P(Drivers, Odbc, ::testing::ValuesIn(all_rows), row_name);

// The cases that need a server behind the driver.
using OdbcServer = Odbc;
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcServer, ::testing::ValuesIn(server_rows), row_name);

TEST(OdbcLogin, UnknownDataSourceAndBindMethod)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", "qdl_no_such_dsn", nullptr), 0);
    EXPECT_EQ(qdl_bind(h, "x", nullptr, nullptr, 1), -QDL_ERR_NOTSUP);
    int rc = qdl_bind_simple(h, "x", "u", "p");
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    const char* msg = qdl_error(h, rc);
    EXPECT_NE(std::string(msg).find("Data source name not found"), std::string::npos) << msg;
    EXPECT_EQ(qdl_error_type(h, rc), -1);
    EXPECT_STREQ(qdl_error_sqlstate(h), "IM002");
    EXPECT_EQ(qdl_finish(h), 0);

    EXPECT_EQ(qdl_init(&h, "odbc", nullptr, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
}

// A user odbc.ini of the test's own while it lives (the drivers are the
// run's, from ODBCSYSINI).  Each gets a name of its own: the driver
// manager keeps what it read of a file.
struct OwnIni {
    std::string old;
    OwnIni(const std::string& name, const std::string& text)
    {
        std::string ini = scratch_dir() + name + ".ini";
        std::ofstream(ini) << text;
        old = env("ODBCINI").value_or("");
        setenv("ODBCINI", ini.c_str(), 1);
    }
    ~OwnIni() { setenv("ODBCINI", old.c_str(), 1); }
};

// The login time limit bounds the whole login, the server's silence after
// the TCP handshake included (MariaDB Connector/ODBC applies
// SQL_ATTR_LOGIN_TIMEOUT to the TCP connect only).
TEST_P(OdbcServer, LoginTimeLimitAgainstASilentServer)
{
    SilentListener server;
    ASSERT_NE(server.port(), 0);
    std::string driver = is("odbc-pgsql") ? "QDL PostgreSQL" : "QDL MariaDB";
    std::string dsn = "qdl_silent_" + GetParam().substr(5);
    OwnIni ini(dsn, "[" + dsn + "]\nDriver = " + driver + "\nServername = 127.0.0.1\nServer = " +
                        "127.0.0.1\nPort = " + server.port_text() + "\nDatabase = none\n");
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", dsn.c_str(), nullptr), 0);
    int limit = 2;
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
    auto start = Clock::now();
    int rc = qdl_bind_simple(h, "none", "u", "p");
    auto waited = Clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h, rc), -1) << describe(h, rc);
    EXPECT_GE(waited, std::chrono::milliseconds(1500))
        << "failed before the limit: " << describe(h, rc);
    EXPECT_LT(waited, std::chrono::seconds(limit + 2)) << "the limit did not bound the login";
    EXPECT_EQ(qdl_finish(h), 0);
}

// Data source names, users and passwords travel as values: the driver
// manager looks a data source up by its whole name, and where the backend
// writes a connection string (MariaDB with a login time limit) every value
// is braced, so that none can add or end an attribute.
TEST_P(OdbcServer, ConnectionSettingsAreTakenAsValues)
{
    const std::string user = params_.user.value_or("");
    const std::string password = params_.password.value_or("");
    struct Case {
        const char* what;
        std::string host, user, password;
        int rc; // of qdl_bind
    } cases[] = {
        {"a data source given as a connection string",
         "DSN=" + *params_.host + ";UID=" + user + ";PWD=" + password, user, password,
         -QDL_ERR_BACKEND},
        {"a second attribute after the name", *params_.host + ";DRIVER={QDL SQLite3}", user,
         password, -QDL_ERR_BACKEND},
        {"a brace that would end the name", *params_.host + "}", user, password, -QDL_ERR_BACKEND},
        {"a user that would end its attribute", *params_.host, user + "};X={", password,
         -QDL_ERR_BACKEND},
        {"a password that would end its attribute", *params_.host, user, password + "};X={",
         -QDL_ERR_BACKEND},
        {"the real settings", *params_.host, user, password, 0},
    };
    for (int limit : {0, 10}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (limit ? " (with a login time limit)" : ""));
            qdl_t* h = nullptr;
            ASSERT_EQ(qdl_init(&h, "odbc", c.host.c_str(), nullptr), 0);
            ASSERT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
            int rc =
                qdl_bind_simple(h, params_.database.c_str(), c.user.c_str(), c.password.c_str());
            EXPECT_EQ(rc, c.rc) << describe(h, rc);
            if (rc == 0) {
                EXPECT_EQ(qdl_unbind(h), 0);
            }
            EXPECT_EQ(qdl_finish(h), 0);
        }
    }
}

TEST_P(Odbc, FinishWhileBoundIsRefusedAndKeepsTheConnection)
{
    EXPECT_EQ(qdl_finish(conn_), -QDL_ERR_BACKEND);
    EXPECT_EQ(scalar("SELECT 5"), Value("5"));
}

TEST_P(Odbc, DirectBindWithoutDatabaseSetsNoCatalog)
{
    // The public API refuses a null database; the operation itself takes it
    // and keeps the data source's default.  The core has not seen that
    // bind, so its state refuses texts on the handle.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "odbc", params_.host->c_str(), nullptr), 0);
    using bind_fn = int (*)(qdl_t*, const char*, const char*, const char*, int);
    using unbind_fn = int (*)(qdl_t*);
    auto bind = reinterpret_cast<bind_fn>(dlsym(h->backend, "odbc_qdl_bind"));
    auto unbind = reinterpret_cast<unbind_fn>(dlsym(h->backend, "odbc_qdl_unbind"));
    ASSERT_NE(bind, nullptr);
    ASSERT_NE(unbind, nullptr);
    int rc = bind(h, nullptr, params_.user ? params_.user->c_str() : nullptr,
                  params_.password ? params_.password->c_str() : nullptr, QDL_BIND_SIMPLE);
    ASSERT_EQ(rc, 0) << describe(h, rc);
    EXPECT_EQ(qdl_query(h, "SELECT 6", 0), -QDL_ERR_PARAM);
    EXPECT_EQ(unbind(h), 0);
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
    // The same through qdl_query_params.
    std::vector<Result> none;
    ASSERT_EQ(params("BEGIN TRAN", {}, none), 0);
    ASSERT_EQ(params("INSERT INTO " + t + " VALUES (?)", {Value("4")}, none), 0);
    EXPECT_EQ(count(), Value("2"));
    ASSERT_EQ(params("COMMIT", {}, none), 0);
    EXPECT_EQ(count(), Value("3"));

    // "BEGIN" alone is the data source's statement, with a result of its own.
    Conn own;
    ASSERT_NO_FATAL_FAILURE(connect(own));
    out = ok("BEGIN", own);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    EXPECT_EQ(run(own, "BEGINX", none), -QDL_ERR_BACKEND) << "BEGINX was not sent";
    // The data source's own transaction is ended by its own statement
    // (the SQLite driver will not disconnect inside one).
    if (!is("odbc-mariadb"))
        ok("END", own);
}

TEST_P(OdbcServer, TwoResultSetsFromOneText)
{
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

// Column types and values per driver: the qdltype each reports and the
// text it reads back.
std::map<std::string, std::vector<TypeCase>> types = {
    {"odbc-sqlite",
     {
         {"INTEGER", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", QDL_TYPE_SMALLINT},
         {"DOUBLE", "2.5", QDL_TYPE_DOUBLE},
         {"VARCHAR(10)", "abc", QDL_TYPE_CHAR},
         {"DATE", "2024-02-29", QDL_TYPE_DATE},
         {"TIME", "13:45:56", QDL_TYPE_TIME},
         {"TIMESTAMP", "2024-02-29 13:45:56.123", QDL_TYPE_TIMESTAMP},
         {"BIGINT", "9000000000", QDL_TYPE_UNKNOWN}, // the driver reports -25
     }},
    {"odbc-pgsql",
     {
         {"INTEGER", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", QDL_TYPE_SMALLINT},
         {"BIGINT", "-9000000000", QDL_TYPE_BIGINT},
         {"REAL", "0.5", QDL_TYPE_REAL},
         {"DOUBLE PRECISION", "2.5", QDL_TYPE_FLOAT},
         {"DECIMAL(30,10)", "12345678901234567890.0123456789", QDL_TYPE_DECIMAL},
         {"NUMERIC(5,2)", "-123.45", QDL_TYPE_DECIMAL},
         {"CHAR(3)", "ab", QDL_TYPE_CHAR, "ab "},
         {"VARCHAR(10)", "abc", QDL_TYPE_VARCHAR},
         {"TEXT", "long", QDL_TYPE_CLOB},
         {"DATE", "2024-02-29", QDL_TYPE_DATE},
         {"TIME(6)", "13:45:56.654321", QDL_TYPE_TIME},
         {"TIMESTAMP(6)", "2024-02-29 13:45:56.123456", QDL_TYPE_TIMESTAMP},
         {"TIMESTAMP(6)", "1999-02-28 13:45:56.123456 BC", QDL_TYPE_TIMESTAMP},
         {"UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", QDL_TYPE_UNKNOWN,
          "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
         // Described with length 0: read whole with SQLGetData, as hex.
         {"BYTEA", "abc", QDL_TYPE_BLOB, "616263"},
     }},
    {"odbc-mariadb",
     {
         {"INTEGER", "42", QDL_TYPE_INTEGER},
         {"SMALLINT", "-7", QDL_TYPE_SMALLINT},
         {"BIGINT", "-9000000000", QDL_TYPE_BIGINT},
         {"TINYINT", "-100", QDL_TYPE_UNKNOWN},
         {"BIT(8)", "\x01", QDL_TYPE_UNKNOWN}, // raw bytes
         {"DOUBLE", "2.5", QDL_TYPE_DOUBLE},
         {"DECIMAL(30,10)", "-12345678901234567890.0123456789", QDL_TYPE_DECIMAL},
         {"CHAR(3)", "ab", QDL_TYPE_CHAR},
         {"VARCHAR(10)", "abc", QDL_TYPE_VARCHAR},
         {"TEXT", "long", QDL_TYPE_CLOB},
         {"LONGTEXT", "longer", QDL_TYPE_CLOB},
         {"BLOB", "b", QDL_TYPE_BLOB},
         {"DATE", "2024-02-29", QDL_TYPE_DATE},
         {"TIME(6)", "-838:59:59.000000", QDL_TYPE_TIME},
         {"DATETIME(6)", "2024-02-29 13:45:56.123456", QDL_TYPE_TIMESTAMP},
     }},
};

TEST_P(Odbc, TypesAndValues)
{
    check_types(conn_, "CREATE TABLE", table("types"), types[GetParam()]);
}

// Values longer than the buffer bound to their column are read whole,
// however the driver describes the column; a value exactly as long as the
// buffer too (MariaDB then leaves out the NUL).
TEST_P(Odbc, LongValuesAreReadWhole)
{
    std::string t = table("long");
    std::string big = is("odbc-mariadb") ? "LONGTEXT" : "TEXT";
    // The SQLite driver describes INTEGER by its declared type only.
    std::string narrow = is("odbc-sqlite") ? "INTEGER" : "VARCHAR(300)";
    fresh_table(t, "id INTEGER, n " + narrow + ", s " + big);
    std::vector<size_t> sizes = {0, 1, 254, 255, 256, 257, 300, 4095, 4096, 100000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string v(sizes[i], 'a');
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = static_cast<char>('a' + (k * 7 + i) % 26);
        std::string n = v.substr(0, std::min<size_t>(v.size(), 300));
        ok("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", '" + n + "', '" + v + "')");
    }
    ASSERT_EQ(qdl_query(conn_, ("SELECT id, n, s FROM " + t + " ORDER BY id").c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << describe(conn_, -1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("value of " + std::to_string(sizes[i]) + " bytes");
        int rc = qdl_row_fetch(r);
        ASSERT_EQ(rc, QDL_ROW_NEXT) << describe(conn_, rc);
        for (unsigned long col : {1ul, 2ul}) {
            const char* v = qdl_field_value(r, col);
            unsigned long len = qdl_field_length(r, col);
            size_t want = col == 1 ? std::min<size_t>(sizes[i], 300) : sizes[i];
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(len, want);
            EXPECT_EQ(v[len], '\0') << "a field is NUL-terminated";
            for (size_t k = 0; k < len; ++k)
                if (v[k] != static_cast<char>('a' + (k * 7 + i) % 26)) {
                    ADD_FAILURE() << "byte " << k << " of column " << col << " differs";
                    break;
                }
        }
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

// The process's address space in kB.
long vm_size_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::atol(line.c_str() + 7);
    return -1;
}

// Columns described with the largest sizes reserve no such buffers.
TEST_P(Odbc, NoHugeBuffersForLongColumns)
{
    std::string t = table("huge");
    std::string cols = is("odbc-mariadb") ? "a LONGTEXT, b JSON, c LONGBLOB"
                       : is("odbc-pgsql") ? "a TEXT, b JSON, c BYTEA"
                                          : "a TEXT, b BLOB, c CLOB";
    fresh_table(t, cols);
    ok("INSERT INTO " + t + " VALUES ('x', '{\"k\": 1}', 'y')");
    long before = vm_size_kb();
    ASSERT_GT(before, 0);
    ASSERT_EQ(qdl_query(conn_, ("SELECT a, b, c FROM " + t).c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS) << describe(conn_, -1);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "x");
    EXPECT_LT(vm_size_kb() - before, 64 * 1024) << "more than 64 MiB reserved for a result";
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

// A text with a NUL inside its length is refused before anything is sent,
// through qdl_query_params as well; a value with a NUL is refused where the
// driver would cut it (MariaDB's carries it whole).
TEST_P(Odbc, NulInsideATextOrAValue)
{
    std::string t = table("nul");
    fresh_table(t, "id INTEGER, s VARCHAR(20)");
    ok("INSERT INTO " + t + " VALUES (1, 'a')");
    std::string text = "DELETE FROM " + t + std::string(1, '\0') + " WHERE id = ?";
    const char* one[] = {"1"};
    EXPECT_EQ(qdl_query_params(conn_, text.data(), text.size(), 1, one, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + t), Value("1"));
    std::vector<Result> out;
    std::string nul("x\0y", 3);
    int rc = params("INSERT INTO " + t + " VALUES (2, ?)", {Value(nul)}, out);
    if (is("odbc-mariadb")) {
        ASSERT_EQ(rc, 0) << describe(conn_, rc);
        EXPECT_EQ(scalar("SELECT s FROM " + t + " WHERE id = 2"), Value(nul));
    } else {
        EXPECT_EQ(rc, -QDL_ERR_PARAM);
    }
}

// The statement cache: a text prepared once is run again with new values,
// survives more texts than it holds, and is prepared again when its table
// changed under it (psqlODBC: "cached plan must not change result type").
TEST_P(Odbc, PreparedStatementsAreKeptAndPreparedAgain)
{
    std::string t = table("cache");
    fresh_table(t, "id INTEGER, s VARCHAR(20)");
    std::vector<Result> out;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(params("INSERT INTO " + t + " VALUES (?, ?)",
                         {Value(std::to_string(i)), i == 1 ? Value() : Value("v")}, out),
                  0)
            << describe(conn_, -1);
    const std::string select = "SELECT * FROM " + t + " WHERE id = ?";
    ASSERT_EQ(params(select, {Value("1")}, out), 0) << describe(conn_, -1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows, (std::vector<std::vector<Value>>{{Value("1"), Value()}}));
    // More texts than the cache holds, then the first again.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(params("SELECT ? + " + std::to_string(i), {Value("1")}, out), 0)
            << describe(conn_, -1);
    ASSERT_EQ(params(select, {Value("2")}, out), 0) << describe(conn_, -1);
    EXPECT_EQ(out[0].rows, (std::vector<std::vector<Value>>{{Value("2"), Value("v")}}));
    // The table changes under the prepared SELECT *.
    ok("ALTER TABLE " + t + " ADD extra INTEGER");
    int rc = params(select, {Value("2")}, out);
    ASSERT_EQ(rc, 0) << describe(conn_, rc);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows, (std::vector<std::vector<Value>>{{Value("2"), Value("v"), Value()}}));
    // Long values through parameters (column sizes beyond the first step).
    std::string long_value(10000, 'q');
    fresh_table(t + "l", "s TEXT");
    ASSERT_EQ(params("INSERT INTO " + t + "l VALUES (?)", {Value(long_value)}, out), 0)
        << describe(conn_, -1);
    EXPECT_EQ(scalar("SELECT s FROM " + t + "l"), Value(long_value));
}

// psqlODBC keeps the statement time limit on the server (whole seconds,
// rounded up) when it is set on a bound connection; set before bind, or on
// the other drivers, the library's timer cancels the statement.
TEST_P(OdbcServer, StatementTimeLimitOnTheServerOrByCancel)
{
    std::string sleep = is("odbc-pgsql") ? "SELECT pg_sleep(10)" : "SELECT SLEEP(10)";
    int ms = 1200;
    ASSERT_EQ(qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    auto start = Clock::now();
    std::vector<Result> out;
    int rc = run(conn_, sleep, out);
    auto took = Clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1) << describe(conn_, rc);
    std::string text = qdl_error(conn_, rc);
    if (is("odbc-pgsql")) {
        EXPECT_STREQ(qdl_error_sqlstate(conn_), "57014");
        EXPECT_NE(text.find("statement timeout"), std::string::npos) << text;
        EXPECT_GE(took, std::chrono::milliseconds(1900)) << "1.2 s is kept as 2 s";
    } else {
        EXPECT_GE(took, std::chrono::milliseconds(1150));
    }
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    int off = 0;
    ASSERT_EQ(qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &off), 0);
    EXPECT_EQ(scalar("SELECT 8"), Value("8"));

    // Set before bind: the library's timer, by cancel.
    Conn fresh;
    ASSERT_EQ(fresh.open(params_), 0);
    ASSERT_EQ(qdl_set_option(fresh, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    ASSERT_EQ(fresh.bind(params_), 0);
    start = Clock::now();
    rc = run(fresh, sleep, out);
    took = Clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(fresh, rc), 1) << describe(fresh, rc);
    EXPECT_GE(took, std::chrono::milliseconds(1150));
    EXPECT_LT(took, std::chrono::milliseconds(3200));
}

// Warnings the driver returns with SQL_SUCCESS_WITH_INFO reach the notice
// receiver: psqlODBC passes the server's notices on that way.
TEST_P(Odbc, NoticesReachTheReceiver)
{
    std::vector<std::string> got;
    auto fn = [](void* arg, const char* text) {
        static_cast<std::vector<std::string>*>(arg)->push_back(text);
    };
    ASSERT_EQ(qdl_set_notice(conn_, fn, &got), 0);
    ok("DROP TABLE IF EXISTS " + table("nosuch"));
    if (is("odbc-pgsql")) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("does not exist, skipping"), std::string::npos) << got[0];
    } else {
        EXPECT_TRUE(got.empty()) << "this driver reports no warning here";
    }
    ASSERT_EQ(qdl_set_notice(conn_, nullptr, nullptr), 0);
    got.clear();
    ok("DROP TABLE IF EXISTS " + table("nosuch"));
    EXPECT_TRUE(got.empty());
}

} // namespace
