/*
 * SQLite3 backend: the basic operations and sqlite3_qdl_basic_ops.
 *
 * A text is copied at query; each result call prepares the next statement
 * of it and steps it once, so a statement has run to its first row before
 * its result is handed out.  The code of that first step waits in sconn
 * for the first row_fetch.
 */
#include "sqlite3backend.h"

#include "qdlsql.h"

#include <cstdlib>
#include <cstring>

namespace {

// Messages for the time no database is open (sqlite3_errmsg needs one).
const char* const sqlite3_qdl_errmsg[] = {
    "Unknown error",
    "Invalid parameter",
    "Opening database failed",
};

sconn* conn_of(qdl_t* handle)
{
    return static_cast<sconn*>(handle->aux);
}

sconn* conn_of(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : conn_of(result->handle);
}

sqlite3_stmt* stmt_of(qdl_result_t* result)
{
    return static_cast<sqlite3_stmt*>(result->generic);
}

// A result record with the statement's column count beside it, allocated
// as one block, so that the field operations check positions without a
// call into SQLite for every field.
struct sres {
    qdl_result_t result; // first: the record handed out
    unsigned long columns;
};

// True when `pos` names a column of the result's statement.
bool column_ok(qdl_result_t* result, unsigned long pos)
{
    return pos < reinterpret_cast<sres*>(result)->columns;
}

void drop_text(sconn* c)
{
    free(c->stmt);
    c->stmt = nullptr;
    c->tail = nullptr;
    c->length = 0;
}

// Prepares the next statement of the text into c->res, skipping pieces
// that hold no statement (blanks, comments, lone semicolons).  Leaves
// c->res null when the text is used up.  Returns the SQLite code.
int prepare_next(sqlite3* db, sconn* c)
{
    while (c->res == nullptr && c->length > 0) {
        const char* start = c->tail;
        const char* next = nullptr;
        int len =
            c->length > static_cast<unsigned long>(INT32_MAX) ? -1 : static_cast<int>(c->length);
        c->err = sqlite3_prepare_v2(db, start, len, &c->res, &next);
        if (c->err != SQLITE_OK)
            return c->err;
        if (next == nullptr || next <= start)
            next = start + c->length;
        c->length -= static_cast<unsigned long>(next - start);
        c->tail = const_cast<char*>(next);
    }
    return SQLITE_OK;
}

} // namespace

