/*
 * Helpers shared by the test programs: connection settings from the
 * environment, a connection that ends itself, and a runner that collects
 * every result of a text into plain values.
 */
#ifndef QUENDAL_TESTUTIL_H
#define QUENDAL_TESTUTIL_H

#include <quendal/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qdltest {

using Value = std::optional<std::string>; // nullopt is SQL NULL

// What qdl_init and qdl_bind take.
struct Params {
    std::string backend;
    std::optional<std::string> host, port;
    std::string database;
    std::optional<std::string> user, password;
};

// The value of an environment variable, nullopt when unset.
std::optional<std::string> env(const std::string& name);

// Reads QDL_TEST_<ROW>_{HOST,PORT,DATABASE,USER,PASSWORD} (ROW upper case,
// '-' as '_') into `p` for `backend`.  False when <ROW>_DATABASE is unset,
// that is when the run has not set up this row.
bool env_params(const std::string& row, const std::string& backend, Params& p);

// True when QDL_TEST_REQUIRE is "all" or names `row` (comma or blank
// separated): such a row must be configured and reachable.
bool required(const std::string& row);

// Reads the settings of `row` for `backend` into `p` (as env_params); when
// the run has not set the row up, the calling test fails where the row is
// required and is skipped otherwise.  Use it as the first statement of a
// test or of SetUp.
#define QDL_REQUIRE_ROW(row, backend, p)                                          \
  do {                                                                            \
    if (!::qdltest::env_params((row), (backend), (p))) {                          \
      if (::qdltest::required(row))                                               \
        FAIL() << "row " << (row) << " is required but its settings are missing"; \
      GTEST_SKIP() << "row " << (row) << " is not set up in this run";            \
    }                                                                             \
  } while (0)

// One line of a backend's type table: a column declaration, a value to
// store in it (as an SQL literal's inside, quoted by the runner), the
// qdltype the backend reports, and the text it reads back (null: the
// value itself).
struct TypeCase {
    const char* decl;
    const char* value;
    int type;
    const char* text = nullptr;
};

// Creates `table` with one column per case (c0, c1, ...) through `create`
// ("CREATE TABLE" or "CREATE TEMPORARY TABLE"), stores each value and a row
// of NULLs, and checks every column's type and text (and NULL).  Reports
// through GoogleTest.
void check_types(qdl_t* h, const std::string& create, const std::string& table,
                 const std::vector<TypeCase>& cases);

// A scratch directory for this process (created on first use, with a
// trailing '/').
const std::string& scratch_dir();

// One collected result.
struct Result {
    int status = 0;                 // QDL_RES_ROWS or QDL_RES_NOROWS
    bool has_handle = false;        // the backend produced a result record
    std::vector<std::string> names; // column names
    std::vector<int> types;         // column types (of the first row, where there is one)
    std::vector<std::vector<Value>> rows;
    uint64_t affected = 0;
};

// Runs `sql` and collects its results until QDL_RES_DONE.  Returns 0, or
// the first negative code (from qdl_query, qdl_result or, for a row set,
// qdl_row_fetch or qdl_result_finish; after a failed fetch or finish the
// rest of the text is read away, so the connection takes the next one: a
// result whose finish failed with class 1 is finished once more first).
// QDL_RES_TIMEOUT answers are retried, up to `max_timeouts` times.
int run(qdl_t* h, const std::string& sql, std::vector<Result>& out, struct timeval* tv = nullptr,
        int max_timeouts = 1000);

// The same for one statement sent with parameters (qdl_query_params; a
// nullopt value is SQL NULL, every value goes with its length).
int run_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values,
               std::vector<Result>& out, unsigned long chunk = 0);

// Collects every result of the text in progress on `h` (after qdl_query or
// qdl_query_params), as run() does after sending.
int collect(qdl_t* h, std::vector<Result>& out, struct timeval* tv = nullptr,
            int max_timeouts = 1000, unsigned long chunk = 0);

// A connection: qdl_init at construction (check ok()), qdl_finish at the end.
class Conn {
public:
    Conn() = default;
    explicit Conn(const Params& p) { open(p); }
    ~Conn() { close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    int open(const Params& p); // qdl_init only
    int bind(const Params& p); // qdl_bind_simple
    void close();              // unbind (when bound) and finish
    qdl_t* get() const { return h_; }
    operator qdl_t*() const { return h_; }
    int rc() const { return rc_; }
    std::string error(int code) const;

private:
    qdl_t* h_ = nullptr;
    bool bound_ = false;
    int rc_ = 0;
};

// A TCP listener on 127.0.0.1 that never accepts and never answers: the
// kernel completes the handshake of a connection, nothing more comes.  For
// tests of login time limits.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; } // 0 when it could not listen
    std::string port_text() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// "rc=-1: <text> (class N)" for failure messages in assertions.
std::string describe(qdl_t* h, int rc);

} // namespace qdltest

#endif
