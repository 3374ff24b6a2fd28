/*
 * MySQL backend: the basic operations and mysql_qdl_basic_ops.
 *
 * A text is sent whole by query and runs on the server at once; result
 * takes its results one by one, the first without mysql_next_result and
 * every later one with it.  chunk 0 stores a row set in client memory,
 * any other chunk streams it from the server row by row.
 *
 * Connector/C wipes a MYSQL record's options and frees its internals in
 * mysql_close, so after every close the record is initialised again and
 * bind applies the options kept in myconn.  A failure that must outlive
 * that reset is copied into myconn (err, msg).
 */
#include "mysqlbackend.h"

#include <errmsg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Flags every connection starts with: an update reports the rows it
// matched, and a failed connect keeps the options set on the record.
constexpr unsigned long mysql_priv_start_flags = CLIENT_FOUND_ROWS | CLIENT_REMEMBER_OPTIONS;

constexpr char mysql_priv_mode_head[] = "SET SESSION sql_mode='";
constexpr size_t mysql_priv_mode_head_len = sizeof mysql_priv_mode_head - 1;

// Connections initialised by init and not yet finished; the client
// library's global state is released when the last one is finished.
int mysql_counter = 0;

struct mysql_priv_free {
    void operator()(void* p) const { free(p); }
};

myconn* mysql_priv_conn(qdl_t* handle)
{
    return static_cast<myconn*>(handle->aux);
}

// The usable MYSQL record of a connection, or null.
MYSQL* mysql_priv_db(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr || c->closed)
        return nullptr;
    return static_cast<MYSQL*>(handle->generic);
}

myres* mysql_priv_res(qdl_result_t* result)
{
    return static_cast<myres*>(result->aux);
}

MYSQL_RES* mysql_priv_set(qdl_result_t* result)
{
    return static_cast<MYSQL_RES*>(result->generic);
}

// Column `pos` of a result with columns, or null.
const MYSQL_FIELD* mysql_priv_field(qdl_result_t* result, unsigned long pos)
{
    myres* m = mysql_priv_res(result);
    if (m == nullptr || m->fields == nullptr || pos >= m->columns)
        return nullptr;
    return &m->fields[pos];
}

// Keeps a failure in myconn, for the time the record is reset.
void mysql_priv_keep(myconn* c, unsigned int err, const char* msg)
{
    c->err = err;
    strncpy(c->msg, msg, sizeof c->msg - 1);
    c->msg[sizeof c->msg - 1] = '\0';
}

// Closes the server connection and makes the record ready for the next
// bind.  mysql_init can only fail for memory; bind then tries again.
void mysql_priv_close(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (!c->closed)
        mysql_close(db);
    c->closed = mysql_init(db) == nullptr;
}

// Closes a connection whose bind failed after connecting, keeping the
// library's account of the failure.
int mysql_priv_fail_bound(qdl_t* handle, int code)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c->err == 0)
        mysql_priv_keep(c, mysql_errno(db), mysql_error(db));
    mysql_priv_close(handle);
    return code;
}

// One connect attempt; TLS is asked for when `tls` is set.  The client
// flag alone is not enough for Connector/C (a server with TLS refuses the
// handshake): the library's own TLS switch is set with it.
bool mysql_priv_connect(MYSQL* db, myconn* c, const char* database, const char* who,
                        const char* cred, bool tls)
{
    my_bool use = tls ? 1 : 0;
    if (mysql_options(db, MYSQL_OPT_SSL_ENFORCE, &use) != 0)
        return false;
    if (tls)
        c->flags |= CLIENT_SSL;
    else
        c->flags &= ~static_cast<unsigned long>(CLIENT_SSL);
    const char* host = c->host;
    const char* socket = nullptr;
    if (host != nullptr && host[0] == '/') {
        socket = host;
        host = nullptr;
    }
    return mysql_real_connect(db, host, who, cred, database, c->port, socket, c->flags) != nullptr;
}

// Sends "SET SESSION sql_mode='<mode>'" with the mode escaped by the
// connection's own rules, so that a mode text cannot end the literal.
int mysql_priv_set_mode(MYSQL* db, const char* mode)
{
    size_t len = strlen(mode);
    std::unique_ptr<char, mysql_priv_free> stmt(
        static_cast<char*>(malloc(mysql_priv_mode_head_len + 2 * len + 2)));
    if (stmt == nullptr)
        return -QDL_ERR_NOMEM;
    char* p = stmt.get();
    memcpy(p, mysql_priv_mode_head, mysql_priv_mode_head_len);
    unsigned long n = mysql_real_escape_string(db, p + mysql_priv_mode_head_len, mode, len);
    if (n == static_cast<unsigned long>(-1))
        return -QDL_ERR_PARAM;
    unsigned long total = mysql_priv_mode_head_len + n;
    p[total++] = '\'';
    p[total] = '\0';
    if (mysql_real_query(db, p, total) != 0)
        return -QDL_ERR_BACKEND;
    if (mysql_field_count(db) != 0) {
        MYSQL_RES* set = mysql_store_result(db);
        if (set == nullptr)
            return -QDL_ERR_BACKEND;
        mysql_free_result(set);
    }
    return 0;
}

