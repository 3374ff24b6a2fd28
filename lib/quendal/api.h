/*
 * Quendal public C interface.
 *
 * An application opens a connection with qdl_init() by naming a backend,
 * logs in with qdl_bind(), sends SQL text with qdl_query() and reads the
 * answers result by result (qdl_result) and row by row (qdl_row_fetch).
 * Every int (and ssize_t) function returns 0 or a non-negative status on
 * success and a negated qdlerr code on failure.  Texts handed out by the
 * library are owned by it; the caller never frees them.
 *
 * The library keeps the state of every connection and result and refuses,
 * with -QDL_ERR_PARAM (class 1, recoverable) and before the backend sees
 * it, any call that state does not allow:
 * - a connection is bound from a successful qdl_bind() to a successful
 *   qdl_unbind(); qdl_bind() while bound, and qdl_query() or
 *   qdl_query_params() while not bound, are refused;
 * - a text is in progress from a successful qdl_query() (or
 *   qdl_query_params()) until qdl_result() answers QDL_RES_DONE or a
 *   failure, or until qdl_unbind(); a second qdl_query() meanwhile is
 *   refused and the text in progress stays readable to its end;
 *   qdl_result() without a text in progress answers QDL_RES_DONE;
 * - at most one result is open (from the qdl_result() that produced it to
 *   its successful qdl_result_finish()); qdl_result() while one is open is
 *   refused and leaves it untouched, and so are qdl_unbind() and
 *   qdl_finish(); qdl_unbind() with a text in progress but no open result
 *   succeeds and drops the rest of the text;
 * - a result has a current row from a qdl_row_fetch() that answered
 *   QDL_ROW_NEXT until the next qdl_row_fetch().
 * Different connections may be used from different threads at once where
 * QDL_OPT_THREAD_SAFE reads 1 (every backend of this library); one
 * connection, and everything made from it, by one thread at a time, except
 * for qdl_cancel().
 *
 * This header is valid C and C++.
 */
#ifndef QUENDAL_API_H
#define QUENDAL_API_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#if defined(_WIN32)
#  define QDL_API __declspec(dllimport)
#elif defined(__GNUC__)
#  define QDL_API __attribute__((visibility("default")))
#else
#  define QDL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handles: incomplete types, only ever held and passed by pointer. */
typedef struct qdl_t qdl_t;               /* one connection: qdl_init .. qdl_finish */
typedef struct qdl_result_t qdl_result_t; /* one result: qdl_result .. qdl_result_finish */
typedef struct qdl_lo_t qdl_lo_t;         /* one open large object: qdl_lo_open .. qdl_lo_close */

/* Capability sets, asked with qdl_capabilities(). */
typedef enum {
    QDL_CAP_BASIC = 0, /* connect, bind, options, errors, escaping, queries, results */
    QDL_CAP_LO = 1     /* large objects: qdl_lo_open .. qdl_lo_write */
} qdlcap;

/* Authentication methods of qdl_bind(). */
typedef enum {
    QDL_BIND_SIMPLE = 0 /* user name and password; the only method */
} qdlbind;

/* Error codes; functions return them negated (-QDL_ERR_PARAM). */
typedef enum {
    QDL_ERR_SUCCESS = 0,  /* no error */
    QDL_ERR_BACKEND = 1,  /* client library or server failed: qdl_error(h, -1) tells */
    QDL_ERR_NOCAP = 2,    /* unknown capability */
    QDL_ERR_PARAM = 3,    /* missing or out-of-range argument, missing backend state, or a
                             call the connection's state does not allow (see below) */
    QDL_ERR_NOMEM = 4,    /* out of memory */
    QDL_ERR_SIZE = 5,     /* buffer too small, or a built name or text too long */
    QDL_ERR_NOTEXIST = 6, /* the backend library could not be loaded */
    QDL_ERR_NOOP = 7,     /* the backend library lacks the entry point, or was built for
                             another version of the backend contract */
    QDL_ERR_OPTION = 8,   /* option unknown to the backend */
    QDL_ERR_OPTRO = 9,    /* option can only be read */
    QDL_ERR_OPTWR = 10,   /* value cannot be set for this option */
    QDL_ERR_RESULT = 11,  /* waiting for a result failed */
    QDL_ERR_NOTSUP = 12,  /* valid request, not supported by this backend */
    QDL_ERR_HANDLE = 13   /* handle, its operation table, or the operation itself missing */
} qdlerr;

