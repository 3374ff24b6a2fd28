/*
 * A small TDS 5.0 server for the sybase backend's tests.  It speaks enough
 * of the protocol for FreeTDS's ct-lib (login, language commands, option
 * commands, attention, logout) and runs the SQL it receives on in-memory
 * SQLite databases, one per database name it knows.  It is a test
 * fixture, not a database: types come from the declared column types of
 * SQLite tables (or from the values of expressions) and a few commands of
 * the Sybase dialect are played by the server itself:
 *
 *   USE name                      switch database (message 5701, or 911)
 *   CREATE PROC[EDURE] name AS …  the rest of the text is the body
 *   DROP PROC[EDURE] name
 *   EXEC[UTE] name                run the body, then a return status 0
 *   PRINT 'text'                  informational message (severity 10)
 *   RAISERROR number 'text'       error message (severity 16)
 *   @@spid, db_name(),            session values (the last shows the
 *   @@qdl_options                 date format and quoted identifiers set
 *                                 by option commands)
 *
 * Statements of a text are separated by ';'.  Each connection runs in its
 * own thread; statements run under one lock and their whole answer is
 * built before it is sent.
 *
 *   quendal_tdsserver --port P --user U [--name SRV] [--databases a,b,…]
 *                     [--ready FILE]
 * The password is read from the environment variable QDL_TDS_PASSWORD.
 */
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Packet types.
const uint8_t PKT_QUERY = 0x01, PKT_LOGIN = 0x02, PKT_REPLY = 0x04, PKT_ATTN = 0x06,
              PKT_NORMAL = 0x0F;
// Tokens.
const uint8_t TOK_LANGUAGE = 0x21, TOK_LOGOUT = 0x71, TOK_RETURNSTATUS = 0x79, TOK_OPTIONCMD = 0xA6,
              TOK_LOGINACK = 0xAD, TOK_ROW = 0xD1, TOK_ENVCHANGE = 0xE3, TOK_EED = 0xE5,
              TOK_ROWFMT = 0xEE, TOK_DONE = 0xFD, TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF;
// DONE status bits.
const uint16_t DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_COUNT = 0x10, DONE_ATTN = 0x20;
// Column types.
const uint8_t T_VARBINARY = 0x25, T_INTN = 0x26, T_VARCHAR = 0x27, T_BINARY = 0x2D, T_CHAR = 0x2F,
              T_BIT = 0x32, T_DECN = 0x6A, T_NUMN = 0x6C, T_FLTN = 0x6D, T_MONEYN = 0x6E,
              T_DATETIMN = 0x6F, T_DATEN = 0x7B, T_TIMEN = 0x93;
// Option commands and options.
const uint8_t OPT_SET = 1, OPT_DATEFORMAT = 7, OPT_QUOTED_IDENT = 0x23;

const size_t PACKET_SIZE = 512;

struct Config {
    int port = 0;
    std::string user, password, name = "QDLTDS", ready;
    std::vector<std::string> databases = {"master"};
};

Config config;
std::mutex db_lock;                       // guards every database and procedure below
std::map<std::string, sqlite3*> dbs;      // database name -> its SQLite connection
std::map<std::string, std::string> procs; // "db.name" -> body text
std::atomic<int> next_spid{1};

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Token data, in the byte order the client's login asked for.
struct Out {
    std::string b;
    bool little = true;
    size_t last_done = std::string::npos; // offset of the last DONE's status

    void u8(uint8_t v) { b.push_back(static_cast<char>(v)); }
    void uint(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            u8(static_cast<uint8_t>(v >> (8 * (little ? i : n - 1 - i))));
    }
    void u16(uint16_t v) { uint(v, 2); }
    void u32(uint32_t v) { uint(v, 4); }
    void raw(const std::string& s) { b += s; }
    void str8(const std::string& s)
    {
        size_t n = std::min<size_t>(s.size(), 255);
        u8(static_cast<uint8_t>(n));
        b.append(s, 0, n);
    }
    void patch16(size_t at, uint16_t v)
    {
        b[at] = static_cast<char>(little ? v & 0xFF : v >> 8);
        b[at + 1] = static_cast<char>(little ? v >> 8 : v & 0xFF);
    }
    uint16_t read16(size_t at) const
    {
        uint8_t lo = static_cast<uint8_t>(b[at]), hi = static_cast<uint8_t>(b[at + 1]);
        return little ? static_cast<uint16_t>(lo | hi << 8) : static_cast<uint16_t>(lo << 8 | hi);
    }

