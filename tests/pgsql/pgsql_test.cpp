// What only the pgsql backend does, against the servers the test script
// starts: the quoted connection text and its length limit, TLS and the
// connect time limit, the result wait with a time limit (also with many
// descriptors open), reading in single-row mode, failures and their
// classes, COPY, booleans, types, its own escaping, native parameters and
// the prepared-statement cache, cancel (also from a signal handler), the
// server's statement time limit, SQLSTATEs, notices and command tags.
#include "pgsqlbackend.h"
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qdltest::Conn;
using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

namespace {

using Clock = std::chrono::steady_clock;

// A random suffix for names the tests create on the shared server.
std::string random_word()
{
    std::random_device rd;
    std::string w;
    for (int i = 0; i < 10; ++i)
        w += static_cast<char>('a' + rd() % 26);
    return w;
}

PGconn* pg(qdl_t* h)
{
    return static_cast<PGconn*>(h->generic);
}

// The value libpq took for `keyword` on the connection of `h`.
std::string used(qdl_t* h, const char* keyword)
{
    std::string v = "(none)";
    PQconninfoOption* opts = PQconninfo(pg(h));
    for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o)
        if (strcmp(o->keyword, keyword) == 0 && o->val != nullptr)
            v = o->val;
    PQconninfoFree(opts);
    return v;
}

// Reads the text in progress on `h` to its end, `chunk` rows at a time.
int read_text(qdl_t* h, std::vector<Result>& out, unsigned long chunk = 0)
{
    return qdltest::collect(h, out, nullptr, 1000, chunk);
}

// Sends `sql` with `values` and reads it to the end.
int with_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values)
{
    std::vector<Result> out;
    return qdltest::run_params(h, sql, values, out);
}

class Pgsql : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDL_REQUIRE_ROW("pgsql", "pgsql", params_);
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

    // How many statements this session holds prepared under our names.
    std::string prepared(qdl_t* h)
    {
        return one_value(h,
                         "SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'qdl\\_%'");
    }

    Params params_;
    Conn conn_;
};

/* ---- Connecting ------------------------------------------------------- */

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

TEST_F(Pgsql, ValuesWithTheConnectionSyntaxAreTakenLiterally)
{
    // libpq's own syntax inside a value (keywords, a URI, a service) is
    // part of the value: the database is looked up by that name, on the
    // server given, and the failure is the server's.
    const char* databases[] = {
        "postgresql://elsewhere:1/x?host=elsewhere",
        "host=elsewhere port=1",
        "service=nothing",
        "x' host='elsewhere",
        "=\\",
    };
    for (const char* db : databases) {
        SCOPED_TRACE(db);
        Params p = params_;
        p.database = db;
        Conn c;
        ASSERT_EQ(c.open(p), 0);
        int rc = c.bind(p);
        ASSERT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_NE(c.error(rc).find("does not exist"), std::string::npos) << c.error(rc);
        EXPECT_EQ(used(c, "dbname"), db);
        EXPECT_EQ(used(c, "host"), *params_.host);
        EXPECT_EQ(used(c, "port"), *params_.port);
    }
}

TEST_F(Pgsql, HostAndPortAreQuotedAndListsAreRefused)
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
    // A comma makes a list of servers of either: refused at init.
    for (const auto& [host, port] : {std::pair<const char*, const char*>{"a,b", "1"},
                                     {"127.0.0.1", "5432,5433"},
                                     {"/tmp,", nullptr}}) {
        qdl_t* h = nullptr;
        EXPECT_EQ(qdl_init(&h, "pgsql", host, port), -QDL_ERR_PARAM) << host;
        EXPECT_EQ(h, nullptr);
    }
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
    // The server refuses the login before a session exists: no SQLSTATE
    // reaches libpq's connection.
    EXPECT_STREQ(qdl_error_sqlstate(c), "");
    // A second bind without unbind replaces the failed object (no leak).
    rc = c.bind(params_);
    ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
    EXPECT_EQ(one_value(c, "SELECT 1"), "1");
    EXPECT_EQ(qdl_unbind(c), 0);
    // Without a connection object libpq has no text: the library's own.
    EXPECT_STREQ(qdl_error(c, -QDL_ERR_BACKEND), "Backend error occured");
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
        // NEVER adds nothing, so libpq's default (sslmode=prefer) applies:
        // a server that offers TLS gets an encrypted session.
        {"pgsql-tls", QDL_TLS_NEVER, true, "1"},
        {"pgsql", QDL_TLS_NEVER, true, "0"},
    };
    for (const TlsCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.row) + " tls " + std::to_string(tc.tls));
        Params p;
        QDL_REQUIRE_ROW(tc.row, "pgsql", p);
        Conn c;
        ASSERT_EQ(c.open(p), 0);
        int tls = tc.tls, limit = 7;
        ASSERT_EQ(qdl_set_option(c, QDL_OPT_TLS, &tls), 0);
        ASSERT_EQ(qdl_set_option(c, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
        int rc = c.bind(p);
        EXPECT_EQ(used(c, "connect_timeout"), "7");
        EXPECT_EQ(used(c, "sslmode"), tc.tls == QDL_TLS_ALWAYS ? "require" : "prefer");
        if (!tc.connects) {
            EXPECT_EQ(rc, -QDL_ERR_BACKEND);
            EXPECT_EQ(qdl_error_type(c, rc), -1);
            continue;
        }
        ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
        EXPECT_EQ(one_value(c, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), tc.ssl);
    }
}

