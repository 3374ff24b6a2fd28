// The core library's own behaviour, through the scripted test backend:
// the loader, argument and dispatch checks, error texts and classes,
// options, default escaping, results and draining, large objects.
#include "testbackend.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Full paths, so a test loads exactly the library it names instead of searching for it. The
// variants differ in which operations they lack, and each test picks the one whose gap it needs.
const std::string tb_dir = QDL_TEST_BACKEND_DIR;
const std::string tb_full = tb_dir + "/libtestbackend-1.so";
// Has neither large-object operations nor an escape operation, so it serves both the default
// escaping test and the refusal of qdl_lo_open.
const std::string tb_nolo = tb_dir + "/libtestnolobackend-1.so";
// Offers only init and finish; nearly every other call on its handle has to be answered by the
// core itself.
const std::string tb_sparse = tb_dir + "/libtestsparsebackend-1.so";
// Can bind, query and fetch rows, but has no operations for reading a field's value or length.
const std::string tb_nofields = tb_dir + "/libtestnofieldsbackend-1.so";

// Gives access to the counters and last-seen arguments of the backend library at this path. Tests
// compare a counter with an earlier reading of it, not with a fixed number, so they do not depend
// on what other tests did before.
testbackend_stats* stats_of(const std::string& path)
{
    return testbackend_stats_of(path.c_str());
}

// A test backend connection for one test.
struct Handle {
    // A constructor cannot use ASSERT_EQ to stop the test, so the outcome is kept in rc. Every
    // test must check rc before it uses h.
    explicit Handle(const std::string& backend, const char* host = nullptr)
    {
        rc = qdl_init(&h, backend.c_str(), host, nullptr);
    }
    // The unbind result is ignored because the connection may never have been bound, or the
    // backend may have no unbind. A failed finish keeps the handle, so it is called again until it
    // succeeds; giving up after the first refusal would leak the connection.
    ~Handle()
    {
        if (h != nullptr) {
            qdl_unbind(h);
            while (qdl_finish(h) < 0) {
            }
        }
    }
    // Binds to the scripted backend's database; texts need a bound
    // connection.
    int bind() { return qdl_bind_simple(h, "db", nullptr, nullptr); }
    // Must start as null: qdl_init leaves the pointer untouched when it refuses its arguments, and
    // the destructor relies on null to know that there is nothing to release.
    qdl_t* h = nullptr;
    int rc = 0;
};

// Runs qdl_init and returns its code and what it wrote to stderr.
std::pair<int, std::string> init_capturing(const std::string& backend, qdl_t** h)
{
    // Google Test permits one stderr capture at a time, so each start here is paired with the read
    // below, which also ends the capture. The load has to run between the two.
    testing::internal::CaptureStderr();
    int rc = qdl_init(h, backend.c_str(), nullptr, nullptr);
    return {rc, testing::internal::GetCapturedStderr()};
}

TEST(Loader, FindsBackendsByPathSearchPathAndBesideTheCore)
{
    // A path, as given; a plain name through LD_LIBRARY_PATH (set for this
    // test); the sqlite3 backend beside the core in the build tree.
    for (const std::string& name : {tb_full, std::string("test"), std::string("sqlite3")}) {
        qdl_t* h = nullptr;
        auto [rc, err] = init_capturing(name, &h);
        ASSERT_EQ(rc, 0) << name;
        // A successful search is silent, even when earlier places were tried without luck.
        EXPECT_EQ(err, "");
        EXPECT_EQ(qdl_capabilities(h, QDL_CAP_BASIC), 1);
        EXPECT_EQ(qdl_finish(h), 0);
    }
}

