/*
 * ODBC backend: the basic and the extension operations, and their tables.
 *
 * One environment and one connection handle per qdl_t.  A text runs with
 * SQLExecDirect on one statement handle kept for the connection; a text
 * with parameters is prepared once (SQLPrepare, kept in a small cache by
 * its text) and run with SQLExecute, its values bound as character data.
 * Results are the statement's result sets in order, reached with
 * SQLMoreResults; every column is bound once per result set as character
 * data, in a buffer of the size the driver describes but at most
 * odbc_priv_bound_max bytes, so that SQLFetch writes each row's text
 * straight into it, and a longer value is read whole with SQLGetData into
 * a buffer of the column that grows.  Every ODBC call stores its code in
 * odbcgen.err, which error_type classifies together with the SQLSTATE of
 * the first diagnostic record.
 */
#include "odbcbackend.h"

#include "qdlpin.h"
#include "qdlsql.h"

#include <odbcinst.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>

/* ---- Connection ------------------------------------------------------- */

// Appends `key={value};` to a connection string: inside the braces a '}'
// is written twice, so that no value can end its attribute or add one.
void odbc_priv_attribute(std::string& out, const char* key, const char* value)
{
    out += key;
    out += "={";
    for (const char* p = value; *p != '\0'; ++p) {
        out += *p;
        if (*p == '}')
            out += '}';
    }
    out += "};";
}

// The SQLite driver counts a '?' inside a comment as a parameter: the
// text it prepares has its comments blanked (SQLite reads nothing in them).
// Quoted texts and names ('', "", ``, []) are kept as they are.
void odbc_priv_blank_comments(std::string& text)
{
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            while (++i < n && text[i] != close) {
            }
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            for (; i < n && text[i] != '\n'; ++i)
                text[i] = ' ';
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            for (; i < end; ++i)
                if (text[i] != '\n')
                    text[i] = ' ';
            --i;
        }
    }
}

namespace {

// The largest buffer bound to a column; longer values are read with
// SQLGetData.
constexpr SQLLEN odbc_priv_bound_max = 256;
// The buffer of a column the driver describes without a size.
constexpr SQLLEN odbc_priv_bound_unsized = 32;
// Prepared statements kept per connection.
constexpr unsigned long odbc_priv_cache_size = 16;
// How placeholders and statement ends are found: besides the standard
// quotes and comments, `...` names (MariaDB, SQLite).  The drivers count
// the parameters again, and a count that differs is refused.
constexpr unsigned odbc_priv_sql_flags = QDLDRV_SQL_BACKTICK;

odbcgen* odbc_priv_conn(qdl_t* handle)
{
    return static_cast<odbcgen*>(handle->generic);
}

odbcgen* odbc_priv_conn(qdl_result_t* result)
{
    return result->handle == nullptr ? nullptr : odbc_priv_conn(result->handle);
}

odbcraux* odbc_priv_res(qdl_result_t* result)
{
    return static_cast<odbcraux*>(result->aux);
}

bool odbc_priv_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Hands the records of a warning on `h` to the connection's notice
// receiver, if it has one; a value cut to its buffer (01004) is the
// backend's own business and is left out.
void odbc_priv_notify(odbcgen* g, SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc)
{
    if (rc != SQL_SUCCESS_WITH_INFO || g->notice == nullptr)
        return;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6];
        SQLINTEGER native = 0;
        SQLCHAR text[1024];
        SQLSMALLINT len = 0;
        if (!odbc_priv_ok(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len)))
            return;
        if (memcmp(state, "01004", 5) != 0)
            g->notice(g->notice_arg, reinterpret_cast<const char*>(text));
    }
}

// Makes `st` the statement qdl_cancel reaches.
void odbc_priv_run(odbcgen* g, SQLHSTMT st)
{
    if (g->running == st)
        return;
    std::lock_guard<std::mutex> lock(g->cancel_mu);
    g->running = st;
}

// Releases a statement handle, out of qdl_cancel's reach first.
void odbc_priv_release(odbcgen* g, SQLHSTMT st)
{
    if (st == SQL_NULL_HSTMT)
        return;
    if (g->running == st) {
        std::lock_guard<std::mutex> lock(g->cancel_mu);
        g->running = SQL_NULL_HSTMT;
    }
    if (g->bound_stmt == st)
        g->bound_stmt = SQL_NULL_HSTMT;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Ends the text in progress: a statement of its own is released, a cursor
// still open (`open`) closed.
void odbc_priv_end_text(odbcgen* g, bool open)
{
    if (g->stmt != SQL_NULL_HSTMT) {
        if (g->stmt_own)
            odbc_priv_release(g, g->stmt);
        else if (open)
            SQLFreeStmt(g->stmt, SQL_CLOSE);
    }
    g->stmt = SQL_NULL_HSTMT;
    g->stmt_own = false;
    g->nodata = false;
    g->single = false;
    g->rowless = false;
    g->cursor = false;
    g->resnum = 0;
}

// Ends what is left of the text in progress before the next one.
void odbc_priv_close(odbcgen* g)
{
    odbc_priv_end_text(g, true);
}

// Frees what a prepared statement's record holds besides its handle.
void odbc_priv_forget(odbcprep& p)
{
    free(p.text);
    free(p.params);
    p.text = nullptr;
    p.params = nullptr;
}

// Releases every statement handle of the connection (the column records
// and buffers stay for the next bind).
void odbc_priv_drop_statements(odbcgen* g)
{
    odbc_priv_close(g);
    for (unsigned long i = 0; i < g->cached; ++i) {
        odbc_priv_release(g, g->cache[i].stmt);
        odbc_priv_forget(g->cache[i]);
    }
    g->cached = 0;
    odbc_priv_forget(g->once);
    odbc_priv_release(g, g->direct);
    g->direct = SQL_NULL_HSTMT;
}

// A text argument and its length as the 16-bit count SQLConnect takes; a
// null text is passed as a null pointer with length 0.
SQLSMALLINT odbc_priv_len16(const char* s)
{
    if (s == nullptr)
        return 0;
    size_t n = strlen(s);
    return n > INT16_MAX ? SQL_NTS : static_cast<SQLSMALLINT>(n);
}

// Does the text start with `word`, compared without regard to case?
bool odbc_priv_starts_with(const char* text, unsigned long length, const char* word)
{
    size_t n = strlen(word);
    return length >= n && strncasecmp(text, word, n) == 0;
}

// Switches autocommit on or off; 0, or -QDL_ERR_BACKEND.
int odbc_priv_setautocommit(odbcgen* gen, SQLUINTEGER mode)
{
    gen->err = SQLSetConnectAttr(gen->conn, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(mode)),
                                 SQL_IS_INTEGER);
    return odbc_priv_ok(gen->err) ? 0 : -QDL_ERR_BACKEND;
}

