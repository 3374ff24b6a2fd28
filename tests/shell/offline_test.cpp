// The shell's pieces without a terminal or a server: the statement splitter
// per dialect, the URL parser and the JSON number test.
#include "statements.h"
#include "url.h"
#include "format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The statements the shell sends for `text`.
std::vector<std::string> statements(const std::string& text, unsigned flags)
{
    // split yields pieces as offsets into `text`, and statement_text cuts the statement out of it.
    // Pieces with `send` unset, such as empty statements or bare comments, are left out, which is
    // why those cases expect an empty list.
    std::vector<std::string> out;
    for (const qshell::Piece& p : qshell::split(text, flags))
        if (p.send)
            out.push_back(qshell::statement_text(text, p));
    return out;
}

// `backend` picks the dialect, since the same text can split differently in each. `expected` holds
// the statements as sent: without the ending semicolon and the blanks around them, but with their
// comments.
struct SplitCase {
    const char* what;
    const char* backend;
    std::string text;
    std::vector<std::string> expected;
};

// Tells whether a semicolon ends a statement or belongs to it. The same text is tried under
// different dialects where they disagree, as with backslashes, nested comments and BEGIN blocks.
TEST(ShellSplitter, EndsStatementsOnlyOutsideQuotesCommentsAndBodies)
{
    // Some cases turn on one detail. On mysql '#' hides the first semicolon, while "--" without a
    // blank after it starts no comment, so "2--1" stays whole. On pgsql a plain string ends at the
    // quote after a backslash; an E string does not. In the trigger, CASE has an END of its own
    // that must not close the body, and in the procedure neither may END IF. A BEGIN that starts a
    // statement opens no block. The surplus ")" in "SELECT (1))" must not upset the count of
    // parentheses, or the semicolon after it would be missed.
    const SplitCase cases[] = {
        {"two on a line", "sqlite3", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"last without ;", "sqlite3", "SELECT 1;\nSELECT 2\n", {"SELECT 1", "SELECT 2"}},
        {"empty statements and blanks", "sqlite3", " ;;\n ; \n", {}},
        {"comment only", "pgsql", "-- nothing;\n/* ; */\n", {}},
        {"; in every quote",
         "sqlite3",
         "SELECT ';', \";\", `;`, [;] -- ;\n;",
         {"SELECT ';', \";\", `;`, [;] -- ;"}},
        {"doubled quote", "firebird", "SELECT 'it''s;'; SELECT 2", {"SELECT 'it''s;'", "SELECT 2"}},
        {"dollar body",
         "pgsql",
         "CREATE FUNCTION f() RETURNS int AS $$ BEGIN; RETURN 1; END $$ LANGUAGE plpgsql; SELECT 1",
         {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN; RETURN 1; END $$ LANGUAGE plpgsql",
          "SELECT 1"}},
        {"tagged dollar body holding $$",
         "pgsql",
         "SELECT $f$ a $$ ; $f$; SELECT 2",
         {"SELECT $f$ a $$ ; $f$", "SELECT 2"}},
        {"E string on pgsql",
         "pgsql",
         "SELECT E'it\\'s;'; SELECT 2",
         {"SELECT E'it\\'s;'", "SELECT 2"}},
        {"backslash is plain in a pgsql string",
         "pgsql",
         "SELECT 'a\\'; SELECT 2",
         {"SELECT 'a\\'", "SELECT 2"}},
        {"backslash escapes on mysql",
         "mysql",
         "SELECT 'it\\'s;'; SELECT \"\\\";\"; SELECT 3",
         {"SELECT 'it\\'s;'", "SELECT \"\\\";\"", "SELECT 3"}},
        {"mysql comments",
         "mysql",
         "SELECT 1 # a;\n; SELECT 2--1;",
         {"SELECT 1 # a;", "SELECT 2--1"}},
        {"mysql runs /*! */",
         "mysql",
         "/*!40101 SET NAMES utf8 */;",
         {"/*!40101 SET NAMES utf8 */"}},
        {"nested comments on pgsql",
         "pgsql",
         "/* a /* b; */ c; */ SELECT 1; SELECT 2",
         {"/* a /* b; */ c; */ SELECT 1", "SELECT 2"}},
        {"flat comments on sqlite",
         "sqlite3",
         "/* a /* b */ SELECT 1; SELECT 2",
         {"/* a /* b */ SELECT 1", "SELECT 2"}},
        {"sqlite trigger body",
         "sqlite3",
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  INSERT INTO u VALUES (1);\n"
         "  UPDATE u SET a = CASE WHEN a > 1 THEN 0 ELSE a END;\nEND;\nSELECT 1;",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  INSERT INTO u VALUES (1);\n"
          "  UPDATE u SET a = CASE WHEN a > 1 THEN 0 ELSE a END;\nEND",
          "SELECT 1"}},
        {"BEGIN alone is a transaction",
         "sqlite3",
         "BEGIN; SELECT 1; END;",
         {"BEGIN", "SELECT 1", "END"}},
        {"mysql procedure with END IF",
         "mysql",
         "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; SELECT 2; END; CALL p();",
         {"CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; SELECT 2; END", "CALL p()"}},
        {"firebird block",
         "firebird",
         "EXECUTE BLOCK AS BEGIN IF (1 = 1) THEN BEGIN EXIT; END END; SELECT 1 FROM x;",
         {"EXECUTE BLOCK AS BEGIN IF (1 = 1) THEN BEGIN EXIT; END END", "SELECT 1 FROM x"}},
        {"function without a body block",
         "mysql",
         "CREATE FUNCTION f() RETURNS INT RETURN 1; SELECT 1",
         {"CREATE FUNCTION f() RETURNS INT RETURN 1", "SELECT 1"}},
        {"a table named like a kind",
         "sqlite3",
         "CREATE TABLE trigger_log (a); CREATE TABLE x (b);",
         {"CREATE TABLE trigger_log (a)", "CREATE TABLE x (b)"}},
        {"; inside parentheses",
         "pgsql",
         "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); DELETE FROM v); "
         "SELECT (1)) ; SELECT 2",
         {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); DELETE FROM v)",
          "SELECT (1))", "SELECT 2"}},
        {"oracle q-quotes",
         "oracle",
         "SELECT q'[a;']' FROM dual; SELECT 2",
         {"SELECT q'[a;']' FROM dual", "SELECT 2"}},
        {"an open quote keeps the rest",
         "sqlite3",
         "SELECT 'a; SELECT 2;",
         {"SELECT 'a; SELECT 2;"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(statements(c.text, qshell::dialect_flags(c.backend)), c.expected);
    }
}

