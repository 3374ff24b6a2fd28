// What only the pgsql backend does, against the servers the test script
// starts: the quoted connection text and its length limit, TLS and the
// connect time limit, the result wait with a time limit (also with many
// descriptors open), failures and their classes, COPY, booleans, types
// and its own escaping.
#include "pgsqlbackend.h"
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using qdltest::Conn;
using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

namespace {

// Settings of a row, or a skip (a failure when the run requires it).
#define PGSQL_SETTINGS(row, params)                                             \
  do {                                                                          \
    if (!qdltest::env_params(row, "pgsql", params)) {                           \
      if (qdltest::required(row))                                               \
        FAIL() << "row " << row << " is required but its settings are missing"; \
      GTEST_SKIP() << "row " << row << " is not set up in this run";            \
    }                                                                           \
  } while (0)

// A random suffix for names the tests create on the shared server.
std::string random_word()
{
    std::random_device rd;
    std::string w;
    for (int i = 0; i < 10; ++i)
        w += static_cast<char>('a' + rd() % 26);
    return w;
}

// The value libpq took for `keyword` on the connection of `h`.
std::string used(qdl_t* h, const char* keyword)
{
    std::string v = "(none)";
    PQconninfoOption* opts = PQconninfo(static_cast<PGconn*>(h->generic));
    for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o)
        if (strcmp(o->keyword, keyword) == 0 && o->val != nullptr)
            v = o->val;
    PQconninfoFree(opts);
    return v;
}

class Pgsql : public ::testing::Test {
protected:
    void SetUp() override
    {
        PGSQL_SETTINGS("pgsql", params_);
        ASSERT_NO_FATAL_FAILURE(connect(conn_, params_));
    }

    static void connect(Conn& conn, const Params& p)
    {
        ASSERT_EQ(conn.open(p), 0);
        int rc = conn.bind(p);
        ASSERT_EQ(rc, 0) << qdltest::describe(conn, rc);
    }

    std::vector<Result> ok(qdl_t* h, const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h, rc);
        return out;
    }

    std::string one_value(qdl_t* h, const std::string& sql)
    {
        auto out = ok(h, sql);
        if (out.size() != 1 || out[0].rows.size() != 1 || !out[0].rows[0][0])
            return "(no value)";
        return *out[0].rows[0][0];
    }

    std::string escaped(const std::string& s)
    {
        std::vector<char> buf(2 * s.size() + 1);
        unsigned long len = buf.size();
        EXPECT_EQ(qdl_escape(conn_, s.data(), s.size(), buf.data(), &len), 0);
        return std::string(buf.data(), len);
    }

    Params params_;
    Conn conn_;
};

TEST_F(Pgsql, QuotedValuesLogInExactlyAndCannotRedirect)
{
    std::string word = random_word();
    Params p = params_;
    p.user = "qdl'u\\ " + word;
    p.database = "qdl'd\\ " + word;
    p.password = word + "'\\ host='elsewhere'";
    ok(conn_, "CREATE ROLE \"" + *p.user + "\" LOGIN PASSWORD '" + escaped(*p.password) + "'");
    ok(conn_, "CREATE DATABASE \"" + p.database + "\"");
    {
        Conn c;
        ASSERT_NO_FATAL_FAILURE(connect(c, p));
        auto out = ok(c, "SELECT current_user, current_database(), inet_server_port()");
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0][0], Value(*p.user));
        EXPECT_EQ(out[0].rows[0][1], Value(p.database));
        EXPECT_EQ(out[0].rows[0][2], Value(*p.port));
        EXPECT_EQ(used(c, "host"), *p.host);
        EXPECT_EQ(used(c, "password"), *p.password);
    }
    ok(conn_, "DROP DATABASE \"" + p.database + "\"");
    ok(conn_, "DROP ROLE \"" + *p.user + "\"");
}

TEST_F(Pgsql, HostAndPortAreQuotedToo)
{
    // A socket directory path needs no name lookup; neither value may end
    // itself and smuggle in keywords.
    Params p = params_;
    p.host = "/nonexistent/a'b\\ port='1";
    p.port = "5'4\\ host='x";
    Conn c;
    ASSERT_EQ(c.open(p), 0);
    int rc = c.bind(p);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), -1);
    EXPECT_EQ(used(c, "host"), *p.host);
    EXPECT_EQ(used(c, "port"), *p.port);
}

