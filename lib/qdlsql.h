/*
 * SQL text helpers for the core and the backends.  Header-only, so that
 * each backend stays a self-contained plug-in.
 *
 * qdl_escape_standard serves the backends whose SQL follows the standard
 * for string literals: a quote is written twice and a backslash is an
 * ordinary character.  (The core's default escaping also doubles
 * backslashes, which is right where a backslash escapes, but would store
 * two backslashes for one on these databases.)
 *
 * qdlsql::Scanner (C++) tells which bytes of a text stand outside quoted
 * texts, quoted names and comments, by the dialect's QDLDRV_SQL_* flags:
 * where placeholders and statement ends are.
 */
#ifndef QUENDAL_QDLSQL_H
#define QUENDAL_QDLSQL_H

#include "qdldrv.h"

#include <string.h>

#ifdef __cplusplus
#  include <string>
#endif

/*
 * Scanner flags beyond the backends' QDLDRV_SQL_* set, for readers of SQL
 * outside the core (the shell); kept in high bits so that the two sets
 * never meet.
 */
/* -- starts a comment only before a blank, a control character or the end
 * of the text (MySQL, where 1--1 is code). */
#define QDLSQL_DASH_SPACE 0x10000u

/*
 * Writes `from` with every single quote doubled, NUL-terminated, to `to`.
 * On entry *tolen is the size of `to`, which must be at least
 * 2 * fromlen + 1 (as for every backend's own escaping); otherwise
 * -QDL_ERR_SIZE and nothing is written.  A NUL byte in `from` gives
 * -QDL_ERR_PARAM and nothing is written: these databases' statement texts
 * end at a NUL, so the value could not be carried whole.  On success
 * *tolen is the length written without the NUL.
 */
static inline int qdl_escape_standard(const char* from, unsigned long fromlen, char* to,
                                      unsigned long* tolen)
{
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    if (fromlen > 0 && memchr(from, '\0', fromlen) != 0)
        return -QDL_ERR_PARAM;
    unsigned long out = 0;
    for (unsigned long i = 0; i < fromlen; ++i) {
        to[out++] = from[i];
        if (from[i] == '\'')
            to[out++] = '\'';
    }
    to[out] = '\0';
    *tolen = out;
    return 0;
}

#ifdef __cplusplus

namespace qdlsql {

// What stands open at a point of a text.
enum class Open {
    none,
    quote,
    dquote,
    backtick,
    bracket,
    dollar,
    qquote,
    line_comment,
    block_comment
};

/*
 * Reads a text, in one piece or in pieces that end after a line's '\n' (as
 * a shell reads them), and reports the bytes that stand outside quotes and
 * comments.  What is open at the end of a piece carries over to the next.
 */
class Scanner {
public:
    explicit Scanner(unsigned flags = 0)
        : flags_(flags),
          mask_(1u | ((flags & QDLDRV_SQL_BACKTICK) ? 2u : 0u) |
                ((flags & QDLDRV_SQL_BRACKET) ? 4u : 0u) | ((flags & QDLDRV_SQL_DOLLAR) ? 8u : 0u) |
                ((flags & QDLDRV_SQL_HASH_COMMENT) ? 16u : 0u) |
                ((flags & QDLDRV_SQL_QQUOTE) ? 32u : 0u))
    {}

