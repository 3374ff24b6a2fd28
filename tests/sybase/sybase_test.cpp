// What only the sybase backend does, through FreeTDS's ct-lib against the
// TDS 5.0 test server (QDL_TEST_SYBASE_*): login and database switch, the
// message texts of the three callbacks and their codes, notices, the login
// time limit, the text of every native type, several results of one text,
// stored procedures, parameters through dynamic statements and their cache,
// and cancel.
#include "qdlfmt.h"
#include "sybasebackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class Sybase : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDL_REQUIRE_ROW("sybase", "sybase", p_);
        ASSERT_EQ(qdl_init(&h_, "sybase", host(), nullptr), 0);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            if (bound())
                qdl_unbind(h_);
            qdl_finish(h_);
        }
    }
    const char* host() const { return p_.host->c_str(); }
    const char* user() const { return p_.user->c_str(); }
    const char* password() const { return p_.password->c_str(); }
    bool bound() const { return h_->generic != nullptr; }
    int bind(const char* database) { return qdl_bind_simple(h_, database, user(), password()); }
    void bind_ok()
    {
        int rc = bind(p_.database.c_str());
        ASSERT_EQ(rc, 0) << qdltest::describe(h_, rc);
    }
    // The text of the last failure.
    std::string error() const { return qdl_error(h_, -QDL_ERR_BACKEND); }
    // The backend's own record of the last message, failure or not (the
    // library's qdl_error shows it only after a failure).
    std::string message() const { return h_->ops->basic->error(h_); }
    std::vector<Result> ok(const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h_, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h_, rc);
        return out;
    }
    // Runs `sql` expecting a failure of the server; its number.
    long refused(const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h_, sql, out);
        EXPECT_EQ(rc, -QDL_ERR_BACKEND) << sql;
        EXPECT_EQ(qdl_error_type(h_, rc), 1) << sql << ": " << error();
        return qdl_error_native(h_);
    }
    // Creates a table anew: the server keeps its tables between runs.
    void fresh(const std::string& table, const std::string& columns)
    {
        std::vector<Result> out;
        qdltest::run(h_, "DROP TABLE " + table, out);
        ok("CREATE TABLE " + table + " (" + columns + ")");
    }
    // The single value of a one-row, one-column answer.
    Value scalar(const std::string& sql)
    {
        auto out = ok(sql);
        if (out.size() != 1 || out[0].rows.size() != 1 || out[0].rows[0].size() != 1) {
            ADD_FAILURE() << sql << ": not one value";
            return Value();
        }
        return out[0].rows[0][0];
    }
    // Sends `sql` with parameters and reads it to the end: 0 or the failure.
    int params(const std::string& sql, const std::vector<Value>& values,
               std::vector<Result>* out = nullptr)
    {
        std::vector<const char*> v;
        std::vector<unsigned long> len;
        for (const Value& x : values) {
            v.push_back(x ? x->data() : nullptr);
            len.push_back(x ? static_cast<unsigned long>(x->size()) : 0);
        }
        int rc = qdl_query_params(h_, sql.data(), sql.size(), values.size(), v.data(), len.data());
        if (rc < 0)
            return rc;
        std::vector<Result> ignored;
        std::vector<Result>& res = out != nullptr ? *out : ignored;
        res.clear();
        for (;;) {
            qdl_result_t* r = nullptr;
            rc = qdl_result(h_, &r, nullptr, 0);
            if (rc <= 0)
                return rc;
            Result one;
            one.status = rc;
            while (r != nullptr && rc == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT) {
                std::vector<Value> row;
                for (unsigned long i = 0; i < qdl_column_count(r); ++i) {
                    const char* f = qdl_field_value(r, i);
                    row.push_back(f ? Value(std::string(f, qdl_field_length(r, i))) : Value());
                }
                one.rows.push_back(row);
            }
            if (r != nullptr)
                qdl_result_finish(r);
            res.push_back(one);
        }
    }
    // The server's count of the dynamic statements this session prepared
    // and holds.
    int prepared() { return std::atoi(scalar("SELECT @@qdl_prepared")->c_str()); }
    int held() { return std::atoi(scalar("SELECT @@qdl_held")->c_str()); }

    Params p_;
    qdl_t* h_ = nullptr;
};