TEST_F(Pgsql, TlsAlwaysKeepsTheEnvironmentsCertificateCheck)
{
    // PGSSLMODE=verify-full asks libpq to check the server's certificate;
    // QDL_TLS_ALWAYS must not weaken it to sslmode=require.  The test
    // server's certificate is self-signed and no root certificate is
    // given, so a checked login fails.
    Params p;
    QDL_REQUIRE_ROW("pgsql-tls", "pgsql", p);
    std::string roots = qdltest::scratch_dir() + "no-such-root.crt";
    setenv("PGSSLMODE", "verify-full", 1);
    setenv("PGSSLROOTCERT", roots.c_str(), 1);
    Conn c;
    ASSERT_EQ(c.open(p), 0);
    int tls = QDL_TLS_ALWAYS;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_TLS, &tls), 0);
    int rc = c.bind(p);
    EXPECT_EQ(used(c, "sslmode"), "verify-full");
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_NE(std::string(qdl_error(c, rc)).find("root certificate"), std::string::npos)
        << qdl_error(c, rc);
    unsetenv("PGSSLMODE");
    unsetenv("PGSSLROOTCERT");
}

TEST_F(Pgsql, ConnectTimeLimitBoundsTheWholeLogin)
{
    // A listener that accepts (the kernel completes the handshake) and
    // never answers: the limit must cover the wait for the server's first
    // words too, not only the TCP connect.
    qdltest::SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    Params p = params_;
    p.host = "127.0.0.1";
    p.port = silent.port_text();
    Conn c;
    ASSERT_EQ(c.open(p), 0);
    int limit = 2; // libpq's smallest
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
    Clock::time_point start = Clock::now();
    int rc = c.bind(p);
    auto took = Clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), -1);
    EXPECT_LT(took, std::chrono::seconds(limit + 2)) << c.error(rc);
    EXPECT_GE(took, std::chrono::seconds(limit) - std::chrono::milliseconds(100));
}

TEST_F(Pgsql, OptionWrites)
{
    // What the conformance suite leaves to each backend: which values the
    // options it can set take.
    const struct {
        unsigned int option;
        int value;
        int answer;
    } cases[] = {
        {QDL_OPT_MULTI_STATEMENTS, 1, 0},
        {QDL_OPT_MULTI_STATEMENTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_PAGED_RESULTS, 1, 0},
        {QDL_OPT_PAGED_RESULTS, 0, 0},
        {QDL_OPT_COMPRESS, 1, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, 5, 0},
        {QDL_OPT_STATEMENT_TIMEOUT, -1, -QDL_ERR_OPTWR},
        {QDL_OPT_MODE, 1, -QDL_ERR_OPTION},
    };
    for (const auto& oc : cases) {
        SCOPED_TRACE("option " + std::to_string(oc.option) + " = " + std::to_string(oc.value));
        int v = oc.value;
        EXPECT_EQ(qdl_set_option(conn_, oc.option, &v), oc.answer);
    }
}

/* ---- Statements and results ------------------------------------------- */

TEST_F(Pgsql, TimeLimitZeroWhileAStatementRuns)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT pg_sleep(1), 42", 0), 0);
    // The connection is busy with that text until its results are read.
    EXPECT_EQ(qdl_query(conn_, "SELECT 1", 0), -QDL_ERR_PARAM);
    struct timeval zero = {0, 0};
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(conn_, &r, &zero, 0), QDL_RES_TIMEOUT);
    EXPECT_EQ(r, nullptr);
    struct timeval later = {30, 0};
    int rc = qdl_result(conn_, &r, &later, 0);
    ASSERT_EQ(rc, QDL_RES_ROWS) << qdltest::describe(conn_, rc);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 1), "42");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, &zero, 0), QDL_RES_DONE);

    // A limit that cannot be waited for fails the wait (fatal class).
    ASSERT_EQ(qdl_query(conn_, "SELECT pg_sleep(0.2)", 0), 0);
    struct timeval bad = {0, 1000000};
    rc = qdl_result(conn_, &r, &bad, 0);
    EXPECT_EQ(rc, -QDL_ERR_RESULT);
    EXPECT_EQ(qdl_error_type(conn_, rc), -1);
    EXPECT_EQ(qdl_unbind(conn_), 0);
    ASSERT_EQ(conn_.bind(params_), 0);
    EXPECT_EQ(one_value(conn_, "SELECT 8"), "8");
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
        EXPECT_GE(PQsocket(pg(c)), 1024);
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
    std::vector<const char*> tags;
};