TEST(Loader, SkipsALibraryWithoutEntryPoint)
{
    // "testalias" is found under its own name but has no entry point; the
    // second name, libtestaliasbackend-1.so, has one.
    qdl_t* h = nullptr;
    auto [rc, err] = init_capturing("testalias", &h);
    ASSERT_EQ(rc, 0);
    // Passing over the unusable first candidate is not reported, since the search as a whole
    // succeeded.
    EXPECT_EQ(err, "");
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST(Loader, FailureWritesOneLineNamingTheThreeAttempts)
{
    // A non-null marker that is never dereferenced. It proves that a failed load actively sets the
    // handle to null; starting from null would hide a missing assignment.
    qdl_t* h = reinterpret_cast<qdl_t*>(0x1);
    auto [rc, err] = init_capturing("nosuch", &h);
    EXPECT_EQ(rc, -QDL_ERR_NOTEXIST);
    EXPECT_EQ(h, nullptr);
    std::string beside = std::string(QDL_BACKEND_DIR) + "/libnosuchbackend-1.so";
    // The whole text is compared, including the order of the attempts and the final newline, so
    // any rewording of the message has to be made here too.
    EXPECT_EQ(err,
              "Loading backend library nosuch, libnosuchbackend-1.so or " + beside + " failed\n");

    // Libraries that load but lack the entry point count as not found.
    auto [rc2, err2] = init_capturing("testnoentry", &h);
    EXPECT_EQ(rc2, -QDL_ERR_NOTEXIST);
    EXPECT_NE(err2.find("libtestnoentrybackend-1.so"), std::string::npos);
}

// The fixed parts take 11 and 12 characters, so a name of 1000 gives exactly 1023 and one of 1001
// gives 1024. The pair of cases pins both sides of the limit.
TEST(Loader, NameLengthLimit)
{
    // "quendal/lib" + name + "backend-1.so" may be at most 1023 characters.
    qdl_t* h = nullptr;
    auto [rc, err] = init_capturing(std::string(1000, 'x'), &h);
    EXPECT_EQ(rc, -QDL_ERR_NOTEXIST);
    // At the limit the name passes the length check and fails as an ordinary missing library, with
    // the usual message.
    EXPECT_FALSE(err.empty());
    auto [rc2, err2] = init_capturing(std::string(1001, 'x'), &h);
    EXPECT_EQ(rc2, -QDL_ERR_SIZE);
    // The message about failed attempts is absent, which tells this refusal apart from a search
    // that found nothing.
    EXPECT_EQ(err2, "");
    EXPECT_EQ(h, nullptr);
}

TEST(Init, ChecksArgumentsAndTheOperationRecord)
{
    // With nowhere to store a handle, the call can only report the bad argument.
    EXPECT_EQ(qdl_init(nullptr, "test", nullptr, nullptr), -QDL_ERR_PARAM);
    qdl_t* h = reinterpret_cast<qdl_t*>(0x1);
    EXPECT_EQ(qdl_init(&h, nullptr, nullptr, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(h, reinterpret_cast<qdl_t*>(0x1)) << "*handle is not touched";

    // The library loads and has an entry point, but its operation record is refused. From this
    // stage on a failure sets the handle to null, unlike the argument checks above.
    EXPECT_EQ(qdl_init(&h, (tb_dir + "/libtestnobasicbackend-1.so").c_str(), nullptr, nullptr),
              -QDL_ERR_NOOP);
    EXPECT_EQ(h, nullptr);

    // A failing init is handed back unchanged and leaves no handle.
    h = reinterpret_cast<qdl_t*>(0x1);
    // The host "fail" is a script word that makes the test backend's init return -QDL_ERR_NOMEM;
    // the core must not replace it with a code of its own.
    EXPECT_EQ(qdl_init(&h, tb_full.c_str(), "fail", nullptr), -QDL_ERR_NOMEM);
    EXPECT_EQ(h, nullptr);
}

// Uses a bare handle instead of the Handle helper, whose destructor would hide the refusal by
// retrying.
TEST(Finish, FailureKeepsTheHandle)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, tb_full.c_str(), "finishfail", nullptr), 0);
    EXPECT_EQ(qdl_finish(h), -QDL_ERR_BACKEND);
    // Reading the text after the failed finish shows that the connection and its backend are still
    // alive. Only the successful second call ends the handle's life.
    EXPECT_STREQ(qdl_error(h, -QDL_ERR_BACKEND), "finish refused once");
    EXPECT_EQ(qdl_finish(h), 0);
}

