// The oracle row: settings from QDL_TEST_ORACLE_* (scripts/servers/oracle.sh
// sets them up for the OCI stand-in; point them at a real server for a
// build against a real SDK).
#include "context.h"

namespace {

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "oracle";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("oracle", "oracle", p); };
    c.int_type = "NUMBER(10)";
    c.text_type = "VARCHAR2(200)";
    c.real_type = "BINARY_DOUBLE";
    c.from_dual = " FROM DUAL";
    c.multi_statements = false; // one statement per text
    c.empty_string_is_null = true;
    c.int_types = {QDL_TYPE_DECIMAL};
    c.text_types = {QDL_TYPE_VARCHAR};
    c.real_types = {QDL_TYPE_DOUBLE};
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