extern "C" {

int sqlite3_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    sconn* c = static_cast<sconn*>(calloc(1, sizeof(sconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    handle->generic = nullptr;
    if (host != nullptr) {
        size_t len = strlen(host);
        c->path = static_cast<char*>(malloc(len + 1));
        if (c->path == nullptr) {
            free(c);
            return -QDL_ERR_NOMEM;
        }
        memcpy(c->path, host, len + 1);
        c->pathlen = static_cast<int>(len);
    }
    handle->aux = c;
    return 0;
}

int sqlite3_qdl_bind(qdl_t* handle, const char* database, const char* /*who*/, const char* /*cred*/,
                     int method)
{
    sconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    if (database != nullptr) {
        size_t len = strlen(database);
        char* path =
            static_cast<char*>(realloc(c->path, static_cast<size_t>(c->pathlen) + len + 1));
        if (path == nullptr)
            return -QDL_ERR_NOMEM;
        memcpy(path + c->pathlen, database, len + 1);
        c->path = path;
    }
    if (c->path == nullptr)
        return -QDL_ERR_PARAM; // neither a host nor a database: nothing to open
    sqlite3* db = nullptr;
    c->err = sqlite3_open(c->path, &db);
    if (c->err != SQLITE_OK) {
        sqlite3_close(db); // open hands out a handle even when it fails
        return -QDL_ERR_BACKEND;
    }
    handle->generic = db;
    return 0;
}

int sqlite3_qdl_unbind(qdl_t* handle)
{
    sconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->res != nullptr) {
        sqlite3_finalize(c->res);
        c->res = nullptr;
    }
    drop_text(c);
    int pending = c->err;
    c->err = sqlite3_close(static_cast<sqlite3*>(handle->generic));
    if (c->err != SQLITE_OK) {
        // Results still open: the database stays, and so does the first
        // step an open result has not fetched yet.  The failure itself is
        // on the connection (sqlite3_errcode).
        c->err = pending;
        return -QDL_ERR_BACKEND;
    }
    handle->generic = nullptr;
    return 0;
}

int sqlite3_qdl_finish(qdl_t* handle)
{
    sconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    // Finished while bound: close the database first, or it would stay
    // open with nothing left to reach it.  With results still open that
    // fails, and the connection stays as it is.
    if (handle->generic != nullptr && sqlite3_qdl_unbind(handle) < 0)
        return -QDL_ERR_BACKEND;
    free(c->path);
    free(c);
    handle->aux = nullptr;
    return 0;
}

int sqlite3_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    (void)handle;
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
        *out = sqlite3_threadsafe() != 0 ? 1 : 0;
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 0;
        return 0;
    case QDL_OPT_MULTI_STATEMENTS:
        *out = 1;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int sqlite3_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    (void)handle;
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_MULTI_STATEMENTS:
        // Several statements per text are always allowed.
        return *static_cast<const int*>(value) == 1 ? 0 : -QDL_ERR_OPTWR;
    case QDL_OPT_TLS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        return -QDL_ERR_OPTWR;
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* sqlite3_qdl_error(qdl_t* handle)
{
    if (handle->generic != nullptr)
        return sqlite3_errmsg(static_cast<sqlite3*>(handle->generic));
    sconn* c = conn_of(handle);
    if (c == nullptr)
        return sqlite3_qdl_errmsg[1];
    if (c->err == SQLITE_CANTOPEN)
        return sqlite3_qdl_errmsg[2];
    return sqlite3_qdl_errmsg[0];
}

int sqlite3_qdl_error_type(qdl_t* handle)
{
    int code;
    if (handle->generic != nullptr)
        code = sqlite3_errcode(static_cast<sqlite3*>(handle->generic));
    else if (conn_of(handle) != nullptr)
        code = conn_of(handle)->err;
    else
        return -1;
    switch (code) {
    case SQLITE_OK:
        return 0;
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
        return -1;
    default:
        return code < 0 ? 0 : 1; // -1 marks a handed-out first step, not an error
    }
}

int sqlite3_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                       unsigned long* tolen)
{
    (void)handle;
    // A backslash is an ordinary character in SQLite's string literals.
    return qdl_escape_standard(from, fromlen, to, tolen);
}

int sqlite3_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    sconn* c = conn_of(handle);
    if (query == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr)
        return -QDL_ERR_NOMEM;
    memcpy(copy, query, length);
    copy[length] = '\0';
    if (c->res != nullptr) { // a statement left pending by an earlier text
        sqlite3_finalize(c->res);
        c->res = nullptr;
    }
    free(c->stmt);
    c->stmt = copy;
    c->tail = copy;
    c->length = length;
    return 0;
}

int sqlite3_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                       unsigned long /*chunk*/)
{
    sconn* c = conn_of(handle);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    if (c->length == 0 && c->res == nullptr)
        return QDL_RES_DONE;
    sqlite3* db = static_cast<sqlite3*>(handle->generic);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    if (timeout != nullptr)
        sqlite3_busy_timeout(db,
                             static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000));

    if (c->res == nullptr) {
        int code = prepare_next(db, c);
        // Preparing reads the schema, so a lock held elsewhere can stop it
        // as it can stop a step: the text stays, and the next call retries.
        if (code == SQLITE_BUSY)
            return QDL_RES_TIMEOUT;
        if (code != SQLITE_OK) {
            drop_text(c);
            return -QDL_ERR_BACKEND;
        }
        if (c->res == nullptr) { // only blanks or comments were left
            drop_text(c);
            return QDL_RES_DONE;
        }
    }

    c->err = sqlite3_step(c->res);
    if (c->err == SQLITE_BUSY || c->err == SQLITE_IOERR_BLOCKED)
        return QDL_RES_TIMEOUT; // the statement stays pending; the next call steps it again
    if (c->length == 0)
        drop_text(c);
    if (c->err != SQLITE_ROW && c->err != SQLITE_DONE && c->err != SQLITE_OK) {
        // The statement failed when run: its message stays on the
        // connection, and the rest of the text is dropped.
        sqlite3_finalize(c->res);
        c->res = nullptr;
        drop_text(c);
        return -QDL_ERR_BACKEND;
    }

    sres* r = static_cast<sres*>(calloc(1, sizeof(sres)));
    if (r == nullptr) {
        sqlite3_finalize(c->res);
        c->res = nullptr;
        return -QDL_ERR_NOMEM;
    }
    r->result.generic = c->res;
    r->columns = static_cast<unsigned long>(sqlite3_column_count(c->res));
    c->res = nullptr;
    *result = &r->result;
    return r->columns >= 1 ? QDL_RES_ROWS : QDL_RES_NOROWS;
}