// Every public function with a null handle, and with a handle whose
// backend has only init and finish: the dispatch check answers.
TEST(Dispatch, MissingHandleOrOperation)
{
    Handle sparse(tb_sparse);
    ASSERT_EQ(sparse.rc, 0);
    // Both handles must give the same answers, so a caller cannot tell a missing handle from a
    // missing operation by the code alone.
    for (qdl_t* h : {static_cast<qdl_t*>(nullptr), sparse.h}) {
        int v = 0;
        char buf[8];
        unsigned long len = sizeof buf;
        qdl_result_t* r = nullptr;
        EXPECT_EQ(qdl_bind(h, "db", "u", "p", 0), -QDL_ERR_HANDLE);
        EXPECT_EQ(qdl_bind_simple(h, "db", "u", "p"), -QDL_ERR_HANDLE);
        EXPECT_EQ(qdl_unbind(h), -QDL_ERR_HANDLE);
        EXPECT_EQ(qdl_get_option(h, QDL_OPT_TLS, &v), -QDL_ERR_HANDLE);
        EXPECT_EQ(qdl_set_option(h, QDL_OPT_TLS, &v), -QDL_ERR_HANDLE);
        // For this code the text would come from the backend. With no backend operation to ask,
        // the core falls back to its own text, and to class -1 below.
        EXPECT_STREQ(qdl_error(h, -QDL_ERR_BACKEND), "Invalid handle");
        EXPECT_EQ(qdl_error_type(h, -QDL_ERR_BACKEND), -1);
        EXPECT_EQ(qdl_query(h, "x", 0), -QDL_ERR_HANDLE);
        EXPECT_EQ(qdl_result(h, &r, nullptr, 0), -QDL_ERR_HANDLE);
        // The two cases part here because the sparse backend does have finish. Calling it on that
        // handle would succeed and release it, and the Handle destructor would then use it again.
        if (h == nullptr) {
            EXPECT_EQ(qdl_escape(h, "a", 1, buf, &len), -QDL_ERR_HANDLE);
            EXPECT_EQ(qdl_finish(h), -QDL_ERR_HANDLE);
            EXPECT_EQ(qdl_capabilities(h, QDL_CAP_BASIC), -QDL_ERR_HANDLE);
        } else {
            EXPECT_EQ(qdl_escape(h, "a", 1, buf, &len), 0) << "the default escaping serves";
            EXPECT_EQ(qdl_capabilities(h, QDL_CAP_BASIC), 1);
            EXPECT_EQ(qdl_capabilities(h, QDL_CAP_LO), 0);
        }
    }
    // Result and large-object functions on a null record.
    EXPECT_EQ(qdl_result_finish(nullptr), -QDL_ERR_HANDLE);
    qdl_result_free(nullptr);
    EXPECT_EQ(qdl_row_fetch(nullptr), -QDL_ERR_HANDLE);
    // Functions that return a count or a pointer have no room for an error code, so they answer 0
    // or null where the others return -QDL_ERR_HANDLE.
    EXPECT_EQ(qdl_rows_affected(nullptr), 0u);
    EXPECT_EQ(qdl_column_count(nullptr), 0u);
    EXPECT_EQ(qdl_column_name(nullptr, 0), nullptr);
    EXPECT_EQ(qdl_column_type(nullptr, 0), -QDL_ERR_HANDLE);
    EXPECT_EQ(qdl_field_length(nullptr, 0), 0u);
    EXPECT_EQ(qdl_field_value(nullptr, 0), nullptr);
    qdl_lo_t* lo = nullptr;
    char b[4];
    // The other arguments are valid in these four calls, so the answer can only come from the null
    // record.
    EXPECT_EQ(qdl_lo_open(nullptr, &lo, "v"), -QDL_ERR_HANDLE);
    EXPECT_EQ(qdl_lo_close(nullptr), -QDL_ERR_HANDLE);
    EXPECT_EQ(qdl_lo_read(nullptr, b, 4), -QDL_ERR_HANDLE);
    EXPECT_EQ(qdl_lo_write(nullptr, b, 4), -QDL_ERR_HANDLE);
}

