// What only the mysql backend does, against the real MariaDB servers of
// the test script (a plain one and one with TLS): port and socket hosts,
// the SQL mode statement, TLS, escaping, several statements, stored and
// streamed row sets, the type table, error classes, killed connections and
// the shutdown of the client library after the last connection.
#include "mysqlbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using qdltest::Conn;
using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

// The backend's calls of the library's shutdown functions, counted here
// and passed on to the library.
namespace {
int server_ends = 0;
int thread_ends = 0;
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
        if (!qdltest::env_params("mysql", "mysql", plain_)) {
            if (qdltest::required("mysql"))
                FAIL() << "the mysql settings (QDL_TEST_MYSQL_*) are missing";
            GTEST_SKIP() << "no MariaDB server in this run";
        }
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
    ok(connect(plain_), "SELECT 1"); // the server's own mode, for the empty case
    Value global = scalar(*conns_.back(), "SELECT @@GLOBAL.sql_mode");
    struct Case {
        const char* mode; // null: not set
        Value session;
        const char* set_statements;
    } cases[] = {
        {nullptr, Value("REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI"), "1"},
        {"", global, "0"},
        {"ANSI_QUOTES,NO_ZERO_DATE", Value("ANSI_QUOTES,NO_ZERO_DATE"), "1"},
    };
    for (const Case& k : cases) {
        Conn& c = connect(plain_, [&](qdl_t* h) {
            if (k.mode != nullptr) {
                EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, const_cast<char*>(k.mode)), 0);
            }
        });
        EXPECT_EQ(scalar(c, "SELECT @@SESSION.sql_mode"), k.session)
            << (k.mode ? k.mode : "(unset)");
        auto out = ok(c, "SHOW SESSION STATUS LIKE 'Com_set_option'");
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0][1], Value(k.set_statements)) << (k.mode ? k.mode : "(unset)");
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
        Conn& m = connect(plain_, [&](qdl_t* h) {
            EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, const_cast<char*>(mode)), 0);
        });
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
        EXPECT_EQ(qdl_field_value(r, 0), nullptr); // no current row yet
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
            EXPECT_EQ(qdl_field_value(r, 2), nullptr);
            EXPECT_EQ(qdl_field_length(r, 2), 0u);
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
    struct Col {
        const char* decl;
        const char* value;
        int type;
    } cols[] = {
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
    };
    std::string decl, values, nulls;
    for (size_t i = 0; i < sizeof cols / sizeof cols[0]; ++i) {
        std::string sep = i == 0 ? "" : ", ";
        decl += sep + "c" + std::to_string(i) + " " + cols[i].decl;
        values += sep + "'" + cols[i].value + "'";
        nulls += sep + "NULL";
    }
    ok(c, "CREATE TEMPORARY TABLE types (" + decl + ")");
    ok(c, "INSERT INTO types VALUES (" + values + "), (" + nulls + ")");
    auto out = ok(c, "SELECT * FROM types");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 2u);
    for (size_t i = 0; i < sizeof cols / sizeof cols[0]; ++i) {
        EXPECT_EQ(out[0].types[i], cols[i].type) << cols[i].decl;
        EXPECT_EQ(out[0].rows[0][i], Value(cols[i].value)) << cols[i].decl;
        EXPECT_EQ(out[0].rows[1][i], Value()) << cols[i].decl;
    }
    qdl_result_t* r = first_result(c, "SELECT c0 FROM types", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_column_type(r, 1), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_column_name(r, 1), nullptr);
    EXPECT_STREQ(qdl_column_name(r, 0), "c0");
    EXPECT_EQ(qdl_result_finish(r), 0);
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
}

