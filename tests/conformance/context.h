/*
 * One row of the conformance suite: how to reach a backend and the few SQL
 * spellings and quirks in which backends differ.  Every backend adds a
 * ctx_<row>.cpp that registers its rows; the shared tests ask the context
 * instead of being copied.
 */
#ifndef QUENDAL_CONFORMANCE_CONTEXT_H
#define QUENDAL_CONFORMANCE_CONTEXT_H

#include "testutil.h"

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qdltest {

struct Context {
    std::string row; // test row name: "sqlite3", "pgsql", "odbc-mariadb", ...

    // Fills the connection settings; false when this run has not set the
    // row up (a skip, or a failure where the row is required).
    std::function<bool(Params&)> settings;

    // Called after qdl_init and before qdl_bind (options a row needs).
    std::function<void(qdl_t*)> prepare;

    // SQL spellings.
    std::string int_type = "INTEGER";
    std::string text_type = "VARCHAR(200)";
    std::string real_type = "DOUBLE PRECISION";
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

    // Runs after the suite's connection is bound (per test), for
    // row-specific session set-up; may be empty.
    std::function<void(qdl_t*)> after_bind;
};

// Test names show the row, not the record's bytes.
inline void PrintTo(const Context& c, std::ostream* os)
{
    *os << c.row;
}

// All registered rows, in registration order.
std::vector<Context>& contexts();

// Registers a row from a static object in a ctx_*.cpp file.
struct RegisterContext {
    explicit RegisterContext(Context c) { contexts().push_back(std::move(c)); }
};

} // namespace qdltest

#endif
