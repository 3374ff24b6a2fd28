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
QDLDRV_DECLARE_BACKEND(oracle);

extern const char* const oracle_qdl_errmsg[]; /* "Invalid handle", without oraconn */

/* Private helpers. */
int oracle_priv_stmt_exec(oraconn* conn, const char* stmt);
int oracle_priv_handle_cleanup(qdl_t* handle);
ub4 oracle_priv_buffer_size(ub2 type, ub2 size);
}

#endif /* QUENDAL_ORACLEBACKEND_H */
