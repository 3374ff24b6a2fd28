// The header-only helpers the core and the backends share: the SQL scanner
// (placeholders and statement ends by dialect) and the text of native
// values (qdlfmt).
#include "qdlfmt.h"
#include "qdlsql.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Each row scans one whole text under its own flags. A semicolon alone does not make a text
// several statements: "SELECT ?; " and a semicolon followed only by a comment stay false, and just
// "SELECT 1; SELECT ?" has code after it and is true.
TEST(SqlScanner, PlaceholdersAndStatementEndsByDialect)
{
    const unsigned my = QDLDRV_SQL_BACKSLASH | QDLDRV_SQL_BACKTICK | QDLDRV_SQL_HASH_COMMENT;
    const unsigned pg = QDLDRV_SQL_DOLLAR | QDLDRV_SQL_ESTRING | QDLDRV_SQL_NESTED;
    const unsigned ms = QDLDRV_SQL_BRACKET;
    const unsigned ora = QDLDRV_SQL_QQUOTE;
    struct Case {
        const char* text;
        unsigned flags;
        unsigned long placeholders;
        bool several;
    } cases[] = {
        {"SELECT ?", 0, 1, false},
        {"SELECT ?, ?;", 0, 2, false},
        {"SELECT ?; ", 0, 1, false},
        {"SELECT 1; SELECT ?", 0, 1, true},
        {"SELECT '?', \"?\", ? -- ?\n", 0, 1, false},
        {"SELECT /* ? ; */ ?", 0, 1, false},
        {"SELECT 'it''s ?', ?", 0, 1, false},
        {"SELECT ';' ; -- after\n", 0, 0, false},
        // Backslashes escape only where the dialect says so.
        {"SELECT 'a\\', ?", 0, 1, false},
        {"SELECT 'a\\', ?", my, 0, false}, // the text goes on
        {"SELECT 'a\\'', ?", my, 1, false},
        {"SELECT `?`, ? # ?\n", my, 1, false},
        {"SELECT `?`, ?", 0, 2, false},
        {"SELECT E'a\\' ?', ?", pg, 1, false},
        {"SELECT 'a\\', ?", pg, 1, false},
        {"SELECT $$ ? ; $$, ?", pg, 1, false},
        {"SELECT $t$ $$ ? $t$, ?", pg, 1, false},
        {"SELECT $1, ?", pg, 1, false}, // $1 is no dollar quote
        {"SELECT a$b$ , ?", pg, 1, false},
        {"SELECT /* /* ? */ ? */ ?", pg, 1, false},
        {"SELECT /* /* ? */ ? */ ?", 0, 2, false},
        {"SELECT [?], ?", ms, 1, false},
        {"SELECT [a]]?], ?", ms, 1, false},
        {"SELECT 'open ?", 0, 0, false},
        {"SELECT Q'{?'}' AS a, ? FROM DUAL", ora, 1, false},
        {"SELECT q'[a'b ?]', nq'!?'!', ?", ora, 1, false},
        {"SELECT q'[?]'], ?", ora, 1, false}, // closed at the first ]'
        {"SELECT q'[?', ?", 0, 1, false},     // without the flag: a plain text
        {"SELECT aq'[?]', ?", ora, 1, false}, // aq is a name: plain text '[?]'
        {"SELECT q'", ora, 0, false},
        // A comment separates like a blank: what follows it opens as it
        // would after a blank, whatever stood before the comment.
        {"SELECT/**/$$ ? $$, ?", pg, 1, false},
        {"SELECT--x\n$$ ? $$, ?", pg, 1, false},
        {"SELECT e/**/'\\', ?", pg, 1, false}, // no E'...' text: the backslash is plain
        {"SELECT/**/q'[it's]', ?", ora, 1, false},
        {"SELECT 1 #x\n$$ ? $$, ?", pg | QDLDRV_SQL_HASH_COMMENT, 1, false},
    };
    for (const Case& c : cases) {
        // The checks below do not stop the loop, so the trace is what ties a failure to its text.
        SCOPED_TRACE(c.text);
        qdlsql::Shape s = qdlsql::shape(c.text, strlen(c.text), c.flags);
        EXPECT_EQ(s.placeholders, c.placeholders);
        EXPECT_EQ(s.several, c.several);
    }
}