    void done(uint8_t token, uint16_t status, uint32_t count)
    {
        u8(token);
        last_done = b.size();
        u16(status | DONE_MORE);
        u16(0); // transaction state
        u32(count);
    }
    // The batch ends: the last DONE of the answer has no "more" bit.
    void finish_batch()
    {
        if (last_done == std::string::npos)
            done(TOK_DONE, 0, 0);
        patch16(last_done, static_cast<uint16_t>(read16(last_done) & ~DONE_MORE));
        last_done = std::string::npos;
    }

    void envchange(uint8_t type, const std::string& now, const std::string& before)
    {
        Out body;
        body.little = little;
        body.u8(type);
        body.str8(now);
        body.str8(before);
        u8(TOK_ENVCHANGE);
        u16(static_cast<uint16_t>(body.b.size()));
        raw(body.b);
    }

    void eed(int32_t number, uint8_t severity, const std::string& text, const std::string& proc,
             uint16_t line = 1)
    {
        Out body;
        body.little = little;
        body.u32(static_cast<uint32_t>(number));
        body.u8(1); // state
        body.u8(severity);
        body.str8(severity > 10 ? "ZZZZZ" : "00000");
        body.u8(0); // no parameters follow
        body.u16(0);
        std::string t = text.substr(0, 4000);
        body.u16(static_cast<uint16_t>(t.size()));
        body.raw(t);
        body.str8(config.name);
        body.str8(proc);
        body.u16(line);
        u8(TOK_EED);
        u16(static_cast<uint16_t>(body.b.size()));
        raw(body.b);
    }
};

// ---------------------------------------------------------------- values

int64_t days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

const int64_t DAYS_1900 = days_from_civil(1900, 1, 1);

// Parses "YYYY-MM-DD[ HH:MM:SS[.fff]]" or "HH:MM:SS[.fff]" into days since
// 1900-01-01 and seconds into the day.
bool parse_datetime(const std::string& s, int64_t& days, double& secs)
{
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0;
    double sec = 0;
    days = 0;
    secs = 0;
    const char* p = s.c_str();
    if (strchr(p, '-') != nullptr) {
        if (sscanf(p, "%d-%d-%d", &y, &mo, &d) != 3)
            return false;
        days = days_from_civil(y, mo, d) - DAYS_1900;
        p = strpbrk(p, " T");
        if (p == nullptr)
            return true;
        ++p;
    }
    if (sscanf(p, "%d:%d:%lf", &h, &mi, &sec) < 2)
        return false;
    secs = h * 3600 + mi * 60 + sec;
    return true;
}

// A decimal text scaled to `scale` digits as sign and big-endian magnitude
// of `bytes` bytes.
bool scaled_decimal(const std::string& text, int scale, size_t bytes, std::string& out)
{
    std::string s = trim(text);
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.erase(0, 1);
    size_t dot = s.find('.');
    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
    bool round_up = static_cast<int>(fp.size()) > scale && fp[scale] >= '5';
    fp.resize(scale, '0');
    std::string digits = ip + fp;
    std::vector<uint8_t> mag(bytes, 0); // big-endian
    auto add = [&](unsigned carry, unsigned mul) {
        for (size_t i = bytes; i-- > 0;) {
            unsigned v = mag[i] * mul + carry;
            mag[i] = static_cast<uint8_t>(v & 0xFF);
            carry = v >> 8;
        }
        return carry == 0;
    };
    for (char c : digits) {
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
        if (!add(static_cast<unsigned>(c - '0'), 10))
            return false;
    }
    if (round_up && !add(1, 1))
        return false;
    out.assign(1, static_cast<char>(neg ? 1 : 0));
    out.append(mag.begin(), mag.end());
    return true;
}

size_t numeric_bytes(int precision)
{
    // Smallest n with 256^n > 10^precision - 1, plus the sign byte.
    double bits = precision * std::log2(10.0);
    return 1 + static_cast<size_t>(std::ceil(bits / 8 + 1e-9));
}

// One column of a row set as sent.
struct Column {
    std::string name;
    uint8_t type = T_VARCHAR;
    uint8_t size = 255; // maximum length in bytes
    int precision = 0, scale = 0;
    bool fixed_char = false; // CHAR(n): values are padded with blanks
};

