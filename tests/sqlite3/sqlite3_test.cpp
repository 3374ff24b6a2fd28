// What only the sqlite3 backend does: paths from host and database, the
// statement-by-statement road through a text, failures when a statement
// runs, the lock wait, value forms and its own escaping.
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using qdltest::Result;
using qdltest::Value;

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Sqlite3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = qdltest::scratch_dir() +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        mkdir(dir_.c_str(), 0755);
        ASSERT_EQ(qdl_init(&h_, "sqlite3", dir_.c_str(), nullptr), 0);
        ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            qdl_unbind(h_);
            qdl_finish(h_);
        }
    }
    std::vector<Result> ok(const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h_, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h_, rc);
        return out;
    }
    // Calls qdl_result until it stops answering QDL_RES_TIMEOUT.
    int next(qdl_result_t** r) { return qdl_result(h_, r, nullptr, 0); }
    std::string dir_;
    qdl_t* h_ = nullptr;
};

TEST_F(Sqlite3, HostIsAPrefixJoinedToTheDatabaseName)
{
    std::string d = dir_ + "paths/";
    mkdir(d.c_str(), 0755);
    struct Case {
        const char* host; // relative to d; null for none
        const char* database;
        std::string opened; // relative to d
    } cases[] = {
        {"", "a.db", "a.db"},
        {"sub-", "b.db", "sub-b.db"}, // no separator: the name starts with the last component
        {nullptr, "c.db", "c.db"},    // relative to the working directory
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.c_str()), 0);
    for (const Case& c : cases) {
        std::string host = c.host != nullptr ? d + c.host : "";
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "sqlite3", c.host != nullptr ? host.c_str() : nullptr, nullptr), 0);
        EXPECT_EQ(qdl_bind_simple(h, c.database, "ignored", "ignored"), 0);
        std::vector<Result> out;
        EXPECT_EQ(qdltest::run(h, "CREATE TABLE x (a)", out), 0);
        EXPECT_TRUE(exists(d + c.opened)) << c.opened;
        EXPECT_EQ(qdl_unbind(h), 0);
        EXPECT_EQ(qdl_finish(h), 0);
    }
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(Sqlite3, SecondBindReplacesTheDatabaseName)
{
    ok("CREATE TABLE first_only (a)");
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(qdl_bind_simple(h_, "u.db", nullptr, nullptr), 0);
    EXPECT_TRUE(exists(dir_ + "u.db"));
    EXPECT_FALSE(exists(dir_ + "t.dbu.db"));
    std::vector<Result> out;
    EXPECT_EQ(qdltest::run(h_, "SELECT * FROM first_only", out), -QDL_ERR_BACKEND);
}

TEST_F(Sqlite3, BindFailures)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sqlite3", "/nonexistent-dir/", nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "x.db", nullptr, nullptr), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(h, -1), "Opening database failed");
    EXPECT_EQ(qdl_error_type(h, -1), -1);
    EXPECT_EQ(qdl_bind(h, "x.db", nullptr, nullptr, 1), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_finish(h), 0);

    // Neither a host nor a database: nothing to open.  The core refuses a
    // null database, so call the operation directly.
    ASSERT_EQ(qdl_init(&h, "sqlite3", nullptr, nullptr), 0);
    EXPECT_EQ(h->ops->basic->bind(h, nullptr, nullptr, nullptr, QDL_BIND_SIMPLE), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_F(Sqlite3, RestOfTextWithoutStatementEndsTheText)
{
    for (const char* text : {"SELECT 1; ", "SELECT 1;  -- done\n", "SELECT 1;;; /* c */ ;"}) {
        ASSERT_EQ(qdl_query(h_, text, 0), 0);
        qdl_result_t* r = nullptr;
        ASSERT_EQ(next(&r), QDL_RES_ROWS) << text;
        EXPECT_EQ(qdl_result_finish(r), 0);
        EXPECT_EQ(next(&r), QDL_RES_DONE) << text;
    }
    // Empty pieces between statements are skipped too.
    auto out = ok("SELECT 1;; ; SELECT 2");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].rows[0][0], Value("2"));
}

