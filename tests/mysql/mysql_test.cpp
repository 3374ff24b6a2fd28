// What only the mysql backend does, against the real MariaDB servers of
// the test script (a plain one and one with TLS): port and socket hosts,
// the SQL mode statement and the strictness it keeps, TLS, escaping,
// several statements, stored and streamed row sets, the type table, error
// classes and codes, qdl_result's time limit, parameters read with the
// session's quoting, notices, cancel over TLS and the socket, the server's
// statement time limit, and the start and shutdown of the client library
// from many threads.
#include "mysqlbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qdltest::Conn;
using qdltest::Params;
using qdltest::Result;
using qdltest::Value;
using Clock = std::chrono::steady_clock;

// The backend's calls of the library's shutdown functions, counted here
// and passed on to the library.
namespace {
std::atomic<int> server_ends{0};
std::atomic<int> thread_ends{0};
template <typename Fn> Fn next_symbol(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" __attribute__((visibility("default"))) void mysql_server_end(void)
{
    ++server_ends;
    static auto real = next_symbol<void (*)(void)>("mysql_server_end");
    real();
}

extern "C" __attribute__((visibility("default"))) void mysql_thread_end(void)
{
    ++thread_ends;
    static auto real = next_symbol<void (*)(void)>("mysql_thread_end");
    real();
}

namespace {

class Mysql : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDL_REQUIRE_ROW("mysql", "mysql", plain_);
        if (!qdltest::env_params("mysql-tls", "mysql", tls_) && qdltest::required("mysql"))
            FAIL() << "the TLS server's settings (QDL_TEST_MYSQL_TLS_*) are missing";
    }

    // Opens a connection, lets `setup` set options, binds it.
    Conn& connect(const Params& p, const std::function<void(qdl_t*)>& setup = {})
    {
        conns_.push_back(std::make_unique<Conn>());
        Conn& c = *conns_.back();
        EXPECT_EQ(c.open(p), 0);
        if (setup)
            setup(c);
        int rc = c.bind(p);
        EXPECT_EQ(rc, 0) << qdltest::describe(c, rc);
        return c;
    }

    Conn& connect_mode(const char* mode)
    {
        return connect(plain_, [&](qdl_t* h) {
            EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, const_cast<char*>(mode)), 0);
        });
    }

    static std::vector<Result> ok(qdl_t* h, const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h, rc);
        return out;
    }

    // The first value of the last result of `sql`.
    static Value scalar(qdl_t* h, const std::string& sql)
    {
        auto out = ok(h, sql);
        if (out.empty() || out.back().rows.empty() || out.back().rows[0].empty())
            return Value("(no value)");
        return out.back().rows[0][0];
    }

    // A session status counter ("Com_set_option", ...).
    static long status(qdl_t* h, const std::string& name)
    {
        auto out = ok(h, "SHOW SESSION STATUS LIKE '" + name + "'");
        if (out.size() != 1 || out[0].rows.size() != 1 || !out[0].rows[0][1])
            return -1;
        return std::stol(*out[0].rows[0][1]);
    }

    static void set_int(qdl_t* h, unsigned int option, int v)
    {
        EXPECT_EQ(qdl_set_option(h, option, &v), 0) << option;
    }

    // The session's TLS cipher: empty on a plain connection.
    static std::string cipher(qdl_t* h)
    {
        auto out = ok(h, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        if (out.empty() || out[0].rows.empty() || !out[0].rows[0][1])
            return "(no answer)";
        return *out[0].rows[0][1];
    }

    // Starts `sql` and takes its first result (chunk rows at a time).
    static qdl_result_t* first_result(qdl_t* h, const std::string& sql, unsigned long chunk)
    {
        qdl_result_t* r = nullptr;
        EXPECT_EQ(qdl_query(h, sql.c_str(), 0), 0) << qdltest::describe(h, -1);
        int rc = qdl_result(h, &r, nullptr, chunk);
        EXPECT_EQ(rc, QDL_RES_ROWS) << qdltest::describe(h, rc);
        return r;
    }

    // Runs a text through qdl_query_params and collects its results.
    static int with_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values,
                           std::vector<std::vector<Value>>* rows = nullptr)
    {
        std::vector<const char*> v;
        std::vector<unsigned long> len;
        for (const Value& x : values) {
            v.push_back(x ? x->data() : nullptr);
            len.push_back(x ? static_cast<unsigned long>(x->size()) : 0);
        }
        int rc = qdl_query_params(h, sql.data(), sql.size(), v.size(), v.data(), len.data());
        if (rc < 0)
            return rc;
        for (;;) {
            qdl_result_t* r = nullptr;
            rc = qdl_result(h, &r, nullptr, 0);
            if (rc <= 0)
                return rc;
            while (rc == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT && rows != nullptr) {
                std::vector<Value> row;
                for (unsigned long i = 0; i < qdl_column_count(r); ++i) {
                    const char* f = qdl_field_value(r, i);
                    row.push_back(f ? Value(std::string(f, qdl_field_length(r, i))) : Value());
                }
                rows->push_back(row);
            }
            if (r != nullptr)
                qdl_result_finish(r);
        }
    }

    Params plain_, tls_;
    std::vector<std::unique_ptr<Conn>> conns_;
};

