/*
 * The conformance suite's basic behaviours: the same cases run against
 * every backend row registered by a ctx_*.cpp file.  The other files here
 * hold one feature each (contract, hostile input, options, parameters,
 * error codes, cancel, lost connections, threads).
 */
#include "fixture.h"

#include <quendal/version.h>

#include "qdldrv.h"

#include <cstdlib>
#include <memory>
#include <strings.h>

using namespace qdltest;

namespace {

using Conformance = RowTest;

// The expected numbers come from the headers this program was built with, so a library that does
// not match them shows up here.
TEST_P(Conformance, Versions)
{
    int v = 0;
    EXPECT_EQ(qdl_get_option(conn_, QDL_OPT_API_VERSION, &v), 0);
    EXPECT_EQ(v, QDLDRV_API_VERSION);
    EXPECT_EQ(qdl_get_option(conn_, QDL_OPT_LIB_VERSION, &v), 0);
    EXPECT_EQ(v, QDL_VERSION_NUMBER);
    EXPECT_EQ(qdl_set_option(conn_, QDL_OPT_API_VERSION, &v), -QDL_ERR_OPTRO);
    EXPECT_EQ(qdl_capabilities(conn_, QDL_CAP_BASIC), 1);
}

TEST_P(Conformance, SeveralStatementsInOneText)
{
    const Context& c = GetParam();
    std::string t = table("multi");
    std::vector<Result> out;
    // Sent through run() with its code ignored, because a first run has no table to drop.
    run(conn_, "DROP TABLE " + t, out);
    std::vector<std::string> stmts = {
        "CREATE TABLE " + t + " (id " + c.int_type + ", name " + c.text_type + ")",
        "INSERT INTO " + t + " VALUES (1, 'one')",
        "SELECT id, name FROM " + t,
    };
    // A row that takes one statement per text sends three texts, and `out` then holds only the
    // SELECT's result. Otherwise one text must give three results in statement order. Either way
    // the SELECT is the last entry.
    if (!c.multi_statements) {
        exec_all({stmts[0], stmts[1]});
        out = ok(stmts[2]);
        ASSERT_EQ(out.size(), 1u);
    } else {
        out = ok(stmts[0] + "; " + stmts[1] + "; " + stmts[2]);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
        EXPECT_EQ(out[1].status, QDL_RES_NOROWS);
    }
    const Result& sel = out.back();
    EXPECT_EQ(sel.status, QDL_RES_ROWS);
    ASSERT_EQ(sel.rows.size(), 1u);
    EXPECT_EQ(sel.rows[0][0], Value("1"));
    EXPECT_EQ(sel.rows[0][1], Value("one"));
}

// Uses the client API directly, since collect() would hide the steps: a row set without rows still
// has a handle and its column count, the first fetch says done, and the result must be finished
// before the next one is asked for.
TEST_P(Conformance, EmptyRowSet)
{
    std::string t = table("empty");
    fresh_table(t, "id " + GetParam().int_type);
    ASSERT_EQ(qdl_query(conn_, ("SELECT id FROM " + t).c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    int rc;
    // A timeout only means no answer yet, so the question is repeated; unlike collect(), this loop
    // has no limit.
    while ((rc = qdl_result(conn_, &r, nullptr, 0)) == QDL_RES_TIMEOUT) {
    }
    ASSERT_EQ(rc, QDL_RES_ROWS) << describe(conn_, rc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_column_count(r), 1u);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
    while ((rc = qdl_result(conn_, &r, nullptr, 0)) == QDL_RES_TIMEOUT) {
    }
    EXPECT_EQ(rc, QDL_RES_DONE);
    // `r` still held the finished result before the last call, so null here shows that
    // qdl_result() cleared it.
    EXPECT_EQ(r, nullptr);
}

TEST_P(Conformance, ValuesNullsNamesAndTypes)
{
    const Context& c = GetParam();
    std::string t = table("vals");
    fresh_table(t, "i " + c.int_type + ", s " + c.text_type + ", d " + c.real_type);
    exec_all({"INSERT INTO " + t + " VALUES (42, 'hello', 2.5)",
              "INSERT INTO " + t + " VALUES (NULL, NULL, NULL)",
              "INSERT INTO " + t + " VALUES (-7, 'x', -0.25)"});
    auto out = ok("SELECT i AS num, s AS txt, d AS dbl FROM " + t + " ORDER BY i");
    ASSERT_EQ(out.size(), 1u);
    const Result& r = out[0];
    ASSERT_EQ(r.names.size(), 3u);
    const char* expect_names[] = {"num", "txt", "dbl"};
    // Case is ignored because databases differ in how they fold unquoted names.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(strcasecmp(r.names[i].c_str(), expect_names[i]), 0) << r.names[i];
    ASSERT_EQ(r.rows.size(), 3u);
    // NULLs sort first or last depending on the database.
    size_t null_row = r.rows[0][0] ? 2 : 0;
    // With NULL first the order is NULL, -7, 42, so null_row is 0 and neg is 1. With NULL last it
    // is -7, 42, NULL, so null_row is 2 and neg is 0. In both cases 42 follows at neg + 1.
    size_t neg = null_row == 0 ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(r.rows[null_row][i].has_value()) << "column " << i;
    EXPECT_EQ(r.rows[neg][0], Value("-7"));
    EXPECT_EQ(r.rows[neg + 1][0], Value("42"));
    EXPECT_EQ(r.rows[neg + 1][1], Value("hello"));
    ASSERT_TRUE(r.rows[neg + 1][2].has_value());
    // Compared as numbers, since the text of a real value may differ between backends, as "2.5"
    // and "2.50" do.
    EXPECT_DOUBLE_EQ(strtod(r.rows[neg + 1][2]->c_str(), nullptr), 2.5);
    EXPECT_DOUBLE_EQ(strtod(r.rows[neg][2]->c_str(), nullptr), -0.25);
    // Types of a row with values.
    auto typed = ok("SELECT i, s, d FROM " + t + " WHERE i = 42");
    // This needs a query of its own: collect() takes the types from the first row, which in the
    // ordered result may be the row of NULLs.
    ASSERT_EQ(typed.size(), 1u);
    ASSERT_EQ(typed[0].types.size(), 3u);
    EXPECT_TRUE(c.int_types.count(typed[0].types[0])) << typed[0].types[0];
    EXPECT_TRUE(c.text_types.count(typed[0].types[1])) << typed[0].types[1];
    EXPECT_TRUE(c.real_types.count(typed[0].types[2])) << typed[0].types[2];
}

TEST_P(Conformance, EmptyStringRoundTrip)
{
    const Context& c = GetParam();
    std::string t = table("emptystr");
    fresh_table(t, "id " + c.int_type + ", s " + c.text_type);
    exec_all({"INSERT INTO " + t + " VALUES (1, '')", "INSERT INTO " + t + " VALUES (2, 'x')"});
    // Ordering by id fixes which row is the empty string. Value("") and Value() are not equal, so
    // the check tells an empty string from NULL.
    auto out = ok("SELECT s FROM " + t + " ORDER BY id");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 2u);
    // Some databases (or protocols) cannot tell an empty string from NULL.
    EXPECT_EQ(out[0].rows[0][0], c.empty_string_is_null ? Value() : Value(""));
    EXPECT_EQ(out[0].rows[1][0], Value("x"));
}

TEST_P(Conformance, RowsAffected)
{
    const Context& c = GetParam();
    std::string t = table("aff");
    fresh_table(t, "id " + c.int_type + ", v " + c.int_type);
    exec_all({"INSERT INTO " + t + " VALUES (1, 0)", "INSERT INTO " + t + " VALUES (2, 0)",
              "INSERT INTO " + t + " VALUES (3, 0)"});
    // Ids 2 and 3 match, and both really change from 0 to 1, so a database that counts changed
    // rows and one that counts matched rows both answer 2.
    auto out = ok("UPDATE " + t + " SET v = 1 WHERE id >= 2");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, QDL_RES_NOROWS);
    // Without a record collect() leaves `affected` at 0, which would look like a wrong count.
    ASSERT_TRUE(out[0].has_handle);
    EXPECT_EQ(out[0].affected, 2u);
    out = ok("DELETE FROM " + t + " WHERE id = 1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].affected, 1u);
}

TEST_P(Conformance, EscapedHostileStringRoundTrip)
{
    const Context& c = GetParam();
    std::string t = table("esc");
    fresh_table(t, "s " + c.text_type);
    // Mixes both kinds of quote, backslashes, a statement end, a comment sign and LIKE wildcards.
    // If the escaping let the literal end early, the INSERT would fail or store something else.
    const std::string hostile = "O'Brien \\ \"quoted\" '; DROP TABLE " + t + "; -- %_ \\' end";
    // Room for every byte doubled plus the closing NUL: 10 bytes would need 21. `len` goes in as
    // the capacity and comes back as the length without the NUL, so it must be below the buffer
    // size before buf[len] is read.
    std::vector<char> buf(hostile.size() * 2 + 1);
    unsigned long len = buf.size();
    ASSERT_EQ(qdl_escape(conn_, hostile.data(), hostile.size(), buf.data(), &len), 0);
    ASSERT_LT(len, buf.size());
    EXPECT_EQ(buf[len], '\0');
    ok("INSERT INTO " + t + " VALUES ('" + std::string(buf.data(), len) + "')");
    auto out = ok("SELECT s FROM " + t);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value(hostile));
    // The escaping must be sized by the caller: one byte short fails.
    unsigned long small = 3;
    char tiny[3];
    EXPECT_EQ(qdl_escape(conn_, hostile.data(), hostile.size(), tiny, &small), -QDL_ERR_SIZE);
}

TEST_P(Conformance, FailingStatementIsRecoverable)
{
    std::vector<Result> out;
    // The misspelt keyword makes the statement fail in the parser, so the missing table plays no
    // part.
    int rc = run(conn_, "SELEC nothing FROM nowhere", out);
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    const char* msg = qdl_error(conn_, rc);
    ASSERT_NE(msg, nullptr);
    EXPECT_STRNE(msg, "");
    // Class 1 is a failure of this request alone; the SELECT below checks that the connection
    // still works.
    EXPECT_EQ(qdl_error_type(conn_, rc), 1) << msg;
    // The connection goes on.
    out = ok(select_literal("1"));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("1"));
}