// Maps a declared column type of SQLite to a column format.
bool format_from_decl(const std::string& declared, Column& c)
{
    std::string d = lower(trim(declared));
    std::string base = trim(d.substr(0, d.find('(')));
    int a = 0, b = 0;
    size_t paren = d.find('(');
    if (paren != std::string::npos)
        sscanf(d.c_str() + paren + 1, "%d , %d", &a, &b);
    struct Simple {
        const char* name;
        uint8_t type, size;
    } simple[] = {
        {"int", T_INTN, 4},          {"integer", T_INTN, 4},
        {"smallint", T_INTN, 2},     {"tinyint", T_INTN, 1},
        {"bigint", T_INTN, 8},       {"bit", T_BIT, 1},
        {"real", T_FLTN, 4},         {"float", T_FLTN, 8},
        {"double", T_FLTN, 8},       {"double precision", T_FLTN, 8},
        {"datetime", T_DATETIMN, 8}, {"smalldatetime", T_DATETIMN, 4},
        {"date", T_DATEN, 4},        {"time", T_TIMEN, 4},
        {"money", T_MONEYN, 8},      {"smallmoney", T_MONEYN, 4},
    };
    for (const Simple& s : simple)
        if (base == s.name) {
            c.type = s.type;
            c.size = s.size;
            return true;
        }
    int len = std::min(std::max(a, 1), 255);
    if (base == "char" || base == "nchar") {
        c.type = T_CHAR;
        c.size = static_cast<uint8_t>(len);
        c.fixed_char = true;
    } else if (base == "varchar" || base == "nvarchar" || base == "text") {
        c.type = T_VARCHAR;
        c.size = static_cast<uint8_t>(paren == std::string::npos ? 255 : len);
    } else if (base == "binary") {
        c.type = T_BINARY;
        c.size = static_cast<uint8_t>(len);
    } else if (base == "varbinary") {
        c.type = T_VARBINARY;
        c.size = static_cast<uint8_t>(len);
    } else if (base == "numeric" || base == "decimal") {
        c.type = base == "numeric" ? T_NUMN : T_DECN;
        c.precision = paren == std::string::npos ? 18 : std::min(std::max(a, 1), 38);
        c.scale = std::min(std::max(b, 0), c.precision);
        c.size = static_cast<uint8_t>(numeric_bytes(c.precision));
    } else {
        return false;
    }
    return true;
}

// A value read from SQLite.
struct Cell {
    int kind = SQLITE_NULL;
    int64_t i = 0;
    double f = 0;
    std::string s; // text or blob bytes
};

Cell read_cell(sqlite3_stmt* st, int col)
{
    Cell c;
    c.kind = sqlite3_column_type(st, col);
    if (c.kind == SQLITE_INTEGER)
        c.i = sqlite3_column_int64(st, col);
    else if (c.kind == SQLITE_FLOAT)
        c.f = sqlite3_column_double(st, col);
    else if (c.kind == SQLITE_TEXT || c.kind == SQLITE_BLOB) {
        const void* p = c.kind == SQLITE_TEXT
                            ? static_cast<const void*>(sqlite3_column_text(st, col))
                            : sqlite3_column_blob(st, col);
        c.s.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
    }
    return c;
}

std::string cell_text(const Cell& c)
{
    char buf[64];
    if (c.kind == SQLITE_INTEGER) {
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.i));
        return buf;
    }
    if (c.kind == SQLITE_FLOAT) {
        snprintf(buf, sizeof buf, "%.17g", c.f);
        return buf;
    }
    return c.s;
}

double cell_real(const Cell& c)
{
    return c.kind == SQLITE_INTEGER ? static_cast<double>(c.i)
           : c.kind == SQLITE_FLOAT ? c.f
                                    : strtod(c.s.c_str(), nullptr);
}

// The format of a column without a declared type, from its values.
Column format_from_values(const std::vector<std::vector<Cell>>& rows, size_t col)
{
    Column c;
    bool any_int = false, any_real = false, any_other = false, wide = false;
    size_t longest = 1;
    for (const auto& r : rows) {
        const Cell& v = r[col];
        if (v.kind == SQLITE_INTEGER) {
            any_int = true;
            wide = wide || v.i < INT32_MIN || v.i > INT32_MAX;
        } else if (v.kind == SQLITE_FLOAT) {
            any_real = true;
        } else if (v.kind != SQLITE_NULL) {
            any_other = true;
            longest = std::max(longest, v.s.size());
        }
    }
    if (any_other || (!any_int && !any_real)) {
        c.type = T_VARCHAR;
        c.size = static_cast<uint8_t>(std::min<size_t>(std::max<size_t>(longest, 30), 255));
    } else if (any_real) {
        c.type = T_FLTN;
        c.size = 8;
    } else {
        c.type = T_INTN;
        c.size = wide ? 8 : 4;
    }
    return c;
}

