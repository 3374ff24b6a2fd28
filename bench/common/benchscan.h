/*
 * The library side of the benchmarks, the same for every backend: a scan
 * reading every field through the public API as pointer and length, the
 * `SELECT 1` loop, the parameter and escaped-text insert loops, and the
 * small helpers the programs share.
 */
#ifndef QUENDAL_BENCHSCAN_H
#define QUENDAL_BENCHSCAN_H

#include <quendal/api.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qdlbench {

// Folded from the values read, so that the reads are not optimised away.
inline volatile unsigned long scan_sink;

// Fetches the rows of `r` to the end, adding each field's length and first
// byte to `total`; returns the rows read.
inline long read_rows(qdl_result_t* r, unsigned long& total)
{
    unsigned long cols = qdl_column_count(r);
    long n = 0;
    while (qdl_row_fetch(r) == QDL_ROW_NEXT) {
        for (unsigned long c = 0; c < cols; ++c) {
            const char* v = qdl_field_value(r, c);
            total += qdl_field_length(r, c) + (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
        }
        ++n;
    }
    return n;
}

// Runs `sql` on a bound connection and reads its first result with
// read_rows(), then the text to its end; the number of rows, or -1 when it
// gives no row set.  `chunk` is passed to qdl_result.
inline long scan_library(qdl_t* h, const char* sql, unsigned long chunk)
{
    if (qdl_query(h, sql, 0) < 0)
        return -1;
    qdl_result_t* r = nullptr;
    if (qdl_result(h, &r, nullptr, chunk) != QDL_RES_ROWS)
        return -1;
    unsigned long total = 0;
    long n = read_rows(r, total);
    qdl_result_finish(r);
    scan_sink = total;
    if (qdl_result(h, &r, nullptr, chunk) != QDL_RES_DONE)
        return -1;
    return n;
}

// Ends the program: what failed, and why.
[[noreturn]] inline void die(const char* what, const char* why = "")
{
    fprintf(stderr, "bench: %s failed%s%s\n", what, *why != '\0' ? ": " : "", why);
    exit(1);
}

// The value of an environment variable the benchmark needs (the servers'
// settings); ends the program when it is unset.
inline const char* need(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr) {
        fprintf(stderr, "%s is not set (start the servers with scripts/servers.sh)\n", name);
        exit(1);
    }
    return v;
}

// Reads every result of the text in progress on `h` to its end; ends the
// program when one fails.
inline void lib_drain(qdl_t* h, const char* what)
{
    qdl_result_t* r = nullptr;
    int rc;
    while ((rc = qdl_result(h, &r, nullptr, 0)) > QDL_RES_DONE)
        if (r != nullptr)
            qdl_result_finish(r);
    if (rc < 0)
        die(what, qdl_error(h, rc));
}

// Sends `sql` and reads it to its end.
inline void lib_exec(qdl_t* h, const char* sql)
{
    int rc = qdl_query(h, sql, 0);
    if (rc < 0)
        die(sql, qdl_error(h, rc));
    lib_drain(h, sql);
}

// The text `sql` (one row of one value) sent `loops` times, each read to
// its end.
inline void lib_select1(qdl_t* h, const char* sql, long loops)
{
    for (long i = 0; i < loops; ++i)
        if (scan_library(h, sql, 0) != 1)
            die("library select 1", qdl_error(h, -1));
}

// `count` single-row INSERTs of (i, name) with the one text `sql`, its two
// placeholders bound through qdl_query_params.
inline void lib_insert(qdl_t* h, const char* sql, long count, const char* name)
{
    char id[24];
    const char* values[2] = {id, name};
    for (long i = 0; i < count; ++i) {
        snprintf(id, sizeof id, "%ld", i);
        int rc = qdl_query_params(h, sql, 0, 2, values, nullptr);
        if (rc < 0)
            die("library insert", qdl_error(h, rc));
        lib_drain(h, "library insert");
    }
}

// The same INSERTs sent as texts "<prefix>i, '<name escaped>')" through
// qdl_query, the name escaped each time as a program would.
inline void lib_insert_escaped(qdl_t* h, const char* prefix, long count, const char* name)
{
    size_t len = 0;
    while (name[len] != '\0')
        ++len;
    std::string esc(2 * len + 1, '\0'), text;
    for (long i = 0; i < count; ++i) {
        unsigned long n = static_cast<unsigned long>(esc.size());
        if (qdl_escape(h, name, static_cast<unsigned long>(len), &esc[0], &n) < 0)
            die("escape", qdl_error(h, -1));
        text.assign(prefix);
        text += std::to_string(i);
        text += ", '";
        text.append(esc.data(), n);
        text += "')";
        lib_exec(h, text.c_str());
    }
}

} // namespace qdlbench

#endif
