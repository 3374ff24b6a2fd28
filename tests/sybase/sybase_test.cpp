// What only the sybase backend does, through FreeTDS's ct-lib against the
// TDS 5.0 test server (QDL_TEST_SYBASE_*): login and database switch, the
// message texts of the three callbacks, the login time limit, options, the
// text of every native type, several results of one text and stored
// procedures.
#include "sybasebackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using qdltest::Params;
using qdltest::Result;
using qdltest::Value;

namespace {

class Sybase : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qdltest::env_params("sybase", "sybase", p_)) {
            if (qdltest::required("sybase"))
                FAIL() << "the sybase row is required but QDL_TEST_SYBASE_* are not set";
            GTEST_SKIP() << "no sybase test server in this run";
        }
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
    std::string error() const
    {
        const char* e = qdl_error(h_, -QDL_ERR_BACKEND);
        return e != nullptr ? e : "(null)";
    }
    std::vector<Result> ok(const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h_, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h_, rc);
        return out;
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
    Params p_;
    qdl_t* h_ = nullptr;
};

// A listening socket that never accepts.  With `full`, its queue is filled
// first, so that a further connection is not even completed by the system:
// the client waits in its TCP connect.
struct SilentServer {
    int fd = -1;
    int port = 0;
    std::vector<int> queued;
    explicit SilentServer(bool full = false)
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
        for (int i = 0; full && i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            queued.push_back(c);
        }
        if (full)
            usleep(200 * 1000);
    }
    ~SilentServer()
    {
        for (int c : queued)
            close(c);
        if (fd >= 0)
            close(fd);
    }
};

TEST_F(Sybase, LoginAndDatabaseSwitch)
{
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 0) << "no message yet";
    bind_ok();
    // The switch notice (5701) at login and at USE leaves no text behind.
    EXPECT_EQ(error(), "");
    EXPECT_EQ(scalar("SELECT db_name()"), Value(p_.database));
    EXPECT_EQ(scalar("SELECT @@qdl_options"), Value("dateformat=ymd quoted_identifier=on"));
    ok("PRINT 'marker'");
    EXPECT_EQ(error(), "QDLTDS: marker\n");
    ok("USE qdlother");
    EXPECT_EQ(error(), "QDLTDS: marker\n");
    EXPECT_EQ(scalar("SELECT db_name()"), Value("qdlother"));

    // The raw bind operation without a database stays on the login's own.
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(h_->ops->basic->bind(h_, nullptr, user(), password(), QDL_BIND_SIMPLE), 0);
    EXPECT_EQ(scalar("SELECT db_name()"), Value("master"));
}

TEST_F(Sybase, UnknownDatabaseKeepsTheLoginDatabase)
{
    ASSERT_EQ(bind("qdlnowhere"), 0);
    EXPECT_NE(error().find("'qdlnowhere'"), std::string::npos) << error();
    EXPECT_EQ(error().rfind("QDLTDS: ", 0), 0u) << error();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    EXPECT_EQ(scalar("SELECT db_name()"), Value("master"));
}

TEST_F(Sybase, DatabaseNamesOutsideThePlainSetAreRefusedBeforeLogin)
{
    const std::string longest(59, 'd');
    for (const std::string& bad : {std::string("qdl test"), std::string("qdltest;DROP TABLE x"),
                                   std::string(""), std::string("a'b"), longest + "d"}) {
        EXPECT_EQ(bind(bad.c_str()), -QDL_ERR_PARAM) << bad;
        EXPECT_FALSE(bound()) << bad;
        EXPECT_EQ(error(), "") << "nothing was sent for " << bad;
    }
    // The longest name that fits the statement reaches the server.
    ASSERT_EQ(bind(longest.c_str()), 0);
    EXPECT_NE(error().find(longest), std::string::npos) << error();
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(bind("qdl_#$@9"), 0);
}

TEST_F(Sybase, RefusedLogin)
{
    EXPECT_EQ(qdl_bind_simple(h_, p_.database.c_str(), user(), "wrong"), -QDL_ERR_BACKEND);
    EXPECT_FALSE(bound());
    EXPECT_NE(error().find("Login failed"), std::string::npos) << error();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    // The handle logs in afterwards.
    bind_ok();
}

