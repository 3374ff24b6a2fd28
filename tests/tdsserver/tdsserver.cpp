/*
 * A small TDS 5.0 server for the sybase backend's tests.  It speaks enough
 * of the protocol for FreeTDS's ct-lib (login, language commands, option
 * commands, dynamic statements with their parameter formats, attention,
 * logout) and runs the SQL it receives on in-memory SQLite databases, one
 * per database name it knows.  It is a test fixture, not a database:
 * types come from the declared column types of SQLite tables (or from the
 * values of expressions), and where a Sybase server answers otherwise than
 * SQLite would, the server answers as Sybase does:
 *
 *   - quoted text is not converted to a number implicitly: a string
 *     literal (or a character parameter) given for a numeric column, in
 *     INSERT ... VALUES, SET or a comparison, is refused with message 257;
 *   - failures carry Sybase's numbers, severities and SQL states (102
 *     42000 for a syntax error, 2601 23000 for a duplicate key, 515, 207,
 *     208, 2714);
 *   - an attention stops the statement that runs (also while SQLite works)
 *     and is acknowledged with DONE and its attention bit;
 *   - dynamic statements: a prepare is acknowledged with the described
 *     input (a parameter format: the types of the columns each '?' is
 *     compared with or stored into, else varchar(255)); an execute takes a
 *     parameter format and parameters; a deallocation drops the statement;
 *   - #name tables belong to the session that made them.
 *
 * Commands of the Sybase dialect that the server plays itself:
 *
 *   USE name                      switch database (message 5701, or 911)
 *   CREATE PROC[EDURE] name AS …  the rest of the text is the body
 *   DROP PROC[EDURE] name
 *   EXEC[UTE] name                run the body, then a return status 0
 *   PRINT 'text'                  informational message (severity 10)
 *   RAISERROR number 'text'       error message (severity 16)
 *   WAITFOR DELAY 'hh:mm:ss[.ms]' waits (an attention ends it)
 *   KILL spid                     ends that session: its socket is closed
 *   sysobjects, syscolumns,       the catalog the shell's \d reads, as views
 *   systypes, object_id(name)     over SQLite's own
 *   @@spid, db_name(),            session values (@@qdl_options shows
 *   @@qdl_options,                the date format and quoted identifiers
 *   @@qdl_prepared, @@qdl_held    set by option commands; the last two
 *                                 count the dynamic statements prepared
 *                                 by the session and held now)
 *
 * Statements of a text are separated by ';'.  Each connection runs in its
 * own thread; statements run under one lock (WAITFOR outside it) and their
 * whole answer is built before it is sent.
 *
 *   quendal_tdsserver --port P --user U [--name SRV] [--databases a,b,…]
 *                     [--ready FILE]
 * The password is read from the environment variable QDL_TDS_PASSWORD.
 */
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Packet types.
const uint8_t PKT_QUERY = 0x01, PKT_LOGIN = 0x02, PKT_REPLY = 0x04, PKT_ATTN = 0x06,
              PKT_NORMAL = 0x0F;
// Tokens.
const uint8_t TOK_PARAMFMT2 = 0x20, TOK_LANGUAGE = 0x21, TOK_DYNAMIC2 = 0x62, TOK_LOGOUT = 0x71,
              TOK_RETURNSTATUS = 0x79, TOK_OPTIONCMD = 0xA6, TOK_LOGINACK = 0xAD, TOK_ROW = 0xD1,
              TOK_PARAMS = 0xD7, TOK_CAPABILITY = 0xE2, TOK_ENVCHANGE = 0xE3, TOK_EED = 0xE5,
              TOK_DYNAMIC = 0xE7, TOK_PARAMFMT = 0xEC, TOK_ROWFMT = 0xEE, TOK_DONE = 0xFD,
              TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF;
// DONE status bits.
const uint16_t DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_COUNT = 0x10, DONE_ATTN = 0x20;
// Dynamic statement operations and status.
const uint8_t DYN_PREPARE = 0x01, DYN_EXEC = 0x02, DYN_DEALLOC = 0x04, DYN_EXEC_IMMED = 0x08,
              DYN_ACK = 0x20;
// Column types: those the server sends, and the fixed-length ones a client
// may send as parameters.
const uint8_t T_IMAGE = 0x22, T_TEXT = 0x23, T_VARBINARY = 0x25, T_INTN = 0x26, T_VARCHAR = 0x27,
              T_BINARY = 0x2D, T_CHAR = 0x2F, T_INT1 = 0x30, T_DATE = 0x31, T_BIT = 0x32,
              T_TIME = 0x33, T_INT2 = 0x34, T_INT4 = 0x38, T_DATETIME4 = 0x3A, T_FLT4 = 0x3B,
              T_MONEY = 0x3C, T_DATETIME = 0x3D, T_FLT8 = 0x3E, T_UINTN = 0x44, T_DECN = 0x6A,
              T_NUMN = 0x6C, T_FLTN = 0x6D, T_MONEYN = 0x6E, T_DATETIMN = 0x6F, T_MONEY4 = 0x7A,
              T_DATEN = 0x7B, T_TIMEN = 0x93, T_LONGCHAR = 0xAF, T_INT8 = 0xBF, T_LONGBINARY = 0xE1;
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
    // A token with a 2-byte length before its body.
    void token16(uint8_t token, const Out& body)
    {
        u8(token);
        u16(static_cast<uint16_t>(body.b.size()));
        raw(body.b);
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
        token16(TOK_ENVCHANGE, body);
    }

    void eed(int32_t number, uint8_t severity, const std::string& sqlstate, const std::string& text,
             const std::string& proc, uint16_t line = 1)
    {
        Out body;
        body.little = little;
        body.u32(static_cast<uint32_t>(number));
        body.u8(1); // state
        body.u8(severity);
        body.str8(sqlstate);
        body.u8(0); // no parameters follow
        body.u16(0);
        std::string t = text.substr(0, 4000);
        body.u16(static_cast<uint16_t>(t.size()));
        body.raw(t);
        body.str8(config.name);
        body.str8(proc);
        body.u16(line);
        token16(TOK_EED, body);
    }
};

