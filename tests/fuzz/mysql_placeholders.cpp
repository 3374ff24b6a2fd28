/*
 * Fuzz target: the mysql backend's reading of a text for qdl_query_params.
 * Input: a byte of flags (bit 0: the session has NO_BACKSLASH_ESCAPES), a
 * byte with the length of a value, the value, then the text.  Every
 * placeholder found is a '?' byte, in order; and with the value escaped as
 * MySQL escapes it and quoted in place of every placeholder, the rebuilt
 * text is still taken and holds no placeholder: a value stays a value
 * whatever its bytes, and cannot open a quote, a comment or a statement.
 */
#include "mysqlbackend.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What mysql_real_escape_string writes for one-byte-safe character sets.
std::string escaped(const std::string& v, bool backslash)
{
    std::string out;
    for (char ch : v) {
        if (!backslash) {
            out += ch;
            if (ch == '\'')
                out += '\'';
            continue;
        }
        switch (ch) {
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\x1a':
            out += "\\Z";
            break;
        case '\\':
        case '\'':
        case '"':
            out += '\\';
            out += ch;
            break;
        default:
            out += ch;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool backslash = (data[0] & 1) == 0;
    size_t vlen = data[1] < size - 2 ? data[1] : size - 2;
    std::string value(reinterpret_cast<const char*>(data) + 2, vlen);
    std::string text(reinterpret_cast<const char*>(data) + 2 + vlen, size - 2 - vlen);
    std::vector<size_t> at(64);
    long n = mysql_priv_placeholders(text.data(), text.size(), backslash, at.data(), at.size());
    if (n < 0 || n > static_cast<long>(at.size()))
        return 0;
    std::string rebuilt;
    size_t from = 0;
    std::string literal = "'" + escaped(value, backslash) + "'";
    for (long i = 0; i < n; ++i) {
        if (text[at[i]] != '?' || (i > 0 && at[i] <= at[i - 1]))
            abort();
        rebuilt.append(text, from, at[i] - from);
        rebuilt += literal;
        from = at[i] + 1;
    }
    rebuilt.append(text, from, std::string::npos);
    size_t none[1];
    if (mysql_priv_placeholders(rebuilt.data(), rebuilt.size(), backslash, none, 1) != 0)
        abort();
    return 0;
}