TEST_F(Pgsql, ResultsOfOneTextWithCountsAndTags)
{
    const TextCase cases[] = {
        {"SELECT 1; SELECT 2", {QDL_RES_ROWS, QDL_RES_ROWS}, {1, 1}, {"SELECT 1", "SELECT 1"}},
        {"", {QDL_RES_NOROWS}, {0}, {""}},
        {"CREATE TEMP TABLE t3 (a int); INSERT INTO t3 VALUES (1), (2), (3);"
         " UPDATE t3 SET a = a + 1; SELECT a FROM t3 WHERE false; DROP TABLE t3",
         {QDL_RES_NOROWS, QDL_RES_NOROWS, QDL_RES_NOROWS, QDL_RES_ROWS, QDL_RES_NOROWS},
         {0, 3, 3, 0, 0},
         {"CREATE TABLE", "INSERT 0 3", "UPDATE 3", "SELECT 0", "DROP TABLE"}},
        // No operation can feed or read COPY data: it ends at once with
        // its own outcome.
        {"COPY (SELECT g FROM generate_series(1, 4) g) TO STDOUT; SELECT 5",
         {QDL_RES_NOROWS, QDL_RES_ROWS},
         {4, 1},
         {"COPY 4", "SELECT 1"}},
        {"BEGIN; SET LOCAL work_mem = '8MB'; COMMIT",
         {QDL_RES_NOROWS, QDL_RES_NOROWS, QDL_RES_NOROWS},
         {0, 0, 0},
         {"BEGIN", "SET", "COMMIT"}},
    };
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(tc.sql);
        ASSERT_EQ(qdl_query(conn_, tc.sql, 0), 0);
        for (size_t i = 0; i < tc.statuses.size(); ++i) {
            qdl_result_t* r = nullptr;
            int rc = qdl_result(conn_, &r, nullptr, 0);
            ASSERT_EQ(rc, tc.statuses[i]) << i << ": " << qdltest::describe(conn_, rc);
            ASSERT_NE(r, nullptr) << i;
            EXPECT_STREQ(qdl_command_tag(r), tc.tags[i]) << i;
            EXPECT_EQ(qdl_rows_affected(r), tc.affected[i]) << i;
            EXPECT_EQ(qdl_result_finish(r), 0);
        }
        qdl_result_t* r = nullptr;
        EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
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
    // A text longer than the backend's own small copy.
    std::string wide = "SELECT '" + std::string(3000, 'w') + "'";
    EXPECT_EQ(one_value(conn_, wide), std::string(3000, 'w'));
}

TEST_F(Pgsql, FailingStatementsTheirClassesAndSqlstates)
{
    // A syntax error ends the text: nothing after it runs.
    ASSERT_EQ(qdl_query(conn_, "SELEC 1; SELECT 2", 0), 0);
    qdl_result_t* r = nullptr;
    int rc = qdl_result(conn_, &r, nullptr, 0);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "42601");
    EXPECT_EQ(qdl_error_native(conn_), 0);
    EXPECT_NE(conn_.error(rc).find("syntax error"), std::string::npos) << conn_.error(rc);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(one_value(conn_, "SELECT 3"), "3");

    // COPY FROM STDIN is refused, and the connection goes on.
    std::vector<Result> out;
    rc = qdltest::run(conn_, "CREATE TEMP TABLE c1 (a int); COPY c1 FROM STDIN", out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "57014") << "the server cancels the COPY";
    EXPECT_EQ(one_value(conn_, "SELECT 4"), "4");

    // A failure libpq finds itself has no SQLSTATE (none is left over).
    char buf[8];
    unsigned long len = sizeof buf;
    ASSERT_EQ(qdl_escape(conn_, "x\xc3", 2, buf, &len), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "");
}

TEST_F(Pgsql, TerminatedSessionReportsTheServersReason)
{
    // The class is the conformance suite's case; here what the server says.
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
    // Either the server's farewell (admin_shutdown) reached libpq, or the
    // socket was found closed first (no code).
    std::string state = qdl_error_sqlstate(conn_);
    EXPECT_TRUE(state == "57P01" || state.empty()) << state << ": " << conn_.error(rc);
}

