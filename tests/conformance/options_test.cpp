/*
 * Options on every row: what each option reads (the row's table in its
 * context), what cannot be set, what is unknown, and the options every row
 * takes.  Backend-specific values (TLS against real servers, modes) are
 * tested with each backend.
 */
#include "fixture.h"

#include <quendal/version.h>

#include "qdldrv.h"

#include <vector>

using namespace qdltest;

namespace {

using Options = RowTest;

// Every option number worth asking: all up to well past the last known one,
// so that a new option needs no change here.
const std::vector<unsigned int> asked = [] {
    std::vector<unsigned int> v;
    for (unsigned int o = 0; o <= 80; ++o)
        v.push_back(o);
    v.push_back(255);
    v.push_back(~0u);
    return v;
}();

void check_reads(qdl_t* h, const Context& c)
{
    ASSERT_FALSE(c.options.empty()) << "the row's context lists no options";
    for (unsigned int o : asked) {
        SCOPED_TRACE("option " + std::to_string(o));
        int v = -12345;
        int rc = qdl_get_option(h, o, &v);
        if (o == QDL_OPT_LIB_VERSION) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(v, QDL_VERSION_NUMBER);
            continue;
        }
        auto it = c.options.find(o);
        if (it == c.options.end()) {
            EXPECT_EQ(rc, -QDL_ERR_OPTION);
            EXPECT_EQ(v, -12345) << "nothing written for an unknown option";
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(v, it->second);
        }
    }
}

TEST_P(Options, ReadsAnswerTheRowsTable)
{
    const Context& c = GetParam();
    EXPECT_EQ(c.options.count(QDL_OPT_API_VERSION), 1u);
    EXPECT_EQ(c.options.at(QDL_OPT_API_VERSION), QDLDRV_API_VERSION);
    EXPECT_EQ(c.options.count(QDL_OPT_THREAD_SAFE), 1u);
    EXPECT_EQ(c.options.at(QDL_OPT_THREAD_SAFE), 1) << "every backend is safe across threads";
    EXPECT_EQ(c.options.count(QDL_OPT_STATEMENT_TIMEOUT), 1u);
    EXPECT_EQ(c.options.at(QDL_OPT_STATEMENT_TIMEOUT), 1) << "every backend limits statements";
    check_reads(conn_, c);
    // Before bind the same answers.
    Conn fresh;
    ASSERT_EQ(fresh.open(params_), 0);
    check_reads(fresh, c);
}

TEST_P(Options, WritesOfReadOnlyAndUnknownOptions)
{
    const Context& c = GetParam();
    for (unsigned int o : asked) {
        SCOPED_TRACE("option " + std::to_string(o));
        int v = 0;
        int rc = qdl_set_option(conn_, o, &v);
        if (o == QDL_OPT_API_VERSION || o == QDL_OPT_THREAD_SAFE || o == QDL_OPT_LIB_VERSION) {
            EXPECT_EQ(rc, -QDL_ERR_OPTRO);
        } else if (c.options.count(o) == 0) {
            EXPECT_EQ(rc, -QDL_ERR_OPTION);
        }
    }
    int bad_tls = 3;
    EXPECT_EQ(qdl_set_option(conn_, QDL_OPT_TLS, &bad_tls), -QDL_ERR_PARAM);
}

TEST_P(Options, StatementTimeLimitBeforeAndAfterBind)
{
    Conn fresh;
    ASSERT_EQ(fresh.open(params_), 0);
    int ms = 30000, off = 0, negative = -1;
    EXPECT_EQ(qdl_set_option(fresh, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    EXPECT_EQ(qdl_set_option(fresh, QDL_OPT_STATEMENT_TIMEOUT, &negative), -QDL_ERR_OPTWR);
    if (GetParam().prepare)
        GetParam().prepare(fresh);
    int rc = fresh.bind(params_);
    ASSERT_EQ(rc, 0) << describe(fresh, rc);
    if (GetParam().after_bind)
        GetParam().after_bind(fresh);
    EXPECT_EQ(scalar(fresh, select_literal("5")), Value("5")) << "a short statement is untouched";
    EXPECT_EQ(qdl_set_option(fresh, QDL_OPT_STATEMENT_TIMEOUT, &off), 0);
    EXPECT_EQ(qdl_set_option(conn_, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    EXPECT_EQ(scalar(conn_, select_literal("6")), Value("6"));
}

QDL_ROWS(Options);

} // namespace