// Fetching must go on working when fields cannot be read: both rows arrive, each field looks like
// a null of length 0, and the end is still reported.
TEST(Dispatch, MissingFieldOperationsOnACurrentRow)
{
    Handle t(tb_nofields);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    ASSERT_EQ(qdl_query(t.h, "rows 2", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    for (int row = 0; row < 2; ++row) {
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        // Scripted rows have two columns, so position 2 also covers a column past the end.
        for (unsigned long pos : {0UL, 1UL, 2UL}) {
            EXPECT_EQ(qdl_field_value(r, pos), nullptr) << row << " " << pos;
            EXPECT_EQ(qdl_field_length(r, pos), 0u) << row << " " << pos;
        }
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

// A null handle and a bad argument are passed together. Getting -QDL_ERR_PARAM instead of
// -QDL_ERR_HANDLE proves which check runs first; swapping the checks in the core would break these
// lines.
TEST(Dispatch, ArgumentChecksComeFirst)
{
    char buf[8];
    unsigned long len = sizeof buf;
    EXPECT_EQ(qdl_bind(nullptr, nullptr, "u", "p", 0), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_get_option(nullptr, QDL_OPT_TLS, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_set_option(nullptr, QDL_OPT_TLS, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_escape(nullptr, nullptr, 1, buf, &len), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_escape(nullptr, "a", 1, nullptr, &len), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_escape(nullptr, "a", 1, buf, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_query(nullptr, nullptr, 0), -QDL_ERR_PARAM);
    qdl_lo_t* lo = nullptr;
    EXPECT_EQ(qdl_lo_open(nullptr, nullptr, "v"), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_lo_open(nullptr, &lo, nullptr), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_lo_read(nullptr, nullptr, 10), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_lo_write(nullptr, nullptr, 10), -QDL_ERR_PARAM);
    // This last call gets a live handle, so it shows that a null result pointer is refused but
    // says nothing about the order of the checks.
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(qdl_result(t.h, nullptr, nullptr, 0), -QDL_ERR_PARAM);
}

TEST(Errors, TextsOfTheCoreCodes)
{
    // Indexed by the positive value of the code, so the order of the entries is significant: code
    // 5 must find the text about the incorrect size.
    const char* texts[] = {"Success",
                           "Backend error occured",
                           "Invalid capability",
                           "Invalid parameter",
                           "Out of memory",
                           "Incorrect size of allocated memory",
                           "Loading backend library failed",
                           "Operation is not available",
                           "Invalid option",
                           "Option is read only",
                           "Setting option failed",
                           "Waiting for result failed",
                           "Not supported",
                           "Invalid handle"};
    for (int code = 0; code <= 13; ++code) {
        // The text of a backend failure belongs to the backend, so the table entry is not expected
        // here. Without a handle the answer is the one checked after the loops.
        if (code == QDL_ERR_BACKEND)
            continue;
        EXPECT_STREQ(qdl_error(nullptr, -code), texts[code]) << code;
    }
    // Positive numbers are not treated as their negative counterparts: 5 does not give the text of
    // -5. The value -14 is the first one past the table.
    for (int odd : {5, 1, -14, -1000})
        EXPECT_STREQ(qdl_error(nullptr, odd), "Invalid parameter") << odd;
    EXPECT_STREQ(qdl_error(nullptr, -QDL_ERR_BACKEND), "Invalid handle");
}

TEST(Errors, ClassesOfTheCoreCodes)
{
    // Zero and positive codes are no errors and give 0. Class -1 marks the fatal errors and 1 the
    // others, and unknown negative codes such as -14 fall into class 1. The backend's own code is
    // left out because its class is asked from the backend.
    struct Case {
        int code, cls;
    } cases[] = {{0, 0},
                 {1, 0},
                 {3, 0},
                 {-QDL_ERR_NOMEM, -1},
                 {-QDL_ERR_NOTEXIST, -1},
                 {-QDL_ERR_NOOP, -1},
                 {-QDL_ERR_RESULT, -1},
                 {-QDL_ERR_HANDLE, -1},
                 {-QDL_ERR_NOCAP, 1},
                 {-QDL_ERR_PARAM, 1},
                 {-QDL_ERR_SIZE, 1},
                 {-QDL_ERR_OPTION, 1},
                 {-QDL_ERR_OPTRO, 1},
                 {-QDL_ERR_OPTWR, 1},
                 {-QDL_ERR_NOTSUP, 1},
                 {-14, 1},
                 {-500, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(qdl_error_type(nullptr, c.code), c.cls) << c.code;
}

// Two failures follow each other on one connection, so text and class must describe the newest
// one. The script word "error" gives class 1 and "fatal" gives -1.
TEST(Errors, BackendFailureTextAndClassComeFromTheBackend)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    std::vector<qdltest::Result> out;
    EXPECT_EQ(qdltest::run(t.h, "error", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(t.h, -1), "scripted failure");
    EXPECT_EQ(qdl_error_type(t.h, -1), 1);
    EXPECT_EQ(qdltest::run(t.h, "fatal", out), -QDL_ERR_BACKEND);
    EXPECT_STREQ(qdl_error(t.h, -1), "scripted fatal failure");
    EXPECT_EQ(qdl_error_type(t.h, -1), -1);
}

TEST(Options, CoreAnswersAndChecks)
{
    int v = 0;
    // The library version belongs to the core, so it can be read without a connection. Setting it
    // is refused as read only, with or without a handle.
    EXPECT_EQ(qdl_get_option(nullptr, QDL_OPT_LIB_VERSION, &v), 0);
    EXPECT_EQ(v, 10404);
    EXPECT_EQ(qdl_set_option(nullptr, QDL_OPT_LIB_VERSION, &v), -QDL_ERR_OPTRO);

    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    testbackend_stats* st = stats_of(tb_full);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_LIB_VERSION, &v), -QDL_ERR_OPTRO);
    // Taken after the refused write above, so the comparisons below count only the TLS settings.
    int before = st->set_option_calls;
    for (int bad : {3, -1, 100}) {
        EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_TLS, &bad), -QDL_ERR_PARAM) << bad;
    }
    EXPECT_EQ(st->set_option_calls, before) << "refused values never reach the backend";
    for (int good : {QDL_TLS_NEVER, QDL_TLS_TRY, QDL_TLS_ALWAYS})
        EXPECT_EQ(qdl_set_option(t.h, QDL_OPT_TLS, &good), 0);
    // One backend call for each of the three accepted values, and none for the three refused ones.
    EXPECT_EQ(st->set_option_calls, before + 3);
    EXPECT_EQ(st->last_option, static_cast<unsigned>(QDL_OPT_TLS));
    EXPECT_EQ(qdl_get_option(t.h, QDL_OPT_API_VERSION, &v), 0);
    EXPECT_EQ(v, 10200);
    // Asking about a capability that is not offered is not an error; the answer is plainly 0.
    EXPECT_EQ(qdl_capabilities(t.h, 7), 0);
}

TEST(Bind, ArgumentsAreForwardedUnchanged)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    testbackend_stats* st = stats_of(tb_full);
    // The backend refuses this method, but it records the arguments first, so a failed bind still
    // shows what arrived. The null user is recorded as "(null)", which shows that the core did not
    // turn it into an empty string.
    EXPECT_EQ(qdl_bind(t.h, "db", nullptr, "secret", 5), -QDL_ERR_NOTSUP);
    EXPECT_STREQ(st->last_database, "db");
    EXPECT_STREQ(st->last_who, "(null)");
    EXPECT_STREQ(st->last_cred, "secret");
    EXPECT_EQ(st->last_method, 5);
    EXPECT_EQ(qdl_bind_simple(t.h, "db2", "me", "pw"), 0);
    // The simple form has no method argument; the core supplies this constant on the way to the
    // backend.
    EXPECT_EQ(st->last_method, QDL_BIND_SIMPLE);
    EXPECT_STREQ(st->last_who, "me");
    EXPECT_EQ(qdl_unbind(t.h), 0);
}

// Escaping through a backend without an escape operation.
TEST(Escape, DefaultEscaping)
{
    Handle t(tb_nolo);
    ASSERT_EQ(t.rc, 0);
    // The size is the room offered, including the terminating NUL. Quotes and backslashes are
    // doubled, so a'b becomes four characters and needs 5 bytes: 5 succeeds and 4 fails. Double
    // quotes and embedded NULs pass through as they are.
    struct Case {
        std::string in;
        unsigned long size;
        int rc;
        std::string out;
    } cases[] = {
        {"a'b", 5, 0, "a''b"},
        {"a'b", 4, -QDL_ERR_SIZE, ""},
        {"\\", 3, 0, "\\\\"},
        {"\\", 2, -QDL_ERR_SIZE, ""},
        {"say \"hi\"", 9, 0, "say \"hi\""},
        {"", 1, 0, ""},
        {"", 0, -QDL_ERR_SIZE, ""},
        {std::string("a\0b", 3), 4, 0, std::string("a\0b", 3)},
        {"''", 5, 0, "''''"},
    };
    for (const Case& c : cases) {
        // One byte more than is offered, so the vector is never empty even for size 0. The filler
        // is not NUL, so finding a NUL at buf[len] proves that the call wrote it.
        std::vector<char> buf(c.size + 1, '~');
        // Goes in as the room available and comes back as the length written, without the NUL. It
        // must be set again before every call.
        unsigned long len = c.size;
        int rc = qdl_escape(t.h, c.in.data(), c.in.size(), buf.data(), &len);
        EXPECT_EQ(rc, c.rc) << c.in;
        if (rc == 0) {
            // Built from the returned length, not up to the first NUL, because one of the cases
            // contains a NUL.
            EXPECT_EQ(std::string(buf.data(), len), c.out) << c.in;
            EXPECT_EQ(buf[len], '\0');
        } else {
            EXPECT_EQ(len, c.size) << "*tolen unchanged on failure";
        }
    }
    // 2n + 1 bytes always suffice, whatever the input.
    std::string all;
    // The counter is an int because a char cannot count to 256. Every byte value occurs once, and
    // the extra quotes and backslashes bring the input to 262 bytes and the buffer to 525.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    all += "''''\\\\";
    std::vector<char> buf(all.size() * 2 + 1);
    unsigned long len = buf.size();
    EXPECT_EQ(qdl_escape(t.h, all.data(), all.size(), buf.data(), &len), 0);
}

TEST(Escape, BackendEscapingIsUsedWhenPresent)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    char buf[16];
    unsigned long len = sizeof buf;
    ASSERT_EQ(qdl_escape(t.h, "a'b", 3, buf, &len), 0);
    // The scripted operation puts a # in front and leaves the quote alone. A doubled quote here
    // would mean that the core had applied its default escaping as well.
    EXPECT_STREQ(buf, "#a'b");
}

TEST(Query, LengthZeroMeansUpToTheNul)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    testbackend_stats* st = stats_of(tb_full);
    EXPECT_EQ(qdl_query(t.h, "norows 1", 0), 0);
    // "norows 1" has 8 characters; the backend is given the measured length, not the 0 that was
    // passed in.
    EXPECT_EQ(st->last_query_length, 8u);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_NOROWS);
    EXPECT_EQ(qdl_result_finish(r), 0);
    // The first text is read to its end before the next one is sent.
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_DONE);
    // Six characters, the NUL and six more make 13. Measuring up to the NUL would have sent only
    // 6.
    EXPECT_EQ(qdl_query(t.h, "rows 1\0rows 2", 13), 0);
    EXPECT_EQ(st->last_query_length, 13u) << "an explicit length is sent whole";
}

