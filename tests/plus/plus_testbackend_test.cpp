// What the sqlite3 backend cannot show, on the scripted test backend:
// sharing and release of handles, the connection's flags and failing
// finishes, timeouts while draining, failing result finishes and fetches,
// large objects, escaping limits.  The sanitizer build checks lifetimes.
#include "plustest.h"
#include "testbackend.h"

#include <dlfcn.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using plustest::collect;
using plustest::thrown;
using plustest::Value;
using Quendal::Conn;
using Quendal::Lob;
using Quendal::Result;
using Quendal::Stmt;

namespace {

const std::string tb_dir = QDL_TEST_BACKEND_DIR;
// Built from tb_dir during static initialization, so tb_dir has to stay above it in this file.
const std::string tb_full = tb_dir + "/libtestbackend-1.so";
const std::string tb_nolo = tb_dir + "/libtestnolobackend-1.so";

// The counters of the full test backend, kept loaded for the whole program
// so that they survive the last connection's unloading.
testbackend_stats* tb()
{
    // Runs once, on the first call, and gives nullptr if either the library or its symbol cannot
    // be found. dlopen of a library already loaded returns the same instance, so these are the
    // counters that connections through tb_full change. The handle is not closed, which is what
    // keeps the library in memory.
    static testbackend_stats* stats = [] {
        void* lib = dlopen(tb_full.c_str(), RTLD_NOW);
        auto fn = lib != nullptr
                      ? reinterpret_cast<testbackend_state_fn>(dlsym(lib, "testbackend_state"))
                      : nullptr;
        return fn != nullptr ? fn() : nullptr;
    }();
    return stats;
}

// Gives a connection to the full test backend that is ready to execute. The host doubles as a
// script for the backend: "finishfail", for one, makes the first finish fail.
Conn bound(const char* host = nullptr)
{
    Conn c(tb_full.c_str(), host);
    c.bind("db", "who", "cred");
    return c;
}

class PlusTestBackend : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so the tests may use tb() without checking it.
    void SetUp() override { ASSERT_NE(tb(), nullptr) << dlerror(); }
};

TEST_F(PlusTestBackend, EmptyConnThrowsOnEveryMethodAndCopiesFreely)
{
    // Copying and assigning an empty Conn must work and leave the target just as empty, with
    // nothing to release when the three go out of scope.
    Conn empty;
    Conn copy(empty);
    Conn assigned;
    assigned = copy;
    int v = 0;
    std::string s;
    // The calls go through `assigned`, which got its emptiness by way of a copy and an assignment,
    // so they test that route along with the methods.
    std::vector<std::function<void()>> calls = {
        [&] { assigned.bind("db", "u", "p"); },
        [&] { assigned.bind(std::string("db"), std::string("u"), std::string("p")); },
        [&] { assigned.unbind(); },
        [&] { assigned.finish(); },
        [&] { assigned.getCapability(QDL_CAP_BASIC); },
        [&] { assigned.getOption(QDL_OPT_LIB_VERSION, &v); },
        [&] { assigned.setOption(QDL_OPT_TLS, &v); },
        [&] { assigned.escape("x", 1, s); },
        [&] { assigned.create("rows 1"); },
        [&] { assigned.create("rows 1", 0, Stmt::Simple); },
    };
    for (auto& call : calls)
        thrown(call, -QDL_ERR_HANDLE);
}

TEST_F(PlusTestBackend, ResultCopiesShareOneImplementation)
{
    Conn c = bound();
    // The optionals let the test end each handle at a chosen point with reset().
    std::optional<Result> a(c.create("rows 3; norows 2").execute());
    ASSERT_EQ(a->getResult(), QDL_RES_ROWS);
    std::optional<Result> b(*a);
    std::optional<Result> d(*a);
    // The counters run on through the whole program, so tests compare against a value taken
    // beforehand and not against fixed numbers.
    int finished = tb()->result_finish_calls;
    a.reset();
    b.reset();
    EXPECT_EQ(d->getRow(), QDL_ROW_NEXT) << "the last copy still holds the result";
    // The reference makes the next line a self-assignment. If that let go of the old share before
    // taking the new one, the last share would be gone and the result ended.
    const Result& same = *d;
    *d = same; // counter at 1: must not end it
    // This is the second of three rows, so one row and the whole "norows 2" result are still
    // unread when d is released.
    EXPECT_EQ(d->getRow(), QDL_ROW_NEXT);
    EXPECT_EQ(tb()->result_finish_calls, finished);
    d.reset(); // drains: the row set and the next result are finished
    EXPECT_EQ(tb()->result_finish_calls, finished + 2);
    // collect takes a Result by reference, so the execution needs a named one; the lambda also
    // ends it before the checks. A full answer shows that the drained connection is free again.
    auto out = [&] {
        Result r = c.create("norows 5").execute();
        return collect(r);
    }();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].affected, 5u);
}

