// What only the sqlite3 backend does: paths from host and database, the
// statement-by-statement road through a text, lock waits, value forms (as
// SQLite writes them), affinities, its own error codes, native binding and
// the statement cache, cancel from a signal handler and racing with unbind.
#include "qdldrv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qdltest::Result;
using qdltest::Value;
using Clock = std::chrono::steady_clock;

namespace {

// A failed stat of any kind counts as absent, a missing directory on the way as much as a missing
// file. A relative path is taken from the working directory, which one of the tests changes for a
// while.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A connection of SQLite's own to the test's database, beside the
// library's.
class Raw {
public:
    // sqlite3_open makes a missing file, so a Raw can also create the database it is given, as the
    // read-only case below does with ro.db. A failed open marks the test as failed but does not
    // stop it.
    explicit Raw(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    // sqlite3_close refuses to close while a prepared statement is left, so whoever prepares one
    // through get() must finalize it before the Raw goes out of scope.
    ~Raw() { sqlite3_close(db_); }
    // No busy handler is set on this connection, so a lock held by somebody else fails the call at
    // once instead of being waited for.
    void exec(const char* sql)
    {
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
    }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets a directory named after itself and a handle bound to t.db in it. Files and tables
// of one test are therefore not met by another, and tests may reuse table names such as p or f.
class Sqlite3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slash at the end is needed: host and database name are joined as they stand, so
        // without it the file would be the test's name followed by t.db, lying beside the
        // directory.
        dir_ = qdltest::scratch_dir() +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        // The result is not looked at, since a directory that exists already serves as well. One
        // that could not be made shows itself in the bind below.
        mkdir(dir_.c_str(), 0755);
        ASSERT_EQ(qdl_init(&h_, "sqlite3", dir_.c_str(), nullptr), 0);
        ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        // The handle is null when qdl_init failed or when the test has finished it itself, as the
        // last test does.
        if (h_ != nullptr) {
            // A test that leaves through an ASSERT between switching a limit on and off again
            // would otherwise carry that limit into the unbind.
            int off = 0;
            qdl_set_option(h_, QDL_OPT_STATEMENT_TIMEOUT, &off);
            qdl_unbind(h_);
            qdl_finish(h_);
        }
    }
    // A failure is recorded but the test goes on, with whatever results were read before it.
    // Callers that index into the answer check its size first where a short one would crash them.
    std::vector<Result> ok(const std::string& sql)
    {
        std::vector<Result> out;
        int rc = qdltest::run(h_, sql, out);
        EXPECT_EQ(rc, 0) << sql << ": " << qdltest::describe(h_, rc);
        return out;
    }
    // Takes the first column of the first row of the first result. An empty Value stands both for
    // SQL NULL and for no row at all, so a comparison with a text such as "0" fails in either
    // case.
    Value scalar(const std::string& sql)
    {
        auto out = ok(sql);
        if (out.empty() || out[0].rows.empty())
            return Value();
        return out[0].rows[0][0];
    }
    // The null timeout sets no limit for this one call: on a locked database it goes on waiting
    // until the lock is free, the text is cancelled or the statement time limit runs out.
    int next(qdl_result_t** r) { return qdl_result(h_, r, nullptr, 0); }
    // Sends `sql` with parameters (nullopt: NULL) and reads it to its end.
    int params(const std::string& sql, const std::vector<Value>& values,
               std::vector<Result>* out = nullptr)
    {
        // run_params needs somewhere to put the results, so a caller who passed no vector has them
        // collected here and thrown away.
        std::vector<Result> ignored;
        return qdltest::run_params(h_, sql, values, out != nullptr ? *out : ignored);
    }
    std::string dir_;
    qdl_t* h_ = nullptr;
};

/* ---- Paths ------------------------------------------------------------ */

TEST_F(Sqlite3, HostIsAPrefixJoinedToTheDatabaseName)
{
    std::string d = dir_ + "paths/";
    mkdir(d.c_str(), 0755);
    struct Case {
        const char* host; // relative to d; null for none
        const char* database;
        std::string opened; // relative to d
    } cases[] = {
        {"", "a.db", "a.db"},
        {"sub-", "b.db", "sub-b.db"}, // no separator: the name starts with the last component
        {nullptr, "c.db", "c.db"},    // relative to the working directory
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The case without a host opens c.db relative to the working directory, so that directory has
    // to be d for the file to be found there. The setting belongs to the whole process and is put
    // back after the loop.
    ASSERT_EQ(chdir(d.c_str()), 0);
    for (const Case& c : cases) {
        // An empty host in the table still becomes d with its slash, so a.db lands inside d. With
        // "sub-" the host is d + "sub-", and b.db is opened as sub-b.db. Only the null host is
        // passed on as null.
        std::string host = c.host != nullptr ? d + c.host : "";
        qdl_t* h = nullptr;
        ASSERT_EQ(qdl_init(&h, "sqlite3", c.host != nullptr ? host.c_str() : nullptr, nullptr), 0);
        // SQLite has no users, so a name and a password are accepted and change nothing.
        EXPECT_EQ(qdl_bind_simple(h, c.database, "ignored", "ignored"), 0);
        std::vector<Result> out;
        // Creating a table shows that a working database was opened there, which the mere
        // existence of a file would not.
        EXPECT_EQ(qdltest::run(h, "CREATE TABLE x (a)", out), 0);
        EXPECT_TRUE(exists(d + c.opened)) << c.opened;
        EXPECT_EQ(qdl_unbind(h), 0);
        EXPECT_EQ(qdl_finish(h), 0);
    }
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(Sqlite3, SecondBindReplacesTheDatabaseName)
{
    ok("CREATE TABLE first_only (a)");
    ASSERT_EQ(qdl_unbind(h_), 0);
    ASSERT_EQ(qdl_bind_simple(h_, "u.db", nullptr, nullptr), 0);
    EXPECT_TRUE(exists(dir_ + "u.db"));
    // The host prefix must outlive the first bind unchanged. Had the second name been added to the
    // path already joined, the file would be called t.dbu.db.
    EXPECT_FALSE(exists(dir_ + "t.dbu.db"));
    std::vector<Result> out;
    // The table made before the unbind is unknown here, which proves that the handle really moved
    // to the other file.
    EXPECT_EQ(qdltest::run(h_, "SELECT * FROM first_only", out), -QDL_ERR_BACKEND);
}

TEST_F(Sqlite3, BindFailuresTellThePathAndTheReason)
{
    qdl_t* h = nullptr;
    ASSERT_EQ(qdl_init(&h, "sqlite3", "/nonexistent-dir/", nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "x.db", nullptr, nullptr), -QDL_ERR_BACKEND);
    std::string text = qdl_error(h, -1);
    EXPECT_NE(text.find("\"/nonexistent-dir/x.db\""), std::string::npos) << text;
    EXPECT_NE(text.find("unable to open database file"), std::string::npos) << text;
    // SQLite's own message does not say why the open failed, so the system's reason, here the
    // missing directory, has to stand in the text as well.
    EXPECT_NE(text.find(strerror(ENOENT)), std::string::npos) << text;
    EXPECT_EQ(qdl_error_type(h, -1), -1);
    EXPECT_EQ(qdl_error_native(h), SQLITE_CANTOPEN);
    EXPECT_STREQ(qdl_error_sqlstate(h), "08001");
    // The bind method is refused before any open is tried; the same path would otherwise answer
    // -QDL_ERR_BACKEND as it did above.
    EXPECT_EQ(qdl_bind(h, "x.db", nullptr, nullptr, 1), -QDL_ERR_NOTSUP);
    EXPECT_EQ(qdl_finish(h), 0);

    // A path too long for the text is cut where a character begins.
    std::string long_host = "/nonexistent-dir/";
    // 1500 characters of two bytes each make a host of 17 + 3000 + 1 = 3018 bytes, well past the
    // 2048 that the message has to stay below.
    for (int i = 0; i < 1500; ++i)
        long_host += "\xc3\xa9"; // é
    ASSERT_EQ(qdl_init(&h, "sqlite3", (long_host + "/").c_str(), nullptr), 0);
    EXPECT_EQ(qdl_bind_simple(h, "x.db", nullptr, nullptr), -QDL_ERR_BACKEND);
    text = qdl_error(h, -1);
    // rfind with position 0 finds a match only at the very start, so this tests how the text
    // begins: the words before the path and the path's own beginning survive the cut.
    EXPECT_EQ(text.rfind("unable to open database \"/nonexistent-dir/\xc3\xa9", 0), 0u);
    EXPECT_LT(text.size(), 2048u);
    // Each é is the byte c3 followed by a9. A cut between the two would leave one c3 more than
    // there are a9, so equal counts mean that whole characters remain.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\xc3'),
              std::count(text.begin(), text.end(), '\xa9'))
        << "no character cut in two";
    EXPECT_EQ(qdl_finish(h), 0);

    // Neither a host nor a database: nothing to open.  The core refuses a
    // null database, so call the operation directly.
    ASSERT_EQ(qdl_init(&h, "sqlite3", nullptr, nullptr), 0);
    EXPECT_EQ(h->ops->basic->bind(h, nullptr, nullptr, nullptr, QDL_BIND_SIMPLE), -QDL_ERR_PARAM);
    EXPECT_EQ(qdl_finish(h), 0);
}

TEST_F(Sqlite3, UriFilenamesAndMemoryDatabases)
{
    // SQLite's URI filenames choose how the named file is opened (a VFS
    // among them is refused, see the conformance row); an in-memory
    // database leaves no file.
    Raw(dir_ + "ro.db").exec("CREATE TABLE k (a); INSERT INTO k VALUES (1)");
    // The Raw above is a temporary, closed at the end of its statement, so no other connection
    // holds ro.db while the cases run.
    struct Case {
        std::string database;
        const char* write; // a write and what it answers
        int rc;
    } cases[] = {
        {"file:" + dir_ + "ro.db?mode=ro", "INSERT INTO k VALUES (2)", -QDL_ERR_BACKEND},
        {"file:" + dir_ + "rwc.db?mode=rwc", "CREATE TABLE k (a)", 0},
        {":memory:", "CREATE TABLE k (a)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        qdl_t* h = nullptr;
        // There must be no host here: SQLite takes a name for a URI only if it begins with
        // "file:", and a prefix would hide that. The same goes for ":memory:", which has to be the
        // whole name.
        ASSERT_EQ(qdl_init(&h, "sqlite3", nullptr, nullptr), 0);
        // The bind succeeds for the read-only database too. It is the write that fails, with
        // SQLITE_READONLY.
        ASSERT_EQ(qdl_bind_simple(h, c.database.c_str(), nullptr, nullptr), 0) << qdl_error(h, -1);
        std::vector<Result> out;
        EXPECT_EQ(qdltest::run(h, c.write, out), c.rc) << qdltest::describe(h, -1);
        if (c.rc < 0) {
            EXPECT_EQ(qdl_error_native(h), SQLITE_READONLY);
        }
        EXPECT_EQ(qdl_unbind(h), 0);
        EXPECT_EQ(qdl_finish(h), 0);
    }
    EXPECT_TRUE(exists(dir_ + "rwc.db"));
    // A backend that took the name for an ordinary one would have made a file called ":memory:" in
    // the working directory.
    EXPECT_FALSE(exists(":memory:"));
}

TEST_F(Sqlite3, ExtensionsCannotBeLoadedFromSQL)
{
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run(h_, "SELECT load_extension('" + dir_ + "x.so')", out), -QDL_ERR_BACKEND);
    // No x.so exists, yet the message is not about a missing file: the call is refused before
    // SQLite looks for the library.
    EXPECT_STREQ(qdl_error(h_, -1), "not authorized");
}

/* ---- Texts ------------------------------------------------------------ */

TEST_F(Sqlite3, RestOfTextWithoutStatementEndsTheText)
{
    // What follows SELECT 1 is a space, a comment, or semicolons around a comment. None of it may
    // come out as a further result, so the second call has to answer the end of the text.
    for (const char* text : {"SELECT 1; ", "SELECT 1;  -- done\n", "SELECT 1;;; /* c */ ;"}) {
        ASSERT_EQ(qdl_query(h_, text, 0), 0);
        qdl_result_t* r = nullptr;
        ASSERT_EQ(next(&r), QDL_RES_ROWS) << text;
        EXPECT_EQ(qdl_result_finish(r), 0);
        EXPECT_EQ(next(&r), QDL_RES_DONE) << text;
    }
    // Empty pieces between statements are skipped too.
    auto out = ok("SELECT 1;; ; SELECT 2");
    // Four semicolon-separated pieces give two results. An empty piece counted as a statement
    // would show up as a third and push the 2 out of place.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].rows[0][0], Value("2"));
}

TEST_F(Sqlite3, StatementFailingWhenRunReportsTheBackendError)
{
    ok("CREATE TABLE u (a INTEGER UNIQUE)");
    ok("INSERT INTO u VALUES (1)");
    // The table already holds 1, so the first INSERT breaks the unique column. The second would
    // succeed by itself, which is how the test can tell whether it was run.
    ASSERT_EQ(qdl_query(h_, "INSERT INTO u VALUES (1); INSERT INTO u VALUES (2)", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), -QDL_ERR_BACKEND);
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(std::string(qdl_error(h_, -1)).find("UNIQUE constraint failed"), std::string::npos)
        << qdl_error(h_, -1);
    EXPECT_EQ(qdl_error_type(h_, -1), 1);
    EXPECT_EQ(next(&r), QDL_RES_DONE) << "the rest of the text is dropped";
    // The failure's text outlives later successful calls.
    EXPECT_EQ(scalar("SELECT count(*) FROM u"), Value("1"));
    EXPECT_NE(std::string(qdl_error(h_, -1)).find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ(qdl_error_native(h_), SQLITE_CONSTRAINT_UNIQUE);
}

TEST_F(Sqlite3, StatementFailingAfterItsFirstRowEndsTheTextToo)
{
    ok("CREATE TABLE fr (a); INSERT INTO fr VALUES ('{}'), ('not json')");
    // The order by rowid matters: '{}' comes first and is valid JSON, so one row is handed out
    // before json('not json') fails on the second step.
    ASSERT_EQ(qdl_query(h_, "SELECT json(a) FROM fr ORDER BY rowid; INSERT INTO fr VALUES (1)", 0),
              0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_EQ(qdl_row_fetch(r), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, -1), 1);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(next(&r), QDL_RES_DONE) << "the rest of the text is dropped";
    // These are the two rows of the setup. A third would mean that the INSERT after the failed
    // SELECT had been run.
    EXPECT_EQ(scalar("SELECT count(*) FROM fr"), Value("2"));

    // The same failure met while the finish reads the rows away: the next
    // qdl_result answers it, the text does not seem to end well.
    ASSERT_EQ(qdl_query(h_, "SELECT json(a) FROM fr ORDER BY rowid; INSERT INTO fr VALUES (1)", 0),
              0);
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    // The finish has to step over the unread row and meets the failure there, but still answers 0.
    // The failure is kept for the next call, since otherwise the caller would not learn that the
    // INSERT was dropped.
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(next(&r), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, -1), 1);
    EXPECT_NE(std::string(qdl_error(h_, -1)).find("JSON"), std::string::npos) << qdl_error(h_, -1);
    EXPECT_EQ(next(&r), QDL_RES_DONE);
    EXPECT_EQ(scalar("SELECT count(*) FROM fr"), Value("2"));
}

TEST_F(Sqlite3, FinishedStatementIsNotRunAgain)
{
    ok("CREATE TABLE n (a)");
    ASSERT_EQ(qdl_query(h_, "INSERT INTO n VALUES (1)", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_NOROWS);
    // sqlite3_step on a statement that is done starts it again from the beginning. If a fetch past
    // the end reached SQLite, these two calls would insert two more rows and the count below would
    // be 3.
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
    ASSERT_EQ(next(&r), QDL_RES_DONE);
    EXPECT_EQ(scalar("SELECT count(*) FROM n"), Value("1"));
}

TEST_F(Sqlite3, RowsAffectedIsTheStatementsOwn)
{
    ok("CREATE TABLE ra (a); CREATE TABLE log (a)");
    // The trigger writes one log row for each row put into ra. Those writes must not be counted:
    // three inserted rows have to report 3, not 6.
    ok("CREATE TRIGGER ra_log AFTER INSERT ON ra BEGIN INSERT INTO log VALUES (new.a); END");
    auto out = ok("INSERT INTO ra VALUES (1), (2), (3); SELECT * FROM ra; CREATE TABLE ra2 (b);"
                  "BEGIN; UPDATE ra SET a = a + 1 WHERE a > 1; COMMIT; DELETE FROM ra WHERE a = 9;"
                  "INSERT INTO ra VALUES (7); PRAGMA user_version; DELETE FROM ra");
    // sqlite3_changes keeps the number of the last write, so the SELECT after the first INSERT
    // would report 3 if it were passed on unchecked. In ra, 1, 2, 3 become 1, 3, 4 by the UPDATE
    // (2 rows), nothing equals 9 (0), and 7 makes a fourth row, so the last DELETE reports 4.
    const uint64_t expect[] = {3, 0, 0, 0, 2, 0, 0, 1, 0, 4};
    ASSERT_EQ(out.size(), sizeof expect / sizeof expect[0]);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].affected, expect[i]) << "statement " << i;
}

/* ---- Locks ------------------------------------------------------------ */

TEST_F(Sqlite3, LockedDatabaseAnswersTimeoutAndRetries)
{
    ok("CREATE TABLE l (a)");
    qdl_t* other = nullptr;
    ASSERT_EQ(qdl_init(&other, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(other, "t.db", nullptr, nullptr), 0);
    std::vector<Result> out;
    ASSERT_EQ(qdltest::run(other, "BEGIN EXCLUSIVE", out), 0);

    // 20000 microseconds, that is 20 ms: long enough for a real attempt and short enough for the
    // lock to be still held when it ends.
    struct timeval tv = {0, 20000};
    ASSERT_EQ(qdl_query(h_, "INSERT INTO l VALUES (1)", 0), 0);
    qdl_result_t* r = nullptr;
    // A timeout is not a failure of the text. It stays in progress, so the calls below go on
    // without a new qdl_query.
    EXPECT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_TIMEOUT);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(qdltest::run(other, "COMMIT", out), 0);
    ASSERT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_NOROWS) << "the same statement is stepped again";
    // One row, not two: the attempt that timed out wrote nothing.
    EXPECT_EQ(qdl_rows_affected(r), 1u);
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(h_, &r, &tv, 0), QDL_RES_DONE);
    EXPECT_EQ(qdl_unbind(other), 0);
    EXPECT_EQ(qdl_finish(other), 0);
}