/* ---- Reading in single-row mode --------------------------------------- */

TEST_F(Pgsql, ChunkReadsOneRowAtATime)
{
    ASSERT_EQ(qdl_query(conn_, "SELECT g, 'v' || g FROM generate_series(1, 5) g; SELECT 6", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 100), QDL_RES_ROWS);
    EXPECT_EQ(qdl_column_count(r), 2u);
    EXPECT_STREQ(qdl_column_name(r, 1), "?column?");
    EXPECT_EQ(qdl_column_type(r, 0), QDL_TYPE_INTEGER);
    for (int g = 1; g <= 5; ++g) {
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << g;
        // libpq holds this one row only.
        EXPECT_EQ(PQntuples(static_cast<PGresult*>(r->generic)), 1) << g;
        EXPECT_STREQ(qdl_field_value(r, 0), std::to_string(g).c_str());
        EXPECT_STREQ(qdl_field_value(r, 1), ("v" + std::to_string(g)).c_str());
        // The count and the tag are known at the end of the rows.
        EXPECT_EQ(qdl_rows_affected(r), 0u);
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_rows_affected(r), 5u);
    EXPECT_STREQ(qdl_command_tag(r), "SELECT 5");
    EXPECT_EQ(qdl_column_count(r), 2u);
    EXPECT_EQ(qdl_result_finish(r), 0);
    // The mode holds for the whole text, whatever later calls ask.
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "6");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 100), QDL_RES_DONE);

    // Without a chunk the whole result is held.
    ASSERT_EQ(qdl_query(conn_, "SELECT generate_series(1, 3)", 0), 0);
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    EXPECT_EQ(PQntuples(static_cast<PGresult*>(r->generic)), 3);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

TEST_F(Pgsql, AStatementFailingWhileItsRowsAreReadAwayIsReported)
{
    // In single-row mode a statement can fail after its first rows; when
    // the finish reads the rest away, the next qdl_result answers that
    // failure and the rest of the text does not run.
    ok(conn_, "CREATE TEMP TABLE pf (a int)");
    ASSERT_EQ(qdl_query(conn_,
                        "SELECT 1 / (5 - x) FROM generate_series(1, 10) x; INSERT INTO pf "
                        "VALUES (1)",
                        0),
              0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 1), QDL_RES_ROWS);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 1), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, -1), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "22012");
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 1), QDL_RES_DONE);
    EXPECT_EQ(one_value(conn_, "SELECT count(*) FROM pf"), "0");
}

TEST_F(Pgsql, ChunkedRowsEdges)
{
    std::vector<Result> out;
    // No rows; rows left unread are read away by finish; parameters.
    ASSERT_EQ(qdl_query(conn_, "SELECT 1 WHERE false", 0), 0);
    ASSERT_EQ(read_text(conn_, out, 1), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_ROWS);
    EXPECT_TRUE(out[0].rows.empty());

    ASSERT_EQ(qdl_query(conn_, "SELECT generate_series(1, 1000); SELECT 'after'", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 1), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_result_finish(r), 0);
    ASSERT_EQ(read_text(conn_, out, 1), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows, (std::vector<std::vector<Value>>{{Value("after")}}));

    const char* values[] = {"3"};
    ASSERT_EQ(qdl_query_params(conn_, "SELECT generate_series(1, ?::int)", 0, 1, values, nullptr),
              0);
    ASSERT_EQ(read_text(conn_, out, 1), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows.size(), 3u);

    // A statement that fails after some rows: the rows came, then the
    // failure (class 1) from row_fetch; the rest of the text does not run.
    ASSERT_EQ(qdl_query(conn_, "SELECT 10 / (5 - g) FROM generate_series(1, 10) g; SELECT 1", 0),
              0);
    int rc = read_text(conn_, out, 1);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "22012");
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 1), QDL_RES_DONE);
    EXPECT_EQ(one_value(conn_, "SELECT 'goes on'"), "goes on");
}

/* ---- Values ----------------------------------------------------------- */

