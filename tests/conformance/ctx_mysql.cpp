// The mysql row: the plain MariaDB server the test script starts, over
// TCP on loopback.
#include "context.h"

#include <chrono>
#include <thread>

namespace {

// Ends the victim's session as the server's KILL does, over a second
// connection, and waits until the server has let the thread go.
bool kill_session(qdl_t* victim, const qdltest::Params& p)
{
    std::vector<qdltest::Result> out;
    if (qdltest::run(victim, "SELECT CONNECTION_ID()", out) != 0 || out.size() != 1 ||
        out[0].rows.size() != 1 || !out[0].rows[0][0])
        return false;
    std::string id = *out[0].rows[0][0];
    qdltest::Conn killer;
    if (killer.open(p) != 0 || killer.bind(p) != 0)
        return false;
    if (qdltest::run(killer, "KILL " + id, out) != 0)
        return false;
    for (int i = 0; i < 100; ++i) {
        if (qdltest::run(killer,
                         "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id,
                         out) != 0)
            return false;
        if (out.size() == 1 && out[0].rows.size() == 1 && out[0].rows[0][0] == "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "mysql";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("mysql", "mysql", p); };
    c.prepare = [](qdl_t* h) {
        int on = 1;
        qdl_set_option(h, QDL_OPT_MULTI_STATEMENTS, &on);
    };
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},
        {QDL_OPT_THREAD_SAFE, 1},
        {QDL_OPT_TLS, 1},
        {QDL_OPT_MULTI_STATEMENTS, 1},
        {QDL_OPT_PAGED_RESULTS, 1},
        {QDL_OPT_COMPRESS, 1},
        {QDL_OPT_MODE, 1},
        {QDL_OPT_CONNECT_TIMEOUT, 1},
        {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // Connector/C takes a text by its length, and the escaping writes a
    // NUL as \0 (or, without backslash escapes, as itself).
    c.nul_in_text_sent = true;
    c.nul_in_escape = true;
    c.nul_in_params = true;
    // Connector/C reads a host with '=' or ';' as a connection string
    // (whose init-command runs at login) and "scheme://" as the name of a
    // connection plug-in to load.
    c.hostile_params = {
        {"host as a connection string",
         [](qdltest::Params& p) {
             p.host = "host=" + p.host.value_or("127.0.0.1") + ";port=" + p.port.value_or("0") +
                      ";init-command=CREATE TABLE qc_mysql_injected (a INT)";
             p.port = "";
         }},
        {"host with a ';'", [](qdltest::Params& p) { p.host = p.host.value_or("") + ";"; }},
        {"host naming a connection plug-in",
         [](qdltest::Params& p) { p.host = "replication://" + p.host.value_or("127.0.0.1"); }},
    };
    // The allocation road also walks a given mode (its copy and its
    // statement).
    c.oom_prepare = [](qdl_t* h) {
        char mode[] = "ANSI";
        qdl_set_option(h, QDL_OPT_MODE, mode);
    };
    c.long_statement = "SELECT SLEEP(20)";
    c.kill_session = kill_session;
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
