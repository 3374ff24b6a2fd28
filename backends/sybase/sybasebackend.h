/*
 * Sybase backend: Sybase-dialect (TDS 5.0) servers through an Open Client
 * compatible Client-Library (ct_*) and CS-Library (cs_*).  "host" is the
 * server name as the client library knows it (an interfaces or
 * freetds.conf entry, or host:port); "port" is not used.  Errors reach the
 * backend only through the three message callbacks, which keep the text,
 * SQL state and number of the last message in the connection record.
 */
#ifndef QUENDAL_SYBASEBACKEND_H
#define QUENDAL_SYBASEBACKEND_H

#include "qdldrv.h"

#include <cspublic.h>
#include <ctpublic.h>

#include <cstddef>

struct sybdyn; /* one prepared dynamic statement of the cache */

/* Private connection record (aux); generic holds the CS_COMMAND of the
 * bound connection.  The context's user data points back here. */
struct sybconn {
    char* host;           /* server name, hostlen bytes, not NUL-terminated */
    size_t hostlen;       /* length of host */
    CS_CONTEXT* ctx;      /* one CS-Library context per handle, from init */
    CS_CONNECTION* conn;  /* from bind, dropped by unbind */
    int errtype;          /* class of the last message: 1, -1 when the session is gone, 0 before */
    char errmsg[512];     /* text of the last message, NUL-terminated */
    char sqlstate[6];     /* its SQL state ("" when it has none) */
    long native;          /* its number */
    bool bound;           /* logged in: a lost connection is now fatal */
    unsigned messages;    /* messages recorded so far */
    qdl_notice_fn notice; /* receiver of messages of severity 10 and below, or null */
    void* notice_arg;
    int login_limit; /* QDL_OPT_CONNECT_TIMEOUT in seconds; 0: none */

    /* The text in progress and qdl_cancel's request, the one word another
     * thread touches (atomically): a generation count, 2 = running, 1 =
     * asked to stop.  The rest belongs to the connection's own thread. */
    unsigned long run;
    bool attention; /* the attention was sent for the text in progress */
    bool reported;  /* its cancellation was reported as a failure */

    /* Prepared dynamic statements, by their text (query_params). */
    sybdyn* dyn;           /* dyn_count entries */
    unsigned dyn_count;    /* in use */
    unsigned long dyn_use; /* clock of the last use, for eviction */
    unsigned long dyn_ids; /* statements prepared on this connection */
    sybdyn* executing;     /* the cached statement the text in progress executes, or null */
    bool dynamic;          /* the text in progress executes a dynamic statement */
    bool delivered;        /* and its result has been handed out */
    char* scratch;         /* converted parameters and the texts kept for a retry */
    size_t scratch_size;
    unsigned long* lens; /* parameter lengths, when the caller gives none */
    unsigned long lens_size;

    /* Results: only one is open at a time.  A result without rows is this
     * record; a row result's allocation is kept for the next one. */
    qdl_result_t norows;
    void* spare;
    size_t spare_size;
};

/* One column of a row result (an array of them in qdl_result_t.generic). */
struct sybres {
    char* value;         /* column buffer: the fetched native value, then its text */
    CS_INT length;       /* length of the value (after conversion: of the text) */
    CS_SMALLINT status;  /* null indicator; -1 is SQL NULL */
    unsigned char kind;  /* how its text is made, fixed when the result is set up */
    unsigned char own;   /* value is an allocation of its own (a long column) */
    unsigned char bytes; /* numeric: bytes of sign and magnitude */
};

/* Per row result (qdl_result_t.aux); the columns' records, formats and
 * buffers follow it in the same allocation. */
struct sybares {
    CS_INT cols;     /* number of columns */
    CS_DATAFMT* fmt; /* cols column descriptions, bound with the buffer sizes */
    size_t size;     /* bytes of the allocation that holds the result */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(sybase);
QDLDRV_DECLARE_EXT(sybase);
}

#endif /* QUENDAL_SYBASEBACKEND_H */
