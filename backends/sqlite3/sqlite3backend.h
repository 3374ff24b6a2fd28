/*
 * SQLite3 backend: database files through the SQLite 3 library.  "host"
 * is a directory prefix joined to the database name as it stands; a text
 * may hold several statements, prepared and run one by one.
 */
#ifndef QUENDAL_SQLITE3BACKEND_H
#define QUENDAL_SQLITE3BACKEND_H

#include "qdldrv.h"

#include <sqlite3.h>

/* Private connection record (aux); generic holds the sqlite3*. */
struct sconn {
    sqlite3_stmt* res;    /* statement being prepared/stepped by result, not yet handed out */
    char* path;           /* host text, followed after bind by the database name */
    int pathlen;          /* length of the host text at the start of path */
    char* stmt;           /* own NUL-terminated copy of the last text; null when none is left */
    char* tail;           /* start of the not yet prepared rest, inside stmt */
    unsigned long length; /* length of that rest; 0 when the text is used up */
    int err;              /* last SQLite code seen; -1 once the first step was handed out */
};

extern "C" {
QDLDRV_EXPORT extern const qdl_ops sqlite3_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops sqlite3_qdl_basic_ops;
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int sqlite3_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int sqlite3_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                   const char* cred, int method);
QDLDRV_EXPORT int sqlite3_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int sqlite3_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int sqlite3_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int sqlite3_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* sqlite3_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int sqlite3_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int sqlite3_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                     char* to, unsigned long* tolen);
QDLDRV_EXPORT int sqlite3_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int sqlite3_qdl_result(qdl_t* handle, qdl_result_t** result,
                                     struct timeval* timeout, unsigned long chunk);
QDLDRV_EXPORT int sqlite3_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int sqlite3_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t sqlite3_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long sqlite3_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* sqlite3_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int sqlite3_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long sqlite3_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* sqlite3_qdl_field_value(qdl_result_t* result, unsigned long pos);
}

#endif /* QUENDAL_SQLITE3BACKEND_H */