// Client data, in the byte order of the client's login.
struct In {
    const std::string& d;
    size_t p;
    bool little;
    bool ok = true;

    bool need(size_t n)
    {
        if (p + n > d.size())
            ok = false;
        return ok;
    }
    uint64_t uint(int n)
    {
        if (!need(static_cast<size_t>(n)))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint8_t byte = static_cast<uint8_t>(d[p + static_cast<size_t>(little ? n - 1 - i : i)]);
            v = v << 8 | byte;
        }
        p += static_cast<size_t>(n);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    std::string bytes(size_t n)
    {
        if (!need(n))
            return "";
        std::string s = d.substr(p, n);
        p += n;
        return s;
    }
    std::string str8() { return bytes(u8()); }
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

void civil_from_days(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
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

// "YYYY-MM-DD" of days since 1900-01-01.
std::string date_text(int64_t days)
{
    int y, m, d;
    civil_from_days(days + DAYS_1900, y, m, d);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// "HH:MM:SS.mmm" of 1/300-second ticks into the day.
std::string time_text(int64_t ticks)
{
    int64_t ms = (ticks * 10 + 1) / 3;
    char buf[32];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
             static_cast<int>(ms % 1000));
    return buf;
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

// The text of a sign byte and big-endian magnitude with `scale` digits
// after the point.
std::string decimal_text(const std::string& bytes, int scale)
{
    if (bytes.empty())
        return "0";
    std::vector<uint8_t> mag(bytes.begin() + 1, bytes.end());
    std::string digits;
    bool zero = false;
    while (!zero) {
        unsigned rem = 0;
        zero = true;
        for (uint8_t& b : mag) {
            unsigned v = rem << 8 | b;
            b = static_cast<uint8_t>(v / 10);
            rem = v % 10;
            zero = zero && b == 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    if (static_cast<int>(digits.size()) <= scale)
        digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    if (scale > 0)
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    return (bytes[0] != 0 ? "-" : "") + digits;
}

size_t numeric_bytes(int precision)
{
    // Smallest n with 256^n > 10^precision - 1, plus the sign byte.
    double bits = precision * std::log2(10.0);
    return 1 + static_cast<size_t>(std::ceil(bits / 8 + 1e-9));
}

// One column of a row set, or one parameter, as sent.
struct Column {
    std::string name;
    uint8_t type = T_VARCHAR;
    uint8_t size = 255; // maximum length in bytes
    int precision = 0, scale = 0;
    bool fixed_char = false; // CHAR(n): values are padded with blanks
};

bool numeric_type(uint8_t t)
{
    return t == T_INTN || t == T_FLTN || t == T_NUMN || t == T_DECN || t == T_MONEYN || t == T_BIT;
}

bool character_type(uint8_t t)
{
    return t == T_VARCHAR || t == T_CHAR || t == T_LONGCHAR || t == T_TEXT;
}

// The Sybase name of a column type, for messages.
std::string type_name(const Column& c)
{
    switch (c.type) {
    case T_INTN:
        return c.size == 1 ? "TINYINT" : c.size == 2 ? "SMALLINT" : c.size == 8 ? "BIGINT" : "INT";
    case T_FLTN:
        return c.size == 4 ? "REAL" : "FLOAT";
    case T_NUMN:
        return "NUMERIC";
    case T_DECN:
        return "DECIMAL";
    case T_MONEYN:
        return c.size == 4 ? "SMALLMONEY" : "MONEY";
    case T_BIT:
        return "BIT";
    case T_CHAR:
        return "CHAR";
    default:
        return "VARCHAR";
    }
}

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

// A value read from SQLite, or one to bind to it.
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

// The formats of columns (ROWFMT) or parameters (PARAMFMT): the same
// layout.
void put_formats(Out& o, uint8_t token, const std::vector<Column>& cols)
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
    o.token16(token, body);
}

// ---------------------------------------------------------------- SQL

// One token of a statement: enough of the dialect to find placeholders,
// literals, names and the tables a statement reads or writes.
struct Tok {
    enum Kind { ident, string, number, op, param } kind;
    size_t begin, end; // offsets into the text
    std::string text;  // identifiers in lower case; a string literal's value
};

std::vector<Tok> lex(const std::string& s)
{
    std::vector<Tok> out;
    size_t i = 0, n = s.size();
    auto ident_char = [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' ||
               c == '$' || static_cast<unsigned char>(c) >= 0x80;
    };
    while (i < n) {
        char c = s[i];
        size_t b = i;
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
        } else if (c == '\'') {
            std::string v;
            ++i;
            while (i < n) {
                if (s[i] == '\'') {
                    if (i + 1 < n && s[i + 1] == '\'') {
                        v += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            out.push_back({Tok::string, b, i, v});
        } else if (c == '"' || c == '[') {
            char close = c == '"' ? '"' : ']';
            size_t e = s.find(close, i + 1);
            i = e == std::string::npos ? n : e + 1;
            out.push_back({Tok::ident, b, i, lower(s.substr(b + 1, i - b - 2))});
        } else if (isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < n && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                ++i;
            out.push_back({Tok::number, b, i, s.substr(b, i - b)});
        } else if (ident_char(c)) {
            while (i < n && ident_char(s[i]))
                ++i;
            out.push_back({Tok::ident, b, i, lower(s.substr(b, i - b))});
        } else if (c == '?') {
            ++i;
            out.push_back({Tok::param, b, i, "?"});
        } else {
            static const char* const two[] = {"<=", ">=", "<>", "!=", "!<", "!>"};
            std::string t(1, c);
            for (const char* w : two)
                if (s.compare(i, 2, w) == 0)
                    t = w;
            i += t.size();
            out.push_back({Tok::op, b, i, t});
        }
    }
    return out;
}

bool is_comparison(const Tok& t)
{
    static const std::set<std::string> ops = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"};
    return (t.kind == Tok::op && ops.count(t.text) != 0) ||
           (t.kind == Tok::ident && t.text == "like");
}

// Column name -> declared type, of a table of `db`.
std::map<std::string, std::string> table_columns(sqlite3* db, const std::string& table)
{
    std::map<std::string, std::string> cols;
    sqlite3_stmt* st = nullptr;
    std::string sql = "PRAGMA table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return cols;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(st, 1);
        const unsigned char* type = sqlite3_column_text(st, 2);
        if (name != nullptr)
            cols[lower(reinterpret_cast<const char*>(name))] =
                type != nullptr ? reinterpret_cast<const char*>(type) : "";
    }
    sqlite3_finalize(st);
    return cols;
}

// The columns in table order.
std::vector<std::string> table_column_order(sqlite3* db, const std::string& table)
{
    std::vector<std::string> cols;
    sqlite3_stmt* st = nullptr;
    std::string sql = "PRAGMA table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return cols;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(st, 1);
        cols.push_back(name != nullptr ? lower(reinterpret_cast<const char*>(name)) : "");
    }
    sqlite3_finalize(st);
    return cols;
}

bool clause_word(const std::string& w)
{
    static const std::set<std::string> words = {
        "where", "group", "order", "having", "union",    "set",       "values", "select",
        "on",    "join",  "inner", "left",   "right",    "outer",     "cross",  "limit",
        "into",  "from",  "as",    "with",   "holdlock", "noholdlock"};
    return words.count(w) != 0;
}

// The tables a statement names (after FROM, JOIN, INTO, UPDATE and in the
// list after FROM).
std::vector<std::string> statement_tables(const std::vector<Tok>& t)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::ident)
            continue;
        const std::string& w = t[i].text;
        if (w != "from" && w != "join" && w != "into" && w != "update")
            continue;
        size_t j = i + 1;
        for (;;) {
            if (j >= t.size() || t[j].kind != Tok::ident || clause_word(t[j].text))
                break;
            // owner.table: the last part.
            while (j + 2 < t.size() && t[j + 1].kind == Tok::op && t[j + 1].text == "." &&
                   t[j + 2].kind == Tok::ident)
                j += 2;
            out.push_back(t[j].text);
            ++j;
            if (w != "from")
                break;
            // An alias, then perhaps a comma and the next table.
            if (j < t.size() && t[j].kind == Tok::ident && t[j].text == "as")
                ++j;
            if (j < t.size() && t[j].kind == Tok::ident && !clause_word(t[j].text))
                ++j;
            if (j < t.size() && t[j].kind == Tok::op && t[j].text == ",")
                ++j;
            else
                break;
        }
    }
    return out;
}

// What each placeholder and string literal of a statement is stored into
// or compared with: the declared type of that column, or "".
struct Targets {
    std::map<size_t, std::string> of; // token index -> declared type
};

Targets find_targets(sqlite3* db, const std::vector<Tok>& t)
{
    Targets out;
    std::vector<std::string> tables = statement_tables(t);
    std::vector<std::map<std::string, std::string>> columns;
    for (const std::string& name : tables)
        columns.push_back(table_columns(db, name));
    auto type_of = [&](const std::string& col) -> std::string {
        for (const auto& cols : columns) {
            auto it = cols.find(col);
            if (it != cols.end())
                return it->second;
        }
        return "";
    };
    // INSERT INTO t [(a, b)] VALUES (x, y): the k-th value goes into the
    // k-th column.
    if (t.size() > 3 && t[0].kind == Tok::ident && t[0].text == "insert") {
        size_t i = 1;
        if (i < t.size() && t[i].text == "into")
            ++i;
        while (i + 2 < t.size() && t[i + 1].text == "." && t[i + 1].kind == Tok::op)
            i += 2;
        std::string table = i < t.size() ? t[i].text : "";
        ++i;
        std::vector<std::string> names;
        if (i < t.size() && t[i].kind == Tok::op && t[i].text == "(") {
            for (++i; i < t.size() && !(t[i].kind == Tok::op && t[i].text == ")"); ++i)
                if (t[i].kind == Tok::ident)
                    names.push_back(t[i].text);
            ++i;
        } else {
            names = table_column_order(db, table);
        }
        if (i < t.size() && t[i].text == "values" && i + 1 < t.size() && t[i + 1].text == "(") {
            std::map<std::string, std::string> cols = table_columns(db, table);
            size_t k = 0, start = i + 2;
            int depth = 0;
            for (size_t j = i + 2; j < t.size(); ++j) {
                bool open = t[j].kind == Tok::op && t[j].text == "(";
                bool close = t[j].kind == Tok::op && t[j].text == ")";
                bool comma = t[j].kind == Tok::op && t[j].text == ",";
                if (open)
                    ++depth;
                if ((comma && depth == 0) || (close && depth == 0)) {
                    if (j == start + 1 &&
                        (t[start].kind == Tok::param || t[start].kind == Tok::string) &&
                        k < names.size() && cols.count(names[k]) != 0)
                        out.of[start] = cols[names[k]];
                    ++k;
                    start = j + 1;
                    if (close)
                        break;
                }
                if (close)
                    --depth;
            }
        }
    }
    // column <op> x and x <op> column (also SET column = x).
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::param && t[i].kind != Tok::string)
            continue;
        if (out.of.count(i) != 0)
            continue;
        auto column_at = [&](size_t j) -> std::string {
            if (t[j].kind != Tok::ident)
                return "";
            return type_of(t[j].text);
        };
        std::string type;
        if (i >= 2 && is_comparison(t[i - 1]))
            type = column_at(i - 2);
        if (type.empty() && i + 2 < t.size() && is_comparison(t[i + 1]))
            type = column_at(i + 2);
        if (!type.empty())
            out.of[i] = type;
    }
    return out;
}

