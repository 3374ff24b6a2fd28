// The oracle row: settings from QDL_TEST_ORACLE_* (scripts/servers/oracle.sh
// sets them up for the OCI stand-in; point them at a real server for a
// build against a real SDK).  Everything here is Oracle's own SQL, which
// the stand-in answers as a server does.
#include "context.h"

namespace {

using qdltest::Params;
using qdltest::Result;

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "oracle";
    c.settings = [](Params& p) { return qdltest::env_params("oracle", "oracle", p); };
    c.int_type = "NUMBER(10)";
    c.bigint_type = "NUMBER(19)";
    c.text_type = "VARCHAR2(200)";
    c.real_type = "BINARY_DOUBLE";
    c.decimal_type = "NUMBER(10,2)";
    c.from_dual = " FROM DUAL";
    c.multi_statements = false; // one statement per text
    c.empty_string_is_null = true;
    c.int_types = {QDL_TYPE_DECIMAL};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 0},
        {QDL_OPT_MULTI_STATEMENTS, 0}, {QDL_OPT_PAGED_RESULTS, 1},     {QDL_OPT_COMPRESS, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 0},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // Host, port and service are written into the connect descriptor: the
    // characters of its syntax must not reach it.
    auto host = [](const char* h) { return [h](Params& p) { p.host = h; }; };
    auto port = [](const char* n) { return [n](Params& p) { p.port = n; }; };
    auto service = [](const char* s) { return [s](Params& p) { p.database += s; }; };
    c.hostile_params = {
        {"host adding a HOST", host("127.0.0.1)(HOST=other")},
        {"host escaping the closing parenthesis", host("127.0.0.1\\")},
        {"host opening a quoted value", host("\"127.0.0.1")},
        {"host with a single quote", host("127.0.0.1'")},
        {"host starting a comment", host("127.0.0.1#")},
        {"port adding a parameter", port("1521)(SDU=1")},
        {"port too long for its text", port("123456789")},
        {"service adding CONNECT_DATA", service(")(SERVER=DEDICATED")},
        {"service with '='", service("=X")},
        {"service escaping", service("\\")},
    };
    // A recursive query that counts for minutes unless it is stopped.
    c.long_statement = "WITH r (n) AS (SELECT 1 FROM DUAL UNION ALL SELECT n + 1 FROM r"
                       " WHERE n < 1000000000000) SELECT COUNT(*) FROM r";
    // A private temporary table lives as long as the session.
    c.session_setup = {"CREATE PRIVATE TEMPORARY TABLE ora$ptt_qc_session (a NUMBER(10))"
                       " ON COMMIT PRESERVE DEFINITION",
                       "INSERT INTO ora$ptt_qc_session VALUES (1)"};
    c.session_check = "SELECT COUNT(*) FROM ora$ptt_qc_session";
    // A second session kills the victim's, as an administrator would.
    c.kill_session = [](qdl_t* victim, const Params& p) {
        std::vector<Result> out;
        if (qdltest::run(victim,
                         "SELECT SID, \"SERIAL#\" FROM V$SESSION"
                         " WHERE SID = SYS_CONTEXT('USERENV', 'SID')",
                         out) != 0 ||
            out.size() != 1 || out[0].rows.size() != 1 || !out[0].rows[0][0] || !out[0].rows[0][1])
            return false;
        std::string target = *out[0].rows[0][0] + "," + *out[0].rows[0][1];
        qdltest::Conn killer;
        if (killer.open(p) != 0 || killer.bind(p) != 0)
            return false;
        return qdltest::run(killer, "ALTER SYSTEM KILL SESSION '" + target + "' IMMEDIATE", out) ==
               0;
    };
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
