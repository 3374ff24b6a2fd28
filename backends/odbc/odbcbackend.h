/*
 * ODBC backend: any data source configured in an ODBC driver manager.
 * "host" is the data source name, "database" the catalog set before the
 * connection is made; every column is bound as text.  The three
 * transaction statements "BEGIN TRAN", "COMMIT" and "ROLLBACK" are carried
 * out through the ODBC transaction calls and never reach the data source.
 */
#ifndef QUENDAL_ODBCBACKEND_H
#define QUENDAL_ODBCBACKEND_H

#include "qdldrv.h"

#include <sql.h>
#include <sqlext.h>

/* Private connection record (qdl_t.generic; aux is not used). */
struct odbcgen {
    SQLHENV env;        /* allocated by init */
    SQLHDBC conn;       /* allocated by init, connected by bind */
    SQLHSTMT stmt;      /* statement of the last query; null when none is left */
    SQLRETURN err;      /* code of the last ODBC call (diagnostic reads aside) */
    char* server;       /* data source name given to init */
    int resnum;         /* results handed out for the current statement */
    bool backslash;     /* string literals of the data source treat '\' as an escape */
    char errmsg[2048];  /* text of the last diagnostic record read by error */
};

/* One column of a result set (an array of them in qdl_result_t.generic). */
struct odbcres {
    char* buffer;  /* bound character buffer */
    SQLLEN buflen; /* its size in bytes, NUL included */
    SQLLEN ind;    /* length of the text, or SQL_NULL_DATA; written by each fetch */
};

/* Per result set (qdl_result_t.aux). */
struct odbcraux {
    unsigned long cols; /* number of columns */
    char colname[64];   /* the name handed out by the last column_name */
};

extern "C" {
QDLDRV_EXPORT extern const qdl_ops odbc_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops odbc_qdl_basic_ops;
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int odbc_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int odbc_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                const char* cred, int method);
QDLDRV_EXPORT int odbc_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int odbc_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int odbc_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int odbc_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* odbc_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int odbc_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int odbc_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                  char* to, unsigned long* tolen);
QDLDRV_EXPORT int odbc_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int odbc_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                                  unsigned long chunk);
QDLDRV_EXPORT int odbc_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int odbc_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t odbc_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long odbc_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* odbc_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int odbc_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long odbc_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* odbc_qdl_field_value(qdl_result_t* result, unsigned long pos);
}

#endif /* QUENDAL_ODBCBACKEND_H */
