// The pgsql row: the plain PostgreSQL server the test script starts, over
// TCP on loopback.
#include "context.h"

namespace {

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
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