// Keeps the driver manager and its configuration library loaded for the
// rest of the process.  Both hold process-wide state (loaded drivers, the
// cache of the ini files) from the first connection on; unloading them with
// this backend, or a driver that loads and unloads the configuration
// library around each lookup (the SQLite driver does), would drop that
// state unreleased.
void odbc_priv_pin_driver_manager()
{
    qdl_pin_library_of(reinterpret_cast<const void*>(&SQLAllocHandle));
    qdl_pin_library_of(reinterpret_cast<const void*>(&SQLGetPrivateProfileString));
}

// Whether the data source `dsn` is served by MariaDB Connector/ODBC, read
// from the driver manager's configuration (the data source's Driver, a
// driver's name or its library).
bool odbc_priv_mariadb_driver(const char* dsn)
{
    char driver[512] = "";
    SQLGetPrivateProfileString(dsn, "Driver", "", driver, sizeof driver, "odbc.ini");
    if (driver[0] == '\0')
        return false;
    char path[1024] = "";
    if (strchr(driver, '/') != nullptr)
        snprintf(path, sizeof path, "%s", driver);
    else
        SQLGetPrivateProfileString(driver, "Driver", "", path, sizeof path, "odbcinst.ini");
    const char* base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    return strncmp(base, "libmaodbc", 9) == 0;
}

// Logs in through a connection string with MariaDB Connector/ODBC's own
// time limit for the whole login (CONN_TIMEOUT; the driver applies
// SQL_ATTR_LOGIN_TIMEOUT to the TCP connect only, not to the server's
// greeting).  The values are braced, see odbc_priv_attribute.  0,
// -QDL_ERR_NOMEM or -QDL_ERR_BACKEND, with the code in `err`.
int odbc_priv_connect_string(odbcgen* g, const char* who, const char* cred)
{
    std::string in;
    try {
        odbc_priv_attribute(in, "DSN", g->server);
        if (who != nullptr)
            odbc_priv_attribute(in, "UID", who);
        if (cred != nullptr)
            odbc_priv_attribute(in, "PWD", cred);
        char limit[32];
        snprintf(limit, sizeof limit, "CONN_TIMEOUT=%d", g->login_timeout);
        in += limit;
    } catch (const std::bad_alloc&) {
        explicit_bzero(&in[0], in.size());
        return -QDL_ERR_NOMEM;
    }
    g->err = SQLDriverConnect(g->conn, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS,
                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    explicit_bzero(&in[0], in.size());
    return odbc_priv_ok(g->err) ? 0 : -QDL_ERR_BACKEND;
}

// Whether string literals of the connected data source give a backslash
// a meaning of its own.  Only the data sources known to keep it as an
// ordinary character get the escaping that leaves it single; any other
// keeps the backslash doubled, which never lets a value end its literal.
bool odbc_priv_literal_backslash(odbcgen* g)
{
    if (g->dbms == odbcdbms::sqlite)
        return false;
    if (g->dbms != odbcdbms::postgresql)
        return true;
    // PostgreSQL: a backslash is ordinary only with standard strings on.
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!odbc_priv_ok(SQLAllocHandle(SQL_HANDLE_STMT, g->conn, &st)))
        return true;
    char value[16] = "";
    SQLLEN ind = 0;
    bool standard =
        odbc_priv_ok(SQLExecDirect(st, (SQLCHAR*)"SHOW standard_conforming_strings", SQL_NTS)) &&
        SQLFetch(st) == SQL_SUCCESS &&
        odbc_priv_ok(SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &ind)) &&
        strcasecmp(value, "on") == 0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return !standard;
}

// What the connected data source is, by its SQL_DBMS_NAME.
odbcdbms odbc_priv_dbms(odbcgen* g)
{
    char name[64] = "";
    SQLSMALLINT len = 0;
    if (!odbc_priv_ok(SQLGetInfo(g->conn, SQL_DBMS_NAME, name, sizeof name, &len)))
        return odbcdbms::other;
    if (strcasecmp(name, "SQLite") == 0)
        return odbcdbms::sqlite;
    if (strcasecmp(name, "PostgreSQL") == 0)
        return odbcdbms::postgresql;
    if (strcasecmp(name, "MariaDB") == 0 || strcasecmp(name, "MySQL") == 0)
        return odbcdbms::mysql;
    return odbcdbms::other;
}

// The driver manager reads its trace settings into static buffers when an
// environment is made or freed, from whichever thread does it: those calls
// are made one at a time.
std::mutex odbc_priv_env_lock;

} // namespace

extern "C" {

int odbc_qdl_init(qdl_t* handle, const char* host, const char* /*port*/)
{
    if (host == nullptr)
        return -QDL_ERR_PARAM;
    odbc_priv_pin_driver_manager();
    odbcgen* g = new (std::nothrow) odbcgen();
    if (g == nullptr)
        return -QDL_ERR_NOMEM;
    g->env = SQL_NULL_HENV;
    g->conn = SQL_NULL_HDBC;
    g->stmt = SQL_NULL_HSTMT;
    g->direct = SQL_NULL_HSTMT;
    g->running = SQL_NULL_HSTMT;
    g->backslash = true;
    bool fine;
    {
        std::lock_guard<std::mutex> lock(odbc_priv_env_lock);
        fine =
            odbc_priv_ok(g->err = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g->env)) &&
            odbc_priv_ok(g->err = SQLSetEnvAttr(g->env, SQL_ATTR_ODBC_VERSION,
                                                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) &&
            odbc_priv_ok(g->err = SQLAllocHandle(SQL_HANDLE_DBC, g->env, &g->conn));
    }
    if (fine) {
        size_t len = strlen(host);
        g->server = static_cast<char*>(malloc(len + 1));
        if (g->server != nullptr)
            memcpy(g->server, host, len + 1);
        fine = g->server != nullptr;
    }
    if (!fine) {
        std::lock_guard<std::mutex> lock(odbc_priv_env_lock);
        if (g->conn != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, g->conn);
        if (g->env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, g->env);
        delete g;
        handle->generic = nullptr;
        return -QDL_ERR_NOMEM;
    }
    handle->generic = g;
    return 0;
}

int odbc_qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                  int method)
{
    odbcgen* g = odbc_priv_conn(handle);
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
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
    }
    // Attribute 26 is not set: it is the statement attribute
    // SQL_ATTR_ROWS_FETCHED_PTR, a pointer the driver would write through at
    // each fetch, and the driver manager refuses it on a connection.
    g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_ASYNC_ENABLE,
                               reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), SQL_IS_UINTEGER);
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_ANSI_APP,
                               reinterpret_cast<SQLPOINTER>(SQL_AA_FALSE), SQL_IS_UINTEGER);
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    if (g->login_timeout > 0 && odbc_priv_mariadb_driver(g->server)) {
        int rc = odbc_priv_connect_string(g, who, cred);
        if (rc < 0)
            return rc;
    } else {
        g->err =
            SQLConnect(g->conn, reinterpret_cast<SQLCHAR*>(g->server), odbc_priv_len16(g->server),
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(who)), odbc_priv_len16(who),
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(cred)), odbc_priv_len16(cred));
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
    }
    odbc_priv_notify(g, SQL_HANDLE_DBC, g->conn, g->err);
    g->bound = true;
    if (odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_ON) < 0)
        return -QDL_ERR_BACKEND;
    g->dbms = odbc_priv_dbms(g);
    g->backslash = odbc_priv_literal_backslash(g);
    SQLUINTEGER getdata = 0;
    g->getdata_bound = odbc_priv_ok(SQLGetInfo(g->conn, SQL_GETDATA_EXTENSIONS, &getdata,
                                               sizeof getdata, nullptr)) &&
                       (getdata & SQL_GD_BOUND) != 0;
    return 0;
}

