/* Connection URLs of the shell. */
#include "url.h"

namespace qshell {

namespace {

// Maps one accepted URL scheme to the library's backend name. Several schemes may share a backend,
// as "postgres" and "postgresql" both give "pgsql".
struct Scheme {
    const char* name;
    const char* backend;
};

// Names must be lower case, because parse_url folds the scheme before comparing.
const Scheme schemes[] = {
    {"postgresql", "pgsql"}, {"postgres", "pgsql"},    {"pgsql", "pgsql"},
    {"mysql", "mysql"},      {"mariadb", "mysql"},     {"sqlite", "sqlite3"},
    {"sqlite3", "sqlite3"},  {"firebird", "firebird"}, {"oracle", "oracle"},
    {"sybase", "sybase"},    {"odbc", "odbc"},
};

// Gives 0 to 15, or -1 for a character that is not a hex digit; decode relies on the negative
// value.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX; refuses a bad escape and any control byte (NUL, line
// breaks), encoded or not: none belongs in a name, and a line break or
// NUL could end a connection text's value early.
bool decode(const std::string& in, std::string& out, const char* part, std::string& error)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both digits must lie inside the string, so "%4" at the end fails here. A bad first
            // digit leaves lo at -1 too, so one test covers both.
            int hi = i + 2 < in.size() ? hex_digit(in[i + 1]) : -1;
            int lo = hi >= 0 ? hex_digit(in[i + 2]) : -1;
            if (lo < 0) {
                error = std::string("bad %-escape in the ") + part;
                return false;
            }
            // "%2F" gives 2 * 16 + 15 = 47, a '/'. The result is not scanned again, so "%2525"
            // becomes "%25".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as negative and
        // being refused where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = std::string("control character in the ") + part;
            return false;
        }
        out += c;
    }
    return true;
}

// ?name=value&name=value: the -o options of the URL.
bool options(const std::string& query, Target& t, std::string& error)
{
    size_t from = 0;
    while (from < query.size()) {
        size_t amp = query.find('&', from);
        std::string pair =
            query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        // Moves on before the empty-pair test; otherwise "a=1&&b=2" would loop for ever on the
        // empty pair.
        from = amp == std::string::npos ? query.size() : amp + 1;
        if (pair.empty())
            continue;
        // Splits at the first '=' and only then decodes, so "a=b=c" gives the value "b=c" and an
        // encoded %26 or %3D stays data.
        size_t eq = pair.find('=');
        std::string name, value;
        if (eq == std::string::npos || !decode(pair.substr(0, eq), name, "option", error) ||
            !decode(pair.substr(eq + 1), value, "option", error)) {
            // Keeps a message already set, such as the more exact one from decode.
            if (error.empty())
                error = "URL option '" + pair + "' is not NAME=VALUE";
            return false;
        }
        t.options.emplace_back(name, value);
    }
    return true;
}

} // namespace

bool looks_like_url(const std::string& arg)
{
    size_t colon = arg.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = arg[i];
        // Digits and "+-." may not come first. A '=' or space before "://" also rules the text
        // out.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

bool parse_url(const std::string& url, Target& t, std::string& error)
{
    // Clears earlier results; the empty backend then marks an unknown scheme below. After a
    // failure t may be partly filled.
    t = Target();
    size_t sep = url.find("://");
    std::string scheme = url.substr(0, sep);
    for (char& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Scheme& s : schemes)
        if (scheme == s.name)
            t.backend = s.backend;
    if (t.backend.empty()) {
        error = "unknown URL scheme '" + scheme + "'";
        return false;
    }
    std::string rest = url.substr(sep + 3);
    std::string query;
    // The query is cut off first, so a '/', '@' or ':' in an option is not taken for a separator.
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.erase(q);
    }
    // A sqlite URL is a file: sqlite:///absolute/path, sqlite://relative.db.
    if (t.backend == "sqlite3")
        return decode(rest, t.database, "file name", error) && options(query, t, error);
    // The authority ends at the first '/'; the rest is the database.
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

    // The last '@' ends the user name: "a@b@db1" gives user "a@b" and host "db1".
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        // Tested before decoding, so a colon belonging to the name can be written %3A.
        if (userinfo.find(':') != std::string::npos) {
            error = "a password in the URL is not taken: use QUENDAL_PASSWORD or the prompt";
            return false;
        }
        std::string user;
        if (!decode(userinfo, user, "user name", error))
            return false;
        // "@db1" leaves the user unset rather than set to an empty string.
        if (!user.empty())
            t.user = user;
    }
    // host, host:port, [v6]:port
    std::string host = authority, port;
    bool has_port = false;
    // Brackets keep an IPv6 address's colons apart from the port's. For "[::1]:5432" close is 4,
    // the host is "::1" and the port starts at index 6.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "unclosed [ in the host";
            return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "unexpected text after the host";
                return false;
            }
            port = authority.substr(close + 2);
            has_port = true;
        }
    } else {
        size_t colon = authority.rfind(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            // Tells "db1:", refused below for its empty port, from "db1", which leaves the port
            // unset.
            has_port = true;
        }
    }
    std::string decoded;
    if (!decode(host, decoded, "host", error))
        return false;
    // Checks the decoded text, so that %3D or %27 is caught as well.
    if (t.backend != "odbc" && decoded.find_first_of(" '\"\\=") != std::string::npos) {
        error = "the host holds a character no host name has";
        return false;
    }
    // An ODBC URL names the data source where the others name a host.
    if (t.backend == "odbc") {
        if (!decoded.empty())
            t.database = decoded;
    } else if (!decoded.empty()) {
        t.host = decoded;
    }
    if (has_port) {
        // The port is not decoded, so a %XX in it is refused.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            error = "the port must be a number";
            return false;
        }
        t.port = port;
    }
    std::string database;
    if (!decode(path, database, "database", error))
        return false;
    // An empty path must not overwrite the data source name that an ODBC URL has already stored
    // here.
    if (!database.empty())
        t.database = database;
    return options(query, t, error);
}

} // namespace qshell
