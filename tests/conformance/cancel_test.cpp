/*
 * Stopping statements, on every row that has a long statement: qdl_cancel
 * from another thread and the statement time limit end it as a failure of
 * class 1 and keep the session (its temporary table is still there); a
 * cancel with nothing running changes nothing.
 */
#include "fixture.h"

#include <chrono>
#include <thread>

using namespace qdltest;

namespace {

using Clock = std::chrono::steady_clock;

class Cancel : public RowTest {
protected:
    void SetUp() override
    {
        RowTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (const std::string& s : GetParam().session_setup)
            ok(s);
    }

    void TearDown() override
    {
        int off = 0;
        if (conn_.get() != nullptr)
            qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &off);
    }

    // The session made in SetUp is still there.
    void expect_session() { EXPECT_EQ(scalar(conn_, GetParam().session_check), Value("1")); }
};

TEST_P(Cancel, FromAnotherThreadEndsTheStatementAndKeepsTheSession)
{
    int rc = 0, cls = 0;
    Clock::time_point ended;
    std::thread worker([&] {
        std::vector<Result> out;
        rc = run(conn_, GetParam().long_statement, out);
        cls = qdl_error_type(conn_, rc);
        ended = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Clock::time_point asked = Clock::now();
    EXPECT_EQ(qdl_cancel(conn_), 0);
    worker.join();
    EXPECT_LT(ended - asked, std::chrono::seconds(2)) << "the statement did not stop in time";
    EXPECT_LT(rc, 0) << "a stopped statement is a failure";
    EXPECT_EQ(cls, 1) << describe(conn_, rc);
    expect_session();
}

TEST_P(Cancel, WithNothingRunningChangesNothing)
{
    EXPECT_EQ(qdl_cancel(conn_), 0);
    EXPECT_EQ(scalar(conn_, select_literal("3")), Value("3"));
    expect_session();
}

TEST_P(Cancel, StatementTimeLimit)
{
    int ms = 700;
    ASSERT_EQ(qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    Clock::time_point start = Clock::now();
    std::vector<Result> out;
    int rc = run(conn_, GetParam().long_statement, out);
    auto took = Clock::now() - start;
    EXPECT_LT(rc, 0);
    EXPECT_EQ(qdl_error_type(conn_, rc), 1) << describe(conn_, rc);
    EXPECT_LT(took, std::chrono::milliseconds(ms) + std::chrono::seconds(2));
    EXPECT_GE(took, std::chrono::milliseconds(ms - 50)) << "stopped before its limit";
    int off = 0;
    ASSERT_EQ(qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &off), 0);
    EXPECT_EQ(scalar(conn_, select_literal("4")), Value("4"));
    expect_session();
}

QDL_ROWS_WHERE(Cancel, [](const Context& c) { return !c.long_statement.empty(); });

} // namespace