// Message 257: text given where a number is wanted.
std::string implicit_conversion(const Column& from, const Column& to)
{
    return "Implicit conversion from datatype '" + type_name(from) + "' to '" + type_name(to) +
           "' is not allowed.  Use the CONVERT function to run this query.";
}

// A string literal stored into or compared with a numeric column: the
// message Sybase answers (empty when there is none).
std::string literal_conversion(sqlite3* db, const std::vector<Tok>& t)
{
    Targets targets = find_targets(db, t);
    for (const auto& [index, decl] : targets.of) {
        if (t[index].kind != Tok::string)
            continue;
        Column to;
        if (format_from_decl(decl, to) && numeric_type(to.type)) {
            Column from;
            return implicit_conversion(from, to);
        }
    }
    return "";
}

// The described input of a statement: one format per placeholder.
std::vector<Column> describe_params(sqlite3* db, const std::vector<Tok>& t)
{
    Targets targets = find_targets(db, t);
    std::vector<Column> out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::param)
            continue;
        Column c;
        auto it = targets.of.find(i);
        if (it == targets.of.end() || !format_from_decl(it->second, c)) {
            c = Column();
            c.type = T_VARCHAR;
            c.size = 255;
        }
        c.fixed_char = false;
        if (c.type == T_CHAR)
            c.type = T_VARCHAR;
        c.name = "@p" + std::to_string(out.size() + 1);
        out.push_back(c);
    }
    return out;
}