// Reads an int option value that must be 0 or 1 into a client flag.
int mysql_priv_flag_option(myconn* c, const void* value, unsigned long flag)
{
    int v = *static_cast<const int*>(value);
    if (v == 1)
        c->flags |= flag;
    else if (v == 0)
        c->flags &= ~flag;
    else
        return -QDL_ERR_OPTWR;
    return 0;
}

} // namespace

extern "C" {

int mysql_qdl_init(qdl_t* handle, const char* host, const char* port)
{
    unsigned long number = 0;
    if (port != nullptr && port[0] != '\0') {
        // Digits only: strtoul would also take blanks and a sign.
        if (port[0] < '0' || port[0] > '9')
            return -QDL_ERR_PARAM;
        char* end = nullptr;
        errno = 0;
        number = strtoul(port, &end, 10);
        if (*end != '\0' || errno == ERANGE || number > 65535)
            return -QDL_ERR_PARAM;
    }
    myconn* c = static_cast<myconn*>(calloc(1, sizeof(myconn)));
    if (c == nullptr)
        return -QDL_ERR_NOMEM;
    if (host != nullptr) {
        size_t len = strlen(host);
        c->host = static_cast<char*>(malloc(len + 1));
        if (c->host == nullptr) {
            free(c);
            return -QDL_ERR_NOMEM;
        }
        memcpy(c->host, host, len + 1);
    }
    MYSQL* db = static_cast<MYSQL*>(calloc(1, sizeof(MYSQL)));
    if (db == nullptr || mysql_init(db) == nullptr) {
        free(db);
        free(c->host);
        free(c);
        return -QDL_ERR_NOMEM;
    }
    c->port = static_cast<unsigned int>(number);
    c->flags = mysql_priv_start_flags;
    c->tls = QDL_TLS_NEVER;
    handle->generic = db;
    handle->aux = c;
    ++mysql_counter;
    return 0;
}

int mysql_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                   int method)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    c->err = 0;
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c->closed) {
        if (mysql_init(db) == nullptr)
            return -QDL_ERR_NOMEM;
        c->closed = 0;
    }
    if (mysql_options(db, MYSQL_READ_DEFAULT_GROUP, "client") != 0)
        return -QDL_ERR_BACKEND;
    if (c->timeout != 0 && mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &c->timeout) != 0)
        return -QDL_ERR_BACKEND;

    bool ok;
    switch (c->tls) {
    case QDL_TLS_TRY:
        ok = mysql_priv_connect(db, c, database, who, cred, true) ||
             mysql_priv_connect(db, c, database, who, cred, false);
        break;
    case QDL_TLS_ALWAYS:
        ok = mysql_priv_connect(db, c, database, who, cred, true);
        // Connector/C goes on in plain text when the server offers no TLS
        // (it refuses only when it must verify the certificate).
        if (ok && mysql_get_ssl_cipher(db) == nullptr) {
            mysql_priv_keep(
                c, CR_SSL_CONNECTION_ERROR,
                "SSL connection error: TLS is required, but the server does not offer it");
            return mysql_priv_fail_bound(handle, -QDL_ERR_BACKEND);
        }
        break;
    default:
        ok = mysql_priv_connect(db, c, database, who, cred, false);
        break;
    }
    if (!ok)
        return -QDL_ERR_BACKEND;

    const char* mode = c->mode != nullptr ? c->mode : "ANSI";
    if (mode[0] == '\0')
        return 0;
    int rc = mysql_priv_set_mode(db, mode);
    if (rc < 0)
        return mysql_priv_fail_bound(handle, rc);
    return 0;
}

int mysql_qdl_unbind(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    mysql_priv_close(handle);
    c->first = 0;
    c->err = 0;
    return 0;
}

int mysql_qdl_finish(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    MYSQL* db = static_cast<MYSQL*>(handle->generic);
    if (c == nullptr || db == nullptr)
        return -QDL_ERR_PARAM;
    // Gives back what the library holds for the record (and closes a
    // connection the caller left bound).
    if (!c->closed)
        mysql_close(db);
    free(db);
    handle->generic = nullptr;
    free(c->host);
    free(c->mode);
    free(c);
    handle->aux = nullptr;
    if (--mysql_counter <= 0) {
        mysql_thread_end();
        mysql_server_end();
    }
    return 0;
}

