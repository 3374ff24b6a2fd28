/*
 * Fuzz target: how the sqlite3 backend splits a text into statements.
 * Each input picks a text from pieces of SQL and the characters that open
 * and close quotes and comments (so no input can name a file or anything
 * else outside the two in-memory databases).  The text runs once through
 * the library and once through SQLite's own loop (prepare the rest, step it
 * to its end, go on after it) on a database of its own; both must run the
 * same statements in the same order, each once (SQLite's trace tells every
 * statement it starts), give the same rows, and stop at the same failure.
 */
#include <quendal/api.h>

#include "qdldrv.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const pieces[] = {
    "SELECT 1",
    "SELECT 'a;b'",
    "SELECT \"a\" FROM t",
    "INSERT INTO t VALUES (1)",
    "INSERT INTO t VALUES ('x')",
    "INSERT INTO t SELECT a FROM t LIMIT 2",
    "UPDATE t SET a = a || 'u'",
    "DELETE FROM t WHERE a = 1",
    "SELECT * FROM t",
    "SELECT x'00ff'",
    "SELECT NULL",
    "SELECT ';'",
    "CREATE TABLE IF NOT EXISTS u (b)",
    "CREATE TRIGGER IF NOT EXISTS tg AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a)",
    "END",
    "CASE WHEN 1 THEN 2 END",
    "WITH c AS (SELECT 1) SELECT * FROM c",
    "VALUES (1), (2)",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELEC",
    "SELECT",
    ";",
    ";",
    " ",
    " ",
    "\n",
    "\t",
    "--",
    "/*",
    "*/",
    "'",
    "\"",
    "`",
    "[",
    "]",
    "(",
    ")",
    ",",
    "?",
    "x",
    "0",
};
constexpr size_t piece_count = sizeof pieces / sizeof pieces[0];

// What a run did, in order: statements started, rows, the failure.
using Log = std::vector<std::string>;

int traced(unsigned, void* log, void*, void* sql)
{
    static_cast<Log*>(log)->push_back("start " + std::string(static_cast<const char*>(sql)));
    return 0;
}

void schema(sqlite3* db, Log* log)
{
    if (sqlite3_exec(db, "CREATE TABLE t (a); CREATE TABLE log (a)", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        abort();
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traced, log);
}

// A field as both sides write it down (REALs would differ in form only;
// the pieces make none).
std::string field(int type, const char* v, size_t len)
{
    if (type == SQLITE_NULL || v == nullptr)
        return "NULL";
    if (type == SQLITE_FLOAT)
        return "real";
    return std::string(v, len);
}

Log through_sqlite(const std::string& text)
{
    Log log;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        abort();
    schema(db, &log);
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK) {
            log.push_back("failed");
            break;
        }
        if (st == nullptr) {
            if (tail == nullptr || tail <= p)
                break;
            p = tail;
            continue;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (sqlite3_column_count(st) > 0) {
                int type = sqlite3_column_type(st, 0);
                const void* v =
                    type == SQLITE_BLOB ? sqlite3_column_blob(st, 0) : sqlite3_column_text(st, 0);
                log.push_back("row " + field(type, static_cast<const char*>(v),
                                             static_cast<size_t>(sqlite3_column_bytes(st, 0))));
            }
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            log.push_back("failed");
            break;
        }
        p = tail;
    }
    sqlite3_close(db);
    return log;
}

int sqlite_type(int qdltype)
{
    switch (qdltype) {
    case QDL_TYPE_BIGINT:
        return SQLITE_INTEGER;
    case QDL_TYPE_DOUBLE:
        return SQLITE_FLOAT;
    case QDL_TYPE_CLOB:
        return SQLITE_TEXT;
    case QDL_TYPE_BLOB:
        return SQLITE_BLOB;
    default:
        return SQLITE_NULL;
    }
}

Log through_library(const std::string& text)
{
    // One connection for the process (the backend must stay loaded: the
    // fuzzer counts coverage in it), bound to a fresh database each time.
    static qdl_t* h = [] {
        qdl_t* made = nullptr;
        std::string lib = std::string(QDL_BACKEND_DIR) + "/libsqlite3backend-1.so";
        if (qdl_init(&made, lib.c_str(), nullptr, nullptr) != 0)
            abort();
        return made;
    }();
    Log log;
    if (qdl_bind_simple(h, ":memory:", nullptr, nullptr) != 0)
        abort();
    schema(static_cast<sqlite3*>(h->generic), &log);
    if (qdl_query(h, text.data(), text.size()) != 0)
        abort();
    for (bool going = true; going;) {
        qdl_result_t* r = nullptr;
        int rc = qdl_result(h, &r, nullptr, 0);
        if (rc == QDL_RES_DONE)
            break;
        if (rc == QDL_RES_TIMEOUT)
            abort(); // nothing here can be locked
        if (rc < 0) {
            if (qdl_error_type(h, rc) != 1)
                abort();
            log.push_back("failed");
            break;
        }
        if (r == nullptr)
            continue;
        if (rc == QDL_RES_ROWS) {
            int f;
            while ((f = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
                const char* v = qdl_field_value(r, 0);
                log.push_back("row " +
                              field(sqlite_type(qdl_column_type(r, 0)), v, qdl_field_length(r, 0)));
            }
            if (f < 0) {
                log.push_back("failed");
                going = false;
            }
        }
        if (qdl_result_finish(r) != 0)
            abort();
    }
    qdl_result_t* r = nullptr;
    if (qdl_result(h, &r, nullptr, 0) != QDL_RES_DONE)
        abort(); // a failure ends the text
    if (qdl_unbind(h) != 0)
        abort();
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200)
        return 0;
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += pieces[data[i] % piece_count];
    if (through_library(text) != through_sqlite(text))
        abort();
    return 0;
}
