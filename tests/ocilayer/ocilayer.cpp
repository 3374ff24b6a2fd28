/*
 * The OCI stand-in: the calls of oci.h over SQLite, so that the oracle
 * backend runs end to end without the vendor's client.  It is small on
 * purpose: one SQLite connection per attached server, Oracle's
 * transaction rules as far as the backend can observe them (statements
 * open a transaction, OCI_COMMIT_ON_SUCCESS commits it, DDL commits),
 * column descriptions from the declared column types, values converted to
 * text with the session's date and timestamp formats and the
 * environment's character set, and error records "ORA-nnnnn: text".  It
 * is not a database of its own: the SQL is SQLite's, with Oracle's
 * spellings that SQLite lacks translated (q'[...]' and N'...' texts, names
 * with '#'), a DUAL table, TO_DATE / TO_TIMESTAMP, SYS_CONTEXT('USERENV',
 * ...), V$SESSION, private temporary tables and ALTER SYSTEM KILL SESSION.
 *
 * What a real client does over the network is kept where the backend can
 * see it: OCIStmtExecute, OCIStmtFetch (once per prefetched batch) and
 * the session calls are round trips, at which a session killed from
 * outside is noticed (ORA-03113, then ORA-03114); OCIBreak from another
 * thread stops the call in progress, which answers ORA-01013.
 */
#include "ocilayer.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const default_format = "YYYY-MM-DD HH24:MI:SS";

// The character sets this stand-in converts to (Oracle's fixed ids).
constexpr ub2 cs_us7ascii = 1;
constexpr ub2 cs_utf8 = 871;
constexpr ub2 cs_al32utf8 = 873;
constexpr ub2 cs_al16utf16 = 2000; // accepted as national character set only

// Every handle starts with its type, so that a wrong or stale pointer of
// another kind is refused rather than used, and with the character set of
// the environment it was made in.
struct base {
    ub4 kind;
    ub2 charset;
};

} // namespace

struct OCIEnv : base {};

struct OCIError : base {
    sb4 code = 0;     // error number of the record; 0: no record
    std::string text; // "ORA-nnnnn: ..."
};

struct OCISession : base {
    std::string user, password;
    bool begun = false;
    std::string datefmt = default_format, tsfmt = default_format;
};

struct OCIServer : base {
    // Guards db, link and busy against OCIBreak from another thread; the
    // server's own thread changes them only while holding it.
    std::mutex m;
    sqlite3* db = nullptr; // the service; null unless the link is up
    enum { DETACHED, UP, LOST } link = DETACHED;
    bool busy = false; // a call is running on db
    // Set by OCIBreak during a call: SQLite's progress handler then stops
    // whatever the call runs, from the break to the call's end.
    std::atomic<bool> broken{false};
    std::string service;
    std::string descriptor; // as given to the last attach, for tests
    // The session registry (DIR/.sessions): this server's session there.
    sqlite3* sys = nullptr;
    sqlite3_stmt* check = nullptr; // its killed state
    sqlite3_int64 sid = 0;         // 0: no session begun
    std::string user;
    std::set<OCIStmt*> stmts; // statements with a SQLite statement on db
};

struct OCISvcCtx : base {
    OCIServer* srv = nullptr;
    OCISession* sess = nullptr;
};

struct OCIParam : base {
    ub2 type = SQLT_CHR;
    ub2 size = 0;
    std::string name;
};

struct OCIDefine : base {
    char* buf = nullptr;
    sb4 size = 0;
    sb2* ind = nullptr;
    ub2* rlen = nullptr;
    bool used = false;
};

struct OCIStmt : base {
    std::string text;
    ub2 type = OCI_STMT_UNKNOWN;
    bool prepared = false;
    OCIServer* srv = nullptr;   // owner of st
    sqlite3_stmt* st = nullptr; // an executed query
    enum { IDLE, FETCHING, ENDED, LOST } state = IDLE;
    bool pending = false; // st holds a row not yet fetched
    ub4 rowcount = 0;
    ub4 prefetch = 1;
    ub4 buffered = 0;           // rows the last round trip brought, not yet fetched
    std::string datefmt, tsfmt; // the session's formats when executed
    std::string scratch;        // a value converted to the client's character set
    std::vector<OCIParam> params;
    std::vector<OCIDefine> defines;
};

namespace {

template <class T> T* as(const void* h, ub4 kind)
{
    const base* b = static_cast<const base*>(h);
    if (b == nullptr || b->kind != kind)
        return nullptr;
    return static_cast<T*>(const_cast<base*>(b));
}

// Leaves an error record and returns OCI_ERROR.  A record stays until the
// next failing call on the same error handle.
sword fail(OCIError* err, int code, const char* text, const char* detail = nullptr)
{
    char buf[1024];
    if (detail != nullptr)
        snprintf(buf, sizeof buf, "ORA-%05d: %s (%s)", code, text, detail);
    else
        snprintf(buf, sizeof buf, "ORA-%05d: %s", code, text);
    err->code = code;
    err->text = buf;
    return OCI_ERROR;
}

sword cancelled(OCIError* err)
{
    return fail(err, 1013, "user requested cancel of current operation");
}

// SQLite's failure as an Oracle error record.  Messages our own SQL
// functions raised already carry an ORA number.
sword fail_sqlite(OCIError* err, sqlite3* db)
{
    const char* msg = sqlite3_errmsg(db);
    int ext = sqlite3_extended_errcode(db);
    if (strncmp(msg, "ORA-", 4) == 0) {
        err->code = atoi(msg + 4);
        err->text = msg;
        return OCI_ERROR;
    }
    if ((ext & 0xff) == SQLITE_INTERRUPT)
        return cancelled(err);
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
        return fail(err, 1, "unique constraint violated", msg);
    if (ext == SQLITE_CONSTRAINT_NOTNULL)
        return fail(err, 1400, "cannot insert NULL", msg);
    if ((ext & 0xff) == SQLITE_BUSY || (ext & 0xff) == SQLITE_LOCKED)
        return fail(err, 54, "resource busy", msg);
    if (strstr(msg, "no such table") != nullptr)
        return fail(err, 942, "table or view does not exist", msg);
    if (strstr(msg, "already exists") != nullptr)
        return fail(err, 955, "name is already used by an existing object", msg);
    if (strstr(msg, "no such column") != nullptr)
        return fail(err, 904, "invalid identifier", msg);
    if (strstr(msg, "syntax error") != nullptr || strstr(msg, "incomplete input") != nullptr)
        return fail(err, 900, "invalid SQL statement", msg);
    if (strstr(msg, "unrecognized token") != nullptr)
        return fail(err, 911, "invalid character", msg);
    return fail(err, 604, "error occurred at recursive SQL level 1", msg);
}

// The dictionary views the shell's \d reads, over SQLite's own catalog:
// names in upper case, as Oracle keeps unquoted ones.
const char* const catalog_views =
    "CREATE TEMP VIEW user_tables AS SELECT upper(name) AS table_name FROM main.sqlite_master"
    " WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\';"
    "CREATE TEMP VIEW user_views AS SELECT upper(name) AS view_name FROM main.sqlite_master"
    " WHERE type = 'view';"
    "CREATE TEMP VIEW user_tab_columns AS SELECT upper(m.name) AS table_name,"
    " upper(p.name) AS column_name, upper(p.type) AS data_type, NULL AS char_length,"
    " CASE p.\"notnull\" WHEN 1 THEN 'N' ELSE 'Y' END AS nullable, p.cid + 1 AS column_id"
    " FROM main.sqlite_master m, pragma_table_info(m.name) p WHERE m.type IN ('table', 'view')";

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool in_txn(sqlite3* db)
{
    return sqlite3_get_autocommit(db) == 0;
}

// --- words of a statement text ---------------------------------------

const char* skip_blanks(const char* p)
{
    for (;;) {
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* e = strstr(p + 2, "*/");
            p = e != nullptr ? e + 2 : p + strlen(p);
        } else {
            return p;
        }
    }
}

bool name_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// The next word (letters, digits, '_', '$', '#') in upper case; advances p.
std::string word(const char*& p)
{
    p = skip_blanks(p);
    std::string w;
    while (name_char(*p))
        w += static_cast<char>(toupper(static_cast<unsigned char>(*p++)));
    return w;
}