// One scanner reads several pieces in turn and carries its state from each call to the next, so
// the order of the feeds matters: every expectation rests on what the earlier lines left open.
TEST(SqlScanner, WhatStaysOpenAcrossLines)
{
    qdlsql::Scanner scan(QDLDRV_SQL_DOLLAR | QDLDRV_SQL_NESTED);
    std::string code;
    auto feed = [&](const std::string& line) {
        // The index handed to the callback counts from the start of the current piece, not of all
        // the input, so it is looked up in this line only.
        scan.scan(line.data(), line.size(), [&](size_t i) { code += line[i]; });
    };
    feed("SELECT 'a\n");
    EXPECT_EQ(scan.open(), qdlsql::Open::quote);
    feed("b' AS x, $body$\n");
    EXPECT_EQ(scan.open(), qdlsql::Open::dollar);
    EXPECT_EQ(scan.tag(), "$body$");
    // The first semicolon is still inside the dollar text, which the tag then closes. Two comments
    // are opened here, so the next line needs two closing marks before its code goes on.
    feed("; $body$ /* /*\n");
    EXPECT_EQ(scan.open(), qdlsql::Open::block_comment);
    feed("*/ */ -- x\n");
    EXPECT_EQ(scan.open(), qdlsql::Open::none);
    feed(";");
    // The first semicolon found must also be the last byte; one reported from inside the dollar
    // text would be found earlier.
    EXPECT_EQ(code.find(';'), code.size() - 1) << "only the last ';' is code: " << code;
}

