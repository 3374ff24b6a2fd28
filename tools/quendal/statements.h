/*
 * Statement ends in the shell's input: each backend's quoting (through
 * qdlsql::Scanner) and the bodies of procedures and triggers, so that a
 * ';' inside a quote, a comment, parentheses or a BEGIN ... END block never
 * ends a statement.
 */
#ifndef QUENDAL_SHELL_STATEMENTS_H
#define QUENDAL_SHELL_STATEMENTS_H

#include "qdlsql.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qshell {

// The scanner flags of a backend's SQL ("pgsql", "mysql", ...; a library
// path or an unknown name gets the standard quoting only).
unsigned dialect_flags(const std::string& backend);

/*
 * Reads input in pieces (lines, or a whole text) and finds where
 * statements end: at a ';' outside quotes and comments, and, in a
 * CREATE PROCEDURE, FUNCTION, TRIGGER or EVENT and in EXECUTE BLOCK, only
 * once every BEGIN (and CASE) has met its END.
 */
class Splitter {
public:
    explicit Splitter(unsigned flags) : scan_(flags) {}

    // Reads the next `len` bytes of the input and calls end(offset) with
    // the offset (counted from the start of the input) just past every
    // ';' that ends a statement.
    template <class F> void feed(const char* text, size_t len, F&& end)
    {
        scan_.scan(text, len, [&](size_t i) {
            if (code(text[i], base_ + i))
                end(base_ + i + 1);
        });
        base_ += len;
    }

    // What stands open at the end of the input read so far.
    qdlsql::Open open() const { return scan_.open(); }
    // Inside a procedure's BEGIN ... END.
    bool in_block() const { return depth_ > 0; }
    // Inside parentheses (a ';' there ends nothing either).
    bool in_parens() const { return parens_ > 0; }
    // Code other than blanks since the last statement end.
    bool has_code() const { return has_code_; }

    // Forgets the statement read so far; offsets go on counting.
    void drop();

    // Statements end at `d` (outside quotes and comments) instead of ';',
    // and block bodies are no longer followed: the MySQL client's
    // DELIMITER.  ";" restores the default.
    void set_delimiter(const std::string& d)
    {
        delim_ = d.empty() ? ";" : d;
        matched_ = 0;
    }
    const std::string& delimiter() const { return delim_; }

private:
    bool code(char c, size_t at);
    bool delimited(char c, size_t at);
    void word_done();

    qdlsql::Scanner scan_;
    size_t base_ = 0;
    size_t last_code_ = static_cast<size_t>(-1); // offset of the last code byte
    bool has_code_ = false;
    std::string word_;              // the word being read, upper case
    size_t words_ = 0;              // words of the statement so far
    bool block_ = false;            // a statement whose body may hold ';'
    bool end_seen_ = false;         // the last word was END
    int depth_ = 0;                 // open BEGIN and CASE in a block statement
    int parens_ = 0;                // open parentheses
    std::vector<std::string> head_; // the first words, to tell a block statement
    std::string delim_ = ";";
    size_t matched_ = 0; // bytes of a longer delimiter matched so far
};

// One statement of a text.
struct Piece {
    size_t begin = 0, end = 0; // [begin, end): from after the previous end through its ';'
    size_t code_begin = 0;     // offset of its first byte that is not blank
    bool ended = false;        // ends with the ';' that ended it (the rest does not)
    size_t end_len = 1;        // length of that end (a DELIMITER may be longer)
    bool send = false;         // worth_sending
};

// Cuts `text` into pieces that together give back the whole text; the
// last one is the rest after the last ';' (possibly empty).
std::vector<Piece> split(const std::string& text, unsigned flags);

// The text of a piece to send: from its first byte that is not blank to
// before the ';' (or delimiter) that ended it, without trailing blanks.
std::string statement_text(const std::string& text, const Piece& p);

// Whether a piece must be sent: it holds code, or (MySQL) a /*! ... */
// comment, which the server runs.
bool worth_sending(const std::string& text, const Piece& p, unsigned flags);

} // namespace qshell

#endif
