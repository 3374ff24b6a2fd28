// What only the oracle backend does, over the OCI stand-in: the connect
// descriptor, login, the session date formats and their fallback, the
// commit mode taken from a text's first words, statement types, column
// buffers, names and types, status texts and the end of a fetch.
#include "ocilayer.h"
#include "oraclebackend.h"
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using qdltest::Result;
using qdltest::Value;

namespace {

class Oracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qdltest::env_params("oracle", "oracle", p_)) {
            if (qdltest::required("oracle"))
                FAIL() << "row oracle is required but QDL_TEST_ORACLE_* are missing";
            GTEST_SKIP() << "row oracle is not set up in this run";
        }
        ASSERT_EQ(open(h_), 0);
    }
    void TearDown() override
    {
        unsetenv("QDL_OCILAYER_REJECT_TIMESTAMP_FORMAT");
        close(h_);
    }

    // Opens and binds a connection with the row's settings.
    int open(qdl_t*& h)
    {
        int rc = qdl_init(&h, "oracle", p_.host->c_str(), p_.port ? p_.port->c_str() : nullptr);
        if (rc != 0)
            return rc;
        return qdl_bind_simple(h, p_.database.c_str(), p_.user->c_str(), p_.password->c_str());
    }
    static void close(qdl_t*& h)
    {
        if (h == nullptr)
            return;
        qdl_unbind(h);
        qdl_finish(h);
        h = nullptr;
    }

    std::vector<Result> ok(const std::string& sql, qdl_t* h = nullptr)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h != nullptr ? h : h_, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h != nullptr ? h : h_, rc);
        return out;
    }
    void fresh(const std::string& table, const std::string& columns)
    {
        std::vector<Result> out;
        qdltest::run(h_, "DROP TABLE " + table, out);
        ok("CREATE TABLE " + table + " (" + columns + ")");
    }
    // The single value of a one-row, one-column query.
    Value scalar(const std::string& sql, qdl_t* h = nullptr)
    {
        auto out = ok(sql, h);
        if (out.size() != 1 || out[0].rows.size() != 1 || out[0].rows[0].empty())
            return Value("(no single value)");
        return out[0].rows[0][0];
    }
    // Prepares and executes a query; the result is left to the caller.
    qdl_result_t* query(const std::string& sql)
    {
        qdl_result_t* r = nullptr;
        EXPECT_EQ(qdl_query(h_, sql.c_str(), 0), 0);
        int rc = qdl_result(h_, &r, nullptr, 10);
        EXPECT_EQ(rc, QDL_RES_ROWS) << sql << ": " << qdltest::describe(h_, rc);
        return r;
    }

    qdltest::Params p_;
    qdl_t* h_ = nullptr;
};

