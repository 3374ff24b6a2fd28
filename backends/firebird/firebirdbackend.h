/*
 * Firebird backend: Firebird servers (or database files, embedded) through
 * the Firebird client library.  "host" and "port" make the server prefix
 * "host/port:" of the database path; every statement runs in the topmost
 * transaction of a stack of eight, whose bottom one (the automatic
 * transaction) is committed whenever a result is finished.  The only
 * backend with large objects.
 */
#ifndef QUENDAL_FIREBIRDBACKEND_H
#define QUENDAL_FIREBIRDBACKEND_H

#include "qdldrv.h"

#include <ibase.h>

#include <cstdint>

/* Slots of the transaction stack; tr[0] is the automatic transaction. */
#define FIREBIRD_TRLEVELS 8

/* Private connection record (aux); generic holds the attachment handle. */
struct fbconn {
    int srvlen;                          /* length of the server prefix at the start of path */
    char* path;                          /* server prefix, followed after bind by the database */
    int trlevel;                         /* index of the current transaction in tr */
    isc_tr_handle tr[FIREBIRD_TRLEVELS]; /* the transaction stack */
    isc_stmt_handle stmt;                /* statement of the last query; 0 when none */
    int numstmt;                         /* results still to deliver for that statement */
    XSQLDA* qda;             /* one-column descriptor for prepare: sqld is the column count */
    ISC_STATUS_ARRAY status; /* status of every client call; read by error/error_type */
    char errmsg[512];        /* text composed by error */
};

/* Private result record (aux) of a result with columns. */
struct fbaux {
    short* nullind;     /* one null indicator per column, written by the client */
    unsigned long* len; /* length of each column's value in the current row */
};

/* Client handles are 32-bit numbers on this platform; the shared records
 * keep them in their pointer members. */
inline void* firebird_priv_to_ptr(FB_API_HANDLE h)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(h));
}

inline FB_API_HANDLE firebird_priv_to_handle(const void* p)
{
    return static_cast<FB_API_HANDLE>(reinterpret_cast<uintptr_t>(p));
}

/* The connection record behind a result; null when there is none. */
inline fbconn* firebird_priv_conn(qdl_result_t* result)
{
    return result == nullptr || result->handle == nullptr
               ? nullptr
               : static_cast<fbconn*>(result->handle->aux);
}

extern "C" {
QDLDRV_DECLARE_BACKEND(firebird);
QDLDRV_DECLARE_LO(firebird);
}

#endif /* QUENDAL_FIREBIRDBACKEND_H */
