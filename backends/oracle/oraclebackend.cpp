/* Oracle backend: entry points and operation record. */
#include "oraclebackend.h"

extern "C" {

const qdl_ops oracle_qdl_ops = {
    &oracle_qdl_basic_ops, /* basic: the operations of oracle_basic.cpp */
    nullptr,               /* lo: no large objects; LOB columns are read as text */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &oracle_qdl_ops;
}

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &oracle_qdl_ext_ops;
}

} // extern "C"
