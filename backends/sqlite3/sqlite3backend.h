/*
 * SQLite3 backend: database files through the SQLite 3 library.  "host"
 * is a directory prefix joined to the database name as it stands; a text
 * may hold several statements, prepared and run one by one.
 */
#ifndef QUENDAL_SQLITE3BACKEND_H
#define QUENDAL_SQLITE3BACKEND_H

#include "qdldrv.h"

#include <sqlite3.h>

/* Private connection record (aux); generic holds the sqlite3*. */
struct sconn {
    sqlite3_stmt* res;    /* statement being prepared/stepped by result, not yet handed out */
    char* path;           /* host text, followed after bind by the database name */
    int pathlen;          /* length of the host text at the start of path */
    char* stmt;           /* own NUL-terminated copy of the last text; null when none is left */
    char* tail;           /* start of the not yet prepared rest, inside stmt */
    unsigned long length; /* length of that rest; 0 when the text is used up */
    int err;              /* last SQLite code seen; -1 once the first step was handed out */
};

extern "C" {
QDLDRV_DECLARE_BACKEND(sqlite3);
}

#endif /* QUENDAL_SQLITE3BACKEND_H */