/* Status of qdl_result(). */
typedef enum {
    QDL_RES_DONE = 0,    /* every result of the text delivered; nothing produced */
    QDL_RES_TIMEOUT = 1, /* nothing arrived within the wait; call again */
    QDL_RES_NOROWS = 2,  /* a statement without rows; a result may be produced */
    QDL_RES_ROWS = 3     /* a row set; read it with qdl_row_fetch() */
} qdlres;

/* Status of qdl_row_fetch(). */
typedef enum {
    QDL_ROW_DONE = 0, /* no further row */
    QDL_ROW_NEXT = 1  /* the next row is current */
} qdlrow;

/* Portable column types of qdl_column_type(). */
typedef enum {
    QDL_TYPE_BOOLEAN = 0,
    QDL_TYPE_SMALLINT = 1,
    QDL_TYPE_INTEGER = 2,
    QDL_TYPE_BIGINT = 3,
    QDL_TYPE_DECIMAL = 7,
    QDL_TYPE_REAL = 8,
    QDL_TYPE_DOUBLE = 9,
    QDL_TYPE_FLOAT = 15,
    QDL_TYPE_CHAR = 16,
    QDL_TYPE_NCHAR = 17,
    QDL_TYPE_VARCHAR = 18,
    QDL_TYPE_NVARCHAR = 19,
    QDL_TYPE_CLOB = 32,
    QDL_TYPE_NCLOB = 33,
    QDL_TYPE_XML = 34,
    QDL_TYPE_BLOB = 47,
    QDL_TYPE_TIME = 48,
    QDL_TYPE_TIMETZ = 49,
    QDL_TYPE_TIMESTAMP = 50,
    QDL_TYPE_TIMESTAMPTZ = 51,
    QDL_TYPE_DATE = 52,
    QDL_TYPE_INTERVAL = 53,
    QDL_TYPE_ARRAY = 64,
    QDL_TYPE_MULTISET = 65,
    QDL_TYPE_DATALINK = 80,
    QDL_TYPE_UNKNOWN = 255 /* not classified; never negative */
} qdltype;

/*
 * Options of qdl_get_option() / qdl_set_option().  The value points to an
 * int, except QDL_OPT_MODE when set (a NUL-terminated string).  Reading an
 * option from QDL_OPT_TLS upwards tells whether the backend supports it.
 */
typedef enum {
    QDL_OPT_API_VERSION = 0,       /* backend contract version (10200); read only */
    QDL_OPT_THREAD_SAFE = 1,       /* nonzero when the client library is thread safe; read only */
    QDL_OPT_LIB_VERSION = 2,       /* core library version (10404); read only, needs no handle */
    QDL_OPT_TLS = 16,              /* a qdltls value, before qdl_bind */
    QDL_OPT_MULTI_STATEMENTS = 32, /* 1 allows several statements in one text, before qdl_bind */
    QDL_OPT_PAGED_RESULTS = 33,    /* results in chunks; backend-specific */
    QDL_OPT_COMPRESS = 34,         /* 1 compresses the traffic, before qdl_bind */
    QDL_OPT_MODE = 35,             /* session mode string (MySQL: an SQL mode) */
    QDL_OPT_CONNECT_TIMEOUT = 36,  /* connect time limit in seconds, before qdl_bind */
    QDL_OPT_STATEMENT_TIMEOUT = 37 /* statement time limit in milliseconds (0: none); see below */
} qdlopt;

