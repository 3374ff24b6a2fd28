/*
 * MySQL backend: MySQL and MariaDB servers through the MySQL client API
 * (MariaDB Connector/C).  "host" is a host name or address, or, when it
 * begins with '/', the path of the server's unix socket; "port" is a
 * decimal port number (empty or null: the library's default).
 */
#ifndef QUENDAL_MYSQLBACKEND_H
#define QUENDAL_MYSQLBACKEND_H

#include "qdldrv.h"

#include <mysql.h>

/* Private connection record (aux); generic holds the MYSQL record, which
 * exists from init to finish, connected or not. */
struct myconn {
    char* host;          /* own copy of the host text, or null */
    unsigned int port;   /* 0: the library's choice */
    unsigned long flags; /* client flags for mysql_real_connect */
    char* mode;          /* own copy of the SQL mode; null: "ANSI"; empty: no mode statement */
    int tls;             /* qdltls value for the next bind */
    int first;           /* 1 from a successful query until result took its first result */
    unsigned int timeout; /* connect timeout in seconds; 0: the library's default */
    int closed;          /* the MYSQL record could not be initialised again after mysql_close */
    unsigned int err;    /* number of a failure kept here because the record was reset; 0: none */
    char msg[MYSQL_ERRMSG_SIZE]; /* its text */
};

/* Private result record (aux); generic holds the MYSQL_RES, null for a
 * statement without columns. */
struct myres {
    MYSQL_ROW row;          /* current row; null before the first fetch and after the last */
    MYSQL_FIELD* fields;    /* column descriptions; null without columns */
    unsigned long* lengths; /* byte lengths of the current row's values; null without a row */
    unsigned long columns;  /* number of columns; 0 for a statement without columns */
    int streamed;           /* rows come from the server one by one (mysql_use_result) */
};

extern "C" {
QDLDRV_EXPORT extern const qdl_ops mysql_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops mysql_qdl_basic_ops;
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int mysql_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int mysql_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                 const char* cred, int method);
QDLDRV_EXPORT int mysql_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int mysql_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int mysql_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int mysql_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* mysql_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int mysql_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int mysql_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                   char* to, unsigned long* tolen);
QDLDRV_EXPORT int mysql_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int mysql_qdl_result(qdl_t* handle, qdl_result_t** result,
                                   struct timeval* timeout, unsigned long chunk);
QDLDRV_EXPORT int mysql_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int mysql_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t mysql_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long mysql_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* mysql_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int mysql_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long mysql_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* mysql_qdl_field_value(qdl_result_t* result, unsigned long pos);
}

#endif /* QUENDAL_MYSQLBACKEND_H */
