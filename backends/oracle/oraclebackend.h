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

#include <mutex>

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

    /* Cancel runs in another thread than the connection's; `lock` orders
     * it against attaching and detaching (`attached` is read and written
     * under it).  sideerr is an error handle used only under `lock` (the
     * break, the server status check), so that the record in `err` that
     * error describes is never touched from there. */
    OCIError* sideerr;
    std::mutex lock;
    bool attached; /* the server is attached: a break can reach it */
    bool begun;    /* the session has begun: a server found gone is a lost connection */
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

QDLDRV_DECLARE_EXT(oracle);
}

#endif /* QUENDAL_ORACLEBACKEND_H */