TEST_F(Pgsql, TypesAndValues)
{
    ok(conn_, "SET TimeZone = 'UTC'");
    std::vector<qdltest::TypeCase> cases = {
        {"BOOLEAN", "true", QDL_TYPE_BOOLEAN, "1"},
        {"BOOLEAN", "false", QDL_TYPE_BOOLEAN, "0"},
        {"\"char\"", "x", QDL_TYPE_CHAR},
        {"CHAR(3)", "ab", QDL_TYPE_CHAR, "ab "},
        {"INT8", "9000000000", QDL_TYPE_BIGINT},
        {"INT2", "-2", QDL_TYPE_SMALLINT},
        {"INT4", "4", QDL_TYPE_INTEGER},
        {"TEXT", "long", QDL_TYPE_CLOB},
        {"TEXT", "", QDL_TYPE_CLOB},
        {"FLOAT4", "1.5", QDL_TYPE_REAL},
        {"FLOAT8", "2.5", QDL_TYPE_DOUBLE},
        {"VARCHAR(5)", "v", QDL_TYPE_VARCHAR},
        {"DATE", "2024-02-29", QDL_TYPE_DATE},
        {"TIME", "12:34:56", QDL_TYPE_TIME},
        {"TIMESTAMP", "2024-02-29 12:34:56.25", QDL_TYPE_TIMESTAMP},
        {"TIMESTAMPTZ", "2024-02-29 12:34:56+02", QDL_TYPE_TIMESTAMPTZ, "2024-02-29 10:34:56+00"},
        {"INTERVAL", "1 day", QDL_TYPE_INTERVAL},
        {"TIMETZ", "12:00+02", QDL_TYPE_TIMETZ, "12:00:00+02"},
        {"NUMERIC(6,2)", "12.5", QDL_TYPE_DECIMAL, "12.50"},
        {"BYTEA", "\\x0102", QDL_TYPE_UNKNOWN},
        {"INT4[]", "{1,2}", QDL_TYPE_UNKNOWN},
        {"JSON", "{\"a\": 1}", QDL_TYPE_UNKNOWN},
    };
    qdltest::check_types(conn_, "CREATE TEMP TABLE", "qdl_types", cases);

    // A column of the pseudo-type anyarray.
    auto out = ok(conn_, "SELECT most_common_vals FROM pg_stats LIMIT 0");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].types.size(), 1u);
    EXPECT_EQ(out[0].types[0], QDL_TYPE_ARRAY);
}

TEST_F(Pgsql, BooleansReadFromTextsOfTheirOwn)
{
    // libpq's storage is left as libpq made it: another reader of the same
    // result (or a thread) sees libpq's text.
    ASSERT_EQ(qdl_query(conn_, "SELECT true AS b, false AS f, 't'::text AS t, ''::text AS e", 0),
              0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(qdl_field_value(r, 0), "1");
        EXPECT_EQ(qdl_field_length(r, 0), 1u);
        EXPECT_STREQ(qdl_field_value(r, 1), "0");
    }
    const PGresult* res = static_cast<const PGresult*>(r->generic);
    EXPECT_STREQ(PQgetvalue(res, 0, 0), "t");
    EXPECT_STREQ(PQgetvalue(res, 0, 1), "f");
    // A text that reads "t" stays "t"; an empty text is no NULL.
    EXPECT_STREQ(qdl_field_value(r, 2), "t");
    ASSERT_NE(qdl_field_value(r, 3), nullptr);
    EXPECT_STREQ(qdl_field_value(r, 3), "");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
}

TEST_F(Pgsql, EscapingFollowsTheSessionAndNeverCuts)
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
    // libpq would stop at a NUL and store the value cut: refused, nothing
    // written.
    memset(buf, '#', sizeof buf);
    len = sizeof buf;
    EXPECT_EQ(qdl_escape(conn_, "ab\0cd", 5, buf, &len), -QDL_ERR_PARAM);
    EXPECT_EQ(len, sizeof buf);
    EXPECT_EQ(buf[0], '#');
    // Without a connection object there is no session to follow.
    Conn unbound;
    ASSERT_EQ(unbound.open(params_), 0);
    len = sizeof buf;
    EXPECT_EQ(qdl_escape(unbound, s.data(), s.size(), buf, &len), -QDL_ERR_PARAM);
}

/* ---- Parameters ------------------------------------------------------- */

TEST_F(Pgsql, PlaceholdersInPostgresqlsQuoting)
{
    // Not placeholders: inside $tag$ and $$ texts, E'' texts with escaped
    // quotes, nested comments, quoted names.  A placeholder next to a name
    // or a number stays a parameter of its own.
    struct Case {
        const char* sql;
        std::vector<Value> values;
        std::vector<Value> row;
    } cases[] = {
        {"SELECT $q$ ? $q$, ?", {Value("p")}, {Value(" ? "), Value("p")}},
        {"SELECT $$?$$ || ?", {Value("p")}, {Value("?p")}},
        {"SELECT E'\\'?', ?", {Value("p")}, {Value("'?"), Value("p")}},
        {"SELECT /* a /* ? */ ? */ ?", {Value("p")}, {Value("p")}},
        {"SELECT 1 AS \"?\", ?", {Value("p")}, {Value("1"), Value("p")}},
        {"SELECT ?::int+1, 2*?", {Value("4"), Value("3")}, {Value("5"), Value("6")}},
        {"SELECT length(?)", {Value("abc")}, {Value("3")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        std::vector<Result> out;
        int rc = qdltest::run_params(conn_, k.sql, k.values, out);
        ASSERT_EQ(rc, 0) << qdltest::describe(conn_, rc);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0], k.row);
    }
}