int mysql_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    (void)handle;
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
        *out = static_cast<int>(mysql_thread_safe());
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
    case QDL_OPT_MODE:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 1;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int mysql_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    myconn* c = mysql_priv_conn(handle);
    if (handle->generic == nullptr || c == nullptr)
        return -QDL_ERR_PARAM;
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
        c->tls = *static_cast<const int*>(value);
        return 0;
    case QDL_OPT_MULTI_STATEMENTS:
        return mysql_priv_flag_option(c, value, CLIENT_MULTI_STATEMENTS);
    case QDL_OPT_PAGED_RESULTS:
        return 0; // chosen per result with chunk
    case QDL_OPT_COMPRESS:
        return mysql_priv_flag_option(c, value, CLIENT_COMPRESS);
    case QDL_OPT_MODE: {
        const char* mode = static_cast<const char*>(value);
        size_t len = strlen(mode);
        char* copy = static_cast<char*>(malloc(len + 1));
        if (copy == nullptr)
            return -QDL_ERR_NOMEM;
        memcpy(copy, mode, len + 1);
        free(c->mode);
        c->mode = copy;
        return 0;
    }
    case QDL_OPT_CONNECT_TIMEOUT: {
        unsigned int seconds = *static_cast<const unsigned int*>(value);
        MYSQL* db = mysql_priv_db(handle);
        if (db != nullptr && mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &seconds) != 0)
            return -QDL_ERR_OPTWR;
        c->timeout = seconds; // applied again by every bind
        return 0;
    }
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* mysql_qdl_error(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    if (c != nullptr && c->err != 0)
        return c->msg;
    MYSQL* db = mysql_priv_db(handle);
    if (db == nullptr)
        return c != nullptr && c->closed ? "Out of memory" : "Invalid parameter";
    return mysql_error(db);
}

int mysql_qdl_error_type(qdl_t* handle)
{
    myconn* c = mysql_priv_conn(handle);
    unsigned int code;
    if (c != nullptr && c->err != 0)
        code = c->err;
    else if (MYSQL* db = mysql_priv_db(handle))
        code = mysql_errno(db);
    else
        return -1;
    if (code == 0)
        return 0;
    // The client library's own failures (a lost connection, a refused
    // handshake) leave the connection unusable; the server's errors, in
    // every range it uses, concern the statement only.
    if (code < 1000 || (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
        (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR))
        return -1;
    return 1;
}

int mysql_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                     unsigned long* tolen)
{
    MYSQL* db = mysql_priv_db(handle);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    // Follows the connection's character set and its NO_BACKSLASH_ESCAPES
    // state.
    unsigned long n = mysql_real_escape_string(db, to, from, fromlen);
    if (n == static_cast<unsigned long>(-1))
        return -QDL_ERR_PARAM;
    *tolen = n;
    return 0;
}

int mysql_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    MYSQL* db = mysql_priv_db(handle);
    myconn* c = mysql_priv_conn(handle);
    if (db == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    c->err = 0;
    c->first = 0;
    if (mysql_real_query(db, query, length) != 0)
        return -QDL_ERR_BACKEND;
    c->first = 1;
    return 0;
}

int mysql_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                     unsigned long chunk)
{
    MYSQL* db = mysql_priv_db(handle);
    myconn* c = mysql_priv_conn(handle);
    if (db == nullptr)
        return -QDL_ERR_PARAM;
    c->err = 0;
    if (!c->first) {
        int rc = mysql_next_result(db);
        if (rc < 0)
            return QDL_RES_DONE;
        if (rc > 0)
            return -QDL_ERR_BACKEND;
    }
    c->first = 0;

    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    myres* m = static_cast<myres*>(calloc(1, sizeof(myres)));
    if (r == nullptr || m == nullptr) {
        free(r);
        free(m);
        return -QDL_ERR_NOMEM;
    }
    r->aux = m;
    m->columns = mysql_field_count(db);
    if (m->columns == 0) {
        *result = r;
        return QDL_RES_NOROWS;
    }
    m->streamed = chunk != 0;
    MYSQL_RES* set = m->streamed ? mysql_use_result(db) : mysql_store_result(db);
    if (set == nullptr) {
        free(m);
        free(r);
        return -QDL_ERR_BACKEND;
    }
    r->generic = set;
    m->fields = mysql_fetch_fields(set);
    *result = r;
    return QDL_RES_ROWS;
}

int mysql_qdl_result_finish(qdl_result_t* result)
{
    if (result->generic != nullptr)
        mysql_free_result(mysql_priv_set(result));
    free(result->aux);
    free(result);
    return 0;
}

