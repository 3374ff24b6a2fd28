/*
 * Backend loader: turns the backend name given to qdl_init into a loaded
 * plug-in and its operation record.  Internal to the core library.
 */
#ifndef QUENDAL_QDLLIB_H
#define QUENDAL_QDLLIB_H

#include "qdldrv.h"

/* Loads the backend `backend` into handle->backend and lets it register
 * handle->ops (and handle->ext, where it has the extension table).  0,
 * -QDL_ERR_SIZE when the built name is too long, or -QDL_ERR_NOTEXIST when
 * no attempt succeeded (one line on stderr; the dynamic linker's reasons
 * are kept for _qdl_lib_error). */
int _qdl_lib_open(qdl_t* handle, const char* backend);

/* The dynamic linker's reasons from the last _qdl_lib_open of this thread,
 * one line a failed name; "" when it loaded. */
const char* _qdl_lib_error();

/* The directory of the third attempt ("<dir of the core>/quendal/"), or
 * "" when it cannot be told. */
const char* _qdl_lib_dir();

/* Unloads handle->backend.  Never negative. */
int _qdl_lib_close(qdl_t* handle);

#endif /* QUENDAL_QDLLIB_H */
