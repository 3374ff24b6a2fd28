// The mysql row: the plain MariaDB server the test script starts, over
// TCP on loopback.
#include "context.h"

namespace {

qdltest::Context make()
{
    qdltest::Context c;
    c.row = "mysql";
    c.settings = [](qdltest::Params& p) { return qdltest::env_params("mysql", "mysql", p); };
    c.prepare = [](qdl_t* h) {
        int on = 1;
        qdl_set_option(h, QDL_OPT_MULTI_STATEMENTS, &on);
    };
    return c;
}

qdltest::RegisterContext reg(make());

} // namespace
