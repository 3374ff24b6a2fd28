// The conformance fixture and the registry of rows.
#include "fixture.h"

#include <cctype>

namespace qdltest {

// The vector is built on the first call, so code that registers rows during static initialization
// finds it ready, whichever source file is initialized first.
std::vector<Context>& contexts()
{
    static std::vector<Context> all;
    return all;
}

// The rows come back as copies in registry order.
std::vector<Context> rows_where(const std::function<bool(const Context&)>& keep)
{
    std::vector<Context> out;
    for (const Context& c : contexts())
        if (keep(c))
            out.push_back(c);
    return out;
}

void RowSettings::SetUp()
{
    const Context& c = GetParam();
    // The hook both fills `params_` and tells whether the row can run. FAIL returns from SetUp, so
    // a required row never reaches the skip below.
    if (!c.settings(params_)) {
        if (required(c.row))
            FAIL() << "row " << c.row << " is required but its settings are missing";
        GTEST_SKIP() << "row " << c.row << " is not set up in this run";
    }
}

void RowTest::SetUp()
{
    RowSettings::SetUp();
    // FAIL and GTEST_SKIP in the base return only from the base's SetUp. Without this check the
    // code would go on to connect with settings that were never filled.
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(connect(conn_));
}

// The order is fixed: open, `prepare` on the unbound handle, bind, `after_bind`. A failed
// assertion returns only from here.
void RowTest::connect(Conn& conn)
{
    const Context& c = GetParam();
    int rc = conn.open(params_);
    ASSERT_EQ(rc, 0) << "qdl_init(" << params_.backend << ") failed: " << rc;
    if (c.prepare)
        c.prepare(conn);
    rc = conn.bind(params_);
    ASSERT_EQ(rc, 0) << "bind failed: " << describe(conn, rc);
    if (c.after_bind)
        c.after_bind(conn);
}

std::string RowTest::table(const std::string& what) const
{
    // Row "odbc-sqlite" with "nul" gives "qc_odbc_sqlite_nul"; a plain SQL name cannot hold a '-'.
    std::string name = "qc_";
    for (char ch : GetParam().row)
        name += ch == '-' ? '_' : ch;
    return name + "_" + what;
}

std::vector<Result> RowTest::ok(qdl_t* h, const std::string& sql)
{
    std::vector<Result> out;
    // A failure is recorded but does not stop the caller, who must check the size before indexing.
    int rc = run(h, sql, out);
    EXPECT_EQ(rc, 0) << sql << "\n" << describe(h, rc);
    return out;
}

void RowTest::exec_all(const std::vector<std::string>& stmts)
{
    for (const auto& s : stmts)
        ok(s);
}

void RowTest::fresh_table(const std::string& name, const std::string& columns)
{
    std::vector<Result> out;
    run(conn_, "DROP TABLE " + name, out);
    ok("CREATE TABLE " + name + " (" + columns + ")");
}

std::string RowSettings::select_literal(const std::string& expr) const
{
    return "SELECT " + expr + GetParam().from_dual;
}

Value RowTest::scalar(qdl_t* h, const std::string& sql)
{
    auto out = ok(h, sql);
    if (out.size() != 1 || out[0].rows.size() != 1 || out[0].rows[0].empty()) {
        ADD_FAILURE() << sql << ": not one value";
        return Value();
    }
    return out[0].rows[0][0];
}

int drain(qdl_t* h)
{
    for (;;) {
        qdl_result_t* r = nullptr;
        int rc = qdl_result(h, &r, nullptr, 0);
        if (rc == QDL_RES_TIMEOUT)
            continue;
        if (rc <= 0)
            return rc;
        // A failed finish ends the loop, leaving the rest of the text unread.
        if (r != nullptr && (rc = qdl_result_finish(r)) < 0)
            return rc;
    }
}

std::string row_name(const ::testing::TestParamInfo<Context>& info)
{
    std::string n;
    for (char ch : info.param.row)
        n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

} // namespace qdltest
