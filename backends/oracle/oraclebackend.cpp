/* Oracle backend: entry point and operation record. */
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

} // extern "C"