TEST(ValueText, IntegersAndScaledIntegers)
{
    // Sized for scale 20, the largest in the table: "0." and twenty digits, with room for the
    // terminator.
    char buf[qdlfmt::scaled_chars<int64_t>(20)];
    // The smallest value has no positive counterpart in its type, so a plain negation before
    // writing the digits would overflow.
    EXPECT_EQ(std::string(buf, qdlfmt::put_int(buf, INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(std::string(buf, qdlfmt::put_int<int16_t>(buf, -32768)), "-32768");
    // The scale counts the digits after the point: -5 at scale 2 is filled up to -0.05. A negative
    // scale adds no zeros, so -12 at -1 stays -12.
    struct Case {
        int64_t value;
        int scale;
        const char* text;
    } cases[] = {
        {12345, 2, "123.45"},
        {-5, 2, "-0.05"},
        {0, 2, "0.00"},
        {7, 0, "7"},
        {-12, -1, "-12"},
        {INT64_MIN, 4, "-922337203685477.5808"},
        {1, 20, "0.00000000000000000001"},
    };
    for (const Case& c : cases) {
        size_t n = qdlfmt::put_scaled(buf, c.value, c.scale);
        EXPECT_EQ(std::string(buf, n), c.text);
        EXPECT_EQ(buf[n], '\0');
    }
}

// The fixed form keeps six fraction digits where they read back as the same value and takes more
// where they do not: 1e-9 would become 0.000000, so nine digits are written.
TEST(ValueText, DoublesInFixedAndShortestForm)
{
    char buf[qdlfmt::fixed_chars<double>];
    struct Case {
        double value;
        const char* fixed;
        const char* shortest;
    } cases[] = {
        {2.5, "2.500000", "2.5"},       {1.0 / 7, "0.14285714285714285", "0.14285714285714285"},
        {1e-9, "0.000000001", "1e-09"}, {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {-0.25, "-0.250000", "-0.25"},  {1e22, "10000000000000000000000.000000", "1e+22"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(buf, qdlfmt::put_fixed(buf, c.value)), c.fixed);
        EXPECT_EQ(std::string(buf, qdlfmt::put_shortest(buf, c.value)), c.shortest);
    }
    // The extremes fit their buffers and read back.
    for (double v : {DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_TRUE_MIN}) {
        size_t n = qdlfmt::put_fixed(buf, v);
        // Stops before strtod, which needs the terminator inside the buffer. DBL_MAX has 309
        // integer digits, and the first nonzero digit of DBL_TRUE_MIN is the 324th after the
        // point.
        ASSERT_LT(n, sizeof buf);
        EXPECT_EQ(strtod(buf, nullptr), v) << buf;
    }
    // Every NaN reads "nan", whatever its sign bit (0.0 / 0.0 sets it on
    // x86): "-nan" is no number any database reads.
    volatile double zero = 0.0;
    // The volatile operand keeps the division at run time, so the sign is the processor's own;
    // copysign then gives both signs on any machine.
    for (double nan : {zero / zero, std::copysign(NAN, -1.0), std::copysign(NAN, 1.0)}) {
        EXPECT_EQ(std::string(buf, qdlfmt::put_fixed(buf, nan)), "nan");
        EXPECT_EQ(std::string(buf, qdlfmt::put_shortest(buf, nan)), "nan");
    }
    EXPECT_EQ(std::string(buf, qdlfmt::put_shortest(buf, -HUGE_VAL)), "-inf");
    char fbuf[qdlfmt::fixed_chars<float>];
    EXPECT_EQ(std::string(fbuf, qdlfmt::put_fixed(fbuf, 0.1f)), "0.100000");
    // Digits are chosen to read back as a float; widened to double first, this value would need
    // many more.
    EXPECT_EQ(std::string(fbuf, qdlfmt::put_fixed(fbuf, 1.0f / 3)), "0.33333334");
    size_t n = qdlfmt::put_fixed(fbuf, -FLT_MAX);
    EXPECT_LT(n, sizeof fbuf);
}

TEST(ValueText, DatesTimesAndTimestamps)
{
    char buf[qdlfmt::timestamp_chars];
    EXPECT_EQ(std::string(buf, qdlfmt::put_date(buf, 7, 1, 2)), "0007-01-02");
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 13, 5, 9)), "13:05:09");
    // The last two arguments are the fraction as a whole number and its count of digits, so 3 with
    // three digits is padded to .003.
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 13, 5, 9, 1234, 4)), "13:05:09.1234");
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 13, 5, 9, 3, 3)), "13:05:09.003");
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 0, 0, 0, 0, 4)), "00:00:00")
        << "no zero fraction";
    EXPECT_EQ(std::string(buf, qdlfmt::put_timestamp(buf, 2024, 2, 29, 23, 59, 58, 999999999, 9)),
              "2024-02-29 23:59:58.999999999");
    EXPECT_EQ(std::string(buf, qdlfmt::put_timestamp(buf, 9999, 12, 31, 0, 0, 0)),
              "9999-12-31 00:00:00");
    // Years of every size an int holds fit the buffer; fractions finer than
    // nanoseconds are cut to nine digits.
    char date[qdlfmt::date_chars];
    EXPECT_EQ(std::string(date, qdlfmt::put_date(date, INT_MIN, 1, 2)), "-2147483648-01-02");
    EXPECT_EQ(std::string(date, qdlfmt::put_date(date, 1234567890, 1, 2)), "1234567890-01-02");
    EXPECT_EQ(
        std::string(buf, qdlfmt::put_timestamp(buf, INT_MAX, 12, 31, 23, 59, 59, 999999999, 9)),
        "2147483647-12-31 23:59:59.999999999");
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 1, 2, 3, 123456789012UL, 12)),
              "01:02:03.123456789");
    // 999 of twelve digits is less than one nanosecond: it is cut to zero, not rounded up, and a
    // zero fraction is left out.
    EXPECT_EQ(std::string(buf, qdlfmt::put_time(buf, 1, 2, 3, 999UL, 12)), "01:02:03")
        << "no digit left in nine";
}

} // namespace
