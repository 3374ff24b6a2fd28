/* ODBC backend: entry points and the operation record. */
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

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &odbc_qdl_ext_ops;
}

} // extern "C"
