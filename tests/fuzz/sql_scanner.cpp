/*
 * Fuzz target: qdlsql::Scanner, in every dialect.  The first byte gives
 * the QDLDRV_SQL_* flags, the second QDLSQL_DASH_SPACE (its low bit) and
 * the length of a value taken from the end of the input; the rest is the
 * text.  For every input:
 * - reading the text whole or in lines (pieces that end after a '\n')
 *   reports the same code bytes and leaves the same thing open;
 * - shape() counts the '?' among the code bytes, and finds several
 *   statements exactly where code follows a ';';
 * - every placeholder replaced by the value, escaped by the core's default
 *   escaping and quoted (as qdl_query_params does for a backend without
 *   its own), leaves the code bytes as they were but for the '?': no value
 *   can open, close or end anything.  Placeholders glued to what would
 *   make the literal something else are left alone, as the text's author
 *   (never the value) decides them: after an E (an E'...' text) or a q
 *   (q'...' with a delimiter of its own), and before a quote (two quoted
 *   texts side by side read as one).
 */
#include "nolo_handle.h"
#include "qdlsql.h"

#include <quendal/api.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

struct Reading {
    std::vector<size_t> code; // offsets of the code bytes
    qdlsql::Open open;
};

Reading read(const std::string& text, unsigned flags, bool by_line)
{
    Reading r;
    qdlsql::Scanner scan(flags);
    for (size_t from = 0; from < text.size();) {
        size_t nl = by_line ? text.find('\n', from) : std::string::npos;
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        scan.scan(text.data() + from, end - from, [&](size_t i) { r.code.push_back(from + i); });
        from = end;
    }
    r.open = scan.open();
    return r;
}

std::string bytes_at(const std::string& text, const std::vector<size_t>& at, bool skip_marks)
{
    std::string out;
    for (size_t i : at)
        if (!skip_marks || text[i] != '?')
            out += text[i];
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned flags = data[0] | ((data[1] & 1) != 0 ? QDLSQL_DASH_SPACE : 0u);
    size_t rest = size - 2;
    size_t vlen = (data[1] >> 1) % (rest + 1);
    std::string text(reinterpret_cast<const char*>(data) + 2, rest - vlen);
    std::string value(reinterpret_cast<const char*>(data) + 2 + rest - vlen, vlen);

    Reading whole = read(text, flags, false);
    Reading lines = read(text, flags, true);
    check(whole.code == lines.code && whole.open == lines.open);

    // shape() and placeholders() agree with the code bytes.
    unsigned long marks = 0;
    bool ended = false, several = false;
    for (size_t i : whole.code) {
        char c = text[i];
        if (c == ';') {
            ended = true;
        } else if (static_cast<unsigned char>(c) > ' ') {
            several = several || ended;
            marks += c == '?';
        }
    }
    qdlsql::Shape s = qdlsql::shape(text.data(), text.size(), flags);
    check(s.placeholders == marks && s.several == several);
    std::vector<size_t> at;
    qdlsql::placeholders(text.data(), text.size(), flags, [&](size_t i) { at.push_back(i); });
    check(at.size() == marks);

    // The value, escaped and quoted in place of each placeholder.
    std::vector<char> buf(2 * value.size() + 1);
    unsigned long len = buf.size();
    check(qdl_escape(nolo_handle(), value.data(), value.size(), buf.data(), &len) == 0);
    const std::string literal = "'" + std::string(buf.data(), len) + "'";
    std::string built;
    size_t from = 0;
    for (size_t i : at) {
        char before = i > 0 ? text[i - 1] : ' ';
        bool glued = ((flags & QDLDRV_SQL_ESTRING) != 0 && (before == 'E' || before == 'e')) ||
                     ((flags & QDLDRV_SQL_QQUOTE) != 0 && (before == 'q' || before == 'Q')) ||
                     (i + 1 < text.size() && text[i + 1] == '\'');
        built.append(text, from, i - from);
        built += glued ? std::string("?") : literal;
        from = i + 1;
    }
    built.append(text, from, std::string::npos);
    Reading after = read(built, flags, false);
    check(bytes_at(built, after.code, true) == bytes_at(text, whole.code, true));
    check(after.open == whole.open);
    return 0;
}