TEST_F(Oracle, ConnectDescriptorFromHostPortAndService)
{
    const std::string prefix = "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)";
    struct Case {
        const char* port;
        std::string descriptor;
    } cases[] = {
        {"1521", prefix + "(HOST=dbhost)(PORT=1521)))(CONNECT_DATA=(SERVICE_NAME=ORCL)))"},
        {nullptr, prefix + "(HOST=dbhost)))(CONNECT_DATA=(SERVICE_NAME=ORCL)))"},
    };
    for (const Case& c : cases) {
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "oracle", "dbhost", c.port), 0);
        // No such service here: the attach fails after the descriptor was given.
        EXPECT_EQ(qdl_bind_simple(h, "ORCL", "u", "p"), -QDL_ERR_BACKEND);
        EXPECT_EQ(ocilayer_last_descriptor(), c.descriptor);
        EXPECT_EQ(std::string(qdl_error(h, -1)).rfind("ORA-12514: ", 0), 0u) << qdl_error(h, -1);
        EXPECT_EQ(qdl_error_type(h, -1), 1);
        EXPECT_EQ(qdl_finish(h), 0);
    }
    qdl_t* h = nullptr;
    EXPECT_EQ(qdl_init(&h, "oracle", nullptr, "1521"), -QDL_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Oracle, DescriptorOf383CharactersIsTheLimit)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "oracle", "dbhost", "1521"), 0);
    const size_t fixed =
        strlen("(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=dbhost)(PORT=1521)))"
               "(CONNECT_DATA=(SERVICE_NAME=)))");
    std::string longest(383 - fixed, 'S');
    EXPECT_EQ(qdl_bind_simple(h, longest.c_str(), "u", "p"), -QDL_ERR_BACKEND);
    EXPECT_EQ(strlen(ocilayer_last_descriptor()), 383u);
    EXPECT_EQ(qdl_bind_simple(h, (longest + "S").c_str(), "u", "p"), -QDL_ERR_SIZE);
    EXPECT_EQ(strlen(ocilayer_last_descriptor()), 383u) << "nothing was attached";
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_F(Oracle, ValuesThatWouldAddDescriptorParametersAreRefused)
{
    struct Case {
        const char* host;
        const char* port;
        const char* database;
    } cases[] = {
        {"dbhost)(HOST=other", "1521", "ORCL"},
        {"dbhost", "1521)(SDU=1", "ORCL"},
        {"dbhost", "1521", "ORCL)(SERVER=DEDICATED"},
        {"dbhost", "1521", "ORCL=X"},
        {"dbhost", "123456789", "ORCL"}, // cut to fit its buffer: the ')' would be lost
    };
    for (const Case& c : cases) {
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "oracle", c.host, c.port), 0);
        std::string before = ocilayer_last_descriptor();
        EXPECT_EQ(qdl_bind_simple(h, c.database, "u", "p"), -QDL_ERR_PARAM)
            << c.host << c.port << c.database;
        EXPECT_EQ(ocilayer_last_descriptor(), before);
        EXPECT_EQ(qdl_finish(h), 0);
    }
}

TEST_F(Oracle, WrongPasswordThenUnbindAndBindAgain)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "oracle", p_.host->c_str(), nullptr), 0);
    std::string wrong = *p_.password + "x";
    ASSERT_EQ(qdl_bind_simple(h, p_.database.c_str(), p_.user->c_str(), wrong.c_str()),
              -QDL_ERR_BACKEND);
    EXPECT_EQ(std::string(qdl_error(h, -1)).rfind("ORA-01017: ", 0), 0u) << qdl_error(h, -1);
    EXPECT_EQ(qdl_error_type(h, -1), 1);
    // The failed bind left the server attached; unbind detaches it so that
    // a second bind can attach again.
    qdl_unbind(h);
    ASSERT_EQ(qdl_bind_simple(h, p_.database.c_str(), p_.user->c_str(), p_.password->c_str()), 0)
        << qdltest::describe(h, -1);
    EXPECT_EQ(scalar("SELECT 5 FROM DUAL", h), Value("5"));
    close(h);
}

TEST_F(Oracle, DateFormatsAndTheirFallback)
{
    fresh("ot_dates", "d DATE, t TIMESTAMP");
    ok("INSERT INTO ot_dates VALUES (TO_DATE('2009-03-01 13:05:09', 'YYYY-MM-DD HH24:MI:SS'), "
       "TO_TIMESTAMP('2009-03-01 13:05:09', 'YYYY-MM-DD HH24:MI:SS'))");
    auto out = ok("SELECT d, t FROM ot_dates");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("2009-03-01"));
    EXPECT_EQ(out[0].rows[0][1], Value("2009-03-01 13:05:09"));
    EXPECT_EQ(out[0].types, (std::vector<int>{QDL_TYPE_DATE, QDL_TYPE_TIMESTAMP}));

    // A server that refuses the timestamp format: dates carry their time.
    setenv("QDL_OCILAYER_REJECT_TIMESTAMP_FORMAT", "1", 1);
    qdl_t* h = nullptr;
    ASSERT_EQ(open(h), 0) << qdltest::describe(h, -1);
    EXPECT_EQ(scalar("SELECT d FROM ot_dates", h), Value("2009-03-01 13:05:09"));
    close(h);
}