// Splits a text at ';' outside quotes and comments.  A CREATE PROCEDURE
// takes the rest.
std::vector<std::string> split_statements(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    std::vector<Tok> toks = lex(text);
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != Tok::op || toks[i].text != ";")
            continue;
        std::string stmt = text.substr(from, toks[i].begin - from);
        std::string l = lower(trim(stmt));
        if (l.rfind("create proc", 0) == 0)
            break;
        out.push_back(stmt);
        from = toks[i].end;
    }
    out.push_back(text.substr(from));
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
    std::vector<Tok> t = lex(s);
    return !t.empty() && t[0].kind == Tok::string ? t[0].text : "";
}

// A failure as Sybase reports it.
struct Failure {
    int number;
    uint8_t severity;
    const char* sqlstate;
    std::string text;
};

// The name after `marker` in an SQLite message, up to a blank or the end.
std::string after(const std::string& msg, const std::string& marker)
{
    size_t at = msg.find(marker);
    if (at == std::string::npos)
        return "";
    std::string rest = msg.substr(at + marker.size());
    return rest.substr(0, rest.find_first_of(" ,"));
}

Failure sybase_failure(int sqlite_code, const std::string& msg)
{
    if (msg.find("syntax error") != std::string::npos ||
        msg.find("incomplete input") != std::string::npos) {
        std::string near = after(msg, "near \"");
        if (!near.empty() && near.back() == ':')
            near.pop_back();
        if (!near.empty() && near.back() == '"')
            near.pop_back();
        return {102, 15, "42000", "Incorrect syntax near '" + near + "'."};
    }
    if (msg.find("UNIQUE constraint failed") != std::string::npos) {
        std::string col = after(msg, "failed: ");
        std::string table = col.substr(0, col.find('.'));
        return {2601, 14, "23000",
                "Attempt to insert duplicate key row in object '" + table +
                    "' with unique index '" + table + "_unique'"};
    }
    if (msg.find("NOT NULL constraint failed") != std::string::npos) {
        std::string col = after(msg, "failed: ");
        size_t dot = col.find('.');
        return {515, 16, "23000",
                "Attempt to insert NULL value into column '" + col.substr(dot + 1) + "', table '" +
                    col.substr(0, dot) + "'; column does not allow nulls.  Update fails."};
    }
    if (msg.find("no such table") != std::string::npos)
        return {208, 16, "42S02",
                after(msg, "no such table: ") +
                    " not found. Specify owner.objectname or use sp_help to check whether the "
                    "object exists (sp_help may produce lots of output)."};
    if (msg.find("no such column") != std::string::npos)
        return {207, 16, "42S22", "Invalid column name '" + after(msg, "no such column: ") + "'."};
    if (msg.find("already exists") != std::string::npos)
        return {2714, 16, "42S01",
                "There is already an object named '" + after(msg, "table ") + "' in the database."};
    return {20000 + sqlite_code, 16, "ZZZZZ", msg + "."};
}

// ---------------------------------------------------------------- sessions

// A dynamic statement: its text and the formats of its parameters.
struct Dynamic {
    std::string sql;
    std::vector<Column> params;
};

struct Session {
    int fd = -1;
    int spid = 0;
    std::string db;
    std::string dateformat = "mdy";
    bool quoted_ident = false;
    bool little = true;
    std::map<std::string, Dynamic> dynamics;
    int prepared = 0; // dynamic statements prepared so far
    // Set while a request runs: an attention (or the end of the
    // connection) arrived and the request stops.
    bool attention = false;
    bool gone = false;
};

std::mutex sessions_lock;
std::map<int, Session*> sessions; // spid -> the session (for KILL)

