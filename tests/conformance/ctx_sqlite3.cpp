// The sqlite3 row: a database file in the test's scratch directory; no
// server, so it is always set up.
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
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