TEST_F(Mysql, PortTexts)
{
    struct Case {
        const char* port;
        int rc;
        unsigned int stored;
    } cases[] = {
        {"3306", 0, 3306},
        {"33x6", -QDL_ERR_PARAM, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"-1", -QDL_ERR_PARAM, 0},
        {" 3306", -QDL_ERR_PARAM, 0},
        {"70000", -QDL_ERR_PARAM, 0},
    };
    for (const Case& c : cases) {
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "mysql", "127.0.0.1", c.port), c.rc) << (c.port ? c.port : "(null)");
        if (h == nullptr)
            continue;
        EXPECT_EQ(static_cast<myconn*>(h->aux)->port, c.stored);
        EXPECT_EQ(qdl_finish(h), 0);
    }
}

TEST_F(Mysql, HostWithSlashIsTheServerSocket)
{
    auto sock = qdltest::env("QDL_TEST_MYSQL_SOCKET");
    ASSERT_TRUE(sock) << "QDL_TEST_MYSQL_SOCKET is not set";
    Params p = plain_;
    p.host = *sock;
    p.port.reset();
    Conn& c = connect(p);
    // A socket login is the user's localhost account; TCP would be 127.0.0.1.
    EXPECT_EQ(scalar(c, "SELECT CURRENT_USER()"), Value(*p.user + "@localhost"));
}

TEST_F(Mysql, SqlModeStatement)
{
    // The server's own mode, and what the default adds to it.
    Conn& own = connect_mode("");
    Value global = scalar(own, "SELECT @@GLOBAL.sql_mode");
    ok(own, "SET SESSION sql_mode = CONCAT(@@GLOBAL.sql_mode, ',ANSI')");
    Value with_ansi = scalar(own, "SELECT @@SESSION.sql_mode");
    ASSERT_TRUE(global && global->find("STRICT_TRANS_TABLES") != std::string::npos) << *global;
    struct Case {
        const char* mode; // null: not set
        Value session;
        long set_statements;
    } cases[] = {
        {nullptr, with_ansi, 1},
        {"", global, 0},
        {"ANSI_QUOTES,NO_ZERO_DATE", Value("ANSI_QUOTES,NO_ZERO_DATE"), 1},
        {"ANSI", Value("REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI"), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode ? k.mode : "(unset)");
        Conn& c = k.mode != nullptr ? connect_mode(k.mode) : connect(plain_);
        EXPECT_EQ(scalar(c, "SELECT @@SESSION.sql_mode"), k.session);
        EXPECT_EQ(status(c, "Com_set_option"), k.set_statements);
    }

    // A quote in the mode stays inside the literal: inserted as it stands
    // this would be a valid statement with a second assignment; escaped,
    // the server sees one mode list whose first word is "ANSI'".
    Conn c;
    ASSERT_EQ(c.open(plain_), 0);
    char hostile[] = "ANSI', @qdl_broke_out='1";
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_MODE, hostile), 0);
    int rc = c.bind(plain_);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_NE(std::string(qdl_error(c, rc)).find("sql_mode' can't be set to the value of 'ANSI''"),
              std::string::npos)
        << qdl_error(c, rc);
    EXPECT_EQ(qdl_error_type(c, rc), 1);
    // The failed bind closed its connection; the handle binds again.
    char plain_mode[] = "ANSI_QUOTES";
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_MODE, plain_mode), 0);
    rc = c.bind(plain_);
    ASSERT_EQ(rc, 0) << qdltest::describe(c, rc);
    EXPECT_EQ(scalar(c, "SELECT @@SESSION.sql_mode"), Value("ANSI_QUOTES"));
}

TEST_F(Mysql, DefaultModeKeepsTheServersStrictChecking)
{
    // Random bytes (invalid UTF-8 among them) and texts longer than the
    // column, escaped and inserted: in the default mode each is read back
    // byte for byte or refused; a mode given as "ANSI" replaces the
    // server's and lets the server cut and replace with success reported.
    std::mt19937 gen(13);
    std::vector<std::string> values;
    for (int i = 0; i < 300; ++i) {
        std::string v(gen() % 14, ' ');
        for (char& ch : v)
            ch = static_cast<char>(gen() % 2 ? 'a' + gen() % 26 : gen() % 256);
        values.push_back(v);
    }
    for (const char* mode : {static_cast<const char*>(nullptr), "ANSI"}) {
        SCOPED_TRACE(mode ? mode : "(default)");
        Conn& c = mode ? connect_mode(mode) : connect(plain_);
        ok(c, "CREATE TEMPORARY TABLE strict (id INT, s VARCHAR(8))");
        int changed = 0, refused = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            std::vector<char> buf(values[i].size() * 2 + 1);
            unsigned long len = buf.size();
            ASSERT_EQ(qdl_escape(c, values[i].data(), values[i].size(), buf.data(), &len), 0);
            std::string id = std::to_string(i);
            std::vector<Result> out;
            int rc = qdltest::run(
                c, "INSERT INTO strict VALUES (" + id + ", '" + std::string(buf.data(), len) + "')",
                out);
            if (rc < 0) {
                EXPECT_EQ(qdl_error_type(c, rc), 1) << qdl_error(c, rc);
                ++refused;
                continue;
            }
            if (scalar(c, "SELECT s FROM strict WHERE id = " + id) != Value(values[i]))
                ++changed;
        }
        if (mode == nullptr) {
            EXPECT_EQ(changed, 0) << "values changed with success reported";
            EXPECT_GT(refused, 0);
        } else {
            EXPECT_EQ(refused, 0);
            EXPECT_GT(changed, 0) << "the given mode is sent as given";
        }
    }
}