TEST_F(Sybase, UnknownServerFailsAtBind)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sybase", "QDLNOSUCHSERVER", nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "qdltest", user(), password()), -QDL_ERR_BACKEND);
    const char* e = qdl_error(h, -QDL_ERR_BACKEND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e).rfind("ctlib : ", 0), 0u) << e;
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
    EXPECT_EQ(error(), "ctlib : Net-Lib operation failed - Connection reset by peer\n");
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
    // Without one, and refused by the system for real.
    SilentServer s;
    std::string where = "127.0.0.1:" + std::to_string(s.port);
    close(s.fd);
    s.fd = -1;
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sybase", where.c_str(), nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "qdltest", user(), password()), -QDL_ERR_BACKEND);
    std::string e = qdl_error(h, -QDL_ERR_BACKEND);
    EXPECT_EQ(e, "ctlib : Unable to connect: Adaptive Server is unavailable or does not exist\n");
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
    EXPECT_EQ(error().rfind("cslib : ", 0), 0u) << error();
    EXPECT_EQ(error().back(), '\n') << error();
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);
}

TEST_F(Sybase, ServerMessagesAndTheirCut)
{
    bind_ok();
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(h_, "RAISERROR 50001 'plain failure'", out), -QDL_ERR_BACKEND);
    EXPECT_EQ(error(), "QDLTDS: plain failure\n");
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_BACKEND), 1);

    ok("CREATE PROCEDURE qdl_fail AS RAISERROR 50002 'inside'");
    EXPECT_EQ(qdltest::run(h_, "EXEC qdl_fail", out), -QDL_ERR_BACKEND);
    EXPECT_EQ(error(), "QDLTDS: (Procedure: qdl_fail) inside\n");

    std::string long_text(600, 'x');
    EXPECT_EQ(qdltest::run(h_, "RAISERROR 50003 '" + long_text + "'", out), -QDL_ERR_BACKEND);
    std::string e = error();
    EXPECT_EQ(e.size(), 511u);
    EXPECT_EQ(e, "QDLTDS: " + long_text.substr(0, 511 - 8));
    // The connection goes on.
    EXPECT_EQ(scalar("SELECT 7"), Value("7"));
}

TEST_F(Sybase, LoginTimeLimit)
{
    // (FreeTDS does not end a login that a server accepted and never
    // answers: that case is not tried here.)
    SilentServer s(true);
    ASSERT_GT(s.port, 0);
    std::string where = "127.0.0.1:" + std::to_string(s.port);
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sybase", where.c_str(), nullptr), 0);
    int limit = 1;
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_CONNECT_TIMEOUT, &limit), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qdl_bind_simple(h, "qdltest", "u", "p"), -QDL_ERR_BACKEND);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 30.0) << "the limit did not end the login";
    std::string e = qdl_error(h, -QDL_ERR_BACKEND);
    EXPECT_EQ(e.rfind("ctlib : ", 0), 0u) << e;
    EXPECT_EQ(qdl_finish(h), 0);

    // 0 is no limit, and a limit holds for every later login of the handle.
    for (int v : {0, 30}) {
        ASSERT_EQ(qdl_set_option(h_, QDL_OPT_CONNECT_TIMEOUT, &v), 0) << v;
        bind_ok();
        EXPECT_EQ(scalar("SELECT 1"), Value("1"));
        ASSERT_EQ(qdl_unbind(h_), 0);
    }
}

TEST_F(Sybase, Options)
{
    struct Case {
        unsigned int option;
        int get; // written by get_option
        int set; // answer of set_option
    } cases[] = {
        {QDL_OPT_API_VERSION, 10200, -QDL_ERR_OPTRO},
        {QDL_OPT_THREAD_SAFE, 0, -QDL_ERR_OPTRO},
        {QDL_OPT_TLS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_MULTI_STATEMENTS, 1, 0},
        {QDL_OPT_PAGED_RESULTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_CONNECT_TIMEOUT, 1, 0},
    };
    for (const Case& c : cases) {
        int v = -5;
        EXPECT_EQ(qdl_get_option(h_, c.option, &v), 0) << c.option;
        EXPECT_EQ(v, c.get) << c.option;
        int one = 1;
        EXPECT_EQ(qdl_set_option(h_, c.option, &one), c.set) << c.option;
    }
    int v = 0;
    EXPECT_EQ(qdl_get_option(h_, QDL_OPT_MODE, &v), -QDL_ERR_OPTION);
    EXPECT_EQ(qdl_set_option(h_, QDL_OPT_MODE, const_cast<char*>("x")), -QDL_ERR_OPTION);
    // The backend's own get_option does not look at the handle.
    EXPECT_EQ(h_->ops->basic->get_option(nullptr, QDL_OPT_THREAD_SAFE, &v), 0);
    qdl_t bare{};
    EXPECT_EQ(h_->ops->basic->set_option(&bare, QDL_OPT_CONNECT_TIMEOUT, &v), -QDL_ERR_HANDLE);
}

