// The firebird row: the test server the test script starts, attached
// remotely through host and port.  One statement per text; a SELECT
// without table reads from RDB$DATABASE; test processes take turns.
#include "context.h"
#include "../firebird/fbserial.h"

#include <quendal/api.h>

#include <string>
#include <vector>

namespace {

// One value of a one-row select, or "" when it fails.
std::string one_value(qdl_t* h, const std::string& sql)
{
    std::vector<qdltest::Result> out;
    if (qdltest::run(h, sql, out) != 0 || out.size() != 1 || out[0].rows.size() != 1 ||
        !out[0].rows[0][0])
        return "";
    return *out[0].rows[0][0];
}

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "firebird";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("firebird", "firebird", p); };
    // Before the suite's first DDL: one test process at a time.
    c.after_bind = [](qdl_t*) { qdltest::firebird_serialize(); };
    c.from_dual = " FROM RDB$DATABASE";
    c.multi_statements = false;
    c.nul_in_params = true; // a value's bytes travel with their length
    // A bare "?" has no type Firebird can tell (it would be sent as a
    // literal): a cast, so that the allocation road meets the kept
    // statements.
    c.select_param = "CAST(? AS VARCHAR(400))";
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 0},
        {QDL_OPT_MULTI_STATEMENTS, 0}, {QDL_OPT_PAGED_RESULTS, 0},     {QDL_OPT_COMPRESS, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 1},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // The client's own syntax of the attach path ("host/port:path",
    // "inet://...", "xnet://...") in host, port or database, where it would
    // send the attachment elsewhere than the host given.
    c.hostile_params = {
        {"host with a path", [](qdltest::Params& p) { p.host = *p.host + ":/tmp/x.fdb"; }},
        {"host as a URL", [](qdltest::Params& p) { p.host = "inet://" + *p.host; }},
        {"host for shared memory", [](qdltest::Params& p) { p.host = "xnet://x"; }},
        {"host with a port and a port", [](qdltest::Params& p) { p.host = *p.host + "/1"; }},
        {"host with a blank", [](qdltest::Params& p) { p.host = *p.host + " x"; }},
        {"port with a path", [](qdltest::Params& p) { p.port = *p.port + ":/tmp/x.fdb"; }},
        {"port with a second port", [](qdltest::Params& p) { p.port = *p.port + "/1"; }},
        {"database with a host", [](qdltest::Params& p) { p.database = "otherhost:/tmp/x.fdb"; }},
        {"database with a host and port",
         [](qdltest::Params& p) { p.database = "otherhost/3050:" + p.database; }},
        {"database as a URL", [](qdltest::Params& p) { p.database = "inet://otherhost/x.fdb"; }},
        {"database by named pipe", [](qdltest::Params& p) { p.database = "\\\\otherhost\\x.fdb"; }},
    };
    // A block that runs for 20 s unless it is stopped ('NOW' is read
    // afresh, CURRENT_TIMESTAMP would stand still).
    c.long_statement = "EXECUTE BLOCK AS DECLARE t TIMESTAMP; DECLARE n INTEGER = 0; BEGIN "
                       "t = CAST('NOW' AS TIMESTAMP); "
                       "WHILE (DATEDIFF(SECOND FROM t TO CAST('NOW' AS TIMESTAMP)) < 20) DO "
                       "n = n + 1; END";
    // No session temporary tables: a global temporary table whose rows are
    // the session's, made once (by whichever test process comes first).
    c.session_setup = {
        "EXECUTE BLOCK AS BEGIN IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS "
        "WHERE RDB$RELATION_NAME = 'QC_FIREBIRD_SESSION')) THEN EXECUTE STATEMENT "
        "'CREATE GLOBAL TEMPORARY TABLE qc_firebird_session (a INTEGER) "
        "ON COMMIT PRESERVE ROWS'; END",
        "INSERT INTO qc_firebird_session VALUES (1)",
    };
    c.session_check = "SELECT count(*) FROM qc_firebird_session";
    // A second connection ends the victim's attachment.
    c.kill_session = [](qdl_t* victim, const qdltest::Params& p) {
        std::string id = one_value(victim, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        if (id.empty())
            return false;
        qdltest::Conn killer;
        if (killer.open(p) != 0 || killer.bind(p) != 0)
            return false;
        std::vector<qdltest::Result> out;
        return qdltest::run(killer, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id,
                            out) == 0 &&
               out.size() == 1 && out[0].affected == 1;
    };
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