TEST_F(Oracle, CommitModeFollowsTheFirstWordsOfATextOnly)
{
    qdl_t* other = nullptr;
    ASSERT_EQ(open(other), 0);
    auto seen = [&]() { return scalar("SELECT COUNT(*) FROM ot_mode", other); };
    fresh("ot_mode", "id NUMBER(10)");

    // Lower case starts a transaction: rows stay invisible to others.
    ok("set transaction read write");
    ok("INSERT INTO ot_mode VALUES (1)");
    EXPECT_EQ(seen(), Value("0"));
    ok("ROLLBACK");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ot_mode"), Value("0")) << "the rollback discards";
    ok("INSERT INTO ot_mode VALUES (2)");
    EXPECT_EQ(seen(), Value("1")) << "automatic commit again after the rollback";

    ok("SET TRANSACTION READ WRITE");
    ok("INSERT INTO ot_mode VALUES (3)");
    ok("commit");
    EXPECT_EQ(seen(), Value("2"));

    // A leading blank hides the commit from the mode switch: the commit
    // itself runs, but later statements still wait for a commit.
    ok("SET TRANSACTION READ WRITE");
    ok(" COMMIT");
    ok("INSERT INTO ot_mode VALUES (4)");
    EXPECT_EQ(seen(), Value("2"));
    ok("ROLLBACK");
    EXPECT_EQ(seen(), Value("2"));

    // A rollback to a savepoint switches automatic commit on too, and is
    // committed with what came before the savepoint.
    ok("SET TRANSACTION READ WRITE");
    ok("INSERT INTO ot_mode VALUES (5)");
    ok("SAVEPOINT sp");
    ok("INSERT INTO ot_mode VALUES (6)");
    ok("ROLLBACK TO SAVEPOINT sp");
    EXPECT_EQ(seen(), Value("3"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ot_mode WHERE id = 6", other), Value("0"));

    // The mode outlives unbind and bind.
    ok("SET TRANSACTION READ WRITE");
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(qdl_bind_simple(h_, p_.database.c_str(), p_.user->c_str(), p_.password->c_str()), 0);
    ok("INSERT INTO ot_mode VALUES (7)");
    EXPECT_EQ(seen(), Value("3"));
    ok("COMMIT");
    EXPECT_EQ(seen(), Value("4"));
    close(other);
}

TEST_F(Oracle, EachTextYieldsOneResultByStatementType)
{
    fresh("ot_types", "a NUMBER(10)");
    struct Case {
        const char* text;
        int status; // negative: the statement fails
    } cases[] = {
        {"INSERT INTO ot_types VALUES (1)", QDL_RES_NOROWS},
        {"UPDATE ot_types SET a = 2", QDL_RES_NOROWS},
        {"select a from ot_types", QDL_RES_ROWS},
        {"WITH x AS (SELECT a FROM ot_types) SELECT a FROM x", QDL_RES_ROWS},
        {"DELETE FROM ot_types", QDL_RES_NOROWS},
        {"CREATE TABLE ot_types2 (b NUMBER)", QDL_RES_NOROWS},
        {"ALTER TABLE ot_types2 ADD c NUMBER", QDL_RES_NOROWS},
        {"DROP TABLE ot_types2", QDL_RES_NOROWS},
        {"BEGIN NULL; END;", -QDL_ERR_BACKEND},
        {"SELECT 1 FROM DUAL; SELECT 2 FROM DUAL", -QDL_ERR_BACKEND}, // one statement per text
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qdl_query(h_, c.text, 0), 0) << c.text;
        qdl_result_t* r = nullptr;
        int rc = qdl_result(h_, &r, nullptr, 0);
        EXPECT_EQ(rc, c.status) << c.text << ": " << qdltest::describe(h_, rc);
        if (r != nullptr) {
            EXPECT_EQ(qdl_result_finish(r), 0);
        }
        EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE) << c.text;
    }
}

