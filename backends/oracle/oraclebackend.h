/*
 * Oracle backend: Oracle servers through the Oracle Call Interface.  Host,
 * port and database (the service name) make a TCP connect descriptor; one
 * statement per text, prepared by query and executed by result; every
 * value is fetched as text, dates and timestamps in the formats bind sets
 * for the session.
 */
#ifndef QUENDAL_ORACLEBACKEND_H
#define QUENDAL_ORACLEBACKEND_H

#include "qdldrv.h"

#include <oci.h>

/* Private connection record (aux); generic holds the OCIEnv*. */
struct oraconn {
    OCIError* err;     /* details of every failed OCI call */
    OCIServer* srv;    /* the attachment to the server */
    OCISvcCtx* ctx;    /* ties server and session; executes statements */
    OCISession* sess;  /* the user session */
    OCIStmt* stmt;     /* the one statement handle, reused for every statement */
    int numstmt;       /* results still to deliver for the last text: 1 or 0 */
    int mode;          /* execution mode: OCI_COMMIT_ON_SUCCESS or OCI_DEFAULT */
    char* host;        /* "(HOST=...)" */
    char port[16];     /* "(PORT=...)", or empty */
    char colname[32];  /* text handed out by column_name */
    char errmsg[1024]; /* text handed out by error */
    sword errcode;     /* result of the most recent OCI call */
};

/* Per column of a query result (generic is an array of these). */
struct orargen {
    OCIParam* param; /* the column's description */
    char* data;      /* value buffer: NUL-terminated text after each fetch */
    ub2 length;      /* length of the fetched value */
    ub2 type;        /* the column's OCI data type code */
    sb2 ind;         /* null indicator of the fetch: -1 for NULL */
};

/* Per query result (aux). */
struct oraraux {
    ub4 cols; /* columns defined so far; the column count once result succeeded */
};

extern "C" {
QDLDRV_EXPORT extern const qdl_ops oracle_qdl_ops;
QDLDRV_EXPORT extern const qdl_basic_ops oracle_qdl_basic_ops;
extern const char* const oracle_qdl_errmsg[]; /* "Invalid handle", without oraconn */
QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);

QDLDRV_EXPORT int oracle_qdl_init(qdl_t* handle, const char* host, const char* port);
QDLDRV_EXPORT int oracle_qdl_bind(qdl_t* handle, const char* database, const char* who,
                                  const char* cred, int method);
QDLDRV_EXPORT int oracle_qdl_unbind(qdl_t* handle);
QDLDRV_EXPORT int oracle_qdl_finish(qdl_t* handle);
QDLDRV_EXPORT int oracle_qdl_get_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT int oracle_qdl_set_option(qdl_t* handle, unsigned int option, void* value);
QDLDRV_EXPORT const char* oracle_qdl_error(qdl_t* handle);
QDLDRV_EXPORT int oracle_qdl_error_type(qdl_t* handle);
QDLDRV_EXPORT int oracle_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,
                                    char* to, unsigned long* tolen);
QDLDRV_EXPORT int oracle_qdl_query(qdl_t* handle, const char* query, unsigned long length);
QDLDRV_EXPORT int oracle_qdl_result(qdl_t* handle, qdl_result_t** result,
                                    struct timeval* timeout, unsigned long chunk);
QDLDRV_EXPORT int oracle_qdl_result_finish(qdl_result_t* result);
QDLDRV_EXPORT int oracle_qdl_row_fetch(qdl_result_t* result);
QDLDRV_EXPORT uint64_t oracle_qdl_rows_affected(qdl_result_t* result);
QDLDRV_EXPORT unsigned long oracle_qdl_column_count(qdl_result_t* result);
QDLDRV_EXPORT const char* oracle_qdl_column_name(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT int oracle_qdl_column_type(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT unsigned long oracle_qdl_field_length(qdl_result_t* result, unsigned long pos);
QDLDRV_EXPORT const char* oracle_qdl_field_value(qdl_result_t* result, unsigned long pos);

/* Private helpers. */
int oracle_priv_stmt_exec(oraconn* conn, const char* stmt);
int oracle_priv_handle_cleanup(qdl_t* handle);
ub4 oracle_priv_buffer_size(ub2 type, ub2 size);
}

#endif /* QUENDAL_ORACLEBACKEND_H */
