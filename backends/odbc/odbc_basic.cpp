/*
 * ODBC backend: the basic operations and odbc_qdl_basic_ops.
 *
 * One environment and one connection handle per qdl_t; each query
 * releases the previous statement handle and executes the new text
 * directly.  Results are the statement's result sets in order, reached
 * with SQLMoreResults; every column is bound once per result set as
 * character data, sized from the type and the sizes the driver describes,
 * so that SQLFetch writes each row's text straight into those buffers.
 * Every ODBC call stores its code in odbcgen.err, which error_type
 * classifies together with the SQLSTATE of the first diagnostic record.
 */
#include "odbcbackend.h"

#include "qdlpin.h"
#include "qdlsql.h"

#include <odbcinst.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

odbcgen* gen_of(qdl_t* handle)
{
    return static_cast<odbcgen*>(handle->generic);
}

odbcgen* gen_of(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : gen_of(result->handle);
}

bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// A text argument and its length as the 16-bit count SQLConnect takes; a
// null text is passed as a null pointer with length 0.
SQLSMALLINT len16(const char* s)
{
    if (s == nullptr)
        return 0;
    size_t n = strlen(s);
    return n > INT16_MAX ? SQL_NTS : static_cast<SQLSMALLINT>(n);
}

// Does the text start with `word`, compared without regard to case?
bool starts_with(const char* text, unsigned long length, const char* word)
{
    size_t n = strlen(word);
    return length >= n && strncasecmp(text, word, n) == 0;
}

// Releases the statement handle of the last query, if there is one.
int drop_stmt(odbcgen* g)
{
    if (g->stmt == SQL_NULL_HSTMT)
        return 0;
    g->err = SQLFreeHandle(SQL_HANDLE_STMT, g->stmt);
    g->stmt = SQL_NULL_HSTMT;
    return g->err == SQL_SUCCESS ? 0 : -QDL_ERR_BACKEND;
}

// Whether string literals of the connected data source give a backslash
// a meaning of its own.  Only the data sources known to keep it as an
// ordinary character get the escaping that leaves it single; any other
// keeps the backslash doubled, which never lets a value end its literal.
bool literal_backslash(odbcgen* g)
{
    char name[64] = "";
    SQLSMALLINT len = 0;
    if (!ok(SQLGetInfo(g->conn, SQL_DBMS_NAME, name, sizeof name, &len)))
        return true;
    if (strcasecmp(name, "SQLite") == 0)
        return false;
    if (strcasecmp(name, "PostgreSQL") != 0)
        return true;
    // PostgreSQL: a backslash is ordinary only with standard strings on.
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, g->conn, &st)))
        return true;
    char value[16] = "";
    SQLLEN ind = 0;
    bool standard = ok(SQLExecDirect(st, (SQLCHAR*)"SHOW standard_conforming_strings", SQL_NTS)) &&
                    SQLFetch(st) == SQL_SUCCESS &&
                    ok(SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &ind)) &&
                    strcasecmp(value, "on") == 0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return !standard;
}

// Reads the SQLSTATE of the first diagnostic record of `h`; the return
// code of that read.
SQLRETURN sqlstate(SQLSMALLINT type, SQLHANDLE h, char state[6])
{
    SQLINTEGER native = 0;
    SQLCHAR msg[1];
    SQLSMALLINT len = 0;
    state[0] = '\0';
    return SQLGetDiagRec(type, h, 1, reinterpret_cast<SQLCHAR*>(state), &native, msg, sizeof msg,
                         &len);
}

bool fatal_class(const char* state)
{
    return strncmp(state, "08", 2) == 0 || strncmp(state, "IM", 2) == 0;
}

// One level of error_type: 1, -1, or 0 to go on to the next level.
// `other` is the answer for an SQLSTATE outside the fatal classes at this
// level (0 = go on).
int classify(SQLSMALLINT type, SQLHANDLE h, int other)
{
    char state[6];
    SQLRETURN rc = sqlstate(type, h, state);
    if (rc == SQL_STILL_EXECUTING || rc == SQL_NEED_DATA || rc == SQL_NO_DATA)
        return 1;
    if (ok(rc))
        return fatal_class(state) ? -1 : other;
    return 0;
}