/* Values of QDL_OPT_TLS. */
typedef enum {
    QDL_TLS_NEVER = 0, /* plain connection (default); pgsql leaves libpq's own default,
                          which tries TLS first */
    QDL_TLS_TRY = 1,   /* encrypt when the server agrees, else plain */
    QDL_TLS_ALWAYS = 2 /* encrypt or fail */
} qdltls;

/* ---- Connections ------------------------------------------------------ */

/*
 * Loads the backend named `backend` (a name such as "sqlite3", or the path
 * of a backend library) and creates a connection in *handle.  `host` and
 * `port` (may be null) are kept by the backend for qdl_bind(); no server is
 * contacted.  On failure *handle is null, or untouched when `handle` or
 * `backend` is null.  A library built for another version of the backend
 * contract is unloaded again and refused with -QDL_ERR_NOOP.  The caller
 * ends the connection with qdl_finish().
 */
QDL_API int qdl_init(qdl_t** handle, const char* backend, const char* host, const char* port);

/*
 * Why the last qdl_init() of this thread could not load its backend: the
 * dynamic linker's reason for each name tried, "" when nothing failed.
 * Owned by the library, valid until the next qdl_init() of this thread.
 */
QDL_API const char* qdl_load_error(void);

/* The directory in which qdl_init() looks for backends last (with a
 * trailing '/'; "" when it cannot be told).  Owned by the library. */
QDL_API const char* qdl_backend_dir(void);

/*
 * Connects and logs in to `database` (must not be null) as `who` with the
 * credential `cred`; `method` is a qdlbind value.  The strings are used
 * during the call only.
 */
QDL_API int qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                     int method);

/* qdl_bind() with QDL_BIND_SIMPLE. */
QDL_API int qdl_bind_simple(qdl_t* handle, const char* database, const char* username,
                            const char* password);

/* Disconnects; the connection may be bound again or finished. */
QDL_API int qdl_unbind(qdl_t* handle);

/*
 * Ends the connection and lets go of its backend library (the backends
 * this project builds stay mapped for the rest of the process once loaded,
 * because their client libraries cannot be unloaded safely).  On success
 * the handle is gone; on failure (for example while still bound, for some
 * backends) it stays valid and the call may be repeated.
 */
QDL_API int qdl_finish(qdl_t* handle);

/* 1 when the backend offers the capability set `cap` (a qdlcap), else 0;
 * -QDL_ERR_HANDLE without a usable handle. */
QDL_API int qdl_capabilities(qdl_t* handle, unsigned int cap);

/*
 * Reads option `option` (a qdlopt) as an int through `value`.
 * QDL_OPT_LIB_VERSION is answered by the library itself, with any handle,
 * even a null one.
 */
QDL_API int qdl_get_option(qdl_t* handle, unsigned int option, void* value);

/* Sets option `option`; the value is read during the call only. */
QDL_API int qdl_set_option(qdl_t* handle, unsigned int option, void* value);

/*
 * The message text of `error`, a code as returned by any function here;
 * never null, never empty.  For -QDL_ERR_BACKEND it is the client
 * library's text of the last failure on the connection, or, where there is
 * none (no failure yet, or the client gave no text), the library's own
 * text for the code.  The text is owned by the library or backend and
 * stays valid until the next call on the connection; never free it.
 */
QDL_API const char* qdl_error(qdl_t* handle, int error);

/*
 * The class of `error`: negative when the connection is no longer usable
 * (unbind or finish it), positive when only the request failed, 0 for no
 * error.
 */
QDL_API int qdl_error_type(qdl_t* handle, int error);

/*
 * The SQLSTATE of the last backend failure on the connection (the one
 * qdl_error(handle, -1) describes): five characters, or "" when the
 * backend does not know it.  Never null; valid until the next call on the
 * connection.  Each backend's page says where its codes come from.
 */
QDL_API const char* qdl_error_sqlstate(qdl_t* handle);