TEST_F(Mysql, TlsValuesAgainstBothServers)
{
    if (tls_.database.empty())
        GTEST_SKIP() << "no TLS server in this run";
    struct Case {
        bool tls_server;
        int tls;
        bool encrypted; // only when the bind succeeds
        int rc;
    } cases[] = {
        {false, QDL_TLS_NEVER, false, 0},
        {false, QDL_TLS_TRY, false, 0},
        {false, QDL_TLS_ALWAYS, false, -QDL_ERR_BACKEND},
        {true, QDL_TLS_NEVER, false, 0},
        {true, QDL_TLS_TRY, true, 0},
        {true, QDL_TLS_ALWAYS, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.tls_server ? "TLS server, " : "plain server, ") + "tls " +
                     std::to_string(k.tls));
        const Params& p = k.tls_server ? tls_ : plain_;
        Conn c;
        ASSERT_EQ(c.open(p), 0);
        set_int(c, QDL_OPT_TLS, k.tls);
        int rc = c.bind(p);
        ASSERT_EQ(rc, k.rc) << qdltest::describe(c, rc);
        if (rc < 0) {
            EXPECT_EQ(qdl_error_type(c, rc), -1);
            EXPECT_NE(std::string(qdl_error(c, rc)).find("TLS"), std::string::npos);
            continue;
        }
        std::string used = cipher(c);
        EXPECT_EQ(!used.empty(), k.encrypted) << used;
        // The same holds after unbind and bind on the handle.
        ASSERT_EQ(qdl_unbind(c), 0);
        ASSERT_EQ(c.bind(p), 0);
        EXPECT_EQ(cipher(c), used);
    }
}