int sqlite3_qdl_result_finish(qdl_result_t* result)
{
    if (conn_of(result) == nullptr)
        return -QDL_ERR_PARAM;
    if (result->generic != nullptr)
        sqlite3_finalize(stmt_of(result));
    free(result);
    return 0;
}

int sqlite3_qdl_row_fetch(qdl_result_t* result)
{
    sconn* c = conn_of(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    int code;
    if (c->err != -1) {
        code = c->err; // the first step was made by result
        c->err = -1;
    } else {
        // A statement that has run to its end must not be stepped again:
        // SQLite would reset it and run it once more (an insert twice).
        sqlite3_stmt* st = stmt_of(result);
        code = st == nullptr || !sqlite3_stmt_busy(st) ? SQLITE_DONE : sqlite3_step(st);
    }
    switch (code) {
    case SQLITE_ROW:
        return QDL_ROW_NEXT;
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_MISUSE:
        return QDL_ROW_DONE;
    default:
        return -QDL_ERR_BACKEND;
    }
}

uint64_t sqlite3_qdl_rows_affected(qdl_result_t* result)
{
    if (result->handle == nullptr || result->handle->generic == nullptr)
        return 0;
    return static_cast<uint64_t>(sqlite3_changes64(static_cast<sqlite3*>(result->handle->generic)));
}

unsigned long sqlite3_qdl_column_count(qdl_result_t* result)
{
    return reinterpret_cast<sres*>(result)->columns;
}

const char* sqlite3_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    if (!column_ok(result, pos))
        return nullptr;
    return sqlite3_column_name(stmt_of(result), static_cast<int>(pos));
}

int sqlite3_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    if (!column_ok(result, pos))
        return QDL_TYPE_UNKNOWN;
    switch (sqlite3_column_type(stmt_of(result), static_cast<int>(pos))) {
    case SQLITE_INTEGER:
        return QDL_TYPE_BIGINT;
    case SQLITE_FLOAT:
        return QDL_TYPE_DOUBLE;
    case SQLITE_TEXT:
        return QDL_TYPE_CLOB;
    case SQLITE_BLOB:
        return QDL_TYPE_BLOB;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long sqlite3_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    if (!column_ok(result, pos))
        return 0;
    return static_cast<unsigned long>(sqlite3_column_bytes(stmt_of(result), static_cast<int>(pos)));
}

const char* sqlite3_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    if (!column_ok(result, pos))
        return nullptr;
    sqlite3_stmt* st = stmt_of(result);
    int col = static_cast<int>(pos);
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_BLOB: {
        // Bytes as stored; an empty blob is an empty value, not NULL.
        const void* p = sqlite3_column_blob(st, col);
        return p != nullptr ? static_cast<const char*>(p) : "";
    }
    default:
        // Numbers and text in their NUL-terminated text form.
        return reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    }
}

const qdl_basic_ops sqlite3_qdl_basic_ops = {
    sqlite3_qdl_init,          /* init: keeps host as the path prefix */
    sqlite3_qdl_bind,          /* bind: opens host + database */
    sqlite3_qdl_unbind,        /* unbind: closes the database */
    sqlite3_qdl_finish,        /* finish: frees the private record */
    sqlite3_qdl_get_option,    /* get_option */
    sqlite3_qdl_set_option,    /* set_option */
    sqlite3_qdl_error,         /* error: sqlite3_errmsg, or our own text while closed */
    sqlite3_qdl_error_type,    /* error_type: by SQLite result code */
    sqlite3_qdl_escape,        /* escape: quotes doubled, backslashes kept */
    sqlite3_qdl_query,         /* query: stores a copy of the text */
    sqlite3_qdl_result,        /* result: prepares and steps the next statement */
    sqlite3_qdl_result_finish, /* result_finish: finalizes the statement */
    sqlite3_qdl_row_fetch,     /* row_fetch: steps the statement */
    sqlite3_qdl_rows_affected, /* rows_affected: sqlite3_changes64 */
    sqlite3_qdl_column_count,  /* column_count */
    sqlite3_qdl_column_name,   /* column_name */
    sqlite3_qdl_column_type,   /* column_type: storage class of the current value */
    sqlite3_qdl_field_length,  /* field_length: bytes of the value */
    sqlite3_qdl_field_value,   /* field_value: text form, or blob bytes; null for NULL */
};

} // extern "C"
