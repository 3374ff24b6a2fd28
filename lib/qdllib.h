/*
 * Backend loader: turns the backend name given to qdl_init into a loaded
 * plug-in and its operation record.  Internal to the core library.
 */
#ifndef QUENDAL_QDLLIB_H
#define QUENDAL_QDLLIB_H

#include "qdldrv.h"

/* Loads the backend `backend` into handle->backend and lets it register
 * handle->ops.  0, -QDL_ERR_SIZE when the built name is too long, or
 * -QDL_ERR_NOTEXIST when no attempt succeeded (one line on stderr). */
int _qdl_lib_open(qdl_t* handle, const char* backend);

/* Unloads handle->backend.  Never negative. */
int _qdl_lib_close(qdl_t* handle);

#endif /* QUENDAL_QDLLIB_H */
