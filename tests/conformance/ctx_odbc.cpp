// The odbc rows: the same backend through three drivers, each reached by a
// data source of the run's private ODBC configuration (host = data source
// name, database = catalog).
#include "context.h"

namespace {

qdltest::Context make(const std::string& row)
{
    qdltest::Context c;
    c.row = row;
    c.settings = [row](qdltest::Params& p) { return qdltest::env_params(row, "odbc", p); };
    return c;
}

qdltest::Context sqlite()
{
    qdltest::Context c = make("odbc-sqlite");
    // The SQLite driver refuses a text of several statements.
    c.multi_statements = false;
    return c;
}

qdltest::Context pgsql()
{
    return make("odbc-pgsql");
}

qdltest::Context mariadb()
{
    return make("odbc-mariadb");
}

qdltest::RegisterContext reg_sqlite(sqlite());
qdltest::RegisterContext reg_pgsql(pgsql());
qdltest::RegisterContext reg_mariadb(mariadb());

} // namespace
