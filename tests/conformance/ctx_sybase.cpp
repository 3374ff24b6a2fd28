// The sybase row: the TDS 5.0 test server started by scripts/servers/sybase.sh
// (QDL_TEST_SYBASE_*; the host is the server's name in FREETDSCONF).
#include "context.h"

#include <quendal/api.h>

#include <string>
#include <vector>

namespace {

// The victim's server process number, then `kill` from a second
// connection: the server closes the victim's socket, as a Sybase server
// does.
bool kill_session(qdl_t* victim, const qdltest::Params& p)
{
    std::vector<qdltest::Result> out;
    if (qdltest::run(victim, "SELECT @@spid", out) != 0 || out.size() != 1 ||
        out[0].rows.size() != 1 || !out[0].rows[0][0])
        return false;
    std::string spid = *out[0].rows[0][0];
    qdltest::Conn killer(p);
    if (killer.rc() != 0 || killer.bind(p) != 0)
        return false;
    return qdltest::run(killer, "KILL " + spid, out) == 0;
}

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "sybase";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("sybase", "sybase", p); };
    c.int_type = "INT";
    c.real_type = "FLOAT";
    // A zero-length character value is NULL in TDS 5.0.
    c.empty_string_is_null = true;
    // Client-Library reports varchar columns as CS_CHAR_TYPE.
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_CHAR, QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 0},
        {QDL_OPT_MULTI_STATEMENTS, 1}, {QDL_OPT_PAGED_RESULTS, 0},     {QDL_OPT_COMPRESS, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 1},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // Client-Library's language commands end at a NUL; parameters of
    // character type travel with their length.
    c.nul_in_text_sent = false;
    c.nul_in_escape = false;
    c.nul_in_params = true;
    c.hostile_params = {
        {"server name with an instance lookup",
         [](qdltest::Params& p) { p.host = *p.host + "\\other"; }},
        {"user name longer than the login record holds (FreeTDS cuts it)",
         [](qdltest::Params& p) { p.user = *p.user + std::string(30, 'x'); }},
        {"password longer than the login record holds (FreeTDS cuts it)",
         [](qdltest::Params& p) { p.password = *p.password + std::string(30, 'x'); }},
        {"database name with a statement", [](qdltest::Params& p) { p.database += "; KILL 1"; }},
    };
    c.long_statement = "WAITFOR DELAY '00:00:20'";
    c.session_setup = {"CREATE TABLE #qc_session (a INT)", "INSERT INTO #qc_session VALUES (1)"};
    c.session_check = "SELECT count(*) FROM #qc_session";
    c.kill_session = kill_session;
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
