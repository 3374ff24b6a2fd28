// The binding's newer parts: handles that keep their connection alive,
// parameters bound to a statement, the codes of an Exception, and cancel;
// on the real sqlite3 backend, and on the scripted test backend with its
// extension table where only it can show a case.
#include "plustest.h"
#include "testbackend.h"
#include "testutil.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

using plustest::collect;
using plustest::thrown;
using plustest::Value;
using Quendal::Conn;
using Quendal::Result;
using Quendal::Stmt;

namespace {

const std::string tb_ext = std::string(QDL_TEST_BACKEND_DIR) + "/libtestextbackend-1.so";

// A result made and returned by a function whose Conn is gone.
Result orphan(const std::string& dir, const std::string& sql)
{
    Conn c("sqlite3", dir.c_str());
    c.bind("features.db", nullptr, nullptr);
    return c.create(sql).execute();
}

TEST(PlusLifetime, AResultOutlivesTheConnHandleItCameFrom)
{
    Result r = orphan(qdltest::scratch_dir(), "SELECT 1 AS one; SELECT 2");
    auto sets = collect(r);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].rows[0][0], Value("1"));
    EXPECT_EQ(sets[1].rows[0][0], Value("2"));
}

TEST(PlusLifetime, TheConnectionEndsWithTheLastHandleOfAnyKind)
{
    void* lib = dlopen(tb_ext.c_str(), RTLD_NOW); // keeps the counters readable
    ASSERT_NE(lib, nullptr);
    auto st = reinterpret_cast<testbackend_state_fn>(dlsym(lib, "testbackend_state"))();
    int finishes = st->finish_calls;
    {
        Stmt s = [] {
            Conn c(tb_ext.c_str());
            c.bind("db", "u", "p");
            return c.create("norows 1");
        }();
        EXPECT_EQ(st->finish_calls, finishes) << "the Stmt keeps it";
        Result r = s.execute();
        auto sets = collect(r);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].affected, 1u);
    }
    EXPECT_EQ(st->finish_calls, finishes + 1) << "finished once, after the last handle";
    dlclose(lib);
}

// Run under ThreadSanitizer too: copies made and released in other threads
// while the owner works, and the last handle let go in another thread.
TEST(PlusLifetime, HandlesCopiedAndReleasedInThreads)
{
    void* lib = dlopen(tb_ext.c_str(), RTLD_NOW); // keeps the counters readable
    ASSERT_NE(lib, nullptr);
    auto st = reinterpret_cast<testbackend_state_fn>(dlsym(lib, "testbackend_state"))();
    int finishes = st->finish_calls;
    std::optional<Stmt> s;
    {
        Conn c(tb_ext.c_str());
        c.bind("db", "u", "p");
        s.emplace(c.create("rows 2"));
        std::vector<std::thread> copiers;
        for (int i = 0; i < 4; ++i)
            copiers.emplace_back([c, stmt = *s] {
                for (int n = 0; n < 500; ++n) {
                    Conn other = c;
                    Stmt copy(stmt);
                    copy = stmt;
                }
            });
        for (int n = 0; n < 20; ++n) {
            Result r = s->execute();
            EXPECT_EQ(collect(r).size(), 1u);
        }
        for (auto& t : copiers)
            t.join();
    }
    std::thread([&s] { s.reset(); }).join();
    EXPECT_EQ(st->finish_calls, finishes + 1) << "finished once, by the last handle";
    dlclose(lib);
}

TEST(PlusLifetime, AFinishedConnectionIsGoneForItsStatements)
{
    Conn c("sqlite3", qdltest::scratch_dir().c_str());
    c.bind("features.db", nullptr, nullptr);
    Stmt s = c.create("SELECT 1");
    c.unbind();
    c.finish();
    thrown([&] { s.execute(); }, -QDL_ERR_HANDLE);
}

TEST(PlusLifetime, TwoExecutionsAreReadInTurn)
{
    Conn c("sqlite3", qdltest::scratch_dir().c_str());
    c.bind("features.db", nullptr, nullptr);
    Stmt s = c.create("SELECT 1");
    Result first = s.execute();
    thrown([&] { s.execute(); }, -QDL_ERR_PARAM); // the first is still being read
    EXPECT_EQ(collect(first).size(), 1u);
    Result second = s.execute();
    EXPECT_EQ(collect(second).size(), 1u);
}

TEST(PlusParams, ValuesTravelAsValuesAndStayBound)
{
    Conn c("sqlite3", qdltest::scratch_dir().c_str());
    c.bind("features.db", nullptr, nullptr);
    collect(*std::make_unique<Result>(c.create("DROP TABLE IF EXISTS p").execute()));
    collect(*std::make_unique<Result>(c.create("CREATE TABLE p (i, s, d, n)").execute()));
    Stmt ins = c.create("INSERT INTO p VALUES (?, ?, ?, ?)");
    const std::string hostile = "'); DROP TABLE p; --\\ ?";
    ins.bind(0, 7);
    ins.bind(1, hostile);
    ins.bind(2, 0.1 + 0.2);
    ins.bind(3, nullptr);
    collect(*std::make_unique<Result>(ins.execute()));
    ins.bind(0, 8LL);
    ins.bind(1, std::string("b;'c"));
    collect(*std::make_unique<Result>(ins.execute())); // d and n stay bound
    Result r = c.create("SELECT i, s, d, n FROM p ORDER BY i").execute();
    auto sets = collect(r);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].rows.size(), 2u);
    EXPECT_EQ(sets[0].rows[0][0], Value("7"));
    EXPECT_EQ(sets[0].rows[0][1], Value(hostile));
    ASSERT_TRUE(sets[0].rows[0][2].has_value());
    EXPECT_EQ(std::stod(*sets[0].rows[0][2]), 0.1 + 0.2);
    EXPECT_EQ(sets[0].rows[0][3], Value());
    EXPECT_EQ(sets[0].rows[1][1], Value("b;'c"));
    EXPECT_EQ(sets[0].rows[1][3], Value());
}