// Frees the buffers of the first `cols` columns, the column array, the
// per-result record and the result record, whichever exist.
void odbc_priv_cleanup(qdl_result_t* result, SQLSMALLINT cols)
{
    odbcres* res = static_cast<odbcres*>(result->generic);
    if (res != nullptr) {
        for (SQLSMALLINT i = 0; i < cols; ++i)
            free(res[i].buffer);
        free(res);
    }
    free(result->aux);
    free(result);
}

// Switches autocommit on or off; 0, or -QDL_ERR_BACKEND.
int odbc_priv_setautocommit(odbcgen* gen, SQLUINTEGER mode)
{
    gen->err = SQLSetConnectAttr(gen->conn, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(mode)),
                                 SQL_IS_INTEGER);
    return ok(gen->err) ? 0 : -QDL_ERR_BACKEND;
}

// The buffer size for a column of concise type `type`: the table's
// figure for the type as a minimum, widened to what the driver describes
// (its display size; the precision of a decimal; for dates and times a
// fraction, a zone "+hh:mm" and an era " BC").  Types without a figure take
// their SQL_COLUMN_LENGTH + 1, or the display size where that is wider (a
// tinyint's length is its one byte, a GUID's its 16).  -1, with `err` set,
// when no size can be told.
SQLLEN column_size(SQLHSTMT st, SQLUSMALLINT col, SQLLEN type, SQLRETURN& err)
{
    auto attr = [&](SQLUSMALLINT field) -> SQLLEN {
        SQLLEN v = 0;
        SQLRETURN rc = SQLColAttribute(st, col, field, nullptr, 0, nullptr, &v);
        return ok(rc) && v > 0 && v < INT32_MAX ? v : 0;
    };
    SQLLEN display = attr(SQL_DESC_DISPLAY_SIZE) + 1;
    SQLLEN base;
    switch (type) {
    case SQL_BIGINT:
        return std::max(SQLLEN(22), display);
    case SQL_INTEGER:
        return std::max(SQLLEN(12), display);
    case SQL_SMALLINT:
        return std::max(SQLLEN(7), display);
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return std::max(SQLLEN(312), display);
    case SQL_REAL:
        return std::max(SQLLEN(42), display);
    case SQL_NUMERIC:
    case SQL_DECIMAL: // sign, digits, point and NUL
        return std::max({SQLLEN(18), attr(SQL_DESC_PRECISION) + 3, display});
    case SQL_DATE:
    case SQL_TYPE_DATE:
        base = 11;
        break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        base = 9;
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        base = 20;
        break;
    default: {
        SQLLEN length = 0;
        err = SQLColAttribute(st, col, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length);
        if (!ok(err))
            return -1;
        if (length < 0 || length >= INTPTR_MAX) { // negative, or no room for the NUL
            err = SQL_ERROR;
            return -1;
        }
        return std::max(length + 1, display);
    }
    }
    // Some drivers give the digits of the fraction as the precision,
    // others as the scale.
    SQLLEN fraction = std::min(SQLLEN(9), std::max(attr(SQL_DESC_PRECISION), attr(SQL_DESC_SCALE)));
    SQLLEN zone_era = 6 + 3;
    return std::max(display, base + (fraction > 0 ? fraction + 1 : 0)) + zone_era;
}

// Keeps the driver manager and its configuration library loaded for the
// rest of the process.  Both hold process-wide state (loaded drivers, the
// cache of the ini files) from the first connection on; unloading them with
// this backend, or a driver that loads and unloads the configuration
// library around each lookup (the SQLite driver does), would drop that
// state unreleased.
void pin_driver_manager()
{
    qdl_pin_library_of(reinterpret_cast<const void*>(&SQLAllocHandle));
    qdl_pin_library_of(reinterpret_cast<const void*>(&SQLGetPrivateProfileString));
}

} // namespace