// Reads (or writes) all `n` bytes; false when the peer is gone.
bool transfer(int fd, char* p, size_t n, bool out)
{
    while (n > 0) {
        ssize_t done = out ? send(fd, p, n, MSG_NOSIGNAL) : read(fd, p, n);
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

// Looks for an attention while a request runs, waiting up to `ms`: the
// client sends nothing else before it has read the answer.  True when the
// request must stop.
bool interrupted(Session& s, int ms)
{
    if (s.attention || s.gone)
        return true;
    pollfd p{s.fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    uint8_t type = 0;
    std::string data;
    if (read_message(s.fd, type, data) && type == PKT_ATTN)
        s.attention = true;
    else
        s.gone = true;
    return true;
}

// SQLite's progress handler: stops a statement on an attention.
int progress(void* arg)
{
    return interrupted(*static_cast<Session*>(arg), 0) ? 1 : 0;
}

// Replaces the session variables the server knows in `sql`, and #name
// tables by the session's own.
std::string expand_variables(const Session& s, std::string sql)
{
    struct Var {
        const char* name;
        std::string value;
    } vars[] = {
        {"@@qdl_options", "'dateformat=" + s.dateformat +
                              " quoted_identifier=" + (s.quoted_ident ? "on" : "off") + "'"},
        {"@@spid", std::to_string(s.spid)},
        {"@@qdl_prepared", std::to_string(s.prepared)},
        {"@@qdl_held", std::to_string(s.dynamics.size())},
        {"db_name()", "'" + s.db + "'"},
    };
    for (const Var& v : vars) {
        size_t at;
        while ((at = lower(sql).find(v.name)) != std::string::npos)
            sql.replace(at, strlen(v.name), v.value);
    }
    std::vector<Tok> toks = lex(sql);
    for (size_t i = toks.size(); i-- > 0;)
        if (toks[i].kind == Tok::ident && sql[toks[i].begin] == '#')
            sql.replace(toks[i].begin, 1, "tmp" + std::to_string(s.spid) + "_");
    return sql;
}

// Drops the #name tables of a session that ended.
void drop_temporary(const Session& s)
{
    std::lock_guard<std::mutex> lock(db_lock);
    std::string prefix = "tmp" + std::to_string(s.spid) + "_";
    for (auto& [name, db] : dbs) {
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st,
                               nullptr) != SQLITE_OK)
            continue;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (t.rfind(prefix, 0) == 0)
                tables.push_back(t);
        }
        sqlite3_finalize(st);
        for (const std::string& t : tables)
            sqlite3_exec(db, ("DROP TABLE \"" + t + "\"").c_str(), nullptr, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------- running

void fail(Out& o, const Failure& f, uint8_t done_tok, const std::string& proc)
{
    o.eed(f.number, f.severity, f.sqlstate, f.text, proc);
    o.done(done_tok, DONE_ERROR, 0);
}

// Binds parameter values to a prepared SQLite statement.
void bind_cells(sqlite3_stmt* st, const std::vector<Cell>& params)
{
    for (size_t i = 0; i < params.size(); ++i) {
        const Cell& c = params[i];
        int at = static_cast<int>(i + 1);
        switch (c.kind) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(st, at, c.i);
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(st, at, c.f);
            break;
        case SQLITE_TEXT:
            sqlite3_bind_text(st, at, c.s.data(), static_cast<int>(c.s.size()), SQLITE_TRANSIENT);
            break;
        case SQLITE_BLOB:
            sqlite3_bind_blob(st, at, c.s.data(), static_cast<int>(c.s.size()), SQLITE_TRANSIENT);
            break;
        default:
            sqlite3_bind_null(st, at);
        }
    }
}

// Runs one SQL statement on SQLite (with `params` for its placeholders)
// and writes its answer.  Called with db_lock held.
void run_sql(Session& s, Out& o, const std::string& sql, const std::string& proc,
             const std::vector<Cell>& params = {}, bool in_proc = false)
{
    uint8_t done_tok = proc.empty() && !in_proc ? TOK_DONE : TOK_DONEINPROC;
    sqlite3* db = dbs[s.db];
    std::string text = expand_variables(s, sql);
    std::string refused = literal_conversion(db, lex(text));
    if (!refused.empty()) {
        fail(o, {257, 16, "42000", refused}, done_tok, proc);
        return;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) !=
        SQLITE_OK) {
        fail(o, sybase_failure(sqlite3_errcode(db), sqlite3_errmsg(db)), done_tok, proc);
        return;
    }
    if (st == nullptr) { // only a comment
        o.done(done_tok, 0, 0);
        return;
    }
    bind_cells(st, params);
    int ncol = sqlite3_column_count(st);
    std::vector<std::vector<Cell>> rows;
    int rc;
    sqlite3_progress_handler(db, 1000, progress, &s);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<Cell> r;
        for (int i = 0; i < ncol; ++i)
            r.push_back(read_cell(st, i));
        rows.push_back(std::move(r));
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (rc != SQLITE_DONE) {
        Failure f = sybase_failure(rc, sqlite3_errmsg(db));
        sqlite3_finalize(st);
        if (!s.attention && !s.gone)
            fail(o, f, done_tok, proc);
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
                fail(o,
                     {249, 16, "22018",
                      "Syntax error during implicit conversion of VARCHAR value '" +
                          cell_text(r[i]) + "' to a " + type_name(cols[i]) + " field."},
                     done_tok, proc);
                return;
            }
    }
    put_formats(o, TOK_ROWFMT, cols);
    o.raw(data.b);
    o.done(done_tok, DONE_COUNT, static_cast<uint32_t>(rows.size()));
}

void run_text(Session& s, Out& o, const std::string& text, const std::string& proc);