int odbc_qdl_unbind(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    // The statements go first: a cursor left open (a result whose fetch
    // failed half-way) keeps the SQLite driver from disconnecting.
    odbc_priv_drop_statements(g);
    g->err = SQLDisconnect(g->conn);
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    g->bound = false;
    return 0;
}

int odbc_qdl_finish(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (g->conn != SQL_NULL_HDBC) {
        g->err = SQLFreeHandle(SQL_HANDLE_DBC, g->conn);
        if (g->err != SQL_SUCCESS)
            return -QDL_ERR_BACKEND; // still connected: unbind first
        g->conn = SQL_NULL_HDBC;
    }
    if (g->env != SQL_NULL_HENV) {
        std::lock_guard<std::mutex> lock(odbc_priv_env_lock);
        g->err = SQLFreeHandle(SQL_HANDLE_ENV, g->env);
        if (g->err != SQL_SUCCESS)
            return -QDL_ERR_HANDLE;
        g->env = SQL_NULL_HENV;
    }
    for (unsigned long i = 0; i < g->cols_cap; ++i)
        free(g->cols[i].longbuf);
    free(g->cols);
    free(g->arena);
    free(g->last_text);
    free(g->cache);
    odbc_priv_forget(g->once);
    free(g->server);
    delete g;
    handle->generic = nullptr;
    return 0;
}

int odbc_qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    g->notice = fn;
    g->notice_arg = arg;
    return 0;
}

} // extern "C"

/* ---- Options ---------------------------------------------------------- */

namespace {

// Gives one statement handle the statement time limit `ms` (whole seconds,
// rounded up; 0 for none).
void odbc_priv_limit(SQLHSTMT st, int ms)
{
    if (st == SQL_NULL_HSTMT)
        return;
    SQLULEN seconds = (static_cast<SQLULEN>(ms) + 999) / 1000;
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

// Gives every statement handle of the connection the limit `ms`.
void odbc_priv_limit_all(odbcgen* g, int ms)
{
    odbc_priv_limit(g->direct, ms);
    for (unsigned long i = 0; i < g->cached; ++i)
        odbc_priv_limit(g->cache[i].stmt, ms);
}

int odbc_priv_set_connect_timeout(qdl_t* handle, const void* value)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    int seconds = *static_cast<const int*>(value);
    if (seconds < 0)
        return -QDL_ERR_OPTWR;
    g->err = SQLSetConnectAttr(g->conn, SQL_ATTR_LOGIN_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(seconds)),
                               SQL_IS_UINTEGER);
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    g->login_timeout = seconds;
    return 0;
}

// The statement time limit: psqlODBC keeps it as the server's own
// (SQL_ATTR_QUERY_TIMEOUT, carried out with statement_timeout); the other
// drivers accept the attribute and ignore it (SQLite) or refuse it
// (MariaDB), so there the core's timer cancels (answer 1).  Before bind the
// driver is not known yet: the core's timer then keeps the limit.
int odbc_priv_set_statement_timeout(qdl_t* handle, const void* value)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    int ms = *static_cast<const int*>(value);
    if (g->bound && g->dbms == odbcdbms::postgresql) {
        odbc_priv_limit_all(g, ms);
        g->timeout_ms = ms;
        g->server_limit = ms > 0;
        return 0;
    }
    if (g->server_limit)
        odbc_priv_limit_all(g, 0);
    g->timeout_ms = 0;
    g->server_limit = false;
    return 1;
}

const qdldrv_option odbc_priv_options[] = {
    {QDL_OPT_API_VERSION, QDLDRV_API_VERSION, nullptr, nullptr},
    {QDL_OPT_THREAD_SAFE, 1, nullptr, nullptr},
    {QDL_OPT_TLS, 0, nullptr, nullptr},              // configured in the data source
    {QDL_OPT_MULTI_STATEMENTS, 0, nullptr, nullptr}, // the driver's and the data source's
    {QDL_OPT_PAGED_RESULTS, 0, nullptr, nullptr},
    {QDL_OPT_COMPRESS, 0, nullptr, nullptr},
    {QDL_OPT_CONNECT_TIMEOUT, 1, nullptr, odbc_priv_set_connect_timeout},
    {QDL_OPT_STATEMENT_TIMEOUT, 1, nullptr, odbc_priv_set_statement_timeout},
};
constexpr unsigned long odbc_priv_option_count =
    sizeof odbc_priv_options / sizeof odbc_priv_options[0];

} // namespace

extern "C" {

int odbc_qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_get_option(odbc_priv_options, odbc_priv_option_count, handle, option, value);
}

int odbc_qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    return qdldrv_set_option(odbc_priv_options, odbc_priv_option_count, handle, option, value);
}

} // extern "C"

/* ---- Errors ----------------------------------------------------------- */

