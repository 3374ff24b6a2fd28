/* Terminal input of the shell: libedit or a plain reader, and the history file. */
#include "lineedit.h"

#include "signals.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUENDAL_HAVE_LIBEDIT
#  include <histedit.h>
#endif

namespace qshell {

void set_locale()
{
    // Only the character type: the client libraries and our own output
    // write numbers, which must keep their '.' whatever LC_NUMERIC says.
    if (setlocale(LC_CTYPE, "") == nullptr || strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        const char* now = setlocale(LC_CTYPE, nullptr);
        if (now == nullptr || strcmp(now, "C") == 0 || strcmp(now, "POSIX") == 0)
            setlocale(LC_CTYPE, "C.UTF-8");
    }
}

bool looks_secret(const std::string& text)
{
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"passw", "identified", "pwd", "secret", "credential"})
        if (t.find(word) != std::string::npos)
            return true;
    return false;
}

std::string history_path()
{
    if (const char* p = getenv("QUENDAL_HISTFILE"))
        return p;
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::string();
    std::string path = home;
    if (path.back() != '/')
        path += '/';
    return path + ".quendal_history";
}

#ifdef QUENDAL_HAVE_LIBEDIT

namespace {

EditLine* g_el = nullptr;
History* g_hist = nullptr;
std::string g_prompt;

char* prompt_fn(EditLine*)
{
    return const_cast<char*>(g_prompt.c_str());
}

// Reads one character from standard input.  Our own reader, so that a
// Ctrl-C at the prompt ends the line at once (libedit's retries the read)
// while every byte typed, in any multibyte form the locale knows, reaches
// the line whole.
int read_char(EditLine*, wchar_t* wc)
{
    static mbstate_t state;
    for (;;) {
        char ch;
        ssize_t n = read(STDIN_FILENO, &ch, 1);
        if (n < 0 && errno == EINTR) {
            if (prompt_interrupted())
                return -1;
            continue;
        }
        if (n <= 0)
            return n == 0 ? 0 : -1;
        size_t r = mbrtowc(wc, &ch, 1, &state);
        if (r == static_cast<size_t>(-2))
            continue; // more bytes of the character to come
        if (r == static_cast<size_t>(-1)) {
            state = mbstate_t();
            *wc = static_cast<unsigned char>(ch); // not valid here: keep the byte's value
        }
        return 1;
    }
}

} // namespace

LineEditor::LineEditor() : path_(history_path())
{
    g_el = el_init("quendal", stdin, stdout, stderr);
    g_hist = history_init();
    HistEvent ev;
    history(g_hist, &ev, H_SETSIZE, 2000);
    history(g_hist, &ev, H_SETUNIQUE, 1);
    el_set(g_el, EL_EDITOR, "emacs");
    el_set(g_el, EL_PROMPT, prompt_fn);
    el_set(g_el, EL_HIST, history, g_hist);
    el_set(g_el, EL_SIGNAL, 0); // our SIGINT handler stays in charge
    el_set(g_el, EL_GETCFN, read_char);
    el_source(g_el, nullptr); // the user's ~/.editrc
    // Tab is text in SQL (there is no completion to offer).
    el_set(g_el, EL_BIND, "^I", "ed-insert", nullptr);
    if (!path_.empty())
        history(g_hist, &ev, H_LOAD, path_.c_str());
}

LineEditor::~LineEditor()
{
    history_end(g_hist);
    el_end(g_el);
    g_el = nullptr;
    g_hist = nullptr;
}

bool LineEditor::read(const char* prompt, std::string& line, bool& interrupted)
{
    g_prompt = prompt;
    interrupted = false;
    int count = 0;
    const char* l = el_gets(g_el, &count);
    if (l == nullptr || count <= 0) {
        interrupted = prompt_interrupted();
        if (interrupted)
            el_reset(g_el);
        return false;
    }
    line.assign(l, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return true;
}

void LineEditor::remember(const std::string& text)
{
    if (text.empty() || text == last_ || looks_secret(text))
        return;
    last_ = text;
    HistEvent ev;
    history(g_hist, &ev, H_ENTER, text.c_str());
    save();
}

void LineEditor::save()
{
    if (path_.empty())
        return;
    // Created private before anything is written to it.
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    fchmod(fd, 0600);
    close(fd);
    HistEvent ev;
    history(g_hist, &ev, H_SAVE, path_.c_str());
}

#else // plain input

LineEditor::LineEditor() {}
LineEditor::~LineEditor() {}

bool LineEditor::read(const char* prompt, std::string& line, bool& interrupted)
{
    fputs(prompt, stdout);
    fflush(stdout);
    line.clear();
    interrupted = false;
    for (;;) {
        char ch;
        ssize_t n = ::read(STDIN_FILENO, &ch, 1);
        if (n < 0 && errno == EINTR) {
            if ((interrupted = prompt_interrupted()))
                return false;
            continue;
        }
        if (n <= 0)
            return !line.empty();
        if (ch == '\n')
            return true;
        line += ch;
    }
}

void LineEditor::remember(const std::string&) {}
void LineEditor::save() {}

#endif

} // namespace qshell