// WAITFOR DELAY 'hh:mm:ss[.ms]': waits, watching for an attention.
void waitfor(Session& s, Out& o, const std::string& rest, uint8_t done_tok, const std::string& proc)
{
    std::string arg;
    std::string kind = first_word(rest, arg);
    int64_t days;
    double secs;
    if (kind != "delay" || !parse_datetime(literal(arg), days, secs)) {
        fail(o, {102, 15, "42000", "Incorrect syntax near 'WAITFOR'."}, done_tok, proc);
        return;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(llround(secs * 1000));
    while (std::chrono::steady_clock::now() < until)
        if (interrupted(s, 20))
            return;
    o.done(done_tok, 0, 0);
}

// KILL spid: ends another session; its client finds the connection closed.
void kill_session(Session& s, Out& o, const std::string& rest, uint8_t done_tok,
                  const std::string& proc)
{
    int spid = atoi(rest.c_str());
    if (spid == s.spid) {
        fail(o, {6104, 16, "ZZZZZ", "You cannot use KILL to kill your own process."}, done_tok,
             proc);
        return;
    }
    std::lock_guard<std::mutex> lock(sessions_lock);
    auto it = sessions.find(spid);
    if (it == sessions.end()) {
        fail(o,
             {6106, 16, "ZZZZZ",
              "Process " + std::to_string(spid) + " is not an active process number."},
             done_tok, proc);
        return;
    }
    shutdown(it->second->fd, SHUT_RDWR);
    o.done(done_tok, 0, 0);
}

// Runs one statement: the commands the server plays itself, else SQL.
void run_statement(Session& s, Out& o, const std::string& stmt, const std::string& proc)
{
    uint8_t done_tok = proc.empty() ? TOK_DONE : TOK_DONEINPROC;
    std::string rest;
    std::string w = first_word(stmt, rest);
    if (w == "waitfor") {
        waitfor(s, o, rest, done_tok, proc);
        return;
    }
    if (w == "kill") {
        kill_session(s, o, rest, done_tok, proc);
        return;
    }
    std::unique_lock<std::mutex> lock(db_lock);
    if (w == "use") {
        std::string name = rest;
        if (dbs.count(name) == 0) {
            fail(o,
                 {911, 11, "ZZZZZ",
                  "Attempt to locate entry in sysdatabases for database '" + name +
                      "' by name failed - no entry found under that name. Make sure "
                      "that name is entered properly."},
                 done_tok, proc);
            return;
        }
        o.envchange(1, name, s.db);
        s.db = name;
        o.eed(5701, 10, "00000", "Changed database context to '" + name + "'.", proc);
        o.done(done_tok, 0, 0);
    } else if (w == "print") {
        o.eed(0, 10, "00000", literal(rest), proc);
        o.done(done_tok, 0, 0);
    } else if (w == "raiserror") {
        std::string text;
        int number = atoi(first_word(rest, text).c_str());
        fail(o, {number, 16, "ZZZZZ", literal(text)}, done_tok, proc);
    } else if (w == "create" &&
               (lower(rest).rfind("proc ", 0) == 0 || lower(rest).rfind("procedure ", 0) == 0)) {
        std::string after_kw;
        first_word(rest, after_kw);
        std::string body;
        std::string name = first_word(after_kw, body);
        std::string as;
        if (first_word(body, as) != "as") {
            fail(o, {102, 15, "42000", "Incorrect syntax near '" + name + "'."}, done_tok, proc);
            return;
        }
        procs[s.db + "." + name] = as;
        o.done(done_tok, 0, 0);
    } else if (w == "drop" &&
               (lower(rest).rfind("proc ", 0) == 0 || lower(rest).rfind("procedure ", 0) == 0)) {
        std::string name;
        first_word(rest, name);
        if (procs.erase(s.db + "." + lower(trim(name))) == 0) {
            fail(o,
                 {3701, 11, "ZZZZZ",
                  "Cannot drop the procedure '" + name +
                      "', because it doesn't exist in the system catalogs."},
                 done_tok, proc);
            return;
        }
        o.done(done_tok, 0, 0);
    } else if ((w == "exec" || w == "execute") && proc.empty()) {
        std::string name = lower(trim(rest));
        auto it = procs.find(s.db + "." + name);
        if (it == procs.end()) {
            fail(o,
                 {2812, 16, "ZZZZZ",
                  "Stored procedure '" + name +
                      "' not found. Specify owner.objectname or use sp_help to check whether "
                      "the object exists (sp_help may produce lots of output)."},
                 TOK_DONE, "");
            return;
        }
        std::string body = it->second;
        lock.unlock();
        run_text(s, o, body, name);
        o.u8(TOK_RETURNSTATUS);
        o.u32(0);
        o.done(TOK_DONEPROC, 0, 0);
    } else {
        run_sql(s, o, stmt, proc);
    }
}

void run_text(Session& s, Out& o, const std::string& text, const std::string& proc)
{
    for (const std::string& stmt : split_statements(text)) {
        if (s.attention || s.gone)
            return;
        run_statement(s, o, stmt, proc);
    }
}

// ---------------------------------------------------------------- dynamic

// PREPARE: the text (after the "create proc <id> as " a client may put
// before it) is checked and its input described.
void dynamic_prepare(Session& s, Out& o, const std::string& id, const std::string& stmt)
{
    std::string sql = stmt;
    std::string rest, name, as;
    if (first_word(sql, rest) == "create" && lower(rest).rfind("proc", 0) == 0) {
        first_word(rest, name); // proc
        std::string after_name;
        first_word(name, after_name);
        first_word(after_name, as);
        sql = as;
    }
    std::lock_guard<std::mutex> lock(db_lock);
    sqlite3* db = dbs[s.db];
    std::string text = expand_variables(s, sql);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) !=
        SQLITE_OK) {
        fail(o, sybase_failure(sqlite3_errcode(db), sqlite3_errmsg(db)), TOK_DONE, "");
        return;
    }
    sqlite3_finalize(st);
    Dynamic d;
    d.sql = sql;
    d.params = describe_params(db, lex(text));
    s.dynamics[id] = d;
    ++s.prepared;
    Out ack;
    ack.little = o.little;
    ack.u8(DYN_ACK);
    ack.u8(0);
    ack.str8(id);
    o.token16(TOK_DYNAMIC, ack);
    if (!d.params.empty())
        put_formats(o, TOK_PARAMFMT, d.params);
    o.done(TOK_DONE, 0, 0);
}

// Reads parameter formats (PARAMFMT) of the client.
bool read_formats(In& in, std::vector<Column>& cols)
{
    in.u16(); // length
    uint16_t n = in.u16();
    for (uint16_t i = 0; i < n && in.ok; ++i) {
        Column c;
        c.name = in.str8();
        in.u8();  // status
        in.u32(); // user type
        c.type = in.u8();
        switch (c.type) {
        case T_INT1:
        case T_BIT:
            c.size = 1;
            break;
        case T_INT2:
            c.size = 2;
            break;
        case T_INT4:
        case T_FLT4:
        case T_DATETIME4:
        case T_MONEY4:
        case T_DATE:
        case T_TIME:
            c.size = 4;
            break;
        case T_INT8:
        case T_FLT8:
        case T_DATETIME:
        case T_MONEY:
            c.size = 8;
            break;
        case T_LONGCHAR:
        case T_LONGBINARY:
            in.u32();
            c.size = 0;
            break;
        case T_NUMN:
        case T_DECN:
            c.size = in.u8();
            c.precision = in.u8();
            c.scale = in.u8();
            break;
        default:
            c.size = in.u8();
        }
        in.str8(); // locale
        cols.push_back(c);
    }
    return in.ok;
}

