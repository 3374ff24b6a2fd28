/*
 * PostgreSQL backend: servers through libpq.  init writes host and port
 * into a connection-information text, bind appends database, user,
 * password and options and connects; texts are sent asynchronously so
 * that result can wait for the answer with a time limit.  Parameters
 * travel natively (the placeholders become $1, $2, ...), and a text run
 * again is prepared once on the server and kept in a small cache.
 */
#ifndef QUENDAL_PGSQLBACKEND_H
#define QUENDAL_PGSQLBACKEND_H

#include "qdldrv.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstddef>

/* One text of the prepared-statement cache. */
struct pgsql_priv_stmt {
    char* text;           /* the caller's text, as given (the key; malloc'd); null: a free entry */
    size_t length;        /* its length */
    unsigned long count;  /* its placeholders */
    unsigned long serial; /* prepared on the server as `name`; 0: run once, not yet */
    unsigned long used;   /* when it last ran (the cache gives up the longest unused) */
    char name[32];        /* "qdl_<serial>" */
};

/* A buffer that grows (malloc'd), kept with the connection so that texts
 * and values of the same size need no further allocation. */
struct pgsql_priv_buf {
    char* data;
    size_t size; /* bytes allocated */
};

/* Private connection record (aux); generic holds the PGconn.  Allocated
 * zeroed. */
struct pgconn {
    char info[512];       /* connection-information text; at most 511 characters */
    int infolen;          /* length of the host/port part written by init; bind appends behind it */
    int errtype;          /* class of the last failure: -1 fatal, 1 recoverable, 0 none */
    int ssl;              /* qdltls value for the next bind */
    unsigned int timeout; /* connect time limit in seconds for the next bind; 0: none */

    char sqlstate[6]; /* SQLSTATE of the last failure; "" when it had none */

    /* The statement time limit (QDL_OPT_STATEMENT_TIMEOUT), kept by the
     * server as the session's statement_timeout. */
    int limit_ms;       /* 0: none */
    bool limit_pending; /* to be set on the server before the next text */
    bool limit_again;   /* set inside a transaction block, which may undo it: once more outside */

    /* The text in progress. */
    bool fresh;   /* nothing of it has been read yet (single-row mode can still be chosen) */
    bool single;  /* its rows come one at a time (libpq's single-row mode) */
    int running;  /* the cache entry it executes (prepared), or -1 */
    bool retried; /* it was prepared and sent again after the server found it stale */

    /* Notices (qdl_set_notice); dropped while `notice` is null. */
    qdl_notice_fn notice;
    void* notice_arg;

    /* qdl_cancel, from any thread or a signal handler: the cancel object is
     * made at bind; unbind takes it away and frees it only once no cancel
     * uses it any more. */
    std::atomic<PGcancel*> canceller;
    std::atomic<int> cancelling;
    std::atomic<bool> busy; /* a text has been sent and its results are not all read */

    /* Parameters: the cache, the server statements to give up at the next
     * chance, and the buffers of the text in progress (its values are kept
     * for a second send). */
    static constexpr int cache_size = 16;
    pgsql_priv_stmt stmts[cache_size];
    unsigned long orphans[cache_size]; /* statements found stale inside a failed block */
    int orphan_count;
    int last;              /* the entry run last (looked at first) */
    unsigned long serial;  /* the last statement name's number */
    unsigned long clock;   /* counts runs, for `used` */
    pgsql_priv_buf sql;    /* a text with $n placeholders, or a long text NUL-terminated */
    pgsql_priv_buf values; /* the values, each NUL-terminated */
    pgsql_priv_buf params; /* the pointers to them (const char*), null for SQL NULL */
    int count;             /* how many */

    void* spare; /* a result record's block given back, for the next result */
};

/* Private result record (aux of a qdl_result_t; allocated with it in one
 * block); generic holds the PGresult. */
struct pgres {
    int count;   /* current row of the PGresult; -1 before the first row_fetch */
    int total;   /* rows in the PGresult */
    bool single; /* rows come one PGresult at a time; the next replaces the current */
    bool ended;  /* single-row mode: the final (rowless) result of the row set is here */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(pgsql);
QDLDRV_DECLARE_EXT(pgsql);
}

/*
 * Private helpers, declared here for the tests (the fuzz target of the
 * connection text).
 */

/* Writes the host/port part of the connection text into c->info (as init
 * does) and sets c->infolen.  -QDL_ERR_PARAM for a host or port that libpq
 * would read as a list of several (a comma), else 0; an overlong text is
 * left for pgsql_priv_text to report. */
int pgsql_priv_hostport(pgconn* c, const char* host, const char* port);

/* Appends database, user, password and the options behind c->infolen (as
 * bind does) and terminates the text: its length, or -QDL_ERR_SIZE when it
 * would exceed 511 characters (c->info then holds no usable text). */
int pgsql_priv_text(pgconn* c, const char* database, const char* who, const char* cred);

#endif /* QUENDAL_PGSQLBACKEND_H */