// Length of " key='value'" as the connection text writes it.
size_t piece_len(const std::string& piece, const std::string& value)
{
    size_t n = piece.size() + value.size() + 2;
    for (char ch : value)
        n += ch == '\'' || ch == '\\';
    return n;
}

TEST_F(Pgsql, TextOf511IsSentAnd512IsRefused)
{
    // Leading zeros in the port lengthen the text without changing where
    // it leads.
    size_t rest = piece_len("host=", *params_.host) + piece_len(" dbname=", params_.database) +
                  piece_len(" user=", *params_.user) + piece_len(" password=", *params_.password) +
                  piece_len(" port=", *params_.port);
    ASSERT_LT(rest, 511u);
    for (size_t total : {511u, 512u}) {
        Params p = params_;
        p.port = std::string(total - rest, '0') + *params_.port;
        Conn c;
        ASSERT_EQ(c.open(p), 0);
        int rc = c.bind(p);
        if (total == 511) {
            EXPECT_EQ(rc, 0) << qdltest::describe(c, rc);
            EXPECT_EQ(one_value(c, "SELECT 7"), "7");
        } else {
            EXPECT_EQ(rc, -QDL_ERR_SIZE);
            EXPECT_EQ(c.get()->generic, nullptr) << "no connection may be attempted";
        }
    }
    // An overlong host is reported by bind, not init.
    Params p = params_;
    p.host = std::string(600, 'h');
    Conn c;
    ASSERT_EQ(c.open(p), 0);
    EXPECT_EQ(c.bind(p), -QDL_ERR_SIZE);
}

TEST_F(Pgsql, PasswordIsWipedFromTheTextAfterConnecting)
{
    pgconn* pc = static_cast<pgconn*>(conn_.get()->aux);
    std::string hostport = "host='" + *params_.host + "' port='" + *params_.port + "'";
    EXPECT_EQ(std::string(pc->info, static_cast<size_t>(pc->infolen)), hostport);
    for (size_t i = static_cast<size_t>(pc->infolen); i < sizeof pc->info; ++i)
        ASSERT_EQ(pc->info[i], '\0') << "byte " << i;
}

TEST_F(Pgsql, FailedBindKeepsTheReasonUntilUnbind)
{
    Params p = params_;
    p.password = *params_.password + "x";
    Conn c;
    ASSERT_EQ(c.open(p), 0);
    int rc = c.bind(p);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), -1);
    EXPECT_NE(c.error(rc).find("password authentication failed"), std::string::npos) << c.error(rc);
    // A second bind without unbind replaces the failed object (no leak).
    rc = c.bind(params_);
    ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
    EXPECT_EQ(one_value(c, "SELECT 1"), "1");
    EXPECT_EQ(qdl_unbind(c), 0);
    EXPECT_EQ(qdl_error(c, -QDL_ERR_BACKEND), nullptr);
}

struct TlsCase {
    const char* row;
    int tls;
    bool connects;
    const char* ssl; // pg_stat_ssl.ssl of the session
};

TEST_F(Pgsql, TlsAndConnectTimeLimit)
{
    const TlsCase cases[] = {
        {"pgsql-tls", QDL_TLS_ALWAYS, true, "1"},
        {"pgsql", QDL_TLS_ALWAYS, false, nullptr},
        {"pgsql", QDL_TLS_TRY, true, "0"},
    };
    for (const TlsCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.row) + " tls " + std::to_string(tc.tls));
        Params p;
        PGSQL_SETTINGS(tc.row, p);
        Conn c;
        ASSERT_EQ(c.open(p), 0);
        int tls = tc.tls, limit = 7;
        ASSERT_EQ(qdl_set_option(c, QDL_OPT_TLS, &tls), 0);
        ASSERT_EQ(qdl_set_option(c, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
        int rc = c.bind(p);
        EXPECT_EQ(used(c, "connect_timeout"), "7");
        if (tc.tls == QDL_TLS_ALWAYS) {
            EXPECT_EQ(used(c, "sslmode"), "require");
        }
        if (!tc.connects) {
            EXPECT_EQ(rc, -QDL_ERR_BACKEND);
            EXPECT_EQ(qdl_error_type(c, rc), -1);
            continue;
        }
        ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
        EXPECT_EQ(one_value(c, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), tc.ssl);
    }
}

