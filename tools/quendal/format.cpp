/* Result writers of the quendal shell: table, CSV and JSON lines. */
#include "format.h"

#include <quendal/api.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>

namespace qshell {

namespace {

// Turns result sets into text in one of three layouts, behind the Printer interface that
// make_printer() hands out. The table writer keeps the rows until end(), because the last row may
// still widen a column, while the CSV and JSON writers put out each row as it comes. Cell text
// passes through table_text(), csv_field() or json_string(); the table and JSON paths share
// utf8_decode(), which decides what counts as valid text. A row must have as many values as
// begin() had columns, since the table and JSON writers look up widths, types and keys by
// position.
struct TypeName {
    int type;
    const char* name;
};

// type_name() searches this list, so a new type code needs an entry here or it prints as UNKNOWN.
const TypeName type_names[] = {
    {QDL_TYPE_BOOLEAN, "BOOLEAN"},
    {QDL_TYPE_SMALLINT, "SMALLINT"},
    {QDL_TYPE_INTEGER, "INTEGER"},
    {QDL_TYPE_BIGINT, "BIGINT"},
    {QDL_TYPE_DECIMAL, "DECIMAL"},
    {QDL_TYPE_REAL, "REAL"},
    {QDL_TYPE_DOUBLE, "DOUBLE"},
    {QDL_TYPE_FLOAT, "FLOAT"},
    {QDL_TYPE_CHAR, "CHAR"},
    {QDL_TYPE_NCHAR, "NCHAR"},
    {QDL_TYPE_VARCHAR, "VARCHAR"},
    {QDL_TYPE_NVARCHAR, "NVARCHAR"},
    {QDL_TYPE_CLOB, "CLOB"},
    {QDL_TYPE_NCLOB, "NCLOB"},
    {QDL_TYPE_XML, "XML"},
    {QDL_TYPE_BLOB, "BLOB"},
    {QDL_TYPE_TIME, "TIME"},
    {QDL_TYPE_TIMETZ, "TIMETZ"},
    {QDL_TYPE_TIMESTAMP, "TIMESTAMP"},
    {QDL_TYPE_TIMESTAMPTZ, "TIMESTAMPTZ"},
    {QDL_TYPE_DATE, "DATE"},
    {QDL_TYPE_INTERVAL, "INTERVAL"},
    {QDL_TYPE_ARRAY, "ARRAY"},
    {QDL_TYPE_MULTISET, "MULTISET"},
    {QDL_TYPE_DATALINK, "DATALINK"},
    {QDL_TYPE_UNKNOWN, "UNKNOWN"},
};

// Decodes one UTF-8 sequence at s[i]; returns its length (1 to 4) and the
// code point, or 0 for a byte that does not start a valid, shortest-form
// sequence.
size_t utf8_decode(const unsigned char* s, size_t len, size_t i, uint32_t& cp)
{
    // The lead byte gives the length and the top bits of the code point, and each following byte
    // adds six more. For E2 82 AC, the lead leaves 0x2, then 0x82, then 0x20AC, with length 3.
    unsigned char c = s[i];
    size_t n;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the value is refused before its missing bytes are read.
    if (i + n > len)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // `min` is the smallest code point that needs n bytes, so C0 80, which decodes to 0, is
    // refused as too long. Surrogates and values above U+10FFFF are not characters in UTF-8
    // either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Writes exactly `digits` lower-case digits, highest first, with leading zeros: 0x1b with 2 digits
// gives 1b, 0x85 with 4 gives 0085. Bits above that width are dropped.
void append_hex(std::string& out, const char* prefix, unsigned v, int digits)
{
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int d = digits - 1; d >= 0; --d)
        out += hex[(v >> (4 * d)) & 0xF];
}

// A range test, which holds only as long as the type codes from SMALLINT to FLOAT enclose nothing
// but numeric types.
bool is_numeric(int type)
{
    return type >= QDL_TYPE_SMALLINT && type <= QDL_TYPE_FLOAT;
}

std::string rows_line(size_t n)
{
    return std::to_string(n) + (n == 1 ? " row\n" : " rows\n");
}

// Buffers the whole row set to size the columns.
class TablePrinter : public Printer {
public:
    TablePrinter(const PrintOptions& o, FILE* out) : types_(o.types), o_(o), out_(out) {}

