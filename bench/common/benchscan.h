/*
 * The library side of the scan benchmarks: every field read through the
 * public API as pointer and length.
 */
#ifndef QUENDAL_BENCHSCAN_H
#define QUENDAL_BENCHSCAN_H

#include <quendal/api.h>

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

} // namespace qdlbench

#endif