TEST_F(Sqlite3, StatementFailingWhenRunReportsTheBackendError)
{
    ok("CREATE TABLE u (a INTEGER UNIQUE)");
    ok("INSERT INTO u VALUES (1)");
    ASSERT_EQ(qdl_query(h_, "INSERT INTO u VALUES (1); INSERT INTO u VALUES (2)", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(std::string(qdl_error(h_, -1)).find("UNIQUE constraint failed"), std::string::npos)
        << qdl_error(h_, -1);
    EXPECT_EQ(qdl_error_type(h_, -1), 1);
    EXPECT_EQ(next(&r), QDL_RES_DONE) << "the rest of the text is dropped";
    auto out = ok("SELECT count(*) FROM u");
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
}

TEST_F(Sqlite3, FinishedStatementIsNotRunAgain)
{
    ok("CREATE TABLE n (a)");
    ASSERT_EQ(qdl_query(h_, "INSERT INTO n VALUES (1)", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_NOROWS);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
    ASSERT_EQ(next(&r), QDL_RES_DONE);
    auto out = ok("SELECT count(*) FROM n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
}

TEST_F(Sqlite3, LockedDatabaseAnswersTimeoutAndRetries)
{
    ok("CREATE TABLE l (a)");
    qdl_t* other = nullptr;
    ASSERT_EQ(qdl_init(&other, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(other, "t.db", nullptr, nullptr), 0);
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run(other, "BEGIN EXCLUSIVE", out), 0);

    struct timeval tv = {0, 20000};
    ASSERT_EQ(qdl_query(h_, "INSERT INTO l VALUES (1)", 0), 0);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_TIMEOUT);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(qdltest::run(other, "COMMIT", out), 0);
    ASSERT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_NOROWS) << "the same statement is stepped again";
    EXPECT_EQ(qdl_rows_affected(r), 1u);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_DONE);
    EXPECT_EQ(qdl_unbind(other), 0);
    EXPECT_EQ(qdl_finish(other), 0);
}

TEST_F(Sqlite3, LockHeldWhilePreparingAnswersTimeoutToo)
{
    ok("CREATE TABLE p (a)");
    qdl_t* other = nullptr;
    ASSERT_EQ(qdl_init(&other, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(other, "t.db", nullptr, nullptr), 0);
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run(other, "BEGIN EXCLUSIVE; INSERT INTO p VALUES (0)", out), 0);

    // A fresh connection must read the schema to prepare, which the
    // exclusive lock forbids.
    qdl_t* fresh = nullptr;
    ASSERT_EQ(qdl_init(&fresh, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(fresh, "t.db", nullptr, nullptr), 0);
    struct timeval tv = {0, 20000};
    ASSERT_EQ(qdl_query(fresh, "INSERT INTO p VALUES (1); SELECT count(*) FROM p", 0), 0);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_TIMEOUT) << qdl_error(fresh, -1);
    ASSERT_EQ(qdltest::run(other, "COMMIT", out), 0);
    // The same text goes on where it stood.
    ASSERT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_NOROWS) << qdl_error(fresh, -1);
    EXPECT_EQ(qdl_result_finish(r), 0);
    ASSERT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "2");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_DONE);
    qdl_unbind(fresh);
    qdl_finish(fresh);
    qdl_unbind(other);
    qdl_finish(other);
}