ub2 stmt_type(const std::string& first)
{
    static const struct {
        const char* word;
        ub2 type;
    } types[] = {
        {"SELECT", OCI_STMT_SELECT},   {"WITH", OCI_STMT_SELECT},   {"UPDATE", OCI_STMT_UPDATE},
        {"DELETE", OCI_STMT_DELETE},   {"INSERT", OCI_STMT_INSERT}, {"CREATE", OCI_STMT_CREATE},
        {"DROP", OCI_STMT_DROP},       {"ALTER", OCI_STMT_ALTER},   {"BEGIN", OCI_STMT_BEGIN},
        {"DECLARE", OCI_STMT_DECLARE},
    };
    for (const auto& t : types)
        if (first == t.word)
            return t.type;
    return OCI_STMT_UNKNOWN;
}

// --- character sets ----------------------------------------------------

ub2 charset_id(const char* name)
{
    static const struct {
        const char* name;
        ub2 id;
    } sets[] = {{"US7ASCII", cs_us7ascii}, {"UTF8", cs_utf8}, {"AL32UTF8", cs_al32utf8}};
    for (const auto& s : sets)
        if (strcasecmp(name, s.name) == 0)
            return s.id;
    return 0;
}

// The client character set NLS_LANG ("language_territory.charset") names:
// US7ASCII when it is unset or names none; 0 for one unknown here.
ub2 charset_of_environment()
{
    const char* lang = getenv("NLS_LANG");
    const char* dot = lang != nullptr ? strrchr(lang, '.') : nullptr;
    return dot == nullptr ? cs_us7ascii : charset_id(dot + 1);
}

bool ascii(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

// Text for a US7ASCII client: every character outside ASCII (a UTF-8
// sequence is one character) becomes '?', as the server converts it.
void to_ascii(const char* s, size_t n, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < n;) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        out += '?';
        ++i;
        while (i < n && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80)
            ++i;
    }
}

// --- Oracle's spellings in SQLite's ------------------------------------

// Rewrites a statement text for SQLite: q'<d>...<d>' and N'...' texts
// become plain quoted texts, names with '#' are quoted.  Answers 0, or the
// ORA number of a text Oracle refuses: a ';' outside quotes and comments
// (a SQL statement has none) or an unterminated q'...' text.
int translate(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size() + 8);
    const size_t n = in.size();
    size_t i = 0;
    auto copy_to = [&](size_t end) {
        out.append(in, i, end - i);
        i = end;
    };
    while (i < n) {
        char c = in[i];
        if (c == '\'') {
            size_t j = i + 1;
            while (j < n && !(in[j] == '\'' && (j + 1 >= n || in[j + 1] != '\'')))
                j += in[j] == '\'' ? 2 : 1;
            copy_to(j < n ? j + 1 : n);
        } else if (c == '"') {
            size_t j = in.find('"', i + 1);
            copy_to(j == std::string::npos ? n : j + 1);
        } else if (c == '-' && i + 1 < n && in[i + 1] == '-') {
            size_t j = in.find('\n', i);
            copy_to(j == std::string::npos ? n : j);
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            size_t j = in.find("*/", i + 2);
            copy_to(j == std::string::npos ? n : j + 2);
        } else if (c == ';') {
            return 911;
        } else if (name_char(c)) {
            size_t j = i;
            while (j < n && name_char(in[j]))
                ++j;
            std::string w = in.substr(i, j - i);
            bool quote_follows = j < n && in[j] == '\'';
            if (quote_follows &&
                (strcasecmp(w.c_str(), "q") == 0 || strcasecmp(w.c_str(), "nq") == 0)) {
                if (j + 1 >= n || isspace(static_cast<unsigned char>(in[j + 1])))
                    return 1756;
                char open = in[j + 1];
                char close = open == '['   ? ']'
                             : open == '{' ? '}'
                             : open == '(' ? ')'
                             : open == '<' ? '>'
                                           : open;
                size_t k = j + 2;
                while (k + 1 < n && !(in[k] == close && in[k + 1] == '\''))
                    ++k;
                if (k + 1 >= n)
                    return 1756;
                out += '\'';
                for (size_t p = j + 2; p < k; ++p) {
                    out += in[p];
                    if (in[p] == '\'')
                        out += '\'';
                }
                out += '\'';
                i = k + 2;
            } else if (quote_follows && strcasecmp(w.c_str(), "n") == 0) {
                i = j; // a national text is a plain text here
            } else if (!isdigit(static_cast<unsigned char>(c)) &&
                       w.find('#') != std::string::npos) {
                out += '"';
                out += w;
                out += '"';
                i = j;
            } else {
                copy_to(j);
            }
        } else {
            out += c;
            ++i;
        }
    }
    return 0;
}

// --- dates -------------------------------------------------------------

struct when {
    int y = 0, mo = 1, d = 1, h = 0, mi = 0, s = 0;
};

// Walks a format: calls tok(field index) for YYYY MM DD HH24 MI SS (0..5)
// and lit(char) for separators.  False on anything else.
template <class Tok, class Lit> bool walk_format(const char* f, Tok tok, Lit lit)
{
    static const char* const names[] = {"YYYY", "MM", "DD", "HH24", "MI", "SS"};
    while (*f != '\0') {
        bool matched = false;
        for (int i = 0; i < 6 && !matched; ++i) {
            size_t n = strlen(names[i]);
            if (strncasecmp(f, names[i], n) == 0) {
                if (!tok(i))
                    return false;
                f += n;
                matched = true;
            }
        }
        if (matched)
            continue;
        if (strchr(" -/:.,;T", *f) == nullptr)
            return false;
        if (!lit(*f++))
            return false;
    }
    return true;
}

bool valid_format(const char* f)
{
    return walk_format(
        f, [](int) { return true; }, [](char) { return true; });
}

int* field(when& w, int i)
{
    int* fields[] = {&w.y, &w.mo, &w.d, &w.h, &w.mi, &w.s};
    return fields[i];
}

// Reads `text` by format `f` into w.
bool parse_by(const char* text, const char* f, when& w)
{
    const char* p = text;
    bool ok = walk_format(
        f,
        [&](int i) {
            int width = i == 0 ? 4 : 2, v = 0, n = 0;
            while (n < width && isdigit(static_cast<unsigned char>(*p))) {
                v = v * 10 + (*p++ - '0');
                ++n;
            }
            *field(w, i) = v;
            return n > 0;
        },
        [&](char c) {
            if (*p != c)
                return false;
            ++p;
            return true;
        });
    return ok && *p == '\0' && w.mo >= 1 && w.mo <= 12 && w.d >= 1 && w.d <= 31 && w.h < 24 &&
           w.mi < 60 && w.s < 60;
}

// Stored form: "YYYY-MM-DD HH:MM:SS", or a date alone.
bool parse_stored(const char* text, when& w)
{
    return parse_by(text, "YYYY-MM-DD HH24:MI:SS", w) ||
           parse_by(text, "YYYY-MM-DDTHH24:MI:SS", w) || parse_by(text, "YYYY-MM-DD", w);
}

// Writes w by format f into out (size n); returns the length.
size_t format_by(const when& w, const char* f, char* out, size_t n)
{
    size_t len = 0;
    auto put = [&](const char* s) {
        for (; *s != '\0' && len + 1 < n; ++s)
            out[len++] = *s;
    };
    walk_format(
        f,
        [&](int i) {
            char buf[16];
            snprintf(buf, sizeof buf, i == 0 ? "%04d" : "%02d", *field(const_cast<when&>(w), i));
            put(buf);
            return true;
        },
        [&](char c) {
            char s[2] = {c, '\0'};
            put(s);
            return true;
        });
    out[len] = '\0';
    return len;
}

// TO_DATE(text, format) and TO_TIMESTAMP(text, format): the stored form.
void to_date(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const char* f =
        argc > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : default_format;
    when w;
    if (text == nullptr || f == nullptr || !valid_format(f) || !parse_by(text, f, w)) {
        sqlite3_result_error(ctx, "ORA-01861: literal does not match format string", -1);
        return;
    }
    char out[32];
    format_by(w, "YYYY-MM-DD HH24:MI:SS", out, sizeof out);
    sqlite3_result_text(ctx, out, -1, SQLITE_TRANSIENT);
}

// --- column descriptions --------------------------------------------------