extern "C" {

int odbc_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    if (host == nullptr)
        return -QDL_ERR_PARAM;
    pin_driver_manager();
    odbcgen* g = static_cast<odbcgen*>(calloc(1, sizeof(odbcgen)));
    if (g == nullptr)
        return -QDL_ERR_NOMEM;
    g->env = SQL_NULL_HENV;
    g->conn = SQL_NULL_HDBC;
    g->stmt = SQL_NULL_HSTMT;
    g->backslash = true;
    bool fine = ok(g->err = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g->env)) &&
                ok(g->err = SQLSetEnvAttr(g->env, SQL_ATTR_ODBC_VERSION,
                                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) &&
                ok(g->err = SQLAllocHandle(SQL_HANDLE_DBC, g->env, &g->conn));
    if (fine) {
        size_t len = strlen(host);
        g->server = static_cast<char*>(malloc(len + 1));
        if (g->server != nullptr)
            memcpy(g->server, host, len + 1);
        fine = g->server != nullptr;
    }
    if (!fine) {
        if (g->conn != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, g->conn);
        if (g->env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, g->env);
        free(g);
        handle->generic = nullptr;
        return -QDL_ERR_NOMEM;
    }
    handle->generic = g;
    return 0;
}

int odbc_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                  int method)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (method != QDL_BIND_SIMPLE)
        return -QDL_ERR_NOTSUP;
    // The catalog is set before connecting, so that the driver connects to
    // it; without a name the data source's own default stays.  Passed as
    // NUL-terminated: the driver manager keeps a copy of exactly the length
    // given, without a terminator, and the MariaDB driver reads that copy
    // as a C string.
    if (database != nullptr) {
        g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>(database),
                                   SQL_NTS);
        if (!ok(g->err))
            return -QDL_ERR_BACKEND;
    }
    // Attribute 26 is not set: it is the statement attribute
    // SQL_ATTR_ROWS_FETCHED_PTR, a pointer the driver would write through at
    // each fetch, and the driver manager refuses it on a connection.
    g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_ASYNC_ENABLE,
                               reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), SQL_IS_UINTEGER);
    if (!ok(g->err))
        return -QDL_ERR_BACKEND;
    g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_ANSI_APP,
                               reinterpret_cast<SQLPOINTER>(SQL_AA_FALSE), SQL_IS_UINTEGER);
    if (!ok(g->err))
        return -QDL_ERR_BACKEND;
    g->err = SQLConnect(g->conn, reinterpret_cast<SQLCHAR*>(g->server), len16(g->server),
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(who)), len16(who),
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(cred)), len16(cred));
    if (!ok(g->err))
        return -QDL_ERR_BACKEND;
    if (odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_ON) < 0)
        return -QDL_ERR_BACKEND;
    g->backslash = literal_backslash(g);
    return 0;
}

int odbc_qdl_unbind(qdl_t* handle)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    // The statement goes first: a cursor left open (a result whose fetch
    // failed half-way) keeps the SQLite driver from disconnecting.
    drop_stmt(g);
    g->err = SQLDisconnect(g->conn);
    return ok(g->err) ? 0 : -QDL_ERR_BACKEND;
}

int odbc_qdl_finish(qdl_t* handle)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (g->conn != SQL_NULL_HDBC) {
        g->err = SQLFreeHandle(SQL_HANDLE_DBC, g->conn);
        if (g->err != SQL_SUCCESS)
            return -QDL_ERR_BACKEND; // still connected: unbind first
        g->conn = SQL_NULL_HDBC;
    }
    if (g->env != SQL_NULL_HENV) {
        g->err = SQLFreeHandle(SQL_HANDLE_ENV, g->env);
        if (g->err != SQL_SUCCESS)
            return -QDL_ERR_HANDLE;
        g->env = SQL_NULL_HENV;
    }
    free(g->server);
    free(g);
    handle->generic = nullptr;
    return 0;
}

int odbc_qdl_get_option(qdl_t* /*handle*/, unsigned int option, void* value)
{
    int* out = static_cast<int*>(value);
    switch (option) {
    case QDL_OPT_API_VERSION:
        *out = QDLDRV_API_VERSION;
        return 0;
    case QDL_OPT_THREAD_SAFE:
    case QDL_OPT_CONNECT_TIMEOUT:
        *out = 1;
        return 0;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        *out = 0;
        return 0;
    default:
        return -QDL_ERR_OPTION;
    }
}

