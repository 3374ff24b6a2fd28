/*
 * The shell's reading and running: input, from the terminal, a -c text or
 * a file, is read line by line; a line starting with '\' (or one of the
 * aliases .tables, .schema, help, quit) outside a statement is a meta
 * command, every other line goes to the statement splitter, and each
 * statement it ends is sent alone and its results printed.
 */
#ifndef QUENDAL_SHELL_SHELL_H
#define QUENDAL_SHELL_SHELL_H

#include "format.h"
#include "lineedit.h"
#include "session.h"
#include "statements.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/time.h>
#include <vector>

namespace qshell {

enum Exit { EXIT_OK = 0, EXIT_STATEMENT = 1, EXIT_CONNECTION = 2, EXIT_USAGE = 64 };

// One text to run: a -c text (no name: errors carry no location), a file
// or standard input (errors say NAME:LINE:).
struct Source {
    std::string text;
    std::string name;
};

struct Settings {
    Connection conn;
    std::vector<Source> sources; // -c texts, then files, in order
    bool have_input = false;     // any -c or file given
    Format format = Format::Table;
    bool format_given = false;
    bool types = false;
    bool timing = false;
    Expanded expanded = Expanded::Off;
    std::optional<struct timeval> timeout;
    std::string dialect; // --dialect: another backend's quoting
};

// A text's outcome; mapped onto Exit by the callers.
enum class Outcome { Ok, Failed, Lost, Interrupted, Quit };

class Shell {
public:
    Shell(Settings& s, Session& session) : s_(s), session_(session) {}
    ~Shell();

    int batch();
    int interactive();

private:
    struct Reader {
        explicit Reader(unsigned flags, std::string n, int d)
            : name(std::move(n)), depth(d), split(flags)
        {}
        std::string name; // for locations; "" for none
        int depth;        // \i nesting
        Splitter split;
        std::string pending;     // text since the last statement end
        size_t base = 0;         // offset of pending in the input
        size_t line = 0;         // lines read
        size_t pending_line = 1; // line on which pending starts
    };

    Outcome run_source(const std::string& text, const std::string& name, int depth);
    Outcome take_line(Reader& in, const std::string& line);
    Outcome cut(Reader& in, size_t end, bool ended);
    Outcome flush(Reader& in);
    void drop(Reader& in);
    Outcome meta(Reader& in, const std::string& line);
    Outcome describe(const std::string& name);
    Outcome include(Reader& in, const std::string& file);
    Outcome execute(const std::string& sql, const std::vector<std::string>* params,
                    const std::string& where, size_t* rows, bool quiet = false);
    int print_rows(qdl_result_t* r, size_t& count);
    void report(int rc, const std::string& where);
    unsigned flags() const;
    bool mysql_dialect() const;
    FILE* notes() const;
    Outcome reconnect(Outcome o);

    Settings& s_;
    Session& session_;
    LineEditor* editor_ = nullptr; // interactive only
    bool stop_on_error_ = true;
    bool printed_ = false; // a table was printed: separate the next one
    FILE* out_ = stdout;   // \o
    int catalog_ = -1;     // the catalog query that worked (ODBC tries several)
};

} // namespace qshell

#endif