    // Calls code(i) for every byte text[i] outside quoted texts, quoted
    // names and comments (comment and quote characters themselves are not
    // reported).
    template <class F> void scan(const char* text, size_t len, F&& code)
    {
        for (size_t i = 0; i < len; ++i) {
            if (open_ == Open::none) {
                // Most bytes open nothing: a run of them is code, read with
                // one look at the table each and the last two kept in locals.
                char p1 = prev_, p2 = prev2_;
                unsigned mask = mask_;
                for (; i < len && (opens(text[i]) & mask) == 0; ++i) {
                    code(i);
                    p2 = p1;
                    p1 = text[i];
                }
                prev_ = p1;
                prev2_ = p2;
                if (i == len)
                    break;
            }
            char c = text[i];
            char next = i + 1 < len ? text[i + 1] : '\0';
            switch (open_) {
            case Open::none:
                i = opening(text, len, i, c, next, code);
                break;
            case Open::quote:
            case Open::dquote:
            case Open::backtick:
            case Open::bracket: {
                char close = open_ == Open::quote      ? '\''
                             : open_ == Open::dquote   ? '"'
                             : open_ == Open::backtick ? '`'
                                                       : ']';
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\' && backslash_) {
                    escaped_ = true;
                } else if (c == close) {
                    if (next == close)
                        ++i; // a doubled quote stands for itself
                    else
                        close_quote();
                }
                break;
            }
            case Open::dollar:
                if (c == '$' && text_at(text, len, i, tag_)) {
                    i += tag_.size() - 1;
                    close_quote();
                }
                break;
            case Open::qquote:
                if (c == qclose_ && next == '\'') {
                    ++i;
                    close_quote();
                }
                break;
            case Open::line_comment:
                if (c == '\n')
                    close_comment();
                break;
            case Open::block_comment:
                if (c == '*' && next == '/') {
                    ++i;
                    if (--depth_ == 0)
                        close_comment();
                } else if (c == '/' && next == '*' && (flags_ & QDLDRV_SQL_NESTED) != 0) {
                    ++i;
                    ++depth_;
                }
                break;
            }
        }
    }

    // What is open after the text read so far.
    Open open() const { return open_; }

    // The open dollar quote's tag ("$body$"), while one is open.
    const std::string& tag() const { return tag_; }

    // Forgets what was open: a new text starts.
    void reset()
    {
        open_ = Open::none;
        depth_ = 0;
        escaped_ = false;
        prev_ = prev2_ = ' ';
    }

private:
    // What a byte may open, by the dialect bit that makes it do so (1: every
    // dialect; see mask_).
    struct Table {
        unsigned char bits[256] = {};
        constexpr Table()
        {
            bits[static_cast<unsigned char>('\'')] = bits[static_cast<unsigned char>('"')] = 1;
            bits[static_cast<unsigned char>('-')] = bits[static_cast<unsigned char>('/')] = 1;
            bits[static_cast<unsigned char>('`')] = 2;
            bits[static_cast<unsigned char>('[')] = 4;
            bits[static_cast<unsigned char>('$')] = 8;
            bits[static_cast<unsigned char>('#')] = 16;
            bits[static_cast<unsigned char>('q')] = bits[static_cast<unsigned char>('Q')] = 32;
        }
    };
    static unsigned opens(char c)
    {
        static constexpr Table table;
        return table.bits[static_cast<unsigned char>(c)];
    }

    static bool ident(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    }

    static bool text_at(const char* text, size_t len, size_t i, const std::string& what)
    {
        return len - i >= what.size() && what.compare(0, what.size(), text + i, what.size()) == 0;
    }

    // Whether the "--" at text[i] starts a comment in this dialect.
    bool dashes_comment(const char* text, size_t len, size_t i) const
    {
        if ((flags_ & QDLSQL_DASH_SPACE) == 0 || i + 2 >= len)
            return true;
        unsigned char after = static_cast<unsigned char>(text[i + 2]);
        return after <= ' ' || after == 0x7F;
    }

    void close_quote()
    {
        open_ = Open::none;
        escaped_ = false;
        prev_ = prev2_ = ' ';
    }

    // A comment separates what stands before it from what follows, as a
    // blank does: "SELECT/**/$$...$$" opens a dollar quote, "E/**/'...'"
    // is no E'...' text.
    void close_comment()
    {
        open_ = Open::none;
        prev_ = prev2_ = ' ';
    }

