// The odbc rows: the same backend through three drivers, each reached by a
// data source of the run's private ODBC configuration (host = data source
// name, database = catalog).
//
// The odbc-sqlite row has no LostConnection case (no kill_session): the
// SQLite driver opens a file in the test's own process, and there is no
// session that anything outside could end.
#include "context.h"

#include <string>
#include <vector>

namespace {

// What every odbc row reads for each option.
const std::map<unsigned int, int> odbc_options = {
    {QDL_OPT_API_VERSION, 10200},  {QDL_OPT_THREAD_SAFE, 1},       {QDL_OPT_TLS, 0},
    {QDL_OPT_MULTI_STATEMENTS, 0}, {QDL_OPT_PAGED_RESULTS, 0},     {QDL_OPT_COMPRESS, 0},
    {QDL_OPT_CONNECT_TIMEOUT, 1},  {QDL_OPT_STATEMENT_TIMEOUT, 1},
};

qdltest::Context make(const std::string& row)
{
    qdltest::Context c;
    c.row = row;
    c.settings = [row](qdltest::Params& p) { return qdltest::env_params(row, "odbc", p); };
    c.options = odbc_options;
    return c;
}

// Runs `sql` on a second connection made with `p` and answers its single
// value, or "" when it failed.
std::string on_second(const qdltest::Params& p, const std::string& sql)
{
    qdltest::Conn other;
    if (other.open(p) != 0 || other.bind(p) != 0)
        return "";
    std::vector<qdltest::Result> out;
    if (qdltest::run(other, sql, out) != 0 || out.empty() || out[0].rows.empty() ||
        !out[0].rows[0][0])
        return "";
    return *out[0].rows[0][0];
}

// The single value of `sql` on `h`, or "".
std::string value_of(qdl_t* h, const std::string& sql)
{
    std::vector<qdltest::Result> out;
    if (qdltest::run(h, sql, out) != 0 || out.empty() || out[0].rows.empty() || !out[0].rows[0][0])
        return "";
    return *out[0].rows[0][0];
}

qdltest::Context sqlite()
{
    qdltest::Context c = make("odbc-sqlite");
    // The SQLite driver refuses a text of several statements.
    c.multi_statements = false;
    // It keeps every value as SQLite's text of it: doubles with 15 digits.
    c.real_digits = 15;
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_CHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    // A recursive count that runs for minutes unless it is stopped.
    c.long_statement = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                       "WHERE x < 10000000000) SELECT count(*) FROM c";
    return c;
}

qdltest::Context pgsql()
{
    qdltest::Context c = make("odbc-pgsql");
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_FLOAT}; // psqlODBC describes DOUBLE PRECISION as SQL_FLOAT
    c.long_statement = "SELECT pg_sleep(30)";
    c.kill_session = [](qdl_t* victim, const qdltest::Params& p) {
        std::string pid = value_of(victim, "SELECT pg_backend_pid()");
        return !pid.empty() && on_second(p, "SELECT pg_terminate_backend(" + pid + ")") == "1";
    };
    return c;
}

qdltest::Context mariadb()
{
    qdltest::Context c = make("odbc-mariadb");
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    // MariaDB Connector/ODBC passes values whole, a NUL included.
    c.nul_in_params = true;
    c.long_statement = "SELECT SLEEP(30)";
    c.kill_session = [](qdl_t* victim, const qdltest::Params& p) {
        std::string id = value_of(victim, "SELECT CONNECTION_ID()");
        if (id.empty())
            return false;
        qdltest::Conn other;
        std::vector<qdltest::Result> out;
        return other.open(p) == 0 && other.bind(p) == 0 &&
               qdltest::run(other, "KILL " + id, out) == 0;
    };
    return c;
}

qdltest::RegisterContext reg_sqlite(sqlite());
qdltest::RegisterContext reg_pgsql(pgsql());
qdltest::RegisterContext reg_mariadb(mariadb());

} // namespace