// Type code and size from a declared column type.
void describe_decl(const char* decl, OCIParam& p)
{
    const char* q = decl;
    std::string w = word(q);
    long n = -1;
    const char* paren = strchr(decl, '(');
    if (paren != nullptr)
        n = strtol(paren + 1, nullptr, 10);
    auto sized = [&](ub2 type, long dflt) {
        p.type = type;
        p.size = static_cast<ub2>(n > 0 && n <= 65535 ? n : dflt);
    };
    std::string upper;
    for (const char* c = decl; *c != '\0'; ++c)
        upper += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    if (w == "VARCHAR2" || w == "VARCHAR" || w == "NVARCHAR2")
        sized(SQLT_CHR, 4000);
    else if (w == "CHAR" || w == "NCHAR" || w == "CHARACTER")
        sized(SQLT_AFC, 1);
    else if (w == "NUMBER" || w == "INTEGER" || w == "INT" || w == "SMALLINT" || w == "DECIMAL" ||
             w == "NUMERIC" || w == "FLOAT" || w == "REAL" || w == "DOUBLE")
        p.type = SQLT_NUM, p.size = 22;
    else if (w == "DATE")
        p.type = SQLT_DAT, p.size = 7;
    else if (w == "TIMESTAMP")
        p.type = upper.find("TIME ZONE") != std::string::npos ? SQLT_TIMESTAMP_TZ : SQLT_TIMESTAMP,
        p.size = p.type == SQLT_TIMESTAMP ? 11 : 13;
    else if (w == "BINARY_FLOAT")
        p.type = SQLT_IBFLOAT, p.size = 4;
    else if (w == "BINARY_DOUBLE")
        p.type = SQLT_IBDOUBLE, p.size = 8;
    else if (w == "CLOB" || w == "NCLOB")
        p.type = SQLT_CLOB, p.size = 4000;
    else if (w == "BLOB")
        p.type = SQLT_BLOB, p.size = 4000;
    else if (w == "RAW")
        sized(SQLT_BIN, 2000);
    else
        p.type = SQLT_CHR, p.size = 4000;
}

// An expression column: by the storage class of its first value.
void describe_value(int sqltype, OCIParam& p)
{
    switch (sqltype) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        p.type = SQLT_NUM, p.size = 22;
        break;
    case SQLITE_BLOB:
        p.type = SQLT_BIN, p.size = 2000;
        break;
    default:
        p.type = SQLT_CHR, p.size = 4000;
    }
}

// --- values as text -------------------------------------------------------