TEST_F(Sqlite3, LockHeldWhilePreparingAnswersTimeoutToo)
{
    ok("CREATE TABLE p (a)");
    qdl_t* other = nullptr;
    ASSERT_EQ(qdl_init(&other, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(other, "t.db", nullptr, nullptr), 0);
    std::vector<Result> out;
    // The holder writes a row of its own under the lock, so the count read at the end covers its 0
    // and the 1 of the waiting text.
    ASSERT_EQ(qdltest::run(other, "BEGIN EXCLUSIVE; INSERT INTO p VALUES (0)", out), 0);

    // A fresh connection must read the schema to prepare, which the
    // exclusive lock forbids.
    qdl_t* fresh = nullptr;
    ASSERT_EQ(qdl_init(&fresh, "sqlite3", dir_.c_str(), nullptr), 0);
    ASSERT_EQ(qdl_bind_simple(fresh, "t.db", nullptr, nullptr), 0);
    struct timeval tv = {0, 20000};
    ASSERT_EQ(qdl_query(fresh, "INSERT INTO p VALUES (1); SELECT count(*) FROM p", 0), 0);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_TIMEOUT) << qdl_error(fresh, -1);
    ASSERT_EQ(qdltest::run(other, "COMMIT", out), 0);
    // The same text goes on where it stood.
    ASSERT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_NOROWS) << qdl_error(fresh, -1);
    EXPECT_EQ(qdl_result_finish(r), 0);
    // The timeout came while the first statement was being prepared, and the second one must still
    // be reached: neither the place in the text nor its rest may be lost.
    ASSERT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_ROWS);
    ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
    EXPECT_STREQ(qdl_field_value(r, 0), "2");
    EXPECT_EQ(qdl_result_finish(r), 0);
    EXPECT_EQ(qdl_result(fresh, &r, &tv, 0), QDL_RES_DONE);
    qdl_unbind(fresh);
    qdl_finish(fresh);
    qdl_unbind(other);
    qdl_finish(other);
}

