// The firebird row: the test server the test script starts, attached
// remotely through host and port.  One statement per text; a SELECT
// without table reads from RDB$DATABASE; test processes take turns.
#include "context.h"
#include "../firebird/fbserial.h"

namespace {

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "firebird";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("firebird", "firebird", p); };
    // Before the suite's first DDL: one test process at a time.
    c.after_bind = [](qdl_t*) { qdltest::firebird_serialize(); };
    c.from_dual = " FROM RDB$DATABASE";
    c.multi_statements = false;
    c.int_types = {QDL_TYPE_INTEGER};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
