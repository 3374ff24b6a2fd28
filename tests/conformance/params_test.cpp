/*
 * Parameters on every row (qdl_query_params): values travel as values,
 * whatever bytes they hold; placeholders are found only outside quotes and
 * comments; texts that do not fit are refused before anything is sent; the
 * same text runs again and again, also after its table changed.
 */
#include "fixture.h"

#include <cstdlib>
#include <cstring>

using namespace qdltest;

namespace {

using Parameters = RowTest;

// Sends `sql` with `values` (nullopt: NULL) and reads it to the end.
int with_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values,
                std::vector<Result>* out = nullptr)
{
    // run_params needs somewhere to put its results even when the caller wants only the code.
    std::vector<Result> ignored;
    return run_params(h, sql, values, out != nullptr ? *out : ignored);
}

// Each value is inserted under its own id and read back by that id, so a changed value is traced
// to the one that caused it. A refusal is accepted only for the invalid UTF-8 and, on rows that
// cannot carry it, the value with a NUL.
TEST_P(Parameters, HostileValuesAndNullsTravelAsValues)
{
    const Context& c = GetParam();
    std::string t = table("pv");
    fresh_table(t, "id " + c.int_type + ", s " + c.text_type);
    const std::string insert = "INSERT INTO " + t + " (id, s) VALUES (?, ?)";
    // The explicit length 10 (3 + 1 + 6) keeps the bytes behind the NUL; built from the bare
    // literal, the string would end at "nul". `Value()` stands for SQL NULL.
    std::vector<Value> values = {
        Value("it's"),
        Value("\\"),
        Value("\\'"),
        Value("?"),
        Value("-- not a comment"),
        Value("; DELETE FROM " + t),
        Value("'); DELETE FROM " + t + "; --"),
        Value("\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"),
        Value("\xff\xfe"),
        Value(),
        Value(std::string("nul\0inside", 10)),
    };
    int id = 0;
    for (const Value& v : values) {
        SCOPED_TRACE(v ? testing::PrintToString(*v) : "NULL");
        ++id;
        int rc = with_params(conn_, insert, {Value(std::to_string(id)), v});
        bool nul = v && v->find('\0') != std::string::npos;
        // A refusal must be of class 1, which leaves the connection usable for the next value. The
        // refused id stays unused, hence the `continue` before the read back.
        if (rc < 0) {
            EXPECT_EQ(qdl_error_type(conn_, rc), 1) << describe(conn_, rc);
            if (nul) {
                EXPECT_FALSE(c.nul_in_params) << "this row carries NULs";
                EXPECT_EQ(rc, -QDL_ERR_PARAM) << "refused before anything is sent";
            } else {
                EXPECT_TRUE(v && (*v == "\xff\xfe")) << "refused: " << describe(conn_, rc);
            }
            continue;
        }
        if (nul) {
            EXPECT_TRUE(c.nul_in_params) << "a NUL was taken: it must travel whole";
        }
        Value back = scalar(conn_, "SELECT s FROM " + t + " WHERE id = " + std::to_string(id));
        Value expect = v;
        if (c.empty_string_is_null && v && v->empty())
            expect = Value();
        EXPECT_EQ(back, expect);
    }
    Value n = scalar(conn_, "SELECT count(*) FROM " + t);
    ASSERT_TRUE(n.has_value());
    // Of the eleven values only two may be refused without a failure above, so nine rows are
    // expected and 8 is a lower bound. A DELETE run by the sixth or seventh value would leave at
    // most six.
    EXPECT_GE(std::atoi(n->c_str()), 8) << "nothing was deleted";
}

