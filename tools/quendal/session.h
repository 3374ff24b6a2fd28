/*
 * The shell's one connection: loading the backend (with the dynamic
 * linker's reasons when that fails), the options, the login (asking for a
 * password only once the server has refused the login without one, or
 * when -W says so), the notice receiver, and what \conninfo tells.
 */
#ifndef QUENDAL_SHELL_SESSION_H
#define QUENDAL_SHELL_SESSION_H

#include <quendal/api.h>

#include <optional>
#include <string>
#include <vector>

namespace qshell {

struct Option {
    unsigned int option;
    int value;        // for every option but mode
    std::string text; // for mode
};

struct Connection {
    std::string backend = "sqlite3";
    std::optional<std::string> host, port, user;
    std::string database;
    std::vector<Option> options;
    bool ask_password = false; // -W: ask before the first login
};

// The message of `rc`, without the line break client libraries often end
// their messages with.
std::string message(qdl_t* h, int rc);

// The backends found where the library looks (the directory of
// qdl_backend_dir() and LD_LIBRARY_PATH): name and path, sorted.
std::vector<std::pair<std::string, std::string>> find_backends();

class Session {
public:
    explicit Session(const Connection& c) : c_(c) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads, sets the options and logs in.  False (reported) when any fails.
    bool open();
    void close();

    qdl_t* handle() const { return h_; }
    const Connection& connection() const { return c_; }
    // The \conninfo line (never with the password).
    std::string describe() const;
    // Backslashes escape in MySQL strings unless the session's SQL mode
    // says NO_BACKSLASH_ESCAPES; read at login.
    bool backslash_escapes() const { return backslash_; }

private:
    bool prepare();
    int login(const std::string* password);
    bool load();
    std::string target() const;

    Connection c_;
    qdl_t* h_ = nullptr;
    bool bound_ = false;
    bool backslash_ = true;
    std::string password_;
    bool have_password_ = false;
};

} // namespace qshell

#endif