// A listening socket whose queue is full, so that a further connection is
// not even completed by the system: the client waits in its TCP connect.
// (Closed at once, its port refuses connections.)
struct FullListener {
    int fd = -1;
    int port = 0;
    std::vector<int> queued;
    FullListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            queued.push_back(c);
        }
        usleep(200 * 1000);
    }
    ~FullListener()
    {
        for (int c : queued)
            close(c);
        if (fd >= 0)
            close(fd);
    }
};

std::string server_at(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

TEST_F(Sybase, LoginAndDatabaseSwitch)
{
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 0) << "no message yet";
    bind_ok();
    // The switch notice (5701) at login and at USE leaves no text behind.
    EXPECT_EQ(message(), "");
    EXPECT_EQ(scalar("SELECT db_name()"), Value(p_.database));
    EXPECT_EQ(scalar("SELECT @@qdl_options"), Value("dateformat=ymd quoted_identifier=on"));
    ok("USE qdlother");
    EXPECT_EQ(message(), "");
    EXPECT_EQ(scalar("SELECT db_name()"), Value("qdlother"));

    // The bind operation itself without a database stays on the login's own.
    ASSERT_EQ(qdl_unbind(h_), 0);
    const qdl_basic_ops* ops = h_->ops->basic;
    ASSERT_EQ(ops->bind(h_, nullptr, user(), password(), QDL_BIND_SIMPLE), 0);
    const char sql[] = "SELECT db_name()";
    ASSERT_EQ(ops->query(h_, sql, sizeof sql - 1), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(ops->result(h_, &r, nullptr, 0), QDL_RES_ROWS);
    r->handle = h_;
    ASSERT_EQ(ops->row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(ops->field_value(r, 0), "master");
    EXPECT_EQ(ops->row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(ops->result_finish(r), 0);
    EXPECT_EQ(ops->result(h_, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(ops->unbind(h_), 0);
}

TEST_F(Sybase, UnknownDatabaseKeepsTheLoginDatabase)
{
    ASSERT_EQ(bind("qdlnowhere"), 0);
    EXPECT_NE(message().find("'qdlnowhere'"), std::string::npos) << message();
    EXPECT_EQ(message().rfind("QDLTDS: ", 0), 0u) << message();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    EXPECT_EQ(scalar("SELECT db_name()"), Value("master"));
}

TEST_F(Sybase, LoginSettingsFreeTdsWouldChangeAreRefusedBeforeLogin)
{
    const std::string longest(59, 'd');
    const std::string login_max(30, 'u');
    struct Case {
        std::string database, user, password;
    } cases[] = {
        {"qdl test", user(), password()},
        {"qdltest;DROP TABLE x", user(), password()},
        {"", user(), password()},
        {"a'b", user(), password()},
        {longest + "d", user(), password()},
        // FreeTDS cuts both at 30 bytes without a word.
        {p_.database, login_max + "x", password()},
        {p_.database, user(), login_max + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database + " / " + c.user + " / " + c.password);
        EXPECT_EQ(qdl_bind_simple(h_, c.database.c_str(), c.user.c_str(), c.password.c_str()),
                  -QDL_ERR_PARAM);
        EXPECT_FALSE(bound());
        EXPECT_EQ(message(), "") << "nothing was sent";
    }
    // The longest name that fits the statement reaches the server.
    ASSERT_EQ(bind(longest.c_str()), 0);
    EXPECT_NE(message().find(longest), std::string::npos) << message();
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(bind("qdl_#$@9"), 0);
    // A server name asking an instance browser where to connect.
    qdl_t* h = nullptr;
    EXPECT_EQ(qdl_init(&h, "sybase", "127.0.0.1\\instance", nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Sybase, RefusedLogin)
{
    EXPECT_EQ(qdl_bind_simple(h_, p_.database.c_str(), user(), "wrong"), -QDL_ERR_BACKEND);
    EXPECT_FALSE(bound());
    EXPECT_NE(error().find("Login failed"), std::string::npos) << error();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    EXPECT_EQ(qdl_error_native(h_), 4002);
    EXPECT_STREQ(qdl_error_sqlstate(h_), "28000");
    // The handle logs in afterwards.
    bind_ok();
}

TEST_F(Sybase, UnknownServerFailsAtBind)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sybase", "QDLNOSUCHSERVER", nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "qdltest", user(), password()), -QDL_ERR_BACKEND);
    std::string e = qdl_error(h, -QDL_ERR_BACKEND);
    EXPECT_EQ(e.rfind("ctlib : ", 0), 0u) << e;
    EXPECT_EQ(qdl_error_type(h, -QDL_ERR_BACKEND), 1);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_F(Sybase, ClientMessageWithOperatingSystemText)
{
    // FreeTDS fills no operating-system text itself: hand the callback the
    // handle's context installed one such message.
    sybconn* c = static_cast<sybconn*>(h_->aux);
    CS_RETCODE (*cb)(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG*) = nullptr;
    ASSERT_EQ(ct_callback(c->ctx, nullptr, CS_GET, CS_CLIENTMSG_CB, &cb), CS_SUCCEED);
    ASSERT_NE(cb, nullptr);
    CS_CLIENTMSG msg{};
    msg.severity = CS_SV_COMM_FAIL;
    msg.msgnumber = 20006;
    snprintf(msg.msgstring, sizeof msg.msgstring, "Net-Lib operation failed");
    msg.msgstringlen = static_cast<CS_INT>(strlen(msg.msgstring));
    snprintf(msg.osstring, sizeof msg.osstring, "Connection reset by peer");
    msg.osstringlen = static_cast<CS_INT>(strlen(msg.osstring));
    EXPECT_EQ(cb(c->ctx, nullptr, &msg), CS_SUCCEED);
    EXPECT_EQ(message(), "ctlib : Net-Lib operation failed - Connection reset by peer\n");
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    EXPECT_EQ(h_->ops->basic->error_type(h_), 1);
    // Without one, and refused by the system for real.
    std::string where;
    {
        FullListener s;
        where = server_at(s.port);
    }
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sybase", where.c_str(), nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "qdltest", user(), password()), -QDL_ERR_BACKEND);
    std::string e = qdl_error(h, -QDL_ERR_BACKEND);
    EXPECT_EQ(e, "ctlib : Unable to connect: Adaptive Server is unavailable or does not exist\n");
    EXPECT_NE(qdl_error_native(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_F(Sybase, CsLibraryMessage)
{
    // A conversion CS-Library refuses, on the handle's own context.
    sybconn* c = static_cast<sybconn*>(h_->aux);
    CS_DATAFMT from{}, to{};
    from.datatype = CS_CHAR_TYPE;
    from.maxlength = 3;
    to.datatype = CS_INT_TYPE;
    to.maxlength = sizeof(CS_INT);
    char text[] = "abc";
    CS_INT out = 0, len = 0;
    EXPECT_NE(cs_convert(c->ctx, &from, text, &to, &out, &len), CS_SUCCEED);
    EXPECT_EQ(message().rfind("cslib : ", 0), 0u) << message();
    EXPECT_EQ(message().back(), '\n') << message();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
}

TEST_F(Sybase, ServerMessagesTheirCodesAndTheirCut)
{
    bind_ok();
    EXPECT_EQ(refused("RAISERROR 50001 'plain failure'"), 50001);
    EXPECT_EQ(error(), "QDLTDS: plain failure\n");
    EXPECT_STREQ(qdl_error_sqlstate(h_), "") << "a message without a state of its own";

    ok("CREATE PROCEDURE qdl_fail AS RAISERROR 50002 'inside'");
    EXPECT_EQ(refused("EXEC qdl_fail"), 50002);
    EXPECT_EQ(error(), "QDLTDS: (Procedure: qdl_fail) inside\n");

    std::string long_text(600, 'x');
    refused("RAISERROR 50003 '" + long_text + "'");
    std::string e = error();
    EXPECT_EQ(e.size(), 511u);
    EXPECT_EQ(e, "QDLTDS: " + long_text.substr(0, 511 - 8));

    // The server's numbers and states as a Sybase server gives them.
    fresh("qs_codes", "id INT NOT NULL PRIMARY KEY, n INT NOT NULL");
    ok("INSERT INTO qs_codes VALUES (1, 1)");
    struct Case {
        std::string sql;
        long native;
        const char* sqlstate;
    } cases[] = {
        {"INSERT INTO qs_codes VALUES (1, 1)", 2601, "23000"},
        {"INSERT INTO qs_codes VALUES (2, NULL)", 515, "23000"},
        {"SELEC 1", 102, "42000"},
        {"SELECT nosuch FROM qs_codes", 207, "42S22"},
        {"SELECT 1 FROM qs_nowhere", 208, "42S02"},
        {"INSERT INTO qs_codes VALUES ('3', 1)", 257, "42000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused(c.sql), c.native) << c.sql << ": " << error();
        EXPECT_STREQ(qdl_error_sqlstate(h_), c.sqlstate) << c.sql;
    }
    // The connection goes on.
    EXPECT_EQ(scalar("SELECT 7"), Value("7"));
}

// Notices: severity 10 and below go to the handler when one is set, and
// leave the message record alone; without one they are the last message.
TEST_F(Sybase, NoticesGoToTheHandler)
{
    bind_ok();
    std::vector<std::string> seen;
    auto fn = [](void* arg, const char* text) {
        static_cast<std::vector<std::string>*>(arg)->push_back(text);
    };
    ok("PRINT 'before'");
    EXPECT_EQ(message(), "QDLTDS: before\n");
    ASSERT_EQ(qdl_set_notice(h_, fn, &seen), 0);
    refused("RAISERROR 50004 'a failure'");
    ok("PRINT 'marker'; PRINT 'it''s'");
    EXPECT_EQ(seen, (std::vector<std::string>{"marker", "it's"}));
    EXPECT_EQ(message(), "QDLTDS: a failure\n") << "notices leave the record alone";
    // Also from inside a procedure and before a failure of the same text.
    ok("CREATE PROCEDURE qdl_talk AS PRINT 'inside'");
    seen.clear();
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(h_, "EXEC qdl_talk", out), -QDL_ERR_BACKEND); // its status result
    EXPECT_EQ(seen, (std::vector<std::string>{"inside"}));
    ASSERT_EQ(qdl_set_notice(h_, nullptr, nullptr), 0);
    seen.clear();
    ok("PRINT 'after'");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(message(), "QDLTDS: after\n");
}

TEST_F(Sybase, LoginTimeLimitBoundsTheWholeLogin)
{
    // Binds to `where` with `limit` seconds: the time it took, and the text.
    auto timed_bind = [](const std::string& where, int limit, std::string* text) {
        qdl_t* h = nullptr;
        EXPECT_EQ(qdl_init(&h, "sybase", where.c_str(), nullptr), 0);
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
        auto t0 = Clock::now();
        EXPECT_EQ(qdl_bind_simple(h, "qdltest", "u", "p"), -QDL_ERR_BACKEND);
        double waited = seconds_since(t0);
        *text = qdl_error(h, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_type(h, -QDL_ERR_BACKEND), 1);
        EXPECT_EQ(qdl_finish(h), 0);
        return waited;
    };
    std::string text;
    // A server that accepts and never answers: FreeTDS's own limit does not
    // end this wait (it waits for an acknowledgement forever).
    {
        qdltest::SilentListener s;
        ASSERT_GT(s.port(), 0);
        double waited = timed_bind(server_at(s.port()), 3, &text);
        EXPECT_LT(waited, 3 + 2.0) << "the limit did not end the login";
        EXPECT_GE(waited, 3 - 0.1) << "ended before the limit";
        EXPECT_EQ(text, "Login timed out: no answer within 3 s\n");
    }
    // A TCP connect the system does not complete.
    {
        FullListener s;
        ASSERT_GT(s.port, 0);
        EXPECT_LT(timed_bind(server_at(s.port), 1, &text), 1 + 2.0) << text;
    }
    // 0 is no limit, and a limit holds for every later login of the handle.
    int negative = -1;
    EXPECT_EQ(qdl_set_option(h_, QDL_OPT_CONNECT_TIMEOUT, &negative), -QDL_ERR_OPTWR);
    for (int v : {0, 30}) {
        ASSERT_EQ(qdl_set_option(h_, QDL_OPT_CONNECT_TIMEOUT, &v), 0) << v;
        bind_ok();
        EXPECT_EQ(scalar("SELECT 1"), Value("1"));
        ASSERT_EQ(qdl_unbind(h_), 0);
    }
}

TEST_F(Sybase, OptionOperationsOfTheBackend)
{
    // The backend's own get_option does not look at the handle; its
    // set_option wants the record.
    int v = 0;
    EXPECT_EQ(h_->ops->basic->get_option(nullptr, QDL_OPT_THREAD_SAFE, &v), 0);
    EXPECT_EQ(v, 1);
    qdl_t bare{};
    EXPECT_EQ(h_->ops->basic->set_option(&bare, QDL_OPT_CONNECT_TIMEOUT, &v), -QDL_ERR_HANDLE);
    int one = 1;
    EXPECT_EQ(qdl_set_option(h_, QDL_OPT_MULTI_STATEMENTS, &one), 0);
}

TEST_F(Sybase, TextOfEveryNativeType)
{
    bind_ok();
    fresh("qs_types",
          "i int, si smallint, ti tinyint, bi bigint, b bit, r real, f float, c char(5), "
          "vc varchar(20), dt datetime, sdt smalldatetime, d date, t time, n numeric(10,2), "
          "n38 numeric(38,0), m money, sm smallmoney, bin binary(3), r2 real, f2 float, dt2 "
          "datetime, "
          "t2 time, n5 numeric(5,5), nw numeric(38,10)");
    ok("INSERT INTO qs_types VALUES (42, -7, 255, 9007199254740993, 1, 1.5, -0.25, 'ab', 'hello', "
       "'2009-03-05 14:07:09.5', '2009-03-05 14:07', '2009-03-05', '14:07:09', 12.34, "
       "-42535295865117307932921825928971026432, 12.5, -3.25, x'00ff41', 0.1, 0.000000001, "
       "'2009-03-05 14:07:09', '14:07:09.25', -0.00042, 1237940039285380274899124224)");
    ok("INSERT INTO qs_types (b) VALUES (0)");
    ASSERT_EQ(qdl_query(h_, "SELECT * FROM qs_types", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS) << error();
    struct Case {
        const char* text; // null: not compared as text
        int type;
        size_t buffer; // bytes bound for the value and its text
    } cases[] = {
        {"42", QDL_TYPE_INTEGER, 12},
        {"-7", QDL_TYPE_SMALLINT, 7},
        {"255", QDL_TYPE_UNKNOWN, 5},
        {"9007199254740993", QDL_TYPE_BIGINT, 21},
        {"1", QDL_TYPE_UNKNOWN, 2},
        {"1.500000", QDL_TYPE_REAL, qdlfmt::fixed_chars<float>},
        {"-0.250000", QDL_TYPE_DOUBLE, qdlfmt::fixed_chars<double>},
        {"ab   ", QDL_TYPE_CHAR, 6},
        {"hello", QDL_TYPE_CHAR, 21},
        {"2009-03-05 14:07:09.500", QDL_TYPE_TIMESTAMP, 40},
        {"2009-03-05 14:07:00", QDL_TYPE_TIMESTAMP, 40},
        {"2009-03-05", QDL_TYPE_DATE, 21},
        {"14:07:09", QDL_TYPE_TIME, 19},
        {"12.34", QDL_TYPE_DECIMAL, sizeof(CS_NUMERIC)},
        {"-42535295865117307932921825928971026432", QDL_TYPE_DECIMAL, 42},
        {"12.5000", QDL_TYPE_UNKNOWN, 22},
        {"-3.2500", QDL_TYPE_UNKNOWN, 13},
        {nullptr, QDL_TYPE_UNKNOWN, 4},
        // "%f" where that reads back as the same value, else the digits
        // that do.
        {"0.100000", QDL_TYPE_REAL, qdlfmt::fixed_chars<float>},
        {"0.000000001", QDL_TYPE_DOUBLE, qdlfmt::fixed_chars<double>},
        {"2009-03-05 14:07:09", QDL_TYPE_TIMESTAMP, 40},
        {"14:07:09.250", QDL_TYPE_TIME, 19},
        {"-0.00042", QDL_TYPE_DECIMAL, sizeof(CS_NUMERIC)},
        {"1237940039285380274899124224.0000000000", QDL_TYPE_DECIMAL, 42},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    ASSERT_EQ(qdl_column_count(r), n);
    sybares* info = static_cast<sybares*>(r->aux);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << error();
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const char* name = qdl_column_name(r, i);
        EXPECT_EQ(qdl_column_type(r, i), c.type) << name;
        EXPECT_EQ(static_cast<size_t>(info->fmt[i].maxlength), c.buffer) << name;
        const char* v = qdl_field_value(r, i);
        ASSERT_NE(v, nullptr) << name;
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(v, qdl_field_length(r, i)), c.text) << name;
            EXPECT_EQ(v[qdl_field_length(r, i)], '\0') << name;
        }
    }
    // Binary values are the fetched bytes.
    EXPECT_EQ(std::string(qdl_field_value(r, 17), qdl_field_length(r, 17)),
              std::string("\x00\xff\x41", 3));
    // The second row: all NULL but the bit, which cannot be NULL.
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << error();
    for (size_t i = 0; i < n; ++i) {
        if (i == 4) {
            EXPECT_EQ(Value(qdl_field_value(r, i)), Value("0"));
            continue;
        }
        EXPECT_EQ(qdl_field_value(r, i), nullptr) << qdl_column_name(r, i);
        EXPECT_EQ(qdl_field_length(r, i), 0u) << qdl_column_name(r, i);
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(h_->ops->basic->column_type(r, n), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE);
}

TEST_F(Sybase, SelectThenUpdateInOneText)
{
    bind_ok();
    fresh("qs_su", "id int, v int");
    ok("INSERT INTO qs_su VALUES (42, 0)");
    auto out = ok("SELECT id FROM qs_su; UPDATE qs_su SET v = 1");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].status, QDL_RES_ROWS);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("42"));
    EXPECT_EQ(out[0].types[0], QDL_TYPE_INTEGER);
    EXPECT_EQ(out[1].status, QDL_RES_NOROWS);
    EXPECT_EQ(out[1].affected, 1u);
}

TEST_F(Sybase, FailureInsideATextEndsItAndTheConnectionGoesOn)
{
    bind_ok();
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(h_, "SELECT 1; SELEC nothing; SELECT 2", out), -QDL_ERR_BACKEND);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(error(), "QDLTDS: Incorrect syntax near 'SELEC'.\n");
    EXPECT_EQ(qdl_error_native(h_), 102);
    EXPECT_EQ(scalar("SELECT 3"), Value("3"));
}

TEST_F(Sybase, StoredProcedureRowsThenItsStatusFails)
{
    bind_ok();
    fresh("qs_proc", "id int");
    ok("INSERT INTO qs_proc VALUES (1); INSERT INTO qs_proc VALUES (2)");
    ok("CREATE PROCEDURE qdl_rows AS SELECT id FROM qs_proc ORDER BY id; SELECT 'two'");
    ASSERT_EQ(qdl_query(h_, "EXEC qdl_rows", 0), 0);
    std::vector<std::vector<Value>> seen;
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(h_, &r, nullptr, 0)) == QDL_RES_ROWS) {
        std::vector<Value> col;
        while (qdl_row_fetch(r) == QDL_ROW_NEXT)
            col.push_back(Value(std::string(qdl_field_value(r, 0), qdl_field_length(r, 0))));
        seen.push_back(col);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::vector<Value>{Value("1"), Value("2")}));
    EXPECT_EQ(seen[1], (std::vector<Value>{Value("two")}));
    // The status result was the last one; the connection goes on.
    EXPECT_EQ(scalar("SELECT 4"), Value("4"));
}

// A cancel while rows are read (the attention goes out between two
// fetches): the row set fails as cancelled, the text ends, the connection
// goes on.
TEST_F(Sybase, CancelWhileReadingRows)
{
    bind_ok();
    fresh("qs_cancel", "id int");
    for (int i = 0; i < 3; ++i)
        ok("INSERT INTO qs_cancel VALUES (" + std::to_string(i) + ")");
    ASSERT_EQ(qdl_query(h_, "SELECT id FROM qs_cancel; SELECT 5", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_cancel(h_), 0);
    int rc;
    while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
    }
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, rc), 1);
    EXPECT_EQ(error(), "The statement was cancelled\n");
    EXPECT_STREQ(qdl_error_sqlstate(h_), "HY008");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE) << "the rest is gone";
    EXPECT_EQ(scalar("SELECT 6"), Value("6"));
    EXPECT_EQ(qdl_cancel(h_), 0) << "nothing runs";
    EXPECT_EQ(scalar("SELECT 7"), Value("7"));
}

