/* The shell's reading and running: lines, meta commands, statements, results. */
#include "shell.h"

#include "catalog.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qshell {

namespace {

const char help_text[] =
    "Meta commands (each on a line of its own, never sent to the server):\n"
    "  \\?, help          this help\n"
    "  \\q, quit, exit    leave\n"
    "  \\d, .tables       list tables and views\n"
    "  \\d NAME, .schema NAME\n"
    "                    columns and types of table or view NAME\n"
    "  \\x [on|off|auto]  expanded display (one line per column) for tables\n"
    "  \\timing [on|off]  show the time each statement takes\n"
    "  \\i FILE           run the statements of FILE\n"
    "  \\o [FILE]         send results to FILE (without FILE: back to standard output)\n"
    "  \\g                send the statement typed so far\n"
    "  \\conninfo         show the connection\n"
    "  DELIMITER TEXT    (mysql) end statements with TEXT instead of ';'\n"
    "End statements with ';'. Ctrl-C cancels a running statement (twice: gives it up and\n"
    "closes the connection) and clears the line at the prompt.\n";

// include() refuses when depth + 1 reaches this. A source of batch() or the prompt is depth 0, so
// files run at depths 1 to 15, and a file that includes itself ends with an error instead of
// exhausting the stack.
const int max_depth = 16; // \i nesting

// A fixed ASCII set, independent of the locale, and well defined for bytes above 127, where
// isspace() on a negative char is not.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Changes ASCII letters alone and keeps the length, so an offset found in the result also fits the
// original; take_line() relies on that.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// The first word of a statement, upper case.
std::string verb(const std::string& sql)
{
    size_t b = 0;
    while (b < sql.size() && blank(sql[b]))
        ++b;
    size_t e = b;
    // Stops at the first character that is not a letter: " delete from t" gives DELETE, and a text
    // that starts with a digit or a sign gives an empty word.
    while (e < sql.size() && ((sql[e] >= 'a' && sql[e] <= 'z') || (sql[e] >= 'A' && sql[e] <= 'Z')))
        ++e;
    return upper(sql.substr(b, e - b));
}

// What a statement without rows reports: the server's tag, the count of
// rows a data change touched, or OK.
std::string feedback(qdl_result_t* r, const std::string& sql)
{
    // execute() may pass a null result for a statement without rows; it then counts as having no
    // tag and no affected rows.
    const char* tag = r != nullptr ? qdl_command_tag(r) : "";
    if (tag != nullptr && *tag != '\0')
        return tag;
    unsigned long long n = r != nullptr ? static_cast<unsigned long long>(qdl_rows_affected(r)) : 0;
    // WITH may introduce a query or a change, so it is taken as a change just when the count is
    // above 0. An UPDATE that matched nothing still reports "0 rows affected".
    std::string v = verb(sql);
    // Only data changes have a count: some backends carry the last
    // change's count over to a BEGIN or CREATE that follows it.
    bool change = v == "INSERT" || v == "UPDATE" || v == "DELETE" || v == "REPLACE" ||
                  v == "MERGE" || v == "UPSERT" || (v == "WITH" && n > 0);
    if (!change)
        return "OK";
    return std::to_string(n) + (n == 1 ? " row affected" : " rows affected");
}

// Counts line breaks in the half-open range [from, to); cut() and drop() keep their line numbers
// with it.
size_t lines_in(const std::string& s, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        n += s[i] == '\n';
    return n;
}

// The width of the terminal standard output is on; 0 when it is none.
size_t terminal_width(FILE* f)
{
    struct winsize ws;
    // The ioctl fails on a file or pipe, so after \o FILE the width is 0. A terminal that reports
    // 0 columns is treated the same way.
    if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 0;
}

// "on", "off" or nothing (toggle) for \x and \timing.
bool switch_value(const std::string& arg, bool now, bool& out)
{
    // `now` is a copy, so the caller may pass the same variable for both, as \timing does. With an
    // unknown word `out` is left as it was.
    if (arg.empty())
        out = !now;
    else if (arg == "on")
        out = true;
    else if (arg == "off")
        out = false;
    else
        return false;
    return true;
}

// A file argument: the rest of the line, single quotes taken off.
std::string file_arg(std::string a)
{
    // The size test keeps a single quote character from being taken as both the opening and the
    // closing one.
    if (a.size() >= 2 && a.front() == '\'' && a.back() == '\'')
        a = a.substr(1, a.size() - 2);
    return a;
}

bool read_file(const std::string& path, std::string& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread() returns 0 both at the end and on an error, and ferror() tells them apart, so a file
    // that was read halfway is not run as if complete.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

Shell::~Shell()
{
    // out_ is owned by the shell when \o opened it; standard output is not the shell's to close.
    if (out_ != stdout)
        fclose(out_);
}

bool Shell::mysql_dialect() const
{
    // A dialect set explicitly goes before the one implied by the backend; flags() chooses in the
    // same way.
    return (s_.dialect.empty() ? s_.conn.backend : s_.dialect) == "mysql";
}

unsigned Shell::flags() const
{
    const std::string& d = s_.dialect.empty() ? s_.conn.backend : s_.dialect;
    unsigned f = dialect_flags(d);
    // The flag has to follow the server. Otherwise 'a\' would be read as an unfinished string by
    // one side and a complete one by the other, and the statement would be cut in the wrong place.
    if (d == "mysql" && !session_.backslash_escapes())
        f &= ~QDLDRV_SQL_BACKSLASH;
    return f;
}

// Notes (counts, tags, timing) go beside tables, and to standard error
// with csv and json so that the output holds only data.
FILE* Shell::notes() const
{
    // Following out_ for tables means that after \o FILE the notes land in the file with the rows
    // they belong to.
    return s_.format == Format::Table ? out_ : stderr;
}

void Shell::report(int rc, const std::string& where)
{
    qdl_t* h = session_.handle();
    std::string code;
    // The state and native number are asked for with backend errors alone. With `where` "a.sql:3"
    // and state 42P01 the line begins "quendal:a.sql:3: ERROR 42P01:".
    if (rc == -QDL_ERR_BACKEND) {
        std::string state = qdl_error_sqlstate(h);
        long native = qdl_error_native(h);
        if (!state.empty())
            code += " " + state;
        if (native != 0)
            code += " (" + std::to_string(native) + ")";
    }
    std::string msg = message(h, rc);
    // The client's own "ERROR:" would stand twice.
    if (msg.rfind("ERROR:", 0) == 0)
        msg = trim(msg.substr(6));
    // A negative error type means the connection is gone. execute() uses the same test to choose
    // between Lost and Failed, so the text and the outcome agree.
    bool fatal = qdl_error_type(h, rc) < 0;
    fprintf(stderr, "quendal:%s ERROR%s: %s (%s)\n", where.empty() ? "" : (where + ":").c_str(),
            code.c_str(), msg.c_str(), fatal ? "connection lost" : "connection still usable");
}

// Prints one row set and counts its rows.  0 or the negative code of a
// failed fetch.
int Shell::print_rows(qdl_result_t* r, size_t& count)
{
    unsigned long n = qdl_column_count(r);
    // The first row is fetched before anything is printed, so a failure here leaves no half-drawn
    // table, and `count` keeps the caller's value.
    int rc = qdl_row_fetch(r);
    if (rc < 0)
        return rc;
    // Types are asked with the first row current: some backends report
    // them per value.
    std::vector<Column> cols(n);
    for (unsigned long i = 0; i < n; ++i) {
        const char* name = qdl_column_name(r, i);
        cols[i].name = name ? name : "";
        cols[i].type = qdl_column_type(r, i);
    }
    PrintOptions po;
    po.types = s_.types;
    po.expanded = s_.expanded;
    po.width = terminal_width(out_);
    auto printer = make_printer(s_.format, po, out_);
    // begin() and end() also run for an empty row set, so the printer still gets the columns.
    printer->begin(cols);
    std::vector<const char*> values(n);
    std::vector<size_t> lens(n);
    count = 0;
    // A hard interrupt ends the loop with rc still at QDL_ROW_NEXT, so 0 is returned; execute()
    // therefore has to check hard_interrupted() itself.
    while (rc == QDL_ROW_NEXT && !hard_interrupted()) {
        for (unsigned long i = 0; i < n; ++i) {
            // A null pointer stands for SQL NULL and is passed on with length 0, which keeps it
            // distinct from an empty string.
            values[i] = qdl_field_value(r, i);
            lens[i] = values[i] ? qdl_field_length(r, i) : 0;
        }
        printer->row(values, lens);
        ++count;
        rc = qdl_row_fetch(r);
    }
    printer->end();
    return rc < 0 ? rc : 0;
}

// Reads what is left of the text in progress on `h`, quietly.
static void drain(qdl_t* h)
{
    qdl_result_t* r = nullptr;
    // Stops at QDL_RES_DONE and at negative codes alike. Errors are dropped here because the
    // failure that led to draining has already been dealt with.
    while (qdl_result(h, &r, nullptr, 0) > QDL_RES_DONE)
        if (r != nullptr && qdl_result_finish(r) < 0)
            break;
}

// Sends one statement (with `params`, each '?' of it, when given) and
// prints its results; `rows` receives the rows of its row sets.
Outcome Shell::execute(const std::string& sql, const std::vector<std::string>* params,
                       const std::string& where, size_t* rows, bool quiet)
{
    qdl_t* h = session_.handle();
    auto start = std::chrono::steady_clock::now();
    auto failed = [&](int rc) {
        // `quiet` hides the message but not the outcome, so describe() can try a query and still
        // learn that it failed.
        if (!quiet)
            report(rc, where);
        return qdl_error_type(h, rc) < 0 ? Outcome::Lost : Outcome::Failed;
    };
    // Paired with end_statement(), which is called on both ways out: after a failed send and after
    // the result loop.
    begin_statement(h);
    int rc;
    if (params != nullptr) {
        std::vector<const char*> values;
        std::vector<unsigned long> lengths;
        for (const std::string& p : *params) {
            // The pointers lead into the caller's strings, which outlive the call. Lengths are
            // passed along with them, so a value does not have to end at its first NUL byte.
            values.push_back(p.c_str());
            lengths.push_back(static_cast<unsigned long>(p.size()));
        }
        rc = qdl_query_params(h, sql.data(), static_cast<unsigned long>(sql.size()),
                              static_cast<unsigned long>(values.size()), values.data(),
                              lengths.data());
    } else {
        rc = qdl_query(h, sql.data(), static_cast<unsigned long>(sql.size()));
    }
    if (rc < 0) {
        end_statement();
        return failed(rc);
    }
    bool noted_wait = false;
    Outcome outcome = Outcome::Ok;
    if (rows != nullptr)
        *rows = 0;
    for (;;) {
        qdl_result_t* r = nullptr;
        // Copied anew on each round, so each wait gets the full limit even if the call changes the
        // value.
        struct timeval tv = s_.timeout.value_or(timeval{});
        rc = qdl_result(h, &r, s_.timeout ? &tv : nullptr, 0);
        // Checked before rc: once the user has given up, whatever the call returned is not worth
        // reporting as an error of its own.
        if (hard_interrupted()) {
            if (r != nullptr)
                qdl_result_free(r);
            outcome = Outcome::Interrupted;
            break;
        }
        if (rc == QDL_RES_DONE)
            break;
        if (rc == QDL_RES_TIMEOUT) {
            // Without a time limit this only means "call again".
            if (s_.timeout && !noted_wait) {
                fprintf(stderr, "quendal: still waiting for the result (Ctrl-C cancels)\n");
                noted_wait = true;
            }
            continue;
        }
        if (rc < 0) {
            outcome = failed(rc);
            break;
        }
        if (rc == QDL_RES_NOROWS || r == nullptr) {
            if (!quiet)
                fprintf(notes(), "%s\n", feedback(r, sql).c_str());
        } else {
            // Puts an empty line between tables. printed_ is a member, so this also works from one
            // statement to the next; csv and json get no such line.
            if (s_.format == Format::Table && printed_)
                fputc('\n', out_);
            size_t count = 0;
            int frc = print_rows(r, count);
            printed_ = true;
            // Summed over the row sets of the statement, and added before the checks below, so
            // rows fetched before a failure are counted too.
            if (rows != nullptr)
                *rows += count;
            // Comes before the test of `frc`, since print_rows() returns 0 when it was interrupted
            // and the set would otherwise pass for complete.
            if (hard_interrupted()) {
                qdl_result_free(r);
                outcome = Outcome::Interrupted;
                break;
            }
            if (frc < 0) {
                qdl_result_free(r);
                outcome = failed(frc);
                break;
            }
        }
        // On the normal way the result is finished instead of freed, because finishing can still
        // report an error after the last row was read.
        if (r != nullptr && (rc = qdl_result_finish(r)) < 0) {
            outcome = failed(rc);
            break;
        }
    }
    // A statement that failed at a row (or while being finished) may leave
    // the rest of its text: read it away, so that the next one is taken.
    if (outcome == Outcome::Failed)
        drain(h);
    // Comes after drain(), so reading away the rest still counts as part of the statement.
    end_statement();
    if (outcome == Outcome::Interrupted)
        fprintf(stderr, "quendal: interrupted; the connection is closed\n");
    // The time runs from before the send to after the last row was printed, so it includes
    // fetching and output.
    if (s_.timing && !quiet) {
        std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        fprintf(notes(), "Time: %.3f ms\n", ms.count());
    }
    // Pushes the rows out of the stdio buffer, so they are in the file or on the screen before the
    // next prompt.
    fflush(out_);
    return outcome;
}

// \d and \d NAME through the backend's catalog query.
Outcome Shell::describe(const std::string& name)
{
    std::vector<CatalogQuery> qs = catalog_queries(s_.conn.backend);
    // catalog_ is negative until one query has worked and then holds its index, so later calls go
    // straight to that query.
    size_t from = catalog_ >= 0 ? static_cast<size_t>(catalog_) : 0;
    for (size_t i = from; i < qs.size(); ++i) {
        const char* sql = name.empty() ? qs[i].tables : qs[i].columns;
        // Each '?' of the query gets the same name: with two marks and \d users the values are
        // "users" and "users".
        std::vector<std::string> params(name.empty() ? 0 : std::count(sql, sql + strlen(sql), '?'),
                                        name);
        // Just the last candidate runs with messages on, so failures of earlier guesses stay
        // hidden. With a remembered query there is a single candidate, and its errors are shown.
        bool last = catalog_ >= 0 || i + 1 == qs.size();
        size_t rows = 0;
        Outcome o = execute(sql, name.empty() ? nullptr : &params, "", &rows, !last);
        if (o == Outcome::Failed && !last)
            continue; // another server: try the next query
        if (o != Outcome::Ok)
            return o;
        // Stored before the row check: a query that ran but found nothing is still the right one
        // for this server.
        catalog_ = static_cast<int>(i);
        if (!name.empty() && rows == 0) {
            fprintf(stderr, "quendal: no table or view named '%s'\n", name.c_str());
            return Outcome::Failed;
        }
        return Outcome::Ok;
    }
    // Reached when there is no query to try at all; within the loop the last candidate returns by
    // itself.
    return Outcome::Failed;
}

Outcome Shell::include(Reader& in, const std::string& file)
{
    if (file.empty()) {
        fprintf(stderr, "quendal: \\i needs a file name\n");
        return Outcome::Failed;
    }
    // Checked before the file is read. At depth 14 the sum is 15 and passes; at 15 it is 16 and is
    // refused.
    if (in.depth + 1 >= max_depth) {
        fprintf(stderr, "quendal: %s: files included too deep\n", file.c_str());
        return Outcome::Failed;
    }
    std::string text;
    if (!read_file(file, text)) {
        fprintf(stderr, "quendal: cannot read '%s': %s\n", file.c_str(), strerror(errno));
        return Outcome::Failed;
    }
    // Saved and put back so that the prompt, which goes on after errors, does so again once the
    // file is done. Nested files restore in turn.
    bool stop = stop_on_error_;
    stop_on_error_ = true; // a file stops at its first failure, as a script does
    // run_source() makes its own Reader, so a DELIMITER in the file or an unfinished statement
    // there does not reach the text that included it.
    Outcome o = run_source(text, file, in.depth + 1);
    stop_on_error_ = stop;
    return o;
}

// One meta command line (starting with '\', or an alias already mapped).
Outcome Shell::meta(Reader& in, const std::string& line)
{
    // A ';' at the end is dropped, after the argument or right after the command.
    std::string l = trim(line);
    if (!l.empty() && l.back() == ';')
        l = trim(l.substr(0, l.size() - 1));
    // Without a blank, substr() up to npos takes the whole line as the command. "\d users;"
    // becomes "\d" with the argument "users".
    size_t sp = l.find_first_of(" \t");
    std::string cmd = l.substr(0, sp);
    std::string arg = sp == std::string::npos ? std::string() : trim(l.substr(sp));
    if (cmd == "\\q")
        return Outcome::Quit;
    if (cmd == "\\?" || cmd == "\\h") {
        fputs(help_text, stdout);
        return Outcome::Ok;
    }
    if (cmd == "\\d")
        return describe(arg);
    if (cmd == "\\x") {
        Expanded e;
        if (arg == "auto")
            e = Expanded::Auto;
        else if (arg == "on" || (arg.empty() && s_.expanded != Expanded::On))
            e = Expanded::On;
        else if (arg == "off" || arg.empty())
            e = Expanded::Off;
        else {
            fprintf(stderr, "quendal: \\x takes on, off or auto\n");
            return Outcome::Failed;
        }
        s_.expanded = e;
        printf("Expanded display is %s.\n", e == Expanded::On    ? "on"
                                            : e == Expanded::Off ? "off"
                                                                 : "used automatically");
        return Outcome::Ok;
    }
    if (cmd == "\\timing") {
        if (!switch_value(arg, s_.timing, s_.timing)) {
            fprintf(stderr, "quendal: \\timing takes on or off\n");
            return Outcome::Failed;
        }
        printf("Timing is %s.\n", s_.timing ? "on" : "off");
        return Outcome::Ok;
    }
    if (cmd == "\\i")
        return include(in, file_arg(arg));
    if (cmd == "\\o") {
        FILE* f = stdout;
        // The new file is opened before the old one is closed, so a name that cannot be written
        // leaves the output where it was.
        if (!arg.empty() && (f = fopen(file_arg(arg).c_str(), "w")) == nullptr) {
            fprintf(stderr, "quendal: cannot write '%s': %s\n", arg.c_str(), strerror(errno));
            return Outcome::Failed;
        }
        if (out_ != stdout)
            fclose(out_);
        out_ = f;
        return Outcome::Ok;
    }
    if (cmd == "\\g") {
        // The statement typed so far, as if it had ended with ';'.
        std::string piece = in.pending;
        Piece p;
        p.end = piece.size();
        while (p.code_begin < p.end && blank(piece[p.code_begin]))
            ++p.code_begin;
        bool send = worth_sending(piece, p, flags());
        // Both the text and the decision are taken before drop(), which empties in.pending. The
        // statement is gone from the input even when there was nothing worth sending.
        std::string text = statement_text(piece, p);
        drop(in);
        return send ? execute(text, nullptr, "", nullptr) : Outcome::Ok;
    }
    if (cmd == "\\delimiter") {
        // As the MySQL client: the rest of the line up to a blank.
        std::string d = line.substr(cmd.size());
        d = trim(d);
        d = d.substr(0, d.find_first_of(" \t"));
        if (d.empty()) {
            fprintf(stderr, "quendal: DELIMITER needs a delimiter\n");
            return Outcome::Failed;
        }
        in.split.set_delimiter(d);
        return Outcome::Ok;
    }
    if (cmd == "\\conninfo") {
        printf("%s\n", session_.describe().c_str());
        return Outcome::Ok;
    }
    fprintf(stderr, "quendal: unknown command %s (\\? lists them)\n", cmd.c_str());
    return Outcome::Failed;
}

// Forgets the statement read so far (Ctrl-C at the prompt, \g).
void Shell::drop(Reader& in)
{
    // The dropped text still counts as read: its line breaks go to pending_line and its bytes to
    // base, so later offsets and line numbers stay right.
    in.pending_line += lines_in(in.pending, 0, in.pending.size());
    in.base += in.pending.size();
    in.pending.clear();
    in.split.drop();
}

// The statement that ends at input offset `end` (with its ';' when
// `ended`).
Outcome Shell::cut(Reader& in, size_t end, bool ended)
{
    // `end` counts from the start of the whole input, while in.pending begins at in.base: with
    // base 10 and end 18, the first 8 bytes are the statement.
    size_t len = end - in.base;
    std::string piece = in.pending.substr(0, len);
    in.pending.erase(0, len);
    in.base = end;
    Piece p;
    p.end = piece.size();
    p.ended = ended;
    // The length is taken from the splitter, since DELIMITER can make the ending longer than one
    // character.
    p.end_len = in.split.delimiter().size();
    while (p.code_begin < p.end && blank(piece[p.code_begin]))
        ++p.code_begin;
    size_t line = in.pending_line + lines_in(piece, 0, p.code_begin);
    // Adds the breaks of the whole piece. One that ends in the middle of a line leaves the number
    // alone, so the next statement there gets the same line.
    in.pending_line += lines_in(piece, 0, piece.size());
    // A piece with nothing to run, such as one left by a stray ending, is a success and stays out
    // of the history.
    if (!worth_sending(piece, p, flags()))
        return Outcome::Ok;
    // editor_ is null in batch runs. At the prompt a statement typed over several lines is
    // remembered as one entry.
    if (editor_ != nullptr)
        editor_->remember(trim(piece));
    std::string where = in.name.empty() ? std::string() : in.name + ":" + std::to_string(line);
    return execute(statement_text(piece, p), nullptr, where, nullptr);
}

// One input line, without its '\n'.
Outcome Shell::take_line(Reader& in, const std::string& line)
{
    ++in.line;
    // The break is put back, so words on neighbouring lines stay apart and a comment that runs to
    // the end of its line ends there.
    std::string piece = line + "\n";
    // Inside a string, comment, block or parentheses a line is SQL text, even if it starts with
    // '\' or reads "quit".
    if (in.split.open() == qdlsql::Open::none && !in.split.in_block() && !in.split.in_parens()) {
        std::string t = trim(line);
        std::string cmd;
        if (!t.empty() && t[0] == '\\') {
            // Allowed in the middle of a statement as well, which \g needs; the plain words below
            // require that no code has been read yet.
            cmd = t;
        } else if (!in.split.has_code()) {
            // The other shells' words, where they cannot be SQL.
            std::string w = !t.empty() && t.back() == ';' ? trim(t.substr(0, t.size() - 1)) : t;
            // Offsets in `lw` fit `w`: ".schema t" matches and w.substr(7) gives "\d t", but
            // ".schemas" does not, as w[7] is no blank. DELIMITER is cut from `t` instead, to keep
            // a ';' that is its argument.
            std::string lw = upper(w);
            if (lw == "HELP" || lw == ".HELP")
                cmd = "\\?";
            else if (lw == "QUIT" || lw == "EXIT" || lw == ".QUIT" || lw == ".EXIT")
                cmd = "\\q";
            else if (lw == ".TABLES")
                cmd = "\\d";
            else if (lw.rfind(".SCHEMA", 0) == 0 && (w.size() == 7 || blank(w[7])))
                cmd = "\\d" + w.substr(7);
            else if (lw.rfind(".READ ", 0) == 0)
                cmd = "\\i" + w.substr(5);
            else if (mysql_dialect() && lw.rfind("DELIMITER", 0) == 0 &&
                     (t.size() == 9 || blank(t[9])))
                cmd = "\\delimiter" + t.substr(9);
        }
        if (!cmd.empty()) {
            if (editor_ != nullptr)
                editor_->remember(t);
            // The line counts as a blank one of the statement around it.
            in.pending += "\n";
            // The splitter must see the same bytes that go into in.pending. If they differed, the
            // offsets it reports later would no longer match in.base and cut() would slice in the
            // wrong place.
            in.split.feed("\n", 1, [](size_t) {});
            return meta(in, cmd);
        }
    }
    // The ends are collected first and cut afterwards. For "SELECT 1; SELECT 2;" they are 9 and
    // 19: the first cut takes 9 bytes and moves base to 9, the second takes 10, and the line break
    // stays pending.
    std::vector<size_t> ends;
    in.pending += piece;
    in.split.feed(piece.data(), piece.size(), [&](size_t e) { ends.push_back(e); });
    Outcome result = Outcome::Ok;
    for (size_t e : ends) {
        Outcome o = cut(in, e, true);
        if (o == Outcome::Ok)
            continue;
        // Quit, Lost and Interrupted stop the line at once. A plain failure lets the remaining
        // statements run at the prompt, but `result` keeps it for the caller.
        if (o != Outcome::Failed || stop_on_error_)
            return o;
        result = o;
    }
    return result;
}

// The end of a text: what is left is its last statement.
Outcome Shell::flush(Reader& in)
{
    if (in.pending.empty())
        return Outcome::Ok;
    // Passes `ended` as false, because no delimiter stands at the end that would have to be taken
    // off.
    return cut(in, in.base + in.pending.size(), false);
}

Outcome Shell::run_source(const std::string& text, const std::string& name, int depth)
{
    Reader in(flags(), name, depth);
    size_t from = 0;
    Outcome result = Outcome::Ok;
    while (from < text.size()) {
        // Looked at before each line, so a hard interrupt also stops a long file between
        // statements.
        if (hard_interrupted())
            return Outcome::Interrupted;
        size_t nl = text.find('\n', from);
        size_t end = nl == std::string::npos ? text.size() : nl;
        Outcome o = take_line(in, text.substr(from, end - from));
        // Without a final '\n' this lands one past the size, which ends the loop; a text that does
        // end in '\n' gives no extra empty line.
        from = end + 1;
        if (o == Outcome::Ok)
            continue;
        if (o != Outcome::Failed || stop_on_error_)
            return o;
        result = o;
    }
    Outcome o = flush(in);
    // An earlier failure is still returned when the last statement went well.
    return o == Outcome::Ok ? result : o;
}

int Shell::batch()
{
    stop_on_error_ = true;
    for (const Source& src : s_.sources) {
        // The first source that does not end well decides the exit code and the others are not
        // run. \q in a source also leaves the whole batch, with success.
        switch (run_source(src.text, src.name, 0)) {
        case Outcome::Ok:
            break;
        case Outcome::Quit:
            return EXIT_OK;
        case Outcome::Failed:
        case Outcome::Interrupted:
            return EXIT_STATEMENT;
        case Outcome::Lost:
            return EXIT_CONNECTION;
        }
    }
    return EXIT_OK;
}

// After a lost connection or a given-up wait: connect again (asked first
// when the connection was lost).
Outcome Shell::reconnect(Outcome o)
{
    // Closed before the question is asked, so the old handle is released even if the answer is no.
    session_.close();
    // After an interrupt no question is asked: the user gave the statement up and is still at the
    // prompt. For a lost connection, anything but y, Y or yes, or a failed read, ends the shell.
    if (o == Outcome::Lost) {
        std::string answer;
        bool interrupted = false;
        if (!editor_->read("The connection is lost. Reconnect? [y/N] ", answer, interrupted) ||
            (answer != "y" && answer != "Y" && answer != "yes"))
            return Outcome::Lost;
    }
    // Must come before open(): a hard interrupt still set would keep it from asking for a password
    // and make a password read that is broken by a signal give up.
    clear_interrupts();
    if (!session_.open())
        return Outcome::Lost;
    printf("reconnected\n");
    return Outcome::Ok;
}

int Shell::interactive()
{
    // Lives as long as this loop. editor_ lends it to cut() and take_line() for the history and to
    // reconnect() for its question.
    LineEditor editor;
    editor_ = &editor;
    stop_on_error_ = false;
    printf("quendal %s on %s; end statements with ';', \\? for help, \\q to leave\n",
           QUENDAL_VERSION, s_.conn.backend.c_str());
    Reader in(flags(), "", 0);
    for (;;) {
        // Clears what is left of a Ctrl-C from the last statement, which would otherwise make the
        // next one count as interrupted.
        clear_interrupts();
        const char* prompt = "quendal> ";
        // The prompt shows what is still open, so a forgotten quote can be seen: after "SELECT
        // 'abc" it is "...'> ", and after "SELECT (1," it is "...(> ".
        switch (in.split.open()) {
        case qdlsql::Open::quote:
        case qdlsql::Open::qquote:
            prompt = "   ...'> ";
            break;
        case qdlsql::Open::dquote:
            prompt = "   ...\"> ";
            break;
        case qdlsql::Open::backtick:
            prompt = "   ...`> ";
            break;
        case qdlsql::Open::bracket:
            prompt = "   ...[> ";
            break;
        case qdlsql::Open::dollar:
            prompt = "   ...$> ";
            break;
        case qdlsql::Open::block_comment:
            prompt = "   ...*> ";
            break;
        default:
            if (in.split.in_parens())
                prompt = "   ...(> ";
            else if (in.split.has_code() || in.split.in_block())
                prompt = "    ...> ";
        }
        std::string line;
        bool interrupted = false;
        if (!editor.read(prompt, line, interrupted)) {
            fputc('\n', stdout);
            if (interrupted) { // Ctrl-C at the prompt drops the statement typed so far
                drop(in);
                continue;
            }
            // End of input leaves without sending an unfinished statement, unlike run_source(),
            // which runs the rest of a text through flush().
            return EXIT_OK;
        }
        Outcome o = take_line(in, line);
        if (o == Outcome::Quit)
            return EXIT_OK;
        if (o == Outcome::Lost || o == Outcome::Interrupted) {
            // What is left of the line or statement belonged to the old connection and must not
            // run in the new session. A plain failure skips this block and goes back to the
            // prompt.
            drop(in);
            if (reconnect(o) != Outcome::Ok)
                return EXIT_CONNECTION;
        }
    }
}

} // namespace qshell
