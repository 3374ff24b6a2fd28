/*
 * ODBC backend: any data source configured in an ODBC driver manager.
 * "host" is the data source name, "database" the catalog set before the
 * connection is made; every column is bound as text.  The three
 * transaction statements "BEGIN TRAN", "COMMIT" and "ROLLBACK" are carried
 * out through the ODBC transaction calls and never reach the data source.
 */
#ifndef QUENDAL_ODBCBACKEND_H
#define QUENDAL_ODBCBACKEND_H

#include "qdldrv.h"

#include <sql.h>
#include <sqlext.h>

/* Private connection record (qdl_t.generic; aux is not used). */
struct odbcgen {
    SQLHENV env;       /* allocated by init */
    SQLHDBC conn;      /* allocated by init, connected by bind */
    SQLHSTMT stmt;     /* statement of the last query; null when none is left */
    SQLRETURN err;     /* code of the last ODBC call (diagnostic reads aside) */
    char* server;      /* data source name given to init */
    int resnum;        /* results handed out for the current statement */
    bool backslash;    /* string literals of the data source treat '\' as an escape */
    char errmsg[2048]; /* text of the last diagnostic record read by error */
};

/* One column of a result set (an array of them in qdl_result_t.generic). */
struct odbcres {
    char* buffer;  /* bound character buffer */
    SQLLEN buflen; /* its size in bytes, NUL included */
    SQLLEN ind;    /* length of the text, or SQL_NULL_DATA; written by each fetch */
};

/* Per result set (qdl_result_t.aux). */
struct odbcraux {
    unsigned long cols; /* number of columns */
    char colname[64];   /* the name handed out by the last column_name */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(odbc);
}

#endif /* QUENDAL_ODBCBACKEND_H */
