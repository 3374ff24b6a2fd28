/* ODBC backend: entry point and operation record. */
#include "odbcbackend.h"

extern "C" {

const qdl_ops odbc_qdl_ops = {
    &odbc_qdl_basic_ops, /* basic: the operations of odbc_basic.cpp */
    nullptr,             /* lo: long values are read as text fields */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &odbc_qdl_ops;
}

} // extern "C"