namespace {

// Reads the SQLSTATE of the first diagnostic record of `h`; the return
// code of that read.
SQLRETURN odbc_priv_sqlstate(SQLSMALLINT type, SQLHANDLE h, char state[6])
{
    SQLINTEGER native = 0;
    SQLCHAR msg[1];
    SQLSMALLINT len = 0;
    state[0] = '\0';
    return SQLGetDiagRec(type, h, 1, reinterpret_cast<SQLCHAR*>(state), &native, msg, sizeof msg,
                         &len);
}

bool odbc_priv_fatal_class(const char* state)
{
    return strncmp(state, "08", 2) == 0 || strncmp(state, "IM", 2) == 0;
}

// One level of error_type: 1, -1, or 0 to go on to the next level.
// `other` is the answer for an SQLSTATE outside the fatal classes at this
// level (0 = go on).
int odbc_priv_classify(SQLSMALLINT type, SQLHANDLE h, int other)
{
    char state[6];
    SQLRETURN rc = odbc_priv_sqlstate(type, h, state);
    if (rc == SQL_STILL_EXECUTING || rc == SQL_NEED_DATA || rc == SQL_NO_DATA)
        return 1;
    if (odbc_priv_ok(rc))
        return odbc_priv_fatal_class(state) ? -1 : other;
    return 0;
}

// Whether the driver says the connection is gone.
bool odbc_priv_dead(odbcgen* g)
{
    if (!g->bound)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(g->conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return odbc_priv_ok(rc) && dead == SQL_CD_TRUE;
}

// The SQLite driver answers HY000 for every failure, with SQLite's result
// code as the native number: that code's SQLSTATE.
const char* odbc_priv_sqlite_state(SQLINTEGER native)
{
    switch (native) {
    case 1: // SQLITE_ERROR: syntax errors, unknown tables and columns
        return "42000";
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return "40001";
    case 9: // SQLITE_INTERRUPT: a cancelled statement
        return "57014";
    case 13: // SQLITE_FULL
        return "53100";
    case 18: // SQLITE_TOOBIG
        return "54000";
    case 19: // SQLITE_CONSTRAINT
        return "23000";
    case 20: // SQLITE_MISMATCH
        return "42804";
    default:
        return nullptr;
    }
}

// Reads the first diagnostic record of the statement, else the connection,
// else the environment handle into errmsg, state and native; false when
// none has one.
bool odbc_priv_diag(odbcgen* g)
{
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
        SQLSMALLINT len = 0;
        if (odbc_priv_ok(SQLGetDiagRec(l.type, l.h, 1, reinterpret_cast<SQLCHAR*>(g->state),
                                       &g->native, reinterpret_cast<SQLCHAR*>(g->errmsg),
                                       sizeof g->errmsg, &len))) {
            const char* mapped = nullptr;
            if (g->dbms == odbcdbms::sqlite && strcmp(g->state, "HY000") == 0)
                mapped = odbc_priv_sqlite_state(g->native);
            if (mapped != nullptr)
                memcpy(g->state, mapped, 6);
            return true;
        }
    }
    g->errmsg[0] = '\0';
    g->state[0] = '\0';
    g->native = 0;
    return false;
}

} // namespace

extern "C" {

const char* odbc_qdl_error(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr || !odbc_priv_diag(g))
        return nullptr;
    return g->errmsg;
}

int odbc_qdl_error_type(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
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
    int c = 0;
    if (g->stmt != SQL_NULL_HSTMT)
        c = odbc_priv_classify(SQL_HANDLE_STMT, g->stmt, 1);
    if (c == 0 && g->conn != SQL_NULL_HDBC)
        c = odbc_priv_classify(SQL_HANDLE_DBC, g->conn, 0);
    if (c == 0 && g->env != SQL_NULL_HENV)
        c = odbc_priv_classify(SQL_HANDLE_ENV, g->env, -1);
    if (c == 0)
        return -1;
    // A state outside the connection classes may still have cost the
    // connection (PostgreSQL's 57P01 for a terminated session): the driver
    // tells whether it is gone.
    if (c > 0 && odbc_priv_dead(g))
        return -1;
    return c;
}

const char* odbc_qdl_error_sqlstate(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr || !odbc_priv_diag(g))
        return "";
    return g->state;
}

long odbc_qdl_error_native(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr || !odbc_priv_diag(g))
        return 0;
    return g->native;
}

/* ---- Escaping --------------------------------------------------------- */

int odbc_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                    unsigned long* tolen)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    if (!g->backslash)
        return qdl_escape_standard(from, fromlen, to, tolen);
    // Quotes and backslashes doubled.  A NUL would end the text at the
    // driver: refused, as the standard escaping does.
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    if (fromlen > 0 && memchr(from, '\0', fromlen) != nullptr)
        return -QDL_ERR_PARAM;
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

} // extern "C"

/* ---- Query and results ------------------------------------------------ */

namespace {

// Checks what every text must be before anything is sent: no NUL inside
// its length (the driver manager and the drivers would end it there and run
// the rest as a shorter statement), a length ODBC can count (32 bits).
int odbc_priv_text_ok(const char* query, unsigned long length)
{
    if (memchr(query, '\0', length) != nullptr)
        return -QDL_ERR_PARAM;
    if (length > static_cast<unsigned long>(INT32_MAX))
        return -QDL_ERR_SIZE;
    return 0;
}

// The emulated transaction statements; true when `query` is one of them,
// with the answer in *rc.
bool odbc_priv_transaction(odbcgen* g, const char* query, unsigned long length, int* rc)
{
    // Most texts are told apart by their first letter.
    char first = length > 0 ? static_cast<char>(query[0] | 0x20) : '\0';
    if (first != 'b' && first != 'c' && first != 'r')
        return false;
    if (odbc_priv_starts_with(query, length, "BEGIN TRAN")) {
        // The transaction begins with the next statement.
        *rc = odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_OFF);
        return true;
    }
    bool commit = odbc_priv_starts_with(query, length, "COMMIT");
    if (!commit && !odbc_priv_starts_with(query, length, "ROLLBACK"))
        return false;
    g->err = SQLEndTran(SQL_HANDLE_DBC, g->conn, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!odbc_priv_ok(g->err)) {
        *rc = -QDL_ERR_BACKEND;
        return true;
    }
    odbc_priv_notify(g, SQL_HANDLE_DBC, g->conn, g->err);
    *rc = odbc_priv_setautocommit(g, SQL_AUTOCOMMIT_ON);
    return true;
}

// Starts a text: checks it, ends what is left of the one before, and
// carries out the emulated transaction statements.  False when that
// answered the text, with the answer in *rc.
bool odbc_priv_start(odbcgen* g, const char* query, unsigned long length, int* rc)
{
    *rc = odbc_priv_text_ok(query, length);
    if (*rc < 0)
        return false;
    odbc_priv_close(g);
    return !odbc_priv_transaction(g, query, length, rc);
}