// A number the way Oracle writes NUMBER: the shortest digits that read
// back as the same value, in fixed notation without a leading zero before
// the point ("-.25"); scientific notation only past 40 characters.
size_t number_text(double v, char* out, size_t n)
{
    if (v == 0) {
        snprintf(out, n, "0");
        return 1;
    }
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    *r.ptr = '\0';
    // sci: [-]d[.ddd]e[+-]xx
    const char* p = sci;
    bool negative = *p == '-';
    if (negative)
        ++p;
    std::string digits;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    int exp = atoi(p + 1);
    std::string text = negative ? "-" : "";
    int ndig = static_cast<int>(digits.size());
    if (exp >= 0) {
        if (ndig <= exp + 1) {
            text += digits + std::string(static_cast<size_t>(exp + 1 - ndig), '0');
        } else {
            text += digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
                    digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        text += "." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    if (text.size() > 40) {
        text = negative ? "-" : "";
        text += digits.substr(0, 1);
        if (ndig > 1)
            text += "." + digits.substr(1);
        char e[16];
        snprintf(e, sizeof e, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        text += e;
    }
    snprintf(out, n, "%s", text.c_str());
    return strlen(out);
}

// The current row's column i as text for a define of type SQLT_STR: a
// pointer to the text and its length (pointing into `tmp` or SQLite's
// buffer), or null for NULL.
const char* value_text(OCIStmt* s, int i, char* tmp, size_t tmpsize, size_t& len)
{
    sqlite3_stmt* st = s->st;
    int vt = sqlite3_column_type(st, i);
    if (vt == SQLITE_NULL)
        return nullptr;
    const OCIParam& p = s->params[static_cast<size_t>(i)];
    if (vt == SQLITE_BLOB) {
        // Bytes are shown in hexadecimal, as Oracle converts RAW to text
        // (a text stored into RAW or BLOB is such hexadecimal already).
        const unsigned char* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(st, i));
        if (n == 0)
            return nullptr;
        if (2 * n + 1 > tmpsize)
            n = (tmpsize - 1) / 2;
        for (size_t k = 0; k < n; ++k)
            snprintf(tmp + 2 * k, 3, "%02X", b[k]);
        len = 2 * n;
        return tmp;
    }
    if (vt == SQLITE_INTEGER) {
        // Not std::to_chars: its digit table is a unique symbol, which would
        // keep this library loaded after dlclose.
        len = static_cast<size_t>(snprintf(tmp, tmpsize, "%lld", sqlite3_column_int64(st, i)));
        return tmp;
    }
    if (vt == SQLITE_FLOAT) {
        double v = sqlite3_column_double(st, i);
        if (p.type == SQLT_IBFLOAT) {
            snprintf(tmp, tmpsize, "%.9g", v);
            len = strlen(tmp);
        } else if (p.type == SQLT_IBDOUBLE) {
            snprintf(tmp, tmpsize, "%.17g", v);
            len = strlen(tmp);
        } else {
            len = number_text(v, tmp, tmpsize);
        }
        return tmp;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    len = static_cast<size_t>(sqlite3_column_bytes(st, i));
    if (text == nullptr || len == 0)
        return nullptr; // Oracle keeps no empty strings: '' is NULL
    if (p.type == SQLT_DAT || p.type == SQLT_TIMESTAMP) {
        when w;
        if (parse_stored(text, w)) {
            len = format_by(w, (p.type == SQLT_DAT ? s->datefmt : s->tsfmt).c_str(), tmp, tmpsize);
            return tmp;
        }
    }
    if (s->charset == cs_us7ascii && !ascii(text, len)) {
        to_ascii(text, len, s->scratch);
        len = s->scratch.size();
        return s->scratch.data();
    }
    return text;
}

// Fills the defines from the current row.  OCI_SUCCESS_WITH_INFO with
// ORA-01406 when a value did not fit its buffer (the value is cut then,
// and the indicator holds its full length).
sword deliver(OCIStmt* s, OCIError* err)
{
    bool cut = false;
    char tmp[512];
    for (size_t i = 0; i < s->defines.size(); ++i) {
        OCIDefine& d = s->defines[i];
        if (!d.used)
            continue;
        size_t len = 0;
        const char* v = value_text(s, static_cast<int>(i), tmp, sizeof tmp, len);
        if (v == nullptr) {
            if (d.ind != nullptr)
                *d.ind = -1;
            if (d.rlen != nullptr)
                *d.rlen = 0;
            if (d.size > 0)
                d.buf[0] = '\0';
            continue;
        }
        size_t full = len;
        if (s->params[i].type == SQLT_AFC && full < s->params[i].size)
            full = s->params[i].size; // blank-padded to the declared size
        size_t room = static_cast<size_t>(d.size) - 1;
        size_t n = full <= room ? full : room;
        size_t copy = n < len ? n : len;
        memcpy(d.buf, v, copy);
        memset(d.buf + copy, ' ', n - copy);
        d.buf[n] = '\0';
        if (d.rlen != nullptr)
            *d.rlen = static_cast<ub2>(n);
        if (d.ind != nullptr)
            *d.ind = n < full ? static_cast<sb2>(full > 32767 ? -2 : static_cast<int>(full)) : 0;
        cut = cut || n < full;
    }
    if (cut) {
        fail(err, 1406, "fetched column value was truncated");
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

// --- connect descriptors --------------------------------------------------

// One (NAME=value) or (NAME=(...)(...)) of Oracle Net's syntax.
struct nv {
    std::string name, value;
    std::vector<nv> kids;
};

// Reads one parameter at d[i]: names in any case, blanks between tokens
// ignored, a backslash takes the next character as it is, double quotes
// enclose a value with reserved characters.  False when malformed.
bool parse_nv(const std::string& d, size_t& i, nv& out, int depth)
{
    auto blanks = [&] {
        while (i < d.size() && isspace(static_cast<unsigned char>(d[i])))
            ++i;
    };
    blanks();
    if (depth > 16 || i >= d.size() || d[i] != '(')
        return false;
    ++i;
    blanks();
    while (i < d.size() && (isalnum(static_cast<unsigned char>(d[i])) || d[i] == '_'))
        out.name += static_cast<char>(toupper(static_cast<unsigned char>(d[i++])));
    blanks();
    if (out.name.empty() || i >= d.size() || d[i] != '=')
        return false;
    ++i;
    blanks();
    if (i < d.size() && d[i] == '(') {
        while (i < d.size() && d[i] == '(') {
            out.kids.emplace_back();
            if (!parse_nv(d, i, out.kids.back(), depth + 1))
                return false;
            blanks();
        }
    } else {
        bool quoted = false;
        while (i < d.size()) {
            char c = d[i];
            if (c == '\\' && i + 1 < d.size()) {
                out.value += d[i + 1];
                i += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else if (!quoted && (c == '(' || c == ')' || c == '=')) {
                break;
            } else {
                out.value += c;
                ++i;
            }
        }
        if (quoted)
            return false;
        while (!out.value.empty() && isspace(static_cast<unsigned char>(out.value.back())))
            out.value.pop_back();
    }
    if (i >= d.size() || d[i] != ')')
        return false;
    ++i;
    return true;
}

// The first parameter of that name at or below n, depth first.
const nv* find_nv(const nv& n, const char* name)
{
    if (n.name == name)
        return &n;
    for (const nv& k : n.kids)
        if (const nv* f = find_nv(k, name))
            return f;
    return nullptr;
}

bool plain_service(const std::string& s)
{
    if (s.empty() || s[0] == '.')
        return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr("_.$#-", c) == nullptr)
            return false;
    return true;
}

// --- the session registry ---------------------------------------------------

// DIR/.sessions holds one row per begun session of every process, so that
// one session can end another (ALTER SYSTEM KILL SESSION) and V$SESSION
// lists them.  killed: 0 alive, 1 killed, 2 killed at once (IMMEDIATE).
const char* const registry_table =
    "CREATE TABLE IF NOT EXISTS sessions (sid INTEGER PRIMARY KEY AUTOINCREMENT,"
    " serial INTEGER NOT NULL, service TEXT NOT NULL, username TEXT NOT NULL,"
    " pid INTEGER NOT NULL, killed INTEGER NOT NULL DEFAULT 0)";

std::string registry_path(const char* dir)
{
    return std::string(dir) + "/.sessions";
}

bool open_registry(OCIServer* srv, const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &srv->sys, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(srv->sys, 30000);
    exec(srv->sys, "PRAGMA journal_mode=WAL");
    return exec(srv->sys, registry_table) &&
           sqlite3_prepare_v2(srv->sys, "SELECT killed FROM sessions WHERE sid = ?1", -1,
                              &srv->check, nullptr) == SQLITE_OK;
}

void close_registry(OCIServer* srv)
{
    sqlite3_finalize(srv->check);
    srv->check = nullptr;
    sqlite3_close_v2(srv->sys);
    srv->sys = nullptr;
}

bool register_session(OCIServer* srv, const std::string& user)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(srv->sys,
                           "INSERT INTO sessions (serial, service, username, pid)"
                           " VALUES (abs(random() % 65535) + 1, ?1, ?2, ?3) RETURNING sid",
                           -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, srv->service.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, getpid());
    bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok)
        srv->sid = sqlite3_column_int64(st, 0);
    ok = sqlite3_step(st) == SQLITE_DONE && ok;
    sqlite3_finalize(st);
    srv->user = user;
    return ok;
}

void unregister_session(OCIServer* srv)
{
    if (srv->sid == 0 || srv->sys == nullptr)
        return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(srv->sys, "DELETE FROM sessions WHERE sid = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_int64(st, 1, srv->sid);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    srv->sid = 0;
}

// 0 while the server's session is alive; 1 or 2 when it was killed, 2
// also when its row is gone.
int killed_state(OCIServer* srv)
{
    sqlite3_bind_int64(srv->check, 1, srv->sid);
    int rc = sqlite3_step(srv->check);
    int state = rc == SQLITE_ROW ? sqlite3_column_int(srv->check, 0) : rc == SQLITE_DONE ? 2 : 0;
    sqlite3_reset(srv->check);
    return state;
}

// SQLite's progress handler: a nonzero answer interrupts the statement.
int stop_when_broken(void* srv)
{
    return static_cast<OCIServer*>(srv)->broken.load(std::memory_order_relaxed) ? 1 : 0;
}

// SYS_CONTEXT('USERENV', name) of the session on the server in the
// function's user data.
void sys_context(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv)
{
    const OCIServer* srv = static_cast<const OCIServer*>(sqlite3_user_data(ctx));
    const char* ns = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (ns == nullptr || name == nullptr || strcasecmp(ns, "USERENV") != 0) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string v;
    if (strcasecmp(name, "SID") == 0) {
        char sid[24]; // (std::to_string's digit table would pin this library, see value_text)
        snprintf(sid, sizeof sid, "%lld", static_cast<long long>(srv->sid));
        v = sid;
    } else if (strcasecmp(name, "SESSION_USER") == 0 || strcasecmp(name, "CURRENT_USER") == 0 ||
               strcasecmp(name, "CURRENT_SCHEMA") == 0) {
        for (char c : srv->user)
            v += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    } else if (strcasecmp(name, "SERVICE_NAME") == 0 || strcasecmp(name, "DB_NAME") == 0) {
        v = srv->service;
    } else {
        sqlite3_result_error(ctx, "ORA-02003: invalid USERENV parameter", -1);
        return;
    }
    sqlite3_result_text(ctx, v.c_str(), -1, SQLITE_TRANSIENT);
}

// --- statements -------------------------------------------------------------

void drop_cursor(OCIStmt* s)
{
    if (s->st != nullptr)
        sqlite3_finalize(s->st);
    s->st = nullptr;
    if (s->srv != nullptr)
        s->srv->stmts.erase(s);
    s->srv = nullptr;
    s->state = OCIStmt::IDLE;
    s->pending = false;
}

// Closes the service connection (an open transaction is rolled back) and
// sets the link; the registry stays open for detach.
void close_service(OCIServer* srv, int link)
{
    for (OCIStmt* s : std::set<OCIStmt*>(srv->stmts)) {
        drop_cursor(s);
        if (link == OCIServer::LOST)
            s->state = OCIStmt::LOST;
    }
    unregister_session(srv);
    std::lock_guard<std::mutex> g(srv->m);
    if (srv->db != nullptr)
        sqlite3_close_v2(srv->db);
    srv->db = nullptr;
    srv->link = link == OCIServer::LOST ? OCIServer::LOST : OCIServer::DETACHED;
}

void detach(OCIServer* srv)
{
    close_service(srv, OCIServer::DETACHED);
    close_registry(srv);
}

// A round trip to the server: fails when the connection is gone, or when
// the session was killed from outside since the last one (the server
// closes the connection then).
sword reach(OCIServer* srv, OCIError* err)
{
    if (srv->link != OCIServer::UP)
        return fail(err, 3114, "not connected to ORACLE");
    if (srv->sid == 0)
        return OCI_SUCCESS;
    int killed = killed_state(srv);
    if (killed == 0)
        return OCI_SUCCESS;
    close_service(srv, OCIServer::LOST);
    if (killed == 1)
        return fail(err, 28, "your session has been killed");
    return fail(err, 3113, "end-of-file on communication channel");
}

// Marks a call as running on the server for its lifetime, so that
// OCIBreak from another thread stops it (and only it).
class running {
public:
    explicit running(OCIServer* srv) : srv_(srv)
    {
        std::lock_guard<std::mutex> g(srv_->m);
        srv_->busy = true;
        srv_->broken = false;
    }
    ~running()
    {
        std::lock_guard<std::mutex> g(srv_->m);
        srv_->busy = false;
    }
    running(const running&) = delete;
    running& operator=(const running&) = delete;

private:
    OCIServer* srv_;
};

// Prepares one SQLite statement from an Oracle statement text.
sword prepare_one(OCIError* err, sqlite3* db, const std::string& text, sqlite3_stmt** st)
{
    std::string sql;
    if (int ora = translate(text, sql))
        return fail(err, ora,
                    ora == 911 ? "invalid character" : "quoted string not properly terminated");
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st, &tail) != SQLITE_OK)
        return fail_sqlite(err, db);
    if (*st == nullptr)
        return fail(err, 900, "invalid SQL statement");
    return OCI_SUCCESS;
}

// ALTER SESSION SET name = 'value' for the two date formats.
sword alter_session(OCISession* sess, OCIError* err, const char* p)
{
    word(p); // ALTER
    word(p); // SESSION
    if (word(p) != "SET")
        return fail(err, 922, "missing or invalid option");
    std::string name = word(p);
    p = skip_blanks(p);
    if (*p++ != '=')
        return fail(err, 922, "missing or invalid option");
    p = skip_blanks(p);
    if (*p++ != '\'')
        return fail(err, 922, "missing or invalid option");
    const char* end = strchr(p, '\'');
    if (end == nullptr || *skip_blanks(end + 1) != '\0')
        return fail(err, 922, "missing or invalid option");
    std::string value(p, end);
    std::string* target;
    if (name == "NLS_DATE_FORMAT") {
        target = &sess->datefmt;
    } else if (name == "NLS_TIMESTAMP_FORMAT") {
        const char* reject = getenv("QDL_OCILAYER_REJECT_TIMESTAMP_FORMAT");
        if (reject != nullptr && *reject != '\0')
            return fail(err, 2248, "invalid option for ALTER SESSION");
        target = &sess->tsfmt;
    } else {
        return fail(err, 2248, "invalid option for ALTER SESSION");
    }
    if (!valid_format(value.c_str()))
        return fail(err, 1821, "date format not recognized");
    *target = value;
    return OCI_SUCCESS;
}

// ALTER SYSTEM KILL SESSION 'sid,serial#' [IMMEDIATE] (or DISCONNECT
// SESSION): the session is ended at its next round trip.
sword alter_system(OCIServer* srv, OCIError* err, const char* p)
{
    word(p); // ALTER
    word(p); // SYSTEM
    std::string verb = word(p);
    if ((verb != "KILL" && verb != "DISCONNECT") || word(p) != "SESSION")
        return fail(err, 2065, "illegal option for ALTER SYSTEM");
    p = skip_blanks(p);
    const char* end = *p == '\'' ? strchr(p + 1, '\'') : nullptr;
    if (end == nullptr)
        return fail(err, 26, "missing or invalid session ID");
    char* rest = nullptr;
    long long sid = strtoll(p + 1, &rest, 10);
    if (rest == p + 1 || *rest != ',')
        return fail(err, 26, "missing or invalid session ID");
    long long serial = strtoll(rest + 1, &rest, 10);
    if (*rest != '\'' && *rest != ',')
        return fail(err, 26, "missing or invalid session ID");
    bool immediate = false;
    p = end + 1;
    for (std::string w = word(p); !w.empty(); w = word(p))
        immediate = immediate || w == "IMMEDIATE";
    if (*skip_blanks(p) != '\0')
        return fail(err, 922, "missing or invalid option");
    if (sid == srv->sid)
        return fail(err, 27, "cannot kill current session");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(srv->sys,
                           "UPDATE sessions SET killed = ?1 WHERE sid = ?2 AND serial = ?3", -1,
                           &st, nullptr) != SQLITE_OK)
        return fail_sqlite(err, srv->sys);
    sqlite3_bind_int(st, 1, immediate ? 2 : 1);
    sqlite3_bind_int64(st, 2, sid);
    sqlite3_bind_int64(st, 3, serial);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return fail_sqlite(err, srv->sys);
    if (sqlite3_changes(srv->sys) == 0)
        return fail(err, 30, "User session ID does not exist.");
    return OCI_SUCCESS;
}

// CREATE PRIVATE TEMPORARY TABLE ora$ptt_name (...) ON COMMIT PRESERVE
// DEFINITION: a table of this session alone, kept to its end; here a
// temporary table of the SQLite connection (sql receives its CREATE).
sword private_table(OCIError* err, const std::string& text, std::string& sql)
{
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i)
        word(p); // CREATE PRIVATE TEMPORARY TABLE
    p = skip_blanks(p);
    const char* name = p;
    std::string upper = word(p);
    if (upper.rfind("ORA$PTT_", 0) != 0)
        return fail(err, 903, "invalid table name");
    const char* cols = skip_blanks(p);
    if (*cols != '(')
        return fail(err, 906, "missing left parenthesis");
    int depth = 0;
    const char* q = cols;
    for (; *q != '\0'; ++q) {
        if (*q == '\'') {
            const char* e = strchr(q + 1, '\'');
            q = e != nullptr ? e : q + strlen(q) - 1;
        } else if (*q == '(') {
            ++depth;
        } else if (*q == ')' && --depth == 0) {
            break;
        }
    }
    if (*q != ')')
        return fail(err, 907, "missing right parenthesis");
    const char* after = q + 1;
    if (word(after) != "ON" || word(after) != "COMMIT" || word(after) != "PRESERVE" ||
        word(after) != "DEFINITION" || *skip_blanks(after) != '\0')
        return fail(err, 14451, "unsupported feature with temporary table");
    sql = "CREATE TEMP TABLE " + std::string(name, p) + " " + std::string(cols, q + 1);
    return OCI_SUCCESS;
}