int odbc_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    switch (option) {
    case QDL_OPT_API_VERSION:
    case QDL_OPT_THREAD_SAFE:
        return -QDL_ERR_OPTRO;
    case QDL_OPT_TLS:
    case QDL_OPT_MULTI_STATEMENTS:
    case QDL_OPT_PAGED_RESULTS:
    case QDL_OPT_COMPRESS:
        return -QDL_ERR_OPTWR;
    case QDL_OPT_CONNECT_TIMEOUT: {
        odbcgen* g = gen_of(handle);
        if (g == nullptr)
            return -QDL_ERR_PARAM;
        SQLUINTEGER seconds = static_cast<SQLUINTEGER>(*static_cast<const int*>(value));
        g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_LOGIN_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(seconds)),
                                   SQL_IS_UINTEGER);
        return ok(g->err) ? 0 : -QDL_ERR_BACKEND;
    }
    default:
        return -QDL_ERR_OPTION;
    }
}

const char* odbc_qdl_error(qdl_t* handle)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return nullptr;
    struct level {
        SQLSMALLINT type;
        SQLHANDLE h;
    } levels[] = {
        {SQL_HANDLE_STMT, g->stmt},
        {SQL_HANDLE_DBC, g->conn},
        {SQL_HANDLE_ENV, g->env},
    };
    for (const level& l : levels) {
        if (l.h == SQL_NULL_HANDLE)
            continue;
        SQLCHAR state[6];
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (ok(SQLGetDiagRec(l.type, l.h, 1, state, &native, reinterpret_cast<SQLCHAR*>(g->errmsg),
                             sizeof g->errmsg, &len)))
            return g->errmsg;
    }
    return nullptr;
}

int odbc_qdl_error_type(qdl_t* handle)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -1;
    switch (g->err) {
    case SQL_SUCCESS:
        return 0;
    case SQL_SUCCESS_WITH_INFO:
    case SQL_STILL_EXECUTING:
    case SQL_NEED_DATA:
    case SQL_NO_DATA:
        return 1;
    default:
        break;
    }
    int c;
    if (g->stmt != SQL_NULL_HSTMT && (c = classify(SQL_HANDLE_STMT, g->stmt, 2)) != 0) {
        // A state outside the connection classes may still have cost the
        // connection (PostgreSQL's 57P01 for a terminated session): the
        // driver tells whether it is gone.
        if (c != 2)
            return c;
        SQLUINTEGER dead = SQL_CD_FALSE;
        SQLRETURN rc = SQLGetConnectAttr(g->conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        return ok(rc) && dead == SQL_CD_TRUE ? -1 : 1;
    }
    if (g->conn != SQL_NULL_HDBC && (c = classify(SQL_HANDLE_DBC, g->conn, 0)) != 0)
        return c;
    if (g->env != SQL_NULL_HENV && (c = classify(SQL_HANDLE_ENV, g->env, -1)) != 0)
        return c;
    return -1;
}

int odbc_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                    unsigned long* tolen)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (!g->backslash)
        return qdl_escape_standard(from, fromlen, to, tolen);
    // Quotes and backslashes doubled.
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    unsigned long out = 0;
    for (unsigned long i = 0; i < fromlen; ++i) {
        to[out++] = from[i];
        if (from[i] == '\'' || from[i] == '\\')
            to[out++] = from[i];
    }
    to[out] = '\0';
    *tolen = out;
    return 0;
}

int odbc_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    g->resnum = 0;
    if (drop_stmt(g) < 0)
        return -QDL_ERR_BACKEND;

    if (starts_with(query, length, "BEGIN TRAN")) {
        // The transaction begins with the next statement.
        return odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_OFF);
    }
    bool commit = starts_with(query, length, "COMMIT");
    if (commit || starts_with(query, length, "ROLLBACK")) {
        g->err = SQLEndTran(SQL_HANDLE_DBC, g->conn, commit ? SQL_COMMIT : SQL_ROLLBACK);
        if (!ok(g->err))
            return -QDL_ERR_BACKEND;
        return odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_ON);
    }

    if (length > static_cast<unsigned long>(INT32_MAX))
        return -QDL_ERR_SIZE; // ODBC counts a text's length in 32 bits
    g->err = SQLAllocHandle(SQL_HANDLE_STMT, g->conn, &g->stmt);
    if (!ok(g->err)) {
        g->stmt = SQL_NULL_HSTMT;
        return -QDL_ERR_BACKEND;
    }
    g->err = SQLExecDirect(g->stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)),
                           static_cast<SQLINTEGER>(length));
    return ok(g->err) || g->err == SQL_NO_DATA ? 0 : -QDL_ERR_BACKEND;
}