// Tells whether `query` is the text run directly last, and keeps it for
// the next time (where that fails for want of memory, the next text is
// simply not recognised).
void odbc_priv_remember(odbcgen* g, const char* query, unsigned long length)
{
    g->same_text = g->last_text != nullptr && g->last_length == length &&
                   memcmp(g->last_text, query, length) == 0;
    if (g->same_text)
        return;
    g->last_length = 0;
    if (length > g->last_cap) {
        char* more = static_cast<char*>(realloc(g->last_text, length));
        if (more == nullptr)
            return;
        g->last_text = more;
        g->last_cap = length;
    }
    if (length > 0)
        memcpy(g->last_text, query, length);
    g->last_length = length;
}

// A new statement handle with the connection's settings, or null with
// `err` set.
SQLHSTMT odbc_priv_statement(odbcgen* g)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    g->err = SQLAllocHandle(SQL_HANDLE_STMT, g->conn, &st);
    if (!odbc_priv_ok(g->err))
        return SQL_NULL_HSTMT;
    if (g->server_limit)
        odbc_priv_limit(st, g->timeout_ms);
    return st;
}

// The answer to a statement's execution: success or SQL_NO_DATA make its
// text the one in progress.
int odbc_priv_executed(odbcgen* g, SQLHSTMT st)
{
    g->stmt = st;
    if (g->err == SQL_NO_DATA) {
        g->nodata = true;
        return 0;
    }
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    odbc_priv_notify(g, SQL_HANDLE_STMT, st, g->err);
    return 0;
}

// Whether the failure of a prepared statement's execution says it must be
// prepared again (its tables changed): PostgreSQL's 0A000 ("cached plan
// must not change result type"), MariaDB's 1615 (the server's) and 2057
// (the client's: the columns changed), SQLite's SQLITE_SCHEMA.
bool odbc_priv_stale(SQLHSTMT st)
{
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR msg[1];
    SQLSMALLINT len = 0;
    if (!odbc_priv_ok(SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, msg, sizeof msg, &len)))
        return false;
    return memcmp(state, "0A000", 5) == 0 || native == 1615 || native == 2057 || native == 17;
}

// Prepares `query` on `st` for `count` parameters: 0, -QDL_ERR_PARAM when
// the driver counts other parameters than the text has, or
// -QDL_ERR_BACKEND.
int odbc_priv_prepare(odbcgen* g, SQLHSTMT st, const char* query, unsigned long length,
                      unsigned long count)
{
    if (g->dbms == odbcdbms::sqlite) {
        try {
            std::string text(query, length);
            odbc_priv_blank_comments(text);
            g->err = SQLPrepare(st, reinterpret_cast<SQLCHAR*>(&text[0]),
                                static_cast<SQLINTEGER>(length));
        } catch (const std::bad_alloc&) {
            return -QDL_ERR_NOMEM;
        }
    } else {
        g->err = SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)),
                            static_cast<SQLINTEGER>(length));
    }
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    SQLSMALLINT params = 0;
    if (odbc_priv_ok(SQLNumParams(st, &params)) && static_cast<unsigned long>(params) != count)
        return -QDL_ERR_PARAM;
    return 0;
}

// Whether a statement just prepared is described without result columns.
bool odbc_priv_rowless(SQLHSTMT st)
{
    SQLSMALLINT cols = 0;
    return odbc_priv_ok(SQLNumResultCols(st, &cols)) && cols == 0;
}

// Whether a prepared statement may be kept for the next run.  The SQLite
// driver keeps the columns it found at SQLPrepare even when SQLite prepares
// the statement again after its tables changed, so that a kept SELECT
// would hand out the old columns: there only statements without a result
// set are kept.
bool odbc_priv_keep(odbcgen* g, bool rowless)
{
    return g->dbms != odbcdbms::sqlite || rowless;
}

// The cache entry of `query` with `count` parameters, or null.
odbcprep* odbc_priv_cached(odbcgen* g, const char* query, unsigned long length, unsigned long count)
{
    for (unsigned long i = 0; i < g->cached; ++i) {
        odbcprep& p = g->cache[i];
        if (p.length == length && p.count == count && memcmp(p.text, query, length) == 0) {
            p.used = ++g->uses;
            return &p;
        }
    }
    return nullptr;
}

