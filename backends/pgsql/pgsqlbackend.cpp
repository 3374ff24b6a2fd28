/* PostgreSQL backend: entry point and operation record. */
#include "pgsqlbackend.h"

extern "C" {

const qdl_ops pgsql_qdl_ops = {
    &pgsql_qdl_basic_ops, /* basic: the operations of pgsql_basic.cpp */
    nullptr,              /* lo: no large objects (bytea travels as field values) */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &pgsql_qdl_ops;
}

} // extern "C"
