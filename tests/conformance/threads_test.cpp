/*
 * Many threads at once on every row, each with connections of its own:
 * init, bind, texts read to the end, unbind, finish, round after round;
 * and threads that only init and finish.  scripts/test.sh runs these
 * cases again under ThreadSanitizer.
 */
#include "fixture.h"

#include <atomic>
#include <thread>

using namespace qdltest;

namespace {

constexpr int threads = 16;

class Threads : public RowSettings {
protected:
    // Runs `work(i)` in `threads` threads at once; the number of threads
    // whose work failed.
    template <class F> int in_threads(F work)
    {
        std::atomic<int> failed{0};
        std::vector<std::thread> all;
        for (int i = 0; i < threads; ++i)
            all.emplace_back([&, i] {
                if (!work(i))
                    ++failed;
            });
        for (auto& t : all)
            t.join();
        return failed;
    }
};

TEST_P(Threads, ConnectionsOfTheirOwn)
{
    const Context& c = GetParam();
    std::string text = select_literal("7");
    int failed = in_threads([&](int i) {
        for (int round = 0; round < 4; ++round) {
            qdl_t* h = nullptr;
            if (qdl_init(&h, params_.backend.c_str(),
                         params_.host ? params_.host->c_str() : nullptr,
                         params_.port ? params_.port->c_str() : nullptr) != 0)
                return false;
            if (c.prepare)
                c.prepare(h);
            bool good =
                qdl_bind_simple(h, params_.database.c_str(),
                                params_.user ? params_.user->c_str() : nullptr,
                                params_.password ? params_.password->c_str() : nullptr) == 0;
            for (int q = 0; good && q < 5; ++q) {
                std::vector<Result> out;
                good = run(h, text, out) == 0 && out.size() == 1 && out[0].rows.size() == 1 &&
                       out[0].rows[0][0] == Value("7");
            }
            if (qdl_unbind(h) != 0)
                good = false;
            if (qdl_finish(h) != 0)
                good = false;
            if (!good) {
                ADD_FAILURE() << "thread " << i << " round " << round;
                return false;
            }
        }
        return true;
    });
    EXPECT_EQ(failed, 0);
}

TEST_P(Threads, InitAndFinishOnly)
{
    int failed = in_threads([&](int) {
        for (int round = 0; round < 25; ++round) {
            qdl_t* h = nullptr;
            if (qdl_init(&h, params_.backend.c_str(),
                         params_.host ? params_.host->c_str() : nullptr,
                         params_.port ? params_.port->c_str() : nullptr) != 0)
                return false;
            if (qdl_finish(h) != 0)
                return false;
        }
        return true;
    });
    EXPECT_EQ(failed, 0);
}

QDL_ROWS(Threads);

} // namespace