TEST(Results, CoreTiesResultsToTheConnection)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    // Each part of the script accounts for the answers below in order: two timeouts, a result with
    // three rows, a statement without a record, one with 4 affected rows, and then the end.
    ASSERT_EQ(qdl_query(t.h, "timeout 2; rows 3; nullres; norows 4", 0), 0);
    qdl_result_t* r = reinterpret_cast<qdl_result_t*>(0x1);
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_TIMEOUT);
    // The marker has been replaced by null, so a caller never keeps a stale pointer after a
    // timeout.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_TIMEOUT);
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qdl_column_count(r), 2u) << "usable: the core set `handle`";
    EXPECT_STREQ(qdl_column_name(r, 1), "b");
    EXPECT_EQ(qdl_column_type(r, 0), QDL_TYPE_VARCHAR);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "r0");
    EXPECT_EQ(qdl_field_length(r, 0), 2u);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // A null field gives a null pointer, not an empty string.
    EXPECT_EQ(qdl_field_value(r, 1), nullptr);
    // Only two of the three rows were read. The finish takes the third away, so the next
    // qdl_result moves on to the following statement.
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_NOROWS);
    EXPECT_EQ(r, nullptr) << "a backend may produce no record for a statement without rows";
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_NOROWS);
    // The 4 comes from the script and shows that this is the next statement, not the one without a
    // record again.
    EXPECT_EQ(qdl_rows_affected(r), 4u);
    EXPECT_EQ(qdl_result_finish(r), 0);
    r = reinterpret_cast<qdl_result_t*>(0x1);
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_DONE);
    EXPECT_EQ(r, nullptr);
}

