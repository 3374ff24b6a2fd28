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
#include <pthread.h>

#include <cstdint>

/* Slots of the transaction stack; tr[0] is the automatic transaction. */
#define FIREBIRD_TRLEVELS 8

/* Statements kept prepared for qdl_query_params, per connection. */
#define FIREBIRD_CACHE 8

/* One parameter of a cached statement: what the server described, and
 * the null indicator and blob identifier the input descriptor points to. */
struct fbparam {
    short type;    /* the described SQL type, lowest bit masked */
    short subtype; /* for a blob its subtype */
    short ind;     /* -1 for NULL */
    ISC_QUAD blob; /* a blob made for a long value */
};

/* One statement of the cache: prepared once, run again with new values. */
struct fbstmt {
    char* text;           /* the statement text, the cache's key (null: a free slot) */
    unsigned long length; /* its length */
    isc_stmt_handle stmt; /* the prepared statement */
    XSQLDA* in;           /* its parameters, each bound as text (or a blob) */
    fbparam* params;      /* one per parameter */
    XSQLDA* out;          /* its columns as described (sqld 0: none) */
    int type;             /* the statement type the server reported */
    unsigned long used;   /* when it was last used (for dropping the oldest) */
};

/* Private connection record (aux); generic holds the attachment handle. */
struct fbconn {
    int srvlen;                          /* length of the server prefix at the start of path */
    char* path;                          /* server prefix, followed after bind by the database */
    int trlevel;                         /* index of the current transaction in tr */
    isc_tr_handle tr[FIREBIRD_TRLEVELS]; /* the transaction stack */
    isc_stmt_handle stmt;                /* statement of the text in progress; 0 when none */
    int numstmt;                         /* results still to deliver for that statement */
    XSQLDA* qda;             /* descriptor for prepare: sqld is the column count, and every
                                column is described while sqln is large enough */
    ISC_STATUS_ARRAY status; /* status of every client call of the connection's thread */

    /* The last failure, kept when it happens (a later clean-up call must
     * not change what error and its friends report). */
    char errmsg[512]; /* its messages, each followed by ". " */
    int errclass;     /* -1 fatal, 1 recoverable, 0 none yet */
    char sqlstate[6]; /* fb_sqlstate of it */
    long native;      /* its first ISC error code */

    int connect_timeout; /* seconds, for the next bind (0: the client's own) */

    /* The text in progress: its column descriptor (qda, or a cached
     * statement's), its statement type where known (-1 until asked), and
     * the cached statement it runs, if any. */
    XSQLDA* out;
    int type;
    fbstmt* cur;

    /* Statements kept for qdl_query_params, and the bytes of the values of
     * the one in progress (they must outlive the call, the statement runs
     * in qdl_result). */
    fbstmt cache[FIREBIRD_CACHE];
    qdl_result_t norows; /* the result of a statement without columns (one at a time) */
    unsigned long clock; /* counts uses, for fbstmt.used */
    char* values;
    size_t values_size;

    /* Guards the attachment handle against qdl_cancel from another thread:
     * held while the handle is set or the attachment is detached, and by
     * cancel while it asks the server. */
    pthread_mutex_t cancel_lock;
};

/* How row_fetch turns a column's native value into text. */
enum fbkind : unsigned char {
    FB_KIND_BYTES,   /* the delivered bytes as they are (CHAR, BOOLEAN, ...), fixed length */
    FB_KIND_VARYING, /* a 2-byte length and the bytes */
    FB_KIND_SHORT,
    FB_KIND_LONG,
    FB_KIND_INT64,
    FB_KIND_FLOAT,
    FB_KIND_DOUBLE,
    FB_KIND_TIMESTAMP,
    FB_KIND_DATE,
    FB_KIND_TIME,
    FB_KIND_ID /* a blob or array identifier, 8 bytes */
};

/* One column of a result: where its value is, and its text's length. */
struct fbcol {
    char* data;         /* the value buffer (the native value, then its text) */
    const char* text;   /* what field_value hands out (data, or past the length prefix) */
    unsigned long len;  /* the current row's text length (0 for NULL) */
    unsigned long size; /* the fixed length of FB_KIND_BYTES and FB_KIND_ID */
    fbkind kind;
    short scale; /* fraction digits of a scaled integer */
};

/* Private result record (aux) of a result with columns; it, the
 * descriptor (generic), the null indicators and every value buffer are one
 * allocation with the qdl_result_t. */
struct fbaux {
    short* nullind; /* one null indicator per column, written by the client */
    fbcol* col;     /* one entry per column */
    int n;          /* the column count */
    bool cursor;    /* a cursor was opened for the result */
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

/* The private connection record; null when there is none. */
inline fbconn* firebird_priv_conn(qdl_t* handle)
{
    return static_cast<fbconn*>(handle->aux);
}

/* The private connection record behind a result; null when there is none. */
inline fbconn* firebird_priv_conn(qdl_result_t* result)
{
    return result == nullptr || result->handle == nullptr
               ? nullptr
               : static_cast<fbconn*>(result->handle->aux);
}

/* The private result record; null for a result without columns. */
inline fbaux* firebird_priv_res(qdl_result_t* result)
{
    return static_cast<fbaux*>(result->aux);
}

/* Shared by the backend's sources: keeps the failure in c->status as the
 * connection's last failure and answers -QDL_ERR_BACKEND. */
int firebird_priv_fail(fbconn* c);

extern "C" {
QDLDRV_DECLARE_BACKEND(firebird);
QDLDRV_DECLARE_LO(firebird);
QDLDRV_DECLARE_EXT(firebird);
}

#endif /* QUENDAL_FIREBIRDBACKEND_H */
