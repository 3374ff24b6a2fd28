/*
 * Fuzz target: the shell's statement splitter on arbitrary bytes.  The
 * first byte picks the dialect.  The pieces must give back the whole text
 * when joined, no piece may end inside a quote or comment, reading the
 * text line by line must end statements at the same places, and each
 * statement's text must lie inside its piece; the same for a DELIMITER.
 */
#include "statements.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const backends[] = {"sqlite3", "pgsql", "mysql", "firebird", "sybase", "oracle"};

void check(bool ok)
{
    if (!ok)
        abort();
}

// The statement ends a splitter finds in `text`, fed whole or line by line.
std::vector<size_t> ends_of(const std::string& text, unsigned flags, const char* delim,
                            bool by_line)
{
    std::vector<size_t> ends;
    qshell::Splitter s(flags);
    s.set_delimiter(delim);
    for (size_t from = 0; from < text.size();) {
        size_t nl = by_line ? text.find('\n', from) : std::string::npos;
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        s.feed(text.data() + from, end - from, [&](size_t e) { ends.push_back(e); });
        from = end;
    }
    return ends;
}

// Nothing stands open where a statement ends.
bool closed_at(const std::string& text, unsigned flags, size_t end)
{
    qdlsql::Scanner scan(flags);
    scan.scan(text.data(), end, [](size_t) {});
    return scan.open() == qdlsql::Open::none;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned flags = qshell::dialect_flags(backends[data[0] % 6]);
    if (data[0] & 0x80)
        flags &= ~QDLDRV_SQL_BACKSLASH; // MySQL with NO_BACKSLASH_ESCAPES
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<qshell::Piece> pieces = qshell::split(text, flags);
    std::string joined;
    std::vector<size_t> ends;
    size_t at = 0;
    for (const qshell::Piece& p : pieces) {
        check(p.begin == at && p.end >= p.begin && p.end <= text.size());
        joined.append(text, p.begin, p.end - p.begin);
        at = p.end;
        if (!p.ended)
            continue;
        ends.push_back(p.end);
        check(text[p.end - 1] == ';' && closed_at(text, flags, p.end));
        std::string stmt = qshell::statement_text(text, p);
        check(stmt.size() <= p.end - p.begin && text.compare(p.code_begin, stmt.size(), stmt) == 0);
    }
    check(joined == text);

    check(ends_of(text, flags, ";", true) == ends);

    // Under a DELIMITER of the user's the same holds for its ends.
    const char* delim = data[0] & 0x40 ? "//" : ";;";
    std::vector<size_t> whole = ends_of(text, flags, delim, false);
    check(ends_of(text, flags, delim, true) == whole);
    for (size_t e : whole)
        check(e >= 2 && text.compare(e - 2, 2, delim) == 0 && closed_at(text, flags, e));
    return 0;
}
