/*
 * Firebird backend: large objects (blobs) and firebird_qdl_lo_ops.
 *
 * A blob is opened by the 8-byte identifier that a row's blob column holds,
 * in the connection's current transaction, and read or written in
 * segments of at most 65535 bytes (the client's 16-bit segment length).
 */
#include "firebirdbackend.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t max_segment = 65535;

fbconn* conn_of(qdl_lo_t* lo)
{
    return static_cast<fbconn*>(lo->result->handle->aux);
}

// A request's length as the client takes it: one segment at most.
unsigned short segment(size_t buflen)
{
    return static_cast<unsigned short>(buflen < max_segment ? buflen : max_segment);
}

} // namespace

extern "C" {

int firebird_qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value)
{
    fbconn* c = firebird_priv_conn(result);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    qdl_lo_t* l = static_cast<qdl_lo_t*>(calloc(1, sizeof(qdl_lo_t)));
    *lo = l;
    if (l == nullptr)
        return -QDL_ERR_NOMEM;
    l->result = result;
    l->generic = nullptr;
    ISC_QUAD id;
    memcpy(&id, value, sizeof id);
    isc_db_handle db = firebird_priv_to_handle(result->handle->generic);
    isc_blob_handle blob = 0;
    if (isc_open_blob2(c->status, &db, &c->tr[c->trlevel], &blob, &id, 0, nullptr) != 0) {
        free(l);
        *lo = nullptr;
        return -QDL_ERR_BACKEND;
    }
    l->generic = firebird_priv_to_ptr(blob);
    return 0;
}

int firebird_qdl_lo_close(qdl_lo_t* lo)
{
    fbconn* c = conn_of(lo);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    if (isc_close_blob(c->status, &blob) != 0)
        return -QDL_ERR_BACKEND; // the handle stays for another try
    free(lo);
    return 0;
}

ssize_t firebird_qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    fbconn* c = conn_of(lo);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    unsigned short got = 0;
    ISC_STATUS rc =
        isc_get_segment(c->status, &blob, &got, segment(buflen), static_cast<char*>(buffer));
    if (c->status[1] == isc_segstr_eof)
        return 0;
    // A segment longer than the buffer is delivered in part and reported
    // as isc_segment: the next read gets the rest.
    if (rc != 0 && c->status[1] != isc_segment)
        return -QDL_ERR_BACKEND;
    return got;
}

ssize_t firebird_qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    fbconn* c = conn_of(lo);
    if (c == nullptr)
        return -QDL_ERR_PARAM;
    isc_blob_handle blob = firebird_priv_to_handle(lo->generic);
    unsigned short n = segment(buflen);
    if (isc_put_segment(c->status, &blob, n, static_cast<const char*>(buffer)) != 0)
        return -QDL_ERR_BACKEND;
    return n;
}

const qdl_lo_ops firebird_qdl_lo_ops = {
    firebird_qdl_lo_open,  /* open: isc_open_blob2 by the row's identifier, current transaction */
    firebird_qdl_lo_close, /* close: isc_close_blob; the handle stays when it fails */
    firebird_qdl_lo_read,  /* read: one segment (or its part), at most 65535 bytes; 0 at the end */
    firebird_qdl_lo_write, /* write: one segment of at most 65535 bytes */
};

} // extern "C"