// CPU time of the whole process.
std::chrono::microseconds cpu_time()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // Both numbers are for all threads together, user and system time added. The two microsecond
    // parts may sum to more than a million; the addition of durations carries that over.
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST_F(Sqlite3, WithoutATimeLimitALockIsWaitedForBySleeping)
{
    ok("CREATE TABLE w (a)");
    Raw other(dir_ + "t.db");
    other.exec("BEGIN EXCLUSIVE");
    // From here until the join the other connection is used by this thread alone, which ends the
    // lock after 400 ms while the main thread waits in qdl_result.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        other.exec("COMMIT");
    });
    auto cpu0 = cpu_time();
    auto wall0 = Clock::now();
    ASSERT_EQ(qdl_query(h_, "INSERT INTO w VALUES (1)", 0), 0);
    qdl_result_t* r = nullptr;
    EXPECT_EQ(next(&r), QDL_RES_NOROWS) << "waited until the lock was free";
    auto wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wall0);
    auto cpu = cpu_time() - cpu0;
    release.join();
    // The result stays null if the wait failed, and there is nothing to finish then.
    if (r != nullptr) {
        EXPECT_EQ(qdl_result_finish(r), 0);
    }
    EXPECT_EQ(next(&r), QDL_RES_DONE);
    // The thread starts its 400 ms before the clock is read, so the measured wait may be somewhat
    // shorter; 300 leaves room for that and still shows that the call did wait.
    EXPECT_GE(wall, std::chrono::milliseconds(300));
    // For a wait of 400 ms this allows 100 ms of CPU time. A loop asking again without sleeping
    // would use close to the whole 400.
    EXPECT_LT(cpu, wall / 4) << "the wait slept instead of spinning";
    EXPECT_EQ(scalar("SELECT count(*) FROM w"), Value("1"));
}