// Writes one value of column `c`; false when it cannot be represented.
bool put_value(Out& o, const Column& c, const Cell& v)
{
    bool null = v.kind == SQLITE_NULL;
    switch (c.type) {
    case T_BIT:
        o.u8(null ? 0 : cell_real(v) != 0);
        return true;
    case T_INTN:
        if (null) {
            o.u8(0);
            return true;
        }
        o.u8(c.size);
        o.uint(static_cast<uint64_t>(v.kind == SQLITE_INTEGER ? v.i : llround(cell_real(v))),
               c.size);
        return true;
    case T_FLTN: {
        if (null) {
            o.u8(0);
            return true;
        }
        o.u8(c.size);
        double d = cell_real(v);
        if (c.size == 4) {
            float f = static_cast<float>(d);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            o.u32(bits);
        } else {
            uint64_t bits;
            memcpy(&bits, &d, 8);
            o.uint(bits, 8);
        }
        return true;
    }
    case T_MONEYN: {
        if (null) {
            o.u8(0);
            return true;
        }
        std::string mag;
        if (!scaled_decimal(cell_text(v), 4, 8, mag))
            return false;
        int64_t units = 0;
        for (size_t i = 1; i < mag.size(); ++i)
            units = units << 8 | static_cast<uint8_t>(mag[i]);
        if (mag[0] != 0)
            units = -units;
        o.u8(c.size);
        if (c.size == 4) {
            o.u32(static_cast<uint32_t>(units));
        } else {
            o.u32(static_cast<uint32_t>(static_cast<uint64_t>(units) >> 32));
            o.u32(static_cast<uint32_t>(units & 0xFFFFFFFF));
        }
        return true;
    }
    case T_NUMN:
    case T_DECN: {
        if (null) {
            o.u8(0);
            return true;
        }
        std::string text = v.kind == SQLITE_FLOAT ? "" : cell_text(v);
        if (v.kind == SQLITE_FLOAT) {
            char buf[400];
            snprintf(buf, sizeof buf, "%.*f", c.scale, v.f);
            text = buf;
        }
        std::string bytes;
        if (!scaled_decimal(text, c.scale, c.size - 1u, bytes))
            return false;
        o.u8(c.size);
        o.raw(bytes);
        return true;
    }
    case T_DATETIMN:
    case T_DATEN:
    case T_TIMEN: {
        if (null) {
            o.u8(0);
            return true;
        }
        int64_t days;
        double secs;
        if (!parse_datetime(cell_text(v), days, secs))
            return false;
        o.u8(c.size);
        if (c.type == T_DATEN) {
            o.u32(static_cast<uint32_t>(days));
        } else if (c.type == T_TIMEN) {
            o.u32(static_cast<uint32_t>(llround(secs * 300)));
        } else if (c.size == 4) {
            o.u16(static_cast<uint16_t>(days));
            o.u16(static_cast<uint16_t>(secs / 60));
        } else {
            int64_t ticks = llround(secs * 300);
            if (ticks >= 86400LL * 300) {
                ticks -= 86400LL * 300;
                ++days;
            }
            o.u32(static_cast<uint32_t>(days));
            o.u32(static_cast<uint32_t>(ticks));
        }
        return true;
    }
    default: { // character and binary data
        // A length of 0 is NULL: TDS 5.0 has no empty string.
        std::string s = null ? "" : cell_text(v);
        if (s.size() > c.size)
            s.resize(c.size);
        if (c.fixed_char && !null)
            s.resize(c.size, ' ');
        o.str8(s);
        return true;
    }
    }
}

void put_rowfmt(Out& o, const std::vector<Column>& cols)
{
    Out body;
    body.little = o.little;
    body.u16(static_cast<uint16_t>(cols.size()));
    for (const Column& c : cols) {
        body.str8(c.name);
        body.u8(c.type == T_BIT ? 0 : 0x20); // nullable
        body.u32(0);                         // user type
        body.u8(c.type);
        if (c.type != T_BIT)
            body.u8(c.size);
        if (c.type == T_NUMN || c.type == T_DECN) {
            body.u8(static_cast<uint8_t>(c.precision));
            body.u8(static_cast<uint8_t>(c.scale));
        }
        body.u8(0); // no locale
    }
    o.u8(TOK_ROWFMT);
    o.u16(static_cast<uint16_t>(body.b.size()));
    o.raw(body.b);
}

// ---------------------------------------------------------------- sessions