TEST_F(Mysql, EscapingSizeRuleAndRoundTrip)
{
    Conn& c = connect(plain_);
    const char plain[] = "abc";
    char buf[16];
    unsigned long len = 7;
    EXPECT_EQ(qdl_escape(c, plain, 3, buf, &len), 0);
    EXPECT_EQ(len, 3u);
    len = 6;
    EXPECT_EQ(qdl_escape(c, plain, 3, buf, &len), -QDL_ERR_SIZE);

    // Bytes that need escaping, a NUL among them, stored and read back by
    // length; also in a session where a backslash is an ordinary character.
    const char raw[] = "a\0b'c\\d\"e\n\r\x1a z";
    const std::string nasty(raw, sizeof raw - 1);
    for (const char* mode : {"ANSI", "ANSI,NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        Conn& m = connect_mode(mode);
        std::vector<char> out(nasty.size() * 2 + 1);
        unsigned long n = out.size();
        ASSERT_EQ(qdl_escape(m, nasty.data(), nasty.size(), out.data(), &n), 0);
        ok(m, "CREATE TEMPORARY TABLE esc (b BLOB)");
        ok(m, "INSERT INTO esc VALUES ('" + std::string(out.data(), n) + "')");
        EXPECT_EQ(scalar(m, "SELECT b FROM esc"), Value(nasty));
    }
}

TEST_F(Mysql, SeveralStatementsOnlyWithTheOption)
{
    const std::string two = "SELECT 1; SELECT 2";
    Conn& off = connect(plain_);
    std::vector<Result> out;
    int rc = qdltest::run(off, two, out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(off, rc), 1);

    Conn& on = connect(plain_, [](qdl_t* h) { set_int(h, QDL_OPT_MULTI_STATEMENTS, 1); });
    out = ok(on, two);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
    EXPECT_EQ(out[1].rows[0][0], Value("2"));
    // A failing statement in the middle ends the text with its error.
    rc = qdltest::run(on, "SELECT 1; SELEC 2; SELECT 3", out);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(scalar(on, "SELECT 4"), Value("4"));
}

TEST_F(Mysql, StoredAndStreamedResultsReadTheSameRows)
{
    Conn& c = connect(plain_);
    const std::string sql =
        "SELECT seq, IF(seq % 3 = 0, NULL, CONCAT('v', seq)) FROM seq_1_to_5000";
    std::vector<std::vector<std::vector<Value>>> seen;
    for (unsigned long chunk : {0UL, 1UL, 100UL}) {
        qdl_result_t* r = first_result(c, sql, chunk);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(qdl_column_count(r), 2u);
        std::vector<std::vector<Value>> rows;
        int rc;
        while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
            std::vector<Value> row;
            for (unsigned long i = 0; i < 2; ++i) {
                const char* v = qdl_field_value(r, i);
                row.push_back(v ? Value(std::string(v, qdl_field_length(r, i))) : Value());
                if (!v) {
                    EXPECT_EQ(qdl_field_length(r, i), 0u);
                }
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rc, QDL_ROW_DONE);
        EXPECT_EQ(qdl_result_finish(r), 0);
        qdl_result_t* none = nullptr;
        EXPECT_EQ(qdl_result(c, &none, nullptr, chunk), QDL_RES_DONE);
        seen.push_back(rows);
    }
    ASSERT_EQ(seen[0].size(), 5000u);
    EXPECT_EQ(seen[0][2][1], Value());
    EXPECT_EQ(seen[0][4][1], Value("v5"));
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
}

TEST_F(Mysql, TypeTableOnRealColumns)
{
    Conn& c = connect(plain_);
    qdltest::check_types(c, "CREATE TEMPORARY TABLE", "types",
                         {
                             {"TINYINT", "1", QDL_TYPE_UNKNOWN},
                             {"SMALLINT", "2", QDL_TYPE_SMALLINT},
                             {"MEDIUMINT", "3", QDL_TYPE_UNKNOWN},
                             {"INT", "4", QDL_TYPE_INTEGER},
                             {"BIGINT", "5", QDL_TYPE_BIGINT},
                             {"FLOAT", "1.5", QDL_TYPE_REAL},
                             {"DOUBLE", "2.5", QDL_TYPE_DOUBLE},
                             {"DECIMAL(5,2)", "3.25", QDL_TYPE_DECIMAL},
                             {"DATE", "2024-01-02", QDL_TYPE_DATE},
                             {"TIME", "03:04:05", QDL_TYPE_TIME},
                             {"DATETIME", "2024-01-02 03:04:05", QDL_TYPE_TIMESTAMP},
                             {"TIMESTAMP NULL", "2024-01-02 03:04:05", QDL_TYPE_UNKNOWN},
                             {"CHAR(3)", "abc", QDL_TYPE_CHAR},
                             {"VARCHAR(10)", "xyz", QDL_TYPE_VARCHAR},
                             {"VARBINARY(10)", "bin", QDL_TYPE_VARCHAR},
                             {"TEXT", "long text", QDL_TYPE_CLOB},
                             {"BLOB", "bytes", QDL_TYPE_BLOB},
                             {"YEAR", "2024", QDL_TYPE_UNKNOWN},
                             {"ENUM('e')", "e", QDL_TYPE_CHAR}, // the server sends ENUM as STRING
                         });
}

TEST_F(Mysql, RowsAffectedCountsMatchedRows)
{
    Conn& c = connect(plain_);
    ok(c, "CREATE TEMPORARY TABLE aff (id INT, v INT)");
    auto out = ok(c, "INSERT INTO aff VALUES (1, 0), (2, 1), (3, 1)");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    EXPECT_EQ(out[0].affected, 3u);
    // Only one row changes, all three match.
    out = ok(c, "UPDATE aff SET v = 1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].affected, 3u);
    // A stored row set counts its rows.
    out = ok(c, "SELECT id FROM aff");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].affected, 3u);
}

TEST_F(Mysql, ErrorClassesAndCodes)
{
    Conn& c = connect(plain_);
    // Server errors in every range are recoverable, except those that end
    // the session; numbers below 1000 and the client library's ranges are
    // fatal.  (Connector/C reads a server's number that it knows as its
    // own as a malformed packet, so those are left out here.)
    struct Case {
        int number;
        int type;
    } cases[] = {{999, -1},  {1000, 1},  {1053, -1}, {1927, -1}, {1999, 1},
                 {2000, -1}, {2999, -1}, {3000, 1},  {4999, 1},  {5999, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.number);
        std::vector<Result> out;
        int rc =
            qdltest::run(c,
                         "SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = " + std::to_string(k.number) +
                             ", MESSAGE_TEXT = 'raised'",
                         out);
        ASSERT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_type(c, rc), k.type) << qdl_error(c, rc);
        EXPECT_STREQ(qdl_error_sqlstate(c), "45000");
        EXPECT_EQ(qdl_error_native(c), k.number);
    }
    // A failed CHECK constraint is one of those above 1999.
    ok(c, "CREATE TEMPORARY TABLE chk (a INT CHECK (a > 0))");
    std::vector<Result> out;
    int rc = qdltest::run(c, "INSERT INTO chk VALUES (-1)", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), 1) << qdl_error(c, rc);
    EXPECT_EQ(qdl_error_native(c), ER_CONSTRAINT_FAILED);
    EXPECT_STREQ(qdl_error_sqlstate(c), "23000");
    ok(c, "SELECT 1");
    EXPECT_EQ(qdl_error_type(c, -QDL_ERR_BACKEND), 0);
    // "Commands out of sync", a call out of order on the client's own
    // record (here: a statement while a streamed set is being read),
    // leaves the connection usable: the rows still stream.
    qdl_result_t* r = first_result(c, "SELECT seq FROM seq_1_to_3", 1);
    ASSERT_NE(r, nullptr);
    MYSQL* db = static_cast<MYSQL*>(c.get()->generic);
    ASSERT_NE(mysql_real_query(db, "SELECT 2", 8), 0);
    ASSERT_EQ(mysql_errno(db), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
    EXPECT_EQ(qdl_error_type(c, -QDL_ERR_BACKEND), 1);
    int rows = 0;
    while (qdl_row_fetch(r) == QDL_ROW_NEXT)
        ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(c, &r, nullptr, 1), QDL_RES_DONE);
    EXPECT_EQ(scalar(c, "SELECT 9"), Value("9"));
    // A wrong password is the server's answer; the handle binds again.
    Params wrong = plain_;
    wrong.password = "not-" + plain_.password.value_or("");
    Conn w;
    ASSERT_EQ(w.open(wrong), 0);
    rc = w.bind(wrong);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(w, rc), 1) << qdl_error(w, rc);
    EXPECT_EQ(qdl_error_native(w), ER_ACCESS_DENIED_ERROR);
    EXPECT_STREQ(qdl_error_sqlstate(w), "28000");
    rc = w.bind(plain_);
    EXPECT_EQ(rc, 0) << qdltest::describe(w, rc);
}