TEST_F(PlusTestBackend, AssignmentReleasesTheOldShare)
{
    Conn c = bound();
    {
        Stmt one = c.create("norows 1");
        Stmt other = c.create("norows 9");
        // After this line both handles share "norows 1". Giving `one` a new statement on the next
        // line must not touch `other`, so the execution reports 1 and neither 2 nor 9.
        other = one; // "norows 9" had a counter of 1: deleted here
        one = c.create("norows 2");
        Result r = other.execute();
        ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
        EXPECT_EQ(r.rowsAffected(), 1u);
    }

    int finishes = tb()->finish_calls;
    Conn copy(c);
    c = Conn(); // an empty Conn: c lets go, copy keeps the connection
    EXPECT_EQ(tb()->finish_calls, finishes);
    thrown([&] { c.unbind(); }, -QDL_ERR_HANDLE);
    EXPECT_TRUE(copy.getCapability(QDL_CAP_LO));
    // Assigning the empty c drops the last share of the connection, and that is when finish is
    // called.
    copy = c;
    EXPECT_EQ(tb()->finish_calls, finishes + 1);
}

TEST_F(PlusTestBackend, DestructorUndoesOnlyWhatIsStillOpen)
{
    // Each case starts from a fresh, unbound Conn and leaves it in another state. Whether the
    // steps or the destructor finish the connection, the backend must see one finish in all.
    struct Case {
        const char* what;
        std::function<void(Conn&)> steps;
    } cases[] = {
        {"open", [](Conn&) {}},
        {"bound", [](Conn& c) { c.bind("db", "u", "p"); }},
        {"rebound",
         [](Conn& c) {
             c.bind("db", "u", "p");
             c.unbind();
             c.bind("db", "u", "p");
         }},
        {"failed bind",
         [](Conn& c) { thrown([&] { c.bind("bad", "u", "p"); }, -QDL_ERR_BACKEND); }},
        {"unbound and finished",
         [](Conn& c) {
             c.bind("db", "u", "p");
             c.unbind();
             c.finish();
         }},
        // The C handle is gone after finish: neither unbind nor finish may
        // reach it again (the sanitizers see any use).
        {"finished while bound",
         [](Conn& c) {
             c.bind("db", "u", "p");
             c.finish();
             thrown([&] { c.finish(); }, -QDL_ERR_HANDLE);
         }},
    };
    for (const Case& k : cases) {
        // Read anew for every case, so each is held to exactly one more finish.
        int finishes = tb()->finish_calls;
        {
            Conn c(tb_full.c_str());
            k.steps(c);
        }
        EXPECT_EQ(tb()->finish_calls, finishes + 1) << k.what;
    }
}

TEST_F(PlusTestBackend, FailingFinishKeepsTheConnection)
{
    int finishes = tb()->finish_calls;
    {
        Conn c = bound("finishfail");
        auto e = thrown([&] { c.finish(); }, -QDL_ERR_BACKEND);
        EXPECT_STREQ(e.what(), "finish refused once");
        EXPECT_EQ(e.getType(), -1);
        // No new bind is needed: after the refused finish the connection is still bound and
        // executes as before.
        Result r = c.create("norows 1").execute();
        EXPECT_EQ(r.getResult(), QDL_RES_NOROWS);
    } // the destructor finishes it for good
    // The refused call counts as well: one from c.finish() and one from the destructor.
    EXPECT_EQ(tb()->finish_calls, finishes + 2);
}

TEST_F(PlusTestBackend, ConstructorFailures)
{
    // When a constructor throws, no destructor runs, so the constructor itself has to clean up.
    // The text is spelled out here, while thrown compares it with what the C interface says.
    auto e = thrown([] { Conn c(tb_full.c_str(), "fail"); }, -QDL_ERR_NOMEM);
    EXPECT_STREQ(e.what(), "Out of memory");
    testing::internal::CaptureStderr();
    thrown([] { Conn c((tb_dir + "/no-such-library.so").c_str()); }, -QDL_ERR_NOTEXIST);
    testing::internal::GetCapturedStderr();
}

