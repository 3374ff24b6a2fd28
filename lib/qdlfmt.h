/*
 * Text of native values, for the backends that receive numbers, dates and
 * times in binary and hand them out as text: integers, scaled integers
 * (exact decimals), doubles and floats, dates, times and timestamps.  Every
 * function writes a NUL-terminated text into a buffer the caller sized with
 * the matching *_chars constant and answers the text's length; none
 * allocates or calls snprintf, so they serve the row path.  Header-only,
 * so that each backend stays a self-contained plug-in.
 */
#ifndef QUENDAL_QDLFMT_H
#define QUENDAL_QDLFMT_H

#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace qdlfmt {

// Buffer sizes, terminator included, derived from the types' limits.

// An integer of type T: its digits, a sign and the NUL.
template <class T> constexpr size_t int_chars = std::numeric_limits<T>::digits10 + 3;

// An integer of type T with `scale` digits after the point: the digits (at
// least scale + 1 of them, for the leading zero), sign, point and NUL.
template <class T> constexpr size_t scaled_chars(int scale)
{
    size_t digits = std::numeric_limits<T>::digits10 + 1;
    size_t need = static_cast<size_t>(scale > 0 ? scale : 0) + 1;
    return (digits > need ? digits : need) + 3;
}

// A double or float in fixed notation (see put_fixed): sign, the integer
// digits of the largest value, a point, and the fraction digits of the
// smallest (the zeros after the point and the significant digits), NUL.
template <class F> constexpr size_t
    fixed_chars = 1 + (std::numeric_limits<F>::max_exponent10 + 1) + 1 +
                  (-std::numeric_limits<F>::min_exponent10 + std::numeric_limits<F>::digits10 + 1) +
                  std::numeric_limits<F>::max_digits10 + 1;

// A double or float in the shortest text that reads back as the same
// value, with an exponent where that is shorter ("1e+300").
template <class F> constexpr size_t shortest_chars = std::numeric_limits<F>::max_digits10 + 10;

// "YYYY-MM-DD" (years 0 to 9999; a sign and more digits beyond, as many
// as an int holds), NUL.
constexpr size_t date_chars = 1 + 10 + 10;
static_assert(date_chars >= int_chars<int> - 1 + 6 + 1, "room for every int year");
// "HH:MM:SS" and up to 9 fraction digits after a point, NUL.
constexpr size_t time_chars = 8 + 1 + 9 + 1;
// A date, a blank and a time.
constexpr size_t timestamp_chars = date_chars - 1 + 1 + time_chars;

// The text of an integer.
template <class T> inline size_t put_int(char* buf, T value)
{
    static_assert(std::is_integral<T>::value, "integers only");
    char* end = std::to_chars(buf, buf + int_chars<T> - 1, value).ptr;
    *end = '\0';
    return static_cast<size_t>(end - buf);
}

// The text of an exact decimal given as its sign and its `n` digits (no
// leading zeros) with `scale` of them after the point: "12345", 2 ->
// "123.45"; "5", 2 -> "0.05"; "", 2 -> "0.00"; a scale of 0 or less gives
// the digits as they are ("" gives "0").  `buf` holds the digits, the
// zeros a short value needs before them, a sign, a point and the NUL.
inline size_t put_point(char* buf, bool negative, const char* digits, size_t n, int scale)
{
    size_t sc = static_cast<size_t>(scale > 0 ? scale : 0);
    char* out = buf;
    if (negative)
        *out++ = '-';
    if (n <= sc) {
        *out++ = '0';
        if (sc > 0) {
            *out++ = '.';
            memset(out, '0', sc - n);
            out += sc - n;
        }
        memcpy(out, digits, n);
        out += n;
    } else {
        memcpy(out, digits, n - sc);
        out += n - sc;
        if (sc > 0) {
            *out++ = '.';
            memcpy(out, digits + n - sc, sc);
            out += sc;
        }
    }
    *out = '\0';
    return static_cast<size_t>(out - buf);
}

// The text of an exact decimal stored as an integer with `scale` digits
// after the point: 12345, 2 -> "123.45"; -5, 2 -> "-0.05"; 0, 2 -> "0.00".
// A scale of 0 or less gives the integer itself.  `buf` holds
// scaled_chars<T>(scale) bytes.
template <class T> inline size_t put_scaled(char* buf, T value, int scale)
{
    if (scale <= 0)
        return put_int(buf, value);
    char digits[int_chars<T>];
    // The magnitude, written without its sign (the most negative value has
    // no positive twin in T).
    using U = typename std::make_unsigned<T>::type;
    bool negative = value < 0;
    U magnitude = negative ? static_cast<U>(0) - static_cast<U>(value) : static_cast<U>(value);
    char* dend = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    return put_point(buf, negative, digits, static_cast<size_t>(dend - digits), scale);
}