TEST_F(Mysql, StreamBrokenHalfwayIsAnError)
{
    Conn& victim = connect(plain_);
    Conn& killer = connect(plain_);
    Value id = scalar(victim, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(id);
    // Far more than the socket buffers hold, so the kill lands mid-stream.
    qdl_result_t* r =
        first_result(victim, "SELECT seq, REPEAT('x', 1000) FROM seq_1_to_1000000", 1);
    ASSERT_NE(r, nullptr);
    long rows = 0;
    int rc;
    while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT)
        if (++rows == 10)
            ok(killer, "KILL " + *id);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_LT(rows, 1000000);
    EXPECT_EQ(qdl_error_type(victim, rc), -1) << qdl_error(victim, rc);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Mysql, OptionsLiveAcrossBinds)
{
    Conn& c = connect(plain_, [](qdl_t* h) {
        set_int(h, QDL_OPT_COMPRESS, 1);
        set_int(h, QDL_OPT_MULTI_STATEMENTS, 1);
        unsigned int seconds = 5;
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &seconds), 0);
        char mode[] = "ANSI_QUOTES";
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, mode), 0);
        set_int(h, QDL_OPT_STATEMENT_TIMEOUT, 2500);
    });
    for (int bind = 0; bind < 2; ++bind) {
        SCOPED_TRACE(bind == 0 ? "first bind" : "after unbind and bind");
        auto out = ok(c, "SHOW SESSION STATUS LIKE 'Compression'; SELECT @@SESSION.sql_mode, "
                         "@@SESSION.max_statement_time");
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].rows[0][1], Value("ON"));
        EXPECT_EQ(out[1].rows[0][0], Value("ANSI_QUOTES"));
        EXPECT_EQ(out[1].rows[0][1], Value("2.500000"));
        unsigned int seconds = 0;
        EXPECT_EQ(mysql_get_optionv(static_cast<MYSQL*>(c.get()->generic),
                                    MYSQL_OPT_CONNECT_TIMEOUT, &seconds),
                  0);
        EXPECT_EQ(seconds, 5u);
        ASSERT_EQ(qdl_unbind(c), 0);
        ASSERT_EQ(c.bind(plain_), 0) << qdltest::describe(c, -1);
    }
    int v = 2;
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_MULTI_STATEMENTS, &v), -QDL_ERR_OPTWR);
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_COMPRESS, &v), -QDL_ERR_OPTWR);
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_PAGED_RESULTS, &v), 0);
}

TEST_F(Mysql, StatementTimeLimitIsTheServersOwn)
{
    // Never set: the server's default stays, and no statement is sent.
    Conn& c = connect(plain_);
    long sets = status(c, "Com_set_option");
    EXPECT_EQ(scalar(c, "SELECT @@SESSION.max_statement_time"), Value("0.000000"));
    EXPECT_EQ(status(c, "Com_set_option"), sets);
    // Set while a text is in progress: the limit goes with the next text.
    ASSERT_EQ(qdl_query(c, "SELECT 1", 0), 0);
    set_int(c, QDL_OPT_STATEMENT_TIMEOUT, 1234);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(c, &r, nullptr, 0), QDL_RES_ROWS);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(c, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(scalar(c, "SELECT @@SESSION.max_statement_time"), Value("1.234000"));
    // Sent once, not with every text.
    sets = status(c, "Com_set_option");
    EXPECT_EQ(scalar(c, "SELECT 2"), Value("2"));
    EXPECT_EQ(status(c, "Com_set_option"), sets);
    // The server's refusal: its own number and SQLSTATE, class 1.
    set_int(c, QDL_OPT_STATEMENT_TIMEOUT, 200);
    std::vector<Result> out;
    int rc = qdltest::run(c, "SELECT SLEEP(5)", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), 1);
    EXPECT_EQ(qdl_error_native(c), ER_STATEMENT_TIMEOUT);
    EXPECT_STREQ(qdl_error_sqlstate(c), "70100");
    set_int(c, QDL_OPT_STATEMENT_TIMEOUT, 0);
    EXPECT_EQ(scalar(c, "SELECT @@SESSION.max_statement_time"), Value("0.000000"));
}

