/* SQLite3 backend: entry points and operation record. */
#include "sqlite3backend.h"

extern "C" {

const qdl_ops sqlite3_qdl_ops = {
    &sqlite3_qdl_basic_ops, /* basic: the operations of sqlite3_basic.cpp */
    nullptr,                /* lo: SQLite blobs are read as field values, not large objects */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &sqlite3_qdl_ops;
}

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &sqlite3_qdl_ext_ops;
}

} // extern "C"
