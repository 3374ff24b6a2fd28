/*
 * The contract every backend keeps, through the core's state: misuse is
 * refused with -QDL_ERR_PARAM (class 1) before the backend sees it and
 * leaves what was going on intact, and the edge answers (before bind,
 * before the first fetch, after the last, past the last column, a result
 * without rows) are the same on every row.
 */
#include "fixture.h"

#include <cstring>

using namespace qdltest;

namespace {

using Contract = RowTest;

// The next result of the text in progress, waiting through time-outs.
int next(qdl_t* h, qdl_result_t** r)
{
    int rc;
    while ((rc = qdl_result(h, r, nullptr, 0)) == QDL_RES_TIMEOUT) {
    }
    return rc;
}

TEST_P(Contract, MisuseIsRefusedAndTheTextInProgressReadsToItsEnd)
{
    const Context& c = GetParam();
    std::string t = table("misuse");
    fresh_table(t, "id " + c.int_type);
    const std::string first = select_literal("11");

    // A second text while the first is in progress: nothing is sent.
    ASSERT_EQ(qdl_query(conn_, first.c_str(), 0), 0);
    EXPECT_EQ(qdl_query(conn_, ("INSERT INTO " + t + " VALUES (1)").c_str(), 0), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_error_type(conn_, -QDL_ERR_PARAM), 1);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(conn_, &r), QDL_RES_ROWS);

    // The next result while this one is open: refused, the open one intact.
    qdl_result_t* other = reinterpret_cast<qdl_result_t*>(0x1);
    EXPECT_EQ(qdl_result(conn_, &other, nullptr, 0), -QDL_ERR_PARAM);
    EXPECT_EQ(other, reinterpret_cast<qdl_result_t*>(0x1)) << "nothing written on a refusal";
    EXPECT_EQ(qdl_unbind(conn_), -QDL_ERR_PARAM) << "a result is open";
    EXPECT_EQ(qdl_finish(conn_), -QDL_ERR_PARAM) << "a result is open";
    EXPECT_EQ(qdl_bind_simple(conn_, params_.database.c_str(), nullptr, nullptr), -QDL_ERR_PARAM)
        << "already bound";

    // Before the first fetch, no field; then the row; after the last, none.
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    EXPECT_EQ(qdl_field_length(r, 0), 0u);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    ASSERT_NE(qdl_field_value(r, 0), nullptr);
    EXPECT_STREQ(qdl_field_value(r, 0), "11");
    EXPECT_EQ(qdl_field_length(r, 0), 2u);
    // Past the last column.
    EXPECT_EQ(qdl_column_count(r), 1u);
    EXPECT_EQ(qdl_field_value(r, 1), nullptr);
    EXPECT_EQ(qdl_field_length(r, 1), 0u);
    EXPECT_EQ(qdl_column_name(r, 1), nullptr);
    EXPECT_EQ(qdl_column_type(r, 1), QDL_TYPE_UNKNOWN);
    EXPECT_EQ(qdl_field_value(r, ~0UL), nullptr);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    EXPECT_EQ(qdl_field_length(r, 0), 0u);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE) << "after the end, the end again";
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(next(conn_, &r), QDL_RES_DONE);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(next(conn_, &r), QDL_RES_DONE) << "no text in progress";

    // The refused INSERT never ran.
    EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM " + t), Value("0"));
}

TEST_P(Contract, AResultWithoutRows)
{
    const Context& c = GetParam();
    std::string t = table("norows");
    fresh_table(t, "id " + c.int_type);
    ok("INSERT INTO " + t + " VALUES (1)");
    ASSERT_EQ(qdl_query(conn_, ("SELECT id FROM " + t).c_str(), 0), 0);
    EXPECT_EQ(drain(conn_), 0);
    // A statement that changed nothing itself, after one that did.
    ASSERT_EQ(qdl_query(conn_, ("UPDATE " + t + " SET id = 2 WHERE id = 5").c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    int rc = next(conn_, &r);
    ASSERT_EQ(rc, QDL_RES_NOROWS) << describe(conn_, rc);
    if (r != nullptr) {
        EXPECT_EQ(qdl_rows_affected(r), 0u);
        EXPECT_EQ(qdl_column_count(r), 0u);
        EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE) << "no rows to fetch";
        EXPECT_EQ(qdl_field_value(r, 0), nullptr);
        EXPECT_EQ(qdl_column_name(r, 0), nullptr);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
    EXPECT_EQ(next(conn_, &r), QDL_RES_DONE);
    // DDL changes no rows either.
    auto out = ok("CREATE TABLE " + table("norows2") + " (id " + c.int_type + ")");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].affected, 0u);
    ok("DROP TABLE " + table("norows2"));
}

TEST_P(Contract, UnbindDropsTheRestOfATextInProgress)
{
    const Context& c = GetParam();
    std::string t = table("unbind");
    fresh_table(t, "id " + c.int_type);
    std::string text = c.multi_statements
                           ? select_literal("1") + "; INSERT INTO " + t + " VALUES (1)"
                           : select_literal("1");
    ASSERT_EQ(qdl_query(conn_, text.c_str(), 0), 0);
    if (c.multi_statements) {
        qdl_result_t* r = nullptr;
        ASSERT_EQ(next(conn_, &r), QDL_RES_ROWS);
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
    ASSERT_EQ(qdl_unbind(conn_), 0) << "the caller asked for it";
    // Not bound: texts are refused, there is nothing to read.
    EXPECT_EQ(qdl_query(conn_, text.c_str(), 0), -QDL_ERR_PARAM);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(conn_, &r, nullptr, 0), QDL_RES_DONE);
    int rc = conn_.bind(params_);
    ASSERT_EQ(rc, 0) << describe(conn_, rc);
    if (c.after_bind)
        c.after_bind(conn_);
    EXPECT_EQ(scalar(conn_, select_literal("2")), Value("2"));
}

TEST_P(Contract, ErrorTextsAreNeverNullOrEmpty)
{
    // Before any failure the core's own text, the same on every row.
    EXPECT_STREQ(qdl_error(conn_, -QDL_ERR_BACKEND), "Backend error occured");
    EXPECT_STREQ(qdl_error_sqlstate(conn_), "");
    EXPECT_EQ(qdl_error_native(conn_), 0);
    std::vector<Result> out;
    ASSERT_EQ(run(conn_, "SELEC nothing", out), -QDL_ERR_BACKEND);
    const char* text = qdl_error(conn_, -QDL_ERR_BACKEND);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 0u);
    ASSERT_NE(qdl_error_sqlstate(conn_), nullptr);
    for (int code = -15; code <= 1; ++code) {
        const char* t = qdl_error(conn_, code);
        ASSERT_NE(t, nullptr) << code;
        EXPECT_GT(strlen(t), 0u) << code;
    }
}

TEST_P(Contract, BeforeBind)
{
    Conn fresh;
    ASSERT_EQ(fresh.open(params_), 0);
    EXPECT_EQ(qdl_query(fresh, select_literal("1").c_str(), 0), -QDL_ERR_PARAM);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(fresh, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(r, nullptr);
    const char* v[] = {"1"};
    EXPECT_EQ(qdl_query_params(fresh, "SELECT ?", 0, 1, v, nullptr), -QDL_ERR_PARAM);
    EXPECT_STREQ(qdl_error(fresh, -QDL_ERR_BACKEND), "Backend error occured");
}

QDL_ROWS(Contract);

} // namespace