TEST_F(Mysql, ErrorClasses)
{
    Conn& c = connect(plain_);
    // Server errors in every range are recoverable; numbers below 1000 and
    // the client library's ranges are fatal.
    struct Case {
        int number;
        int type;
    } cases[] = {{999, -1},  {1000, 1}, {1999, 1}, {2000, -1},
                 {2999, -1}, {3000, 1}, {4999, 1}, {5013, -1}};
    for (const Case& k : cases) {
        std::vector<Result> out;
        int rc =
            qdltest::run(c,
                         "SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = " + std::to_string(k.number) +
                             ", MESSAGE_TEXT = 'raised'",
                         out);
        ASSERT_EQ(rc, -QDL_ERR_BACKEND) << k.number;
        EXPECT_EQ(qdl_error_type(c, rc), k.type) << k.number << ": " << qdl_error(c, rc);
    }
    // A failed CHECK constraint is one of those above 1999.
    ok(c, "CREATE TEMPORARY TABLE chk (a INT CHECK (a > 0))");
    std::vector<Result> out;
    int rc = qdltest::run(c, "INSERT INTO chk VALUES (-1)", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(c, rc), 1) << qdl_error(c, rc);
    ok(c, "SELECT 1");
    EXPECT_EQ(qdl_error_type(c, -QDL_ERR_BACKEND), 0);
    // A wrong password is the server's answer; the handle binds again.
    Params wrong = plain_;
    wrong.password = "not-" + plain_.password.value_or("");
    Conn w;
    ASSERT_EQ(w.open(wrong), 0);
    rc = w.bind(wrong);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(w, rc), 1) << qdl_error(w, rc);
    rc = w.bind(plain_);
    EXPECT_EQ(rc, 0) << qdltest::describe(w, rc);
}

TEST_F(Mysql, KilledConnectionIsFatalAndBindsAgain)
{
    Conn& victim = connect(plain_);
    Conn& killer = connect(plain_);
    Value id = scalar(victim, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(id);
    ok(killer, "KILL " + *id);
    std::vector<Result> out;
    int rc = qdltest::run(victim, "SELECT 1", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(victim, rc), -1) << qdl_error(victim, rc);
    ASSERT_EQ(qdl_unbind(victim), 0);
    rc = victim.bind(plain_);
    ASSERT_EQ(rc, 0) << qdltest::describe(victim, rc);
    EXPECT_EQ(scalar(victim, "SELECT 5"), Value("5"));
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

TEST_F(Mysql, OptionsAndTheirLifeAcrossBinds)
{
    Conn& c = connect(plain_, [](qdl_t* h) {
        set_int(h, QDL_OPT_COMPRESS, 1);
        set_int(h, QDL_OPT_MULTI_STATEMENTS, 1);
        unsigned int seconds = 5;
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &seconds), 0);
        char mode[] = "ANSI_QUOTES";
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_MODE, mode), 0);
    });
    for (int bind = 0; bind < 2; ++bind) {
        SCOPED_TRACE(bind == 0 ? "first bind" : "after unbind and bind");
        auto out = ok(c, "SHOW SESSION STATUS LIKE 'Compression'; SELECT @@SESSION.sql_mode");
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].rows[0][1], Value("ON"));
        EXPECT_EQ(out[1].rows[0][0], Value("ANSI_QUOTES"));
        unsigned int seconds = 0;
        EXPECT_EQ(mysql_get_optionv(static_cast<MYSQL*>(c.get()->generic),
                                    MYSQL_OPT_CONNECT_TIMEOUT, &seconds),
                  0);
        EXPECT_EQ(seconds, 5u);
        ASSERT_EQ(qdl_unbind(c), 0);
        ASSERT_EQ(c.bind(plain_), 0) << qdltest::describe(c, -1);
    }

    struct Get {
        unsigned int option;
        int rc, value;
    } gets[] = {{QDL_OPT_API_VERSION, 0, 10200},  {QDL_OPT_TLS, 0, 1},
                {QDL_OPT_MULTI_STATEMENTS, 0, 1}, {QDL_OPT_PAGED_RESULTS, 0, 1},
                {QDL_OPT_COMPRESS, 0, 1},         {QDL_OPT_MODE, 0, 1},
                {QDL_OPT_CONNECT_TIMEOUT, 0, 1},  {99, -QDL_ERR_OPTION, -5}};
    for (const Get& g : gets) {
        int v = -5;
        EXPECT_EQ(qdl_get_option(c, g.option, &v), g.rc) << g.option;
        EXPECT_EQ(v, g.value) << g.option;
    }
    int v = 2;
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_MULTI_STATEMENTS, &v), -QDL_ERR_OPTWR);
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_COMPRESS, &v), -QDL_ERR_OPTWR);
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_THREAD_SAFE, &v), -QDL_ERR_OPTRO);
    EXPECT_EQ(qdl_set_option(c, QDL_OPT_PAGED_RESULTS, &v), 0);
    EXPECT_EQ(qdl_set_option(c, 99, &v), -QDL_ERR_OPTION);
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

} // namespace