TEST_F(Pgsql, TimeLimitZeroWhileAStatementRuns)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT pg_sleep(1), 42", 0), 0);
    // The connection is busy with that text until its results are read.
    EXPECT_EQ(qdl_query(conn_, "SELECT 1", 0), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, -QDL_ERR_BACKEND), 1);
    struct timeval zero = {0, 0};
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(conn_, &r, &zero, 0), QDL_RES_TIMEOUT);
    EXPECT_EQ(r, nullptr);
    struct timeval bad = {0, 1000000};
    EXPECT_EQ(qdl_result(conn_, &r, &bad, 0), -QDL_ERR_RESULT);
    struct timeval later = {30, 0};
    int rc = qdl_result(conn_, &r, &later, 0);
    ASSERT_EQ(rc, QDL_RES_ROWS) << qdltest::describe(conn_, rc);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 1), "42");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, &zero, 0), QDL_RES_DONE);
}

TEST_F(Pgsql, WaitWorksWithManyDescriptorsOpen)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 1200) {
        if (lim.rlim_max < 1200)
            GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
        lim.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    std::vector<int> fds;
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    while (fds.size() < 1100)
        fds.push_back(dup(devnull));
    {
        Conn c;
        ASSERT_NO_FATAL_FAILURE(connect(c, params_));
        EXPECT_GE(PQsocket(static_cast<PGconn*>(c.get()->generic)), 1024);
        std::vector<Result> out;
        struct timeval tv = {0, 50000};
        int rc = qdltest::run(c, "SELECT pg_sleep(0.3), 'woke'", out, &tv);
        ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0][1], Value("woke"));
    }
    for (int fd : fds)
        close(fd);
    close(devnull);
}

struct TextCase {
    const char* sql;
    std::vector<int> statuses;
    std::vector<uint64_t> affected;
};

TEST_F(Pgsql, ResultsOfOneText)
{
    const TextCase cases[] = {
        {"SELECT 1; SELECT 2", {QDL_RES_ROWS, QDL_RES_ROWS}, {1, 1}},
        {"", {QDL_RES_NOROWS}, {0}},
        {"CREATE TEMP TABLE t3 (a int); INSERT INTO t3 VALUES (1), (2), (3);"
         " UPDATE t3 SET a = a + 1; SELECT a FROM t3 WHERE false; DROP TABLE t3",
         {QDL_RES_NOROWS, QDL_RES_NOROWS, QDL_RES_NOROWS, QDL_RES_ROWS, QDL_RES_NOROWS},
         {0, 3, 3, 0, 0}},
        // No operation can feed or read COPY data: it ends at once with
        // its own outcome.
        {"COPY (SELECT g FROM generate_series(1, 4) g) TO STDOUT; SELECT 5",
         {QDL_RES_NOROWS, QDL_RES_ROWS},
         {4, 1}},
    };
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(tc.sql);
        auto out = ok(conn_, tc.sql);
        ASSERT_EQ(out.size(), tc.statuses.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].status, tc.statuses[i]) << i;
            EXPECT_TRUE(out[i].has_handle) << i;
            EXPECT_EQ(out[i].affected, tc.affected[i]) << i;
        }
    }
}

TEST_F(Pgsql, TextIsTakenByItsLength)
{
    // Only the first eight bytes are the text.
    auto out = ok(conn_, std::string("SELECT 1; SELECT 2", 8));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
    // The server takes no NUL; running the part before it would run
    // another statement.
    std::string with_nul("CREATE TEMP TABLE n1 (a int)\0; SELECT 1", 39);
    EXPECT_EQ(qdl_query(conn_, with_nul.data(), with_nul.size()), -QDL_ERR_PARAM);
    EXPECT_EQ(one_value(conn_, "SELECT count(*) FROM pg_class WHERE relname = 'n1'"), "0");
}

