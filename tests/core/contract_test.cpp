// The core's own rules, through the scripted test backend: the state of
// connections and results, the error text rule, option tables, the
// contract version, parameters, cancel, the statement timer, error codes,
// notices and command tags, and what the loader tells of a failure.
#include "testbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Each full path serves both as the backend name for qdl_init and as the key to the library's
// counters, so both refer to the same loaded library. `tb_dir` must stay first: globals in one
// source file are initialized in the order of their definition.
const std::string tb_dir = QDL_TEST_BACKEND_DIR;
const std::string tb_full = tb_dir + "/libtestbackend-1.so";
const std::string tb_nolo = tb_dir + "/libtestnolobackend-1.so";
const std::string tb_ext = tb_dir + "/libtestextbackend-1.so";
const std::string tb_badversion = tb_dir + "/libtestbadversionbackend-1.so";

testbackend_stats* stats_of(const std::string& path)
{
    return testbackend_stats_of(path.c_str());
}

// Cancels the extension variant has seen, from every thread.
int cancels()
{
    // RTLD_NOLOAD finds the library only if it is already loaded, so without a live user of the
    // backend the answer is -1. The dlclose gives back just the reference taken here; the function
    // pointer stays valid because a connection still holds the library. Call this only while one
    // does.
    void* lib = dlopen(tb_ext.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr)
        return -1;
    auto fn = reinterpret_cast<testbackend_cancels_fn>(dlsym(lib, "testbackend_cancels"));
    dlclose(lib);
    return fn != nullptr ? fn() : -1;
}

// A bound test backend connection for one test.
struct Bound {
    // A constructor cannot use ASSERT, which returns a value-less result, so failures are only
    // recorded. Tests that read the counters therefore check `st` themselves.
    explicit Bound(const std::string& backend)
    {
        EXPECT_EQ(qdl_init(&h, backend.c_str(), nullptr, nullptr), 0);
        if (h != nullptr) {
            EXPECT_EQ(qdl_bind_simple(h, "db", nullptr, nullptr), 0);
        }
        st = stats_of(backend);
    }
    ~Bound()
    {
        // Both calls are refused while a result is open, and their codes are ignored here. A test
        // must finish its results before the end of its scope, or the connection is left behind.
        if (h != nullptr) {
            qdl_unbind(h);
            qdl_finish(h);
        }
    }
    // The next result, through time-outs.
    int next(qdl_result_t** r)
    {
        int rc;
        while ((rc = qdl_result(h, r, nullptr, 0)) == QDL_RES_TIMEOUT) {
        }
        return rc;
    }
    qdl_t* h = nullptr;
    testbackend_stats* st = nullptr;
};

// Walks one connection through its states and uses the backend's counters to tell who answered: a
// refusal or a repeated end must leave them unchanged, because the core replies on its own.
TEST(State, MisuseIsRefusedBeforeTheBackend)
{
    Bound t(tb_full);
    ASSERT_NE(t.st, nullptr);
    EXPECT_EQ(qdl_bind_simple(t.h, "db", nullptr, nullptr), -QDL_ERR_PARAM) << "bound already";
    ASSERT_EQ(qdl_query(t.h, "rows 2; norows 1", 0), 0);
    // The first text is 16 bytes long and "error" is 5, so a second text that got through would
    // change this value.
    unsigned long length = t.st->last_query_length;
    EXPECT_EQ(qdl_query(t.h, "error", 0), -QDL_ERR_PARAM);
    EXPECT_EQ(t.st->last_query_length, length) << "nothing reached the backend";
    qdl_result_t* r = nullptr;
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    qdl_result_t* other = nullptr;
    // While `r` is open the connection takes no other result, no unbind and no finish. The
    // refusals leave `r` usable, as the fetches below show.
    EXPECT_EQ(qdl_result(t.h, &other, nullptr, 0), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_unbind(t.h), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_finish(t.h), -QDL_ERR_PARAM);
    // No current row yet: the backend is not asked.
    int fetches = t.st->row_fetch_calls;
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    EXPECT_EQ(qdl_field_length(r, 0), 0u);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "r0");
    EXPECT_EQ(qdl_field_value(r, 2), nullptr) << "past the last column";
    EXPECT_EQ(qdl_column_name(r, 2), nullptr);
    EXPECT_EQ(qdl_column_type(r, 2), QDL_TYPE_UNKNOWN);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    // Three fetches reached the backend: two rows and the end. The fourth was answered from the
    // kept end.
    EXPECT_EQ(t.st->row_fetch_calls, fetches + 3) << "the end is kept, not asked again";
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(t.st->row_fetch_calls, fetches + 3) << "nothing left to drain";
    // A result without rows: no fetch reaches the backend.
    ASSERT_EQ(t.next(&r), QDL_RES_NOROWS);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_column_count(r), 0u);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(t.st->row_fetch_calls, fetches + 3);
    EXPECT_EQ(t.next(&r), QDL_RES_DONE);
    EXPECT_EQ(t.next(&r), QDL_RES_DONE) << "no text in progress";
}

