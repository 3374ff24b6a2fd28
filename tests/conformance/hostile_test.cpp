/*
 * Hostile and odd input on every row: a NUL byte inside a text or a value,
 * quotes, backslashes and invalid UTF-8 through escaping, values that need
 * every digit, and connection settings that carry the client library's
 * own syntax.  Nothing may be cut, changed or run behind the caller's back:
 * a value is read back byte for byte or refused, never altered.
 */
#include "fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace qdltest;

namespace {

using Hostile = RowTest;

// Escapes `v` on `h`: the literal's inside, or nullopt when refused (with
// the code in *rc).
std::optional<std::string> escaped(qdl_t* h, const std::string& v, int* rc)
{
    std::vector<char> buf(v.size() * 2 + 1);
    unsigned long len = buf.size();
    *rc = qdl_escape(h, v.data(), v.size(), buf.data(), &len);
    if (*rc < 0)
        return std::nullopt;
    return std::string(buf.data(), len);
}

TEST_P(Hostile, NulInsideATextRunsNothingOrAll)
{
    const Context& c = GetParam();
    std::string t = table("nul");
    fresh_table(t, "id " + c.int_type);
    exec_all({"INSERT INTO " + t + " VALUES (1)", "INSERT INTO " + t + " VALUES (2)"});
    // Stopped at the NUL, this would delete every row.
    const std::string text = "DELETE FROM " + t + std::string(1, '\0') + " WHERE id = 1";
    int rc = qdl_query(conn_, text.data(), text.size());
    if (c.nul_in_text_sent) {
        // Sent whole: the server judges it (a NUL is no SQL).
        if (rc == 0)
            drain(conn_);
    } else {
        EXPECT_EQ(rc, -QDL_ERR_PARAM) << "refused before anything is sent";
    }
    EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM " + t), Value("2")) << "no row was deleted";
}

TEST_P(Hostile, EscapedValuesReadBackByteForByteOrAreRefused)
{
    const Context& c = GetParam();
    std::string t = table("escv");
    fresh_table(t, "id " + c.int_type + ", s " + c.text_type);
    const std::string values[] = {
        "it's",
        "\\",
        "\\'",
        "'; DELETE FROM " + t + "; --",
        "a\\\\'b''c",
        "\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", // é 日本
        "\xff\xfe",                          // not UTF-8
        "\xc3\x28",                          // a broken two-byte sequence
        std::string("nul\0inside", 10),
    };
    int id = 0;
    for (const std::string& v : values) {
        SCOPED_TRACE(testing::PrintToString(v));
        ++id;
        int rc = 0;
        auto lit = escaped(conn_, v, &rc);
        if (!lit) {
            // Refused: recoverable, and for a NUL that is the answer unless
            // the backend carries NULs.
            EXPECT_GT(qdl_error_type(conn_, rc), 0);
            if (v.find('\0') != std::string::npos) {
                EXPECT_FALSE(c.nul_in_escape) << "this row carries NULs";
                EXPECT_EQ(rc, -QDL_ERR_PARAM) << "a value that cannot be carried";
            }
            continue;
        }
        if (v.find('\0') != std::string::npos) {
            EXPECT_TRUE(c.nul_in_escape) << "a NUL was escaped: it must travel whole";
        }
        std::string sql =
            "INSERT INTO " + t + " VALUES (" + std::to_string(id) + ", '" + *lit + "')";
        std::vector<Result> out;
        rc = run(conn_, sql, out);
        if (rc < 0) {
            EXPECT_EQ(qdl_error_type(conn_, rc), 1) << describe(conn_, rc);
            continue;
        }
        Value back = scalar(conn_, "SELECT s FROM " + t + " WHERE id = " + std::to_string(id));
        EXPECT_EQ(back, Value(v)) << "changed on the way";
    }
    // Nothing deleted, nothing added but the values.
    Value n = scalar(conn_, "SELECT count(*) FROM " + t);
    ASSERT_TRUE(n.has_value());
    EXPECT_LE(std::atoi(n->c_str()), id);
}

TEST_P(Hostile, NumbersReadBackWithEveryDigit)
{
    const Context& c = GetParam();
    std::string t = table("digits");
    fresh_table(t, "id " + c.int_type + ", d " + c.real_type + ", b " + c.bigint_type);
    const struct {
        const char* literal;
        double value;
    } doubles[] = {
        {"0.1", 0.1},
        {"0.2", 0.2},
        {"0.14285714285714285", 1.0 / 7},
        {"1e-9", 1e-9},
        // -2^64 with 17 significant digits (Firebird reads no more than 18).
        {"-1.8446744073709552e19", -18446744073709551615.0},
        {"123456789.125", 123456789.125},
    };
    int id = 0;
    for (const auto& d : doubles)
        ok("INSERT INTO " + t + " (id, d) VALUES (" + std::to_string(++id) + ", " + d.literal +
           ")");
    // The double as it should read back: exactly, or rounded to the digits
    // the row's client can give.
    auto expected = [&](double v) {
        if (c.real_digits >= 17)
            return v;
        char text[64];
        snprintf(text, sizeof text, "%.*g", c.real_digits, v);
        return std::strtod(text, nullptr);
    };
    id = 0;
    for (const auto& d : doubles) {
        Value v = scalar(conn_, "SELECT d FROM " + t + " WHERE id = " + std::to_string(++id));
        ASSERT_TRUE(v.has_value()) << d.literal;
        EXPECT_EQ(std::strtod(v->c_str(), nullptr), expected(d.value))
            << d.literal << " read as " << *v;
    }
    // A sum that is not 0.3.
    Value sum =
        scalar(conn_, "SELECT a.d + b.d FROM " + t + " a, " + t + " b WHERE a.id = 1 AND b.id = 2");
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(std::strtod(sum->c_str(), nullptr), expected(0.1 + 0.2)) << "read as " << *sum;
    // The widest integers.
    for (const char* b : {"9223372036854775807", "-9223372036854775808"}) {
        ok("DELETE FROM " + t);
        ok("INSERT INTO " + t + " (id, b) VALUES (1, " + b + ")");
        EXPECT_EQ(scalar(conn_, "SELECT b FROM " + t), Value(b));
    }
}

TEST_P(Hostile, ConnectionSettingsWithTheClientsSyntaxAreRefused)
{
    for (const auto& [what, change] : GetParam().hostile_params) {
        SCOPED_TRACE(what);
        Params p = params_;
        change(p);
        Conn conn;
        int rc = conn.open(p);
        if (rc == 0) {
            if (GetParam().prepare)
                GetParam().prepare(conn);
            rc = conn.bind(p);
        }
        EXPECT_EQ(rc, -QDL_ERR_PARAM) << describe(conn, rc);
    }
}

QDL_ROWS(Hostile);

} // namespace