// A statement without rows, with Oracle's transaction rules.
sword run_statement(OCISvcCtx* ctx, OCIStmt* s, OCIError* err, ub4 mode)
{
    sqlite3* db = ctx->srv->db;
    const char* p = s->text.c_str();
    std::string w1 = word(p);
    std::string w2 = word(p);
    std::string w3 = word(p);
    s->rowcount = 0;
    if (s->type == OCI_STMT_BEGIN || s->type == OCI_STMT_DECLARE)
        return fail(err, 6550, "PL/SQL blocks are not supported here");
    if (w1 == "ALTER" && w2 == "SESSION")
        return alter_session(ctx->sess, err, s->text.c_str());
    if (w1 == "ALTER" && w2 == "SYSTEM")
        return alter_system(ctx->srv, err, s->text.c_str());
    bool commit = (mode & OCI_COMMIT_ON_SUCCESS) != 0;
    if (w1 == "COMMIT") {
        if (in_txn(db) && !exec(db, "COMMIT"))
            return fail_sqlite(err, db);
        return OCI_SUCCESS;
    }
    if (w1 == "ROLLBACK") {
        p = s->text.c_str();
        word(p);
        std::string w = word(p);
        if (w == "WORK")
            w = word(p);
        if (w == "TO") {
            std::string name = word(p);
            if (name == "SAVEPOINT")
                name = word(p);
            if (!in_txn(db) || !exec(db, ("ROLLBACK TO \"" + name + "\"").c_str()))
                return fail(err, 1086, "savepoint never established in this session or is invalid");
            if (commit && !exec(db, "COMMIT"))
                return fail_sqlite(err, db);
        } else if (in_txn(db) && !exec(db, "ROLLBACK")) {
            return fail_sqlite(err, db);
        }
        return OCI_SUCCESS;
    }
    std::string text = s->text;
    if (w1 == "CREATE" && w2 == "PRIVATE" && w3 == "TEMPORARY") {
        sword rc = private_table(err, s->text, text);
        if (rc != OCI_SUCCESS)
            return rc;
    }
    bool ddl = s->type == OCI_STMT_CREATE || s->type == OCI_STMT_DROP || s->type == OCI_STMT_ALTER;
    if (ddl && in_txn(db) && !exec(db, "COMMIT")) // DDL ends the transaction first
        return fail_sqlite(err, db);
    bool opens = s->type == OCI_STMT_UPDATE || s->type == OCI_STMT_DELETE ||
                 s->type == OCI_STMT_INSERT || w1 == "SAVEPOINT" ||
                 (w1 == "SET" && w2 == "TRANSACTION");
    if (opens && !in_txn(db) && !exec(db, "BEGIN"))
        return fail_sqlite(err, db);
    if (w1 == "SET" && w2 == "TRANSACTION") {
        // Nothing to run: the transaction is open now.
    } else if (w1 == "SAVEPOINT") {
        if (!exec(db, ("SAVEPOINT \"" + w2 + "\"").c_str()))
            return fail_sqlite(err, db);
    } else {
        sqlite3_stmt* st = nullptr;
        sword rc = prepare_one(err, db, text, &st);
        if (rc != OCI_SUCCESS)
            return rc;
        int step;
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
        if (step != SQLITE_DONE)
            return fail_sqlite(err, db);
        if (!ddl)
            s->rowcount = static_cast<ub4>(sqlite3_changes(db));
    }
    if ((commit || ddl) && in_txn(db) && !exec(db, "COMMIT"))
        return fail_sqlite(err, db);
    return OCI_SUCCESS;
}

