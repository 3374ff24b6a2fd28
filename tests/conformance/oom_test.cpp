/*
 * Allocation failures in each backend's own code, on every row whose
 * backend allocates: the road from init to finish (bind, a text, every
 * result and row, unbind) runs again and again with the Nth allocation
 * made by the backend library failing, for every N until the road meets
 * no failure.  Every call must answer success or a negated code, and what
 * the backend allocated must be given back.  The injection
 * (tests/common/backend_oom.h) wraps malloc, so this program is not built
 * with the sanitizers.
 */
#include "backend_oom.h"
#include "fixture.h"

using namespace qdltest;

namespace {

class AllocationFailures : public RowSettings {
protected:
    // One road with the nth allocation of the backend failing (-1: none).
    bool road(long n)
    {
        const Context& c = GetParam();
        oom::arm(n);
        qdl_t* h = nullptr;
        int rc =
            qdl_init(&h, params_.backend.c_str(), params_.host ? params_.host->c_str() : nullptr,
                     params_.port ? params_.port->c_str() : nullptr);
        if (rc < 0) {
            oom::disarm();
            EXPECT_EQ(rc, -QDL_ERR_NOMEM);
            EXPECT_EQ(h, nullptr);
            return false;
        }
        if (c.prepare)
            c.prepare(h);
        if (c.oom_prepare)
            c.oom_prepare(h);
        bool bound = qdl_bind_simple(h, params_.database.c_str(),
                                     params_.user ? params_.user->c_str() : nullptr,
                                     params_.password ? params_.password->c_str() : nullptr) == 0;
        bool good = bound;
        // Long enough for copies on the heap; several results where the row
        // takes several statements in one text.
        std::string wide = "'" + std::string(300, 'x') + "'";
        std::string text = select_literal("1 AS a, " + wide + " AS b");
        if (c.multi_statements)
            text += "; " + select_literal("2") + "; " + select_literal("NULL");
        good = good && qdl_query(h, text.c_str(), 0) == 0;
        good = good && oom::read_results(h, 0);
        // A statement with a parameter (a value longer than a small buffer).
        std::string param = select_literal(c.select_param + " AS p");
        const char* value = wide.c_str() + 1;
        unsigned long len = 300;
        for (int again = 0; again < 2; ++again) { // the second may meet a cache
            good = good && qdl_query_params(h, param.c_str(), 0, 1, &value, &len) == 0;
            good = good && oom::read_results(h, 0);
        }
        bool injected = oom::failed();
        oom::disarm();
        // After a failure, with the rest of its text read away as a careful
        // caller does (a failed fetch leaves the text in progress), the
        // connection takes the next text.
        if (bound && injected) {
            for (;;) {
                qdl_result_t* r = nullptr;
                int rc = qdl_result(h, &r, nullptr, 0);
                if (rc == QDL_RES_DONE || rc < 0)
                    break;
                if (r != nullptr) {
                    EXPECT_EQ(qdl_result_finish(r), 0);
                }
            }
            std::vector<Result> after;
            EXPECT_EQ(run(h, select_literal("3 AS c"), after), 0)
                << "after the failure: " << describe(h, -QDL_ERR_BACKEND);
        }
        EXPECT_EQ(qdl_unbind(h), 0);
        EXPECT_EQ(qdl_finish(h), 0);
        return good;
    }
};

TEST_P(AllocationFailures, FromInitToFinish)
{
    // Load the backend once to learn where it lies.
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, params_.backend.c_str(), params_.host ? params_.host->c_str() : nullptr,
                       params_.port ? params_.port->c_str() : nullptr),
              0);
    std::string library = "lib" + params_.backend + "backend-1.so";
    oom::check_roads(library.c_str(), [&](long n) { return road(n); });
    EXPECT_EQ(qdl_finish(h), 0);
}

QDL_ROWS_WHERE(AllocationFailures, [](const Context& c) { return c.oom; });

} // namespace
