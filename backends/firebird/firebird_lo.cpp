/*
 * Firebird backend: large objects (blobs) and firebird_qdl_lo_ops.
 *
 * A blob is opened by the 8-byte identifier that a row's blob column
 * holds, in the connection's current transaction, and read or written in
 * segments of at most 65535 bytes (the client's 16-bit segment length).
 */
#include "firebirdbackend.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t max_segment = 65535;

// A request's length as the client takes it: one segment at most.
unsigned short firebird_priv_segment(size_t buflen)
{
    return static_cast<unsigned short>(buflen < max_segment ? buflen : max_segment);
}

// The blob identifier `value` stands for: the value of a blob column of the
// result's current row, as field_value handed it out; null for anything
// else (the caller's own bytes are never read).
const ISC_QUAD* firebird_priv_blob_id(qdl_result_t* result, const char* value)
{
    fbaux* a = firebird_priv_res(result);
    if (a == nullptr)
        return nullptr;
    const XSQLDA* da = static_cast<const XSQLDA*>(result->generic);
    for (int i = 0; i < a->n; ++i)
        if (a->col[i].text == value && (da->sqlvar[i].sqltype & ~1) == SQL_BLOB &&
            a->nullind[i] != -1)
            return reinterpret_cast<const ISC_QUAD*>(a->col[i].data);
    return nullptr;
}

} // namespace

extern "C" {

int firebird_qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    const ISC_QUAD* found = firebird_priv_blob_id(result, value);
    if (found == nullptr)
        return -QDL_ERR_PARAM;
    ISC_QUAD id;
    memcpy(&id, found, sizeof id);
    qdl_lo_t* l = static_cast<qdl_lo_t*>(calloc(1, sizeof(qdl_lo_t)));
    *lo = l;
    if (l == nullptr)
        return -QDL_ERR_NOMEM;
    l->result = result;
    l->generic = nullptr;
    isc_db_handle db = firebird_priv_to_handle(result->handle->generic);
    isc_blob_handle blob = 0;
    if (isc_open_blob2(c->status, &db, &c->tr[c->trlevel], &blob, &id, 0, nullptr) != 0) {
        free(l);
        *lo = nullptr;
        return firebird_priv_fail(c);
    }
    l->generic = firebird_priv_to_ptr(blob);
    return 0;
}

int firebird_qdl_lo_close(qdl_lo_t* lo)
{
    fbconn* c = firebird_priv_conn(lo->result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    if (isc_close_blob(c->status, &blob) != 0)
        return firebird_priv_fail(c); // the handle stays for another try
    free(lo);
    return 0;
}

ssize_t firebird_qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    fbconn* c = firebird_priv_conn(lo->result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    unsigned short got = 0;
    ISC_STATUS rc = isc_get_segment(c->status, &blob, &got, firebird_priv_segment(buflen),
                                    static_cast<char*>(buffer));
    if (c->status[1] == isc_segstr_eof)
        return 0;
    // A segment longer than the buffer is delivered in part and reported
    // as isc_segment: the next read gets the rest.
    if (rc != 0 && c->status[1] != isc_segment)
        return firebird_priv_fail(c);
    return got;
}

ssize_t firebird_qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    fbconn* c = firebird_priv_conn(lo->result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    unsigned short n = firebird_priv_segment(buflen);
    if (isc_put_segment(c->status, &blob, n, static_cast<const char*>(buffer)) != 0)
        return firebird_priv_fail(c);
    return n;
}

const qdl_lo_ops firebird_qdl_lo_ops = {
    firebird_qdl_lo_open,  /* open: the current row's blob identifier, current transaction */
    firebird_qdl_lo_close, /* close: isc_close_blob; the handle stays when it fails */
    firebird_qdl_lo_read,  /* read: one segment (or its part), at most 65535 bytes; 0 at the end */
    firebird_qdl_lo_write, /* write: one segment of at most 65535 bytes */
};

} // extern "C"
