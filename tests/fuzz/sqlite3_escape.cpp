/*
 * Fuzz target: escaping on the sqlite3 backend.  Each input is escaped,
 * inserted as a quoted literal and read back: it must come back byte for
 * byte, or, when it holds a NUL (which a statement text cannot carry), be
 * refused with -QDL_ERR_PARAM before anything runs.
 */
#include <quendal/api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs `sql` to its end; the value of the first row's first field of its
// last row set (as bytes), or nothing.
std::string run(qdl_t* h, const std::string& sql)
{
    if (qdl_query(h, sql.data(), sql.size()) != 0)
        abort();
    std::string value;
    for (;;) {
        qdl_result_t* r = nullptr;
        int rc = qdl_result(h, &r, nullptr, 0);
        if (rc == QDL_RES_DONE)
            return value;
        if (rc < 0 || r == nullptr)
            abort(); // every statement here must run
        if (rc == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT) {
            const char* v = qdl_field_value(r, 0);
            if (v == nullptr)
                abort();
            value.assign(v, qdl_field_length(r, 0));
        }
        if (qdl_result_finish(r) != 0)
            abort();
    }
}

qdl_t* handle()
{
    static qdl_t* h = [] {
        qdl_t* made = nullptr;
        std::string lib = std::string(QDL_BACKEND_DIR) + "/libsqlite3backend-1.so";
        if (qdl_init(&made, lib.c_str(), nullptr, nullptr) != 0 ||
            qdl_bind_simple(made, ":memory:", nullptr, nullptr) != 0)
            abort();
        run(made, "CREATE TABLE t (v TEXT)");
        return made;
    }();
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdl_t* h = handle();
    const char* from = reinterpret_cast<const char*>(data);
    std::vector<char> to(2 * size + 1);
    unsigned long len = to.size();
    int rc = qdl_escape(h, from, size, to.data(), &len);
    bool nul = size > 0 && memchr(from, '\0', size) != nullptr;
    if (nul) {
        if (rc != -QDL_ERR_PARAM)
            abort(); // a NUL cannot travel in a statement text: refused
        return 0;
    }
    if (rc != 0)
        abort(); // 2n + 1 bytes always fit
    run(h, "INSERT INTO t VALUES ('" + std::string(to.data(), len) + "')");
    std::string back = run(h, "SELECT v FROM t; DELETE FROM t");
    if (back != std::string(from, size))
        abort();
    if (run(h, "SELECT count(*) FROM t") != "0")
        abort(); // one row in, one out: nothing else ran
    return 0;
}