TEST_F(Oracle, ColumnBuffersFitTheirTypeAndNeverCutSilently)
{
    fresh("ot_buf", "v VARCHAR2(10), c CHAR(3), r RAW(2), big VARCHAR2(32767)");
    const std::string fits21(21, 'x');       // VARCHAR2(10): 2 * 10 + 2 bytes
    const std::string fits65534(65534, 'y'); // 2 * 32767 + 2 passes 16 bits: 65535 bytes
    struct Case {
        const char* column;
        std::string stored; // SQL expression
        std::string read;   // value read when it fits; empty: the fetch fails
    } cases[] = {
        {"v", "'" + fits21 + "'", fits21},
        {"v", "'" + fits21 + "z'", ""},
        {"c", "'ab'", "ab "},          // blank-padded
        {"c", "'abcdefg'", "abcdefg"}, // 2 * 3 + 2 bytes
        {"c", "'abcdefgh'", ""},
        {"r", "X'AB'", "AB"}, // an unlisted type code: size + 1 bytes
        {"r", "X'ABCD'", ""},
        {"big", "'" + fits65534 + "'", fits65534},
        {"big", "'" + fits65534 + "z'", ""},
    };
    for (const Case& c : cases) {
        std::string col = c.column;
        ok("DELETE FROM ot_buf");
        ok("INSERT INTO ot_buf (" + col + ") VALUES (" + c.stored + ")");
        qdl_result_t* r = query("SELECT " + col + " FROM ot_buf");
        ASSERT_NE(r, nullptr);
        int rc = qdl_row_fetch(r);
        if (c.read.empty()) {
            EXPECT_EQ(rc, -QDL_ERR_BACKEND) << col << " " << c.stored.size();
            EXPECT_EQ(std::string(qdl_error(h_, -1)).rfind("ORA-01406: ", 0), 0u)
                << qdl_error(h_, -1);
            EXPECT_EQ(qdl_error_type(h_, -1), 1);
        } else {
            ASSERT_EQ(rc, QDL_ROW_NEXT) << col << ": " << qdltest::describe(h_, rc);
            ASSERT_NE(qdl_field_value(r, 0), nullptr);
            EXPECT_EQ(std::string(qdl_field_value(r, 0), qdl_field_length(r, 0)), c.read) << col;
        }
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
}

TEST_F(Oracle, ColumnNamesAreCutAndShareOneBuffer)
{
    const std::string forty(40, 'n');
    qdl_result_t* r = query("SELECT 1 AS " + forty + ", 2 AS second FROM DUAL");
    ASSERT_NE(r, nullptr);
    const char* first = qdl_column_name(r, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), forty.substr(0, 31));
    const char* second = qdl_column_name(r, 1);
    EXPECT_EQ(second, first) << "one buffer per connection";
    EXPECT_STRCASEEQ(first, "second");
    EXPECT_EQ(qdl_column_name(r, 2), nullptr);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Oracle, ColumnTypesByOracleTypeCode)
{
    struct Case {
        const char* decl;
        int type;
    } cases[] = {
        {"VARCHAR2(20)", QDL_TYPE_VARCHAR},
        {"NUMBER(10)", QDL_TYPE_DECIMAL},
        {"DATE", QDL_TYPE_DATE},
        {"CHAR(4)", QDL_TYPE_CHAR},
        {"BINARY_FLOAT", QDL_TYPE_REAL},
        {"BINARY_DOUBLE", QDL_TYPE_DOUBLE},
        {"CLOB", QDL_TYPE_CLOB},
        {"BLOB", QDL_TYPE_BLOB},
        {"TIMESTAMP", QDL_TYPE_TIMESTAMP},
        {"TIMESTAMP WITH TIME ZONE", QDL_TYPE_TIMESTAMPTZ},
        {"RAW(8)", QDL_TYPE_UNKNOWN}, // type code 23 is not in the table
    };
    std::string columns, names;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        columns += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].decl;
        names += (i ? ", c" : "c") + std::to_string(i);
    }
    fresh("ot_coltypes", columns);
    qdl_result_t* r = query("SELECT " + names + " FROM ot_coltypes");
    ASSERT_NE(r, nullptr);
    const unsigned long n = sizeof cases / sizeof cases[0];
    ASSERT_EQ(qdl_column_count(r), n);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(qdl_column_type(r, i), cases[i].type) << cases[i].decl;
    EXPECT_EQ(qdl_column_type(r, n), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Oracle, FetchAfterTheEndIsTheEndToo)
{
    qdl_result_t* r = query("SELECT 'a' AS x FROM DUAL");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_STREQ(qdl_error(h_, -1), "No data");
    // The interface answers a further fetch with error 1002.
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(std::string(qdl_error(h_, -1)).rfind("ORA-01002: ", 0), 0u) << qdl_error(h_, -1);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Oracle, StatusTextsAndClasses)
{
    // After a successful call.
    ASSERT_EQ(qdl_query(h_, "SELECT 1 FROM DUAL", 0), 0);
    EXPECT_STREQ(qdl_error(h_, -1), "Success");
    EXPECT_EQ(qdl_error_type(h_, -1), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS);
    EXPECT_EQ(qdl_result_finish(r), 0);

    // Without the private record: the backend's own answers.
    const qdl_basic_ops* ops = h_->ops->basic;
    void* aux = h_->aux;
    h_->aux = nullptr;
    EXPECT_STREQ(ops->error(h_), "Invalid handle");
    EXPECT_EQ(ops->error_type(h_), -1);
    EXPECT_EQ(ops->bind(h_, "X", "u", "p", 1), -QDL_ERR_PARAM)
        << "the handle is checked before the method";
    EXPECT_EQ(ops->query(h_, "SELECT 1 FROM DUAL", 18), -QDL_ERR_PARAM);
    h_->aux = aux;
    EXPECT_EQ(qdl_bind(h_, "X", "u", "p", 1), -QDL_ERR_NOTSUP);

    // The interface refusing a handle makes the connection unusable.
    oraconn* c = static_cast<oraconn*>(aux);
    OCIStmt* stmt = c->stmt;
    c->stmt = nullptr;
    EXPECT_EQ(qdl_query(h_, "SELECT 1 FROM DUAL", 0), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(h_, -1), "Invalid handle");
    EXPECT_EQ(qdl_error_type(h_, -1), -1);
    c->stmt = stmt;
}

TEST_F(Oracle, Options)
{
    struct Case {
        unsigned int option;
        int get_rc, value, set_rc;
    } cases[] = {
        {QDL_OPT_API_VERSION, 0, 10200, -QDL_ERR_OPTRO},
        {QDL_OPT_THREAD_SAFE, 0, 1, -QDL_ERR_OPTRO},
        {QDL_OPT_PAGED_RESULTS, 0, 1, 0},
        {QDL_OPT_TLS, 0, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_MULTI_STATEMENTS, 0, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 0, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, 0, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_MODE, -QDL_ERR_OPTION, -99, -QDL_ERR_OPTION},
    };
    for (const Case& c : cases) {
        int v = -99;
        EXPECT_EQ(qdl_get_option(h_, c.option, &v), c.get_rc) << c.option;
        EXPECT_EQ(v, c.value) << c.option;
        int any = 12345;
        EXPECT_EQ(qdl_set_option(h_, c.option, c.option == QDL_OPT_TLS ? &(v = 0) : &any), c.set_rc)
            << c.option;
    }
    EXPECT_EQ(qdl_capabilities(h_, QDL_CAP_LO), 0);
    const char* lang = getenv("NLS_LANG");
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang, ".AL32UTF8");
}

} // namespace
