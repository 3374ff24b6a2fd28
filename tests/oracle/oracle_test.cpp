// What only the oracle backend does, over the OCI stand-in: the connect
// descriptor, login, the session date formats and their fallback, the
// character set, the commit mode taken from a text's first words,
// statement types, column buffers, names and types, status texts, error
// numbers and classes, q'...' texts among parameters, killed sessions and
// what a cancel leaves of a transaction.
#include "ocilayer.h"
#include "oraclebackend.h"
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qdltest::Result;
using qdltest::Value;

namespace {

// The descriptor the backend gave to the interface on h.
std::string descriptor(qdl_t* h)
{
    return ocilayer_descriptor(static_cast<oraconn*>(h->aux)->srv);
}

class Oracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDL_REQUIRE_ROW("oracle", "oracle", p_);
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
    // Runs a text that must fail; its code.
    int fails(const std::string& sql, qdl_t* h = nullptr)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h != nullptr ? h : h_, sql, out);
        EXPECT_LT(rc, 0) << sql;
        return rc;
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
    // Prepares and executes a query; the result is left to the caller,
    // who ends the text with done().
    qdl_result_t* query(const std::string& sql)
    {
        qdl_result_t* r = nullptr;
        EXPECT_EQ(qdl_query(h_, sql.c_str(), 0), 0);
        int rc = qdl_result(h_, &r, nullptr, 10);
        EXPECT_EQ(rc, QDL_RES_ROWS) << sql << ": " << qdltest::describe(h_, rc);
        return r;
    }
    // Finishes the result of query() and reads the text to its end.
    void done(qdl_result_t* r)
    {
        EXPECT_EQ(qdl_result_finish(r), 0);
        EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE);
    }
    // "sid,serial#" of the session on h, as ALTER SYSTEM KILL SESSION takes it.
    std::string session_of(qdl_t* h)
    {
        auto out = ok("SELECT SID, \"SERIAL#\" FROM V$SESSION"
                      " WHERE SID = SYS_CONTEXT('USERENV', 'SID')",
                      h);
        if (out.size() != 1 || out[0].rows.size() != 1 || !out[0].rows[0][0] || !out[0].rows[0][1])
            return "";
        return *out[0].rows[0][0] + "," + *out[0].rows[0][1];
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
        EXPECT_EQ(descriptor(h), c.descriptor);
        EXPECT_EQ(std::string(qdl_error(h, -1)).rfind("ORA-12514: ", 0), 0u) << qdl_error(h, -1);
        EXPECT_EQ(qdl_error_type(h, -1), 1);
        EXPECT_STREQ(qdl_error_sqlstate(h), "08001");
        EXPECT_EQ(qdl_error_native(h), 12514);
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
    EXPECT_EQ(descriptor(h).size(), 383u);
    EXPECT_EQ(qdl_bind_simple(h, (longest + "S").c_str(), "u", "p"), -QDL_ERR_SIZE);
    EXPECT_EQ(descriptor(h).size(), 383u) << "nothing was attached";
    EXPECT_EQ(qdl_finish(h), 0);
}

// The conformance row checks that such values are refused; here, that the
// refusal comes before anything reaches the interface.
TEST_F(Oracle, DescriptorSyntaxInValuesIsRefusedBeforeAttaching)
{
    struct Case {
        const char* host;
        const char* port;
        const char* database;
    } cases[] = {
        {"dbhost)(HOST=other", "1521", "ORCL"},
        {"dbhost\\", "1521", "ORCL"},
        {"\"dbhost", "1521", "ORCL\""},
        {"dbhost", "1521)(SDU=1", "ORCL"},
        {"dbhost", "1521", "ORCL)(SERVER=DEDICATED"},
        {"dbhost", "1521", "ORCL=X"},
        {"dbhost", "1521", "ORCL#"},
        {"dbhost", "123456789", "ORCL"}, // cut to fit its buffer: the ')' would be lost
    };
    for (const Case& c : cases) {
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "oracle", c.host, c.port), 0);
        std::string before = descriptor(h);
        EXPECT_EQ(qdl_bind_simple(h, c.database, "u", "p"), -QDL_ERR_PARAM)
            << c.host << c.port << c.database;
        EXPECT_EQ(descriptor(h), before);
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
    EXPECT_STREQ(qdl_error_sqlstate(h), "28000");
    // The failed bind left the server attached; unbind detaches it (and
    // reports the session end that failed) so that a second bind can
    // attach again.
    EXPECT_EQ(qdl_unbind(h), -QDL_ERR_BACKEND);
    EXPECT_EQ(std::string(qdl_error(h, -1)).rfind("ORA-01012: ", 0), 0u) << qdl_error(h, -1);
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