TEST_F(Mysql, ResultTimeLimitWaitsOnTheSocket)
{
    Conn& c = connect(plain_, [](qdl_t* h) { set_int(h, QDL_OPT_MULTI_STATEMENTS, 1); });
    struct timeval short_wait = {0, 100000}, long_wait = {5, 0};
    // Reads a text's results with `tv`, counting the time-outs; the
    // results' first values, or "error" at a failure.
    auto read = [&](const std::string& sql, struct timeval* tv, unsigned long chunk,
                    int* timeouts) {
        std::vector<std::string> firsts;
        *timeouts = 0;
        EXPECT_EQ(qdl_query(c, sql.c_str(), 0), 0);
        for (;;) {
            qdl_result_t* r = nullptr;
            int rc = qdl_result(c, &r, tv, chunk);
            if (rc == QDL_RES_TIMEOUT) {
                ++*timeouts;
                EXPECT_EQ(r, nullptr);
                continue;
            }
            if (rc < 0) {
                EXPECT_EQ(qdl_error_type(c, rc), 1) << qdl_error(c, rc);
                firsts.push_back("error");
                break;
            }
            if (rc == QDL_RES_DONE)
                break;
            if (qdl_row_fetch(r) == QDL_ROW_NEXT)
                firsts.push_back(qdl_field_value(r, 0));
            EXPECT_EQ(qdl_result_finish(r), 0);
        }
        return firsts;
    };
    struct Case {
        const char* sql;
        struct timeval* tv;
        unsigned long chunk;
        std::vector<std::string> firsts;
        bool waits; // at least one time-out
    } cases[] = {
        {"SELECT SLEEP(0.6)", &short_wait, 0, {"0"}, true},
        {"SELECT 1; SELECT SLEEP(0.6), 2; SELECT 3", &short_wait, 0, {"1", "0", "3"}, true},
        {"SELECT 1; SELECT SLEEP(0.6), 2; SELECT 3", &short_wait, 1, {"1", "0", "3"}, true},
        // Results that have arrived in the client's buffers are not waited for.
        {"SELECT 1; SELECT 2; SELECT 3", &long_wait, 0, {"1", "2", "3"}, false},
        {"SELECT SLEEP(0.3); SELEC 2", &short_wait, 0, {"0", "error"}, true},
        {"SELEC 1", &long_wait, 0, {"error"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.sql) + " chunk " + std::to_string(k.chunk));
        int timeouts = 0;
        Clock::time_point start = Clock::now();
        EXPECT_EQ(read(k.sql, k.tv, k.chunk, &timeouts), k.firsts);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(timeouts > 0, k.waits) << timeouts;
    }

    // After a time-out, a call without a limit waits to the end; and an
    // unbind drops a result still awaited.
    ASSERT_EQ(qdl_query(c, "SELECT SLEEP(0.3), 7", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(c, &r, &short_wait, 0), QDL_RES_TIMEOUT);
    ASSERT_EQ(qdl_result(c, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 1), "7");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(c, &r, nullptr, 0), QDL_RES_DONE);
    ASSERT_EQ(qdl_query(c, "SELECT SLEEP(3)", 0), 0);
    ASSERT_EQ(qdl_result(c, &r, &short_wait, 0), QDL_RES_TIMEOUT);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(qdl_unbind(c), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(c.bind(plain_), 0) << qdltest::describe(c, -1);
    EXPECT_EQ(scalar(c, "SELECT 8"), Value("8"));
}

TEST_F(Mysql, ParametersFollowTheSessionsQuoting)
{
    struct Case {
        const char* mode; // null: the default
        const char* sql;
        std::vector<Value> values;
        int rc;
        std::vector<Value> row; // when rc is 0
    } cases[] = {
        // Backslash escapes: the quote after it does not end the text.
        {nullptr, "SELECT 'it\\'s ?', ?", {Value("v")}, 0, {Value("it's ?"), Value("v")}},
        // Without them it does: the placeholder is the one the server sees
        // outside quotes, not the one a backslash-escaping reader would.
        {"ANSI,NO_BACKSLASH_ESCAPES",
         "SELECT 'a\\', ?",
         {Value("v")},
         0,
         {Value("a\\"), Value("v")}},
        {"ANSI,NO_BACKSLASH_ESCAPES",
         "SELECT 'a\\', ?, '?'",
         {Value("v")},
         0,
         {Value("a\\"), Value("v"), Value("?")}},
        {nullptr, "SELECT 1 AS `a?b`, ? # ?\n", {Value("w")}, 0, {Value("1"), Value("w")}},
        {nullptr, "SELECT ';', ?; -- ?", {Value("x")}, 0, {Value(";"), Value("x")}},
        // "--" before anything but a blank is two minus signs.
        {nullptr, "SELECT 5--?", {}, -QDL_ERR_PARAM, {}},
        // Executable comments: the server runs or skips them by version.
        {nullptr, "SELECT ? /*!99999 '*/", {Value("y")}, -QDL_ERR_PARAM, {}},
        {nullptr, "SELECT ? /*M!100000 +1 */", {Value("y")}, -QDL_ERR_PARAM, {}},
        // A backslash in "..." reads two ways (a name or a text).
        {nullptr, "SELECT 1 AS \"a\\\"", {}, -QDL_ERR_PARAM, {}},
        {"ANSI,NO_BACKSLASH_ESCAPES",
         "SELECT 1 AS \"a\\\", ?",
         {Value("z")},
         0,
         {Value("1"), Value("z")}},
        // Values hold every byte, in either escaping.
        {nullptr,
         "SELECT ?, ?",
         {Value(std::string("a\0b'c\"d\\e`f", 11)), Value()},
         0,
         {Value(std::string("a\0b'c\"d\\e`f", 11)), Value()}},
        {"ANSI,NO_BACKSLASH_ESCAPES",
         "SELECT ?, ?",
         {Value(std::string("a\0b'c\"d\\e`f", 11)), Value("''")},
         0,
         {Value(std::string("a\0b'c\"d\\e`f", 11)), Value("''")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode ? k.mode : "(default)") + ": " + k.sql);
        Conn& c = k.mode ? connect_mode(k.mode) : connect(plain_);
        std::vector<std::vector<Value>> rows;
        int rc = with_params(c, k.sql, k.values, &rows);
        EXPECT_EQ(rc, k.rc) << qdltest::describe(c, rc);
        if (rc == 0) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], k.row);
        } else {
            EXPECT_EQ(status(c, "Com_select"), 0) << "nothing was sent";
        }
    }

    // In a character set whose later bytes may be a quote or a backslash,
    // texts are not read byte by byte: refused.
    Conn& c = connect(plain_);
    ok(c, "SET NAMES gbk");
    EXPECT_EQ(with_params(c, "SELECT ?", {Value("x")}), -QDL_ERR_PARAM);
    ok(c, "SET NAMES utf8mb4");
    EXPECT_EQ(with_params(c, "SELECT ?", {Value("x")}), 0);
}