// The two ways a text is stopped: a cancel, or the statement time limit.
struct StopWay {
    const char* what;
    bool cancel;
};
// The order is relied upon: the test of the stopped write takes the second entry, the time limit,
// by its index.
const StopWay stop_ways[] = {{"cancel", true}, {"time limit", false}};

// A stopped statement's failure.
void expect_stopped(qdl_t* h, int rc, const StopWay& way)
{
    // An ASSERT leaves only this helper, so the calling test goes on with its next line even when
    // the code was wrong.
    ASSERT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h, rc), 1);
    EXPECT_EQ(qdl_error_native(h), SQLITE_INTERRUPT);
    EXPECT_STREQ(qdl_error_sqlstate(h), "57014");
    // Native code and SQLSTATE are the same for both ways of stopping, so the message is the only
    // place where a caller can tell that it was the limit.
    if (!way.cancel) {
        EXPECT_NE(std::string(qdl_error(h, rc)).find("time limit"), std::string::npos)
            << qdl_error(h, rc);
    }
}

// The limit is in milliseconds and holds for the texts sent after it until it is set again; 0
// switches it off.
void set_limit(qdl_t* h, int ms)
{
    ASSERT_EQ(qdl_set_option(h, QDL_OPT_STATEMENT_TIMEOUT, &ms), 0);
}

TEST_F(Sqlite3, CancelAndTheTimeLimitEndALockWait)
{
    ok("CREATE TABLE cw (a)");
    Raw other(dir_ + "t.db");
    other.exec("BEGIN EXCLUSIVE");
    // The lock is held through both rounds and released only after them, so nothing but the cancel
    // or the limit can end the wait.
    for (const StopWay& c : stop_ways) {
        SCOPED_TRACE(c.what);
        set_limit(h_, c.cancel ? 0 : 300);
        ASSERT_EQ(qdl_query(h_, "INSERT INTO cw VALUES (1)", 0), 0);
        // In the round with the limit this thread does nothing and ends at once. It is started all
        // the same so that the join below fits both rounds.
        std::thread canceller([&] {
            if (c.cancel) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                qdl_cancel(h_);
            }
        });
        qdl_result_t* r = nullptr;
        int rc = next(&r); // no limit of its own: waits until stopped
        canceller.join();
        expect_stopped(h_, rc, c);
        EXPECT_EQ(next(&r), QDL_RES_DONE) << "the text has ended";
    }
    set_limit(h_, 0);
    other.exec("COMMIT");
    ok("INSERT INTO cw VALUES (2)");
    // A lone 2 shows that neither stopped INSERT took effect later, once the lock was gone. A
    // leftover one would give "1,2" or similar.
    EXPECT_EQ(scalar("SELECT group_concat(a) FROM cw"), Value("2"));
}

TEST_F(Sqlite3, CancelAndTheTimeLimitEndAParameterTextsSchemaWait)
{
    // qdl_query_params prepares the text itself; a connection that has not
    // read the schema yet waits there for the lock.  The wait is the text's:
    // its limit and a cancel made during it end it, a cancel made before,
    // with nothing running, does not.
    ok("CREATE TABLE cp (a)");
    Raw other(dir_ + "t.db");
    other.exec("BEGIN EXCLUSIVE");
    for (const StopWay& c : stop_ways) {
        SCOPED_TRACE(c.what);
        // The connection that created the table knows the schema and would not wait while
        // preparing. A new bind opens one that has yet to read it.
        ASSERT_EQ(qdl_unbind(h_), 0);
        ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
        set_limit(h_, c.cancel ? 0 : 300);
        EXPECT_EQ(qdl_cancel(h_), 0); // nothing running: changes nothing
        std::atomic<bool> back{false};
        // The helper gives the call 300 ms, then up to 30 times 100 ms more, so a wait that does
        // not end is broken off after about 3.3 seconds. The flag lets it leave early once the
        // call is back.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.cancel)
                qdl_cancel(h_);
            // A wait the limit did not end is ended here, so that the
            // case fails instead of hanging.
            for (int i = 0; i < 30 && !back; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!back)
                qdl_cancel(h_);
        });
        const char* values[] = {"1"};
        auto start = std::chrono::steady_clock::now();
        // The wait takes place inside this call, so the failure is its own return value and not
        // something a later qdl_result tells.
        int rc = qdl_query_params(h_, "INSERT INTO cp VALUES (?)", 0, 1, values, nullptr);
        auto waited = std::chrono::steady_clock::now() - start;
        back = true;
        canceller.join();
        // Had the cancel made before the call been remembered, it would have come back at once.
        // The bound is 250 and not 300 because the cancelling thread starts its sleep before the
        // clock is read.
        EXPECT_GE(waited, std::chrono::milliseconds(250)) << "stopped before its time";
        expect_stopped(h_, rc, c);
        qdl_result_t* r = nullptr;
        EXPECT_EQ(next(&r), QDL_RES_DONE) << "no text in progress";
    }
    set_limit(h_, 0);
    other.exec("COMMIT");
}