// Texts travel in AL32UTF8 whatever NLS_LANG says, and the backend leaves
// the process environment alone (another thread may read it).
TEST_F(Oracle, CharacterSetIsTheEnvironmentsOwn)
{
    const char* before = getenv("NLS_LANG");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("NLS_LANG", "AMERICAN_AMERICA.US7ASCII", 1);
    qdl_t* h = nullptr;
    int rc = open(h);
    EXPECT_STREQ(getenv("NLS_LANG"), "AMERICAN_AMERICA.US7ASCII") << "the environment changed";
    const std::string text = "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"; // été 日本
    if (rc == 0)
        EXPECT_EQ(scalar("SELECT '" + text + "' AS t FROM DUAL", h), Value(text));
    else
        ADD_FAILURE() << qdltest::describe(h, rc);
    close(h);
    if (saved)
        setenv("NLS_LANG", saved->c_str(), 1);
    else
        unsetenv("NLS_LANG");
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
        {"SELECT 1 FROM DUAL;", -QDL_ERR_BACKEND}, // the server takes no ';' after SQL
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
            EXPECT_STREQ(qdl_error_sqlstate(h_), "22001");
        } else {
            ASSERT_EQ(rc, QDL_ROW_NEXT) << col << ": " << qdltest::describe(h_, rc);
            ASSERT_NE(qdl_field_value(r, 0), nullptr);
            EXPECT_EQ(std::string(qdl_field_value(r, 0), qdl_field_length(r, 0)), c.read) << col;
        }
        done(r);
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
    done(r);
}

TEST_F(Oracle, ColumnTypesByOracleTypeCode)
{
    qdltest::check_types(h_, "CREATE TABLE", "ot_coltypes",
                         {
                             {"VARCHAR2(20)", "text", QDL_TYPE_VARCHAR},
                             {"NUMBER(10)", "42", QDL_TYPE_DECIMAL},
                             {"NUMBER(10,2)", "-3.25", QDL_TYPE_DECIMAL, "-3.25"},
                             {"DATE", "2009-03-01", QDL_TYPE_DATE},
                             {"TIMESTAMP", "2009-03-01 13:05:09", QDL_TYPE_TIMESTAMP},
                             {"CHAR(4)", "ab", QDL_TYPE_CHAR, "ab  "},
                             {"BINARY_FLOAT", "2.5", QDL_TYPE_REAL},
                             {"BINARY_DOUBLE", "0.125", QDL_TYPE_DOUBLE},
                             {"CLOB", "a long text", QDL_TYPE_CLOB},
                             {"BLOB", "ABCD", QDL_TYPE_BLOB},
                             {"RAW(8)", "ABCD", QDL_TYPE_UNKNOWN}, // type code 23 is not listed
                         });
    fresh("ot_tz", "t TIMESTAMP WITH TIME ZONE");
    qdl_result_t* r = query("SELECT t FROM ot_tz");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_column_type(r, 0), QDL_TYPE_TIMESTAMPTZ);
    // Past the last column the core answers; the backend's own operation
    // still answers -QDL_ERR_PARAM there.
    EXPECT_EQ(qdl_column_type(r, 1), QDL_TYPE_UNKNOWN);
    EXPECT_EQ(h_->ops->basic->column_type(r, 1), -QDL_ERR_PARAM);
    done(r);
}

