/* The shell's connection: load, options, login, notices. */
#include "session.h"

#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qshell {

namespace {

// Reads one line from the terminal without echo.  False when there is no
// terminal or the read failed.
bool read_password(const std::string& prompt, std::string& out)
{
    // Opening the terminal itself, not standard input, keeps the prompt working when statements
    // are piped in; O_NOCTTY stops the open from making it the controlling terminal.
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
    // TCSAFLUSH also throws away what was typed before the prompt, so stray keys do not become
    // part of the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    ssize_t w = write(fd, prompt.data(), prompt.size());
    (void)w;
    bool ok = true;
    out.clear();
    for (;;) {
        char ch;
        ssize_t n = read(fd, &ch, 1);
        // A signal that merely broke into the read is retried. After a hard interrupt the loop
        // falls through to the failure below, so the user can get out of the prompt.
        if (n < 0 && errno == EINTR && !hard_interrupted())
            continue;
        if (n <= 0) {
            // End of input after some characters counts as a finished password; end of input at
            // once, or a read error, is a failure.
            ok = n == 0 && !out.empty();
            break;
        }
        if (ch == '\n' || ch == '\r')
            break;
        out += ch;
    }
    // Reached from both ways out of the loop, so echo comes back on after a failure too.
    tcsetattr(fd, TCSAFLUSH, &old);
    w = write(fd, "\n", 1);
    (void)w;
    close(fd);
    return ok;
}

// Overwrites a secret before its memory is released.
void wipe(std::string& s)
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again. It must happen before clear(), after which size() is 0.
    volatile char* p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Whether a failed login is the server asking for a (right) password.
bool login_refused(qdl_t* h, int rc)
{
    // SQLSTATE class 28 is the standard's "invalid authorization specification", so 28000 and
    // 28P01 both match here. The search for words below serves errors that carry no such state.
    std::string state = qdl_error_sqlstate(h);
    if (state.rfind("28", 0) == 0)
        return true;
    // The text is lowered first, which is why the words in the list, even the ORA code, are
    // written in lower case.
    std::string msg = lower(message(h, rc));
    for (const char* w : {"password", "authentication", "access denied", "login failed",
                          "not defined", "ora-01017"})
        if (msg.find(w) != std::string::npos)
            return true;
    return false;
}

extern "C" void print_notice(void*, const char* text)
{
    std::string t = text != nullptr ? text : "";
    // For text made up of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole string is erased.
    t.erase(t.find_last_not_of(" \t\r\n") + 1);
    fprintf(stderr, "%s\n", t.c_str());
}

// The backend library names in `dir`: lib<name>backend-1.so.
void scan_dir(const std::string& dir, std::vector<std::pair<std::string, std::string>>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    const std::string prefix = "lib", suffix = "backend-1.so";
    while (struct dirent* e = readdir(d)) {
        std::string f = e->d_name;
        // The length test keeps prefix and suffix from overlapping and the name from being empty:
        // 3 + 12 = 15 characters, so "libbackend-1.so" is skipped, while "libmysqlbackend-1.so"
        // (20) leaves the 5 characters "mysql".
        if (f.size() <= prefix.size() + suffix.size() || f.rfind(prefix, 0) != 0 ||
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string name = f.substr(prefix.size(), f.size() - prefix.size() - suffix.size());
        // back() needs a non-empty `dir`; both calls in find_backends() check for that first.
        std::string path = dir + (dir.back() == '/' ? "" : "/") + f;
        // The first directory that has a name wins, so the order of the scan_dir() calls decides
        // which path is listed.
        if (std::none_of(out.begin(), out.end(), [&](const auto& b) { return b.first == name; }))
            out.emplace_back(name, path);
    }
    closedir(d);
}

} // namespace

std::string message(qdl_t* h, int rc)
{
    const char* msg = qdl_error(h, rc);
    std::string text = msg ? msg : "";
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

std::vector<std::pair<std::string, std::string>> find_backends()
{
    std::vector<std::pair<std::string, std::string>> found;
    // The order qdl_init tries: the dynamic linker's path, then beside the core.
    if (const char* ld = getenv("LD_LIBRARY_PATH")) {
        std::string paths = ld;
        size_t from = 0;
        // `<=` lets the empty piece after a trailing colon be looked at and skipped; substr() at
        // from == size() is still valid.
        while (from <= paths.size()) {
            size_t colon = paths.find(':', from);
            std::string dir = paths.substr(from, colon == std::string::npos ? colon : colon - from);
            if (!dir.empty())
                scan_dir(dir, found);
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
    }
    if (*qdl_backend_dir() != '\0')
        scan_dir(qdl_backend_dir(), found);
    // Sorting comes last because the search order has by then done its work of choosing among
    // duplicates.
    std::sort(found.begin(), found.end());
    return found;
}

Session::~Session()
{
    close();
    wipe(password_);
}

// qdl_init; on failure says why and which backends there are.
bool Session::load()
{
    int rc = qdl_init(&h_, c_.backend.c_str(), c_.host ? c_.host->c_str() : nullptr,
                      c_.port ? c_.port->c_str() : nullptr);
    if (rc >= 0)
        return true;
    // With the handle null, close() returns early and does not finish a handle that was not set
    // up.
    h_ = nullptr;
    fprintf(stderr, "quendal: cannot load backend '%s': %s\n", c_.backend.c_str(),
            message(nullptr, rc).c_str());
    std::string why = qdl_load_error();
    size_t from = 0;
    // Prints the reasons one per line, indented and without empty lines. A last line without '\n'
    // is taken whole, and `from` then jumps to the end to stop the loop.
    while (from < why.size()) {
        size_t nl = why.find('\n', from);
        std::string line = why.substr(from, nl == std::string::npos ? nl : nl - from);
        if (!line.empty())
            fprintf(stderr, "  %s\n", line.c_str());
        from = nl == std::string::npos ? why.size() : nl + 1;
    }
    auto found = find_backends();
    std::string names;
    for (const auto& b : found)
        names += (names.empty() ? "" : ", ") + b.first;
    fprintf(stderr, "quendal: backends found: %s (quendal --list-backends shows where)\n",
            names.empty() ? "none" : names.c_str());
    return false;
}

// Loads the backend and sets the options.  False (reported) when either
// fails.
bool Session::prepare()
{
    // Lets open() be called again on a used session: the old handle is released before load()
    // overwrites h_.
    close();
    if (!load())
        return false;
    for (const Option& o : c_.options) {
        // The option call takes a plain void*, so a number is handed over as the address of a
        // local copy; mode passes its text instead.
        int value = o.value;
        void* arg = o.option == QDL_OPT_MODE ? const_cast<char*>(o.text.c_str())
                                             : static_cast<void*>(&value);
        int rc = qdl_set_option(h_, o.option, arg);
        if (rc < 0) {
            // The message is fetched through the handle, so it has to be printed before close()
            // finishes it.
            fprintf(stderr, "quendal: cannot set option: %s (%s)\n", message(h_, rc).c_str(),
                    qdl_error_type(h_, rc) < 0 ? "connection lost" : "connection still usable");
            close();
            return false;
        }
    }
    return true;
}

// One login on the prepared handle: 0 or the bind's code.
int Session::login(const std::string* password)
{
    int rc = qdl_bind_simple(h_, c_.database.c_str(), c_.user ? c_.user->c_str() : nullptr,
                             password ? password->c_str() : nullptr);
    // Remembered for close(), which unbinds only after a login that succeeded.
    bound_ = rc >= 0;
    return rc < 0 ? rc : 0;
}

bool Session::open()
{
    // The password stays in the object after the first login, so a reconnect through open() does
    // not ask again.
    if (!have_password_) {
        // The environment goes before -W. A variable that is set but empty still counts as a
        // password.
        if (const char* p = getenv("QUENDAL_PASSWORD")) {
            password_ = p;
            have_password_ = true;
        } else if (c_.ask_password) {
            have_password_ = read_password(
                "Password" + (c_.user ? " for " + *c_.user : std::string()) + ": ", password_);
        }
    }
    if (!prepare())
        return false;
    // A null pointer means no password was given, which is kept apart from an empty one.
    int rc = login(have_password_ ? &password_ : nullptr);
    // A password that was supplied and refused is not asked for again; the second login happens
    // just when the first went without one and the user has not given up.
    if (rc < 0 && !have_password_ && !hard_interrupted() && login_refused(h_, rc)) {
        // The server wants a password: ask for it now, once, and log in
        // again on the same handle (the client library stays loaded).
        if (read_password("Password" + (c_.user ? " for " + *c_.user : std::string()) + ": ",
                          password_)) {
            have_password_ = true;
            rc = login(&password_);
        }
    }
    if (rc < 0) {
        // What the login was for, unless the client's message names it.
        std::string msg = message(h_, rc);
        bool named = !c_.database.empty() && msg.find(c_.database) != std::string::npos;
        fprintf(stderr, "quendal: cannot connect%s: %s\n", named ? "" : (" to " + target()).c_str(),
                msg.c_str());
        close();
        return false;
    }
    qdl_set_notice(h_, print_notice, nullptr); // -QDL_ERR_NOTSUP: no notices to show
    // Set afresh at each login, so a reconnect does not inherit the previous session's mode. It
    // also stays true if the query below fails.
    backslash_ = true;
    if (c_.backend == "mysql") {
        // The session's SQL mode decides how the shell reads strings.
        const char q[] = "SELECT @@SESSION.sql_mode";
        if (qdl_query(h_, q, sizeof q - 1) >= 0) {
            qdl_result_t* r = nullptr;
            int res;
            // Results are read up to QDL_RES_DONE, even after the mode is known, so that the
            // connection is free for the user's first statement.
            while ((res = qdl_result(h_, &r, nullptr, 0)) != QDL_RES_DONE && res >= 0) {
                if (res == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT) {
                    const char* mode = qdl_field_value(r, 0);
                    backslash_ = mode == nullptr || strstr(mode, "NO_BACKSLASH_ESCAPES") == nullptr;
                }
                if (r != nullptr)
                    qdl_result_free(r);
                r = nullptr;
            }
        }
    }
    return true;
}

void Session::close()
{
    if (h_ == nullptr)
        return;
    // The order matters: unbinding needs the handle that qdl_finish() ends. Nulling h_ afterwards
    // makes a second call, such as the destructor's, do nothing.
    if (bound_)
        qdl_unbind(h_);
    bound_ = false;
    qdl_finish(h_);
    h_ = nullptr;
}

// What the login was for: the file for sqlite3, else database@host:port.
std::string Session::target() const
{
    std::string t;
    // Host and database are simply joined, so host "/tmp/" and database "a.db" show as
    // '/tmp/a.db'.
    if (c_.backend == "sqlite3")
        return "'" + c_.host.value_or("") + c_.database + "'";
    // With everything given this reads: database 'app' on db1:5432 as bob.
    t = "database '" + c_.database + "'";
    if (c_.host)
        t += " on " + *c_.host + (c_.port ? ":" + *c_.port : std::string());
    else if (c_.port)
        t += " on port " + *c_.port;
    if (c_.user)
        t += " as " + *c_.user;
    return t;
}

std::string Session::describe() const
{
    std::string d = "Connected through backend " + c_.backend + " to ";
    // Without a host and a database name there is no file to show, hence the separate wording.
    // Otherwise target() supplies the quoted path.
    if (c_.backend == "sqlite3")
        d += c_.database.empty() && !c_.host ? "a private temporary database" : "file " + target();
    else
        d += target();
    return d + (have_password_ ? ", with a password" : "") + ".";
}

} // namespace qshell