TEST_F(Sqlite3, AStoppedTextRunsNoFurtherStatement)
{
    // Between two statements nothing runs for SQLite to interrupt: the
    // next one is not started (however short it is).
    ok("CREATE TABLE st (a)");
    for (const StopWay& c : stop_ways) {
        SCOPED_TRACE(c.what);
        // With a limit of 100 ms the first SELECT has ample time, while the 200 ms slept further
        // down carry the text past its limit between the two statements.
        set_limit(h_, c.cancel ? 0 : 100);
        ASSERT_EQ(qdl_query(h_, "SELECT 1; INSERT INTO st VALUES (1)", 0), 0);
        qdl_result_t* r = nullptr;
        ASSERT_EQ(next(&r), QDL_RES_ROWS);
        EXPECT_EQ(qdl_result_finish(r), 0);
        if (c.cancel)
            EXPECT_EQ(qdl_cancel(h_), 0);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The cancel itself answered 0; that the text has been stopped comes out here, when the
        // next statement is asked for.
        expect_stopped(h_, next(&r), c);
        EXPECT_EQ(next(&r), QDL_RES_DONE);
    }
    set_limit(h_, 0);
    // The INSERT would take effect in an instant if it were started, so a count of 0 after both
    // rounds shows that the stop is looked at before a statement runs, not just during it.
    EXPECT_EQ(scalar("SELECT count(*) FROM st"), Value("0"));
}

/* ---- Values ----------------------------------------------------------- */

TEST_F(Sqlite3, ValueFormsAndPerValueTypes)
{
    // The column has no declared type and so converts nothing: each value keeps the storage class
    // it was written with, which lets one column show them all.
    ok("CREATE TABLE v (a)");
    ok("INSERT INTO v VALUES (5), (NULL), (2.5), ('text'), (x'00ff00'), (x'')");
    ASSERT_EQ(qdl_query(h_, "SELECT a FROM v ORDER BY rowid", 0), 0);
    qdl_result_t* r = nullptr;
    ASSERT_EQ(next(&r), QDL_RES_ROWS);
    struct Row {
        int type;
        const char* value; // null for SQL NULL
        unsigned long length;
    } rows[] = {
        {QDL_TYPE_BIGINT, "5", 1},  {QDL_TYPE_UNKNOWN, nullptr, 0}, {QDL_TYPE_DOUBLE, "2.5", 3},
        {QDL_TYPE_CLOB, "text", 4}, {QDL_TYPE_BLOB, "\0\xff\0", 3}, {QDL_TYPE_BLOB, "", 0},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(qdl_row_fetch(r), QDL_ROW_NEXT);
        EXPECT_EQ(qdl_column_type(r, 0), row.type);
        // Length first, then the value, then both again: the same answers.
        EXPECT_EQ(qdl_field_length(r, 0), row.length);
        const char* v = qdl_field_value(r, 0);
        // The pointer itself is compared, not the text: reading a field twice in the same row must
        // not move or rebuild what the caller already holds.
        EXPECT_EQ(qdl_field_value(r, 0), v);
        EXPECT_EQ(qdl_field_length(r, 0), row.length);
        EXPECT_EQ(qdl_column_type(r, 0), row.type) << "reading a value converts nothing";
        if (row.value == nullptr) {
            EXPECT_EQ(v, nullptr);
        } else {
            // sqlite3_column_blob answers null for a blob of no bytes just as for NULL, so its
            // pointer cannot be handed on as it is.
            ASSERT_NE(v, nullptr) << "an empty blob is a value, not NULL";
            // The comparison goes by length because the blob 00 ff 00 begins with a zero byte,
            // where a C string comparison would stop.
            EXPECT_EQ(std::string(v, row.length), std::string(row.value, row.length));
            if (row.type != QDL_TYPE_BLOB) {
                EXPECT_EQ(v[row.length], '\0') << "text forms are NUL-terminated";
            }
        }
    }
    EXPECT_EQ(qdl_row_fetch(r), QDL_ROW_DONE);
    EXPECT_EQ(qdl_result_finish(r), 0);
}

// The fourth entry of a row is the text expected back where it differs from the one stored: '3.0'
// in a NUMERIC column becomes the integer 3, and '1' in a REAL column becomes 1.0. A BLOB column
// converts nothing, so the quoted x stays a text and is reported as CLOB.
TEST_F(Sqlite3, DeclaredTypesGiveSQLitesAffinities)
{
    // Values stored as quoted literals; each column's affinity decides the
    // storage class, which is what qdl_column_type reports.
    qdltest::check_types(h_, "CREATE TABLE", "aff",
                         {
                             {"INTEGER", "5", QDL_TYPE_BIGINT},
                             {"INT", "-7", QDL_TYPE_BIGINT},
                             {"BOOLEAN", "1", QDL_TYPE_BIGINT},
                             {"NUMERIC", "3.0", QDL_TYPE_BIGINT, "3"},
                             {"DECIMAL(10,2)", "3.25", QDL_TYPE_DOUBLE},
                             {"REAL", "2.5", QDL_TYPE_DOUBLE},
                             {"REAL", "1", QDL_TYPE_DOUBLE, "1.0"},
                             {"DOUBLE", "0.1", QDL_TYPE_DOUBLE},
                             {"TEXT", "42", QDL_TYPE_CLOB},
                             {"VARCHAR(10)", "7", QDL_TYPE_CLOB},
                             {"DATE", "2024-02-29", QDL_TYPE_CLOB},
                             {"BLOB", "x", QDL_TYPE_CLOB},
                         });
}

