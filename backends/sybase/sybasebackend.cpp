/* Sybase backend: entry point and operation record. */
#include "sybasebackend.h"

extern "C" {

const qdl_ops sybase_qdl_ops = {
    &sybase_qdl_basic_ops, /* basic: the operations of sybase_basic.cpp */
    nullptr,               /* lo: text and image columns are read as field values */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &sybase_qdl_ops;
}

} // extern "C"
