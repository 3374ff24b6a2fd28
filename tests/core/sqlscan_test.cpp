// qdlsql::Scanner: which bytes each dialect flag leaves as code, and what
// stays open at the end of a text, read whole and line by line.
#include "qdlsql.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ScanCase {
    const char* what;
    unsigned flags;
    std::string text;
    std::string code; // the bytes reported as code, in order
    qdlsql::Open open;
};

// Reads `text` in pieces that end after each '\n', as the shell does.
std::string code_of(unsigned flags, const std::string& text, qdlsql::Open& open, bool by_line)
{
    qdlsql::Scanner scan(flags);
    std::string code;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = by_line ? text.find('\n', at) : std::string::npos;
        end = end == std::string::npos ? text.size() : end + 1;
        const char* piece = text.data() + at;
        scan.scan(piece, end - at, [&](size_t i) { code += piece[i]; });
        at = end;
    }
    open = scan.open();
    return code;
}

TEST(SqlScanner, FlagsDecideWhatIsCode)
{
    using qdlsql::Open;
    const unsigned my = QDLDRV_SQL_BACKSLASH | QDLDRV_SQL_BACKTICK | QDLDRV_SQL_HASH_COMMENT;
    const unsigned pg = QDLDRV_SQL_DOLLAR | QDLDRV_SQL_ESTRING | QDLDRV_SQL_NESTED;
    const ScanCase cases[] = {
        {"standard quotes", 0, "a'b;''c'd\"e;\"f", "adf", Open::none},
        {"backslash is plain by default", 0, "'a\\'b;", "b;", Open::none},
        {"backslash escapes with the flag", my, "'a\\'b;'c", "c", Open::none},
        {"escaped quote leaves it open", my, "'it\\'s", "", Open::quote},
        {"E string on pgsql", pg, "E'it\\'s';x", "E;x", Open::none},
        {"plain string on pgsql", pg, "'a\\';x", ";x", Open::none},
        {"name ending in e is no E prefix", pg, "ne'a\\';x", "ne;x", Open::none},
        {"dollar body", pg, "$$a;'b$$;$f$x$$y$f$", ";", Open::none},
        {"dollar left open", pg, "$body$ a;\n b;\n", "", Open::dollar},
        {"$1 is a parameter", pg, "$1;", "$1;", Open::none},
        {"nested comments", pg, "/* a /* b */ c; */d", "d", Open::none},
        {"nested comment open", pg, "/* a /* b */ c; d", "", Open::block_comment},
        {"flat comments without the flag", 0, "/* a /* b */ c;", " c;", Open::none},
        {"backtick names", my, "`a;b`c", "c", Open::none},
        {"brackets", QDLDRV_SQL_BRACKET, "[a;b]c", "c", Open::none},
        {"brackets are code without the flag", 0, "[a;b]", "[a;b]", Open::none},
        {"hash comment", my, "a#b;\nc", "ac", Open::none},
        {"dashes start a comment", 0, "1--1;\n2", "12", Open::none},
        {"dashes before a digit are code", QDLSQL_DASH_SPACE, "1--1;", "1--1;", Open::none},
        {"dashes before a blank are a comment", QDLSQL_DASH_SPACE, "1-- x;\n2", "12", Open::none},
        {"dashes at the end are a comment", QDLSQL_DASH_SPACE, "1--", "1", Open::line_comment},
    };
    for (const ScanCase& c : cases) {
        for (bool by_line : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (by_line ? " (by line)" : ""));
            Open open = Open::none;
            EXPECT_EQ(code_of(c.flags, c.text, open, by_line), c.code);
            EXPECT_EQ(static_cast<int>(open), static_cast<int>(c.open));
        }
    }
}

} // namespace