struct Session {
    int fd = -1;
    int spid = 0;
    std::string db;
    std::string dateformat = "mdy";
    bool quoted_ident = false;
    bool little = true;
};

// Replaces the session variables the server knows in `sql`.
std::string expand_variables(const Session& s, std::string sql)
{
    struct Var {
        const char* name;
        std::string value;
    } vars[] = {
        {"@@qdl_options", "'dateformat=" + s.dateformat +
                              " quoted_identifier=" + (s.quoted_ident ? "on" : "off") + "'"},
        {"@@spid", std::to_string(s.spid)},
        {"db_name()", "'" + s.db + "'"},
    };
    for (const Var& v : vars) {
        size_t at;
        while ((at = lower(sql).find(v.name)) != std::string::npos)
            sql.replace(at, strlen(v.name), v.value);
    }
    return sql;
}

// Splits a text at ';' outside quotes.  A CREATE PROCEDURE takes the rest.
std::vector<std::string> split_statements(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quote != 0) {
            if (ch == quote)
                quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == ';') {
            std::string l = lower(trim(cur));
            if (l.rfind("create proc", 0) != 0) {
                out.push_back(cur);
                cur.clear();
                continue;
            }
        }
        cur += ch;
    }
    out.push_back(cur);
    std::vector<std::string> kept;
    for (auto& s : out)
        if (!trim(s).empty())
            kept.push_back(trim(s));
    return kept;
}

// The first word of a statement and what follows it.
std::string first_word(const std::string& s, std::string& rest)
{
    size_t e = 0;
    while (e < s.size() && !isspace(static_cast<unsigned char>(s[e])))
        ++e;
    rest = trim(s.substr(e));
    return lower(s.substr(0, e));
}

// An SQL string literal at the start of `s` ('' for a quote), or "".
std::string literal(const std::string& s)
{
    std::string out;
    if (s.empty() || s[0] != '\'')
        return out;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            break;
        }
        out += s[i];
    }
    return out;
}

int sybase_number(int sqlite_code, const std::string& msg)
{
    if (msg.find("syntax error") != std::string::npos)
        return 102;
    if (msg.find("no such table") != std::string::npos)
        return 208;
    if (msg.find("no such column") != std::string::npos)
        return 207;
    if (msg.find("already exists") != std::string::npos)
        return 2714;
    return 20000 + sqlite_code;
}

// Runs one SQL statement on SQLite and writes its answer.
void run_sql(Session& s, Out& o, const std::string& sql, const std::string& proc)
{
    uint8_t done_tok = proc.empty() ? TOK_DONE : TOK_DONEINPROC;
    sqlite3* db = dbs[s.db];
    sqlite3_stmt* st = nullptr;
    std::string text = expand_variables(s, sql);
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) !=
        SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        o.eed(sybase_number(sqlite3_errcode(db), msg), 15, msg + ".", proc);
        o.done(done_tok, DONE_ERROR, 0);
        return;
    }
    if (st == nullptr) { // only a comment
        o.done(done_tok, 0, 0);
        return;
    }
    int ncol = sqlite3_column_count(st);
    std::vector<std::vector<Cell>> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<Cell> r;
        for (int i = 0; i < ncol; ++i)
            r.push_back(read_cell(st, i));
        rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        o.eed(sybase_number(rc, msg), 16, msg + ".", proc);
        o.done(done_tok, DONE_ERROR, 0);
        return;
    }
    if (ncol == 0) {
        std::string rest;
        std::string w = first_word(sql, rest);
        bool dml = w == "insert" || w == "update" || w == "delete";
        sqlite3_finalize(st);
        o.done(done_tok, dml ? DONE_COUNT : 0,
               dml ? static_cast<uint32_t>(sqlite3_changes(db)) : 0);
        return;
    }
    std::vector<Column> cols;
    for (int i = 0; i < ncol; ++i) {
        Column c;
        const char* decl = sqlite3_column_decltype(st, i);
        if (decl == nullptr || !format_from_decl(decl, c))
            c = format_from_values(rows, static_cast<size_t>(i));
        c.name = sqlite3_column_name(st, i);
        cols.push_back(c);
    }
    sqlite3_finalize(st);
    Out data;
    data.little = o.little;
    for (const auto& r : rows) {
        data.u8(TOK_ROW);
        for (int i = 0; i < ncol; ++i)
            if (!put_value(data, cols[i], r[i])) {
                o.eed(249, 16,
                      "Conversion of value '" + cell_text(r[i]) + "' of column " + cols[i].name +
                          " failed.",
                      proc);
                o.done(done_tok, DONE_ERROR, 0);
                return;
            }
    }
    put_rowfmt(o, cols);
    o.raw(data.b);
    o.done(done_tok, DONE_COUNT, static_cast<uint32_t>(rows.size()));
}

