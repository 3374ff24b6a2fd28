/*
 * PostgreSQL backend: servers through libpq.  init writes host and port
 * into a connection-information text, bind appends database, user,
 * password and options and connects; texts are sent asynchronously so
 * that result can wait for the answer with a time limit.
 */
#ifndef QUENDAL_PGSQLBACKEND_H
#define QUENDAL_PGSQLBACKEND_H

#include "qdldrv.h"

#include <libpq-fe.h>

/* Private connection record (aux); generic holds the PGconn. */
struct pgconn {
    char info[512];       /* connection-information text; at most 511 characters */
    int infolen;          /* length of the host/port part written by init; bind appends behind it */
    int errtype;          /* class of the last failure: -1 fatal, 1 recoverable, 0 none */
    int ssl;              /* qdltls value for the next bind */
    unsigned int timeout; /* connect time limit in seconds for the next bind; 0: none */
};

/* Private result record (aux of a qdl_result_t); generic holds the PGresult. */
struct pgres {
    int count; /* current row; -1 before the first row_fetch */
    int total; /* rows in the result */
};

extern "C" {
QDLDRV_EXPORT extern const qdl_ops pgsql_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops pgsql_qdl_basic_ops;
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int pgsql_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int pgsql_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                 const char* cred, int method);
QDLDRV_EXPORT int pgsql_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int pgsql_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int pgsql_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int pgsql_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* pgsql_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int pgsql_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int pgsql_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                   char* to, unsigned long* tolen);
QDLDRV_EXPORT int pgsql_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int pgsql_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                                   unsigned long chunk);
QDLDRV_EXPORT int pgsql_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int pgsql_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t pgsql_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long pgsql_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* pgsql_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int pgsql_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long pgsql_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* pgsql_qdl_field_value(qdl_result_t* result, unsigned long pos);
}

#endif /* QUENDAL_PGSQLBACKEND_H */
