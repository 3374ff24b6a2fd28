// The binding's main road on the sqlite3 backend: several statements in
// one text, rows and NULLs, column lookup by name, range checks, escaping
// through a real insert and select, a failing statement, and the draining
// of a result released unread.
#include "plustest.h"
#include "testutil.h"

#include <sys/stat.h>

#include <string>
#include <vector>

using plustest::collect;
using plustest::thrown;
using plustest::Value;
using Quendal::Conn;
using Quendal::Result;
using Quendal::Stmt;

namespace {

// Each test gets its own database file, in a directory named after the test, and a connection
// already bound to it.
class PlusSqlite3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // scratch_dir() is joined straight to "plus-", so whether this directory lies inside the
        // scratch one depends on the slash at the end of its result.
        dir_ = qdltest::scratch_dir() + "plus-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        // mkdir makes just the last level, so the directories above it have to exist by now.
        mkdir(dir_.c_str(), 0755);
        // conn_ is an empty Conn until this assignment, and it keeps the connection after the
        // temporary has gone.
        conn_ = Conn("sqlite3", dir_.c_str());
        conn_.bind("t.db", nullptr, nullptr);
    }
    // Reads the execution to its end before returning, so the local Result has nothing left to
    // drain and the next text can be sent on conn_ at once. The sets hold copied values and stay
    // valid after the Result is gone.
    std::vector<plustest::Set> run(const std::string& sql)
    {
        Result r = conn_.create(sql).execute();
        return collect(r);
    }
    std::string dir_;
    Conn conn_;
};

TEST_F(PlusSqlite3, SeveralStatementsRowsAndNulls)
{
    // The Stmt is a temporary that ends with this expression; the Result goes on without it.
    Result r = conn_
                   .create("CREATE TABLE t (id INTEGER, name TEXT);"
                           "INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'three');"
                           "UPDATE t SET name = 'two' WHERE id >= 2 AND name IS NULL;"
                           "SELECT id, name FROM t ORDER BY id")
                   .execute();
    // The first two calls step over CREATE TABLE and reach the INSERT with its three rows. The
    // UPDATE after them matches ids 2 and 3 by number, but of these just id 2 has a NULL name, so
    // it reports 1.
    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    EXPECT_EQ(r.rowsAffected(), 3u);
    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    EXPECT_EQ(r.rowsAffected(), 1u);
    EXPECT_EQ(r.columnCount(), 0u);
    // A statement without rows has 0 columns, so even position 0 is out of range.
    thrown([&] { r.fieldValue(0); }, -QDL_ERR_PARAM);
    // collect starts with getResult, so it moves past the UPDATE and finds one set, the SELECT.
    auto rest = collect(r);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].status, QDL_RES_ROWS);
    EXPECT_EQ(rest[0].names, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(rest[0].rows,
              (std::vector<std::vector<Value>>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
    // After the end, qdl_result is simply asked again.
    EXPECT_EQ(r.getResult(), QDL_RES_DONE);

    // The old result, at its end, is released after the next text is sent.
    r = conn_.create("SELECT id, NULL AS empty FROM t WHERE id = 1").execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    ASSERT_EQ(r.getRow(), QDL_ROW_NEXT);
    // Two columns make last 1, the NULL one. NULL shows as a null pointer with length 0, which
    // keeps it apart from an empty string.
    unsigned long last = r.columnCount() - 1;
    EXPECT_EQ(r.fieldValue(last), nullptr);
    EXPECT_EQ(r.fieldLength(last), 0u);
    EXPECT_EQ(r.columnType(0), QDL_TYPE_BIGINT);
    EXPECT_EQ(r.columnName(last), "empty");
    // The first position past the end, here 2, and one far beyond it. The suffix on 1000ul gives
    // both elements one type, which the braced list needs.
    for (unsigned long pos : {r.columnCount(), 1000ul}) {
        thrown([&] { r.fieldValue(pos); }, -QDL_ERR_PARAM);
        thrown([&] { r.fieldLength(pos); }, -QDL_ERR_PARAM);
        thrown([&] { r.columnType(pos); }, -QDL_ERR_PARAM);
        thrown([&] { r.columnName(pos); }, -QDL_ERR_PARAM);
    }
    // The refused calls above must not have moved the row cursor: the one row is read, so the set
    // ends here.
    EXPECT_EQ(r.getRow(), QDL_ROW_DONE);
}

TEST_F(PlusSqlite3, ColumnPosByNamePerResultSet)
{
    Result r = conn_
                   .create("SELECT 1 AS id, 'x' AS name, 3 AS id; SELECT 5 AS other; "
                           "CREATE TABLE c (a)")
                   .execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    EXPECT_EQ(r.columnPos("id"), 2u) << "the last column of a shared name";
    EXPECT_EQ(r.columnPos("name"), 1u);
    // A name has to match whole and in the same case: "ID" differs from "id", and "nam" is just
    // the start of "name".
    for (const char* missing : {"ID", "nam", ""})
        thrown([&] { r.columnPos(missing); }, -QDL_ERR_PARAM);

    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    EXPECT_EQ(r.columnPos("other"), 0u);
    // Names belong to the current set. "name" was column 1 of the first set and is unknown once
    // getResult has moved on, so positions must be looked up anew for each set.
    thrown([&] { r.columnPos("name"); }, -QDL_ERR_PARAM);

    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    thrown([&] { r.columnPos("other"); }, -QDL_ERR_PARAM);
}

TEST_F(PlusSqlite3, EscapedTextsSurviveInsertAndSelect)
{
    // Sizes step over the escape buffer's growth: 15 quotes fit in the first
    // 32 bytes, 16 need 33, 100 bytes need more again, then small ones.
    std::vector<std::string> texts = {
        std::string(15, '\''),
        std::string(16, '\''),
        std::string(50, '\'') + std::string(50, 'x'),
        "it's",
        "back\\slash and \\' quote",
        "",
        "\"double\" -- not a comment",
    };
    run("CREATE TABLE e (n INTEGER, v TEXT)");
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string esc;
        // escape returns its output argument, hence the comparison of addresses. It adds no
        // surrounding quotes; the INSERT below puts them in.
        EXPECT_EQ(&conn_.escape(texts[i], esc), &esc);
        run("INSERT INTO e VALUES (" + std::to_string(i) + ", '" + esc + "')");
    }
    auto out = run("SELECT v FROM e ORDER BY n");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), texts.size());
    // The index was stored in n, so ORDER BY n brings row i back for texts[i]. The empty text must
    // return as an empty Value, not as nullopt, which would mean NULL.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(out[0].rows[i][0], Value(texts[i])) << i;
}

