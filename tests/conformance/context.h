/*
 * One row of the conformance suite: how to reach a backend and the few SQL
 * spellings and quirks in which backends differ.  Every backend adds a
 * ctx_<row>.cpp that registers its rows; the shared tests ask the context
 * instead of being copied.  A case that needs something a row cannot give
 * (a server to kill, a statement that runs long) is instantiated only for
 * the rows that give it, so a skip always means something is missing.
 */
#ifndef QUENDAL_CONFORMANCE_CONTEXT_H
#define QUENDAL_CONFORMANCE_CONTEXT_H

#include "testutil.h"

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qdltest {

struct Context {
    std::string row; // test row name: "sqlite3", "pgsql", "odbc-mariadb", ...

    // Fills the connection settings; false when this run has not set the
    // row up (a skip, or a failure where the row is required).
    std::function<bool(Params&)> settings;

    // Called after qdl_init and before qdl_bind (options a row needs).
    std::function<void(qdl_t*)> prepare;

    // Runs after the suite's connection is bound (per test), for
    // row-specific session set-up; may be empty.
    std::function<void(qdl_t*)> after_bind;

    // SQL spellings.
    std::string int_type = "INTEGER";
    std::string bigint_type = "BIGINT";
    std::string text_type = "VARCHAR(200)";
    std::string real_type = "DOUBLE PRECISION";
    std::string decimal_type = "DECIMAL(10,2)";
    std::string date_type = "DATE";
    std::string from_dual;        // appended to a SELECT without table (" FROM DUAL")
    bool multi_statements = true; // several statements in one text
    bool empty_string_is_null = false;
    bool drop_needs_commit = false; // hint only; the suite ignores a failing DROP

    // Column types a plain integer, text and real column may report.
    std::set<int> int_types = {QDL_TYPE_SMALLINT, QDL_TYPE_INTEGER, QDL_TYPE_BIGINT,
                               QDL_TYPE_DECIMAL};
    std::set<int> text_types = {QDL_TYPE_CHAR, QDL_TYPE_VARCHAR, QDL_TYPE_NVARCHAR, QDL_TYPE_CLOB,
                                QDL_TYPE_NCHAR};
    std::set<int> real_types = {QDL_TYPE_REAL, QDL_TYPE_DOUBLE, QDL_TYPE_FLOAT, QDL_TYPE_DECIMAL};

    // What qdl_get_option answers on this row for every option it knows
    // (QDL_OPT_LIB_VERSION aside); any other option is -QDL_ERR_OPTION.
    std::map<unsigned int, int> options;

    // Hostile input.  A text with a NUL byte inside its length is sent
    // whole (the client takes the length), instead of being refused.
    bool nul_in_text_sent = false;
    // The backend's escaping and its parameters carry a NUL byte.
    bool nul_in_escape = false;
    bool nul_in_params = false;
    // Connection settings with the client library's own syntax in them:
    // each, applied to the row's settings, must be refused by qdl_init or
    // qdl_bind with -QDL_ERR_PARAM.  The name says what it tries.
    std::vector<std::pair<std::string, std::function<void(Params&)>>> hostile_params;

    // Significant digits a double keeps on its way back: 17 (all it takes)
    // unless the client cannot give more (the SQLite ODBC driver: 15).
    int real_digits = 17;

    // Error codes: whether the row reports a SQLSTATE and a native number
    // for a server's refusal of a statement.
    bool has_sqlstate = true;
    bool has_native = true;

    // Cancel and time limits: a statement that runs for at least ten
    // seconds unless it is stopped; empty when the row has none.
    std::string long_statement;
    // Session state a cancel must leave alone: made by session_setup, and
    // session_check answers one row whose first value is "1" while it
    // lasts.  The defaults use a temporary table.
    std::vector<std::string> session_setup = {"CREATE TEMPORARY TABLE qc_session (a INTEGER)",
                                              "INSERT INTO qc_session VALUES (1)"};
    std::string session_check = "SELECT count(*) FROM qc_session";

    // Ends `victim`'s session from outside, as a server-side kill does
    // (`p` holds the row's settings, for a second connection); empty when
    // the row has no session to end.  Answers false when it could not.
    std::function<bool(qdl_t* victim, const Params& p)> kill_session;

    // An expression that selects one parameter ("?"; Firebird needs its
    // type: "CAST(? AS VARCHAR(20))").
    std::string select_param = "?";

    // The allocation-failure road: false for a backend that allocates
    // nothing of its own along it; oom_prepare, when set, runs on the
    // road's connection before bind (options only that road sets).
    bool oom = true;
    std::function<void(qdl_t*)> oom_prepare;
};

// Test names show the row, not the record's bytes.
inline void PrintTo(const Context& c, std::ostream* os)
{
    *os << c.row;
}

// All registered rows, in registration order.
std::vector<Context>& contexts();

// The rows for which `keep` holds (for cases that need what not every row
// can give).
std::vector<Context> rows_where(const std::function<bool(const Context&)>& keep);

// Registers a row from a static object in a ctx_*.cpp file.
struct RegisterContext {
    explicit RegisterContext(Context c) { contexts().push_back(std::move(c)); }
};

} // namespace qdltest

#endif
