/*
 * The library side of a scan benchmark: reads every row of a row result
 * through the public API, each field as pointer and length.
 */
#ifndef QUENDAL_BENCHSCAN_H
#define QUENDAL_BENCHSCAN_H

#include <quendal/api.h>

namespace qdlbench {

// Fetches the rows of `r` to the end, adding each field's length and first
// byte to `total` (so that nothing is optimised away); returns the rows read.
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

} // namespace qdlbench

#endif