// Reads one parameter value of format `c` as a value for SQLite.
Cell read_param(In& in, const Column& c)
{
    Cell v;
    size_t len;
    switch (c.type) {
    case T_INT1:
    case T_BIT:
    case T_INT2:
    case T_INT4:
    case T_INT8:
    case T_FLT4:
    case T_FLT8:
    case T_DATETIME4:
    case T_DATETIME:
    case T_MONEY4:
    case T_MONEY:
    case T_DATE:
    case T_TIME:
        len = c.size;
        break;
    case T_LONGCHAR:
    case T_LONGBINARY:
        len = in.u32();
        break;
    default:
        len = in.u8();
    }
    std::string b = in.bytes(len);
    if (!in.ok || len == 0)
        return v;
    In val{b, 0, in.little};
    auto integer = [&](size_t n) {
        uint64_t u = val.uint(static_cast<int>(n));
        int shift = static_cast<int>(64 - 8 * n);
        return n == 1 ? static_cast<int64_t>(u)
                      : static_cast<int64_t>(u << shift) >> shift; // sign-extended
    };
    switch (c.type) {
    case T_INT1:
    case T_BIT:
    case T_INT2:
    case T_INT4:
    case T_INT8:
    case T_INTN:
    case T_UINTN:
        v.kind = SQLITE_INTEGER;
        v.i = integer(len);
        break;
    case T_FLT4:
    case T_FLT8:
    case T_FLTN:
        v.kind = SQLITE_FLOAT;
        if (len == 4) {
            uint32_t bits = val.u32();
            float f;
            memcpy(&f, &bits, 4);
            v.f = f;
        } else {
            uint64_t bits = val.uint(8);
            memcpy(&v.f, &bits, 8);
        }
        break;
    case T_NUMN:
    case T_DECN:
        v.kind = SQLITE_TEXT;
        v.s = decimal_text(b, c.scale);
        break;
    case T_MONEY:
    case T_MONEY4:
    case T_MONEYN: {
        int64_t units;
        if (len == 4) {
            units = static_cast<int32_t>(val.u32());
        } else {
            int64_t high = static_cast<int32_t>(val.u32());
            uint32_t low = val.u32();
            units = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
        }
        char buf[40];
        snprintf(buf, sizeof buf, "%s%lld.%04lld", units < 0 ? "-" : "",
                 static_cast<long long>(std::llabs(units) / 10000),
                 static_cast<long long>(std::llabs(units) % 10000));
        v.kind = SQLITE_TEXT;
        v.s = buf;
        break;
    }
    case T_DATETIME:
    case T_DATETIME4:
    case T_DATETIMN:
        v.kind = SQLITE_TEXT;
        if (len == 4) {
            uint16_t days = val.u16(), minutes = val.u16();
            v.s = date_text(days) + " " + time_text(minutes * 60 * 300LL).substr(0, 8);
        } else {
            int32_t days = static_cast<int32_t>(val.u32());
            uint32_t ticks = val.u32();
            v.s = date_text(days) + " " + time_text(ticks);
        }
        break;
    case T_DATE:
    case T_DATEN:
        v.kind = SQLITE_TEXT;
        v.s = date_text(static_cast<int32_t>(val.u32()));
        break;
    case T_TIME:
    case T_TIMEN:
        v.kind = SQLITE_TEXT;
        v.s = time_text(val.u32());
        break;
    case T_BINARY:
    case T_VARBINARY:
    case T_LONGBINARY:
    case T_IMAGE:
        v.kind = SQLITE_BLOB;
        v.s = b;
        break;
    default: // character data
        v.kind = SQLITE_TEXT;
        v.s = b;
    }
    return v;
}

// EXECUTE: runs a prepared statement with the parameters that follow.  A
// dynamic statement is a procedure of the session: its statement ends in
// DONEINPROC and the execution in DONEPROC (a client waits for that).
void dynamic_exec(Session& s, Out& o, const std::string& id, const std::vector<Column>& formats,
                  const std::vector<Cell>& values)
{
    std::unique_lock<std::mutex> lock(db_lock);
    auto refuse = [&](const Failure& f) {
        o.eed(f.number, f.severity, f.sqlstate, f.text, "");
        o.done(TOK_DONEPROC, DONE_ERROR, 0);
    };
    auto it = s.dynamics.find(id);
    if (it == s.dynamics.end()) {
        refuse({7811, 16, "ZZZZZ", "Dynamic statement '" + id + "' was not prepared."});
        return;
    }
    Dynamic& d = it->second;
    if (values.size() != d.params.size()) {
        refuse({7801, 16, "07001",
                "Procedure " + id + " expects " + std::to_string(d.params.size()) +
                    " parameters, but " + std::to_string(values.size()) + " were given."});
        return;
    }
    // As the statement stands now: text for a numeric column is refused.
    std::vector<Column> now = describe_params(dbs[s.db], lex(expand_variables(s, d.sql)));
    for (size_t i = 0; i < now.size() && i < formats.size(); ++i)
        if (numeric_type(now[i].type) && character_type(formats[i].type) &&
            values[i].kind != SQLITE_NULL) {
            refuse({257, 16, "42000", implicit_conversion(formats[i], now[i])});
            return;
        }
    run_sql(s, o, d.sql, "", values, true);
    bool failed = o.last_done != std::string::npos && (o.read16(o.last_done) & DONE_ERROR) != 0;
    o.done(TOK_DONEPROC, failed ? DONE_ERROR : 0, 0);
}