void run_text(Session& s, Out& o, const std::string& text, const std::string& proc);

// Runs one statement: the commands the server plays itself, else SQL.
void run_statement(Session& s, Out& o, const std::string& stmt, const std::string& proc)
{
    uint8_t done_tok = proc.empty() ? TOK_DONE : TOK_DONEINPROC;
    std::string rest;
    std::string w = first_word(stmt, rest);
    if (w == "use") {
        std::string name = rest;
        if (dbs.count(name) == 0) {
            o.eed(911, 11,
                  "Attempt to locate entry in sysdatabases for database '" + name +
                      "' by name failed - no entry found under that name. Make sure "
                      "that name is entered properly.",
                  proc);
            o.done(done_tok, DONE_ERROR, 0);
            return;
        }
        o.envchange(1, name, s.db);
        s.db = name;
        o.eed(5701, 10, "Changed database context to '" + name + "'.", proc);
        o.done(done_tok, 0, 0);
    } else if (w == "print") {
        o.eed(0, 10, literal(rest), proc);
        o.done(done_tok, 0, 0);
    } else if (w == "raiserror") {
        std::string text;
        int number = atoi(first_word(rest, text).c_str());
        o.eed(number, 16, literal(text), proc);
        o.done(done_tok, DONE_ERROR, 0);
    } else if (w == "create" &&
               (lower(rest).rfind("proc ", 0) == 0 || lower(rest).rfind("procedure ", 0) == 0)) {
        std::string after;
        first_word(rest, after);
        std::string body;
        std::string name = first_word(after, body);
        std::string as;
        if (first_word(body, as) != "as") {
            o.eed(102, 15, "Incorrect syntax near '" + name + "'.", proc);
            o.done(done_tok, DONE_ERROR, 0);
            return;
        }
        procs[s.db + "." + name] = as;
        o.done(done_tok, 0, 0);
    } else if (w == "drop" &&
               (lower(rest).rfind("proc ", 0) == 0 || lower(rest).rfind("procedure ", 0) == 0)) {
        std::string name;
        first_word(rest, name);
        if (procs.erase(s.db + "." + lower(trim(name))) == 0) {
            o.eed(3701, 11,
                  "Cannot drop the procedure '" + name +
                      "', because it doesn't exist "
                      "in the system catalogs.",
                  proc);
            o.done(done_tok, DONE_ERROR, 0);
            return;
        }
        o.done(done_tok, 0, 0);
    } else if ((w == "exec" || w == "execute") && proc.empty()) {
        std::string name = lower(trim(rest));
        auto it = procs.find(s.db + "." + name);
        if (it == procs.end()) {
            o.eed(2812, 16,
                  "Stored procedure '" + name +
                      "' not found. Specify owner.objectname "
                      "or use sp_help to check whether the object exists (sp_help may "
                      "produce lots of output).",
                  "");
            o.done(TOK_DONE, DONE_ERROR, 0);
            return;
        }
        run_text(s, o, it->second, name);
        o.u8(TOK_RETURNSTATUS);
        o.u32(0);
        o.done(TOK_DONEPROC, 0, 0);
    } else {
        run_sql(s, o, stmt, proc);
    }
}

void run_text(Session& s, Out& o, const std::string& text, const std::string& proc)
{
    for (const std::string& stmt : split_statements(text))
        run_statement(s, o, stmt, proc);
}

// ---------------------------------------------------------------- wire

