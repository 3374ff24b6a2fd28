/* PostgreSQL backend: entry points and operation record. */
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

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &pgsql_qdl_ext_ops;
}

} // extern "C"