// A new entry for `query`, prepared now (the entry used longest ago makes
// room); null with the answer in *rc.
odbcprep* odbc_priv_prepared(odbcgen* g, const char* query, unsigned long length,
                             unsigned long count, int* rc)
{
    if (g->cache == nullptr) {
        g->cache = static_cast<odbcprep*>(calloc(odbc_priv_cache_size, sizeof(odbcprep)));
        if (g->cache == nullptr) {
            *rc = -QDL_ERR_NOMEM;
            return nullptr;
        }
    }
    char* text = static_cast<char*>(malloc(length + 1));
    odbcparam* params = static_cast<odbcparam*>(calloc(count > 0 ? count : 1, sizeof(odbcparam)));
    SQLHSTMT st = text != nullptr && params != nullptr ? odbc_priv_statement(g) : SQL_NULL_HSTMT;
    if (st == SQL_NULL_HSTMT) {
        free(text);
        free(params);
        *rc = text == nullptr || params == nullptr ? -QDL_ERR_NOMEM : -QDL_ERR_BACKEND;
        return nullptr;
    }
    *rc = odbc_priv_prepare(g, st, query, length, count);
    if (*rc < 0) {
        free(text);
        free(params);
        // A failure is read from its own statement until the next text.
        if (*rc == -QDL_ERR_BACKEND) {
            g->stmt = st;
            g->stmt_own = true;
        } else {
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
        return nullptr;
    }
    memcpy(text, query, length);
    text[length] = '\0';
    bool rowless = odbc_priv_rowless(st);
    if (!odbc_priv_keep(g, rowless)) {
        // Released when its text ends (see odbc_priv_end_text).
        odbc_priv_forget(g->once);
        g->once = odbcprep{text, length, st, params, count, 0, rowless};
        return &g->once;
    }
    unsigned long slot = g->cached;
    if (slot == odbc_priv_cache_size) {
        slot = 0;
        for (unsigned long i = 1; i < g->cached; ++i)
            if (g->cache[i].used < g->cache[slot].used)
                slot = i;
        odbc_priv_release(g, g->cache[slot].stmt);
        odbc_priv_forget(g->cache[slot]);
    } else {
        ++g->cached;
    }
    g->cache[slot] = odbcprep{text, length, st, params, count, ++g->uses, rowless};
    return &g->cache[slot];
}

// Binds the values of one execution to the entry's parameters.  A slot
// is bound again only when its buffer or column size changes; the length
// is written to its indicator each time.
int odbc_priv_bind_values(odbcgen* g, odbcprep* p, const char* const* values,
                          const unsigned long* lengths)
{
    for (unsigned long i = 0; i < p->count; ++i) {
        odbcparam& slot = p->params[i];
        const char* v = values[i];
        if (v == nullptr) {
            slot.ind = SQL_NULL_DATA;
            if (slot.size != 0)
                continue; // bound before: the indicator alone says NULL
            v = "";
        } else {
            unsigned long len = lengths != nullptr ? lengths[i] : strlen(v);
            if (len > static_cast<unsigned long>(INT32_MAX))
                return -QDL_ERR_SIZE;
            slot.ind = static_cast<SQLLEN>(len);
        }
        // Column sizes in steps of powers of two, so that values of similar
        // lengths keep the binding.
        SQLULEN size = 256;
        while (size < static_cast<SQLULEN>(slot.ind))
            size *= 2;
        if (slot.value == v && slot.size == size)
            continue;
        g->err = SQLBindParameter(p->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                  SQL_C_CHAR, SQL_VARCHAR, size, 0, const_cast<char*>(v),
                                  slot.ind > 0 ? slot.ind : 0, &slot.ind);
        if (!odbc_priv_ok(g->err)) {
            slot.size = 0;
            g->stmt = p->stmt; // its diagnostics tell why
            return -QDL_ERR_BACKEND;
        }
        slot.value = v;
        slot.size = size;
    }
    return 0;
}

// The buffer size for a column of SQL type `type` and column size `size`
// (as SQLDescribeCol gives them), NUL included: room for the longest text
// the type's values have (an integer of 64 bits: some drivers' INTEGER
// holds one; a double in its shortest form; a decimal's sign, digits and
// point; a date or time with a zone "+hh:mm" and an era " BC"; a binary
// value as hex), else the described size.
SQLULEN odbc_priv_column_size(SQLSMALLINT type, SQLULEN size)
{
    switch (type) {
    case SQL_BIGINT:
    case SQL_INTEGER:
        return 22;
    case SQL_SMALLINT:
        return 7;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 32;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return size + 3;
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return size + 1 + 9;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return size > INT32_MAX / 2 ? size : 2 * size + 1;
    case SQL_GUID:
        return 37;
    default:
        return size + 1;
    }
}

// Makes room for `cols` column records (new ones zeroed).
bool odbc_priv_reserve_columns(odbcgen* g, unsigned long cols)
{
    if (cols <= g->cols_cap)
        return true;
    odbcres* more = static_cast<odbcres*>(realloc(g->cols, cols * sizeof(odbcres)));
    if (more == nullptr)
        return false;
    memset(more + g->cols_cap, 0, (cols - g->cols_cap) * sizeof(odbcres));
    g->cols = more;
    g->cols_cap = cols;
    return true;
}

// Describes and binds the columns of the statement's current result set.
// Bindings stay on the statement after the result (the buffers stay with
// the connection); they are dropped first when another statement was bound
// last or this result has fewer columns, so that none is left pointing
// into a buffer given to another column.
int odbc_priv_bind_columns(odbcgen* g, SQLSMALLINT cols)
{
    // The same text on the same statement, bound last for this result with
    // as many columns: the buffers as they are (a value a changed table
    // made longer is read with SQLGetData all the same).
    if (g->same_text && g->getdata_bound && g->stmt == g->bound_stmt &&
        g->resnum == g->bound_resnum && static_cast<unsigned long>(cols) == g->bound_cols) {
        for (SQLSMALLINT i = 0; i < cols; ++i)
            g->cols[i].ind = SQL_NULL_DATA;
        return 0;
    }
    if (!odbc_priv_reserve_columns(g, static_cast<unsigned long>(cols)))
        return -QDL_ERR_NOMEM;
    odbcres* res = g->cols;
    size_t total = 0;
    for (SQLSMALLINT i = 0; i < cols; ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN described = 0;
        g->err = SQLDescribeCol(g->stmt, static_cast<SQLUSMALLINT>(i + 1), nullptr, 0, nullptr,
                                &type, &described, &digits, &nullable);
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
        SQLULEN size = odbc_priv_column_size(type, std::min<SQLULEN>(described, INT32_MAX));
        if (g->getdata_bound)
            size = std::min<SQLULEN>(size, odbc_priv_bound_max);
        if (size < 2)
            size = odbc_priv_bound_unsized;
        res[i].buflen = static_cast<SQLLEN>(size);
        total += size;
    }
    if (total > g->arena_cap) {
        char* more = static_cast<char*>(realloc(g->arena, total));
        if (more == nullptr)
            return -QDL_ERR_NOMEM;
        g->arena = more;
        g->arena_cap = total;
        g->bound_stmt = SQL_NULL_HSTMT; // every binding points into the old arena
    }
    if (g->stmt != g->bound_stmt || static_cast<unsigned long>(cols) < g->bound_cols) {
        SQLFreeStmt(g->stmt, SQL_UNBIND);
        if (g->bound_stmt != g->stmt && g->bound_stmt != SQL_NULL_HSTMT)
            SQLFreeStmt(g->bound_stmt, SQL_UNBIND);
    }
    g->bound_stmt = g->stmt;
    g->bound_cols = static_cast<unsigned long>(cols);
    g->bound_resnum = g->resnum;
    char* at = g->arena;
    for (SQLSMALLINT i = 0; i < cols; ++i) {
        res[i].buffer = at;
        res[i].ind = SQL_NULL_DATA;
        at += res[i].buflen;
        g->err = SQLBindCol(g->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, res[i].buffer,
                            res[i].buflen, &res[i].ind);
        if (!odbc_priv_ok(g->err)) {
            SQLFreeStmt(g->stmt, SQL_UNBIND);
            g->bound_stmt = SQL_NULL_HSTMT;
            return -QDL_ERR_BACKEND;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int odbc_qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    int rc;
    if (!odbc_priv_start(g, query, length, &rc))
        return rc;
    if (g->direct == SQL_NULL_HSTMT && (g->direct = odbc_priv_statement(g)) == SQL_NULL_HSTMT)
        return -QDL_ERR_BACKEND;
    odbc_priv_remember(g, query, length);
    odbc_priv_run(g, g->direct);
    g->err = SQLExecDirect(g->direct, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)),
                           static_cast<SQLINTEGER>(length));
    return odbc_priv_executed(g, g->direct);
}

int odbc_qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                          unsigned long count, const char* const* values,
                          const unsigned long* lengths)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr || query == nullptr)
        return -QDL_ERR_PARAM;
    // Only MariaDB's and MySQL's drivers carry a NUL inside a value; the
    // others would store it cut there.
    if (g->dbms != odbcdbms::mysql)
        for (unsigned long i = 0; i < count; ++i)
            if (values[i] != nullptr && lengths != nullptr &&
                memchr(values[i], '\0', lengths[i]) != nullptr)
                return -QDL_ERR_PARAM;
    // A text seen before was found to be one statement with `count`
    // placeholders then.
    odbcprep* p = odbc_priv_cached(g, query, length, count);
    if (p == nullptr) {
        qdlsql::Shape shape = qdlsql::shape(query, length, odbc_priv_sql_flags);
        if (shape.several || shape.placeholders != count)
            return -QDL_ERR_PARAM;
    }
    int rc;
    if (!odbc_priv_start(g, query, length, &rc))
        return rc;
    if (p == nullptr && (p = odbc_priv_prepared(g, query, length, count, &rc)) == nullptr)
        return rc;
    if (p == &g->once) { // released with its text, whatever happens
        g->stmt = p->stmt;
        g->stmt_own = true;
    }
    if ((rc = odbc_priv_bind_values(g, p, values, lengths)) < 0)
        return rc;
    g->same_text = true; // a prepared statement is its text
    odbc_priv_run(g, p->stmt);
    g->err = SQLExecute(p->stmt);
    if (g->err == SQL_ERROR && odbc_priv_stale(p->stmt)) {
        // Prepared again once, its values and columns bound again.
        if (g->bound_stmt == p->stmt)
            g->bound_stmt = SQL_NULL_HSTMT;
        for (unsigned long i = 0; i < p->count; ++i)
            p->params[i] = odbcparam{nullptr, 0, 0};
        if ((rc = odbc_priv_prepare(g, p->stmt, query, length, count)) < 0 ||
            (rc = odbc_priv_bind_values(g, p, values, lengths)) < 0) {
            g->stmt = p->stmt;
            return rc;
        }
        p->rowless = odbc_priv_rowless(p->stmt);
        g->err = SQLExecute(p->stmt);
    }
    // PostgreSQL and SQLite give one result for one statement, with the
    // columns described when it was prepared.
    g->single = g->dbms == odbcdbms::postgresql || g->dbms == odbcdbms::sqlite;
    g->rowless = g->single && p->rowless;
    return odbc_priv_executed(g, p->stmt);
}