// Cancels from another thread while texts start and end: each text either
// ends as it should or as cancelled, and the connection always goes on.
// (Named for the thread cases that scripts/test.sh runs under
// ThreadSanitizer.)
using SybaseThreads = Sybase;

TEST_F(SybaseThreads, CancelRacingWithTexts)
{
    bind_ok();
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop) {
            qdl_cancel(h_);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int cancelled = 0, completed = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<Result> out;
        int rc = qdltest::run(h_, "SELECT 1; SELECT 2", out);
        if (rc == 0) {
            ASSERT_EQ(out.size(), 2u);
            ++completed;
        } else {
            ASSERT_EQ(qdl_error_type(h_, rc), 1) << qdltest::describe(h_, rc);
            ++cancelled;
            // A row set that failed leaves the text in progress: read it out.
            qdl_result_t* r = nullptr;
            while (qdl_result(h_, &r, nullptr, 0) > 0)
                qdl_result_finish(r);
        }
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(cancelled + completed, 200);
    EXPECT_EQ(scalar("SELECT 8"), Value("8"));
}

// Parameters go as a dynamic statement with described input: each text
// is converted to the type the server describes (a quoted text is refused
// for a number), character data travels as it is.
TEST_F(Sybase, ParametersTakeTheDescribedTypes)
{
    bind_ok();
    fresh("qs_p", "i int, bi bigint, r float, n numeric(12,3), m money, b bit, dt datetime, "
                  "d date, s varchar(40), bin varbinary(8), w numeric(38,10), tm time");
    // What plain SQL refuses, and what parameters carry.
    EXPECT_EQ(refused("INSERT INTO qs_p (i) VALUES ('42')"), 257);
    EXPECT_EQ(refused("SELECT s FROM qs_p WHERE i = '42'"), 257);
    const std::string insert = "INSERT INTO qs_p (i, bi, r, n, m, b, dt, d, s, bin, w, tm) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?, "
                               "?, ?, ?, ?)";
    ASSERT_EQ(params(insert, {Value("42"), Value("-9223372036854775808"), Value("0.1"),
                              Value("-123456789.125"), Value("12.5"), Value("1"),
                              Value("2024-02-29 13:05:09.5"), Value("2024-02-29"),
                              Value("it's ? -- not a comment"), Value(std::string("\0\xff", 2)),
                              Value("-1237940039285380274899124224"), Value("13:05:09.25")}),
              0)
        << error();
    std::vector<Result> out;
    ASSERT_EQ(params("SELECT i, bi, r, n, m, b, dt, d, s, bin, w, tm FROM qs_p WHERE i = ?",
                     {Value("42")}, &out),
              0)
        << error();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0],
              (std::vector<Value>{Value("42"), Value("-9223372036854775808"), Value("0.100000"),
                                  Value("-123456789.125"), Value("12.5000"), Value("1"),
                                  Value("2024-02-29 13:05:09.500"), Value("2024-02-29"),
                                  Value("it's ? -- not a comment"), Value(std::string("\0\xff", 2)),
                                  Value("-1237940039285380274899124224.0000000000"),
                                  Value("13:05:09.250")}));
    // A row set without rows, and a statement without rows: each one result
    // (the server ends a dynamic statement as a procedure).
    ASSERT_EQ(params("SELECT i FROM qs_p WHERE i = ?", {Value("-1")}, &out), 0) << error();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_ROWS);
    EXPECT_TRUE(out[0].rows.empty());
    ASSERT_EQ(params("UPDATE qs_p SET s = s WHERE i = ?", {Value("42")}, &out), 0) << error();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    // A text that is not a number: refused before the statement runs.
    int rc = params(insert, {Value("forty-two"), Value(), Value(), Value(), Value(), Value("0"),
                             Value(), Value(), Value(), Value(), Value(), Value()});
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, rc), 1);
    EXPECT_EQ(error().rfind("cslib : ", 0), 0u) << error();
    // NULLs of every type (FreeTDS cannot send NULL in the TDS types it
    // uses for bigint, date and time: the backend sends those otherwise).
    ASSERT_EQ(params(insert, {Value("7"), Value(), Value(), Value(), Value(), Value("0"), Value(),
                              Value(), Value(), Value(), Value(), Value()}),
              0)
        << error();
    EXPECT_EQ(scalar("SELECT count(*) FROM qs_p WHERE bi IS NULL AND r IS NULL AND n IS NULL AND "
                     "m IS NULL AND dt IS NULL AND d IS NULL AND s IS NULL AND bin IS NULL AND "
                     "w IS NULL AND tm IS NULL"),
              Value("1"));
    EXPECT_EQ(scalar("SELECT count(*) FROM qs_p"), Value("2"));
}

