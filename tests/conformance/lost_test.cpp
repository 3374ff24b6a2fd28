/*
 * A session ended from outside (a server-side kill) on every row that has
 * a session to end: the next call fails with class -1 (fatal), nothing
 * crashes, and unbind followed by bind recovers.
 */
#include "fixture.h"

using namespace qdltest;

namespace {

using LostConnection = RowTest;

TEST_P(LostConnection, FatalThenUnbindAndBindRecovers)
{
    const Context& c = GetParam();
    ASSERT_EQ(scalar(conn_, select_literal("1")), Value("1"));
    ASSERT_TRUE(c.kill_session(conn_, params_)) << "the session could not be ended";
    std::vector<Result> out;
    int rc = run(conn_, select_literal("2"), out);
    ASSERT_LT(rc, 0) << "a call on a lost session must fail";
    EXPECT_EQ(qdl_error_type(conn_, rc), -1) << describe(conn_, rc);
    EXPECT_GT(std::string(qdl_error(conn_, rc)).size(), 0u);
    EXPECT_EQ(qdl_unbind(conn_), 0);
    rc = conn_.bind(params_);
    ASSERT_EQ(rc, 0) << describe(conn_, rc);
    if (c.after_bind)
        c.after_bind(conn_);
    EXPECT_EQ(scalar(conn_, select_literal("3")), Value("3"));
}

QDL_ROWS_WHERE(LostConnection, [](const Context& c) { return static_cast<bool>(c.kill_session); });

} // namespace