int odbc_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                    unsigned long /*chunk*/)
{
    odbcgen* g = gen_of(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    *result = nullptr;
    if (g->stmt == SQL_NULL_HSTMT)
        return QDL_RES_DONE;
    if (g->resnum != 0) {
        g->err = SQLMoreResults(g->stmt);
        if (g->err == SQL_NO_DATA)
            return drop_stmt(g) < 0 ? -QDL_ERR_BACKEND : QDL_RES_DONE;
        if (!ok(g->err))
            return -QDL_ERR_BACKEND;
    } else if (g->err == SQL_NO_DATA) {
        // Executed without producing anything: no record to keep.
        g->resnum = 1;
        return QDL_RES_NOROWS;
    }
    g->resnum += 1;

    qdl_result_t* r = static_cast<qdl_result_t*>(calloc(1, sizeof(qdl_result_t)));
    if (r == nullptr)
        return -QDL_ERR_NOMEM;
    SQLSMALLINT cols = 0;
    g->err = SQLNumResultCols(g->stmt, &cols);
    if (!ok(g->err)) {
        free(r);
        return -QDL_ERR_BACKEND;
    }
    if (cols <= 0) {
        *result = r;
        return QDL_RES_NOROWS;
    }
    odbcres* res = static_cast<odbcres*>(calloc(static_cast<size_t>(cols), sizeof(odbcres)));
    odbcraux* aux = static_cast<odbcraux*>(calloc(1, sizeof(odbcraux)));
    r->generic = res;
    r->aux = aux;
    if (res == nullptr || aux == nullptr) {
        odbc_priv_cleanup(r, 0);
        return -QDL_ERR_NOMEM;
    }
    aux->cols = static_cast<unsigned long>(cols);
    for (SQLSMALLINT i = 0; i < cols; ++i) {
        SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN type = 0;
        g->err = SQLColAttribute(g->stmt, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
        if (!ok(g->err)) {
            odbc_priv_cleanup(r, i);
            return -QDL_ERR_BACKEND;
        }
        SQLLEN size = column_size(g->stmt, col, type, g->err);
        if (size <= 0) {
            odbc_priv_cleanup(r, i);
            return -QDL_ERR_BACKEND;
        }
        res[i].buffer = static_cast<char*>(malloc(static_cast<size_t>(size)));
        if (res[i].buffer == nullptr) {
            odbc_priv_cleanup(r, i);
            return -QDL_ERR_NOMEM;
        }
        res[i].buflen = size;
        g->err = SQLBindCol(g->stmt, col, SQL_C_CHAR, res[i].buffer, res[i].buflen, &res[i].ind);
        if (!ok(g->err)) {
            odbc_priv_cleanup(r, i + 1);
            return -QDL_ERR_BACKEND;
        }
    }
    *result = r;
    return QDL_RES_ROWS;
}

int odbc_qdl_result_finish(qdl_result_t* result)
{
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    odbc_priv_cleanup(result, aux != nullptr ? static_cast<SQLSMALLINT>(aux->cols) : 0);
    return 0;
}

int odbc_qdl_row_fetch(qdl_result_t* result)
{
    odbcgen* g = gen_of(result);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (result->aux == nullptr)
        return QDL_ROW_DONE; // a result without columns has no rows to fetch
    g->err = SQLFetch(g->stmt);
    switch (g->err) {
    case SQL_SUCCESS:
        return QDL_ROW_NEXT;
    case SQL_NO_DATA:
        return QDL_ROW_DONE;
    default:
        // A warning too: a value cut to its buffer must not pass as whole.
        return -QDL_ERR_BACKEND;
    }
}

uint64_t odbc_qdl_rows_affected(qdl_result_t* result)
{
    odbcgen* g = gen_of(result);
    if (g == nullptr)
        return 0;
    SQLLEN count = 0;
    g->err = SQLRowCount(g->stmt, &count);
    if (!ok(g->err) || count < 0)
        return 0;
    return static_cast<uint64_t>(count);
}

unsigned long odbc_qdl_column_count(qdl_result_t* result)
{
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    return aux != nullptr ? aux->cols : 0;
}

const char* odbc_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    odbcgen* g = gen_of(result);
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    if (g == nullptr || aux == nullptr || pos >= aux->cols)
        return nullptr;
    SQLSMALLINT len = 0;
    g->err = SQLColAttribute(g->stmt, static_cast<SQLUSMALLINT>(pos + 1), SQL_DESC_NAME,
                             aux->colname, sizeof aux->colname, &len, nullptr);
    if (!ok(g->err))
        return nullptr;
    if (len < 0)
        len = 0;
    if (len > 63)
        len = 63;
    aux->colname[len] = '\0';
    return aux->colname;
}

int odbc_qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    odbcgen* g = gen_of(result);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    if (aux == nullptr || pos >= aux->cols)
        return -QDL_ERR_PARAM;
    SQLLEN type = 0;
    g->err = SQLColAttribute(g->stmt, static_cast<SQLUSMALLINT>(pos + 1), SQL_DESC_CONCISE_TYPE,
                             nullptr, 0, nullptr, &type);
    if (!ok(g->err))
        return -QDL_ERR_BACKEND;
    switch (type) {
    case SQL_BIT:
        return QDL_TYPE_BOOLEAN;
    case SQL_BIGINT:
        return QDL_TYPE_BIGINT;
    case SQL_LONGVARBINARY:
        return QDL_TYPE_BLOB;
    case SQL_LONGVARCHAR:
        return QDL_TYPE_CLOB;
    case SQL_CHAR:
        return QDL_TYPE_CHAR;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return QDL_TYPE_DECIMAL;
    case SQL_INTEGER:
        return QDL_TYPE_INTEGER;
    case SQL_SMALLINT:
        return QDL_TYPE_SMALLINT;
    case SQL_FLOAT:
        return QDL_TYPE_FLOAT;
    case SQL_REAL:
        return QDL_TYPE_REAL;
    case SQL_DOUBLE:
        return QDL_TYPE_DOUBLE;
    case SQL_VARCHAR:
        return QDL_TYPE_VARCHAR;
    case SQL_TYPE_DATE:
        return QDL_TYPE_DATE;
    case SQL_TYPE_TIME:
        return QDL_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
        return QDL_TYPE_TIMESTAMP;
    default:
        return QDL_TYPE_UNKNOWN;
    }
}

