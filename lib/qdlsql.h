/*
 * Helpers for backends whose SQL follows the standard for string
 * literals: a quote is written twice and a backslash is an ordinary
 * character.  (The core's default escaping also doubles backslashes, which
 * is right where a backslash escapes, but would store two backslashes for
 * one on these databases.)  Header-only, so that each backend stays a
 * self-contained plug-in.
 */
#ifndef QUENDAL_QDLSQL_H
#define QUENDAL_QDLSQL_H

#include "qdldrv.h"

/*
 * Writes `from` with every single quote doubled, NUL-terminated, to `to`.
 * On entry *tolen is the size of `to`, which must be at least
 * 2 * fromlen + 1 (as for every backend's own escaping); otherwise
 * -QDL_ERR_SIZE and nothing is written.  On success *tolen is the length
 * written without the NUL.
 */
static inline int qdl_escape_standard(const char* from, unsigned long fromlen, char* to,
                                      unsigned long* tolen)
{
    if (fromlen > (~0UL - 1) / 2 || *tolen < 2 * fromlen + 1)
        return -QDL_ERR_SIZE;
    unsigned long out = 0;
    for (unsigned long i = 0; i < fromlen; ++i) {
        to[out++] = from[i];
        if (from[i] == '\'')
            to[out++] = '\'';
    }
    to[out] = '\0';
    *tolen = out;
    return 0;
}

#endif /* QUENDAL_QDLSQL_H */