TEST_F(Pgsql, PlaceholdersFollowTheSessionsStringSyntax)
{
    // With standard_conforming_strings off a backslash escapes in every
    // '...' text: the quote after it does not end the text.
    ok(conn_, "SET standard_conforming_strings = off");
    for (int run = 0; run < 2; ++run) { // sent with the text, then prepared
        std::vector<Result> out;
        int rc = qdltest::run_params(conn_, "SELECT 'it\\'s ?', ?", {Value("v")}, out);
        ASSERT_EQ(rc, 0) << qdltest::describe(conn_, rc);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].rows[0], (std::vector<Value>{Value("it's ?"), Value("v")}));
    }
    ok(conn_, "SET standard_conforming_strings = on");
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run_params(conn_, "SELECT 'a\\', ?", {Value("v")}, out), 0);
    EXPECT_EQ(out[0].rows[0], (std::vector<Value>{Value("a\\"), Value("v")}));
}

TEST_F(Pgsql, ParametersTravelAsTextTheServerConverts)
{
    ok(conn_, "CREATE TEMP TABLE pv (i int, d numeric(8,2), t timestamp, b boolean, j jsonb)");
    // Converted as quoted literals are: blanks around a number, any
    // boolean spelling, JSON text.
    ASSERT_EQ(with_params(conn_, "INSERT INTO pv VALUES (?, ?, ?, ?, ?)",
                          {Value(" 42 "), Value("1.5"), Value("2024-02-29 01:02:03"), Value("yes"),
                           Value("{\"k\": [1, 2]}")}),
              0)
        << qdltest::describe(conn_, -1);
    auto out = ok(conn_, "SELECT i, d, t, b, j FROM pv");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0],
              (std::vector<Value>{Value("42"), Value("1.50"), Value("2024-02-29 01:02:03"),
                                  Value("1"), Value("{\"k\": [1, 2]}")}));
    // Text the column cannot take is the server's refusal, class 1.
    std::vector<Result> res;
    int rc = qdltest::run_params(conn_, "INSERT INTO pv (i) VALUES (?)", {Value("4x")}, res);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "22P02");
    // Where nothing settles a parameter's type, the server does not guess
    // (it would take a quoted literal as text).
    rc = qdltest::run_params(conn_, "SELECT ? IS NULL", {Value("x")}, res);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "42P18");
    ASSERT_EQ(qdltest::run_params(conn_, "SELECT ?::text IS NULL", {Value("x")}, res), 0);
    EXPECT_EQ(res[0].rows[0][0], Value("0"));
    // Values are taken by their lengths, not by a NUL after them.
    const char buffer[] = "12345";
    const char* values[] = {buffer, buffer + 2};
    const unsigned long lengths[] = {2, 1};
    ASSERT_EQ(qdl_query_params(conn_, "SELECT ?, ?", 0, 2, values, lengths), 0);
    ASSERT_EQ(read_text(conn_, res), 0);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].rows[0], (std::vector<Value>{Value("12"), Value("3")}));
    // A NUL cannot travel in a text parameter: refused before anything is
    // sent.
    const char nul[] = "a\0b";
    const char* nul_values[] = {nul};
    const unsigned long nul_len[] = {3};
    EXPECT_EQ(qdl_query_params(conn_, "INSERT INTO pv (i) VALUES (?)", 0, 1, nul_values, nul_len),
              -QDL_ERR_PARAM);
    EXPECT_EQ(one_value(conn_, "SELECT count(*) FROM pv"), "1");
}