int odbc_qdl_cancel(qdl_t* handle)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    // The connection's own thread may be inside any call: nothing of the
    // record is touched but the statement handle under the lock.
    std::lock_guard<std::mutex> lock(g->cancel_mu);
    if (g->running == SQL_NULL_HSTMT)
        return 0;
    return odbc_priv_ok(SQLCancel(g->running)) ? 0 : -QDL_ERR_BACKEND;
}

int odbc_qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* /*timeout*/,
                    unsigned long /*chunk*/)
{
    odbcgen* g = odbc_priv_conn(handle);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    *result = nullptr;
    if (g->stmt == SQL_NULL_HSTMT)
        return QDL_RES_DONE;
    if (g->resnum != 0 && g->single) {
        // One statement of a data source that gives one result for it.
        odbc_priv_end_text(g, g->cursor);
        return QDL_RES_DONE;
    }
    if (g->resnum != 0) {
        g->err = SQLMoreResults(g->stmt);
        if (g->err == SQL_NO_DATA) {
            // Its cursor is closed; the SQLite driver still keeps the rows
            // it read until the statement is closed or runs again.
            odbc_priv_end_text(g, g->dbms == odbcdbms::sqlite);
            return QDL_RES_DONE;
        }
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
        odbc_priv_notify(g, SQL_HANDLE_STMT, g->stmt, g->err);
    } else if (g->nodata) {
        // Executed without producing anything: no record to keep.
        g->resnum = 1;
        return QDL_RES_NOROWS;
    }
    g->resnum += 1;

    qdl_result_t* r = &g->result;
    r->generic = nullptr;
    r->aux = nullptr;
    g->cursor = false;
    SQLSMALLINT cols = 0;
    if (!g->rowless) {
        g->err = SQLNumResultCols(g->stmt, &cols);
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
    }
    if (cols <= 0) {
        *result = r;
        return QDL_RES_NOROWS;
    }
    g->cursor = true;
    int rc = odbc_priv_bind_columns(g, cols);
    if (rc < 0)
        return rc;
    g->raux.cols = static_cast<unsigned long>(cols);
    r->generic = g->cols;
    r->aux = &g->raux;
    *result = r;
    return QDL_RES_ROWS;
}

int odbc_qdl_result_finish(qdl_result_t* result)
{
    // The buffers stay with the connection, and bound, for the next result
    // (see odbc_priv_bind_columns).
    result->generic = nullptr;
    result->aux = nullptr;
    return 0;
}

} // extern "C"

/* ---- Rows and values -------------------------------------------------- */

namespace {

// Reads the whole value of column `col` with SQLGetData into the column's
// long buffer, which grows to fit.
int odbc_priv_read_long(odbcgen* g, SQLUSMALLINT col, odbcres& c)
{
    // The bound fetch told the length, unless the driver could not.
    SQLLEN want = c.ind != SQL_NO_TOTAL ? c.ind + 1 : 4 * odbc_priv_bound_max;
    SQLLEN have = 0;
    for (;;) {
        if (c.longcap - have < want) {
            SQLLEN cap = std::max(have + want, 2 * c.longcap);
            char* more = static_cast<char*>(realloc(c.longbuf, static_cast<size_t>(cap) + 1));
            if (more == nullptr)
                return -QDL_ERR_NOMEM;
            c.longbuf = more;
            c.longcap = cap;
        }
        SQLLEN room = c.longcap - have;
        SQLLEN ind = 0;
        g->err = SQLGetData(g->stmt, col, SQL_C_CHAR, c.longbuf + have, room, &ind);
        if (g->err == SQL_NO_DATA)
            break;
        if (!odbc_priv_ok(g->err))
            return -QDL_ERR_BACKEND;
        if (ind == SQL_NULL_DATA) {
            c.ind = SQL_NULL_DATA;
            return 0;
        }
        if (ind != SQL_NO_TOTAL && ind < room) { // the rest, NUL-terminated
            have += ind;
            break;
        }
        if (g->err == SQL_SUCCESS) { // exactly filled, without a NUL
            have += room;
            break;
        }
        // Cut: room - 1 bytes and a NUL came; `ind` is what was left.
        have += room - 1;
        want = ind != SQL_NO_TOTAL ? ind - (room - 1) + 1 : c.longcap;
    }
    c.longbuf[have] = '\0';
    c.longlen = have;
    c.ind = c.buflen;
    return 0;
}

} // namespace

