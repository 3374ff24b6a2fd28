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
    char* value;        /* column buffer: the fetched native value, then its text */
    CS_INT length;      /* length of the value (after conversion: of the text) */
    CS_SMALLINT status; /* null indicator; -1 is SQL NULL */
};

/* Per row result (qdl_result_t.aux). */
struct sybares {
    CS_INT cols;     /* number of columns */
    CS_DATAFMT* fmt; /* cols column descriptions, bound with the buffer sizes */
};

/* Ends Client-Library for the context and frees the record (finish). */
int sybase_priv_cleanup(qdl_t* handle);
/* Buffer size for a column: room for the native value and for its text. */
CS_INT sybase_priv_collength(CS_DATAFMT* column);

extern "C" {
QDLDRV_DECLARE_BACKEND(sybase);
}

#endif /* QUENDAL_SYBASEBACKEND_H */