namespace detail {

// "nan" for every NaN: to_chars writes "-nan" for one with its sign bit
// set (0.0 / 0.0 on x86), a text no database reads as a number.
template <class F> inline bool put_nan(char* buf, F value, size_t* length)
{
    if (value == value)
        return false;
    memcpy(buf, "nan", 4);
    *length = 3;
    return true;
}

} // namespace detail

// The shortest text that reads back as `value` ("0.30000000000000004",
// "1e+300", "inf", "nan").
template <class F> inline size_t put_shortest(char* buf, F value)
{
    static_assert(std::is_floating_point<F>::value, "floating point only");
    size_t n;
    if (detail::put_nan(buf, value, &n))
        return n;
    char* end = std::to_chars(buf, buf + shortest_chars<F> - 1, value).ptr;
    *end = '\0';
    return static_cast<size_t>(end - buf);
}

// Fixed notation, never an exponent: the text "%f" gives (six fraction
// digits) where it reads back as the same value, otherwise as many
// fraction digits as it takes to read back the same: 2.5 -> "2.500000",
// 1.0 / 7 -> "0.14285714285714285", 1e-9 -> "0.000000001".  Infinities
// and NaN are "inf", "-inf" and "nan".  `buf` holds fixed_chars<F> bytes.
template <class F> inline size_t put_fixed(char* buf, F value)
{
    static_assert(std::is_floating_point<F>::value, "floating point only");
    size_t n;
    if (detail::put_nan(buf, value, &n))
        return n;
    char* last = buf + fixed_chars<F> - 1;
    std::to_chars_result r = std::to_chars(buf, last, value, std::chars_format::fixed, 6);
    F back;
    std::from_chars_result b = std::from_chars(buf, r.ptr, back);
    bool same = b.ec == std::errc() && b.ptr == r.ptr && back == value;
    if (!same)
        r = std::to_chars(buf, last, value, std::chars_format::fixed);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

namespace detail {

inline char* two(char* out, unsigned v)
{
    out[0] = static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

inline char* date(char* out, int year, unsigned month, unsigned day)
{
    if (year >= 0 && year <= 9999) {
        unsigned y = static_cast<unsigned>(year);
        out = two(out, y / 100);
        out = two(out, y % 100);
    } else {
        out = std::to_chars(out, out + int_chars<int> - 1, year).ptr;
    }
    *out++ = '-';
    out = two(out, month);
    *out++ = '-';
    return two(out, day);
}

inline char* time(char* out, unsigned hour, unsigned minute, unsigned second,
                  unsigned long fraction, int digits)
{
    out = two(out, hour);
    *out++ = ':';
    out = two(out, minute);
    *out++ = ':';
    out = two(out, second);
    // Finer than nanoseconds: the digits past the ninth are dropped.
    for (; digits > 9; --digits)
        fraction /= 10;
    if (fraction != 0 && digits > 0) {
        *out++ = '.';
        for (int i = digits - 1; i >= 0; --i) {
            out[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += digits;
    }
    return out;
}

} // namespace detail

// "YYYY-MM-DD".
inline size_t put_date(char* buf, int year, unsigned month, unsigned day)
{
    char* end = detail::date(buf, year, month, day);
    *end = '\0';
    return static_cast<size_t>(end - buf);
}

// "HH:MM:SS", and ".ffff" when `fraction` (in units of 10^-digits seconds,
// `digits` of them, at most nine written) is not zero: 13:05:09 with
// fraction 1234 of 4 digits -> "13:05:09.1234".
inline size_t put_time(char* buf, unsigned hour, unsigned minute, unsigned second,
                       unsigned long fraction = 0, int digits = 0)
{
    char* end = detail::time(buf, hour, minute, second, fraction, digits);
    *end = '\0';
    return static_cast<size_t>(end - buf);
}

// "YYYY-MM-DD HH:MM:SS[.ffff]".
inline size_t put_timestamp(char* buf, int year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second, unsigned long fraction = 0,
                            int digits = 0)
{
    char* out = detail::date(buf, year, month, day);
    *out++ = ' ';
    out = detail::time(out, hour, minute, second, fraction, digits);
    *out = '\0';
    return static_cast<size_t>(out - buf);
}

} // namespace qdlfmt

#endif /* QUENDAL_QDLFMT_H */