TEST_P(Conformance, UnbindAndBindAgain)
{
    // This bypasses Conn, whose bound_ flag stays set until bind() below writes it anew from its
    // own outcome.
    ASSERT_EQ(qdl_unbind(conn_), 0);
    int rc = conn_.bind(params_);
    ASSERT_EQ(rc, 0) << describe(conn_, rc);
    // The set-up belonged to the session that just ended, so the new one needs it again. The
    // member may be empty, and calling an empty std::function throws.
    if (GetParam().after_bind)
        GetParam().after_bind(conn_);
    auto out = ok(select_literal("2"));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[0].rows[0][0], Value("2"));
}

TEST_P(Conformance, ManyConnectionsAtOnce)
{
    constexpr int n = 12;
    // Conn can be neither copied nor moved, so the vector holds pointers. All twelve are open
    // before the first is used.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) {
        conns.push_back(std::make_unique<Conn>());
        // A fatal failure inside connect() only leaves that function; this wrapper ends the test
        // as well.
        ASSERT_NO_FATAL_FAILURE(connect(*conns.back()));
    }
    for (int i = 0; i < n; ++i) {
        std::vector<Result> out;
        // Each connection asks for its own number, 100 to 111, so an answer that reached the wrong
        // connection would be noticed.
        int rc = run(*conns[i], select_literal(std::to_string(i + 100)), out);
        ASSERT_EQ(rc, 0) << describe(*conns[i], rc);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 1u);
        EXPECT_EQ(out[0].rows[0][0], Value(std::to_string(i + 100)));
    }
}

// One of five rows is read, so four are still pending when the result is finished. The finish must
// succeed, the text must then be done, and no leftover row may reach the next statement.
TEST_P(Conformance, UnreadRowsAreDrainedByFinish)
{
    const Context& c = GetParam();
    std::string t = table("drain");
    fresh_table(t, "id " + c.int_type);
    for (int i = 0; i < 5; ++i)
        ok("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ")");
    ASSERT_EQ(qdl_query(conn_, ("SELECT id FROM " + t).c_str(), 0), 0);
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(conn_, &r, nullptr, 0)) == QDL_RES_TIMEOUT) {
    }
    ASSERT_EQ(rc, QDL_RES_ROWS) << describe(conn_, rc);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_result_finish(r), 0);
    while ((rc = qdl_result(conn_, &r, nullptr, 0)) == QDL_RES_TIMEOUT) {
    }
    EXPECT_EQ(rc, QDL_RES_DONE);
    // The connection takes the next text.
    auto out = ok(select_literal("3"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows.size(), 1u);
}

// A TEST_P case runs only for the parameters it is instantiated with. No filter is given here,
// unlike in cancel_test.cpp, because the cases adapt to each row through its context.
QDL_ROWS(Conformance);

} // namespace
