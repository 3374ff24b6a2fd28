/*
 * SQLite3 backend: database files through the SQLite 3 library.  "host"
 * is a prefix joined to the database name as it stands; a text may hold
 * several statements, prepared and run one by one.
 */
#ifndef QUENDAL_SQLITE3BACKEND_H
#define QUENDAL_SQLITE3BACKEND_H

#include "qdldrv.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct sres;

/* One prepared statement kept for qdl_query_params, keyed by its text. */
struct sqlite3_priv_cached {
    char* text;           /* own copy of the text (NUL-terminated) */
    unsigned long length; /* its length */
    sqlite3_stmt* st;     /* the statement, reset between uses; null: free entry */
    uint64_t used;        /* when it was last used (for dropping the oldest) */
};

/* How many statements the cache keeps per connection. */
constexpr int sqlite3_priv_cache_size = 8;

/*
 * Private connection record (aux); generic holds the sqlite3*.  Allocated
 * zeroed, so every member starts as 0, null or false.
 */
struct sconn {
    sqlite3_stmt* res;    /* statement being prepared/stepped by result, not yet handed out */
    char* path;           /* host text, followed after bind by the database name */
    int pathlen;          /* length of the host text at the start of path */
    char* stmt;           /* own NUL-terminated copy of the last text */
    char* tail;           /* start of the not yet prepared rest, inside stmt */
    unsigned long length; /* length of that rest; 0 when the text is used up */
    int err;              /* last SQLite code seen; -1 once the first step was handed out */

    unsigned long stmtsize; /* bytes allocated at stmt, kept from text to text */
    bool text;              /* a text is in progress */
    bool res_cached;        /* res belongs to the statement cache (reset, never finalized) */
    int64_t before;         /* total changes before res first ran */
    uint64_t rows;          /* rows fetched on this connection: stamps the current row */
    sres* spare;            /* a finished result record, kept for the next result */

    /* The last failure, as error and its companions describe it. */
    int fail_code;         /* SQLite's extended result code */
    bool fail_prepare;     /* it came from preparing a statement */
    const char* fail_text; /* its text: msg, or a constant */
    char msg[2048];        /* the text, copied when the failure happened (cut to fit) */

    /* Waiting for locks, the statement time limit and cancel. */
    int busy_ms;                   /* limit of the lock wait; -1 none */
    int64_t busy_since;            /* when the current lock wait began (ns) */
    int limit_ms;                  /* QDL_OPT_STATEMENT_TIMEOUT; 0 none */
    int64_t deadline;              /* when the text in progress passes it (ns); 0 none */
    int stopped;                   /* why a handler stopped the statement (sqlite3_priv_stop) */
    unsigned cancels_seen;         /* `cancels` when the text began */
    std::atomic<sqlite3*> live;    /* the open database, for cancel from other threads */
    std::atomic<int> cancelling;   /* cancels under way that may still use `live` */
    std::atomic<unsigned> cancels; /* cancels asked for */

    /* Parameters. */
    char* values;             /* copies of the bound values */
    unsigned long valuessize; /* bytes allocated at values */
    uint64_t uses;            /* statements taken from the cache */
    sqlite3_priv_cached cache[sqlite3_priv_cache_size];
};

extern "C" {
QDLDRV_DECLARE_BACKEND(sqlite3);
QDLDRV_DECLARE_EXT(sqlite3);
}

#endif /* QUENDAL_SQLITE3BACKEND_H */