// A query: run to its first row and describe the columns.
sword run_query(OCISvcCtx* ctx, OCIStmt* s, OCIError* err, ub4 mode)
{
    sqlite3* db = ctx->srv->db;
    if ((mode & OCI_COMMIT_ON_SUCCESS) != 0 && in_txn(db) && !exec(db, "COMMIT"))
        return fail_sqlite(err, db);
    sqlite3_stmt* st = nullptr;
    sword rc = prepare_one(err, db, s->text, &st);
    if (rc != OCI_SUCCESS)
        return rc;
    int step = sqlite3_step(st);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        rc = fail_sqlite(err, db);
        sqlite3_finalize(st);
        return rc;
    }
    int n = sqlite3_column_count(st);
    s->params.assign(static_cast<size_t>(n), OCIParam());
    s->defines.assign(static_cast<size_t>(n), OCIDefine());
    for (int i = 0; i < n; ++i) {
        OCIParam& p = s->params[static_cast<size_t>(i)];
        p.kind = OCI_DTYPE_PARAM;
        const char* name = sqlite3_column_name(st, i);
        p.name = name != nullptr ? name : "";
        const char* decl = sqlite3_column_decltype(st, i);
        if (decl != nullptr)
            describe_decl(decl, p);
        else
            describe_value(step == SQLITE_ROW ? sqlite3_column_type(st, i) : SQLITE_NULL, p);
        s->defines[static_cast<size_t>(i)].kind = 0; // defines are handed out by position only
    }
    s->st = st;
    s->srv = ctx->srv;
    ctx->srv->stmts.insert(s);
    s->state = OCIStmt::FETCHING;
    s->pending = step == SQLITE_ROW;
    s->rowcount = 0;
    s->buffered = s->prefetch; // the rows this round trip brought
    s->datefmt = ctx->sess->datefmt;
    s->tsfmt = ctx->sess->tsfmt;
    return OCI_SUCCESS;
}

// The interface is C: nothing may throw out of it.  A failed allocation
// inside a call (std::bad_alloc) is answered with OCI_ERROR.
template <class F> sword guarded(F f) noexcept
{
    try {
        return f();
    } catch (...) {
        return OCI_ERROR;
    }
}

// The server a break or reset is addressed to: a server handle, or the
// service context's.
OCIServer* server_of(void* h)
{
    if (OCIServer* srv = as<OCIServer>(h, OCI_HTYPE_SERVER))
        return srv;
    OCISvcCtx* ctx = as<OCISvcCtx>(h, OCI_HTYPE_SVCCTX);
    return ctx != nullptr ? ctx->srv : nullptr;
}

sword make_env(OCIEnv** envhpp, ub2 charset, ub2 ncharset)
{
    if (envhpp == nullptr)
        return OCI_INVALID_HANDLE;
    *envhpp = nullptr;
    if (charset == 0)
        charset = charset_of_environment();
    if (charset != cs_us7ascii && charset != cs_utf8 && charset != cs_al32utf8)
        return OCI_ERROR; // ORA-12705: invalid or unknown NLS parameter value
    if (ncharset != 0 && ncharset != cs_utf8 && ncharset != cs_al32utf8 && ncharset != cs_al16utf16)
        return OCI_ERROR;
    OCIEnv* env = new (std::nothrow) OCIEnv;
    if (env == nullptr)
        return OCI_ERROR;
    env->kind = OCI_HTYPE_ENV;
    env->charset = charset;
    *envhpp = env;
    return OCI_SUCCESS;
}

} // namespace

extern "C" {

const char* ocilayer_descriptor(const OCIServer* srvhp)
{
    const OCIServer* srv = as<OCIServer>(srvhp, OCI_HTYPE_SERVER);
    return srv != nullptr ? srv->descriptor.c_str() : "";
}

sword OCIEnvCreate(OCIEnv** envhpp, ub4 /*mode*/, const void* /*ctxp*/,
                   void* (* /*malocfp*/)(void*, size_t),
                   void* (* /*ralocfp*/)(void*, void*, size_t), void (* /*mfreefp*/)(void*, void*),
                   size_t /*xtramem_sz*/, void** /*usrmempp*/)
{
    return guarded([&]() -> sword { return make_env(envhpp, 0, 0); });
}

sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 /*mode*/, void* /*ctxp*/,
                      void* (* /*malocfp*/)(void*, size_t),
                      void* (* /*ralocfp*/)(void*, void*, size_t),
                      void (* /*mfreefp*/)(void*, void*), size_t /*xtramemsz*/, void** /*usrmempp*/,
                      ub2 charset, ub2 ncharset)
{
    return guarded([&]() -> sword { return make_env(envhpp, charset, ncharset); });
}

ub2 OCINlsCharSetNameToId(void* envhp, const OraText* name)
{
    if (as<OCIEnv>(envhp, OCI_HTYPE_ENV) == nullptr || name == nullptr)
        return 0;
    return charset_id(reinterpret_cast<const char*>(name));
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t /*xtramem_sz*/,
                     void** /*usrmempp*/)
{
    return guarded([&]() -> sword {
        const OCIEnv* env = as<OCIEnv>(parenth, OCI_HTYPE_ENV);
        if (env == nullptr || hndlpp == nullptr)
            return OCI_INVALID_HANDLE;
        base* h = nullptr;
        switch (type) {
        case OCI_HTYPE_ERROR:
            h = new (std::nothrow) OCIError;
            break;
        case OCI_HTYPE_SERVER:
            h = new (std::nothrow) OCIServer;
            break;
        case OCI_HTYPE_SVCCTX:
            h = new (std::nothrow) OCISvcCtx;
            break;
        case OCI_HTYPE_SESSION:
            h = new (std::nothrow) OCISession;
            break;
        case OCI_HTYPE_STMT:
            h = new (std::nothrow) OCIStmt;
            break;
        default:
            return OCI_INVALID_HANDLE;
        }
        *hndlpp = h;
        if (h == nullptr)
            return OCI_ERROR;
        h->kind = type;
        h->charset = env->charset;
        return OCI_SUCCESS;
    });
}

sword OCIHandleFree(void* hndlp, ub4 type)
{
    return guarded([&]() -> sword {
        base* b = as<base>(hndlp, type);
        if (b == nullptr)
            return OCI_INVALID_HANDLE;
        b->kind = 0;
        switch (type) {
        case OCI_HTYPE_ENV:
            delete static_cast<OCIEnv*>(b);
            break;
        case OCI_HTYPE_ERROR:
            delete static_cast<OCIError*>(b);
            break;
        case OCI_HTYPE_SERVER:
            detach(static_cast<OCIServer*>(b));
            delete static_cast<OCIServer*>(b);
            break;
        case OCI_HTYPE_SVCCTX:
            delete static_cast<OCISvcCtx*>(b);
            break;
        case OCI_HTYPE_SESSION:
            delete static_cast<OCISession*>(b);
            break;
        case OCI_HTYPE_STMT:
            drop_cursor(static_cast<OCIStmt*>(b));
            delete static_cast<OCIStmt*>(b);
            break;
        default:
            return OCI_INVALID_HANDLE;
        }
        return OCI_SUCCESS;
    });
}

sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCIServer* srv = as<OCIServer>(srvhp, OCI_HTYPE_SERVER);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (srv == nullptr || err == nullptr || dblink == nullptr || dblink_len < 0)
            return OCI_INVALID_HANDLE;
        std::string d(reinterpret_cast<const char*>(dblink), static_cast<size_t>(dblink_len));
        srv->descriptor = d;
        if (srv->link != OCIServer::DETACHED)
            return fail(err, 24309, "already connected to a server");
        nv root;
        size_t at = 0;
        if (!parse_nv(d, at, root, 0) || d.find_first_not_of(" \t\r\n", at) != std::string::npos ||
            root.name != "DESCRIPTION")
            return fail(err, 12154, "TNS:could not resolve the connect identifier specified");
        const nv* address = find_nv(root, "ADDRESS");
        const nv* protocol = address != nullptr ? find_nv(*address, "PROTOCOL") : nullptr;
        const nv* host = address != nullptr ? find_nv(*address, "HOST") : nullptr;
        const nv* port = address != nullptr ? find_nv(*address, "PORT") : nullptr;
        if (protocol == nullptr || strcasecmp(protocol->value.c_str(), "TCP") != 0 ||
            host == nullptr || host->value.empty() ||
            (port != nullptr && (port->value.empty() ||
                                 strspn(port->value.c_str(), "0123456789") != port->value.size())))
            return fail(err, 12533, "TNS:illegal ADDRESS parameters");
        const nv* data = find_nv(root, "CONNECT_DATA");
        const nv* service = data != nullptr ? find_nv(*data, "SERVICE_NAME") : nullptr;
        if (service == nullptr)
            return fail(err, 12504, "TNS:listener was not given the SERVICE_NAME in CONNECT_DATA");
        const char* dir = getenv("QDL_OCILAYER_DIR");
        std::string path =
            (dir != nullptr ? std::string(dir) : std::string()) + "/" + service->value + ".db";
        struct stat st;
        if (dir == nullptr || !plain_service(service->value) || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return fail(
                err, 12514,
                "TNS:listener does not currently know of service requested in connect descriptor");
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sword rc =
                fail(err, 12514, "TNS:listener could not open the service", sqlite3_errmsg(db));
            sqlite3_close(db);
            return rc;
        }
        if (!open_registry(srv, registry_path(dir))) {
            sqlite3_close(db);
            close_registry(srv);
            return fail(err, 12500, "TNS:listener failed to start a dedicated server process");
        }
        // Several processes share a service: wait for locks, and let readers
        // and a writer go on side by side.
        sqlite3_busy_timeout(db, 30000);
        exec(db, "PRAGMA journal_mode=WAL");
        sqlite3_progress_handler(db, 1000, stop_when_broken, srv);
        sqlite3_stmt* attach = nullptr;
        bool ok = sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS ocilayer_sys", -1, &attach,
                                     nullptr) == SQLITE_OK;
        if (ok) {
            std::string reg = registry_path(dir);
            sqlite3_bind_text(attach, 1, reg.c_str(), -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(attach) == SQLITE_DONE;
        }
        sqlite3_finalize(attach);
        ok = ok && exec(db, "CREATE TEMP VIEW dual AS SELECT 'X' AS dummy") &&
             exec(db, catalog_views) &&
             exec(db, "CREATE TEMP VIEW \"V$SESSION\" AS SELECT sid AS SID, serial AS \"SERIAL#\","
                      " upper(username) AS USERNAME, service AS SERVICE_NAME,"
                      " CASE killed WHEN 0 THEN 'ACTIVE' ELSE 'KILLED' END AS STATUS"
                      " FROM ocilayer_sys.sessions") &&
             sqlite3_create_function(db, "to_date", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     to_date, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_create_function(db, "to_timestamp", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                     nullptr, to_date, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_create_function(db, "sys_context", 2, SQLITE_UTF8, srv, sys_context, nullptr,
                                     nullptr) == SQLITE_OK;
        if (!ok) {
            sword rc = fail_sqlite(err, db);
            sqlite3_close(db);
            close_registry(srv);
            return rc;
        }
        std::lock_guard<std::mutex> g(srv->m);
        srv->db = db;
        srv->service = service->value;
        srv->link = OCIServer::UP;
        return OCI_SUCCESS;
    });
}

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCIServer* srv = as<OCIServer>(srvhp, OCI_HTYPE_SERVER);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (srv == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        if (srv->link == OCIServer::DETACHED)
            return fail(err, 24324, "service handle not initialized");
        // A lost connection is released all the same.
        detach(srv);
        return OCI_SUCCESS;
    });
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp)
{
    return guarded([&]() -> sword {
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (as<base>(trgthndlp, trghndltyp) == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        if (trghndltyp == OCI_HTYPE_SVCCTX) {
            OCISvcCtx* ctx = static_cast<OCISvcCtx*>(trgthndlp);
            if (attrtype == OCI_ATTR_SERVER) {
                OCIServer* srv = as<OCIServer>(attributep, OCI_HTYPE_SERVER);
                if (srv == nullptr)
                    return OCI_INVALID_HANDLE;
                ctx->srv = srv;
                return OCI_SUCCESS;
            }
            if (attrtype == OCI_ATTR_SESSION) {
                OCISession* sess = as<OCISession>(attributep, OCI_HTYPE_SESSION);
                if (sess == nullptr)
                    return OCI_INVALID_HANDLE;
                ctx->sess = sess;
                return OCI_SUCCESS;
            }
        } else if (trghndltyp == OCI_HTYPE_SESSION &&
                   (attrtype == OCI_ATTR_USERNAME || attrtype == OCI_ATTR_PASSWORD)) {
            if (attributep == nullptr && size > 0)
                return fail(err, 24315, "illegal attribute type");
            std::string v(static_cast<const char*>(attributep), size);
            OCISession* sess = static_cast<OCISession*>(trgthndlp);
            (attrtype == OCI_ATTR_USERNAME ? sess->user : sess->password) = v;
            return OCI_SUCCESS;
        } else if (trghndltyp == OCI_HTYPE_STMT && attrtype == OCI_ATTR_PREFETCH_ROWS) {
            if (attributep == nullptr)
                return fail(err, 24315, "illegal attribute type");
            static_cast<OCIStmt*>(trgthndlp)->prefetch = *static_cast<const ub4*>(attributep);
            return OCI_SUCCESS;
        }
        return fail(err, 24315, "illegal attribute type");
    });
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp)
{
    return guarded([&]() -> sword {
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (as<base>(trgthndlp, trghndltyp) == nullptr || err == nullptr || attributep == nullptr)
            return OCI_INVALID_HANDLE;
        if (trghndltyp == OCI_HTYPE_STMT) {
            const OCIStmt* s = static_cast<const OCIStmt*>(trgthndlp);
            switch (attrtype) {
            case OCI_ATTR_STMT_TYPE:
                if (!s->prepared)
                    return fail(err, 24337, "statement handle not prepared");
                *static_cast<ub2*>(attributep) = s->type;
                return OCI_SUCCESS;
            case OCI_ATTR_PARAM_COUNT:
                *static_cast<ub4*>(attributep) =
                    s->state == OCIStmt::IDLE ? 0 : static_cast<ub4>(s->params.size());
                return OCI_SUCCESS;
            case OCI_ATTR_ROW_COUNT:
                *static_cast<ub4*>(attributep) = s->rowcount;
                return OCI_SUCCESS;
            case OCI_ATTR_PREFETCH_ROWS:
                *static_cast<ub4*>(attributep) = s->prefetch;
                return OCI_SUCCESS;
            }
        } else if (trghndltyp == OCI_HTYPE_SERVER && attrtype == OCI_ATTR_SERVER_STATUS) {
            const OCIServer* srv = static_cast<const OCIServer*>(trgthndlp);
            *static_cast<ub4*>(attributep) =
                srv->link == OCIServer::UP ? OCI_SERVER_NORMAL : OCI_SERVER_NOT_CONNECTED;
            return OCI_SUCCESS;
        } else if (trghndltyp == OCI_DTYPE_PARAM) {
            const OCIParam* p = static_cast<const OCIParam*>(trgthndlp);
            switch (attrtype) {
            case OCI_ATTR_DATA_TYPE:
                *static_cast<ub2*>(attributep) = p->type;
                return OCI_SUCCESS;
            case OCI_ATTR_DATA_SIZE:
                *static_cast<ub2*>(attributep) = p->size;
                return OCI_SUCCESS;
            case OCI_ATTR_NAME:
                *static_cast<const OraText**>(attributep) =
                    reinterpret_cast<const OraText*>(p->name.data());
                if (sizep != nullptr)
                    *sizep = static_cast<ub4>(p->name.size());
                return OCI_SUCCESS;
            }
        }
        return fail(err, 24315, "illegal attribute type");
    });
}

sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCISvcCtx* ctx = as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        OCISession* sess = as<OCISession>(usrhp, OCI_HTYPE_SESSION);
        if (ctx == nullptr || err == nullptr || sess == nullptr)
            return OCI_INVALID_HANDLE;
        if (ctx->srv == nullptr || ctx->srv->link != OCIServer::UP)
            return fail(err, 3114, "not connected to ORACLE");
        if (ctx->srv->sid != 0)
            return fail(err, 24313, "user already authenticated");
        if (credt != OCI_CRED_RDBMS)
            return fail(err, 1017, "invalid username/password; logon denied");
        const char* user = getenv("QDL_OCILAYER_USER");
        const char* password = getenv("QDL_OCILAYER_PASSWORD");
        if (user == nullptr || password == nullptr || *user == '\0' ||
            strcasecmp(sess->user.c_str(), user) != 0 || sess->user.size() != strlen(user) ||
            sess->password != password)
            return fail(err, 1017, "invalid username/password; logon denied");
        if (!register_session(ctx->srv, sess->user))
            return fail_sqlite(err, ctx->srv->sys);
        sess->begun = true;
        sess->datefmt = default_format;
        sess->tsfmt = default_format;
        return OCI_SUCCESS;
    });
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCISvcCtx* ctx = as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        OCISession* sess = usrhp != nullptr ? as<OCISession>(usrhp, OCI_HTYPE_SESSION)
                           : ctx != nullptr ? ctx->sess
                                            : nullptr;
        if (ctx == nullptr || err == nullptr || sess == nullptr)
            return OCI_INVALID_HANDLE;
        if (!sess->begun)
            return fail(err, 1012, "not logged on");
        sess->begun = false;
        OCIServer* srv = ctx->srv;
        if (srv == nullptr || srv->link != OCIServer::UP)
            return fail(err, 3114, "not connected to ORACLE");
        // Work not committed is not kept.
        if (in_txn(srv->db))
            exec(srv->db, "ROLLBACK");
        unregister_session(srv);
        return OCI_SUCCESS;
    });
}

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (s == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        drop_cursor(s);
        s->prepared = false;
        s->params.clear();
        s->defines.clear();
        s->rowcount = 0;
        if (stmt == nullptr || stmt_len == 0)
            return fail(err, 24373, "invalid length specified for statement");
        if (language != OCI_NTV_SYNTAX)
            return fail(err, 900, "invalid SQL statement", "unsupported syntax");
        const char* text = reinterpret_cast<const char*>(stmt);
        if (s->charset == cs_us7ascii && !ascii(text, stmt_len))
            to_ascii(text, stmt_len, s->text);
        else
            s->text.assign(text, stmt_len);
        if (s->text.find('\0') != std::string::npos)
            return fail(err, 911, "invalid character");
        const char* p = s->text.c_str();
        s->type = stmt_type(word(p));
        s->prepared = true;
        return OCI_SUCCESS;
    });
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 /*rowoff*/,
                     const OCISnapshot* /*snap_in*/, OCISnapshot* /*snap_out*/, ub4 mode)
{
    return guarded([&]() -> sword {
        OCISvcCtx* ctx = as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
        OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (ctx == nullptr || s == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        if (!s->prepared)
            return fail(err, 24337, "statement handle not prepared");
        if (ctx->srv == nullptr)
            return fail(err, 3114, "not connected to ORACLE");
        drop_cursor(s);
        s->params.clear();
        s->defines.clear();
        sword rc = reach(ctx->srv, err);
        if (rc != OCI_SUCCESS)
            return rc;
        if (ctx->sess == nullptr || !ctx->sess->begun)
            return fail(err, 1012, "not logged on");
        running call(ctx->srv);
        if (s->type == OCI_STMT_SELECT)
            return run_query(ctx, s, err, mode);
        if (iters == 0)
            return fail(err, 24333, "zero iteration count");
        return run_statement(ctx, s, err, mode);
    });
}

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos)
{
    return guarded([&]() -> sword {
        OCIStmt* s = htype == OCI_HTYPE_STMT ? as<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (s == nullptr || err == nullptr || parmdpp == nullptr)
            return OCI_INVALID_HANDLE;
        if (s->state == OCIStmt::IDLE || pos < 1 || pos > s->params.size())
            return fail(err, 24334, "no descriptor for this position");
        *parmdpp = &s->params[pos - 1];
        return OCI_SUCCESS;
    });
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* /*rcodep*/,
                     ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (s == nullptr || err == nullptr || defnpp == nullptr)
            return OCI_INVALID_HANDLE;
        if (s->state == OCIStmt::IDLE || position < 1 || position > s->defines.size())
            return fail(err, 24334, "no descriptor for this position");
        if (dty != SQLT_STR)
            return fail(err, 3115, "unsupported network datatype or representation");
        if (valuep == nullptr || value_sz < 1)
            return fail(err, 1459, "invalid length for variable character string");
        OCIDefine& d = s->defines[position - 1];
        d.buf = static_cast<char*>(valuep);
        d.size = value_sz;
        d.ind = static_cast<sb2*>(indp);
        d.rlen = rlenp;
        d.used = true;
        *defnpp = &d;
        return OCI_SUCCESS;
    });
}

sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 /*orientation*/, ub4 /*mode*/)
{
    return guarded([&]() -> sword {
        OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (s == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        if (s->state == OCIStmt::LOST)
            return fail(err, 3114, "not connected to ORACLE");
        if (s->state != OCIStmt::FETCHING || s->st == nullptr)
            return fail(err, 1002, "fetch out of sequence");
        if (nrows != 1)
            return fail(err, 24344, "only one row per fetch is supported here");
        OCIServer* srv = s->srv;
        if (s->buffered > 0) {
            --s->buffered;
        } else {
            // The prefetched rows are used up: the next batch is a round trip.
            sword rc = reach(srv, err);
            if (rc != OCI_SUCCESS)
                return rc;
            s->buffered = s->prefetch > 0 ? s->prefetch - 1 : 0;
        }
        if (!s->pending) {
            running call(srv);
            int step = sqlite3_step(s->st);
            if (step == SQLITE_DONE) {
                s->state = OCIStmt::ENDED;
                return OCI_NO_DATA;
            }
            if (step != SQLITE_ROW) {
                sword rc = fail_sqlite(err, srv->db);
                drop_cursor(s);
                s->state = OCIStmt::ENDED;
                return rc;
            }
        }
        s->pending = false;
        ++s->rowcount;
        return deliver(s, err);
    });
}

sword OCIBreak(void* hndlp, OCIError* errhp)
{
    return guarded([&]() -> sword {
        OCIServer* srv = server_of(hndlp);
        OCIError* err = as<OCIError>(errhp, OCI_HTYPE_ERROR);
        if (srv == nullptr || err == nullptr)
            return OCI_INVALID_HANDLE;
        std::lock_guard<std::mutex> g(srv->m);
        if (srv->link != OCIServer::UP)
            return fail(err, 3114, "not connected to ORACLE");
        // Only a call in progress is stopped; the call answers ORA-01013.
        if (srv->busy)
            srv->broken = true;
        return OCI_SUCCESS;
    });
}

sword OCIReset(void* hndlp, OCIError* errhp)
{
    return guarded([&]() -> sword {
        if (server_of(hndlp) == nullptr || as<OCIError>(errhp, OCI_HTYPE_ERROR) == nullptr)
            return OCI_INVALID_HANDLE;
        // Calls here are blocking: a break leaves no protocol state behind.
        return OCI_SUCCESS;
    });
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* /*sqlstate*/, sb4* errcodep, OraText* bufp,
                  ub4 bufsiz, ub4 type)
{
    return guarded([&]() -> sword {
        OCIError* err = type == OCI_HTYPE_ERROR ? as<OCIError>(hndlp, OCI_HTYPE_ERROR) : nullptr;
        if (err == nullptr)
            return OCI_INVALID_HANDLE;
        if (recordno != 1 || err->code == 0)
            return OCI_NO_DATA;
        if (errcodep != nullptr)
            *errcodep = err->code;
        if (bufp != nullptr && bufsiz > 0) {
            size_t n = err->text.size() < bufsiz - 1 ? err->text.size() : bufsiz - 1;
            memcpy(bufp, err->text.data(), n);
            bufp[n] = '\0';
        }
        return OCI_SUCCESS;
    });
}

} // extern "C"