extern "C" {

int odbc_qdl_row_fetch(qdl_result_t* result)
{
    odbcgen* g = odbc_priv_conn(result);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    odbcraux* aux = odbc_priv_res(result);
    if (aux == nullptr)
        return QDL_ROW_DONE; // a result without columns has no rows to fetch
    g->err = SQLFetch(g->stmt);
    if (g->err == SQL_NO_DATA)
        return QDL_ROW_DONE;
    if (!odbc_priv_ok(g->err))
        return -QDL_ERR_BACKEND;
    odbc_priv_notify(g, SQL_HANDLE_STMT, g->stmt, g->err);
    // A value longer than its buffer (or as long: MariaDB then leaves out
    // the NUL) is read again whole.
    odbcres* res = g->cols;
    for (unsigned long i = 0; i < aux->cols; ++i) {
        SQLLEN ind = res[i].ind;
        if (ind < res[i].buflen && ind != SQL_NO_TOTAL)
            continue;
        if (!g->getdata_bound) {
            // The driver cannot read it again: never hand out a cut value.
            g->err = SQL_SUCCESS_WITH_INFO;
            return -QDL_ERR_BACKEND;
        }
        int rc = odbc_priv_read_long(g, static_cast<SQLUSMALLINT>(i + 1), res[i]);
        if (rc < 0)
            return rc;
    }
    return QDL_ROW_NEXT;
}

uint64_t odbc_qdl_rows_affected(qdl_result_t* result)
{
    odbcgen* g = odbc_priv_conn(result);
    if (g == nullptr || g->stmt == SQL_NULL_HSTMT)
        return 0;
    SQLLEN count = 0;
    g->err = SQLRowCount(g->stmt, &count);
    if (!odbc_priv_ok(g->err) || count < 0)
        return 0;
    return static_cast<uint64_t>(count);
}

unsigned long odbc_qdl_column_count(qdl_result_t* result)
{
    odbcraux* aux = odbc_priv_res(result);
    return aux != nullptr ? aux->cols : 0;
}

const char* odbc_qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    odbcgen* g = odbc_priv_conn(result);
    odbcraux* aux = odbc_priv_res(result);
    if (g == nullptr || aux == nullptr || pos >= aux->cols)
        return nullptr;
    SQLSMALLINT len = 0;
    g->err = SQLColAttribute(g->stmt, static_cast<SQLUSMALLINT>(pos + 1), SQL_DESC_NAME,
                             aux->colname, sizeof aux->colname, &len, nullptr);
    if (!odbc_priv_ok(g->err))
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
    odbcgen* g = odbc_priv_conn(result);
    if (g == nullptr)
        return -QDL_ERR_PARAM;
    odbcraux* aux = odbc_priv_res(result);
    if (aux == nullptr || pos >= aux->cols)
        return QDL_TYPE_UNKNOWN;
    // The concise type, asked when it is wanted: the SQLite driver's
    // SQLDescribeCol (which sized the buffers) tells other types for
    // VARCHAR and BIGINT.
    SQLLEN type = 0;
    g->err = SQLColAttribute(g->stmt, static_cast<SQLUSMALLINT>(pos + 1), SQL_DESC_CONCISE_TYPE,
                             nullptr, 0, nullptr, &type);
    if (!odbc_priv_ok(g->err))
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
    odbcraux* aux = odbc_priv_res(result);
    if (res == nullptr || aux == nullptr || pos >= aux->cols)
        return 0;
    const odbcres& c = res[pos];
    if (c.ind == SQL_NULL_DATA)
        return 0;
    return static_cast<unsigned long>(c.ind < c.buflen ? c.ind : c.longlen);
}

const char* odbc_qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    odbcres* res = static_cast<odbcres*>(result->generic);
    odbcraux* aux = odbc_priv_res(result);
    if (res == nullptr || aux == nullptr || pos >= aux->cols)
        return nullptr;
    const odbcres& c = res[pos];
    if (c.ind == SQL_NULL_DATA)
        return nullptr;
    return c.ind < c.buflen ? c.buffer : c.longbuf;
}

/* ---- The tables ------------------------------------------------------- */

const qdl_basic_ops odbc_qdl_basic_ops = {
    odbc_qdl_init,          /* init: environment and connection handles, data source name */
    odbc_qdl_bind,          /* bind: catalog, attributes, SQLConnect, autocommit on */
    odbc_qdl_unbind,        /* unbind: releases the statements, SQLDisconnect */
    odbc_qdl_finish,        /* finish: frees the handles; refused while connected */
    odbc_qdl_get_option,    /* get_option: from odbc_priv_options */
    odbc_qdl_set_option,    /* set_option: from odbc_priv_options */
    odbc_qdl_error,         /* error: text of the first diagnostic record */
    odbc_qdl_error_type,    /* error_type: by return code and SQLSTATE class */
    odbc_qdl_escape,        /* escape: by how the data source reads a backslash */
    odbc_qdl_query,         /* query: transaction statements, else SQLExecDirect */
    odbc_qdl_result,        /* result: the next result set, columns bound as text */
    odbc_qdl_result_finish, /* result_finish: the statement lets go of the buffers */
    odbc_qdl_row_fetch,     /* row_fetch: SQLFetch; longer values with SQLGetData */
    odbc_qdl_rows_affected, /* rows_affected: SQLRowCount */
    odbc_qdl_column_count,  /* column_count */
    odbc_qdl_column_name,   /* column_name: cut to 63 bytes */
    odbc_qdl_column_type,   /* column_type: by concise SQL type */
    odbc_qdl_field_length,  /* field_length: the indicator; 0 for NULL */
    odbc_qdl_field_value,   /* field_value: the bound or long buffer; null for NULL */
};

const qdl_ext_ops odbc_qdl_ext_ops = {
    sizeof(qdl_ext_ops),
    odbc_priv_options,       /* options: the table above */
    odbc_priv_option_count,  /* option_count */
    odbc_priv_sql_flags,     /* sql_flags: `...` names (MariaDB, SQLite) */
    odbc_qdl_query_params,   /* query_params: SQLPrepare once per text, SQLExecute */
    odbc_qdl_cancel,         /* cancel: SQLCancel of the running statement */
    odbc_qdl_error_sqlstate, /* error_sqlstate: of the first diagnostic record */
    odbc_qdl_error_native,   /* error_native: of the first diagnostic record */
    odbc_qdl_set_notice,     /* set_notice: warnings of the driver and the server */
    nullptr,                 /* command_tag: ODBC has none (the core answers "") */
};

} // extern "C"