TEST_F(PlusTestBackend, CreateTakesTheGivenBytes)
{
    Conn c = bound();
    // A NUL sits inside the text after 8 bytes, and the whole is 19 bytes without its terminator.
    const char text[] = "norows 1\0; norows 2";
    struct Case {
        unsigned long length;
        unsigned long sent;
    } cases[] = {{0, 8}, {sizeof text - 1, sizeof text - 1}, {6, 6}};
    // Length 0 means measure up to the first NUL, so 8 bytes go out. 19 sends everything, the NUL
    // included, and 6 sends "norows".
    for (const Case& k : cases) {
        // The unread Result is released at the semicolon, before the backend's record of the
        // length is looked at.
        c.create(text, k.length, Stmt::Simple).execute();
        EXPECT_EQ(tb()->last_query_length, k.sent) << k.length;
    }
    thrown([&] { c.create("norows 1", static_cast<Stmt::Type>(1)); }, -QDL_ERR_PARAM);
    thrown([&] { c.create(nullptr, 0, Stmt::Simple); }, -QDL_ERR_PARAM);
    c.create("norows 1", Stmt::Simple).execute();
}

TEST_F(PlusTestBackend, EscapeTakesTheWholeStringAndRefusesOverflowingSizes)
{
    Conn c = bound();
    std::string to = "unchanged";
    // The explicit 3 is needed, since building the string from the bare literal would stop at the
    // NUL. The test backend puts '#' in front, so 3 bytes become 4 and the part after the NUL is
    // seen to arrive.
    EXPECT_EQ(c.escape(std::string("a\0b", 3), to), std::string("#a\0b", 4));
    EXPECT_EQ(c.escape("", 0, to), "#");

    int calls = tb()->escape_calls;
    to = "unchanged";
    // "x" has a single byte, so these lengths must be refused before anything is read. Twice the
    // smallest, ULONG_MAX / 4 + 1, still fits in an unsigned long, so a check for wrap-around
    // alone would let it through.
    for (unsigned long len : {ULONG_MAX, ULONG_MAX / 2, ULONG_MAX / 4 + 1})
        thrown([&] { c.escape("x", len, to); }, -QDL_ERR_SIZE);
    EXPECT_EQ(tb()->escape_calls, calls) << "refused before the backend is asked";
    EXPECT_EQ(to, "unchanged");
    EXPECT_EQ(c.escape(std::string(100, 'q'), to), "#" + std::string(100, 'q'));
}

TEST_F(PlusTestBackend, OptionsAndCapabilities)
{
    Conn c(tb_full.c_str());
    int v = 0;
    c.getOption(QDL_OPT_LIB_VERSION, &v);
    EXPECT_EQ(v, 10404);
    c.getOption(QDL_OPT_API_VERSION, &v);
    EXPECT_EQ(v, 10200);
    // Three different refusals: LIB_VERSION can be read but not set, MODE is not an option here,
    // and 3 is no valid value for TLS.
    thrown([&] { c.setOption(QDL_OPT_LIB_VERSION, &v); }, -QDL_ERR_OPTRO);
    thrown([&] { c.getOption(QDL_OPT_MODE, &v); }, -QDL_ERR_OPTION);
    v = 3;
    thrown([&] { c.setOption(QDL_OPT_TLS, &v); }, -QDL_ERR_PARAM);
    EXPECT_TRUE(c.getCapability(QDL_CAP_LO));
    EXPECT_FALSE(Conn(tb_nolo.c_str()).getCapability(QDL_CAP_LO));

    // Three distinct values, so that the overload taking strings would be caught swapping its
    // arguments.
    c.bind(std::string("base"), std::string("user"), std::string("secret"));
    EXPECT_STREQ(tb()->last_database, "base");
    EXPECT_STREQ(tb()->last_who, "user");
    EXPECT_STREQ(tb()->last_cred, "secret");
}

TEST_F(PlusTestBackend, TimeoutsWhileReadingAndDraining)
{
    Conn c = bound();
    // "timeout 2" makes two getResult calls time out. A timeout does not end the execution: the
    // caller asks again, and the third call gives the result.
    Result r = c.create("timeout 2; norows 3").execute();
    EXPECT_EQ(r.getResult(), QDL_RES_TIMEOUT);
    EXPECT_EQ(r.getResult(), QDL_RES_TIMEOUT);
    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    EXPECT_EQ(r.rowsAffected(), 3u);
    EXPECT_EQ(r.getResult(), QDL_RES_DONE);

    r = c.create("rows 1; timeout 2; rows 1").execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    // finish has to read away the rest of the text, meets the scripted timeout and gives up with
    // an error instead of asking again.
    thrown([&] { r.finish(); }, -QDL_ERR_RESULT);
}

