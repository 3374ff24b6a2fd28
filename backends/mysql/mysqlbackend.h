/*
 * MySQL backend: MySQL and MariaDB servers through the MySQL client API
 * (MariaDB Connector/C).  "host" is a host name or address, or, when it
 * begins with '/', the path of the server's unix socket; "port" is a
 * decimal port number (empty or null: the library's default).
 */
#ifndef QUENDAL_MYSQLBACKEND_H
#define QUENDAL_MYSQLBACKEND_H

#include "qdldrv.h"

#include <mysql.h>
#include <pthread.h>

/* Private connection record (aux); generic holds the MYSQL record, which
 * exists from init to finish, connected or not. */
struct myconn {
    char* host;          /* own copy of the host text, or null */
    unsigned int port;   /* 0: the library's choice */
    unsigned long flags; /* client flags for mysql_real_connect */
    char* mode;          /* own copy of the SQL mode; null: the server's mode plus ANSI;
                            empty: no mode statement */
    int tls;             /* qdltls value for the next bind */
    int first;           /* 1 from a successful query until result took its first result */

    unsigned int timeout;        /* connect timeout in seconds; 0: the library's default */
    int closed;                  /* the MYSQL record could not be initialised again */
    unsigned int err;            /* number of a failure kept here because the record was
                                    reset; 0: none */
    char msg[MYSQL_ERRMSG_SIZE]; /* its text */
    char sqlstate[6];            /* and its SQLSTATE */
    int stmt_ms;                 /* statement time limit asked for (ms; -1: never set) */
    int stmt_ms_sent;            /* the limit the session has (-1: the server's default) */
    int waiting;                 /* a result read suspended by qdl_result's time limit:
                                    0 none, 1 the first result, 2 a later one */
    int wait_status;             /* the MYSQL_WAIT_* bits it waits for */
    int nonblock;                /* MYSQL_OPT_NONBLOCK is set on the record */
    qdl_notice_fn notice;        /* receiver of the server's warnings, or null */
    void* notice_arg;
    char* text; /* qdl_query_params' statement text, grown as needed */
    size_t text_size;
    const void* text_charset; /* the character set last judged for reading texts */
    int text_scannable;       /* its answer */
    void* spare;              /* a finished result record, kept for the next result */

    /* What qdl_cancel needs, guarded by `lock` (cancel runs in other
     * threads).  The password lives here, in memory only, from a
     * successful bind to unbind or finish, which wipe it. */
    pthread_mutex_t lock;
    int running;             /* a text is in progress on the server (atomic) */
    unsigned long thread_id; /* the session's thread id; 0: not bound */
    char* user;              /* copies of the login, for the cancel connection */
    char* password;
    size_t password_len;
    int tls_used;               /* the session is encrypted */
    unsigned int login_timeout; /* its connect time limit */
};

/* Private result record (aux); generic holds the MYSQL_RES, null for a
 * statement without columns. */
struct myres {
    MYSQL_ROW row;          /* current row; null before the first fetch and after the last */
    MYSQL_FIELD* fields;    /* column descriptions; null without columns */
    unsigned long* lengths; /* byte lengths of the current row's values; null without a row */
    unsigned long columns;  /* number of columns; 0 for a statement without columns */
    int streamed;           /* rows come from the server one by one (mysql_use_result) */
    uint64_t affected;      /* rows changed (or, stored, given) by the statement */
};

/* For the tests (a fuzz target): the placeholders of `text` as
 * qdl_query_params reads it in a session with or without backslash
 * escapes; their offsets go to at[0..max).  Answers their number, or -1
 * for a text qdl_query_params refuses (several statements, an executable
 * comment, a backslash inside "..." where backslashes escape). */
long mysql_priv_placeholders(const char* text, size_t len, bool backslash, size_t* at, size_t max);

extern "C" {
QDLDRV_DECLARE_BACKEND(mysql);
QDLDRV_DECLARE_EXT(mysql);
}

#endif /* QUENDAL_MYSQLBACKEND_H */