// Reads (or writes) all `n` bytes; false when the peer is gone.
bool transfer(int fd, char* p, size_t n, bool out)
{
    while (n > 0) {
        ssize_t done = out ? write(fd, p, n) : read(fd, p, n);
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool read_full(int fd, void* buf, size_t n)
{
    return transfer(fd, static_cast<char*>(buf), n, false);
}

bool write_full(int fd, const char* p, size_t n)
{
    return transfer(fd, const_cast<char*>(p), n, true);
}

// Reads one message (packets up to the last one); false at the end.
bool read_message(int fd, uint8_t& type, std::string& data)
{
    data.clear();
    for (;;) {
        uint8_t hdr[8];
        if (!read_full(fd, hdr, 8))
            return false;
        size_t len = static_cast<size_t>(hdr[2] << 8 | hdr[3]);
        if (len < 8)
            return false;
        std::string part(len - 8, '\0');
        if (!read_full(fd, &part[0], part.size()))
            return false;
        type = hdr[0];
        data += part;
        if (hdr[1] & 0x01)
            return true;
    }
}

bool send_reply(int fd, const std::string& data)
{
    size_t off = 0;
    uint8_t number = 1;
    do {
        size_t n = std::min(data.size() - off, PACKET_SIZE - 8);
        bool last = off + n == data.size();
        char hdr[8] = {static_cast<char>(PKT_REPLY),
                       static_cast<char>(last ? 1 : 0),
                       static_cast<char>((n + 8) >> 8),
                       static_cast<char>((n + 8) & 0xFF),
                       0,
                       0,
                       static_cast<char>(number++),
                       0};
        if (!write_full(fd, hdr, 8) || !write_full(fd, data.data() + off, n))
            return false;
        off += n;
    } while (off < data.size());
    return true;
}

// A login string: the bytes at `at`, their length in the byte after `size` of them.
std::string login_string(const std::string& d, size_t at, size_t size)
{
    if (d.size() < at + size + 1)
        return "";
    size_t n = std::min<size_t>(static_cast<uint8_t>(d[at + size]), size);
    return d.substr(at, n);
}

bool login(Session& s, const std::string& d)
{
    std::string user = login_string(d, 31, 30);
    std::string password = login_string(d, 62, 30);
    // Byte order of 2- and 4-byte integers: 3 and 1 are little-endian.
    s.little = d.size() > 125 && static_cast<uint8_t>(d[124]) == 3;
    Out o;
    o.little = s.little;
    bool ok = user == config.user && password == config.password;
    if (ok) {
        s.db = config.databases[0];
        s.spid = next_spid++;
        o.envchange(1, s.db, "");
        o.eed(5701, 10, "Changed database context to '" + s.db + "'.", "");
    } else {
        o.eed(4002, 14, "Login failed.", "");
    }
    Out ack;
    ack.little = s.little;
    ack.u8(ok ? 5 : 6);
    ack.raw(std::string("\x05\x00\x00\x00", 4));
    ack.str8("Quendal TDS test server");
    ack.raw(std::string("\x01\x00\x00\x00", 4));
    o.u8(TOK_LOGINACK);
    o.u16(static_cast<uint16_t>(ack.b.size()));
    o.raw(ack.b);
    o.done(TOK_DONE, ok ? 0 : DONE_ERROR, 0);
    o.finish_batch();
    return send_reply(s.fd, o.b) && ok;
}

// An unsigned integer of `n` bytes at `at` of the client's data.
uint64_t get_uint(const std::string& d, size_t at, int n, bool little)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t byte = static_cast<uint8_t>(d[at + static_cast<size_t>(little ? n - 1 - i : i)]);
        v = v << 8 | byte;
    }
    return v;
}

// Serves one normal message: a language command, option commands, logout.
// False when the connection ends.
bool serve(Session& s, const std::string& d)
{
    Out o;
    o.little = s.little;
    size_t p = 0;
    bool logout = false;
    while (p < d.size()) {
        uint8_t tok = static_cast<uint8_t>(d[p++]);
        if (tok == TOK_LANGUAGE && p + 5 <= d.size()) {
            uint32_t len = static_cast<uint32_t>(get_uint(d, p, 4, s.little));
            p += 4;
            if (len < 1 || p + len > d.size())
                return false;
            std::string text = d.substr(p + 1, len - 1); // after the status byte
            p += len;
            std::lock_guard<std::mutex> lock(db_lock);
            run_text(s, o, text, "");
        } else if (tok == TOK_OPTIONCMD && p + 2 <= d.size()) {
            size_t len = static_cast<size_t>(get_uint(d, p, 2, s.little));
            p += 2;
            if (p + len > d.size() || len < 3)
                return false;
            uint8_t cmd = static_cast<uint8_t>(d[p]), opt = static_cast<uint8_t>(d[p + 1]);
            std::string arg = d.substr(p + 3, static_cast<uint8_t>(d[p + 2]));
            p += len;
            if (cmd == OPT_SET && opt == OPT_DATEFORMAT && !arg.empty()) {
                static const char* const orders[] = {"", "mdy", "dmy", "ymd", "ydm", "myd", "dym"};
                uint8_t v = static_cast<uint8_t>(arg[0]);
                s.dateformat = v < 7 ? orders[v] : "?";
            } else if (cmd == OPT_SET && opt == OPT_QUOTED_IDENT && !arg.empty()) {
                s.quoted_ident = arg[0] != 0;
            }
            o.done(TOK_DONE, 0, 0);
        } else if (tok == TOK_LOGOUT) {
            logout = true;
            o.done(TOK_DONE, 0, 0);
            break;
        } else {
            fprintf(stderr, "tdsserver: unknown token 0x%02x\n", tok);
            return false;
        }
    }
    o.finish_batch();
    return send_reply(s.fd, o.b) && !logout;
}