// What the interactive shell relies on: fed line by line, the same ends
// come out, and what stays open is known for the prompt.
TEST(ShellSplitter, LineByLineGivesTheSameEndsAndTellsWhatIsOpen)
{
    const struct {
        const char* backend;
        std::string text;
        qdlsql::Open open;
        bool block;
    } cases[] = {
        {"pgsql", "SELECT $$a;\nb", qdlsql::Open::dollar, false},
        {"mysql", "SELECT 'it\\'s\n", qdlsql::Open::quote, false},
        {"pgsql", "SELECT 1 /* a\n/* b */\n", qdlsql::Open::block_comment, false},
        {"sqlite3", "CREATE TRIGGER t AFTER INSERT ON x BEGIN\nSELECT 1;\n", qdlsql::Open::none,
         true},
        {"sqlite3", "SELECT 1;\nSELECT 2; SELECT\n", qdlsql::Open::none, false},
        {"sqlite3", "SELECT (1;\n", qdlsql::Open::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned flags = qshell::dialect_flags(c.backend);
        std::vector<size_t> whole, lines;
        // split also returns the unfinished rest as a piece, while feed reports real ends alone,
        // so a piece reaching the end of the text counts just when its last byte is ';'. For
        // "SELECT 1;\nSELECT 2; SELECT\n" the ends are 9 and 19; the rest, ending at 27 on a
        // newline, is dropped.
        for (const qshell::Piece& p : qshell::split(c.text, flags))
            if (p.end < c.text.size() || (!c.text.empty() && c.text[p.end - 1] == ';'))
                whole.push_back(p.end);
        // One Splitter takes all the lines, since quotes, comments and blocks carry over from one
        // line to the next.
        qshell::Splitter s(flags);
        size_t at = 0;
        while (at < c.text.size()) {
            size_t nl = c.text.find('\n', at);
            // A line is fed with its newline, which a "--" or '#' comment needs in order to end. A
            // last line without one takes what is left.
            size_t end = nl == std::string::npos ? c.text.size() : nl + 1;
            // The ends passed to the callback count from the start of everything fed, not of the
            // current line, so they compare directly with those of split.
            s.feed(c.text.data() + at, end - at, [&](size_t e) { lines.push_back(e); });
            at = end;
        }
        EXPECT_EQ(lines, whole);
        // The casts make a failure print plain numbers, as a scoped enum has no conversion of its
        // own.
        EXPECT_EQ(static_cast<int>(s.open()), static_cast<int>(c.open));
        EXPECT_EQ(s.in_block(), c.block);
    }
}

// The MySQL client's DELIMITER: only the chosen text ends a statement,
// and only outside quotes and comments.
TEST(ShellSplitter, AUserDelimiterReplacesTheSemicolon)
{
    // "//" stands here in a quote, in a comment and twice in the open. Just the last two end a
    // statement, while the semicolons are ordinary text.
    const std::string text = "SELECT 1; SELECT '//' /* // */ //\nEND; END //\nSELECT 3";
    qshell::Splitter s(qshell::dialect_flags("mysql"));
    s.set_delimiter("//");
    std::vector<std::string> got;
    size_t from = 0;
    // feed reports offsets alone, so the callback builds the Piece itself. `e` lies just past the
    // delimiter; end_len 2 tells statement_text how many bytes to leave off, and `from` carries
    // the start of the next statement over to the next call.
    s.feed(text.data(), text.size(), [&](size_t e) {
        qshell::Piece p;
        p.begin = p.code_begin = from;
        p.end = e;
        p.ended = true;
        p.end_len = 2;
        // Steps over the blanks left behind the previous delimiter. The loop needs no bound
        // because each statement in this text has code before its delimiter.
        while (text[p.code_begin] == '\n' || text[p.code_begin] == ' ')
            ++p.code_begin;
        got.push_back(qshell::statement_text(text, p));
        from = e;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"SELECT 1; SELECT '//' /* // */", "END; END"}));
    // "SELECT 3" has no delimiter, so no end was reported for it; has_code tells that a statement
    // is still waiting.
    EXPECT_TRUE(s.has_code());
}

