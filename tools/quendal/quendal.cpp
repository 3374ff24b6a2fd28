/*
 * quendal: a command-line shell over the public C interface.  It connects
 * to one backend, sends each text whole to qdl_query and prints every
 * result it yields.  The same program serves every backend.
 *
 * Exit status: 0 success, 1 a statement failed (or a wait was
 * interrupted), 2 the connection could not be made or was lost, 64 bad
 * usage.
 */
#include "format.h"

#include <quendal/api.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef QUENDAL_HAVE_LIBEDIT
#  include <editline/readline.h>
#endif

#ifndef QUENDAL_VERSION
#  define QUENDAL_VERSION "unknown"
#endif

namespace {

enum Exit { EXIT_OK = 0, EXIT_STATEMENT = 1, EXIT_CONNECTION = 2, EXIT_USAGE = 64 };

// A text's outcome inside the shell; mapped onto Exit by the callers.
enum class Outcome { Ok, Failed, Lost, Interrupted };

volatile sig_atomic_t g_interrupted = 0;

extern "C" void on_sigint(int)
{
    g_interrupted = 1;
}

struct Option {
    unsigned int option;
    int value;        // for every option but mode
    std::string text; // for mode
};

struct Settings {
    std::string backend = "sqlite3";
    std::optional<std::string> host, port, user;
    std::string database;
    std::vector<Option> options;
    std::vector<std::string> texts; // -c texts, then files, in order
    bool have_input = false;        // any -c or file given
    qshell::Format format = qshell::Format::Table;
    bool format_given = false;
    bool types = false;
    bool timing = false;
    std::optional<struct timeval> timeout;
};

const char usage_text[] =
    "Usage: quendal [OPTION]... [FILE]...\n"
    "Runs SQL through a Quendal backend and prints every result.\n"
    "\n"
    "Connection:\n"
    "  -b, --backend NAME     backend name or library path (default sqlite3)\n"
    "  -H, --host HOST        host (for sqlite3: a directory prefix)\n"
    "  -P, --port PORT        port\n"
    "  -d, --database NAME    database (for sqlite3: the file)\n"
    "  -u, --user USER        user name; the password comes from QUENDAL_PASSWORD\n"
    "                         or is asked for on the terminal\n"
    "  -o, --option NAME=VALUE  tls=never|try|always, connect_timeout=N,\n"
    "                         compress=0|1, multi_statements=0|1, mode=TEXT\n"
    "Input (-c texts first, then files; standard input when neither is given):\n"
    "  -c, --command TEXT     run TEXT (may be repeated)\n"
    "  FILE                   run the whole file as one text ('-' is standard input)\n"
    "Output:\n"
    "  -f, --format FORMAT    table (default on a terminal), csv (default otherwise)\n"
    "                         or json\n"
    "      --types            show the portable column types\n"
    "      --timing           show the time each text took\n"
    "      --timeout SECONDS  wait this long per call for a result, then note it\n"
    "                         and wait again (Ctrl-C ends the wait)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the shell and library versions\n"
    "\n"
    "Exit status: 0 success, 1 a statement failed, 2 no connection or connection lost,\n"
    "64 bad usage.\n";

[[noreturn]] void usage_error(const std::string& msg)
{
    fprintf(stderr, "quendal: %s\nTry 'quendal --help' for more information.\n", msg.c_str());
    exit(EXIT_USAGE);
}

bool parse_int(const std::string& s, long lo, long hi, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

Option parse_option(const std::string& arg)
{
    size_t eq = arg.find('=');
    if (eq == std::string::npos)
        usage_error("option '" + arg + "' is not NAME=VALUE");
    std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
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

struct timeval parse_timeout(const char* arg)
{
    char* end = nullptr;
    errno = 0;
    double s = strtod(arg, &end);
    if (errno != 0 || end == arg || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400.0)
        usage_error("--timeout takes a number of seconds greater than 0");
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(s);
    tv.tv_usec = static_cast<suseconds_t>((s - static_cast<double>(tv.tv_sec)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1;
    return tv;
}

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
    printf("quendal %s (library %d.%d.%d)\n", QUENDAL_VERSION, v / 10000, v / 100 % 100, v % 100);
}

Settings parse_args(int argc, char** argv)
{
    enum { OPT_TYPES = 256, OPT_TIMING, OPT_TIMEOUT };
    static const struct option longopts[] = {{"backend", required_argument, nullptr, 'b'},
                                             {"host", required_argument, nullptr, 'H'},
                                             {"port", required_argument, nullptr, 'P'},
                                             {"database", required_argument, nullptr, 'd'},
                                             {"user", required_argument, nullptr, 'u'},
                                             {"option", required_argument, nullptr, 'o'},
                                             {"command", required_argument, nullptr, 'c'},
                                             {"format", required_argument, nullptr, 'f'},
                                             {"types", no_argument, nullptr, OPT_TYPES},
                                             {"timing", no_argument, nullptr, OPT_TIMING},
                                             {"timeout", required_argument, nullptr, OPT_TIMEOUT},
                                             {"help", no_argument, nullptr, 'h'},
                                             {"version", no_argument, nullptr, 'V'},
                                             {nullptr, 0, nullptr, 0}};
    Settings s;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":b:H:P:d:u:o:c:f:hV", longopts, nullptr)) != -1) {
        switch (c) {
        case 'b':
            s.backend = optarg;
            break;
        case 'H':
            s.host = optarg;
            break;
        case 'P':
            s.port = optarg;
            break;
        case 'd':
            s.database = optarg;
            break;
        case 'u':
            s.user = optarg;
            break;
        case 'o':
            s.options.push_back(parse_option(optarg));
            break;
        case 'c':
            s.texts.emplace_back(optarg);
            s.have_input = true;
            break;
        case 'f':
            s.format_given = true;
            if (strcmp(optarg, "table") == 0)
                s.format = qshell::Format::Table;
            else if (strcmp(optarg, "csv") == 0)
                s.format = qshell::Format::Csv;
            else if (strcmp(optarg, "json") == 0)
                s.format = qshell::Format::Json;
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
    bool stdin_used = false;
    for (int i = optind; i < argc; ++i) {
        std::string text;
        bool ok;
        if (strcmp(argv[i], "-") == 0) {
            if (stdin_used)
                usage_error("standard input given twice");
            stdin_used = true;
            ok = read_stream(stdin, text);
        } else {
            FILE* f = fopen(argv[i], "rb");
            if (f == nullptr)
                usage_error(std::string("cannot open '") + argv[i] + "': " + strerror(errno));
            ok = read_stream(f, text);
            fclose(f);
        }
        if (!ok)
            usage_error(std::string("cannot read '") + argv[i] + "'");
        s.texts.push_back(std::move(text));
        s.have_input = true;
    }
    if (!s.format_given)
        s.format = isatty(STDOUT_FILENO) ? qshell::Format::Table : qshell::Format::Csv;
    return s;
}

// Reads one line from the terminal without echo.  False when there is no
// terminal or the read failed.
bool read_password(const std::string& prompt, std::string& out)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct termios old, quiet;
    if (tcgetattr(fd, &old) != 0) {
        close(fd);
        return false;
    }
    quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
    ssize_t w = write(fd, prompt.data(), prompt.size());
    (void)w;
    bool ok = true;
    out.clear();
    for (;;) {
        char ch;
        ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR && !g_interrupted)
            continue;
        if (n <= 0) {
            ok = n == 0 && !out.empty();
            break;
        }
        if (ch == '\n' || ch == '\r')
            break;
        out += ch;
    }
    tcsetattr(fd, TCSAFLUSH, &old);
    w = write(fd, "\n", 1);
    (void)w;
    close(fd);
    return ok;
}

// Overwrites a secret before its memory is released.
void wipe(std::string& s)
{
    volatile char* p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// Writes notes (rows affected, timing, waiting) where they do not mix
// into machine-readable output.
FILE* note_stream(const Settings& s)
{
    return s.format == qshell::Format::Table ? stdout : stderr;
}

// The message of `rc`, without the line break client libraries often end
// their messages with.
std::string message(qdl_t* h, int rc)
{
    const char* msg = qdl_error(h, rc);
    std::string text = msg ? msg : "";
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

void report(qdl_t* h, const char* what, int rc)
{
    bool fatal = qdl_error_type(h, rc) < 0;
    fprintf(stderr, "quendal: %s%s%s (%s)\n", what, *what ? ": " : "", message(h, rc).c_str(),
            fatal ? "connection lost" : "connection still usable");
}

class Session {
public:
    explicit Session(const Settings& s) : s_(s) {}
    ~Session()
    {
        close();
        wipe(password_);
    }

    // Asks for the password once, before the first connection.
    void take_password()
    {
        if (const char* p = getenv("QUENDAL_PASSWORD")) {
            password_ = p;
            have_password_ = true;
        } else if (s_.user) {
            have_password_ = read_password("Password for " + *s_.user + ": ", password_);
        }
    }

    // qdl_init, the options, qdl_bind.  False (reported) when any fails.
    bool open()
    {
        int rc = qdl_init(&h_, s_.backend.c_str(), s_.host ? s_.host->c_str() : nullptr,
                          s_.port ? s_.port->c_str() : nullptr);
        if (rc < 0) {
            h_ = nullptr;
            fprintf(stderr, "quendal: cannot load backend '%s': %s\n", s_.backend.c_str(),
                    message(nullptr, rc).c_str());
            return false;
        }
        for (const Option& o : s_.options) {
            int value = o.value;
            void* arg = o.option == QDL_OPT_MODE ? const_cast<char*>(o.text.c_str())
                                                 : static_cast<void*>(&value);
            rc = qdl_set_option(h_, o.option, arg);
            if (rc < 0) {
                report(h_, "cannot set option", rc);
                close();
                return false;
            }
        }
        rc = qdl_bind_simple(h_, s_.database.c_str(), s_.user ? s_.user->c_str() : nullptr,
                             have_password_ ? password_.c_str() : nullptr);
        if (rc < 0) {
            fprintf(stderr, "quendal: cannot connect: %s\n", message(h_, rc).c_str());
            close();
            return false;
        }
        bound_ = true;
        return true;
    }

    void close()
    {
        if (h_ == nullptr)
            return;
        if (bound_)
            qdl_unbind(h_);
        bound_ = false;
        qdl_finish(h_);
        h_ = nullptr;
    }

    qdl_t* handle() const { return h_; }

private:
    const Settings& s_;
    qdl_t* h_ = nullptr;
    bool bound_ = false;
    std::string password_;
    bool have_password_ = false;
};

// Prints one row set.  Returns 0 or the negative code of a failed fetch;
// *interrupted is set when Ctrl-C stopped the reading.
int print_rows(const Settings& s, qdl_result_t* r, bool& interrupted)
{
    unsigned long n = qdl_column_count(r);
    int rc = qdl_row_fetch(r);
    if (rc < 0)
        return rc;
    // Types are asked with the first row current: some backends report
    // them per value.
    std::vector<qshell::Column> cols(n);
    for (unsigned long i = 0; i < n; ++i) {
        const char* name = qdl_column_name(r, i);
        cols[i].name = name ? name : "";
        cols[i].type = qdl_column_type(r, i);
    }
    auto printer = qshell::make_printer(s.format, s.types, stdout);
    printer->begin(cols);
    std::vector<const char*> values(n);
    std::vector<size_t> lens(n);
    while (rc == QDL_ROW_NEXT) {
        if (g_interrupted) {
            interrupted = true;
            break;
        }
        for (unsigned long i = 0; i < n; ++i) {
            values[i] = qdl_field_value(r, i);
            lens[i] = values[i] ? qdl_field_length(r, i) : 0;
        }
        printer->row(values, lens);
        rc = qdl_row_fetch(r);
    }
    printer->end();
    return rc < 0 ? rc : 0;
}

bool g_printed = false; // a table was printed: separate the next one

// Sends one text and prints all its results.
Outcome run_text(const Settings& s, Session& session, const std::string& text)
{
    qdl_t* h = session.handle();
    auto start = std::chrono::steady_clock::now();
    int rc = qdl_query(h, text.data(), static_cast<unsigned long>(text.size()));
    if (rc < 0) {
        report(h, "", rc);
        return qdl_error_type(h, rc) < 0 ? Outcome::Lost : Outcome::Failed;
    }
    FILE* notes = note_stream(s);
    bool noted_wait = false;
    Outcome outcome = Outcome::Ok;
    for (;;) {
        qdl_result_t* r = nullptr;
        struct timeval tv = s.timeout.value_or(timeval{});
        rc = qdl_result(h, &r, s.timeout ? &tv : nullptr, 0);
        if (g_interrupted) {
            if (r != nullptr)
                qdl_result_free(r);
            outcome = Outcome::Interrupted;
            break;
        }
        if (rc == QDL_RES_DONE)
            break;
        if (rc == QDL_RES_TIMEOUT) {
            // Without a time limit this only means "call again" (for
            // example a blank after the last statement).
            if (s.timeout && !noted_wait) {
                fprintf(stderr, "quendal: still waiting for the result (Ctrl-C ends the wait)\n");
                noted_wait = true;
            }
            continue;
        }
        if (rc < 0) {
            report(h, "", rc);
            outcome = qdl_error_type(h, rc) < 0 ? Outcome::Lost : Outcome::Failed;
            break;
        }
        if (rc == QDL_RES_NOROWS || r == nullptr) {
            unsigned long long n = r ? static_cast<unsigned long long>(qdl_rows_affected(r)) : 0;
            fprintf(notes, "%llu rows affected\n", n);
        } else {
            if (s.format == qshell::Format::Table && g_printed)
                fputc('\n', stdout);
            bool interrupted = false;
            int frc = print_rows(s, r, interrupted);
            g_printed = true;
            if (interrupted) {
                qdl_result_free(r);
                outcome = Outcome::Interrupted;
                break;
            }
            if (frc < 0) {
                report(h, "", frc);
                qdl_result_free(r);
                outcome = qdl_error_type(h, frc) < 0 ? Outcome::Lost : Outcome::Failed;
                break;
            }
        }
        if (r != nullptr && (rc = qdl_result_finish(r)) < 0) {
            report(h, "", rc);
            outcome = qdl_error_type(h, rc) < 0 ? Outcome::Lost : Outcome::Failed;
            break;
        }
    }
    if (outcome == Outcome::Interrupted)
        fprintf(stderr, "quendal: interrupted; the connection is closed\n");
    if (s.timing) {
        std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        fprintf(notes, "Time: %.3f ms\n", ms.count());
    }
    fflush(stdout);
    return outcome;
}

// Strips the blanks after the last statement: they carry nothing, and some
// backends answer them with an extra empty round.
std::string trimmed(const std::string& text)
{
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

int run_batch(const Settings& s, Session& session)
{
    for (const std::string& raw : s.texts) {
        if (g_interrupted)
            return EXIT_STATEMENT;
        std::string text = trimmed(raw);
        if (text.empty())
            continue;
        switch (run_text(s, session, text)) {
        case Outcome::Ok:
            break;
        case Outcome::Failed:
        case Outcome::Interrupted:
            return EXIT_STATEMENT;
        case Outcome::Lost:
            return EXIT_CONNECTION;
        }
    }
    return EXIT_OK;
}

// Finds where a statement typed at the prompt ends: the last character
// outside quotes and comments is ';'.  Returns its offset, or npos while
// the statement goes on.
size_t statement_end(const std::string& buf)
{
    enum { PLAIN, SINGLE, DOUBLE, LINE, BLOCK } st = PLAIN;
    size_t last = std::string::npos;
    bool last_is_semicolon = false;
    for (size_t i = 0; i < buf.size(); ++i) {
        char c = buf[i], next = i + 1 < buf.size() ? buf[i + 1] : '\0';
        switch (st) {
        case PLAIN:
            if (c == '\'')
                st = SINGLE;
            else if (c == '"')
                st = DOUBLE;
            else if (c == '-' && next == '-')
                st = LINE, ++i;
            else if (c == '/' && next == '*')
                st = BLOCK, ++i;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && st == PLAIN) {
                last = i;
                last_is_semicolon = c == ';';
            } else if (st == SINGLE || st == DOUBLE) {
                last_is_semicolon = false;
            }
            break;
        case SINGLE:
            if (c == '\'')
                st = PLAIN;
            break;
        case DOUBLE:
            if (c == '"')
                st = PLAIN;
            break;
        case LINE:
            if (c == '\n')
                st = PLAIN;
            break;
        case BLOCK:
            if (c == '*' && next == '/')
                st = PLAIN, ++i;
            break;
        }
    }
    if (st == SINGLE || st == DOUBLE || st == BLOCK || !last_is_semicolon)
        return std::string::npos;
    return last;
}

// One line from the terminal; false at the end of input.
bool read_line(const char* prompt, std::string& line)
{
#ifdef QUENDAL_HAVE_LIBEDIT
    char* l = readline(prompt);
    if (l == nullptr)
        return false;
    line = l;
    free(l);
    return true;
#else
    fputs(prompt, stdout);
    fflush(stdout);
    line.clear();
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (c == EOF && (line.empty() || !feof(stdin))) {
        clearerr(stdin);
        return false;
    }
    return true;
#endif
}

void remember(const std::string& text)
{
#ifdef QUENDAL_HAVE_LIBEDIT
    // Kept in memory only: statements may carry secrets.
    add_history(text.c_str());
#else
    (void)text;
#endif
}

bool ask_yes(const char* question)
{
    std::string answer;
    if (!read_line(question, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

int run_interactive(const Settings& s, Session& session)
{
    printf("quendal %s on %s; end statements with ';', leave with \\q\n", QUENDAL_VERSION,
           s.backend.c_str());
    std::string buf, line;
    for (;;) {
        g_interrupted = 0;
        if (!read_line(buf.empty() ? "quendal> " : "    ...> ", line)) {
            if (g_interrupted) { // Ctrl-C at the prompt drops the statement typed so far
                buf.clear();
                fputc('\n', stdout);
                continue;
            }
            fputc('\n', stdout);
            return EXIT_OK;
        }
        if (buf.empty()) {
            std::string cmd = trimmed(line);
            cmd.erase(0, cmd.find_first_not_of(" \t"));
            if (cmd == "\\q" || cmd == "quit" || cmd == "exit")
                return EXIT_OK;
            if (cmd.empty())
                continue;
        }
        buf += line;
        buf += '\n';
        size_t end = statement_end(buf);
        if (end == std::string::npos)
            continue;
        std::string text = trimmed(buf.substr(0, end));
        remember(trimmed(buf));
        buf.clear();
        if (text.empty())
            continue;
        Outcome o = run_text(s, session, text);
        if (o == Outcome::Ok || o == Outcome::Failed)
            continue;
        session.close();
        if (o == Outcome::Lost && !ask_yes("The connection is lost. Reconnect? [y/N] "))
            return EXIT_CONNECTION;
        g_interrupted = 0;
        if (!session.open())
            return EXIT_CONNECTION;
        printf("reconnected\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings s = parse_args(argc, argv);
    bool interactive = !s.have_input && isatty(STDIN_FILENO);
    if (!s.have_input && !interactive) {
        std::string text;
        if (!read_stream(stdin, text))
            usage_error("cannot read standard input");
        s.texts.push_back(std::move(text));
    }

    // Ctrl-C interrupts a wait for results instead of killing the shell
    // in the middle of the client library's work.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    Session session(s);
    session.take_password();
    if (g_interrupted || !session.open())
        return EXIT_CONNECTION;
    int status = interactive ? run_interactive(s, session) : run_batch(s, session);
    session.close();
    fflush(stdout);
    return status;
}
