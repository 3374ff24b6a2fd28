/*
 * Terminal input of the shell: line editing with libedit (every typed
 * byte kept, Tab inserted as it is) or a plain reader without it, and the
 * history file, which never receives a statement that looks like it
 * carries a password.
 */
#ifndef QUENDAL_SHELL_LINEEDIT_H
#define QUENDAL_SHELL_LINEEDIT_H

#include <string>

namespace qshell {

// Sets LC_CTYPE from the environment (LC_ALL, LC_CTYPE, LANG), falling back
// to C.UTF-8 when that names the plain C locale, so that typed UTF-8 and
// display widths work.  Numbers keep the C locale.
void set_locale();

// Whether `text` looks like it carries a password (PASSWORD, IDENTIFIED
// BY, PWD=, ...): such statements stay out of the history.
bool looks_secret(const std::string& text);

// The history file: $QUENDAL_HISTFILE when set (empty: none), else
// ~/.quendal_history; "" for none.
std::string history_path();

class LineEditor {
public:
    LineEditor();
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // One line without its '\n'; false at the end of input or when Ctrl-C
    // interrupted the reading (then `interrupted` is true).
    bool read(const char* prompt, std::string& line, bool& interrupted);

    // Adds a statement to the history (memory and file) unless it looks
    // secret or repeats the last one.
    void remember(const std::string& text);

private:
    void save();

    std::string path_;
    std::string last_;
};

} // namespace qshell

#endif