void client(int fd)
{
    Session s;
    s.fd = fd;
    uint8_t type;
    std::string data;
    if (read_message(fd, type, data) && type == PKT_LOGIN && login(s, data)) {
        while (read_message(fd, type, data)) {
            if (type == PKT_ATTN) {
                Out o;
                o.little = s.little;
                o.done(TOK_DONE, DONE_ATTN, 0);
                o.finish_batch();
                if (!send_reply(fd, o.b))
                    break;
            } else if (type == PKT_QUERY) {
                Out o;
                o.little = s.little;
                {
                    std::lock_guard<std::mutex> lock(db_lock);
                    run_text(s, o, data, "");
                }
                o.finish_batch();
                if (!send_reply(fd, o.b))
                    break;
            } else if (type != PKT_NORMAL || !serve(s, data)) {
                break;
            }
        }
    }
    close(fd);
}

bool parse_args(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            config.port = atoi(v.c_str());
        else if (k == "--user")
            config.user = v;
        else if (k == "--name")
            config.name = v;
        else if (k == "--ready")
            config.ready = v;
        else if (k == "--databases") {
            config.databases.clear();
            size_t b = 0;
            while (b <= v.size()) {
                size_t e = v.find(',', b);
                if (e == std::string::npos)
                    e = v.size();
                if (e > b)
                    config.databases.push_back(v.substr(b, e - b));
                b = e + 1;
            }
        } else
            return false;
    }
    const char* pw = getenv("QDL_TDS_PASSWORD");
    config.password = pw != nullptr ? pw : "";
    return config.port > 0 && !config.user.empty() && !config.databases.empty();
}

// object_id(name): the catalog row of a table or view, NULL when none.
void object_id(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(sqlite3_context_db_handle(ctx),
                           "SELECT rowid FROM main.sqlite_master WHERE name = ?1", -1, &st,
                           nullptr) != SQLITE_OK) {
        sqlite3_result_error(ctx, "object_id failed", -1);
        return;
    }
    sqlite3_bind_value(st, 1, argv[0]);
    if (sqlite3_step(st) == SQLITE_ROW)
        sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
    else
        sqlite3_result_null(ctx);
    sqlite3_finalize(st);
}

// The system tables the shell's \d reads (sysobjects, syscolumns,
// systypes, object_id), as views over SQLite's own catalog.
bool add_catalog(sqlite3* db)
{
    const char* views =
        "CREATE TEMP VIEW sysobjects AS SELECT rowid AS id, name,"
        " CASE type WHEN 'table' THEN 'U' ELSE 'V' END AS type FROM main.sqlite_master"
        " WHERE type IN ('table', 'view');"
        "CREATE TEMP VIEW syscolumns AS SELECT o.rowid AS id, p.name AS name,"
        " lower(p.type) AS usertype, CASE p.\"notnull\" WHEN 1 THEN 0 ELSE 8 END AS status,"
        " p.cid + 1 AS colid FROM main.sqlite_master o, pragma_table_info(o.name) p"
        " WHERE o.type IN ('table', 'view');"
        "CREATE TEMP VIEW systypes AS SELECT DISTINCT usertype, usertype AS name FROM syscolumns";
    return sqlite3_exec(db, views, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "object_id", 1, SQLITE_UTF8, nullptr, object_id, nullptr,
                                   nullptr) == SQLITE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (!parse_args(argc, argv)) {
        fprintf(stderr,
                "usage: %s --port P --user U [--name SRV] [--databases a,b] [--ready FILE]\n"
                "(password in QDL_TDS_PASSWORD)\n",
                argv[0]);
        return 2;
    }
    // A client that leaves while its answer is being written must not take
    // the server down with it.
    signal(SIGPIPE, SIG_IGN);
    for (const std::string& name : config.databases) {
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK || !add_catalog(db))
            return 1;
        dbs[name] = db;
    }
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(config.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 64) != 0) {
        perror("tdsserver: listen");
        return 1;
    }
    if (!config.ready.empty()) {
        FILE* f = fopen(config.ready.c_str(), "w");
        if (f != nullptr) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(client, fd).detach();
    }
}