// Takes a result through each state in which it has no current row, and checks after each that
// value and length are answered without the backend.
TEST(State, FieldCallsReachTheBackendOnlyOnACurrentRow)
{
    Bound t(tb_full);
    ASSERT_NE(t.st, nullptr);
    ASSERT_EQ(qdl_query(t.h, "rows 1; fetcherror; finishfail; rows 1", 0), 0);
    qdl_result_t* r = nullptr;
    int calls = t.st->field_calls;
    // The lambda captures by reference, so it follows `r` from result to result and compares with
    // the latest value of `calls`. Update `calls` after each permitted field call, or the next
    // check fails.
    auto refused = [&](const char* when) {
        EXPECT_EQ(qdl_field_value(r, 0), nullptr) << when;
        EXPECT_EQ(qdl_field_length(r, 1), 0u) << when;
        EXPECT_EQ(t.st->field_calls, calls) << when << ": nothing reached the backend";
    };
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    refused("before the first row");
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 1), "v0");
    EXPECT_EQ(qdl_field_length(r, 1), 2u);
    // One call for the value and one for the length.
    EXPECT_EQ(t.st->field_calls, calls + 2);
    calls = t.st->field_calls;
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    refused("after the last row");
    EXPECT_EQ(qdl_result_finish(r), 0);

    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // The scripted result gives one row and then fails. The failure also takes away the row that
    // was current before it.
    EXPECT_EQ(qdl_row_fetch(r), -QDL_ERR_BACKEND);
    refused("after a failed fetch");
    EXPECT_EQ(qdl_result_finish(r), 0);

    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // The first finish fails with a recoverable error, so the result stays open and the second
    // finish succeeds. In between, its row is no longer current.
    EXPECT_EQ(qdl_result_finish(r), -QDL_ERR_BACKEND);
    refused("after a failed finish, which keeps the result");
    EXPECT_EQ(qdl_result_finish(r), 0);

    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    refused("on the next result before its first row");
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "r0");
    // Since `calls` was last set, only the value read just above has reached the backend; the
    // three rounds of refused calls added nothing.
    EXPECT_EQ(t.st->field_calls, calls + 1);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(t.next(&r), QDL_RES_DONE);
}

