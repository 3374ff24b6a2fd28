/*
 * The fixture every conformance case runs in: a bound connection to one
 * row, and helpers to run SQL on it.  A row the run requires
 * (QDL_TEST_REQUIRE) but cannot set up or reach fails; others skip.
 */
#ifndef QUENDAL_CONFORMANCE_FIXTURE_H
#define QUENDAL_CONFORMANCE_FIXTURE_H

#include "context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdltest {

// The row's settings only (params_), for cases that make connections of
// their own.
class RowSettings : public ::testing::TestWithParam<Context> {
protected:
    void SetUp() override;

    // "SELECT <expr>" with the row's suffix for a SELECT without a table.
    std::string select_literal(const std::string& expr) const;

    Params params_;
};

class RowTest : public RowSettings {
protected:
    void SetUp() override;

    // Opens and binds `conn` with the row's settings (and its hooks).
    void connect(Conn& conn);

    // A table name of this row and test, short enough for every backend.
    std::string table(const std::string& what) const;

    // Runs a text and expects success.
    std::vector<Result> ok(const std::string& sql) { return ok(conn_, sql); }
    std::vector<Result> ok(qdl_t* h, const std::string& sql);

    // Runs one statement per call, as every backend takes.
    void exec_all(const std::vector<std::string>& stmts);

    // Drops (ignoring a missing table) and creates a table.
    void fresh_table(const std::string& name, const std::string& columns);

    // The single value of a text that yields one row of one column.
    Value scalar(qdl_t* h, const std::string& sql);

    Conn conn_;
};

// Reads every result of the text in progress on `h` to its end, finishing
// each; 0 or the first failure.
int drain(qdl_t* h);

// gtest's name for a row ("odbc-sqlite" -> "odbc_sqlite").
std::string row_name(const ::testing::TestParamInfo<Context>& info);

} // namespace qdltest

// Instantiates the cases of `Suite` for the rows where `keep` holds.
#define QDL_ROWS_WHERE(Suite, keep)                                                       \
  GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Suite);                                   \
  INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(::qdltest::rows_where(keep)), \
                           ::qdltest::row_name)

// Instantiates the cases of `Suite` for every row.
#define QDL_ROWS(Suite) QDL_ROWS_WHERE(Suite, [](const ::qdltest::Context&) { return true; })

#endif