int mysql_qdl_row_fetch(qdl_result_t* result)
{
    myres* m = mysql_priv_res(result);
    MYSQL_RES* set = mysql_priv_set(result);
    if (m == nullptr || set == nullptr)
        return -QDL_ERR_PARAM;
    m->row = mysql_fetch_row(set);
    if (m->row == nullptr) {
        m->lengths = nullptr;
        // A streamed set also ends when the connection fails; that must
        // not pass for the end of the rows.
        if (m->streamed && result->handle != nullptr) {
            MYSQL* db = mysql_priv_db(result->handle);
            if (db == nullptr || mysql_errno(db) != 0)
                return -QDL_ERR_BACKEND;
        }
        return QDL_ROW_DONE;
    }
    m->lengths = mysql_fetch_lengths(set);
    return QDL_ROW_NEXT;
}

uint64_t mysql_qdl_rows_affected(qdl_result_t* result)
{
    if (result->handle == nullptr)
        return 0;
    MYSQL* db = mysql_priv_db(result->handle);
    if (db == nullptr)
        return 0;
    my_ulonglong n = mysql_affected_rows(db);
    return n == static_cast<my_ulonglong>(~0ULL) ? 0 : static_cast<uint64_t>(n);
}

unsigned long mysql_qdl_column_count(qdl_result_t* result)
{
    myres* m = mysql_priv_res(result);
    return m == nullptr ? 0 : m->columns;
}

const char* mysql_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    const MYSQL_FIELD* f = mysql_priv_field(result, pos);
    return f == nullptr ? nullptr : f->name;
}

int mysql_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    const MYSQL_FIELD* f = mysql_priv_field(result, pos);
    if (f == nullptr)
        return -QDL_ERR_PARAM;
    switch (f->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return QDL_TYPE_DECIMAL;
    case MYSQL_TYPE_SHORT:
        return QDL_TYPE_SMALLINT;
    case MYSQL_TYPE_LONG:
        return QDL_TYPE_INTEGER;
    case MYSQL_TYPE_FLOAT:
        return QDL_TYPE_REAL;
    case MYSQL_TYPE_DOUBLE:
        return QDL_TYPE_DOUBLE;
    case MYSQL_TYPE_LONGLONG:
        return QDL_TYPE_BIGINT;
    case MYSQL_TYPE_DATE:
        return QDL_TYPE_DATE;
    case MYSQL_TYPE_TIME:
        return QDL_TYPE_TIME;
    case MYSQL_TYPE_DATETIME:
        return QDL_TYPE_TIMESTAMP;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return (f->flags & BINARY_FLAG) != 0 ? QDL_TYPE_BLOB : QDL_TYPE_CLOB;
    case MYSQL_TYPE_VAR_STRING:
        return QDL_TYPE_VARCHAR;
    case MYSQL_TYPE_STRING:
        return QDL_TYPE_CHAR;
    default:
        // TINY, NULL, TIMESTAMP, INT24, YEAR, NEWDATE, VARCHAR, BIT, ENUM,
        // SET, GEOMETRY and anything newer.
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long mysql_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    myres* m = mysql_priv_res(result);
    if (m == nullptr || m->lengths == nullptr || pos >= m->columns)
        return 0;
    return m->lengths[pos];
}

const char* mysql_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    myres* m = mysql_priv_res(result);
    if (m == nullptr || m->row == nullptr || pos >= m->columns)
        return nullptr;
    return m->row[pos];
}

const qdl_basic_ops mysql_qdl_basic_ops = {
    mysql_qdl_init,          /* init: parses the port, copies the host; no server contacted */
    mysql_qdl_bind,          /* bind: connects (TLS as asked) and sets the SQL mode */
    mysql_qdl_unbind,        /* unbind: closes the connection, keeps the record */
    mysql_qdl_finish,        /* finish: frees everything; the last one shuts the library down */
    mysql_qdl_get_option,    /* get_option */
    mysql_qdl_set_option,    /* set_option: kept for the next bind */
    mysql_qdl_error,         /* error: mysql_error, or a failure kept across a reset */
    mysql_qdl_error_type,    /* error_type: client-library numbers fatal, server numbers not */
    mysql_qdl_escape,        /* escape: mysql_real_escape_string */
    mysql_qdl_query,         /* query: mysql_real_query of the whole text */
    mysql_qdl_result,        /* result: next result; stored (chunk 0) or streamed */
    mysql_qdl_result_finish, /* result_finish: frees the set */
    mysql_qdl_row_fetch,     /* row_fetch: mysql_fetch_row; a broken stream is an error */
    mysql_qdl_rows_affected, /* rows_affected: mysql_affected_rows, matched rows for updates */
    mysql_qdl_column_count,  /* column_count */
    mysql_qdl_column_name,   /* column_name */
    mysql_qdl_column_type,   /* column_type: by the column's MySQL type */
    mysql_qdl_field_length,  /* field_length: from mysql_fetch_lengths */
    mysql_qdl_field_value,   /* field_value: the library's text; null for NULL */
};

} // extern "C"