/*
 * The server's or client library's own number for the last backend
 * failure on the connection (a MySQL error number, an ORA- number, an
 * SQLite extended result code, ...); 0 when there is none.
 */
QDL_API long qdl_error_native(qdl_t* handle);

/*
 * Escapes `fromlen` bytes of `from` for use inside a quoted SQL string
 * literal and writes them, NUL-terminated, to `to`.  On entry *tolen is the
 * size of `to`; on success it holds the length written without the NUL.
 * A buffer of 2 * fromlen + 1 bytes is always large enough; a smaller one
 * that does not fit gives -QDL_ERR_SIZE.
 */
QDL_API int qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                       unsigned long* tolen);

/*
 * Sends the statement text `query` of `length` bytes (0: up to its first
 * NUL).  The text may hold several statements where the backend allows it;
 * read what it yields with qdl_result().  The text is used during the call
 * only.  A backend whose client library would stop at a NUL byte inside
 * the given length refuses such a text with -QDL_ERR_PARAM before anything
 * is sent (its page says so); the others send it whole.
 */
QDL_API int qdl_query(qdl_t* handle, const char* query, unsigned long length);

/*
 * Sends one statement with `count` parameters: `query` (`length` bytes, 0:
 * up to its first NUL) holds `count` placeholders `?` outside quoted texts,
 * quoted names and comments.  values[i] is the text of parameter i, a null
 * pointer for SQL NULL; `lengths` may be null (each value up to its NUL) or
 * give each value's length in bytes.  Values travel as values: none can
 * end its literal or change the statement, whatever bytes it holds; where
 * the column's type needs it, the server converts the text as it converts
 * a quoted literal.  A placeholder count other than `count`, or a text of
 * more than one statement, is refused with -QDL_ERR_PARAM before anything
 * is sent, and so is a value the backend cannot carry (a NUL byte, on some
 * backends).  Read the results with qdl_result() as for qdl_query(); the
 * state rules above apply alike.  Where the client library keeps prepared
 * statements, running the same text again does not parse it again.  All
 * arguments are used during the call only.
 */
QDL_API int qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                             unsigned long count, const char* const* values,
                             const unsigned long* lengths);

/*
 * Asks the server to stop the statement running on the connection, if
 * any.  Safe to call from another thread while the connection's own thread
 * waits in the library (not while it finishes the connection), and, on the
 * backends whose pages say so, from a signal handler.  Answers 0 when a
 * request was made or nothing was running, a negated code when the request
 * could not be made.  A stopped statement ends in a failure of class 1; the
 * connection stays bound and usable with its session (temporary tables,
 * variables, the open transaction as the server leaves it).
 */
QDL_API int qdl_cancel(qdl_t* handle);

/*
 * QDL_OPT_STATEMENT_TIMEOUT (an int of milliseconds, 0 = none, set before
 * or after qdl_bind) limits the time from qdl_query() until the text's
 * last result has been read: a statement still running then is stopped as
 * by qdl_cancel() and fails with class 1; the connection stays usable.
 * Backends use the server's own limit where it has one; the others are
 * watched by one timer thread of the library, which runs only while some
 * connection has a limit set.  qdl_result()'s own `timeout` is another
 * matter: it only stops waiting.
 */

/* A receiver of the server's notices and warnings: called with `arg` and
 * the text from inside the library call that received it; the text is
 * valid during the call only. */
typedef void (*qdl_notice_fn)(void* arg, const char* text);

/*
 * From now on passes every notice or warning the server sends on the
 * connection to `fn` (a null `fn`: drops them, the default).  Answers
 * -QDL_ERR_NOTSUP where the backend has no notice channel.
 */
QDL_API int qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg);

/* ---- Results ---------------------------------------------------------- */