TEST_F(PlusSqlite3, FailingStatementCarriesTheBackendsMessageAndClass)
{
    Result r = conn_.create("SELECT 1; SELECT * FROM missing; SELECT 2").execute();
    // execute succeeds although the second statement is bad; the error comes out of the getResult
    // call that reaches that statement.
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    auto e = thrown([&] { r.getResult(); }, -QDL_ERR_BACKEND);
    EXPECT_STREQ(e.what(), "no such table: missing");
    // For a backend error, thrown checks the code alone, so message and class are compared here.
    EXPECT_EQ(e.getType(), 1);
    EXPECT_EQ(r.getResult(), QDL_RES_DONE) << "the rest of the text is dropped";
    // The connection goes on.
    EXPECT_EQ(run("SELECT 3")[0].rows[0][0], Value("3"));
}

TEST_F(PlusSqlite3, BindFailureAndUnknownBackend)
{
    // The constructor accepts the missing directory; the file is opened by bind, and that is where
    // the failure shows.
    Conn c("sqlite3", "/nonexistent-dir/");
    auto e = thrown([&] { c.bind("x.db", nullptr, nullptr); }, -QDL_ERR_BACKEND);
    // The path and SQLite's reason, with its code.
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.db"), std::string::npos) << e.what();
    EXPECT_EQ(e.getType(), -1);
    EXPECT_EQ(e.getNative(), 14) << "SQLITE_CANTOPEN";
    thrown([&] { c.bind("x.db", nullptr, nullptr, static_cast<qdlbind>(1)); }, -QDL_ERR_NOTSUP);
    // Both binds failed, yet the handle still answers: capabilities do not need an open database.
    EXPECT_FALSE(c.getCapability(QDL_CAP_LO));
    EXPECT_TRUE(c.getCapability(QDL_CAP_BASIC));

    // Keeps whatever the failed load writes to stderr out of the test's output.
    testing::internal::CaptureStderr();
    thrown([] { Conn bad(std::string("no-such-backend"), "", ""); }, -QDL_ERR_NOTEXIST);
    testing::internal::GetCapturedStderr();
}

TEST_F(PlusSqlite3, ResultReleasedUnreadRunsTheRestOfTheText)
{
    // Nobody calls getResult. The temporary Result is released at the semicolon and reads the
    // whole text away, the SELECT's rows included, so the last INSERT runs too and the count below
    // is 2.
    conn_
        .create("CREATE TABLE d (a); INSERT INTO d VALUES (1); SELECT * FROM d; "
                "INSERT INTO d VALUES (2)")
        .execute();
    EXPECT_EQ(run("SELECT count(*) FROM d")[0].rows[0][0], Value("2"));
}

TEST_F(PlusSqlite3, FinishedResultLeavesTheNextExecutionAlone)
{
    Result r = conn_.create("SELECT 1").execute();
    r.finish();
    // The new text is sent before the assignment lets the old Result go. Were the finished one to
    // drain again, it would swallow SELECT 2 and collect would find fewer than two sets.
    r = conn_.create("SELECT 2; SELECT 3").execute(); // releases the finished one
    auto out = collect(r);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rows[0][0], Value("2"));
    EXPECT_EQ(out[1].rows[0][0], Value("3"));
}

TEST_F(PlusSqlite3, ExecuteSendsTheTextEveryTime)
{
    run("CREATE TABLE x (a)");
    // One Stmt is executed twice, so the table must end up with two rows.
    Stmt insert = conn_.create("INSERT INTO x VALUES (7)");
    for (int i = 0; i < 2; ++i) {
        Result r = insert.execute();
        ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
        EXPECT_EQ(r.rowsAffected(), 1u);
        r.finish();
    }
    EXPECT_EQ(run("SELECT count(*) FROM x")[0].rows[0][0], Value("2"));
}

} // namespace
