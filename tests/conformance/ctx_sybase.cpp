// The sybase row: the TDS 5.0 test server started by scripts/servers/sybase.sh
// (QDL_TEST_SYBASE_*; the host is the server's name in FREETDSCONF).
#include "context.h"

namespace {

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
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