    // A byte outside everything: opens a quote or comment, or is code.
    // Answers the offset of the last byte it used.
    template <class F>
    size_t opening(const char* text, size_t len, size_t i, char c, char next, F& code)
    {
        escaped_ = false;
        switch (c) {
        case '\'':
            open_ = Open::quote;
            backslash_ = (flags_ & QDLDRV_SQL_BACKSLASH) != 0 ||
                         ((flags_ & QDLDRV_SQL_ESTRING) != 0 && (prev_ == 'E' || prev_ == 'e') &&
                          !ident(prev2_));
            return i;
        case '"':
            open_ = Open::dquote;
            backslash_ = (flags_ & QDLDRV_SQL_BACKSLASH) != 0;
            return i;
        case '`':
            if ((flags_ & QDLDRV_SQL_BACKTICK) == 0)
                break;
            open_ = Open::backtick;
            backslash_ = false;
            return i;
        case '[':
            if ((flags_ & QDLDRV_SQL_BRACKET) == 0)
                break;
            open_ = Open::bracket;
            backslash_ = false;
            return i;
        case '-':
            if (next != '-' || !dashes_comment(text, len, i))
                break;
            open_ = Open::line_comment;
            return i + 1;
        case '#':
            if ((flags_ & QDLDRV_SQL_HASH_COMMENT) == 0)
                break;
            open_ = Open::line_comment;
            return i;
        case '/':
            if (next != '*')
                break;
            open_ = Open::block_comment;
            depth_ = 1;
            return i + 1;
        case 'q':
        case 'Q': {
            // q'<d>...<d>': after a name character only as N (nq'...').
            if ((flags_ & QDLDRV_SQL_QQUOTE) == 0 || next != '\'' || i + 2 >= len)
                break;
            if (ident(prev_) && !((prev_ == 'n' || prev_ == 'N') && !ident(prev2_)))
                break;
            char d = text[i + 2];
            if (d == ' ' || d == '\t' || d == '\n' || d == '\r')
                break;
            qclose_ = d == '[' ? ']' : d == '{' ? '}' : d == '(' ? ')' : d == '<' ? '>' : d;
            open_ = Open::qquote;
            return i + 2;
        }
        case '$': {
            if ((flags_ & QDLDRV_SQL_DOLLAR) == 0 || ident(prev_))
                break;
            // $tag$: a tag of letters, digits and _, not starting with a
            // digit ($1 is a parameter), or empty.
            size_t j = i + 1;
            while (j < len && ident(text[j]) && text[j] != '$')
                ++j;
            if (j >= len || text[j] != '$' ||
                (j > i + 1 && text[i + 1] >= '0' && text[i + 1] <= '9'))
                break;
            tag_.assign(text + i, j - i + 1);
            open_ = Open::dollar;
            return j;
        }
        default:
            break;
        }
        code(i);
        prev2_ = prev_;
        prev_ = c;
        return i;
    }

    unsigned flags_;
    unsigned mask_; // the opens() bits this dialect has
    Open open_ = Open::none;
    int depth_ = 0;                 // nesting of the open block comment
    bool escaped_ = false;          // the last byte in the open quote was a backslash
    bool backslash_ = false;        // backslashes escape in the open quote
    char prev_ = ' ', prev2_ = ' '; // the last two code bytes
    std::string tag_;               // the open dollar quote's tag
    char qclose_ = 0;               // the open q-quote's closing delimiter
};

// What qdl_query_params needs to know of a text.
struct Shape {
    unsigned long placeholders = 0; // '?' outside quotes and comments
    bool several = false;           // code after a ';' that ends a statement
};

inline Shape shape(const char* text, size_t len, unsigned flags)
{
    Shape s;
    bool ended = false;
    Scanner scan(flags);
    scan.scan(text, len, [&](size_t i) {
        char c = text[i];
        // Only ';', '?' and what follows an end matter; blanks never do.
        if (static_cast<unsigned char>(c) > ' ' && c != ';' && c != '?') {
            if (ended)
                s.several = true;
        } else if (c == '?') {
            if (ended)
                s.several = true;
            ++s.placeholders;
        } else if (c == ';') {
            ended = true;
        }
    });
    return s;
}

// Calls at(i) for the offset of every placeholder '?' of the text.
template <class F> inline void placeholders(const char* text, size_t len, unsigned flags, F&& at)
{
    Scanner scan(flags);
    scan.scan(text, len, [&](size_t i) {
        if (text[i] == '?')
            at(i);
    });
}

} // namespace qdlsql

#endif /* __cplusplus */

#endif /* QUENDAL_QDLSQL_H */