/*
 * Delivers the next result of the last text into *result (set to null
 * first).  Returns a qdlres: QDL_RES_ROWS or QDL_RES_NOROWS with a result
 * to be ended by qdl_result_finish() (for QDL_RES_NOROWS it may be null),
 * QDL_RES_TIMEOUT when nothing arrived within `timeout` (null: the
 * backend's own wait; call again), QDL_RES_DONE at the end.  `chunk` asks
 * for that many rows at a time (0: all at once) where the backend can.
 * Finish a result before asking for the next one.
 */
QDL_API int qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                       unsigned long chunk);

/*
 * Reads away any unread rows and releases the result.  On success the
 * result handle and everything handed out for it are gone.  A failure of
 * negative class (the connection is lost) releases it all the same; after
 * a failure of positive class the result stays open and the call may be
 * repeated.  A statement that fails while its rows are read away here is
 * answered by the next qdl_result(), which ends the text.
 */
QDL_API int qdl_result_finish(qdl_result_t* result);

/* qdl_result_finish() without the answer. */
QDL_API void qdl_result_free(qdl_result_t* result);

/* Makes the next row current: QDL_ROW_NEXT, QDL_ROW_DONE at the end, or a
 * negated error.  Values of the previous row become invalid.  A result
 * given as QDL_RES_NOROWS has no rows (QDL_ROW_DONE); after the end or a
 * failure, QDL_ROW_DONE again. */
QDL_API int qdl_row_fetch(qdl_result_t* result);

/* Rows changed by the result's statement itself: 0 for a statement that
 * changed none (an UPDATE that matched nothing, CREATE, BEGIN, whatever
 * ran before it), when unknown, or when unusable.  For a SELECT some
 * backends count the rows it gave (their pages say so), others answer 0. */
QDL_API uint64_t qdl_rows_affected(qdl_result_t* result);

/*
 * The server's command tag for the result's statement ("CREATE TABLE",
 * "INSERT 0 3") where the backend has one, else "".  Never null; owned by
 * the result.
 */
QDL_API const char* qdl_command_tag(qdl_result_t* result);

/* Number of columns; 0 for a result without rows or an unusable handle. */
QDL_API unsigned long qdl_column_count(qdl_result_t* result);

/* Name of column `pos` (from 0), owned by the result; null when unusable
 * or when `pos` is not below qdl_column_count(). */
QDL_API const char* qdl_column_name(qdl_result_t* result, unsigned long pos);

/* The qdltype of column `pos`, or a negated error; QDL_TYPE_UNKNOWN when
 * `pos` is not below qdl_column_count(). */
QDL_API int qdl_column_type(qdl_result_t* result, unsigned long pos);

/* Length in bytes (without terminator) of field `pos` of the current row;
 * 0 without a current row or when `pos` is not below qdl_column_count(). */
QDL_API unsigned long qdl_field_length(qdl_result_t* result, unsigned long pos);

/*
 * Value of field `pos` of the current row: a pointer into the result's own
 * memory, valid until the next qdl_row_fetch() or qdl_result_finish() of
 * this result; null for SQL NULL, without a current row (before the first
 * fetch, after the last), when `pos` is not below qdl_column_count(), or
 * with an unusable handle.
 */
QDL_API const char* qdl_field_value(qdl_result_t* result, unsigned long pos);

/* ---- Large objects ---------------------------------------------------- */

/*
 * Opens the large object named by `value`, a field value of the current
 * row of `result` (without a current row: -QDL_ERR_PARAM), into *lo.
 * Close it with qdl_lo_close() before the result is finished.
 */
QDL_API int qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value);

/* Closes the large object; on success the handle is gone. */
QDL_API int qdl_lo_close(qdl_lo_t* lo);

/* Reads at most `buflen` bytes into `buffer`: their number, 0 at the end,
 * or a negated error. */
QDL_API ssize_t qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen);

/* Appends `buflen` bytes of `buffer`: the number written or a negated error. */
QDL_API ssize_t qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen);

#ifdef __cplusplus
}
#endif

#endif /* QUENDAL_API_H */