// The same text is prepared once per connection; the cache holds a few
// statements, deallocates the oldest beyond them, and forgets all at
// unbind.
TEST_F(Sybase, PreparedStatementsAreKeptPerText)
{
    bind_ok();
    fresh("qs_cache", "id int, s varchar(10)");
    const int before = prepared();
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(params("INSERT INTO qs_cache (id, s) VALUES (?, ?)",
                         {Value(std::to_string(i)), Value("v")}),
                  0)
            << error();
    EXPECT_EQ(prepared(), before + 1) << "prepared once";
    // Twenty other texts: the oldest statements are deallocated.
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(params("SELECT id FROM qs_cache WHERE id = ? AND " + std::to_string(k) + " = " +
                             std::to_string(k),
                         {Value("1")}),
                  0)
            << error();
    EXPECT_EQ(prepared(), before + 21);
    EXPECT_EQ(held(), 16) << "the cache keeps sixteen";
    ASSERT_EQ(params("INSERT INTO qs_cache (id, s) VALUES (?, ?)", {Value("99"), Value("w")}), 0);
    EXPECT_EQ(prepared(), before + 22) << "the first text was deallocated, and prepared again";
    EXPECT_EQ(scalar("SELECT count(*) FROM qs_cache"), Value("31"));
    ASSERT_EQ(qdl_unbind(h_), 0);
    bind_ok();
    EXPECT_EQ(held(), 0);
    ASSERT_EQ(params("INSERT INTO qs_cache (id, s) VALUES (?, ?)", {Value("100"), Value("x")}), 0);
    EXPECT_EQ(held(), 1);
}

