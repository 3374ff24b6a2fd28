/*
 * Settings come in from environment variables, statements go out through the client API, and each
 * answer is copied into plain values that outlive the result it was read from. run() and
 * run_params() differ only in how they send a text; both hand over to collect(), which holds the
 * loop over results. check_types() is built on run(), and Conn pairs a handle with a flag that
 * says whether an unbind is due before the finish. Failures travel as negative codes; of the
 * functions here only check_types() asserts.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace qdltest {

std::optional<std::string> env(const std::string& name)
{
    const char* v = getenv(name.c_str());
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

// "odbc-mariadb" gives "QDL_TEST_ODBC_MARIADB", to which env_params() adds "_HOST" and the like.
static std::string env_key(const std::string& row)
{
    std::string key = "QDL_TEST_";
    // toupper() is undefined for a negative char, hence the step through unsigned char.
    for (char c : row)
        key += c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return key;
}

bool env_params(const std::string& row, const std::string& backend, Params& p)
{
    std::string key = env_key(row);
    auto db = env(key + "_DATABASE");
    // The database alone decides whether the row is set up, and `p` is still untouched at this
    // point. A variable that is set but empty counts as set.
    if (!db)
        return false;
    p.backend = backend;
    p.database = *db;
    p.host = env(key + "_HOST");
    p.port = env(key + "_PORT");
    p.user = env(key + "_USER");
    p.password = env(key + "_PASSWORD");
    return true;
}

bool required(const std::string& row)
{
    auto req = env("QDL_TEST_REQUIRE");
    if (!req)
        return false;
    // With commas turned into blanks, one stream extraction splits on both and drops empty
    // entries: "pgsql,,sqlite3" gives two words. A word must match the row name exactly, case
    // included.
    std::string list = *req;
    for (char& c : list)
        if (c == ',')
            c = ' ';
    std::istringstream in(list);
    std::string word;
    while (in >> word)
        if (word == "all" || word == row)
            return true;
    return false;
}

const std::string& scratch_dir()
{
    static std::string dir = [] {
        std::string base = env("TMPDIR").value_or("/tmp");
        std::string tmpl = base + "/qdltest.XXXXXX";
        // mkdtemp() writes the chosen name over the X's in place, so it needs a writable copy with
        // its own NUL. If it fails, the base directory itself is used.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return std::string(made != nullptr ? made : base.c_str()) + "/";
    }();
    return dir;
}

int run(qdl_t* h, const std::string& sql, std::vector<Result>& out, struct timeval* tv,
        int max_timeouts)
{
    out.clear();
    int rc = qdl_query(h, sql.data(), static_cast<unsigned long>(sql.size()));
    if (rc < 0)
        return rc;
    return collect(h, out, tv, max_timeouts);
}

int run_params(qdl_t* h, const std::string& sql, const std::vector<Value>& values,
               std::vector<Result>& out, unsigned long chunk)
{
    out.clear();
    // The pointers borrow from `values`, which must stay unchanged until the call returns. A null
    // pointer marks SQL NULL; an empty string has length 0 too, but its pointer is not null.
    std::vector<const char*> v;
    std::vector<unsigned long> len;
    for (const Value& x : values) {
        v.push_back(x ? x->data() : nullptr);
        len.push_back(x ? static_cast<unsigned long>(x->size()) : 0);
    }
    int rc = qdl_query_params(h, sql.data(), static_cast<unsigned long>(sql.size()), v.size(),
                              v.data(), len.data());
    if (rc < 0)
        return rc;
    return collect(h, out, nullptr, 1000, chunk);
}

// Each pass takes one answer. Results gathered before a failure stay in `out`, so a caller can see
// how far the text got.
int collect(qdl_t* h, std::vector<Result>& out, struct timeval* tv, int max_timeouts,
            unsigned long chunk)
{
    out.clear();
    int rc;
    int timeouts = 0;
    for (;;) {
        qdl_result_t* r = nullptr;
        rc = qdl_result(h, &r, tv, chunk);
        if (rc < 0)
            return rc;
        if (rc == QDL_RES_DONE)
            return 0;
        if (rc == QDL_RES_TIMEOUT) {
            // The count runs over the whole text and is not reset by a result. With a limit of 0
            // the first timeout is already a failure.
            if (++timeouts > max_timeouts)
                return -QDL_ERR_RESULT;
            continue;
        }
        Result res;
        res.status = rc;
        res.has_handle = r != nullptr;
        // Without a record there is nothing to ask or finish; only the status is kept, and
        // `affected` stays 0.
        if (r == nullptr) {
            out.push_back(res);
            continue;
        }
        res.affected = qdl_rows_affected(r);
        unsigned long n = qdl_column_count(r);
        for (unsigned long i = 0; i < n; ++i) {
            const char* name = qdl_column_name(r, i);
            // An unnamed column still takes a place, so that names, types and fields share one
            // index.
            res.names.push_back(name != nullptr ? name : "");
            res.types.push_back(qdl_column_type(r, i));
        }
        // A result without rows has nothing to fetch.
        int fr = QDL_ROW_DONE;
        bool first = true;
        while (rc == QDL_RES_ROWS && (fr = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
            std::vector<Value> row;
            for (unsigned long i = 0; i < n; ++i) {
                const char* v = qdl_field_value(r, i);
                unsigned long len = qdl_field_length(r, i);
                // Null and empty are told apart by the pointer, not the length, and copying by
                // length keeps NUL bytes inside a value.
                row.push_back(v == nullptr ? Value() : Value(std::string(v, len)));
                // The types seen with the first row replace those read before the fetch; an empty
                // row set keeps the earlier ones.
                if (first)
                    res.types[i] = qdl_column_type(r, i);
            }
            first = false;
            res.rows.push_back(std::move(row));
        }
        // Stored before the finish and even after a failed fetch, so the rows read so far are not
        // lost. `res` is moved from here on.
        out.push_back(std::move(res));
        int fin = qdl_result_finish(r);
        // A result whose finish failed for this request alone is still
        // open: it gets one more try, or nothing after it could be read.
        if (fin < 0 && qdl_error_type(h, fin) > 0)
            qdl_result_finish(r);
        if (fr < 0 || fin < 0) {
            // The rest of the text is read away, so that the connection
            // takes the next one; the first failure is the answer.
            for (int more; (more = qdl_result(h, &r, tv, chunk)) > QDL_RES_DONE;)
                if (r != nullptr && qdl_result_finish(r) < 0)
                    break;
            return fr < 0 ? fr : fin;
        }
    }
}

void check_types(qdl_t* h, const std::string& create, const std::string& table,
                 const std::vector<TypeCase>& cases)
{
    // Cases INTEGER/1 and DATE/2024-01-01 give "c0 INTEGER, c1 DATE", "'1', '2024-01-01'" and
    // "NULL, NULL". Values are not escaped here. The first case's value must not read back as
    // NULL, because c0 tells the two rows apart below.
    std::string decl, values, nulls;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string sep = i == 0 ? "" : ", ";
        decl += sep + "c" + std::to_string(i) + " " + cases[i].decl;
        values += sep + "'" + cases[i].value + "'";
        nulls += sep + "NULL";
    }
    std::vector<Result> out;
    // The answer is ignored, since the table may not exist yet.
    run(h, "DROP TABLE " + table, out);
    for (const std::string& sql : {create + " " + table + " (" + decl + ")",
                                   "INSERT INTO " + table + " VALUES (" + values + ")",
                                   "INSERT INTO " + table + " VALUES (" + nulls + ")"}) {
        int rc = run(h, sql, out);
        ASSERT_EQ(rc, 0) << sql << ": " << describe(h, rc);
    }
    // The row of values first (its types are the ones asked for), then the
    // row of NULLs.
    std::vector<Result> nulls_out;
    std::string select = "SELECT * FROM " + table + " WHERE c0 IS NOT NULL";
    int rc1 = run(h, select, out);
    ASSERT_EQ(rc1, 0) << select << ": " << describe(h, rc1);
    std::string select_nulls = "SELECT * FROM " + table + " WHERE c0 IS NULL";
    int rc2 = run(h, select_nulls, nulls_out);
    ASSERT_EQ(rc2, 0) << select_nulls << ": " << describe(h, rc2);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rows.size(), 1u);
    ASSERT_EQ(nulls_out.size(), 1u);
    ASSERT_EQ(nulls_out[0].rows.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase& c = cases[i];
        EXPECT_EQ(out[0].types[i], c.type) << c.decl;
        EXPECT_EQ(out[0].rows[0][i], Value(c.text != nullptr ? c.text : c.value)) << c.decl;
        EXPECT_EQ(nulls_out[0].rows[0][i], Value()) << c.decl;
    }
}

int Conn::open(const Params& p)
{
    // An object can be opened again: the earlier connection is ended first. After a failed init
    // the handle is null, so close() does nothing, and the code stays in rc_.
    close();
    rc_ = qdl_init(&h_, p.backend.c_str(), p.host ? p.host->c_str() : nullptr,
                   p.port ? p.port->c_str() : nullptr);
    if (rc_ < 0)
        h_ = nullptr;
    return rc_;
}

int Conn::bind(const Params& p)
{
    rc_ = qdl_bind_simple(h_, p.database.c_str(), p.user ? p.user->c_str() : nullptr,
                          p.password ? p.password->c_str() : nullptr);
    // Only a successful bind makes close() unbind first. A bind made directly on the handle is not
    // seen by this flag; the retry in close() covers that case.
    bound_ = rc_ >= 0;
    return rc_;
}

void Conn::close()
{
    if (h_ == nullptr)
        return;
    if (bound_)
        qdl_unbind(h_);
    bound_ = false;
    if (qdl_finish(h_) < 0) {
        // A backend that refuses to finish while bound: unbind and retry.
        qdl_unbind(h_);
        qdl_finish(h_);
    }
    // The null handle makes a second close() do nothing, so the destructor may follow an explicit
    // call.
    h_ = nullptr;
}

std::string Conn::error(int code) const
{
    const char* e = qdl_error(h_, code);
    return e != nullptr ? e : "(null)";
}

SilentListener::SilentListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return;
    // The port is left at 0, which lets the kernel pick a free one; getsockname() then reads it
    // back. When a step fails port_ stays 0, and the destructor still closes the socket.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string describe(qdl_t* h, int rc)
{
    std::ostringstream s;
    const char* e = qdl_error(h, rc);
    s << "rc=" << rc << ": " << (e != nullptr ? e : "(null)") << " (class " << qdl_error_type(h, rc)
      << ")";
    return s.str();
}

} // namespace qdltest
