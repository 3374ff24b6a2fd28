/*
 * Sybase backend: Sybase-dialect (TDS 5.0) servers through an Open Client
 * compatible Client-Library (ct_*) and CS-Library (cs_*).  "host" is the
 * server name as the client library knows it (an interfaces or
 * freetds.conf entry, or host:port); "port" is not used.  Errors reach the
 * backend only through the three message callbacks, which keep the text of
 * the last message in the connection record.
 */
#ifndef QUENDAL_SYBASEBACKEND_H
#define QUENDAL_SYBASEBACKEND_H

#include "qdldrv.h"

#include <cspublic.h>
#include <ctpublic.h>

#include <cstddef>

/* Private connection record (aux); generic holds the CS_COMMAND of the
 * bound connection.  The context's user data points back here. */
struct sybconn {
    char* host;          /* server name, hostlen bytes, not NUL-terminated */
    size_t hostlen;      /* length of host */
    CS_CONTEXT* ctx;     /* one CS-Library context per handle, from init */
    CS_CONNECTION* conn; /* from bind, dropped by unbind */
    int errtype;         /* class of the last message: 1 once one came, 0 before */
    char errmsg[512];    /* text of the last message, NUL-terminated */
};

/* One column of a row result (an array of them in qdl_result_t.generic). */
struct sybres {
    char* value;       /* column buffer: the fetched native value, then its text */
    CS_INT length;     /* length of the value (after conversion: of the text) */
    CS_SMALLINT status; /* null indicator; -1 is SQL NULL */
};

/* Per row result (qdl_result_t.aux). */
struct sybares {
    CS_INT cols;      /* number of columns */
    CS_DATAFMT* fmt;  /* cols column descriptions, bound with the buffer sizes */
};

/* Ends Client-Library for the context and frees the record (finish). */
int sybase_priv_cleanup(qdl_t* handle);
/* Buffer size for a column: room for the native value and for its text. */
CS_INT sybase_priv_collength(CS_DATAFMT* column);

extern "C" {
QDLDRV_EXPORT extern const qdl_ops sybase_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops sybase_qdl_basic_ops;
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int sybase_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int sybase_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                  const char* cred, int method);
QDLDRV_EXPORT int sybase_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int sybase_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int sybase_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int sybase_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* sybase_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int sybase_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int sybase_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                    char* to, unsigned long* tolen);
QDLDRV_EXPORT int sybase_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int sybase_qdl_result(qdl_t* handle, qdl_result_t** result,
                                    struct timeval* timeout, unsigned long chunk);
QDLDRV_EXPORT int sybase_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int sybase_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t sybase_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long sybase_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* sybase_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int sybase_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long sybase_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* sybase_qdl_field_value(qdl_result_t* result, unsigned long pos);
}

#endif /* QUENDAL_SYBASEBACKEND_H */