// One DYNAMIC (or DYNAMIC2) token and what belongs to it; false on a
// malformed one.
bool dynamic(Session& s, Out& o, In& in, uint8_t token)
{
    size_t len = token == TOK_DYNAMIC2 ? in.u32() : in.u16();
    size_t end = in.p + len;
    uint8_t op = in.u8();
    uint8_t status = in.u8();
    (void)status;
    std::string id = in.str8();
    std::string stmt;
    if (in.p < end)
        stmt = in.bytes(token == TOK_DYNAMIC2 ? in.u32() : in.u16());
    if (!in.ok || in.p != end)
        return false;
    if (op == DYN_PREPARE) {
        dynamic_prepare(s, o, id, stmt);
    } else if (op == DYN_EXEC) {
        std::vector<Column> formats;
        std::vector<Cell> values;
        if (in.p < in.d.size() && (static_cast<uint8_t>(in.d[in.p]) == TOK_PARAMFMT ||
                                   static_cast<uint8_t>(in.d[in.p]) == TOK_PARAMFMT2)) {
            bool wide = static_cast<uint8_t>(in.d[in.p]) == TOK_PARAMFMT2;
            ++in.p;
            if (wide)
                return false; // not sent by the clients this server serves
            if (!read_formats(in, formats))
                return false;
            if (in.u8() != TOK_PARAMS)
                return false;
            for (const Column& c : formats)
                values.push_back(read_param(in, c));
            if (!in.ok)
                return false;
        }
        dynamic_exec(s, o, id, formats, values);
    } else if (op == DYN_DEALLOC) {
        s.dynamics.erase(id);
        Out ack;
        ack.little = o.little;
        ack.u8(DYN_ACK);
        ack.u8(0);
        ack.str8(id);
        o.token16(TOK_DYNAMIC, ack);
        o.done(TOK_DONE, 0, 0);
    } else if (op == DYN_EXEC_IMMED) {
        run_text(s, o, stmt, "");
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- wire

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
        o.eed(5701, 10, "00000", "Changed database context to '" + s.db + "'.", "");
    } else {
        o.eed(4002, 14, "28000", "Login failed.", "");
    }
    Out ack;
    ack.little = s.little;
    ack.u8(ok ? 5 : 6);
    ack.raw(std::string("\x05\x00\x00\x00", 4));
    ack.str8("Quendal TDS test server");
    ack.raw(std::string("\x01\x00\x00\x00", 4));
    o.token16(TOK_LOGINACK, ack);
    o.done(TOK_DONE, ok ? 0 : DONE_ERROR, 0);
    o.finish_batch();
    return send_reply(s.fd, o.b) && ok;
}

// Serves one normal message: language commands, option commands, dynamic
// statements, logout.  False when the connection ends.
bool serve(Session& s, const std::string& d, Out& o)
{
    In in{d, 0, s.little};
    while (in.p < d.size() && !s.attention && !s.gone) {
        uint8_t tok = in.u8();
        if (tok == TOK_LANGUAGE) {
            uint32_t len = in.u32();
            if (len < 1 || !in.need(len))
                return false;
            in.u8(); // status
            std::string text = in.bytes(len - 1);
            run_text(s, o, text, "");
        } else if (tok == TOK_OPTIONCMD) {
            size_t len = in.u16();
            if (len < 3 || !in.need(len))
                return false;
            size_t end = in.p + len;
            uint8_t cmd = in.u8(), opt = in.u8();
            std::string arg = in.str8();
            in.p = end;
            if (cmd == OPT_SET && opt == OPT_DATEFORMAT && !arg.empty()) {
                static const char* const orders[] = {"", "mdy", "dmy", "ymd", "ydm", "myd", "dym"};
                uint8_t v = static_cast<uint8_t>(arg[0]);
                s.dateformat = v < 7 ? orders[v] : "?";
            } else if (cmd == OPT_SET && opt == OPT_QUOTED_IDENT && !arg.empty()) {
                s.quoted_ident = arg[0] != 0;
            }
            o.done(TOK_DONE, 0, 0);
        } else if (tok == TOK_DYNAMIC || tok == TOK_DYNAMIC2) {
            if (!dynamic(s, o, in, tok))
                return false;
        } else if (tok == TOK_CAPABILITY) {
            in.bytes(in.u16());
        } else if (tok == TOK_LOGOUT) {
            o.done(TOK_DONE, 0, 0);
            return false;
        } else {
            fprintf(stderr, "tdsserver: unknown token 0x%02x\n", tok);
            return false;
        }
        if (!in.ok)
            return false;
    }
    return true;
}

void client(int fd)
{
    Session s;
    s.fd = fd;
    uint8_t type;
    std::string data;
    if (read_message(fd, type, data) && type == PKT_LOGIN && login(s, data)) {
        {
            std::lock_guard<std::mutex> lock(sessions_lock);
            sessions[s.spid] = &s;
        }
        bool more = true;
        while (more && read_message(fd, type, data)) {
            Out o;
            o.little = s.little;
            s.attention = s.gone = false;
            if (type == PKT_QUERY)
                run_text(s, o, data, "");
            else if (type == PKT_NORMAL)
                more = serve(s, data, o);
            else if (type != PKT_ATTN) // an attention after its answer was sent
                break;
            if (s.gone)
                break;
            if (s.attention || type == PKT_ATTN) {
                // The answer so far is dropped: the client reads up to the
                // acknowledgement.
                o = Out();
                o.little = s.little;
                o.done(TOK_DONE, DONE_ATTN, 0);
            }
            o.finish_batch();
            if (!send_reply(fd, o.b))
                break;
        }
        {
            std::lock_guard<std::mutex> lock(sessions_lock);
            sessions.erase(s.spid);
        }
        drop_temporary(s);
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
    // A client gone while its answer is written ends only its session.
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
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 128) != 0) {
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