TEST_F(Pgsql, TheSameTextIsPreparedOnceAndKeptInACache)
{
    ok(conn_, "CREATE TEMP TABLE pc (id int, s text)");
    const std::string insert = "INSERT INTO pc VALUES (?, ?)";
    // Run once: sent with the text, nothing prepared.
    ASSERT_EQ(with_params(conn_, insert, {Value("1"), Value("a")}), 0);
    EXPECT_EQ(prepared(conn_), "0");
    // Run again: prepared once and executed by name from then on.
    for (int i = 2; i <= 5; ++i)
        ASSERT_EQ(with_params(conn_, insert, {Value(std::to_string(i)), Value("b")}), 0);
    EXPECT_EQ(prepared(conn_), "1");
    EXPECT_EQ(one_value(conn_, "SELECT statement FROM pg_prepared_statements"),
              "INSERT INTO pc VALUES ($1, $2)");
    EXPECT_EQ(one_value(conn_, "SELECT count(*) FROM pc"), "5");
    // Many texts: the cache keeps a few, giving up the longest unused on
    // the server too.
    for (int k = 0; k < 40; ++k)
        for (int twice = 0; twice < 2; ++twice)
            ASSERT_EQ(with_params(conn_, "SELECT ?::int + " + std::to_string(k), {Value("1")}), 0);
    EXPECT_EQ(prepared(conn_), std::to_string(pgconn::cache_size));
    // A statement taken away behind the cache's back is prepared again.
    ok(conn_, "DEALLOCATE ALL");
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run_params(conn_, "SELECT ?::int + 39", {Value("1")}, out), 0)
        << qdltest::describe(conn_, -1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("40"));
    EXPECT_EQ(prepared(conn_), "1");
    // Unbind drops the cache with the session.
    EXPECT_EQ(qdl_unbind(conn_), 0);
    ASSERT_EQ(conn_.bind(params_), 0);
    ASSERT_EQ(qdltest::run_params(conn_, "SELECT ?::int + 39", {Value("2")}, out), 0);
    EXPECT_EQ(out[0].rows[0][0], Value("41"));
    EXPECT_EQ(prepared(conn_), "0") << "run once on the new session";
}

TEST_F(Pgsql, AStatementFoundStaleIsPreparedAgainOnce)
{
    ok(conn_, "CREATE TEMP TABLE ps (id int, a text)");
    ok(conn_, "INSERT INTO ps VALUES (1, 'one')");
    const std::string select = "SELECT * FROM ps WHERE id = ?";
    std::vector<Result> out;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(qdltest::run_params(conn_, select, {Value("1")}, out), 0);
    ASSERT_EQ(prepared(conn_), "1");
    // The result type changes: "cached plan must not change result type".
    ok(conn_, "ALTER TABLE ps ADD b int DEFAULT 7");
    int rc = qdltest::run_params(conn_, select, {Value("1")}, out);
    ASSERT_EQ(rc, 0) << qdltest::describe(conn_, rc);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows[0], (std::vector<Value>{Value("1"), Value("one"), Value("7")}));
    EXPECT_EQ(prepared(conn_), "1") << "the stale statement was given up";

    // Inside a transaction block the failure has aborted the block: it is
    // the caller's, and after the block the text is prepared again.
    ok(conn_, "BEGIN");
    ok(conn_, "ALTER TABLE ps ADD c int DEFAULT 8");
    rc = qdltest::run_params(conn_, select, {Value("1")}, out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "0A000") << qdltest::describe(conn_, rc);
    ok(conn_, "ROLLBACK");
    for (int i = 0; i < 2; ++i) {
        rc = qdltest::run_params(conn_, select, {Value("1")}, out);
        ASSERT_EQ(rc, 0) << qdltest::describe(conn_, rc);
        EXPECT_EQ(out[0].rows[0].size(), 3u);
    }
    EXPECT_EQ(prepared(conn_), "1") << "the stale one was given up after the block";
}

/* ---- Cancel, time limits, notices -------------------------------------- */

qdl_t* signal_target = nullptr;

extern "C" void cancel_on_signal(int)
{
    qdl_cancel(signal_target);
}

TEST_F(Pgsql, CancelFromASignalHandler)
{
    ok(conn_, "CREATE TEMP TABLE kept (a int)");
    signal_target = conn_;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = cancel_on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval at = {{0, 0}, {0, 300000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &at, nullptr), 0);
    Clock::time_point start = Clock::now();
    std::vector<Result> out;
    int rc = qdltest::run(conn_, "SELECT pg_sleep(10)", out);
    auto took = Clock::now() - start;
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "57014") << qdltest::describe(conn_, rc);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(one_value(conn_, "SELECT count(*) FROM kept"), "0") << "the session stays";
}