TEST_F(Mysql, NoticesAreTheServersWarnings)
{
    Conn& c = connect(plain_, [](qdl_t* h) { set_int(h, QDL_OPT_MULTI_STATEMENTS, 1); });
    std::vector<std::string> got;
    auto collect = [](void* arg, const char* text) {
        static_cast<std::vector<std::string>*>(arg)->push_back(text);
    };
    ok(c, "CREATE TEMPORARY TABLE w (a TINYINT)");
    // Without a receiver nothing is asked.
    long asked = status(c, "Com_show_warnings");
    ok(c, "INSERT IGNORE INTO w VALUES (1000)");
    EXPECT_EQ(status(c, "Com_show_warnings"), asked);

    ASSERT_EQ(qdl_set_notice(c, collect, &got), 0);
    const std::string cast = "Warning 1292: Truncated incorrect INTEGER value: 'abc'";
    struct Case {
        const char* sql;
        unsigned long chunk;
        std::vector<std::string> notices;
        uint64_t affected; // of the first result
    } cases[] = {
        {"INSERT IGNORE INTO w VALUES (1000)",
         0,
         {"Warning 1264: Out of range value for column 'a' at row 1"},
         1},
        {"SELECT CAST('abc' AS INT)", 0, {cast}, 1},
        {"SELECT CAST('abc' AS INT)", 1, {cast}, 0},
        {"SELECT 1", 0, {}, 1},
        // Only where no further result waits: the server keeps the
        // warnings of the last statement only.
        {"SELECT CAST('abc' AS INT); SELECT 2", 0, {}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql + std::string(" chunk ") + std::to_string(k.chunk));
        got.clear();
        ASSERT_EQ(qdl_query(c, k.sql, 0), 0);
        qdl_result_t* r = nullptr;
        int rc = qdl_result(c, &r, nullptr, k.chunk);
        ASSERT_GT(rc, QDL_RES_TIMEOUT) << qdltest::describe(c, rc);
        while (rc == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT) {
        }
        EXPECT_EQ(qdl_rows_affected(r), k.affected);
        EXPECT_EQ(qdl_result_finish(r), 0);
        while ((rc = qdl_result(c, &r, nullptr, k.chunk)) > QDL_RES_TIMEOUT)
            EXPECT_EQ(qdl_result_finish(r), 0);
        EXPECT_EQ(rc, QDL_RES_DONE);
        EXPECT_EQ(got, k.notices);
    }
    ASSERT_EQ(qdl_set_notice(c, nullptr, nullptr), 0);
    got.clear();
    ok(c, "SELECT CAST('abc' AS INT)");
    EXPECT_TRUE(got.empty());
}