// A Result given up while its text waited, the connection bound anew, and
// the handle reused for the next execution: releasing the old Result reads
// away nothing of the new text.
TEST_F(PlusTestBackend, AResultReleasedAfterRebindLeavesTheNextTextAlone)
{
    Conn c = bound();
    Result r = c.create("timeout 5; norows 1").execute();
    EXPECT_EQ(r.getResult(), QDL_RES_TIMEOUT);
    c.unbind(); // drops the text in progress
    c.bind("db", "who", "cred");
    // The new text is already under way when the assignment releases the old Result, which had
    // used up just one of its five timeouts.
    r = c.create("rows 2; norows 5").execute();
    auto sets = collect(r);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].rows.size(), 2u);
    EXPECT_EQ(sets[1].affected, 5u);
}

TEST_F(PlusTestBackend, ReleasedUnreadResultStopsQuietlyAtAFailure)
{
    Conn c = bound();
    int finished = tb()->result_finish_calls;
    // Releasing the temporary finishes the row set, then meets the error. It stops there without
    // throwing, so the last "rows 1" is not reached and the count grows by 1.
    c.create("rows 2; error; rows 1").execute();
    EXPECT_EQ(tb()->result_finish_calls, finished + 1);
    Result r = c.create("rows 1").execute();
    EXPECT_EQ(collect(r).size(), 1u);
}

TEST_F(PlusTestBackend, FailingResultFinishIsRetried)
{
    Conn c = bound();
    Result r = c.create("finishfail; norows 4").execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    int finished = tb()->result_finish_calls;
    // getResult finishes the current result before it asks for the next, so a refused finish
    // surfaces here.
    auto e = thrown([&] { r.getResult(); }, -QDL_ERR_BACKEND);
    EXPECT_STREQ(e.what(), "result finish refused once");
    EXPECT_EQ(e.getType(), 1);
    // The backend kept the result; the next call finishes it before going on.
    ASSERT_EQ(r.getResult(), QDL_RES_NOROWS);
    EXPECT_EQ(r.rowsAffected(), 4u);
    // The refused finish and its retry make two. The "norows 4" result is still current and not
    // yet counted.
    EXPECT_EQ(tb()->result_finish_calls, finished + 2);
}

TEST_F(PlusTestBackend, FetchError)
{
    Conn c = bound();
    Result r = c.create("fetcherror").execute();
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    // The first row arrives intact; the scripted failure strikes on the second fetch.
    EXPECT_EQ(r.getRow(), QDL_ROW_NEXT);
    auto e = thrown([&] { r.getRow(); }, -QDL_ERR_BACKEND);
    EXPECT_STREQ(e.what(), "scripted fetch failure");
    EXPECT_EQ(e.getType(), 1);
}

TEST_F(PlusTestBackend, LargeObjects)
{
    Conn c = bound();
    // The text after "lo " becomes the content of the large object.
    Result r = c.create("lo hello large world").execute();
    // No current result yet: the C call refuses the null record.
    thrown([&] { r.getLob("x"); }, -QDL_ERR_HANDLE);
    ASSERT_EQ(r.getResult(), QDL_RES_ROWS);
    ASSERT_EQ(r.getRow(), QDL_ROW_NEXT);
    int closes = tb()->lo_close_calls;
    {
        Lob lo = r.getLob(r.fieldValue(r.columnPos("lo")));
        Lob copy(lo);
        std::string got;
        char buf[4];
        // The text has 17 bytes and the buffer 4, so it takes at least five reads and the pieces
        // have to be joined.
        for (ssize_t n; (n = copy.read(buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(got, "hello large world");
        // Copies share one open object and its position: reading through the copy has left lo at
        // the end as well.
        EXPECT_EQ(lo.read(buf, sizeof buf), 0);
        char more[] = "!!";
        EXPECT_EQ(lo.write(more, 2), 2);
        lo.close();
        EXPECT_EQ(tb()->lo_close_calls, closes + 1);
        // Closing through lo closes the object for good, so a later read is refused, and the
        // release of both handles at the end of the block must not close it a second time.
        thrown([&] { lo.read(buf, sizeof buf); }, -QDL_ERR_HANDLE);
    }
    EXPECT_EQ(tb()->lo_close_calls, closes + 1) << "closed once";
    {
        Lob lo = r.getLob(r.fieldValue(0));
    }
    EXPECT_EQ(tb()->lo_close_calls, closes + 2) << "the destructor closes an open object";
    thrown([&] { r.getLob(nullptr); }, -QDL_ERR_PARAM);

    Conn nolo(tb_nolo.c_str());
    nolo.bind("db", "u", "p");
    Result n = nolo.create("rows 1").execute();
    ASSERT_EQ(n.getResult(), QDL_RES_ROWS);
    ASSERT_EQ(n.getRow(), QDL_ROW_NEXT);
    // The row is fetched as usual, but this backend has no large objects, so getLob has nothing to
    // open.
    thrown([&] { n.getLob(n.fieldValue(0)); }, -QDL_ERR_HANDLE);
}

} // namespace