TEST_F(Sybase, TextOfEveryNativeType)
{
    bind_ok();
    fresh("qs_types",
          "i int, si smallint, ti tinyint, bi bigint, b bit, r real, f float, c char(5), "
          "vc varchar(20), dt datetime, sdt smalldatetime, d date, t time, n numeric(10,2), "
          "n38 numeric(38,0), m money, sm smallmoney, bin binary(3)");
    ok("INSERT INTO qs_types VALUES (42, -7, 255, 9007199254740993, 1, 1.5, -0.25, 'ab', 'hello', "
       "'2009-03-05 14:07:09.5', '2009-03-05 14:07', '2009-03-05', '14:07:09', 12.34, "
       "-42535295865117307932921825928971026432, 12.5, -3.25, x'00ff41')");
    ok("INSERT INTO qs_types (b) VALUES (0)");
    ASSERT_EQ(qdl_query(h_, "SELECT * FROM qs_types", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS) << error();
    struct Case {
        const char* text; // null: not compared as text
        int type;
        CS_INT buffer;
    } cases[] = {
        {"42", QDL_TYPE_INTEGER, 12},
        {"-7", QDL_TYPE_SMALLINT, 7},
        {"255", QDL_TYPE_UNKNOWN, 5},
        {"9007199254740993", QDL_TYPE_BIGINT, 22},
        {"1", QDL_TYPE_UNKNOWN, 2},
        {"1.500000", QDL_TYPE_REAL, 42},
        {"-0.250000", QDL_TYPE_DOUBLE, 312},
        {"ab   ", QDL_TYPE_CHAR, 6},
        {"hello", QDL_TYPE_CHAR, 21},
        {"2009-03-05 14:07:09", QDL_TYPE_TIMESTAMP, 20},
        {"2009-03-05 14:07:00", QDL_TYPE_TIMESTAMP, 20},
        {"2009-03-05", QDL_TYPE_DATE, 11},
        {"14:07:09", QDL_TYPE_TIME, 9},
        {"12.34", QDL_TYPE_DECIMAL, 37},
        {"-42535295865117307932921825928971026432", QDL_TYPE_DECIMAL, 40},
        {"12.5000", QDL_TYPE_UNKNOWN, 25},
        {"-3.2500", QDL_TYPE_UNKNOWN, 25},
        {nullptr, QDL_TYPE_UNKNOWN, 4},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    ASSERT_EQ(qdl_column_count(r), n);
    sybares* info = static_cast<sybares*>(r->aux);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << error();
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const char* name = qdl_column_name(r, i);
        EXPECT_EQ(qdl_column_type(r, i), c.type) << name;
        EXPECT_EQ(info->fmt[i].maxlength, c.buffer) << name;
        const char* v = qdl_field_value(r, i);
        ASSERT_NE(v, nullptr) << name;
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(v, qdl_field_length(r, i)), c.text) << name;
            EXPECT_EQ(v[qdl_field_length(r, i)], '\0') << name;
        }
    }
    // Binary values are the fetched bytes.
    EXPECT_EQ(std::string(qdl_field_value(r, n - 1), qdl_field_length(r, n - 1)),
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
    EXPECT_EQ(qdl_column_name(r, n), nullptr);
    EXPECT_EQ(qdl_column_type(r, n), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_field_value(r, n), nullptr);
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
    EXPECT_EQ(qdl_column_count(nullptr), 0u);
    // A result without rows has no columns.
    ASSERT_EQ(qdl_query(h_, "UPDATE qs_su SET v = 2", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_NOROWS);
    EXPECT_EQ(qdl_column_count(r), 0u);
    EXPECT_EQ(qdl_column_name(r, 0), nullptr);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE);
}

TEST_F(Sybase, FailureInsideATextEndsItAndTheConnectionGoesOn)
{
    bind_ok();
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(h_, "SELECT 1; SELEC nothing; SELECT 2", out), -QDL_ERR_BACKEND);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(error().find("syntax error"), std::string::npos) << error();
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

TEST_F(Sybase, CancelledResultsLeaveTheConnectionUsable)
{
    bind_ok();
    fresh("qs_cancel", "id int");
    for (int i = 0; i < 3; ++i)
        ok("INSERT INTO qs_cancel VALUES (" + std::to_string(i) + ")");
    ASSERT_EQ(qdl_query(h_, "SELECT id FROM qs_cancel; SELECT 5", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // An attention to the server throws the rest away.
    ASSERT_EQ(ct_cancel(nullptr, static_cast<CS_COMMAND*>(h_->generic), CS_CANCEL_ALL), CS_SUCCEED);
    EXPECT_EQ(h_->ops->basic->result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, nullptr, 0), QDL_RES_DONE) << error();
    EXPECT_EQ(scalar("SELECT 6"), Value("6"));
}

} // namespace