TEST(Results, FinishDrainsUnreadRows)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    testbackend_stats* st = stats_of(tb_full);
    ASSERT_EQ(qdl_query(t.h, "rows 5; fetcherror; rows 2", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // Read after the first fetch, so the difference below counts only the fetches made by the
    // finish itself.
    int fetched = st->row_fetch_calls;
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(st->row_fetch_calls, fetched + 5) << "four more rows, then the end";

    // A fetch that fails while the rows are read away: the finish itself
    // succeeds, the next qdl_result answers the statement's failure, and
    // the rest of the text is dropped, as after any failed statement.
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    fetched = st->row_fetch_calls;
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(st->row_fetch_calls, fetched + 2);
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    EXPECT_STREQ(qdl_error(t.h, -QDL_ERR_BACKEND), "scripted fetch failure");
    EXPECT_EQ(qdl_error_type(t.h, -QDL_ERR_BACKEND), 1);
    // Had the rest of the text been kept, "rows 2" would have answered QDL_RES_ROWS here.
    EXPECT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_DONE) << "the text has ended";
    ASSERT_EQ(qdl_query(t.h, "finishfail", 0), 0) << "the connection takes the next text";

    // A failing result_finish keeps the result.
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    // The result is still owned by the caller after this failure. Its columns can be read, and it
    // has to be finished again to be released.
    EXPECT_EQ(qdl_result_finish(r), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_column_count(r), 2u);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST(LargeObjects, ThroughTheBackendTable)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    EXPECT_EQ(qdl_capabilities(t.h, QDL_CAP_LO), 1);
    ASSERT_EQ(qdl_query(t.h, "lo hello world", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    qdl_lo_t* lo = nullptr;
    // The row's first field holds the value that identifies the object, so the open depends on
    // having fetched that row.
    ASSERT_EQ(qdl_lo_open(r, &lo, qdl_field_value(r, 0)), 0);
    char buf[6];
    // The object holds 11 bytes, so reads of 6 return 6, then 5, then 0 at the end. A short read
    // is not an error.
    EXPECT_EQ(qdl_lo_read(lo, buf, 6), 6);
    // The buffer has no terminating NUL, so the length is given explicitly.
    EXPECT_EQ(std::string(buf, 6), "hello ");
    EXPECT_EQ(qdl_lo_read(lo, buf, 6), 5);
    EXPECT_EQ(qdl_lo_read(lo, buf, 6), 0);
    char more[] = "!";
    EXPECT_EQ(qdl_lo_write(lo, more, 1), 1);
    // The write was added at the end of the object, and the read continues from where it had
    // stopped, so exactly the new byte is returned.
    EXPECT_EQ(qdl_lo_read(lo, buf, 6), 1);
    EXPECT_EQ(qdl_lo_read(lo, nullptr, 10), -QDL_ERR_PARAM);
    // The object is closed before the result it was opened from is finished.
    EXPECT_EQ(qdl_lo_close(lo), 0);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST(LargeObjects, OpenedOnlyFromACurrentRow)
{
    Handle t(tb_full);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    testbackend_stats* st = stats_of(tb_full);
    ASSERT_EQ(qdl_query(t.h, "lo hello", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    // Taken before the first refused open, so both refusals fall inside the count checked at the
    // end.
    int opens = st->lo_open_calls;
    qdl_lo_t* lo = nullptr;
    EXPECT_EQ(qdl_lo_open(r, &lo, "hello"), -QDL_ERR_PARAM) << "before the first row";
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    ASSERT_EQ(qdl_lo_open(r, &lo, qdl_field_value(r, 0)), 0);
    EXPECT_EQ(qdl_lo_close(lo), 0);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    // Reaching the end leaves no current row, even though the result itself is still unfinished.
    EXPECT_EQ(qdl_lo_open(r, &lo, "hello"), -QDL_ERR_PARAM) << "after the last row";
    EXPECT_EQ(st->lo_open_calls, opens + 1) << "only the open from the row reached the backend";
    EXPECT_EQ(qdl_result_finish(r), 0);
}

TEST(LargeObjects, BackendWithoutThem)
{
    Handle t(tb_nolo);
    ASSERT_EQ(t.rc, 0);
    ASSERT_EQ(t.bind(), 0);
    EXPECT_EQ(qdl_capabilities(t.h, QDL_CAP_LO), 0);
    ASSERT_EQ(qdl_query(t.h, "lo x", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(qdl_result(t.h, &r, nullptr, 0), QDL_RES_ROWS);
    // A current row is needed here: without one, qdl_lo_open answers -QDL_ERR_PARAM and the
    // missing operation would not be shown.
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    qdl_lo_t* lo = nullptr;
    EXPECT_EQ(qdl_lo_open(r, &lo, nullptr), -QDL_ERR_PARAM) << "the argument check comes first";
    // The result is valid, but the backend has no open operation, so the dispatch check answers
    // just as it does for a null record.
    EXPECT_EQ(qdl_lo_open(r, &lo, "x"), -QDL_ERR_HANDLE);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

} // namespace
