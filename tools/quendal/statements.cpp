/* Statement ends of the shell's input: dialects and the block reader. */
#include "statements.h"

#include <algorithm>
#include <cstring>

namespace qshell {

namespace {

struct DialectRow {
    const char* backend;
    unsigned flags;
};

// Matched on the exact name in dialect_flags. The mysql row alone carries QDLDRV_SQL_HASH_COMMENT,
// and worth_sending relies on that flag to tell MySQL input from the rest.
const DialectRow dialects[] = {
    {"sqlite3", QDLDRV_SQL_BACKTICK | QDLDRV_SQL_BRACKET},
    {"pgsql", QDLDRV_SQL_DOLLAR | QDLDRV_SQL_ESTRING | QDLDRV_SQL_NESTED},
    {"mysql",
     QDLDRV_SQL_BACKSLASH | QDLDRV_SQL_BACKTICK | QDLDRV_SQL_HASH_COMMENT | QDLSQL_DASH_SPACE},
    {"sybase", QDLDRV_SQL_BRACKET | QDLDRV_SQL_NESTED},
    {"firebird", QDLDRV_SQL_QQUOTE},
    {"oracle", QDLDRV_SQL_QQUOTE},
    {"odbc", 0},
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// '_' and '$' belong to a word, so names such as WEEK_END or A$END are not taken for the keyword
// END.
bool word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool one_of(const std::string& w, std::initializer_list<const char*> words)
{
    for (const char* x : words)
        if (w == x)
            return true;
    return false;
}

} // namespace

unsigned dialect_flags(const std::string& backend)
{
    for (const DialectRow& d : dialects)
        if (backend == d.backend)
            return d.flags;
    return 0;
}

// Leaves base_ and delim_ alone, so a chosen delimiter outlives the statement.
void Splitter::drop()
{
    scan_.reset();
    matched_ = 0;
    last_code_ = static_cast<size_t>(-1);
    has_code_ = false;
    word_.clear();
    words_ = 0;
    block_ = false;
    end_seen_ = false;
    depth_ = 0;
    parens_ = 0;
    head_.clear();
}

// One code byte at offset `at`; true when it is a ';' that ends the
// statement.
bool Splitter::code(char c, size_t at)
{
    if (delim_ != ";")
        return delimited(c, at);
    // In code(), a word is complete only when a later code byte shows its end, so word_done runs
    // before c itself is judged: at the ';' of "END;" end_seen_ is already set.
    bool w = word_byte(c);
    // A quote or comment between two bytes ends a word as well.
    if (!w || at != last_code_ + 1)
        word_done();
    last_code_ = at;
    if (w) {
        word_ += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        has_code_ = true;
        return false;
    }
    if (!blank(c))
        has_code_ = true;
    // An unmatched ')' is ignored, which keeps the count from going below zero and hiding a later
    // '('.
    if (c == '(')
        ++parens_;
    else if (c == ')' && parens_ > 0)
        --parens_;
    if (c != ';' || parens_ > 0)
        return false;
    // For "BEGIN x; END;" in a block statement, the first ';' finds depth_ 1 and ends nothing; the
    // second lowers it to 0 and ends the statement.
    if (end_seen_) { // "END;"
        end_seen_ = false;
        depth_ = depth_ > 0 ? depth_ - 1 : 0;
    }
    if (depth_ > 0)
        return false;
    drop();
    return true;
}

// One code byte under a DELIMITER of the user's: only that ends a
// statement.
bool Splitter::delimited(char c, size_t at)
{
    if (!blank(c))
        has_code_ = true;
    // A gap in the offsets means a quote or comment lay between, so the two halves of a delimiter
    // like "//" must be adjacent to count.
    if (at != last_code_ + 1)
        matched_ = 0;
    last_code_ = at;
    // The index stays in range: set_delimiter never leaves delim_ empty, and a full match resets
    // matched_ through drop().
    if (c == delim_[matched_])
        ++matched_;
    else
        matched_ = c == delim_[0] ? 1 : 0;
    if (matched_ < delim_.size())
        return false;
    drop();
    return true;
}

// A whole word has been read: tells a block statement by its first words
// and follows BEGIN ... END in one.
void Splitter::word_done()
{
    if (word_.empty())
        return;
    std::string w;
    w.swap(word_);
    ++words_;
    // Only the first eight words can make a block statement. In "CREATE OR REPLACE TRIGGER", OR
    // and REPLACE are merely collected in head_ and the fourth word sets block_.
    if (words_ <= 8 && !block_) {
        if (words_ == 1) {
            head_.push_back(w);
            return;
        }
        const std::string& first = head_.empty() ? std::string() : head_[0];
        if (words_ == 2 && first == "EXECUTE" && w == "BLOCK") {
            block_ = true;
        } else if (one_of(first, {"CREATE", "ALTER", "RECREATE"}) && head_.size() < 8) {
            if (one_of(w, {"TRIGGER", "PROCEDURE", "FUNCTION", "EVENT", "PACKAGE"}))
                block_ = true;
            else if (one_of(w, {"TABLE", "VIEW", "INDEX", "SEQUENCE", "DOMAIN", "TYPE", "SCHEMA",
                                "DATABASE", "USER", "ROLE", "GENERATOR", "EXCEPTION", "SYNONYM"}))
                head_.resize(8); // decided: not a block statement
            else
                head_.push_back(w);
        }
        if (!block_)
            return;
    }
    if (!block_)
        return;
    if (end_seen_) {
        // END IF, END LOOP, ... close what was never counted.
        end_seen_ = false;
        // IF and loops never raise depth_, so their END must not lower it; END CASE does, since
        // CASE was counted.
        if (!one_of(w, {"IF", "LOOP", "WHILE", "REPEAT", "FOR"}))
            depth_ = depth_ > 0 ? depth_ - 1 : 0;
        // In "END END" the second word closes the first END and must still be noted as an END
        // itself; the CASE of "END CASE" must not open a new level.
        if (w != "END")
            return;
    }
    if (w == "BEGIN" || w == "CASE")
        ++depth_;
    else if (w == "END")
        end_seen_ = true;
}

std::vector<Piece> split(const std::string& text, unsigned flags)
{
    std::vector<Piece> pieces;
    Splitter s(flags);
    size_t begin = 0;
    auto cut = [&](size_t end) {
        Piece p;
        p.begin = begin;
        p.end = end;
        p.ended = true;
        pieces.push_back(p);
        begin = end;
    };
    s.feed(text.data(), text.size(), cut);
    // Adds the rest even when it is empty, so pieces.back() always exists. "a; b" gives [0,2) and
    // [2,4), the second with code_begin 3.
    cut(text.size());
    pieces.back().ended = false; // the rest
    for (Piece& p : pieces) {
        p.code_begin = p.begin;
        while (p.code_begin < p.end && blank(text[p.code_begin]))
            ++p.code_begin;
        p.send = worth_sending(text, p, flags);
    }
    return pieces;
}

std::string statement_text(const std::string& text, const Piece& p)
{
    // The min keeps end from falling below code_begin, where the unsigned length passed to substr
    // would wrap.
    size_t end = p.end;
    if (p.ended)
        end -= std::min(p.end_len, end - p.code_begin);
    while (end > p.code_begin && blank(text[end - 1]))
        --end;
    return text.substr(p.code_begin, end - p.code_begin);
}

bool worth_sending(const std::string& text, const Piece& p, unsigned flags)
{
    bool code = false;
    qdlsql::Scanner scan(flags);
    const char* at = text.data() + p.begin;
    size_t len = p.end - p.begin;
    // A lone ';' does not count as code, so empty statements such as ";;" are not sent.
    scan.scan(at, len, [&](size_t i) { code = code || (!blank(at[i]) && at[i] != ';'); });
    if (code)
        return true;
    if ((flags & QDLDRV_SQL_HASH_COMMENT) == 0)
        return false;
    const char* found = static_cast<const char*>(memmem(at, len, "/*!", 3));
    return found != nullptr;
}

} // namespace qshell