TEST_F(Pgsql, FailingStatementsAndTheirClasses)
{
    // A syntax error ends the text: nothing after it runs.
    ASSERT_EQ(qdl_query(conn_, "SELEC 1; SELECT 2", 0), 0);
    qdl_result_t* r = nullptr;
    int rc = qdl_result(conn_, &r, nullptr, 0);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_NE(conn_.error(rc).find("syntax error"), std::string::npos) << conn_.error(rc);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(one_value(conn_, "SELECT 3"), "3");

    // COPY FROM STDIN is refused, and the connection goes on.
    std::vector<Result> out;
    rc = qdltest::run(conn_, "CREATE TEMP TABLE c1 (a int); COPY c1 FROM STDIN", out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_EQ(one_value(conn_, "SELECT 4"), "4");
}

TEST_F(Pgsql, TerminatedSessionIsFatalAndRebindRecovers)
{
    std::string pid = one_value(conn_, "SELECT pg_backend_pid()");
    {
        Conn killer;
        ASSERT_NO_FATAL_FAILURE(connect(killer, params_));
        EXPECT_EQ(one_value(killer, "SELECT pg_terminate_backend(" + pid + ", 10000)"), "1");
    }
    std::vector<Result> out;
    int rc = qdltest::run(conn_, "SELECT 1", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), -1) << conn_.error(rc);
    // Waiting on a lost connection answers as well (no socket any more).
    qdl_result_t* r = nullptr;
    struct timeval tv = {1, 0};
    rc = qdl_result(conn_, &r, &tv, 0);
    EXPECT_TRUE(rc == QDL_RES_DONE || (rc == -QDL_ERR_BACKEND && qdl_error_type(conn_, rc) == -1))
        << rc;
    EXPECT_EQ(qdl_unbind(conn_), 0);
    rc = conn_.bind(params_);
    ASSERT_EQ(rc, 0) << qdltest::describe(conn_, rc);
    EXPECT_NE(one_value(conn_, "SELECT pg_backend_pid()"), pid);
}

struct TypeCase {
    const char* expr;
    int type;
    Value value; // nullopt: not checked
};

TEST_F(Pgsql, TypesAndValues)
{
    const TypeCase cases[] = {
        {"true", QDL_TYPE_BOOLEAN, Value("1")},
        {"false", QDL_TYPE_BOOLEAN, Value("0")},
        {"'x'::\"char\"", QDL_TYPE_CHAR, Value("x")},
        {"'ab'::char(3)", QDL_TYPE_CHAR, Value("ab ")},
        {"9000000000::int8", QDL_TYPE_BIGINT, Value("9000000000")},
        {"-2::int2", QDL_TYPE_SMALLINT, Value("-2")},
        {"4::int4", QDL_TYPE_INTEGER, Value("4")},
        {"'long'::text", QDL_TYPE_CLOB, Value("long")},
        {"''::text", QDL_TYPE_CLOB, Value("")},
        {"1.5::float4", QDL_TYPE_REAL, Value("1.5")},
        {"2.5::float8", QDL_TYPE_DOUBLE, Value("2.5")},
        {"'v'::varchar(5)", QDL_TYPE_VARCHAR, Value("v")},
        {"'2024-02-29'::date", QDL_TYPE_DATE, Value("2024-02-29")},
        {"'12:34:56'::time", QDL_TYPE_TIME, Value("12:34:56")},
        {"'2024-02-29 12:34:56'::timestamp", QDL_TYPE_TIMESTAMP, Value("2024-02-29 12:34:56")},
        {"now()", QDL_TYPE_TIMESTAMPTZ, std::nullopt},
        {"'1 day'::interval", QDL_TYPE_INTERVAL, Value("1 day")},
        {"'12:00+02'::timetz", QDL_TYPE_TIMETZ, Value("12:00:00+02")},
        {"12.50::numeric(6,2)", QDL_TYPE_DECIMAL, Value("12.50")},
        {"'\\x0102'::bytea", QDL_TYPE_UNKNOWN, Value("\\x0102")},
        {"ARRAY[1, 2]", QDL_TYPE_UNKNOWN, Value("{1,2}")},
    };
    std::string sql = "SELECT ";
    for (size_t i = 0; i < std::size(cases); ++i)
        sql += std::string(i ? ", " : "") + cases[i].expr;
    auto out = ok(conn_, sql + ", NULL::bool, NULL::text");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    const auto& row = out[0].rows[0];
    ASSERT_EQ(row.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(out[0].types[i], cases[i].type) << cases[i].expr;
        EXPECT_TRUE(row[i].has_value()) << cases[i].expr;
        if (cases[i].value) {
            EXPECT_EQ(row[i], cases[i].value) << cases[i].expr;
        }
    }
    EXPECT_FALSE(row[std::size(cases)].has_value());
    EXPECT_FALSE(row[std::size(cases) + 1].has_value());

    // A column of the pseudo-type anyarray.
    out = ok(conn_, "SELECT most_common_vals FROM pg_stats LIMIT 0");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].types.size(), 1u);
    EXPECT_EQ(out[0].types[0], QDL_TYPE_ARRAY);
}