struct UrlCase {
    const char* url;
    bool ok;
    const char* backend;
    std::optional<std::string> host, port, user;
    std::string database;
    const char* error; // part of the message when !ok
};

TEST(ShellUrl, PartsAreDecodedAndHostileValuesRefused)
{
    using std::nullopt;
    // Parts are split first and decoded afterwards, so "u%40x@" gives the user "u@x" and
    // "%2Ftmp%2Fs1" a host with slashes in it. For firebird the first slash ends the host and the
    // second begins an absolute path; an odbc URL has its data source name where others have the
    // host. Blanks are fine in a database name but refused in a host, and a port must be all
    // digits and not empty.
    const UrlCase cases[] = {
        {"postgresql://clerk@db.example:5432/shop", true, "pgsql", "db.example", "5432", "clerk",
         "shop", ""},
        {"postgres://localhost/shop", true, "pgsql", "localhost", nullopt, nullopt, "shop", ""},
        {"postgresql://%2Ftmp%2Fs1/shop", true, "pgsql", "/tmp/s1", nullopt, nullopt, "shop", ""},
        {"mysql://u%40x@[::1]:3306/db", true, "mysql", "::1", "3306", "u@x", "db", ""},
        {"mariadb://h", true, "mysql", "h", nullopt, nullopt, "", ""},
        {"sqlite:///var/lib/x.db", true, "sqlite3", nullopt, nullopt, nullopt, "/var/lib/x.db", ""},
        {"sqlite://rel.db", true, "sqlite3", nullopt, nullopt, nullopt, "rel.db", ""},
        {"firebird://sysdba@h:3050//var/db/t.fdb", true, "firebird", "h", "3050", "sysdba",
         "/var/db/t.fdb", ""},
        {"odbc://qdl_mariadb", true, "odbc", nullopt, nullopt, nullopt, "qdl_mariadb", ""},
        {"odbc://u@My%20DSN", true, "odbc", nullopt, nullopt, "u", "My DSN", ""},
        // A database name that tries to add settings stays one name.
        {"postgresql://h/shop%20host%3Devil%20port%3D1", true, "pgsql", "h", nullopt, nullopt,
         "shop host=evil port=1", ""},
        {"postgresql://u%27%20host%3D%27x@h/db", true, "pgsql", "h", nullopt, "u' host='x", "db",
         ""},
        {"postgresql://u:secret@h/db", false, "", nullopt, nullopt, nullopt, "", "password"},
        {"postgresql://h/db%00x", false, "", nullopt, nullopt, nullopt, "", "control character"},
        {"postgresql://h/db%0Ahost=x", false, "", nullopt, nullopt, nullopt, "", "control"},
        {"postgresql://h/db%2", false, "", nullopt, nullopt, nullopt, "", "%-escape"},
        {"postgresql://h:54x/db", false, "", nullopt, nullopt, nullopt, "", "port"},
        {"postgresql://h:/db", false, "", nullopt, nullopt, nullopt, "", "port"},
        {"postgresql://h%20port%3D1/db", false, "", nullopt, nullopt, nullopt, "", "host"},
        {"postgresql://h'x/db", false, "", nullopt, nullopt, nullopt, "", "host"},
        {"gopher://h/db", false, "", nullopt, nullopt, nullopt, "", "unknown URL scheme"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        // Holds for the refused cases as well, "gopher" among them: looks_like_url goes by the
        // shape, and parse_url judges scheme and parts.
        ASSERT_TRUE(qshell::looks_like_url(c.url));
        qshell::Target t;
        std::string error;
        bool ok = qshell::parse_url(c.url, t, error);
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // After a refusal the contents of the target are not looked at.
            continue;
        }
        EXPECT_EQ(t.backend, c.backend);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.user, c.user);
        EXPECT_EQ(t.database, c.database);
    }
    // A file name, a path with a slash before the "://", a lone dash and a scheme that begins with
    // a digit are not taken for URLs.
    for (const char* not_url : {"report.sql", "./x://y", "-", "1ab://x"})
        EXPECT_FALSE(qshell::looks_like_url(not_url)) << not_url;

    qshell::Target t;
    std::string error;
    ASSERT_TRUE(qshell::parse_url("mysql://h/db?tls=always&connect_timeout=5", t, error));
    ASSERT_EQ(t.options.size(), 2u);
    // Options keep the order they have in the query, so the second pair is connect_timeout.
    EXPECT_EQ(t.options[1], std::make_pair(std::string("connect_timeout"), std::string("5")));
}