    // Drops whatever an earlier row set left, so one printer can serve several in turn. Column
    // names are escaped like values, since they too can hold arbitrary bytes.
    void begin(const std::vector<Column>& cols) override
    {
        cols_ = cols;
        header_.clear();
        typeline_.clear();
        rows_.clear();
        for (const Column& c : cols) {
            header_.push_back(table_text(c.name.data(), c.name.size()));
            typeline_.push_back(type_name(c.type));
        }
    }

    void row(const std::vector<const char*>& values, const std::vector<size_t>& lens) override
    {
        std::vector<std::string> cells;
        cells.reserve(values.size());
        // The text is copied into the cell here, so the caller's value buffers are not needed
        // after row() returns.
        for (size_t i = 0; i < values.size(); ++i)
            cells.push_back(values[i] == nullptr ? "NULL" : table_text(values[i], lens[i]));
        rows_.push_back(std::move(cells));
    }

    void end() override
    {
        size_t n = cols_.size();
        std::vector<size_t> width(n, 0);
        // Widths are measured on the escaped text in terminal columns, not bytes, and the type
        // names count only when they are shown.
        for (size_t i = 0; i < n; ++i) {
            width[i] = display_width(header_[i]);
            if (types_)
                width[i] = std::max(width[i], display_width(typeline_[i]));
            for (const auto& r : rows_)
                width[i] = std::max(width[i], display_width(r[i]));
        }
        std::string rule = "+";
        // Each column takes its width plus a space on either side and one border. Widths 2 and 4
        // give +----+------+, which is 13 columns.
        for (size_t i = 0; i < n; ++i)
            rule += std::string(width[i] + 2, '-') + "+";
        rule += "\n";
        // The rule is as wide as every table line, so its length without the newline tells whether
        // the table fits. An unknown terminal width of 0 never switches Auto to the expanded form.
        bool expanded = o_.expanded == Expanded::On || (o_.expanded == Expanded::Auto &&
                                                        o_.width > 0 && rule.size() - 1 > o_.width);
        std::string text;
        if (expanded) {
            text = records();
        } else {
            text = rule;
            line(text, header_, width, false);
            if (types_)
                line(text, typeline_, width, false);
            text += rule;
            for (const auto& r : rows_)
                line(text, r, width, true);
            // Without rows the rule under the heading already closes the table, and a second one
            // would double it.
            if (!rows_.empty())
                text += rule;
        }
        text += rows_line(rows_.size());
        // The text goes out in one write, and the rows are released right after it, as a large
        // result can hold much memory.
        fwrite(text.data(), 1, text.size(), out_);
        rows_.clear();
    }

private:
    // The expanded form: a header line per row, then "name | value" lines.
    std::string records() const
    {
        // Names and values are measured over all records first, so that the bars line up from one
        // record to the next.
        size_t name_w = 0, value_w = 0;
        for (size_t i = 0; i < header_.size(); ++i)
            name_w = std::max(name_w, display_width(label(i)));
        for (const auto& r : rows_)
            for (const std::string& v : r)
                value_w = std::max(value_w, display_width(v));
        std::string text;
        for (size_t k = 0; k < rows_.size(); ++k) {
            std::string head = "-[ RECORD " + std::to_string(k + 1) + " ]";
            // The 3 is the " | " between name and value. With widths 11 and 6 the total is 20, so
            // the 13 characters of "-[ RECORD 1 ]" get 7 dashes; a heading that is already as wide
            // still gets one.
            size_t total = name_w + 3 + value_w;
            text += head + std::string(total > head.size() ? total - head.size() : 1, '-') + "\n";
            for (size_t i = 0; i < header_.size(); ++i) {
                std::string name = label(i);
                text += name + std::string(name_w - display_width(name), ' ') + " | " + rows_[k][i];
                text += "\n";
            }
        }
        return text;
    }

    // A column's name in the expanded form, with its type when asked.
    std::string label(size_t i) const
    {
        return types_ ? header_[i] + " (" + typeline_[i] + ")" : header_[i];
    }

