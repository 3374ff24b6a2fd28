/*
 * Output of the quendal shell: result sets as aligned tables, CSV or JSON
 * lines.  Values arrive as pointer and length (null for SQL NULL) and may
 * hold any bytes; every writer makes them safe for its format.
 */
#ifndef QUENDAL_SHELL_FORMAT_H
#define QUENDAL_SHELL_FORMAT_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qshell {

enum class Format { Table, Csv, Json };

// Expanded display of tables (one line per column of each row).
enum class Expanded { Off, On, Auto };

struct PrintOptions {
    bool types = false;                // add the column type names
    Expanded expanded = Expanded::Off; // for Format::Table
    size_t width = 0;                  // terminal columns for Expanded::Auto (0: unknown)
};

// The portable name of a qdltype value ("BIGINT"); "UNKNOWN" for values
// outside the list, negative (failed) ones included.
const char* type_name(int type);

// Table cell text: control characters, C1 controls and invalid UTF-8 are
// written as backslash escapes, so a value can never steer the terminal.
std::string table_text(const char* v, size_t len);

// Number of terminal columns `s` (already escaped, so valid UTF-8 without
// control characters) takes, by wcwidth(): wide (CJK) characters take
// two, combining marks none.  Needs a UTF-8 LC_CTYPE.
size_t display_width(const std::string& s);

// Whether `v` is a number as JSON writes one (no leading zeros, no NaN).
bool json_number(const char* v, size_t len);

// Appends one CSV field (quoted when it holds a comma, quote, CR or LF;
// quotes doubled).  A null value is the empty unquoted field, an empty
// string the quoted "".
void csv_field(std::string& out, const char* v, size_t len);

// Appends a JSON string literal; control characters are escaped and bytes
// that are not valid UTF-8 become U+FFFD, so the line is always valid JSON.
void json_string(std::string& out, const char* v, size_t len);

struct Column {
    std::string name;
    int type = 0;
};

// Receives one row set: begin() once, row() per row, end() once.
class Printer {
public:
    virtual ~Printer() = default;
    virtual void begin(const std::vector<Column>& cols) = 0;
    // values[i] null means SQL NULL; lens[i] is the byte length.
    virtual void row(const std::vector<const char*>& values, const std::vector<size_t>& lens) = 0;
    virtual void end() = 0;
};

// `types` adds the column type names (a second header line for table and
// CSV, one leading object for JSON).  JSON writes the values of numeric
// columns that are JSON numbers as numbers and those of boolean columns
// as true or false.
std::unique_ptr<Printer> make_printer(Format f, const PrintOptions& o, FILE* out);

} // namespace qshell

#endif