TEST_F(Pgsql, CancelReachesAStatementBeingPrepared)
{
    // Preparing a text run again waits for the locks its tables need: a
    // cancel meanwhile must stop it, as it stops a statement.
    std::string t = "qdl_lock_" + random_word();
    ok(conn_, "CREATE TABLE " + t + " (a int)");
    const std::string select = "SELECT a FROM " + t + " WHERE a = ?";
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run_params(conn_, select, {Value("1")}, out), 0); // run once
    Conn locker;
    ASSERT_NO_FATAL_FAILURE(connect(locker, params_));
    ok(locker, "BEGIN");
    ok(locker, "LOCK TABLE " + t + " IN ACCESS EXCLUSIVE MODE");
    std::atomic<bool> returned{false};
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(qdl_cancel(conn_), 0);
        // Without the cancel taking effect the call returns only after
        // the lock goes, three seconds later.
        for (int i = 0; i < 300 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<Result> ignored;
        qdltest::run(locker, "ROLLBACK", ignored);
    });
    Clock::time_point start = Clock::now();
    int rc = qdltest::run_params(conn_, select, {Value("1")}, out);
    auto took = Clock::now() - start;
    returned = true;
    helper.join();
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "57014") << qdltest::describe(conn_, rc);
    EXPECT_LT(took, std::chrono::seconds(2));
    ASSERT_EQ(qdltest::run_params(conn_, select, {Value("1")}, out), 0) << "prepared later";
    ok(conn_, "DROP TABLE " + t);
}

TEST_F(Pgsql, StatementTimeLimitIsTheServersAndSurvivesABlock)
{
    // Before bind: set on the server once connected.
    Conn c;
    ASSERT_EQ(c.open(params_), 0);
    int ms = 300;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    ASSERT_EQ(c.bind(params_), 0);
    EXPECT_EQ(one_value(c, "SHOW statement_timeout"), "300ms");
    std::vector<Result> out;
    int rc = qdltest::run(c, "SELECT pg_sleep(5)", out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(c), "57014");

    // Set inside a block that is rolled back: the server's undo is undone.
    ok(c, "BEGIN");
    ms = 400;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    EXPECT_EQ(one_value(c, "SHOW statement_timeout"), "400ms");
    ok(c, "ROLLBACK");
    EXPECT_EQ(one_value(c, "SHOW statement_timeout"), "400ms");

    // Set in a failed block (which takes no statement): after the block.
    ok(c, "BEGIN");
    EXPECT_LT(qdltest::run(c, "SELECT 1/0", out), 0);
    ms = 500;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    ok(c, "ROLLBACK");
    EXPECT_EQ(one_value(c, "SHOW statement_timeout"), "500ms");

    // Set while a text is in progress: before the next text.
    ASSERT_EQ(qdl_query(c, "SELECT 1; SELECT 2", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(c, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_result_finish(r), 0);
    ms = 0;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    ASSERT_EQ(read_text(c, out), 0);
    EXPECT_EQ(one_value(c, "SHOW statement_timeout"), "0");
}

TEST_F(Pgsql, NoticesGoToTheReceiverOrAreDropped)
{
    std::vector<std::string> got;
    auto receiver = [](void* arg, const char* text) {
        static_cast<std::vector<std::string>*>(arg)->push_back(text);
    };
    const std::string raise =
        "DO $$ BEGIN RAISE NOTICE 'hello %', 1; RAISE WARNING 'careful'; END $$";
    ok(conn_, raise); // dropped by default
    ASSERT_EQ(qdl_set_notice(conn_, receiver, &got), 0);
    ok(conn_, raise);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("NOTICE:  hello 1"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("WARNING:  careful"), std::string::npos) << got[1];
    ASSERT_EQ(qdl_set_notice(conn_, nullptr, nullptr), 0);
    ok(conn_, raise);
    EXPECT_EQ(got.size(), 2u);
    // Set before bind, it holds for the session made later.
    Conn c;
    ASSERT_EQ(c.open(params_), 0);
    ASSERT_EQ(qdl_set_notice(c, receiver, &got), 0);
    ASSERT_EQ(c.bind(params_), 0);
    ok(c, "DROP TABLE IF EXISTS qdl_no_such_table");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[2].find("does not exist, skipping"), std::string::npos) << got[2];
}

/* ---- Threads ---------------------------------------------------------- */

using PgsqlThreads = Pgsql;

TEST_F(PgsqlThreads, CancelRacesStatementsAndUnbind)
{
    // One thread cancels again and again while the connection's own thread
    // binds, runs statements and unbinds: nothing crashes, every failure
    // is a cancel or none, and the cancel object is never used freed.
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread canceller([&] {
        while (!stop) {
            if (qdl_cancel(conn_) < 0)
                ++refused;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int round = 0; round < 30; ++round) {
        std::vector<Result> out;
        int rc = qdltest::run(conn_, "SELECT pg_sleep(0.01)", out);
        if (rc < 0) {
            EXPECT_EQ(qdl_error_type(conn_, rc), 1) << qdltest::describe(conn_, rc);
        }
        ASSERT_EQ(qdl_unbind(conn_), 0);
        ASSERT_EQ(conn_.bind(params_), 0);
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(one_value(conn_, "SELECT 'alive'"), "alive");
}

} // namespace