    // Appends one bordered line. `width` must be at least the display width of each cell, because
    // the padding is an unsigned difference that would wrap around otherwise.
    void line(std::string& text, const std::vector<std::string>& cells,
              const std::vector<size_t>& width, bool data) const
    {
        text += "|";
        for (size_t i = 0; i < cells.size(); ++i) {
            std::string pad(width[i] - display_width(cells[i]), ' ');
            // Numbers are set to the right so that their digits line up; headings, type names and
            // NULL stay on the left.
            bool right = data && is_numeric(cols_[i].type) && cells[i] != "NULL";
            text += " ";
            text += right ? pad + cells[i] : cells[i] + pad;
            text += " |";
        }
        text += "\n";
    }

    bool types_;
    PrintOptions o_;
    FILE* out_;
    std::vector<Column> cols_;
    std::vector<std::string> header_, typeline_;
    std::vector<std::vector<std::string>> rows_;
};

class CsvPrinter : public Printer {
public:
    CsvPrinter(bool types, FILE* out) : types_(types), out_(out) {}

    void begin(const std::vector<Column>& cols) override
    {
        std::string text;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i)
                text += ',';
            csv_field(text, cols[i].name.data(), cols[i].name.size());
        }
        text += '\n';
        if (types_) {
            // The type names hold no comma, quote or line break, so they need no csv_field().
            for (size_t i = 0; i < cols.size(); ++i)
                text += std::string(i ? "," : "") + type_name(cols[i].type);
            text += '\n';
        }
        fwrite(text.data(), 1, text.size(), out_);
    }

    void row(const std::vector<const char*>& values, const std::vector<size_t>& lens) override
    {
        // Clearing keeps the buffer's capacity, so later rows seldom allocate. A row of a, SQL
        // NULL and an empty string becomes a,,"" and the last two stay distinguishable.
        buf_.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                buf_ += ',';
            csv_field(buf_, values[i], lens[i]);
        }
        buf_ += '\n';
        fwrite(buf_.data(), 1, buf_.size(), out_);
    }

    void end() override {}

private:
    bool types_;
    FILE* out_;
    std::string buf_;
};

// Whether a boolean column's text is true, false, or neither (nullopt).
std::optional<bool> boolean_text(const char* v, size_t len)
{
    // Only ASCII letters are lowered, so the result does not depend on the locale: T, True and YES
    // all count as true.
    std::string t(v, len);
    for (char& c : t)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (t == "t" || t == "true" || t == "1" || t == "y" || t == "yes" || t == "on")
        return true;
    if (t == "f" || t == "false" || t == "0" || t == "n" || t == "no" || t == "off")
        return false;
    return std::nullopt;
}

class JsonPrinter : public Printer {
public:
    JsonPrinter(bool types, FILE* out) : types_(types), out_(out) {}

    void begin(const std::vector<Column>& cols) override
    {
        cols_ = cols;
        // The keys are escaped once here and reused for each row.
        keys_.clear();
        for (const Column& c : cols) {
            std::string k;
            json_string(k, c.name.data(), c.name.size());
            keys_.push_back(std::move(k));
        }
        // Without types nothing is written before the first row, so a result without rows yields
        // no output at all.
        if (!types_)
            return;
        std::string text = "{\"columns\":[";
        for (size_t i = 0; i < cols.size(); ++i) {
            text += i ? ",{\"name\":" : "{\"name\":";
            text += keys_[i];
            text += ",\"type\":\"";
            text += type_name(cols[i].type);
            text += "\"}";
        }
        text += "]}\n";
        fwrite(text.data(), 1, text.size(), out_);
    }

    void row(const std::vector<const char*>& values, const std::vector<size_t>& lens) override
    {
        buf_ = "{";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                buf_ += ',';
            buf_ += keys_[i];
            buf_ += ':';
            value(i, values[i], lens[i]);
        }
        buf_ += "}\n";
        fwrite(buf_.data(), 1, buf_.size(), out_);
    }

    void end() override {}

private:
    // Appends one value in the narrowest JSON form that fits. Text that does not match its
    // column's type falls through to a string, so NaN in a DOUBLE column becomes "NaN" and the
    // line remains valid.
    void value(size_t i, const char* v, size_t len)
    {
        int type = cols_[i].type;
        if (v == nullptr) {
            buf_ += "null";
        } else if (is_numeric(type) && json_number(v, len)) {
            // The digits are copied as they came, not converted through a double, so 1.50 or a
            // long DECIMAL loses nothing.
            buf_.append(v, len);
        } else if (type == QDL_TYPE_BOOLEAN && boolean_text(v, len)) {
            buf_ += *boolean_text(v, len) ? "true" : "false";
        } else {
            json_string(buf_, v, len);
        }
    }

    bool types_;
    FILE* out_;
    std::vector<Column> cols_;
    std::vector<std::string> keys_;
    std::string buf_;
};

} // namespace

