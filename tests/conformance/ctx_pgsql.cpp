// The pgsql row: the plain PostgreSQL server the test script starts, over
// TCP on loopback.  (The TLS server is tested in tests/pgsql.)
#include "context.h"

namespace {

// The single value of `sql` on `h`, or nullopt.
qdltest::Value one(qdl_t* h, const std::string& sql)
{
    std::vector<qdltest::Result> out;
    if (qdltest::run(h, sql, out) != 0 || out.size() != 1 || out[0].rows.size() != 1)
        return std::nullopt;
    return out[0].rows[0][0];
}

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "pgsql";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("pgsql", "pgsql", p); };
    c.text_type = "VARCHAR(200)";
    c.real_type = "DOUBLE PRECISION";
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    c.options = {
        {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 1},
        {QDL_OPT_MULTI_STATEMENTS, 1}, {QDL_OPT_PAGED_RESULTS, 1},     {QDL_OPT_COMPRESS, 0},
        {QDL_OPT_CONNECT_TIMEOUT, 1},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
    };
    // libpq stops at a NUL in a text, an escaped value and a text
    // parameter alike: each is refused.
    c.nul_in_text_sent = false;
    c.nul_in_escape = false;
    c.nul_in_params = false;
    // libpq reads a comma in the host or the port as a list of servers.
    c.hostile_params = {
        {"a host list", [](qdltest::Params& p) { p.host = p.host.value_or("") + ",127.0.0.2"; }},
        {"a port list", [](qdltest::Params& p) { p.port = p.port.value_or("5432") + ",1"; }},
    };
    // PostgreSQL reports a SQLSTATE and no number of its own.
    c.has_sqlstate = true;
    c.has_native = false;
    c.long_statement = "SELECT pg_sleep(10)";
    c.kill_session = [](qdl_t* victim, const qdltest::Params& p) {
        qdltest::Value pid = one(victim, "SELECT pg_backend_pid()");
        if (!pid)
            return false;
        qdltest::Conn killer;
        if (killer.open(p) != 0 || killer.bind(p) != 0)
            return false;
        // Waits (up to 10 s) until the session has ended.
        return one(killer, "SELECT pg_terminate_backend(" + *pid + ", 10000)") ==
               qdltest::Value("1");
    };
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