TEST_F(Mysql, CancelOverTlsAndTheSocket)
{
    auto sock = qdltest::env("QDL_TEST_MYSQL_SOCKET");
    ASSERT_TRUE(sock);
    Params over_socket = plain_;
    over_socket.host = *sock;
    over_socket.port.reset();
    struct Case {
        const char* what;
        const Params* p;
        int tls;
    } cases[] = {
        {"socket", &over_socket, QDL_TLS_NEVER},
        {"TLS", &tls_, QDL_TLS_ALWAYS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.p->database.empty())
            continue;
        Conn& c = connect(*k.p, [&](qdl_t* h) { set_int(h, QDL_OPT_TLS, k.tls); });
        const myconn* mc = static_cast<const myconn*>(c.get()->aux);
        EXPECT_NE(mc->thread_id, 0u);
        int rc = 0;
        std::thread worker([&] {
            std::vector<Result> out;
            rc = qdltest::run(c, "SELECT SLEEP(20)", out);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Clock::time_point asked = Clock::now();
        EXPECT_EQ(qdl_cancel(c), 0);
        worker.join();
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
        ASSERT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_native(c), ER_QUERY_INTERRUPTED);
        EXPECT_EQ(qdl_error_type(c, rc), 1);
        // The login kept for cancel lives until unbind.
        EXPECT_NE(mc->password, nullptr);
        ASSERT_EQ(qdl_unbind(c), 0);
        EXPECT_EQ(mc->password, nullptr);
        EXPECT_EQ(mc->thread_id, 0u);
        EXPECT_EQ(qdl_cancel(c), 0) << "nothing runs on an unbound connection";
    }
}

TEST_F(Mysql, ConnectTimeLimitBoundsTheWholeLogin)
{
    // A listener that never answers: the login waits for the server's
    // greeting, and the limit must end that wait too.
    qdltest::SilentListener silent_server;
    ASSERT_NE(silent_server.port(), 0);
    Params silent = plain_;
    silent.host = "127.0.0.1";
    silent.port = silent_server.port_text();
    Conn c;
    ASSERT_EQ(c.open(silent), 0);
    unsigned int seconds = 2;
    ASSERT_EQ(qdl_set_option(c, QDL_OPT_CONNECT_TIMEOUT, &seconds), 0);
    Clock::time_point start = Clock::now();
    int rc = c.bind(silent);
    auto took = Clock::now() - start;
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), -1) << qdl_error(c, rc);
    EXPECT_LT(took, std::chrono::seconds(seconds + 2));
}

TEST_F(Mysql, LibraryShutsDownAfterTheLastFinishOnly)
{
    // Counted from here: other tests of this program may have run before.
    const int servers0 = server_ends, threads0 = thread_ends;
    qdl_t* bad = nullptr;
    ASSERT_EQ(qdl_init(&bad, "mysql", "127.0.0.1", "33x6"), -QDL_ERR_PARAM); // counts nothing
    qdl_t* a = nullptr;
    qdl_t* b = nullptr;
    ASSERT_EQ(qdl_init(&a, "mysql", plain_.host->c_str(), plain_.port->c_str()), 0);
    ASSERT_EQ(qdl_init(&b, "mysql", plain_.host->c_str(), plain_.port->c_str()), 0);
    ASSERT_EQ(
        qdl_bind_simple(b, plain_.database.c_str(), plain_.user->c_str(), plain_.password->c_str()),
        0);
    EXPECT_EQ(qdl_finish(a), 0);
    EXPECT_EQ(server_ends - servers0, 0);
    EXPECT_EQ(thread_ends - threads0, 0);
    EXPECT_EQ(qdl_unbind(b), 0);
    EXPECT_EQ(qdl_finish(b), 0);
    EXPECT_EQ(server_ends - servers0, 1);
    EXPECT_EQ(thread_ends - threads0, 1);
    // The library starts again for the next connection.
    Conn& c = connect(plain_);
    EXPECT_EQ(scalar(c, "SELECT 6"), Value("6"));
    c.close();
    EXPECT_EQ(server_ends - servers0, 2);
}

TEST_F(Mysql, LibraryStartAndShutdownFromManyThreads)
{
    // 32 threads at once, each opening and finishing connections (some
    // bound), so that the last finish of one moment meets the first init
    // of the next: the library is started and shut down under one lock.
    std::atomic<int> failed{0};
    std::vector<std::thread> all;
    for (int t = 0; t < 32; ++t)
        all.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                qdl_t* h = nullptr;
                if (qdl_init(&h, "mysql", plain_.host->c_str(), plain_.port->c_str()) != 0) {
                    ++failed;
                    return;
                }
                if ((t + round) % 4 == 0 &&
                    (qdl_bind_simple(h, plain_.database.c_str(), plain_.user->c_str(),
                                     plain_.password->c_str()) != 0 ||
                     qdl_unbind(h) != 0))
                    ++failed;
                if (qdl_finish(h) != 0)
                    ++failed;
            }
        });
    for (auto& t : all)
        t.join();
    EXPECT_EQ(failed, 0);
}

} // namespace