// A table made anew with other column types: the statement prepared for
// the old one is stale, and prepared again once.
TEST_F(Sybase, StaleStatementIsPreparedAgainOnce)
{
    bind_ok();
    const std::string insert = "INSERT INTO qs_stale (a) VALUES (?)";
    // Text into a number: the old description (varchar) is refused by the
    // server as an implicit conversion.
    fresh("qs_stale", "a varchar(10)");
    ASSERT_EQ(params(insert, {Value("x")}), 0) << error();
    fresh("qs_stale", "a int");
    int before = prepared();
    ASSERT_EQ(params(insert, {Value("42")}), 0) << error();
    EXPECT_EQ(prepared(), before + 1);
    EXPECT_EQ(scalar("SELECT a FROM qs_stale"), Value("42"));
    // A number the old description (int) cannot take: converted anew.
    fresh("qs_stale", "a varchar(10)");
    ASSERT_EQ(params(insert, {Value("abc")}), 0) << error();
    EXPECT_EQ(scalar("SELECT a FROM qs_stale"), Value("abc"));
    // Not stale, only wrong: prepared once more, then the failure stands.
    before = prepared();
    fresh("qs_stale", "a int");
    ASSERT_EQ(params(insert, {Value("1")}), 0) << error();
    EXPECT_EQ(params(insert, {Value("one")}), -QDL_ERR_BACKEND);
    EXPECT_EQ(prepared(), before + 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM qs_stale"), Value("1"));
}

// Clients that end in the middle of a long answer (a process that exits
// while the server writes) end only their own sessions.
TEST_F(Sybase, TheServerOutlivesClientsThatVanish)
{
    std::string sql = "SELECT '" + std::string(200, 'x') + "'";
    for (int i = 0; i < 300; ++i)
        sql += " UNION ALL SELECT '" + std::string(200, 'y') + "'";
    for (int k = 0; k < 3; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            qdl_t* h = nullptr;
            if (qdl_init(&h, "sybase", host(), nullptr) != 0 ||
                qdl_bind_simple(h, p_.database.c_str(), user(), password()) != 0 ||
                qdl_query(h, sql.c_str(), 0) != 0)
                _exit(3);
            _exit(0); // with the answer unread
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    usleep(300 * 1000);
    bind_ok();
    EXPECT_EQ(scalar("SELECT 9"), Value("9"));
}

} // namespace
