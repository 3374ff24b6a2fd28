/*
 * quendal: a command-line shell over the public C interface.  It connects
 * to one backend (named by options or a URL), reads statements from -c
 * texts, files, standard input or the terminal, sends each alone and
 * prints every result it yields.  The same program serves every backend.
 *
 * Exit status: 0 success, 1 a statement failed (or a wait was
 * interrupted), 2 the connection could not be made or was lost, 64 bad
 * usage.
 */
#include "format.h"
#include "lineedit.h"
#include "session.h"
#include "shell.h"
#include "signals.h"
#include "url.h"

#include <quendal/api.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace qshell;

namespace {

// Turns the command line into Settings, opens the session and hands both to the Shell, whose
// result becomes the exit status. parse_args() works in two passes, first the options and then the
// URL and files, so a URL only fills in what the options left open. Input files are read into
// memory before the connection is made, and a mistake in the arguments or an unreadable file ends
// the program through usage_error() before a statement is sent. Standard input is either read
// whole in the same way or, on a terminal, left to the interactive shell.
const char usage_text[] =
    "Usage: quendal [OPTION]... [URL] [FILE]...\n"
    "Runs SQL through a Quendal backend and prints every result.\n"
    "\n"
    "Connection:\n"
    "  URL                    backend://user@host:port/database: postgresql://, mysql://,\n"
    "                         firebird://, oracle://, sybase://, odbc://DSN, sqlite:///path;\n"
    "                         ?NAME=VALUE pairs are -o options; never a password\n"
    "  -b, --backend NAME     backend name or library path (default sqlite3)\n"
    "  -H, --host HOST        host (for sqlite3: a directory prefix)\n"
    "  -P, --port PORT        port\n"
    "  -d, --database NAME    database (for sqlite3: the file)\n"
    "  -u, --user USER        user name\n"
    "  -W, --password         ask for the password before connecting; without it the\n"
    "                         password comes from QUENDAL_PASSWORD or is asked for\n"
    "                         once the server refuses the login without one\n"
    "  -o, --option NAME=VALUE  tls=never|try|always, connect_timeout=N (seconds),\n"
    "                         statement_timeout=MS, compress=0|1, multi_statements=0|1,\n"
    "                         mode=TEXT\n"
    "      --list-backends    list the backends that can be loaded, and where\n"
    "Input (-c texts first, then files; standard input when neither is given):\n"
    "  -c, --command TEXT     run the statements and meta commands of TEXT (repeatable)\n"
    "  FILE                   run the statements of FILE ('-' is standard input)\n"
    "      --dialect NAME     read statements with another backend's quoting rules\n"
    "                         (for odbc: the server behind the data source)\n"
    "Output:\n"
    "  -f, --format FORMAT    table (default on a terminal), csv (default otherwise)\n"
    "                         or json\n"
    "      --types            show the portable column types\n"
    "      --timing           show the time each statement took\n"
    "      --timeout SECONDS  wait this long per call for a result, then note it\n"
    "                         and wait again (Ctrl-C cancels the statement)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the shell and library versions\n"
    "\n"
    "Statements end with ';'.  Meta commands (\\? lists them) stand on a line of their\n"
    "own: \\d [NAME], \\x, \\i FILE, \\o FILE, \\timing, \\conninfo, \\q.\n"
    "Ctrl-C cancels the running statement; the session stays.\n"
    "\n"
    "Exit status: 0 success, 1 a statement failed, 2 no connection or connection lost,\n"
    "64 bad usage.\n";

// Does not return, so the parsers below can call it in the middle of a branch and rely on valid
// values after it.
[[noreturn]] void usage_error(const std::string& msg)
{
    fprintf(stderr, "quendal: %s\nTry 'quendal --help' for more information.\n", msg.c_str());
    exit(EXIT_USAGE);
}

// Accepts a whole decimal number from lo to hi and leaves `out` untouched otherwise. The limits
// must fit an int, because the result is narrowed after the range check; 86400000, the largest
// used here, does.
bool parse_int(const std::string& s, long lo, long hi, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    // `end` must reach the terminator, so 10s is refused and not read as 10. errno catches numbers
    // too large for a long.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Serves -o and the pairs of a URL alike, so both accept the same names and ranges. Numeric and
// keyword options fill `value`; mode alone fills `text`.
Option parse_option(const std::string& name, const std::string& value)
{
    Option o{};
    if (name == "tls") {
        o.option = QDL_OPT_TLS;
        if (value == "never")
            o.value = QDL_TLS_NEVER;
        else if (value == "try")
            o.value = QDL_TLS_TRY;
        else if (value == "always")
            o.value = QDL_TLS_ALWAYS;
        else
            usage_error("tls must be never, try or always");
    } else if (name == "connect_timeout") {
        o.option = QDL_OPT_CONNECT_TIMEOUT;
        if (!parse_int(value, 0, 86400, o.value))
            usage_error("connect_timeout must be a number of seconds");
    } else if (name == "statement_timeout") {
        o.option = QDL_OPT_STATEMENT_TIMEOUT;
        if (!parse_int(value, 0, 86400000, o.value))
            usage_error("statement_timeout must be a number of milliseconds");
    } else if (name == "compress" || name == "multi_statements") {
        o.option = name == "compress" ? QDL_OPT_COMPRESS : QDL_OPT_MULTI_STATEMENTS;
        if (!parse_int(value, 0, 1, o.value))
            usage_error(name + " must be 0 or 1");
    } else if (name == "mode") {
        o.option = QDL_OPT_MODE;
        o.text = value;
    } else {
        usage_error("unknown option '" + name + "'");
    }
    return o;
}

Option parse_option(const std::string& arg)
{
    // Only the first '=' separates, so the value may contain more of them: mode=a=b gives the text
    // a=b. The value may also be empty; whether that is allowed is up to the option.
    size_t eq = arg.find('=');
    if (eq == std::string::npos)
        usage_error("option '" + arg + "' is not NAME=VALUE");
    return parse_option(arg.substr(0, eq), arg.substr(eq + 1));
}

// Splits a decimal number of seconds: 1.5 becomes 1 second and 500000 microseconds. strtod()
// expects '.' here, as set_locale() changes only the character type.
struct timeval parse_timeout(const char* arg)
{
    char* end = nullptr;
    errno = 0;
    double s = strtod(arg, &end);
    // isfinite() is needed for nan, which strtod() accepts and for which both range comparisons
    // are false.
    if (errno != 0 || end == arg || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400.0)
        usage_error("--timeout takes a number of seconds greater than 0");
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(s);
    tv.tv_usec = static_cast<suseconds_t>((s - static_cast<double>(tv.tv_sec)) * 1e6);
    // A tiny value such as 1e-9 truncates to zero in both fields; one microsecond keeps the
    // timeout greater than zero.
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1;
    return tv;
}

// Appends the stream up to its end. fread() returns 0 both at the end and on an error, so ferror()
// tells them apart; after an error `out` holds what was read until then.
bool read_stream(FILE* f, std::string& out)
{
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return !ferror(f);
}

void print_version()
{
    int v = 0;
    qdl_get_option(nullptr, QDL_OPT_LIB_VERSION, &v);
    // The library packs its version in one number, two decimal digits each for the lower parts:
    // 10203 prints as 1.2.3.
    printf("quendal %s (library %d.%d.%d)\n", QUENDAL_VERSION, v / 10000, v / 100 % 100, v % 100);
}

void list_backends()
{
    auto found = find_backends();
    if (found.empty())
        printf("no backends found (looked in LD_LIBRARY_PATH and %s)\n", qdl_backend_dir());
    for (const auto& b : found)
        printf("%-10s %s\n", b.first.c_str(), b.second.c_str());
}

// Takes the parts of a URL argument; options given besides it win.
void take_url(Settings& s, const std::string& arg, bool backend_given)
{
    Target t;
    std::string error;
    if (!parse_url(arg, t, error))
        usage_error("URL: " + error);
    // A -b that agrees with the URL is accepted; a different one is an error, as neither could be
    // preferred without surprise.
    if (backend_given && t.backend != s.conn.backend)
        usage_error("the URL names backend " + t.backend + ", -b another");
    s.conn.backend = t.backend;
    if (!s.conn.host)
        s.conn.host = t.host;
    if (!s.conn.port)
        s.conn.port = t.port;
    if (!s.conn.user)
        s.conn.user = t.user;
    // Here emptiness means not given, so -d with an empty name still takes the URL's database.
    if (s.conn.database.empty())
        s.conn.database = t.database;
    // The URL's options are placed ahead of those from -o, so that a list applied in order ends
    // with the command line's value. With compress=0 in the URL and -o compress=1, the 1 comes
    // last. The clear() gives the moved-from vector a known empty state before it is filled again.
    std::vector<Option> given = std::move(s.conn.options);
    s.conn.options.clear();
    for (const auto& [name, value] : t.options)
        s.conn.options.push_back(parse_option(name, value));
    s.conn.options.insert(s.conn.options.end(), given.begin(), given.end());
}

Settings parse_args(int argc, char** argv)
{
    // The codes start at 256, above any character, so a long option without a short form cannot be
    // mistaken for one that has it.
    enum { OPT_TYPES = 256, OPT_TIMING, OPT_TIMEOUT, OPT_LIST, OPT_DIALECT };
    static const struct option longopts[] = {{"backend", required_argument, nullptr, 'b'},
                                             {"host", required_argument, nullptr, 'H'},
                                             {"port", required_argument, nullptr, 'P'},
                                             {"database", required_argument, nullptr, 'd'},
                                             {"user", required_argument, nullptr, 'u'},
                                             {"password", no_argument, nullptr, 'W'},
                                             {"option", required_argument, nullptr, 'o'},
                                             {"command", required_argument, nullptr, 'c'},
                                             {"format", required_argument, nullptr, 'f'},
                                             {"types", no_argument, nullptr, OPT_TYPES},
                                             {"timing", no_argument, nullptr, OPT_TIMING},
                                             {"timeout", required_argument, nullptr, OPT_TIMEOUT},
                                             {"list-backends", no_argument, nullptr, OPT_LIST},
                                             {"dialect", required_argument, nullptr, OPT_DIALECT},
                                             {"help", no_argument, nullptr, 'h'},
                                             {"version", no_argument, nullptr, 'V'},
                                             {nullptr, 0, nullptr, 0}};
    Settings s;
    bool backend_given = false;
    // getopt's own messages are turned off, and the leading ':' in the option string makes it
    // return ':' for a missing value instead of '?'. Both cases are then reported by usage_error()
    // in the shell's own style.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":b:H:P:d:u:Wo:c:f:hV", longopts, nullptr)) != -1) {
        switch (c) {
        case 'b':
            s.conn.backend = optarg;
            backend_given = true;
            break;
        case 'H':
            s.conn.host = optarg;
            break;
        case 'P':
            s.conn.port = optarg;
            break;
        case 'd':
            s.conn.database = optarg;
            break;
        case 'u':
            s.conn.user = optarg;
            break;
        case 'W':
            s.conn.ask_password = true;
            break;
        case 'o':
            s.conn.options.push_back(parse_option(optarg));
            break;
        case 'c':
            // Texts are queued while the options are parsed and files only afterwards, which puts
            // each -c ahead of the files wherever it stands on the command line.
            s.sources.push_back({optarg, ""});
            s.have_input = true;
            break;
        case 'f':
            s.format_given = true;
            if (strcmp(optarg, "table") == 0)
                s.format = Format::Table;
            else if (strcmp(optarg, "csv") == 0)
                s.format = Format::Csv;
            else if (strcmp(optarg, "json") == 0)
                s.format = Format::Json;
            else
                usage_error(std::string("unknown format '") + optarg + "'");
            break;
        case OPT_TYPES:
            s.types = true;
            break;
        case OPT_TIMING:
            s.timing = true;
            break;
        case OPT_TIMEOUT:
            s.timeout = parse_timeout(optarg);
            break;
        case OPT_LIST:
            // This option, like -h and -V, acts as soon as it is met and exits, so arguments after
            // it are not checked.
            list_backends();
            exit(EXIT_OK);
        case OPT_DIALECT:
            s.dialect = optarg;
            break;
        case 'h':
            fputs(usage_text, stdout);
            exit(EXIT_OK);
        case 'V':
            print_version();
            exit(EXIT_OK);
        case ':':
            usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    bool stdin_used = false, url_seen = false;
    // GNU getopt_long() moves the operands behind the options, so by now `backend_given` and the
    // other connection settings also reflect options written after the URL.
    for (int i = optind; i < argc; ++i) {
        if (looks_like_url(argv[i])) {
            if (url_seen)
                usage_error("more than one URL");
            url_seen = true;
            take_url(s, argv[i], backend_given);
            continue;
        }
        std::string text;
        bool ok;
        std::string name = argv[i];
        if (strcmp(argv[i], "-") == 0) {
            // The first '-' reads standard input to its end, so a second one could only yield an
            // empty text.
            if (stdin_used)
                usage_error("standard input given twice");
            stdin_used = true;
            ok = read_stream(stdin, text);
            name = "<stdin>";
        } else {
            FILE* f = fopen(argv[i], "rb");
            if (f == nullptr)
                usage_error(std::string("cannot open '") + argv[i] + "': " + strerror(errno));
            ok = read_stream(f, text);
            fclose(f);
        }
        if (!ok)
            usage_error(std::string("cannot read '") + argv[i] + "'");
        // The name is kept beside the text; a -c text has an empty one and standard input is
        // called <stdin>.
        s.sources.push_back({std::move(text), name});
        s.have_input = true;
    }
    // An explicit -f wins, even when it names the format that would not be the default for this
    // output.
    if (!s.format_given)
        s.format = isatty(STDOUT_FILENO) ? Format::Table : Format::Csv;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first because the display widths of the table format depend on the locale's character
    // type.
    set_locale();
    Settings s = parse_args(argc, argv);
    // Any -c or file makes the run a batch, even on a terminal; that includes an empty file, since
    // have_input records that input was named and not that it has content.
    bool interactive = !s.have_input && isatty(STDIN_FILENO);
    if (!s.have_input && !interactive) {
        std::string text;
        if (!read_stream(stdin, text))
            usage_error("cannot read standard input");
        s.sources.push_back({std::move(text), "<stdin>"});
    }
    // libpq names the session after the program unless the user did.
    setenv("PGAPPNAME", "quendal", 0);
    // Set up before the connection attempt, so that an interrupt is already handled while open()
    // waits.
    start_interrupts();

    Session session(s.conn);
    // An interrupt that arrived before this point skips the attempt altogether and gives the same
    // status as a failed connection.
    if (hard_interrupted() || !session.open())
        return EXIT_CONNECTION;
    // Declared after the session it uses, so it is destroyed before it.
    Shell shell(s, session);
    int status = interactive ? shell.interactive() : shell.batch();
    session.close();
    fflush(stdout);
    return status;
}