TEST_F(Oracle, FetchAfterTheEndIsTheEndToo)
{
    qdl_result_t* r = query("SELECT 'a' AS x FROM DUAL");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    // The core answers a further fetch itself; the backend, asked, meets
    // the interface's error 1002 and answers the end as well.
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(h_->ops->basic->row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(std::string(h_->ops->basic->error(h_)).rfind("ORA-01002: ", 0), 0u);
    done(r);
}

TEST_F(Oracle, StatusTextsAndClasses)
{
    const qdl_basic_ops* ops = h_->ops->basic;
    // After a successful call: the core's text until a failure was
    // reported; the backend's own answer is the status of its last call.
    ASSERT_EQ(qdl_query(h_, "SELECT 1 FROM DUAL", 0), 0);
    EXPECT_STREQ(qdl_error(h_, -1), "Backend error occured");
    EXPECT_STREQ(ops->error(h_), "Success");
    EXPECT_EQ(ops->error_type(h_), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS);
    done(r);

    // Without the private record: the backend's own answers.
    void* aux = h_->aux;
    h_->aux = nullptr;
    EXPECT_STREQ(ops->error(h_), "Invalid handle");
    EXPECT_EQ(ops->error_type(h_), -1);
    EXPECT_EQ(ops->bind(h_, "X", "u", "p", 1), -QDL_ERR_PARAM)
        << "the handle is checked before the method";
    EXPECT_EQ(ops->query(h_, "SELECT 1 FROM DUAL", 18), -QDL_ERR_PARAM);
    EXPECT_EQ(h_->ext->cancel(h_), -QDL_ERR_PARAM);
    h_->aux = aux;
    qdl_t* unbound = nullptr;
    ASSERT_EQ(qdl_init(&unbound, "oracle", "dbhost", nullptr), 0);
    EXPECT_EQ(qdl_bind(unbound, "X", "u", "p", 1), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_cancel(unbound), 0) << "nothing is attached, nothing runs";
    EXPECT_EQ(qdl_finish(unbound), 0);

    // The interface refusing a handle makes the connection unusable.
    oraconn* c = static_cast<oraconn*>(aux);
    OCIStmt* stmt = c->stmt;
    c->stmt = nullptr;
    EXPECT_EQ(qdl_query(h_, "SELECT 1 FROM DUAL", 0), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(h_, -1), "Invalid handle");
    EXPECT_EQ(qdl_error_type(h_, -1), -1);
    EXPECT_STREQ(qdl_error_sqlstate(h_), "");
    EXPECT_EQ(qdl_error_native(h_), 0);
    c->stmt = stmt;
}

TEST_F(Oracle, PagedResultsTakeAnyValueAndNoLargeObjects)
{
    for (int v : {0, 1, 12345}) {
        EXPECT_EQ(qdl_set_option(h_, QDL_OPT_PAGED_RESULTS, &v), 0) << v;
    }
    EXPECT_EQ(qdl_capabilities(h_, QDL_CAP_LO), 0);
}

// The ORA number is the native code, the SQLSTATE is mapped from it, and
// the class tells a failed statement from a lost session.
TEST_F(Oracle, ErrorNumbersStatesAndClasses)
{
    fresh("ot_err", "id NUMBER(10) PRIMARY KEY, s VARCHAR2(10) NOT NULL");
    ok("INSERT INTO ot_err VALUES (1, 'a')");
    struct Case {
        std::string sql;
        long native;
        const char* sqlstate;
    } cases[] = {
        {"INSERT INTO ot_err VALUES (1, 'b')", 1, "23505"},     // unique constraint
        {"INSERT INTO ot_err VALUES (2, NULL)", 1400, "23502"}, // NOT NULL
        {"SELEC 1 FROM DUAL", 900, "42000"},                    // syntax
        {"SELECT nosuch FROM ot_err", 904, "42000"},            // unknown column
        {"SELECT 1 FROM ot_no_such_table", 942, "42000"},       // unknown table
        {"SELECT q'[open FROM DUAL", 1756, "42000"},            // unterminated text
        {"SELECT TO_DATE('2009-13-01', 'YYYY-MM-DD') FROM DUAL", 1861, "22008"},
        {"ALTER SYSTEM KILL SESSION '999999999,1'", 30, "HY000"}, // no such session
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        int rc = fails(c.sql);
        EXPECT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_native(h_), c.native) << qdl_error(h_, rc);
        EXPECT_STREQ(qdl_error_sqlstate(h_), c.sqlstate);
        EXPECT_EQ(qdl_error_type(h_, rc), 1);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ot_err"), Value("1"));
}

// Oracle's q'<d>...<d>' texts may hold quotes and '?': placeholders are
// found as the server reads the text, so that no value lands inside such
// a text or ends it.
TEST_F(Oracle, ParametersBesideQuotedTexts)
{
    struct Case {
        const char* sql;
        const char* literal; // what the q'...' text reads
    } cases[] = {
        {"SELECT q'[it's ?]' AS a, ? AS b FROM DUAL", "it's ?"},
        {"SELECT Q'{?'}' AS a, ? AS b FROM DUAL", "?'"},
        {"SELECT Q'{a '' b}' AS a, ? AS b FROM DUAL", "a '' b"},
        {"SELECT nq'!a ? b!' AS a, ? AS b FROM DUAL", "a ? b"},
    };
    const std::string value = "]' || 'x' || q'[";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const char* values[] = {value.c_str()};
        int rc = qdl_query_params(h_, c.sql, 0, 1, values, nullptr);
        ASSERT_EQ(rc, 0) << qdltest::describe(h_, rc);
        qdl_result_t* r = nullptr;
        rc = qdl_result(h_, &r, nullptr, 0);
        ASSERT_EQ(rc, QDL_RES_ROWS) << qdltest::describe(h_, rc);
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        EXPECT_STREQ(qdl_field_value(r, 0), c.literal);
        EXPECT_EQ(std::string(qdl_field_value(r, 1)), value);
        done(r);
    }
    // A closing ';' is left out of what the server gets.
    const char* v[] = {"7"};
    ASSERT_EQ(qdl_query_params(h_, "SELECT ? AS n FROM DUAL ; -- done", 0, 1, v, nullptr), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS) << qdltest::describe(h_, -1);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "7");
    done(r);
}

