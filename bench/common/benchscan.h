/*
 * The scan loop through the library, shared by the benchmark programs:
 * runs `sql` on a bound connection, reads every field of its first result
 * as pointer and length, and answers the number of rows read (-1 when the
 * statement gives no row set).  `chunk` is passed to qdl_result.
 */
#ifndef QUENDAL_BENCHSCAN_H
#define QUENDAL_BENCHSCAN_H

#include <quendal/api.h>

namespace qdlbench {

// Folded from the values read, so that the reads are not optimised away.
inline volatile unsigned long scan_sink;

inline long scan_library(qdl_t* h, const char* sql, unsigned long chunk)
{
    if (qdl_query(h, sql, 0) < 0)
        return -1;
    qdl_result_t* r = nullptr;
    if (qdl_result(h, &r, nullptr, chunk) != QDL_RES_ROWS)
        return -1;
    unsigned long total = 0;
    long n = 0;
    unsigned long cols = qdl_column_count(r);
    while (qdl_row_fetch(r) == QDL_ROW_NEXT) {
        for (unsigned long c = 0; c < cols; ++c) {
            const char* v = qdl_field_value(r, c);
            total += qdl_field_length(r, c) + (v != nullptr ? static_cast<unsigned char>(v[0]) : 0);
        }
        ++n;
    }
    qdl_result_finish(r);
    scan_sink = total;
    return n;
}

} // namespace qdlbench

#endif
