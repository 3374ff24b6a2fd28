// qdlsql::Scanner's flags beyond the backends' set: which bytes stay code
// and what stays open at the end, read whole and line by line.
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

// QDLSQL_DASH_SPACE, the flag the shell adds for MySQL; the other flags
// are tested with the core's helpers.
TEST(SqlScanner, DashesStartACommentBeforeABlankOnlyWithDashSpace)
{
    using qdlsql::Open;
    const unsigned my = QDLDRV_SQL_BACKSLASH | QDLDRV_SQL_HASH_COMMENT | QDLSQL_DASH_SPACE;
    const ScanCase cases[] = {
        {"without the flag any two dashes", 0, "1--1;\n2", "12", Open::none},
        {"before a digit they are code", my, "1--1;", "1--1;", Open::none},
        {"before a blank a comment", my, "1-- x;\n2", "12", Open::none},
        {"before a tab a comment", my, "1--\tx;\n2", "12", Open::none},
        {"before the line end a comment", my, "1--\n2;", "12;", Open::none},
        {"at the end a comment", my, "1--", "1", Open::line_comment},
        {"inside a quote nothing", my, "'--' --x", " --x", Open::none},
        {"the other comments stay", my, "1 # --x;\n/* -- */2", "1 2", Open::none},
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