// A session killed from outside: the next round trip fails as a lost
// connection (class -1), so does every later call, and unbind releases
// what is left.
TEST_F(Oracle, KilledSessionIsALostConnection)
{
    struct Case {
        const char* how;
        long first; // the ORA number of the next call
        const char* first_state;
    } cases[] = {
        {" IMMEDIATE", 3113, "08006"},
        {"", 28, "08006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        qdl_t* victim = nullptr;
        ASSERT_EQ(open(victim), 0);
        std::string target = session_of(victim);
        ASSERT_FALSE(target.empty());
        EXPECT_EQ(fails("ALTER SYSTEM KILL SESSION '" + target + "'", victim), -QDL_ERR_BACKEND)
            << "a session cannot kill itself";
        EXPECT_EQ(qdl_error_native(victim), 27);
        ok("ALTER SYSTEM KILL SESSION '" + target + "'" + c.how);
        for (long native : {c.first, 3114L}) {
            int rc = fails("SELECT 1 FROM DUAL", victim);
            EXPECT_EQ(rc, -QDL_ERR_BACKEND);
            EXPECT_EQ(qdl_error_native(victim), native) << qdl_error(victim, rc);
            EXPECT_STREQ(qdl_error_sqlstate(victim), native == 3114 ? "08003" : c.first_state);
            EXPECT_EQ(qdl_error_type(victim, rc), -1) << qdl_error(victim, rc);
        }
        EXPECT_EQ(qdl_unbind(victim), 0);
        EXPECT_EQ(qdl_cancel(victim), 0) << "nothing is attached";
        EXPECT_EQ(qdl_finish(victim), 0);
    }
}

// A cancelled statement fails with ORA-01013; the transaction around it
// stays open with what it did before, as the server leaves it.
TEST_F(Oracle, CancelLeavesTheTransactionOpen)
{
    fresh("ot_cancel", "id NUMBER(10)");
    ok("SET TRANSACTION READ WRITE");
    ok("INSERT INTO ot_cancel VALUES (1)");
    int rc = 0;
    std::thread worker([&] {
        rc = fails("WITH r (n) AS (SELECT 1 FROM DUAL UNION ALL SELECT n + 1 FROM r"
                   " WHERE n < 1000000000000) SELECT COUNT(*) FROM r");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qdl_cancel(h_), 0);
    worker.join();
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_native(h_), 1013) << qdl_error(h_, rc);
    EXPECT_STREQ(qdl_error_sqlstate(h_), "HY008");
    EXPECT_EQ(qdl_error_type(h_, rc), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ot_cancel"), Value("1"));
    ok("ROLLBACK");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ot_cancel"), Value("0"));
}

} // namespace
