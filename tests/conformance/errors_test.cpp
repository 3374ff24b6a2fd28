/*
 * Error codes on every row: a server's refusal of a statement carries its
 * SQLSTATE class and the server's own number beside the text, and the
 * connection goes on.
 */
#include "fixture.h"

using namespace qdltest;

namespace {

using ErrorCodes = RowTest;

TEST_P(ErrorCodes, UniqueViolationAndSyntaxError)
{
    const Context& c = GetParam();
    std::string t = table("uniq");
    fresh_table(t, "id " + c.int_type + " NOT NULL PRIMARY KEY");
    ok("INSERT INTO " + t + " VALUES (1)");
    struct Case {
        const char* what;
        std::string sql;
        const char* sqlstate_class;
    } cases[] = {
        {"unique violation", "INSERT INTO " + t + " VALUES (1)", "23"},
        {"syntax error", "SELEC 1 FROM " + t, "42"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Result> out;
        int rc = run(conn_, k.sql, out);
        ASSERT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_type(conn_, rc), 1) << describe(conn_, rc);
        const char* state = qdl_error_sqlstate(conn_);
        ASSERT_NE(state, nullptr);
        if (c.has_sqlstate) {
            EXPECT_EQ(std::string(state).size(), 5u) << state;
            EXPECT_EQ(std::string(state).substr(0, 2), k.sqlstate_class)
                << state << ": " << describe(conn_, rc);
        } else {
            EXPECT_STREQ(state, "");
        }
        if (c.has_native) {
            EXPECT_NE(qdl_error_native(conn_), 0) << describe(conn_, rc);
        }
        EXPECT_EQ(scalar(conn_, select_literal("7")), Value("7")) << "the connection goes on";
    }
}

QDL_ROWS(ErrorCodes);

} // namespace