TEST(PlusParams, WhatArrivesForEachKindOfValue)
{
    void* lib = dlopen(tb_ext.c_str(), RTLD_NOW); // keeps the counters readable
    ASSERT_NE(lib, nullptr);
    auto st = reinterpret_cast<testbackend_state_fn>(dlsym(lib, "testbackend_state"))();
    {
        Conn c(tb_ext.c_str());
        c.bind("db", "u", "p");
        Stmt s = c.create("norows ? ? ? ? ?");
        s.bind(0, 42);
        s.bind(1, -9223372036854775807LL - 1);
        s.bind(2, 1e300);
        s.bind(3, nullptr);
        s.bind(4, std::string("x"));
        Result r = s.execute();
        EXPECT_STREQ(st->last_params_text, "norows 42 -9223372036854775808 1e+300 NULL x");
        EXPECT_EQ(st->last_params_count, 5u);
        collect(r);
        int calls = st->params_calls;
        s.clear();
        Result plain = s.execute(); // sent as a plain text
        EXPECT_EQ(st->params_calls, calls);
        EXPECT_EQ(st->last_query_length, strlen("norows ? ? ? ? ?"));
        collect(plain);
        thrown([&] { s.bind(0, nullptr, 3); }, -QDL_ERR_PARAM);
        // The fixed-width types are long or unsigned long here: each must
        // pick an overload, and keep its sign and every digit.
        Stmt wide = c.create("norows ? ?");
        wide.bind(0, INT64_MIN);
        wide.bind(1, UINT64_MAX);
        collect(*std::make_unique<Result>(wide.execute()));
        EXPECT_STREQ(st->last_params_text, "norows -9223372036854775808 18446744073709551615");
        Stmt narrow = c.create("norows ? ? ? ?");
        narrow.bind(0, static_cast<size_t>(7));
        narrow.bind(1, 4000000000u);
        narrow.bind(2, static_cast<short>(-3));
        narrow.bind(3, true);
        collect(*std::make_unique<Result>(narrow.execute()));
        EXPECT_STREQ(st->last_params_text, "norows 7 4000000000 -3 1");
        // No text holds more placeholders than bytes: a position past it is
        // refused before anything is kept for it.
        for (unsigned long pos : {10UL, 1UL << 40, ~0UL})
            thrown([&] { wide.bind(pos, "x"); }, -QDL_ERR_PARAM);
        thrown([&] { wide.bind(~0UL, nullptr); }, -QDL_ERR_PARAM);
        collect(*std::make_unique<Result>(wide.execute())); // the bound values stay
        EXPECT_STREQ(st->last_params_text, "norows -9223372036854775808 18446744073709551615");
    }
    dlclose(lib);
}

TEST(PlusParams, EveryPositionUpToTheHighestMustBeBound)
{
    Conn c("sqlite3", qdltest::scratch_dir().c_str());
    c.bind("features.db", nullptr, nullptr);
    Stmt s = c.create("SELECT ? AS a, ? AS b");
    s.bind(1, "x");
    thrown([&] { s.execute(); }, -QDL_ERR_PARAM); // position 0 unbound
    s.bind(0, "w");
    Result r = s.execute();
    auto sets = collect(r);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].rows[0][0], Value("w"));
    EXPECT_EQ(sets[0].rows[0][1], Value("x"));
}

TEST(PlusCodes, AnExceptionCarriesTheSqlstateAndTheNativeNumber)
{
    Conn c(tb_ext.c_str());
    c.bind("db", "u", "p");
    Result r = c.create("error").execute();
    Quendal::Exception e = thrown([&] { r.getResult(); }, -QDL_ERR_BACKEND);
    EXPECT_EQ(e.getSqlState(), "42000");
    EXPECT_EQ(e.getNative(), 1064);
    EXPECT_EQ(e.getType(), 1);
    Quendal::Exception mine =
        thrown([&] { c.create("x", 0, static_cast<Stmt::Type>(1)); }, -QDL_ERR_PARAM);
    EXPECT_EQ(mine.getSqlState(), "");
    EXPECT_EQ(mine.getNative(), 0);
}

TEST(PlusCodes, CancelFromAnotherThread)
{
    Conn c(tb_ext.c_str());
    c.bind("db", "u", "p");
    Result r = c.create("sleep 10000").execute();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    Quendal::Exception e = thrown([&] { r.getResult(); }, -QDL_ERR_BACKEND);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(e.getType(), 1);
    EXPECT_EQ(e.getSqlState(), "57014");
}

TEST(PlusCodes, AFinishThatLosesTheConnectionLeavesNothingBehind)
{
    Conn c(tb_ext.c_str());
    c.bind("db", "u", "p");
    Result r = c.create("finishfatal; norows 1").execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    Quendal::Exception e = thrown([&] { r.getResult(); }, -QDL_ERR_BACKEND);
    EXPECT_EQ(e.getType(), -1);
    // The released result is not finished again (the sanitizer build
    // would see it); the rest of the text still reads.
    EXPECT_EQ(r.getResult(), QDL_RES_NOROWS);
}

} // namespace
