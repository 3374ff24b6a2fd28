/* SQLite3 backend: entry point and operation record. */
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

} // extern "C"