const char* type_name(int type)
{
    for (const TypeName& t : type_names)
        if (t.type == type)
            return t.name;
    return "UNKNOWN";
}

// Walks the value one decoded character at a time. A byte that cannot be decoded is written as \x
// with two digits, and decoding resumes at the very next byte, so one bad byte does not swallow
// the good text after it.
std::string table_text(const char* v, size_t len)
{
    const auto* s = reinterpret_cast<const unsigned char*>(v);
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        size_t n = utf8_decode(s, len, i, cp);
        if (n == 0) {
            append_hex(out, "\\x", s[i], 2);
            ++i;
            continue;
        }
        switch (cp) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20 || cp == 0x7F)
                append_hex(out, "\\x", cp, 2);
            else if (cp >= 0x80 && cp < 0xA0)
                append_hex(out, "\\u", cp, 4);
            else
                out.append(v + i, n);
        }
        i += n;
    }
    return out;
}

size_t display_width(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = utf8_decode(p, s.size(), i, cp);
        if (n == 0) { // cannot happen in escaped text; one column keeps the count sane
            ++w;
            ++i;
            continue;
        }
        // wcwidth() returns -1 for a character that the locale does not consider printable; it is
        // counted as one column, because adding -1 to the unsigned sum would shrink it.
        int cw = wcwidth(static_cast<wchar_t>(cp));
        w += cw < 0 ? 1 : static_cast<size_t>(cw);
        i += n;
    }
    return w;
}

// Follows the JSON grammar from left to right: sign, whole part, fraction, exponent. -0.5e+3
// passes; an empty text, +1, .5 and 1. do not.
bool json_number(const char* v, size_t len)
{
    size_t i = 0;
    auto digits = [&] {
        size_t from = i;
        while (i < len && v[i] >= '0' && v[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < len && v[i] == '-')
        ++i;
    // A leading zero must stand alone. For 012 only the 0 is taken here, so the scan stops at
    // index 1 of 3 and the final comparison fails.
    if (i < len && v[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < len && v[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < len && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < len && (v[i] == '+' || v[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == len;
}

void csv_field(std::string& out, const char* v, size_t len)
{
    if (v == nullptr)
        return;
    // An empty string starts out as quoted, because the loop would find no character in it that
    // asks for quotes.
    bool quote = len == 0;
    for (size_t i = 0; i < len && !quote; ++i)
        quote = v[i] == ',' || v[i] == '"' || v[i] == '\r' || v[i] == '\n';
    if (!quote) {
        out.append(v, len);
        return;
    }
    out += '"';
    // Quotes are doubled inside the field: say "hi" becomes "say ""hi""".
    for (size_t i = 0; i < len; ++i) {
        if (v[i] == '"')
            out += '"';
        out += v[i];
    }
    out += '"';
}

void json_string(std::string& out, const char* v, size_t len)
{
    const auto* s = reinterpret_cast<const unsigned char*>(v);
    out += '"';
    for (size_t i = 0; i < len;) {
        uint32_t cp;
        size_t n = utf8_decode(s, len, i, cp);
        // Each undecodable byte gets its own replacement character, so two bad bytes in a row give
        // two.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20)
                append_hex(out, "\\u", cp, 4);
            else
                out.append(v + i, n);
        }
        i += n;
    }
    out += '"';
}

// The printer borrows `out`: it writes to the stream but neither flushes nor closes it, so the
// stream must stay open until end() has run.
std::unique_ptr<Printer> make_printer(Format f, const PrintOptions& o, FILE* out)
{
    switch (f) {
    case Format::Csv:
        return std::make_unique<CsvPrinter>(o.types, out);
    case Format::Json:
        return std::make_unique<JsonPrinter>(o.types, out);
    case Format::Table:
        break;
    }
    return std::make_unique<TablePrinter>(o, out);
}

} // namespace qshell
