/*
 * Fuzz target: the odbc backend's two rewritings of caller text.
 * Input: a first byte choosing what to check, then the text.
 * - even: the SQLite text with its comments blanked keeps its length,
 *   every byte outside quotes and comments, and its placeholders and
 *   statement ends as the SQLite dialect reads them: nothing but comments
 *   is changed (texts without [...] names, see sqlite_flags).
 * - odd: a value (up to its first NUL) written as a connection-string
 *   attribute reads back, as ODBC reads braced values, as exactly that
 *   value, with nothing after the attribute's end: no value can end its
 *   attribute or add one.
 */
#include "odbcbackend.h"
#include "qdlsql.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SQLite's quoting: '...' texts, "..." and `...` names.  Its [...] names
// end at the first ']', where the shared scanner reads "]]" as one ']'
// (as Sybase does): texts with '[' are left out.
constexpr unsigned sqlite_flags = QDLDRV_SQL_BACKTICK;

std::vector<size_t> code_bytes(const std::string& text)
{
    std::vector<size_t> at;
    qdlsql::Scanner scan(sqlite_flags);
    scan.scan(text.data(), text.size(), [&](size_t i) { at.push_back(i); });
    return at;
}

void check_blanked(const std::string& text)
{
    std::string blanked = text;
    odbc_priv_blank_comments(blanked);
    if (blanked.size() != text.size())
        abort();
    for (size_t i : code_bytes(text))
        if (blanked[i] != text[i])
            abort();
    for (size_t i = 0; i < text.size(); ++i)
        if (blanked[i] != text[i] && blanked[i] != ' ')
            abort();
    qdlsql::Shape before = qdlsql::shape(text.data(), text.size(), sqlite_flags);
    qdlsql::Shape after = qdlsql::shape(blanked.data(), blanked.size(), sqlite_flags);
    if (before.placeholders != after.placeholders || before.several != after.several)
        abort();
}

// Reads `KEY={value};` as ODBC reads a braced value: "}}" stands for "}",
// and "}" followed by ";" ends it.  False when the text is not one such
// attribute.
bool read_attribute(const std::string& s, const std::string& key, std::string& value)
{
    if (s.compare(0, key.size() + 2, key + "={") != 0)
        return false;
    for (size_t i = key.size() + 2; i < s.size(); ++i) {
        if (s[i] != '}') {
            value += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '}') {
            value += '}';
            ++i;
        } else {
            return i + 2 == s.size() && s[i + 1] == ';';
        }
    }
    return false;
}

void check_attribute(const std::string& value)
{
    std::string out;
    odbc_priv_attribute(out, "PWD", value.c_str());
    std::string back;
    if (!read_attribute(out, "PWD", back) || back != value)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (text.find('[') == std::string::npos)
            check_blanked(text);
    } else
        check_attribute(text.substr(0, text.find('\0')));
    return 0;
}