TEST_F(Sqlite3, ValueFormsAndPerValueTypes)
{
    ok("CREATE TABLE v (a)");
    ok("INSERT INTO v VALUES (5), (NULL), (2.5), ('text'), (x'00ff00'), (x'')");
    ASSERT_EQ(qdl_query(h_, "SELECT a FROM v ORDER BY rowid", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    struct Row {
        int type;
        const char* value; // null for SQL NULL
        unsigned long length;
    } rows[] = {
        {QDL_TYPE_BIGINT, "5", 1},  {QDL_TYPE_UNKNOWN, nullptr, 0}, {QDL_TYPE_DOUBLE, "2.5", 3},
        {QDL_TYPE_CLOB, "text", 4}, {QDL_TYPE_BLOB, "\0\xff\0", 3}, {QDL_TYPE_BLOB, "", 0},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        EXPECT_EQ(qdl_column_type(r, 0), row.type);
        const char* v = qdl_field_value(r, 0);
        EXPECT_EQ(qdl_field_length(r, 0), row.length);
        if (row.value == nullptr) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr) << "an empty blob is a value, not NULL";
            EXPECT_EQ(std::string(v, row.length), std::string(row.value, row.length));
            if (row.type != QDL_TYPE_BLOB) {
                EXPECT_EQ(v[row.length], '\0') << "text forms are NUL-terminated";
            }
        }
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    // Out-of-range positions are harmless.
    EXPECT_EQ(qdl_column_name(r, 1), nullptr);
    EXPECT_EQ(qdl_field_value(r, 99), nullptr);
    EXPECT_EQ(qdl_column_type(r, 99), QDL_TYPE_UNKNOWN);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST_F(Sqlite3, Options)
{
    int v = -1;
    struct Get {
        unsigned opt;
        int rc, value;
    } gets[] = {{QDL_OPT_API_VERSION, 0, 10200},
                {QDL_OPT_TLS, 0, 0},
                {QDL_OPT_MULTI_STATEMENTS, 0, 1},
                {QDL_OPT_PAGED_RESULTS, 0, 0},
                {QDL_OPT_COMPRESS, 0, 0},
                {QDL_OPT_CONNECT_TIMEOUT, 0, 0},
                {QDL_OPT_MODE, -QDL_ERR_OPTION, -1},
                {77, -QDL_ERR_OPTION, -1}};
    for (const Get& g : gets) {
        v = -1;
        EXPECT_EQ(qdl_get_option(h_, g.opt, &v), g.rc) << g.opt;
        EXPECT_EQ(v, g.value) << g.opt;
    }
    EXPECT_EQ(qdl_get_option(h_, QDL_OPT_THREAD_SAFE, &v), 0);
    EXPECT_EQ(v, sqlite3_threadsafe() != 0 ? 1 : 0);
    struct Set {
        unsigned opt;
        int value, rc;
    } sets[] = {
        {QDL_OPT_API_VERSION, 1, -QDL_ERR_OPTRO}, {QDL_OPT_THREAD_SAFE, 1, -QDL_ERR_OPTRO},
        {QDL_OPT_MULTI_STATEMENTS, 1, 0},         {QDL_OPT_MULTI_STATEMENTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_TLS, 1, -QDL_ERR_OPTWR},         {QDL_OPT_PAGED_RESULTS, 1, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 1, -QDL_ERR_OPTWR},    {QDL_OPT_CONNECT_TIMEOUT, 5, -QDL_ERR_OPTION},
        {QDL_OPT_MODE, 0, -QDL_ERR_OPTION}};
    for (const Set& s : sets) {
        int value = s.value;
        EXPECT_EQ(qdl_set_option(h_, s.opt, &value), s.rc) << s.opt << "=" << s.value;
    }
}

TEST_F(Sqlite3, EscapingKeepsBackslashesAndDoublesQuotes)
{
    const std::string in = "C:\\dir\\it's";
    std::vector<char> buf(in.size() * 2 + 1);
    unsigned long len = buf.size();
    ASSERT_EQ(qdl_escape(h_, in.data(), in.size(), buf.data(), &len), 0);
    EXPECT_EQ(std::string(buf.data(), len), "C:\\dir\\it''s");
    len = in.size() * 2; // one byte short of what is demanded
    EXPECT_EQ(qdl_escape(h_, in.data(), in.size(), buf.data(), &len), -QDL_ERR_SIZE);
}

TEST_F(Sqlite3, UnbindWithAnOpenResultFailsAndKeepsTheDatabase)
{
    ASSERT_EQ(qdl_query(h_, "SELECT 1", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_unbind(h_), -QDL_ERR_PARAM) << "refused while a result is open";
    EXPECT_EQ(qdl_error_type(h_, -QDL_ERR_PARAM), 1);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << "still open, first row included";
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_unbind(h_), 0);
    EXPECT_EQ(qdl_finish(h_), 0);
    h_ = nullptr;
}

// Open file descriptors of this process.
int open_fds()
{
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST_F(Sqlite3, FinishWhileBoundClosesTheDatabase)
{
    ASSERT_EQ(qdl_unbind(h_), 0);
    int before = open_fds();
    ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
    ASSERT_EQ(qdl_query(h_, "SELECT 1", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    EXPECT_GT(open_fds(), before);
    EXPECT_EQ(qdl_finish(h_), -QDL_ERR_PARAM) << "a result is still open";
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT) << "the connection stayed as it was";
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_finish(h_), 0);
    h_ = nullptr;
    EXPECT_EQ(open_fds(), before) << "the database file was closed";
}

} // namespace
