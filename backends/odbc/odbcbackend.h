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

#include <mutex>
#include <string>

/* One column of a result set (an array of them in qdl_result_t.generic). */
struct odbcres {
    char* buffer;   /* bound character buffer, in the connection's arena */
    SQLLEN buflen;  /* its size in bytes, NUL included */
    SQLLEN ind;     /* length of the text, or SQL_NULL_DATA; written by each fetch
                       (set to buflen when the value was read into `longbuf`) */
    char* longbuf;  /* a value longer than `buffer`, read with SQLGetData */
    SQLLEN longcap; /* its size, without the byte kept for our own NUL */
    SQLLEN longlen; /* length of the value in `longbuf` */
};

/* Per result set (qdl_result_t.aux). */
struct odbcraux {
    unsigned long cols; /* number of columns */
    char colname[64];   /* the name handed out by the last column_name */
};

/* One parameter slot of a prepared statement: what is bound to it. */
struct odbcparam {
    const char* value; /* the buffer bound (the caller's, read at SQLExecute) */
    SQLULEN size;      /* the column size bound */
    SQLLEN ind;        /* the value's length, or SQL_NULL_DATA */
};

/* One prepared statement of the connection's cache, keyed by its text. */
struct odbcprep {
    char* text;           /* the text as the caller gave it */
    unsigned long length; /* its length */
    SQLHSTMT stmt;        /* prepared with SQLPrepare */
    odbcparam* params;    /* one slot per parameter */
    unsigned long count;  /* number of parameters */
    unsigned long used;   /* when it was last run (for evicting the oldest) */
    bool rowless;         /* described without result columns when prepared */
};

/* Which data source a connection reached (SQL_DBMS_NAME at bind). */
enum class odbcdbms { other, sqlite, postgresql, mysql };

/* Private connection record (qdl_t.generic; aux is not used). */
struct odbcgen {
    SQLHENV env;       /* allocated by init */
    SQLHDBC conn;      /* allocated by init, connected by bind */
    SQLHSTMT stmt;     /* statement of the text in progress; null when none is left */
    SQLRETURN err;     /* code of the last ODBC call (diagnostic reads aside) */
    char* server;      /* data source name given to init */
    int resnum;        /* results handed out for the current statement */
    char errmsg[2048]; /* text of the last diagnostic record read by error */

    bool bound;         /* connected by bind */
    odbcdbms dbms;      /* what bind found */
    bool backslash;     /* string literals of the data source treat '\' as an escape */
    bool getdata_bound; /* the driver reads bound columns again with SQLGetData */
    bool nodata;        /* the text's execution answered SQL_NO_DATA */
    bool single;        /* the text gives one result at the most */
    bool rowless;       /* and that without columns */
    bool cursor;        /* the last result handed out had columns */
    bool stmt_own;      /* `stmt` is a failed statement of its own, freed with the text */
    SQLHSTMT direct;    /* the statement handle for texts run directly, reused */
    char state[6];      /* SQLSTATE of the diagnostic record `error` describes */
    SQLINTEGER native;  /* its native number */

    int login_timeout; /* QDL_OPT_CONNECT_TIMEOUT (seconds, 0: none) */
    int timeout_ms;    /* QDL_OPT_STATEMENT_TIMEOUT while the driver keeps it */
    bool server_limit; /* the limit is the driver's SQL_ATTR_QUERY_TIMEOUT */

    qdl_notice_fn notice; /* qdl_set_notice's receiver, or null */
    void* notice_arg;

    /* The result handed out (at most one is open at a time) and what it
     * holds, kept for the next result: column records, one arena for the
     * bound buffers. */
    qdl_result_t result;
    odbcraux raux;
    odbcres* cols;
    unsigned long cols_cap;
    char* arena;
    size_t arena_cap;
    SQLHSTMT bound_stmt;      /* the statement whose columns were bound last */
    unsigned long bound_cols; /* how many */
    int bound_resnum;         /* for which of its results */
    bool same_text;           /* the text in progress is the one bound last */
    char* last_text;          /* the last text run directly (to tell it again) */
    unsigned long last_length;
    unsigned long last_cap;

    /* Prepared statements of qdl_query_params, by text, and one that is
     * not kept (released when its text ends). */
    odbcprep* cache;
    odbcprep once;
    unsigned long cached;
    unsigned long uses;

    /* qdl_cancel's view: the statement handle that runs (or last ran) a
     * text, guarded against being released while it is cancelled. */
    std::mutex cancel_mu;
    SQLHSTMT running;
};

/* Private helpers, declared here for the fuzz target (tests/fuzz/odbc_texts.cpp). */

/* Appends `key={value};` to a connection string, a '}' in the value written
 * twice (may throw std::bad_alloc). */
void odbc_priv_attribute(std::string& out, const char* key, const char* value);

/* Blanks the comments of an SQLite text, keeping its quoted texts and names. */
void odbc_priv_blank_comments(std::string& text);

extern "C" {
QDLDRV_DECLARE_BACKEND(odbc);
QDLDRV_DECLARE_EXT(odbc);
}

#endif /* QUENDAL_ODBCBACKEND_H */
