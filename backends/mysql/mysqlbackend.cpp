/* MySQL backend: entry points and operation record. */
#include "mysqlbackend.h"

extern "C" {

const qdl_ops mysql_qdl_ops = {
    &mysql_qdl_basic_ops, /* basic: the operations of mysql_basic.cpp */
    nullptr,              /* lo: no large objects; BLOB and TEXT values are field values */
};

void qdldrv_register(const qdl_ops** ops)
{
    *ops = &mysql_qdl_ops;
}

void qdldrv_register_ext(const qdl_ext_ops** ext)
{
    *ext = &mysql_qdl_ext_ops;
}

} // extern "C"