TEST(State, AnEmptyRowSetEndsAtItsFirstFetch)
{
    Bound t(tb_full);
    ASSERT_NE(t.st, nullptr);
    ASSERT_EQ(qdl_query(t.h, "rows 0", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    int fetches = t.st->row_fetch_calls;
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_field_value(r, 0), nullptr);
    EXPECT_EQ(qdl_result_finish(r), 0);
    // Only the first fetch was passed on. The second fetch and the finish both relied on the end
    // the core had noted.
    EXPECT_EQ(t.st->row_fetch_calls, fetches + 1)
        << "the end is kept: not asked again, not drained";
    EXPECT_EQ(t.next(&r), QDL_RES_DONE);
}

TEST(State, UnbindDropsATextInProgressAndTextsNeedABoundConnection)
{
    Bound t(tb_full);
    // Neither result is taken, so none is open and the unbind is accepted. With an open result it
    // would be refused.
    ASSERT_EQ(qdl_query(t.h, "norows 1; norows 2", 0), 0);
    EXPECT_EQ(qdl_unbind(t.h), 0);
    EXPECT_EQ(qdl_query(t.h, "norows 1", 0), -QDL_ERR_PARAM) << "not bound";
    qdl_result_t* r = nullptr;
    // Without a binding there is no text in progress, which is reported as the end and not as an
    // error.
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_DONE);
    ASSERT_EQ(qdl_bind_simple(t.h, "db", nullptr, nullptr), 0);
    // This text is left in progress on purpose; the unbind in the destructor of `Bound` drops it.
    EXPECT_EQ(qdl_query(t.h, "norows 3", 0), 0);
}

TEST(State, AFatalFinishReleasesTheResult)
{
    Bound t(tb_full);
    // Four results in one text: two whose finish fails with a negative class and releases them,
    // one whose finish fails recoverably and keeps it, and a plain one to show that the connection
    // still works.
    ASSERT_EQ(qdl_query(t.h, "finishfatal; finishnomem; finishfail; norows 1", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_result_finish(r), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(t.h, -1), -1);
    // The result is gone: the connection takes the next one.  So for any
    // failure of negative class, the core's own codes among them.
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_result_finish(r), -QDL_ERR_NOMEM);
    ASSERT_EQ(t.next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_result_finish(r), -QDL_ERR_BACKEND) << "recoverable: kept";
    qdl_result_t* other = nullptr;
    EXPECT_EQ(qdl_result(t.h, &other, nullptr, 0), -QDL_ERR_PARAM) << "still open";
    EXPECT_EQ(qdl_result_finish(r), 0);
    ASSERT_EQ(t.next(&r), QDL_RES_NOROWS);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

// The suites' runner keeps its word after a failure in the middle of a
// text: what is left is read away, and the connection takes the next text.
TEST(State, TheTestRunnerLeavesTheConnectionReadyAfterAFailure)
{
    Bound t(tb_full);
    std::vector<qdltest::Result> out;
    for (const char* text : {"fetcherror; norows 1", "finishfail; norows 1"}) {
        SCOPED_TRACE(text);
        // Each text fails at its first result and leaves a "norows 1" behind it, which the runner
        // has to read away.
        EXPECT_EQ(qdltest::run(t.h, text, out), -QDL_ERR_BACKEND);
        EXPECT_EQ(qdltest::run(t.h, "norows 2", out), 0);
        ASSERT_EQ(out.size(), 1u);
        // The count 2 belongs to the new text. A leftover of the failed one would show 1, or make
        // a second result.
        EXPECT_EQ(out[0].affected, 2u);
    }
}

// Covers three cases in order: no failure yet, a failure for which the backend has no text, and a
// failure with one. The core's general text stands in for the first two.
TEST(State, ErrorTextIsTheCoresUntilTheBackendHasOne)
{
    Bound t(tb_full);
    EXPECT_STREQ(qdl_error(t.h, -1), "Backend error occured") << "no failure yet";
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(t.h, "emptyerror", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(t.h, -1), "Backend error occured") << "the backend gave no text";
    EXPECT_EQ(qdltest::run(t.h, "error", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(t.h, -1), "scripted failure");
}

TEST(Options, AnsweredFromTheBackendsTable)
{
    Bound t(tb_ext);
    ASSERT_NE(t.st, nullptr);
    // A baseline for the backend's general set_option slot, which must not be called in this test.
    int calls = t.st->set_option_calls;
    int v = 0;
    EXPECT_EQ(qdl_get_option(t.h, QDL_OPT_TLS, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(qdl_get_option(t.h, QDL_OPT_COMPRESS, &v), 0);
    EXPECT_EQ(v, 0);
    // Three kinds of refusal follow: an option missing from the table is unknown for reading and
    // writing alike, a read-only one answers OPTRO, and one that can be read but has no setter
    // answers OPTWR.
    EXPECT_EQ(qdl_get_option(t.h, QDL_OPT_MODE, &v), -QDL_ERR_OPTION) << "not in the table";
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_MODE, &v), -QDL_ERR_OPTION);
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_THREAD_SAFE, &v), -QDL_ERR_OPTRO);
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_COMPRESS, &v), -QDL_ERR_OPTWR) << "no setter";
    int tls = 2;
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_TLS, &tls), 0);
    EXPECT_EQ(t.st->last_option_value, 2) << "the table's setter";
    EXPECT_EQ(t.st->set_option_calls, calls) << "the slot is not needed";
}