// The shortest text that reads back as `d`.
std::string shortest(double d)
{
    char buf[64];
    // Without a format, to_chars picks the shorter of plain and exponent notation. Minus two to
    // the 64th is 21 characters as -18446744073709551616 but 23 as -1.8446744073709552e+19, so the
    // plain one is taken.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

TEST_F(Sqlite3, RealsReadAsSQLiteWritesThemWhereTheyReadBack)
{
    // SQLite's text is kept if it reads back as the same double, which is why 454.0 has its ".0"
    // and 1e20 comes as 1.0e+20. For 0.1 + 0.2 its 0.3 is a different double, so the shortest
    // exact text, with 17 digits, takes its place.
    struct Case {
        const char* expr;
        const char* text;
    } cases[] = {
        {"0.1 + 0.2", "0.30000000000000004"},                 // SQLite: 0.3
        {"-18446744073709551615.0", "-18446744073709551616"}, // shorter than 1.8...e+19
        {"1.0 / 7", "0.14285714285714285"},
        {"454.0", "454.0"},
        {"2.5", "2.5"},
        {"CAST(3 AS REAL)", "3.0"},
        {"1e20", "1.0e+20"},
        {"1e15", "1.0e+15"},
        {"123456789012345.0", "123456789012345.0"},
        {"1e-4", "0.0001"},
        {"1e-5", "1.0e-05"},
        {"-1.5e-7", "-1.5e-07"},
        {"1e308", "1.0e+308"},
        {"-0.0", "0.0"},
        {"9e999", "Inf"},
        {"-9e999", "-Inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scalar(std::string("SELECT ") + c.expr), Value(c.text)) << c.expr;
}

TEST_F(Sqlite3, NumbersAgainstSQLitesOwnText)
{
    // Doubles of every kind stored exactly (bound as doubles by SQLite's
    // own connection), and 64-bit integers; each read through the library
    // beside SQLite's own text of it (CAST AS TEXT).
    std::vector<double> reals = {DBL_MAX,
                                 -DBL_MAX,
                                 DBL_MIN,
                                 DBL_TRUE_MIN,
                                 4 * DBL_TRUE_MIN,
                                 DBL_MIN / 3,
                                 1e-309,
                                 1e-320,
                                 0.5,
                                 1.0 / 3,
                                 2.0 / 3,
                                 1e16,
                                 1e15 + 1,
                                 9007199254740993.0,
                                 123456.789e10,
                                 1e22,
                                 1e23};
    // The fixed seed gives the same numbers on every run, so a failing value can be met again and
    // the two minimum counts at the end do not depend on luck.
    std::mt19937_64 rng(20240229);
    for (int i = 0; i < 6000; ++i) {
        uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, sizeof d);
        // Random bits can form a NaN, which SQLite stores as NULL. Such a row would have no text
        // to compare, so it is left out; infinities are kept.
        if (!std::isnan(d))
            reals.push_back(d);
        // A decimal of up to 15 or 17 digits, the kind people store.
        std::string dec = std::to_string(rng() % 1000000000000000ULL) + "e" +
                          std::to_string(static_cast<int>(rng() % 60) - 40);
        reals.push_back(strtod(dec.c_str(), nullptr));
        reals.push_back(static_cast<double>(rng() % 100000) / 100);
    }
    std::vector<sqlite3_int64> ints = {INT64_MIN, INT64_MAX, 0, -1, 10, 1000000};
    for (int i = 0; i < 2000; ++i)
        ints.push_back(static_cast<sqlite3_int64>(rng()));
    {
        // The inner block closes this connection before the library reads the table.
        Raw raw(dir_ + "t.db");
        // One transaction around roughly 18000 inserts; committed one by one they would each wait
        // for the disk.
        raw.exec("CREATE TABLE num (r REAL, i INTEGER); BEGIN");
        sqlite3_stmt* ins = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "INSERT INTO num VALUES (?, ?)", -1, &ins, nullptr),
                  SQLITE_OK);
        for (size_t i = 0; i < reals.size(); ++i) {
            sqlite3_bind_double(ins, 1, reals[i]);
            // There are 2006 integers and many more doubles, so the integers are gone through
            // again and again.
            sqlite3_bind_int64(ins, 2, ints[i % ints.size()]);
            ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
            // SQLite refuses to bind new values to a statement that has been stepped and not
            // reset.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        raw.exec("COMMIT");
    }
    auto out = ok("SELECT r, CAST(r AS TEXT), i, CAST(i AS TEXT) FROM num ORDER BY rowid");
    ASSERT_EQ(out.size(), 1u);
    // Rows are matched to the source values by position, so the count has to be exact and the
    // query must order by rowid.
    ASSERT_EQ(out[0].rows.size(), reals.size());
    int kept = 0, mended = 0;
    for (size_t i = 0; i < reals.size(); ++i) {
        const auto& row = out[0].rows[i];
        ASSERT_TRUE(row[0] && row[1] && row[2] && row[3]) << i;
        double d = reals[i];
        const std::string& own = *row[1];
        SCOPED_TRACE(shortest(d) + " SQLite: " + own);
        EXPECT_EQ(strtod(row[0]->c_str(), nullptr), d) << *row[0] << " does not read back";
        // Plain equality is meant: the question is whether the very same double comes back, not
        // one close to it.
        if (strtod(own.c_str(), nullptr) == d) {
            EXPECT_EQ(*row[0], own) << "SQLite's own text reads back: kept";
            ++kept;
        } else {
            EXPECT_EQ(*row[0], shortest(d));
            ++mended;
        }
        EXPECT_EQ(*row[2], *row[3]) << "integers as SQLite writes them";
    }
    // Both branches have to be taken often. If all values fell into one of them, the other rule
    // would go untested while everything passed.
    EXPECT_GT(kept, 1000);
    EXPECT_GT(mended, 1000);
}

/* ---- Error codes ------------------------------------------------------ */

TEST_F(Sqlite3, SqlstateAndNativeCodeOfFailures)
{
    // SQLite does not enforce foreign keys unless a connection asks for it, and the REFERENCES
    // case below would succeed without this.
    ok("PRAGMA foreign_keys = ON");
    ok("CREATE TABLE p (id INTEGER PRIMARY KEY, u TEXT UNIQUE, n TEXT NOT NULL DEFAULT 'x',"
       " c INTEGER CHECK (c > 0))");
    ok("CREATE TABLE f (pid INTEGER REFERENCES p (id))");
    ok("CREATE TABLE tr (a);"
       "CREATE TRIGGER tr_no BEFORE INSERT ON tr BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The row the first two cases collide with: (2, 'a') shares only its text with it and breaks
    // the unique column, (1, 'b') shares only its id and breaks the primary key.
    ok("INSERT INTO p (id, u, c) VALUES (1, 'a', 1)");
    struct Case {
        const char* sql;
        int native;
        const char* sqlstate;
        int type;
    } cases[] = {
        {"INSERT INTO p (id, u, c) VALUES (2, 'a', 1)", SQLITE_CONSTRAINT_UNIQUE, "23505", 1},
        {"INSERT INTO p (id, u, c) VALUES (1, 'b', 1)", SQLITE_CONSTRAINT_PRIMARYKEY, "23505", 1},
        {"INSERT INTO p (id, u, n, c) VALUES (3, 'c', NULL, 1)", SQLITE_CONSTRAINT_NOTNULL, "23502",
         1},
        {"INSERT INTO p (id, u, c) VALUES (4, 'd', 0)", SQLITE_CONSTRAINT_CHECK, "23514", 1},
        {"INSERT INTO f VALUES (99)", SQLITE_CONSTRAINT_FOREIGNKEY, "23503", 1},
        {"INSERT INTO tr VALUES (1)", SQLITE_CONSTRAINT_TRIGGER, "23000", 1},
        {"INSERT INTO p (id, u, c) VALUES ('x', 'e', 1)", SQLITE_MISMATCH, "22000", 1},
        {"SELEC 1", SQLITE_ERROR, "42000", 1},
        {"SELECT * FROM missing", SQLITE_ERROR, "42000", 1},
        {"SELECT json('not json')", SQLITE_ERROR, "HY000", 1}, // fails when it runs
        {"PRAGMA query_only = 1; INSERT INTO tr VALUES (2)", SQLITE_READONLY, "25006", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<Result> out;
        int rc = qdltest::run(h_, c.sql, out);
        ASSERT_EQ(rc, -QDL_ERR_BACKEND);
        EXPECT_EQ(qdl_error_native(h_), c.native) << qdl_error(h_, rc);
        EXPECT_STREQ(qdl_error_sqlstate(h_), c.sqlstate) << qdl_error(h_, rc);
        // Only the read-only case has type -1. The others are failures of the statement itself and
        // have type 1.
        EXPECT_EQ(qdl_error_type(h_, rc), c.type);
        EXPECT_EQ(scalar("SELECT 8"), Value("8")) << "the connection goes on";
    }
}

/* ---- Parameters ------------------------------------------------------- */

TEST_F(Sqlite3, ParametersAreTextsConvertedAsQuotedLiterals)
{
    // Each value bound as text into columns of every affinity, and the same
    // value as a quoted literal: the stored values and their storage classes
    // agree.  A value is never typed by its look.
    ok("CREATE TABLE pa (i INTEGER, r REAL, t TEXT, n NUMERIC, b BLOB, u)");
    // Each value has its trap: "007" loses its zeros in a numeric column, "1e3" and " 5" look like
    // numbers but not in plain form, "x" and "" are none, and 9223372036854775808 is one more than
    // a 64-bit integer holds.
    const char* values[] = {"42", "2.5", "007", "1e3", " 5", "x", "", "9223372036854775808"};
    const std::string cols = "typeof(i), i, typeof(r), r, typeof(t), t, typeof(n), n, typeof(b), "
                             "b, typeof(u), u";
    for (const char* v : values) {
        SCOPED_TRACE(v);
        ok("DELETE FROM pa");
        ASSERT_EQ(params("INSERT INTO pa VALUES (?, ?, ?, ?, ?, ?)",
                         {Value(v), Value(v), Value(v), Value(v), Value(v), Value(v)}),
                  0)
            << qdl_error(h_, -1);
        // None of the values contains a quote, so they can be put between quotes without being
        // escaped.
        std::string lit = std::string("'") + v + "'";
        ok("INSERT INTO pa VALUES (" + lit + ", " + lit + ", " + lit + ", " + lit + ", " + lit +
           ", " + lit + ")");
        auto out = ok("SELECT " + cols + " FROM pa ORDER BY rowid");
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rows.size(), 2u);
        // After the DELETE the table holds exactly these two, the bound row first and the literal
        // one second. Types and values of all six columns are compared at once.
        EXPECT_EQ(out[0].rows[0], out[0].rows[1]);
        std::vector<Result> typed;
        // No column is involved here and so no affinity: typeof shows the binding as it is. For
        // "42" the answer would be integer if the value had been typed by its look.
        ASSERT_EQ(params("SELECT typeof(?)", {Value(v)}, &typed), 0);
        ASSERT_EQ(typed.size(), 1u);
        EXPECT_EQ(typed[0].rows[0][0], Value("text"));
    }
}

TEST_F(Sqlite3, SQLitesOwnPlaceholderFormsAreRefused)
{
    // The library's placeholders are plain '?'; SQLite's named and
    // numbered ones would bind in another order or leave a value unbound.
    ok("CREATE TABLE ph (a, b)");
    struct Case {
        const char* sql;
        // The number of question marks in the text, so a plain count of them finds nothing wrong.
        // In the last case SQLite's own count is 1 as well, and the form alone gives it away.
        unsigned long count;
    } cases[] = {
        {"INSERT INTO ph VALUES (?, :name)", 1}, {"INSERT INTO ph VALUES (?, @name)", 1},
        {"INSERT INTO ph VALUES (?, $name)", 1}, {"INSERT INTO ph VALUES (?2, ?1)", 2},
        {"INSERT INTO ph VALUES (?1, ?1)", 2},   {"INSERT INTO ph VALUES (?1, 0)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<Value> values(c.count, Value("v"));
        EXPECT_EQ(params(c.sql, values), -QDL_ERR_PARAM);
    }
    // A kept statement is held to its count too; a text without any
    // statement runs nothing.
    const std::string two = "INSERT INTO ph VALUES (?, ?)";
    // This success puts the statement into the cache, so the two calls after it test the count on
    // a kept statement rather than on a newly prepared one.
    ASSERT_EQ(params(two, {Value("1"), Value("2")}), 0);
    EXPECT_EQ(params(two, {Value("1")}), -QDL_ERR_PARAM);
    EXPECT_EQ(params(two, {Value("1"), Value("2"), Value("3")}), -QDL_ERR_PARAM);
    EXPECT_EQ(params("  -- nothing\n", {}), 0);
    EXPECT_EQ(params("  -- nothing\n", {Value("1")}), -QDL_ERR_PARAM);
    EXPECT_EQ(scalar("SELECT count(*) FROM ph"), Value("1")) << "nothing else ran";
}

// The statements prepared on the library's connection.
std::vector<sqlite3_stmt*> statements(qdl_t* h)
{
    std::vector<sqlite3_stmt*> all;
    // The backend keeps its SQLite connection in this field, so the handle has to be bound when
    // this is called.
    sqlite3* db = static_cast<sqlite3*>(h->generic);
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr;
         st = sqlite3_next_stmt(db, st))
        all.push_back(st);
    return all;
}

TEST_F(Sqlite3, StatementCacheReusesAndSurvivesSchemaChanges)
{
    ok("CREATE TABLE sc (a TEXT, b TEXT)");
    ok("SELECT 1; SELECT 2");
    EXPECT_TRUE(statements(h_).empty()) << "plain texts keep nothing";
    const std::string insert = "INSERT INTO sc (a, b) VALUES (?, ?)";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(params(insert, {Value("a" + std::to_string(i)), Value("b")}), 0);
    auto kept = statements(h_);
    // Had the text been prepared anew for each call and kept, there would be more than one
    // statement here. The pointer is good only as long as the cache holds it, so it is not used
    // after the table is dropped.
    ASSERT_EQ(kept.size(), 1u);
    // The last argument, 0, reads the counter without setting it back.
    EXPECT_EQ(sqlite3_stmt_status(kept[0], SQLITE_STMTSTATUS_RUN, 0), 100)
        << "one statement, prepared once, run for every call";
    EXPECT_FALSE(sqlite3_stmt_busy(kept[0])) << "reset between uses";

    // The table made again with its columns the other way round: SQLite
    // prepares the kept statement again, the values land where named.
    ok("DROP TABLE sc; CREATE TABLE sc (b TEXT, a TEXT, c)");
    ASSERT_EQ(params(insert, {Value("A"), Value("B")}), 0) << qdl_error(h_, -1);
    // The values are told apart by their order: "BA" would mean that they had gone into the
    // columns by position, as the old table had them.
    EXPECT_EQ(scalar("SELECT a || b FROM sc"), Value("AB"));
    // Gone: a failure of the statement, not of the connection; back: works.
    ok("DROP TABLE sc");
    EXPECT_EQ(params(insert, {Value("x"), Value("y")}), -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, -1), 1);
    ok("CREATE TABLE sc (a TEXT, b TEXT)");
    ASSERT_EQ(params(insert, {Value("x"), Value("y")}), 0) << qdl_error(h_, -1);

    // Many texts: the cache keeps a few, dropping the one used longest ago.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(params("SELECT ? + " + std::to_string(i), {Value("1")}), 0);
    // The twenty texts differ in the number added, so each needs a statement of its own. Eight
    // remain, the INSERT from above not counted separately: the limit is for all texts together.
    EXPECT_EQ(statements(h_).size(), 8u);
    ASSERT_EQ(qdl_unbind(h_), 0) << "unbind finalizes what the cache kept";
    ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
    EXPECT_TRUE(statements(h_).empty());
}

/* ---- Cancel ----------------------------------------------------------- */

const char* const long_statement = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                                   "WHERE x < 4000000000) SELECT count(*) FROM n";

// A signal handler is given no pointer of the test's choosing, so the handle has to lie here. It
// is set before the handler is installed.
qdl_t* signal_conn = nullptr;

void cancel_on_signal(int)
{
    qdl_cancel(signal_conn);
}

TEST_F(Sqlite3, CancelFromASignalHandler)
{
    signal_conn = h_;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = cancel_on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // The signal is aimed at this thread, the one inside SQLite, so that the cancel really
    // interrupts the code running the statement instead of arriving on another thread.
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        // Again and again: one that comes before the statement runs finds
        // nothing to stop.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Asked again after the sleep, because the statement may have ended during it.
            if (!done)
                pthread_kill(self, SIGUSR1);
        }
    });
    std::vector<Result> out;
    int rc = qdltest::run(h_, long_statement, out);
    done = true;
    // The order matters: a SIGUSR1 sent after the old action is back would meet the default one,
    // which ends the process. Once the thread is joined no more can be sent.
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, -QDL_ERR_BACKEND);
    EXPECT_EQ(qdl_error_type(h_, rc), 1);
    EXPECT_EQ(qdl_error_native(h_), SQLITE_INTERRUPT);
    EXPECT_EQ(scalar("SELECT 9"), Value("9"));
}