unsigned long odbc_qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    odbcres* res = static_cast<odbcres*>(result->generic);
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    if (res == nullptr || aux == nullptr || pos >= aux->cols || res[pos].ind == SQL_NULL_DATA)
        return 0;
    return static_cast<unsigned long>(res[pos].ind);
}

const char* odbc_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    odbcres* res = static_cast<odbcres*>(result->generic);
    odbcraux* aux = static_cast<odbcraux*>(result->aux);
    if (res == nullptr || aux == nullptr || pos >= aux->cols || res[pos].ind == SQL_NULL_DATA)
        return nullptr;
    return res[pos].buffer;
}

const qdl_basic_ops odbc_qdl_basic_ops = {
    odbc_qdl_init,          /* init: environment and connection handles, data source name */
    odbc_qdl_bind,          /* bind: catalog, attributes, SQLConnect, autocommit on */
    odbc_qdl_unbind,        /* unbind: SQLDisconnect */
    odbc_qdl_finish,        /* finish: frees the handles; refused while connected */
    odbc_qdl_get_option,    /* get_option */
    odbc_qdl_set_option,    /* set_option: only the login time limit can be set */
    odbc_qdl_error,         /* error: text of the first diagnostic record */
    odbc_qdl_error_type,    /* error_type: by return code and SQLSTATE class */
    odbc_qdl_escape,        /* escape: by how the data source reads a backslash */
    odbc_qdl_query,         /* query: transaction statements, else SQLExecDirect */
    odbc_qdl_result,        /* result: the next result set, columns bound as text */
    odbc_qdl_result_finish, /* result_finish: frees the buffers and the record */
    odbc_qdl_row_fetch,     /* row_fetch: SQLFetch; a truncated value fails */
    odbc_qdl_rows_affected, /* rows_affected: SQLRowCount */
    odbc_qdl_column_count,  /* column_count */
    odbc_qdl_column_name,   /* column_name: cut to 63 bytes */
    odbc_qdl_column_type,   /* column_type: by concise SQL type */
    odbc_qdl_field_length,  /* field_length: the indicator; 0 for NULL */
    odbc_qdl_field_value,   /* field_value: the bound buffer; null for NULL */
};

} // extern "C"
