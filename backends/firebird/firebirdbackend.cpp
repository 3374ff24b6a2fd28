/* Firebird backend: entry points and operation record. */
#include "firebirdbackend.h"

extern "C" {

const qdl_ops firebird_qdl_ops = {
    &firebird_qdl_basic_ops, /* basic: the operations of firebird_basic.cpp */
    &firebird_qdl_lo_ops,    /* lo: blobs read and written in segments, firebird_lo.cpp */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &firebird_qdl_ops;
}

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &firebird_qdl_ext_ops;
}

} // extern "C"