TEST_F(Sqlite3, AStoppedWriteRollsItsTransactionBack)
{
    // SQLite's own rule, which the backend cannot change: an interrupted
    // INSERT, UPDATE or DELETE inside BEGIN rolls the whole transaction
    // back (an interrupted SELECT leaves it open).
    ok("CREATE TABLE rb (a); BEGIN; INSERT INTO rb VALUES (0)");
    set_limit(h_, 200);
    std::vector<Result> out;
    int rc = qdltest::run(h_,
                          "INSERT INTO rb WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                          "FROM n WHERE x < 4000000000) SELECT x FROM n",
                          out);
    set_limit(h_, 0);
    expect_stopped(h_, rc, stop_ways[1]);
    // The 0 was inserted by an earlier statement that had succeeded, and it is gone as well.
    // Callers must not go on as if their transaction were still open after such a stop.
    EXPECT_EQ(scalar("SELECT count(*) FROM rb"), Value("0")) << "the whole transaction is gone";
    EXPECT_EQ(qdltest::run(h_, "COMMIT", out), -QDL_ERR_BACKEND) << "no transaction is open";
}

TEST_F(Sqlite3, CancelRacingWithUnbindAndBind)
{
    std::atomic<bool> stop{false};
    // Without any pause, so that over the 300 rounds cancels fall before, during and after the
    // unbind, the bind and the queries. Each of them has to answer 0, with or without an open
    // connection.
    std::thread canceller([&] {
        while (!stop)
            EXPECT_EQ(qdl_cancel(h_), 0);
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(qdl_unbind(h_), 0);
        ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
        std::vector<Result> out;
        // Either outcome is right: the text ran through, or a cancel hit it. What is ruled out is
        // any other kind of failure.
        int rc = qdltest::run(h_, "SELECT 1; SELECT 2", out);
        if (rc < 0) {
            EXPECT_EQ(qdl_error_type(h_, rc), 1) << qdltest::describe(h_, rc); // interrupted
        }
    }
    stop = true;
    canceller.join();
}

/* ---- Options and escaping --------------------------------------------- */

TEST_F(Sqlite3, OptionWritesOfItsOwn)
{
    // Asking for what the backend does anyway, several statements in one text, is accepted, and
    // asking for the opposite is refused. The connect timeout has an error of its own,
    // -QDL_ERR_OPTION.
    struct Set {
        unsigned opt;
        int value, rc;
    } sets[] = {
        {QDL_OPT_MULTI_STATEMENTS, 1, 0},      {QDL_OPT_MULTI_STATEMENTS, 0, -QDL_ERR_OPTWR},
        {QDL_OPT_TLS, 1, -QDL_ERR_OPTWR},      {QDL_OPT_PAGED_RESULTS, 1, -QDL_ERR_OPTWR},
        {QDL_OPT_COMPRESS, 1, -QDL_ERR_OPTWR}, {QDL_OPT_CONNECT_TIMEOUT, 5, -QDL_ERR_OPTION},
        {QDL_OPT_STATEMENT_TIMEOUT, 100, 0},   {QDL_OPT_STATEMENT_TIMEOUT, 0, 0},
    };
    for (const Set& s : sets) {
        int value = s.value;
        EXPECT_EQ(qdl_set_option(h_, s.opt, &value), s.rc) << s.opt << "=" << s.value;
        // The operation itself answers as the core does from the table.
        EXPECT_EQ(h_->ops->basic->set_option(h_, s.opt, &value), s.rc) << s.opt << "=" << s.value;
    }
}

TEST_F(Sqlite3, EscapingKeepsBackslashesAndDoublesQuotes)
{
    const std::string in = "C:\\dir\\it's";
    // The worst case is that every character is a quote and gets doubled, plus the NUL at the end:
    // 11 characters ask for 23 bytes.
    std::vector<char> buf(in.size() * 2 + 1);
    // Goes in as the size of the buffer and comes back as the length written, here 12 for one
    // doubled quote.
    unsigned long len = buf.size();
    ASSERT_EQ(qdl_escape(h_, in.data(), in.size(), buf.data(), &len), 0);
    EXPECT_EQ(std::string(buf.data(), len), "C:\\dir\\it''s");
    // 22 bytes would hold the 12 of this text easily. The demand is made from the input's length
    // alone, so whether a buffer is accepted does not depend on what the text contains.
    len = in.size() * 2; // one byte short of what is demanded
    EXPECT_EQ(qdl_escape(h_, in.data(), in.size(), buf.data(), &len), -QDL_ERR_SIZE);
}

/* ---- Ending ----------------------------------------------------------- */

// Open file descriptors of this process.
int open_fds()
{
    int n = 0;
    // F_GETFD fails for a number that is not open and changes nothing for one that is. Descriptors
    // from 4096 up are not looked at.
    for (int fd = 0; fd < 4096; ++fd)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST_F(Sqlite3, FinishWhileBoundClosesTheDatabase)
{
    // SetUp has bound the handle already, so the database is closed first to get a count without
    // it.
    ASSERT_EQ(qdl_unbind(h_), 0);
    int before = open_fds();
    ASSERT_EQ(qdl_bind_simple(h_, "t.db", nullptr, nullptr), 0);
    ok("CREATE TABLE f (a)");
    ASSERT_EQ(params("INSERT INTO f VALUES (?)", {Value("1")}), 0); // a cached statement too
    EXPECT_GT(open_fds(), before);
    // There is no unbind before it: the finish has to finalize the cached statement and close the
    // database by itself, since SQLite does not close a connection that still has statements.
    EXPECT_EQ(qdl_finish(h_), 0);
    // Keeps TearDown from using the handle that has just been finished.
    h_ = nullptr;
    EXPECT_EQ(open_fds(), before) << "the database file was closed";
}

} // namespace
