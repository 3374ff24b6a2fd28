// The sqlite3 row: a database file in the test's scratch directory; no
// server, so it is always set up.  There is no session to end from outside
// (kill_session stays empty: LostConnection does not apply).
#include "context.h"

namespace {

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "sqlite3";
    c.settings = [](qdltest::Params& p) {
        p.backend = "sqlite3";
        p.host = qdltest::scratch_dir();
        p.database = "conformance.db";
        return true;
    };
    // SQLite reports the storage class of each value.
    c.int_types = {QDL_TYPE_BIGINT};
    c.text_types = {QDL_TYPE_CLOB};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 0},
        {QDL_OPT_MULTI_STATEMENTS, 1}, {QDL_OPT_PAGED_RESULTS, 0},     {QDL_OPT_COMPRESS, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 0},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // Parameters are bound with their length, so a NUL travels whole; a
    // statement text ends at one, so texts and escaped values refuse it.
    c.nul_in_params = true;
    // A URI filename with a "vfs" parameter would pick the code that opens
    // the file from whatever the process has registered.
    c.hostile_params = {
        {"a URI naming a VFS",
         [](qdltest::Params& p) {
             p.host.reset();
             p.database = "file:" + qdltest::scratch_dir() + "hostile.db?vfs=unix-none";
         }},
        {"a VFS named in percent escapes",
         [](qdltest::Params& p) {
             p.host.reset();
             p.database =
                 "file:" + qdltest::scratch_dir() + "hostile.db?mode=rwc&%76f%73=unix-none";
         }},
        {"a URI host with a VFS in the database name",
         [](qdltest::Params& p) {
             p.host = "file:" + qdltest::scratch_dir();
             p.database = "hostile.db?vfs=unix-dotfile";
         }},
    };
    // A recursive count that runs for minutes unless it is stopped.
    c.long_statement = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                       "WHERE x < 4000000000) SELECT count(*) FROM n";
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