TEST_F(Pgsql, BooleanTextIsChangedOnceAndPositionsOutOfRange)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT true AS b, NULL::text AS n", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    // Before the first row there is no current value.
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(qdl_field_value(r, 0), "1");
        EXPECT_EQ(qdl_field_length(r, 0), 1u);
    }
    EXPECT_EQ(qdl_field_value(r, 1), nullptr);
    EXPECT_EQ(qdl_field_length(r, 1), 0u);
    for (unsigned long pos : {2ul, 1ul << 32}) {
        EXPECT_EQ(qdl_column_name(r, pos), nullptr) << pos;
        EXPECT_EQ(qdl_column_type(r, pos), QDL_TYPE_UNKNOWN) << pos;
        EXPECT_EQ(qdl_field_value(r, pos), nullptr) << pos;
        EXPECT_EQ(qdl_field_length(r, pos), 0u) << pos;
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

TEST_F(Pgsql, EscapingFollowsTheSession)
{
    const std::string s = "a'b\\c";
    char buf[11];
    unsigned long len = 2 * s.size();
    EXPECT_EQ(qdl_escape(conn_, s.data(), s.size(), buf, &len), -QDL_ERR_SIZE);
    len = 2 * s.size() + 1;
    ASSERT_EQ(qdl_escape(conn_, s.data(), s.size(), buf, &len), 0);
    // standard_conforming_strings is on: only the quote is doubled.
    EXPECT_EQ(std::string(buf, len), "a''b\\c");
    // An incomplete UTF-8 sequence is refused by libpq.
    const char bad[] = "x\xc3";
    len = sizeof buf;
    EXPECT_EQ(qdl_escape(conn_, bad, 2, buf, &len), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, -QDL_ERR_BACKEND), 1);
    // Without a connection object there is no session to follow.
    Conn unbound;
    ASSERT_EQ(unbound.open(params_), 0);
    len = sizeof buf;
    EXPECT_EQ(qdl_escape(unbound, s.data(), s.size(), buf, &len), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_query(unbound, "SELECT 1", 0), -QDL_ERR_PARAM);
}

struct OptionCase {
    unsigned int option;
    int read;   // what get_option writes, or the negated code it returns
    int value;  // written with set_option
    int answer; // of set_option
};

TEST_F(Pgsql, Options)
{
    const OptionCase cases[] = {
        {QDL_OPT_API_VERSION, 10200, 1, -QDL_ERR_OPTRO},
        {QDL_OPT_THREAD_SAFE, 1, 1, -QDL_ERR_OPTRO},
        {QDL_OPT_TLS, 1, QDL_TLS_TRY, 0},
        {QDL_OPT_MULTI_STATEMENTS, 1, 1, 0},
        {QDL_OPT_MULTI_STATEMENTS, 1, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_PAGED_RESULTS, 0, 1, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 0, 1, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, 1, 5, 0},
        {QDL_OPT_MODE, -QDL_ERR_OPTION, 1, -QDL_ERR_OPTION},
        {99, -QDL_ERR_OPTION, 1, -QDL_ERR_OPTION},
    };
    for (const OptionCase& oc : cases) {
        SCOPED_TRACE("option " + std::to_string(oc.option));
        int v = -12345;
        int rc = qdl_get_option(conn_, oc.option, &v);
        if (oc.read < 0) {
            EXPECT_EQ(rc, oc.read);
        } else {
            EXPECT_EQ(v, oc.read);
        }
        v = oc.value;
        EXPECT_EQ(qdl_set_option(conn_, oc.option, &v), oc.answer);
    }
}

} // namespace
