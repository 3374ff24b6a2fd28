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

/* Private connection record (aux); generic holds the MYSQL record, which
 * exists from init to finish, connected or not. */
struct myconn {
    char* host;           /* own copy of the host text, or null */
    unsigned int port;    /* 0: the library's choice */
    unsigned long flags;  /* client flags for mysql_real_connect */
    char* mode;           /* own copy of the SQL mode; null: "ANSI"; empty: no mode statement */
    int tls;              /* qdltls value for the next bind */
    int first;            /* 1 from a successful query until result took its first result */
    unsigned int timeout; /* connect timeout in seconds; 0: the library's default */
    int closed;           /* the MYSQL record could not be initialised again after mysql_close */
    unsigned int err;     /* number of a failure kept here because the record was reset; 0: none */
    char msg[MYSQL_ERRMSG_SIZE]; /* its text */
};

/* Private result record (aux); generic holds the MYSQL_RES, null for a
 * statement without columns. */
struct myres {
    MYSQL_ROW row;          /* current row; null before the first fetch and after the last */
    MYSQL_FIELD* fields;    /* column descriptions; null without columns */
    unsigned long* lengths; /* byte lengths of the current row's values; null without a row */
    unsigned long columns;  /* number of columns; 0 for a statement without columns */
    int streamed;           /* rows come from the server one by one (mysql_use_result) */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(mysql);
}

#endif /* QUENDAL_MYSQLBACKEND_H */