// All four values are sent as text, and the server has to turn them into the column types, in the
// INSERT as well as in the WHERE comparison.
TEST_P(Parameters, TypedColumnsFromText)
{
    const Context& c = GetParam();
    std::string t = table("ptyped");
    fresh_table(t, "i " + c.int_type + ", d " + c.decimal_type + ", dt " + c.date_type + ", s " +
                       c.text_type);
    ASSERT_EQ(with_params(conn_, "INSERT INTO " + t + " (i, d, dt, s) VALUES (?, ?, ?, ?)",
                          {Value("42"), Value("3.25"), Value("2024-02-29"), Value("x")}),
              0)
        << describe(conn_, -1);
    std::vector<Result> out;
    ASSERT_EQ(
        with_params(conn_, "SELECT i, d, dt, s FROM " + t + " WHERE i = ?", {Value("42")}, &out), 0)
        << describe(conn_, -1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    const auto& row = out[0].rows[0];
    EXPECT_EQ(row[0], Value("42"));
    ASSERT_TRUE(row[1].has_value());
    // Compared as a number, since a backend may pad the decimal ("3.2500"); 3.25 is exact in
    // binary, so equality holds.
    EXPECT_EQ(std::strtod(row[1]->c_str(), nullptr), 3.25);
    ASSERT_TRUE(row[2].has_value());
    // `rfind` with position 0 tests for a prefix, which lets a backend add a time of day after the
    // date.
    EXPECT_EQ(row[2]->rfind("2024-02-29", 0), 0u) << *row[2];
    EXPECT_EQ(row[3], Value("x"));
}

// The first text holds four question marks but only one placeholder. Counting any of the others
// would make the single value a mismatch and the call would fail. The newline ends the line
// comment.
TEST_P(Parameters, PlaceholdersOnlyOutsideQuotesAndComments)
{
    std::vector<Result> out;
    ASSERT_EQ(with_params(conn_,
                          "SELECT '?' AS q, ? AS p /* ? */" + GetParam().from_dual + " -- ?\n",
                          {Value("v")}, &out),
              0)
        << describe(conn_, -1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("?"));
    EXPECT_EQ(out[0].rows[0][1], Value("v"));
    // With no values at all, the mark inside the quoted column name must not be counted either.
    ASSERT_EQ(with_params(conn_, select_literal("1 AS \"a?b\""), {}, &out), 0)
        << describe(conn_, -1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].names.size(), 1u);
    EXPECT_EQ(out[0].names[0], "a?b");
}

TEST_P(Parameters, MismatchesAreRefusedBeforeAnythingIsSent)
{
    std::string t = table("pref");
    fresh_table(t, "id " + GetParam().int_type);
    const std::string insert = "INSERT INTO " + t + " VALUES (?)";
    // The cases are too few values, too many, and two texts of several statements. In those last
    // two the number of values fits the placeholders, so the refusal comes from the second
    // statement alone.
    EXPECT_EQ(with_params(conn_, insert, {}), -QDL_ERR_PARAM);
    EXPECT_EQ(with_params(conn_, insert, {Value("1"), Value("2")}), -QDL_ERR_PARAM);
    EXPECT_EQ(with_params(conn_, insert + "; " + insert, {Value("1"), Value("2")}), -QDL_ERR_PARAM);
    EXPECT_EQ(with_params(conn_, "DELETE FROM " + t + "; " + insert, {Value("1")}), -QDL_ERR_PARAM);
    // The table started empty and each refused text held an INSERT, so a single row here would
    // show that something was sent.
    EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM " + t), Value("0"));
    // A closing semicolon is no second statement.
    EXPECT_EQ(with_params(conn_, insert + ";", {Value("1")}), 0) << describe(conn_, -1);
}

TEST_P(Parameters, TheSameTextAgainAndAfterItsTableChanged)
{
    const Context& c = GetParam();
    std::string t = table("preuse");
    fresh_table(t, "id " + c.int_type + ", s " + c.text_type);
    const std::string insert = "INSERT INTO " + t + " (id, s) VALUES (?, ?)";
    // The ids run from 0 to 999, which leaves 1000 free for the insert after the ALTER.
    for (int i = 0; i < 1000; ++i) {
        int rc =
            with_params(conn_, insert, {Value(std::to_string(i)), Value("v" + std::to_string(i))});
        ASSERT_EQ(rc, 0) << i << ": " << describe(conn_, rc);
    }
    EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM " + t), Value("1000"));
    // The INSERT names its columns, so it stays valid with the added one. What is tested is that
    // anything kept for the text from before the change does not break it.
    ok("ALTER TABLE " + t + " ADD extra " + c.int_type);
    int rc = with_params(conn_, insert, {Value("1000"), Value("after")});
    EXPECT_EQ(rc, 0) << "prepared again after the change: " << describe(conn_, rc);
    EXPECT_EQ(scalar(conn_, "SELECT s FROM " + t + " WHERE id = 1000"), Value("after"));
}

QDL_ROWS(Parameters);

} // namespace