TEST(Loader, ABackendOfAnotherContractIsRefused)
{
    // Held open here to read its counters: init must never be called.
    void* lib = dlopen(tb_badversion.c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    testbackend_stats* st = stats_of(tb_badversion);
    ASSERT_NE(st, nullptr);
    int inits = st->init_calls;
    qdl_t* h = nullptr;
    EXPECT_EQ(qdl_init(&h, tb_badversion.c_str(), nullptr, nullptr), -QDL_ERR_NOOP);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(st->init_calls, inits) << "refused before init";
    // Comes last, since the counters may go away with the library.
    dlclose(lib);
}

TEST(Loader, TellsWhyABackendCouldNotBeLoaded)
{
    qdl_t* h = nullptr;
    // Whatever the failed load prints is swallowed so that it does not clutter the test output;
    // the text that counts is the one from qdl_load_error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qdl_init(&h, "nosuchthing", nullptr, nullptr), -QDL_ERR_NOTEXIST);
    testing::internal::GetCapturedStderr();
    std::string why = qdl_load_error();
    // The leading newline in the search demands that the file name starts a line of its own.
    EXPECT_NE(why.find("\nlibnosuchthingbackend-1.so: cannot open"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_EQ(why.find("nosuchthing: nosuchthing"), std::string::npos)
        << "each name once a line: " << why;
    ASSERT_EQ(qdl_init(&h, tb_full.c_str(), nullptr, nullptr), 0);
    // A successful init clears the text of the failure before it.
    EXPECT_STREQ(qdl_load_error(), "");
    EXPECT_EQ(qdl_finish(h), 0);
    std::string dir = qdl_backend_dir();
    // "/quendal/" has 9 characters. On a shorter string the subtraction below would wrap around
    // and substr would throw, so the length is asserted first.
    ASSERT_GT(dir.size(), 9u);
    EXPECT_EQ(dir.substr(dir.size() - 9), "/quendal/");
}

TEST(Params, CheckedAndRebuiltWithTheBackendsEscaping)
{
    Bound t(tb_full);
    const char* v[] = {"it's", nullptr};
    // Refused in turn: two values for one placeholder, two statements although the count fits, and
    // a count of 1 without an array of values.
    EXPECT_EQ(qdl_query_params(t.h, "norows ?", 0, 2, v, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_query_params(t.h, "norows ?; norows ?", 0, 2, v, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_query_params(t.h, "norows ?", 0, 1, nullptr, nullptr), -QDL_ERR_PARAM);
    // Quotes, names and comments hold no placeholder; the values are
    // escaped by the backend (its escaping marks them with '#').
    ASSERT_EQ(qdl_query_params(t.h, "rows '?' \"?\" -- ?\n ? /* ? */ ?", 0, 2, v, nullptr), 0);
    // Only the two marks outside quotes and comments are replaced: the first by '#it's' in quotes
    // (7 bytes), the second, a null pointer, by NULL (4 bytes). The text grows from 30 to 39
    // bytes.
    EXPECT_EQ(t.st->last_query_length, strlen("rows '?' \"?\" -- ?\n '#it's' /* ? */ NULL"));
    EXPECT_EQ(qdl_query_params(t.h, "norows 1", 0, 0, nullptr, nullptr), -QDL_ERR_PARAM)
        << "a text in progress";
}

TEST(Params, LengthsCarryEveryByteToTheBackendsOwnOperation)
{
    Bound t(tb_ext);
    const char* v[] = {"a\0b", "2"};
    unsigned long len[] = {3, 1};
    // Passing `v + 1` and `len + 1` sends only the second pair, "2" with length 1. The first pair,
    // with the NUL, is sent further down.
    ASSERT_EQ(qdl_query_params(t.h, "norows ?", 0, 1, v + 1, len + 1), 0);
    EXPECT_EQ(t.st->params_calls, 1);
    EXPECT_STREQ(t.st->last_params_text, "norows 2");
    qdl_result_t* r = nullptr;
    ASSERT_EQ(t.next(&r), QDL_RES_NOROWS);
    EXPECT_STREQ(qdl_command_tag(r), "INSERT 0 2");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(t.next(&r), QDL_RES_DONE);
    ASSERT_EQ(qdl_query_params(t.h, "norows ?", 0, 1, v, len), 0);
    EXPECT_EQ(t.st->last_params_count, 1u);
    // Building a string from a char pointer stops at the first NUL. That it ends right after "a"
    // shows the NUL in its place; the lengths had to be used, as strlen would have cut the value
    // before it.
    EXPECT_EQ(std::string(t.st->last_params_text), "norows a") << "the NUL arrived";
}

// The plain backend has no codes, notices or cancel, so the core answers with an empty string, 0
// or NOTSUP. The extended backend supplies its own codes, but only once something has failed. Null
// handles are answered with an empty string too.
TEST(Codes, SqlstateAndNativeOfTheLastBackendFailure)
{
    Bound plain(tb_full);
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(plain.h, "error", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error_sqlstate(plain.h), "") << "a backend without codes";
    EXPECT_EQ(qdl_error_native(plain.h), 0);
    EXPECT_STREQ(qdl_command_tag(nullptr), "");
    EXPECT_EQ(qdl_set_notice(plain.h, nullptr, nullptr), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_cancel(plain.h), -QDL_ERR_NOTSUP);

    Bound t(tb_ext);
    EXPECT_STREQ(qdl_error_sqlstate(t.h), "") << "no failure yet";
    EXPECT_EQ(qdl_error_native(t.h), 0);
    EXPECT_EQ(qdltest::run(t.h, "error", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error_sqlstate(t.h), "42000");
    EXPECT_EQ(qdl_error_native(t.h), 1064);
    EXPECT_STREQ(qdl_error_sqlstate(nullptr), "");
}

// A backend built with an older, shorter extension table: the slots past
// its size are absent, whatever lies there, and the core answers for them.
TEST(Codes, SlotsPastTheTablesSizeAreAbsent)
{
    Bound t(tb_dir + "/libtestextoldbackend-1.so");
    ASSERT_NE(t.st, nullptr);
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(t.h, "error", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error_sqlstate(t.h), "");
    EXPECT_EQ(qdl_error_native(t.h), 0);
    EXPECT_EQ(qdl_cancel(t.h), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_set_notice(t.h, nullptr, nullptr), -QDL_ERR_NOTSUP);
    // The slots within it serve: the options, the backend's parameters.
    int v = 0;
    EXPECT_EQ(qdl_get_option(t.h, QDL_OPT_TLS, &v), 0);
    EXPECT_EQ(v, 1);
    const char* values[] = {"3"};
    EXPECT_EQ(qdltest::run_params(t.h, "norows ?", {qdltest::Value("3")}, out), 0);
    EXPECT_EQ(t.st->params_calls, 1);
    // Sent directly this time, because the runner would finish the result before its command tag
    // could be read.
    ASSERT_EQ(qdl_query_params(t.h, "norows ?", 0, 1, values, nullptr), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(t.next(&r), QDL_RES_NOROWS);
    EXPECT_STREQ(qdl_command_tag(r), "") << "no tag slot";
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST(Codes, NoticesReachTheHandler)
{
    Bound t(tb_ext);
    std::string seen;
    // A lambda without captures converts to the plain function pointer the call takes, so its
    // state travels through `arg`. It appends, so a notice delivered twice would read
    // "hellohello".
    auto fn = [](void* arg, const char* text) { *static_cast<std::string*>(arg) += text; };
    ASSERT_EQ(qdl_set_notice(t.h, fn, &seen), 0);
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(t.h, "notice hello", out), 0);
    EXPECT_EQ(seen, "hello");
}

// Timer.* also run under ThreadSanitizer.
TEST(Timer, CancelFromAnotherThread)
{
    Bound t(tb_ext);
    int rc = 0;
    Clock::time_point end;
    std::thread worker([&] {
        std::vector<qdltest::Result> out;
        rc = qdltest::run(t.h, "sleep 10000", out);
        end = Clock::now();
    });
    // Gives the worker time to get into its 10 second sleep, so that the cancel meets a running
    // text.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Clock::time_point asked = Clock::now();
    EXPECT_EQ(qdl_cancel(t.h), 0);
    // The worker writes `rc` and `end` without a lock; they may be read only after this join.
    worker.join();
    // Measured from the request, not from the start. Two seconds leave room for a slow machine and
    // are still far below the sleep of ten.
    EXPECT_LT(end - asked, std::chrono::seconds(2));
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(t.h, rc), 1);
    EXPECT_STREQ(qdl_error_sqlstate(t.h), "57014");
}

TEST(Timer, StopsATextThatRunsPastItsLimit)
{
    Bound t(tb_ext);
    // With 0 the backend claims no limit of its own, so the core's timer has to stop the text by a
    // cancel.
    t.st->native_timeout = 0;
    int ms = 150, off = 0;
    ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    EXPECT_EQ(t.st->last_option_value, 150) << "the backend was told";
    int before = cancels();
    std::vector<qdltest::Result> out;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(qdltest::run(t.h, "sleep 10000", out), -QDL_ERR_BACKEND);
    auto took = Clock::now() - start;
    // 10 ms below the limit of 150, as slack for rounding in clocks and timers.
    EXPECT_GE(took, std::chrono::milliseconds(140));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(cancels(), before + 1);
    // A text within its limit is left alone; then the limit is removed.
    EXPECT_EQ(qdltest::run(t.h, "sleep 10; norows 1", out), 0);
    ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &off), 0);
    // 300 ms would have passed the old limit of 150. Success and an unchanged number of cancels
    // show that the limit is really gone.
    EXPECT_EQ(qdltest::run(t.h, "sleep 300", out), 0);
    EXPECT_EQ(cancels(), before + 1);
}

TEST(Timer, AFailedFinishKeepsTheLimitOfTheTextInProgress)
{
    qdl_t* h = nullptr;
    // The host argument tells the test backend to fail its first finish. The handle is managed by
    // hand here because the test itself needs to call finish twice.
    ASSERT_EQ(qdl_init(&h, tb_ext.c_str(), "finishfail", nullptr), 0);
    stats_of(tb_ext)->native_timeout = 0;
    ASSERT_EQ(qdl_bind_simple(h, "db", nullptr, nullptr), 0);
    int ms = 100;
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    int before = cancels();
    // Sending the text starts its limit of 100 ms, which must go on running through the refused
    // finish.
    ASSERT_EQ(qdl_query(h, "sleep 10000", 0), 0);
    EXPECT_EQ(qdl_finish(h), -QDL_ERR_BACKEND) << "refused once: the connection stays";
    Clock::time_point start = Clock::now();
    std::vector<qdltest::Result> out;
    // `collect` only reads the text already sent. If the failed finish had dropped the limit, this
    // would wait the full ten seconds and succeed.
    EXPECT_EQ(qdltest::collect(h, out), -QDL_ERR_BACKEND) << "stopped by its limit";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(cancels(), before + 1);
    EXPECT_EQ(qdl_unbind(h), 0);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST(Timer, TheLimitCoversATextWhileItIsSent)
{
    // Some backends run the statement inside query.
    Bound t(tb_ext);
    t.st->native_timeout = 0;
    int ms = 150;
    ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    Clock::time_point start = Clock::now();
    // The backend sleeps inside the query call, before there is a result to wait for, so the limit
    // has to be armed before the text is handed over.
    EXPECT_EQ(qdl_query(t.h, "querysleep 10000", 0), -QDL_ERR_BACKEND);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_STREQ(qdl_error_sqlstate(t.h), "57014");
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(t.h, "norows 1", out), 0) << "the connection takes the next text";
}

TEST(Timer, ABackendWithALimitOfItsOwnIsNotWatched)
{
    Bound t(tb_ext);
    t.st->native_timeout = 1;
    int ms = 50;
    ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
    int before = cancels();
    std::vector<qdltest::Result> out;
    // The sleep of 300 ms is six times the limit, so a watching core would have cancelled it. The
    // test backend does not enforce the limit, which is why the text succeeds.
    EXPECT_EQ(qdltest::run(t.h, "sleep 300", out), 0) << "the backend's limit, not the core's";
    EXPECT_EQ(cancels(), before);
    // The counters belong to the library and not to this connection. The test with many
    // connections below relies on the core's timer without setting this flag itself.
    t.st->native_timeout = 0;
    int negative = -5;
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &negative), -QDL_ERR_OPTWR);
}

TEST(Timer, ALimitRemovedWhileTheTimerWaitsForIt)
{
    // The timer sleeps until this text's deadline; the limit goes away
    // meanwhile, and with it the timer's record of the connection (the
    // sanitizer build sees the timer read it after that).
    for (int round = 0; round < 20; ++round) {
        Bound t(tb_ext);
        t.st->native_timeout = 0;
        // A minute is far beyond the test's run, so the deadline never arrives and the timer is
        // still waiting when the limit is removed.
        int ms = 60000, off = 0;
        ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
        ASSERT_EQ(qdl_query(t.h, "norows 1", 0), 0); // armed
        // Lets the timer go to sleep on the deadline first. The rounds repeat the race, as the
        // moment differs a little each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &off), 0);
        std::vector<qdltest::Result> out;
        EXPECT_EQ(qdltest::collect(t.h, out), 0);
    }
}

// Eight threads open 20 connections each, one after another, so connections join and leave the
// timer while others wait for or run into their limits.
TEST(Timer, ManyConnectionsWithLimitsComeAndGo)
{
    std::vector<std::thread> all;
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i)
        all.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                Bound t(tb_ext);
                // Gives 20, 40 or 60 ms, so that neighbouring deadlines differ: thread 3 in round
                // 2 has 5 % 3 = 2 and so 60 ms.
                int ms = 20 + (i + round) % 3 * 20;
                if (qdl_set_option(t.h, QDL_OPT_STATEMENT_TIMEOUT, &ms) != 0)
                    ++failed;
                std::vector<qdltest::Result> out;
                // Odd rounds sleep for a second, past any of the three limits, and must fail; even
                // rounds send a short text that must succeed.
                if (qdltest::run(t.h, round % 2 ? "sleep 1000" : "norows 1", out) !=
                    (round % 2 ? -QDL_ERR_BACKEND : 0))
                    ++failed;
            }
        });
    for (auto& t : all)
        t.join();
    EXPECT_EQ(failed, 0);
}

} // namespace
