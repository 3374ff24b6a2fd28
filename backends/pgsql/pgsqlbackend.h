/*
 * PostgreSQL backend: servers through libpq.  init writes host and port
 * into a connection-information text, bind appends database, user,
 * password and options and connects; texts are sent asynchronously so
 * that result can wait for the answer with a time limit.
 */
#ifndef QUENDAL_PGSQLBACKEND_H
#define QUENDAL_PGSQLBACKEND_H

#include "qdldrv.h"

#include <libpq-fe.h>

/* Private connection record (aux); generic holds the PGconn. */
struct pgconn {
    char info[512];       /* connection-information text; at most 511 characters */
    int infolen;          /* length of the host/port part written by init; bind appends behind it */
    int errtype;          /* class of the last failure: -1 fatal, 1 recoverable, 0 none */
    int ssl;              /* qdltls value for the next bind */
    unsigned int timeout; /* connect time limit in seconds for the next bind; 0: none */
};

/* Private result record (aux of a qdl_result_t); generic holds the PGresult. */
struct pgres {
    int count; /* current row; -1 before the first row_fetch */
    int total; /* rows in the result */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(pgsql);
}

#endif /* QUENDAL_PGSQLBACKEND_H */