TEST(ShellFormat, JsonNumbersAndDisplayWidths)
{
    for (const char* n : {"0", "-1", "42", "1.50", "-0.5e-3", "6E+10"})
        EXPECT_TRUE(qshell::json_number(n, strlen(n))) << n;
    // These fail by JSON's grammar even where other readers take them for numbers: no leading
    // zeros or plus sign, digits on both sides of the point and after the exponent. "1 " fails
    // because the whole given length has to match.
    for (const char* n : {"", "-", "007", "1.", ".5", "1e", "NaN", "Infinity", "+1", "1 ", "0x10"})
        EXPECT_FALSE(qshell::json_number(n, strlen(n))) << n;

    // A program starts in the "C" locale, where the UTF-8 texts below would not be read as
    // characters, so the test stops if the locale is missing.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Widths are columns, not bytes or characters: the second text has 4 bytes in 3 columns, the
    // two wide characters of the third take 2 columns each, and the combining accent in the fourth
    // adds none.
    const struct {
        const char* text;
        size_t width;
    } widths[] = {
        {"abc", 3}, {"Zo\xc3\xab", 3}, {"\xe6\x97\xa5\xe6\x9c\xac", 4}, {"e\xcc\x81", 1}, {"", 0}};
    for (const auto& w : widths)
        EXPECT_EQ(qshell::display_width(w.text), w.width) << w.text;
}

} // namespace
