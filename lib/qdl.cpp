/*
 * The public functions of the core library: argument checks, the dispatch
 * check on the backend's operation table, and forwarding.  The core answers
 * three things itself: its version, the texts and classes of its own error
 * codes, and escaping for backends without an escape operation.
 */
#include <quendal/api.h>

#include "qdldrv.h"
#include "qdllib.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int lib_version = 10404;

// Indexed by the negated error code.
const char* const qdl_errmsg[] = {
    "Success",
    "Backend error occured",
    "Invalid capability",
    "Invalid parameter",
    "Out of memory",
    "Incorrect size of allocated memory",
    "Loading backend library failed",
    "Operation is not available",
    "Invalid option",
    "Option is read only",
    "Setting option failed",
    "Waiting for result failed",
    "Not supported",
    "Invalid handle",
};
constexpr int last_code = QDL_ERR_HANDLE;
static_assert(sizeof(qdl_errmsg) / sizeof(qdl_errmsg[0]) == last_code + 1, "one text per code");

// The dispatch checks: the chain from the handle to the operation's slot.
// Each answers the basic or large-object table, or null when a link is
// missing.
const qdl_basic_ops* basic_of(const qdl_t* handle)
{
    if (handle == nullptr || handle->ops == nullptr)
        return nullptr;
    return handle->ops->basic;
}

const qdl_basic_ops* basic_of(const qdl_result_t* result)
{
    return result == nullptr ? nullptr : basic_of(result->handle);
}

const qdl_lo_ops* lo_of(const qdl_result_t* result)
{
    if (result == nullptr || result->handle == nullptr || result->handle->ops == nullptr)
        return nullptr;
    return result->handle->ops->lo;
}

const qdl_lo_ops* lo_of(const qdl_lo_t* lo)
{
    return lo == nullptr ? nullptr : lo_of(lo->result);
}

// Releases a half-made connection of qdl_init.
void drop_handle(qdl_t** handle)
{
    _qdl_lib_close(*handle);
    free(*handle);
    *handle = nullptr;
}

// Doubles quotes and backslashes; see qdl_escape in api.h.
int default_escape(const char* from, unsigned long fromlen, char* to, unsigned long* tolen)
{
    unsigned long size = *tolen;
    unsigned long out = 0;
    for (unsigned long i = 0; i < fromlen; ++i) {
        char c = from[i];
        unsigned long need = (c == '\'' || c == '\\') ? 2 : 1;
        if (out + need + 1 > size)
            return -QDL_ERR_SIZE;
        to[out++] = c;
        if (need == 2)
            to[out++] = c;
    }
    if (out + 1 > size)
        return -QDL_ERR_SIZE;
    to[out] = '\0';
    *tolen = out;
    return 0;
}

} // namespace

extern "C" {

/* ---- Connections ------------------------------------------------------ */

QDL_API int qdl_init(qdl_t** handle, const char* backend, const char* host, const char* port)
{
    if (handle == nullptr || backend == nullptr)
        return -QDL_ERR_PARAM;
    *handle = static_cast<qdl_t*>(calloc(1, sizeof(qdl_t)));
    if (*handle == nullptr)
        return -QDL_ERR_NOMEM;
    int rc = _qdl_lib_open(*handle, backend);
    if (rc < 0) {
        free(*handle);
        *handle = nullptr;
        return rc;
    }
    const qdl_basic_ops* ops = basic_of(*handle);
    if (ops == nullptr || ops->init == nullptr) {
        drop_handle(handle);
        return -QDL_ERR_NOOP;
    }
    rc = ops->init(*handle, host, port);
    if (rc < 0)
        drop_handle(handle);
    return rc;
}

QDL_API int qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                     int method)
{
    if (database == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->bind == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->bind(handle, database, who, cred, method);
}

QDL_API int qdl_bind_simple(qdl_t* handle, const char* database, const char* username,
                            const char* password)
{
    return qdl_bind(handle, database, username, password, QDL_BIND_SIMPLE);
}

QDL_API int qdl_unbind(qdl_t* handle)
{
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->unbind == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->unbind(handle);
}

QDL_API int qdl_finish(qdl_t* handle)
{
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->finish == nullptr)
        return -QDL_ERR_HANDLE;
    int rc = ops->finish(handle);
    if (rc < 0)
        return rc;
    _qdl_lib_close(handle);
    handle->ops = nullptr;
    free(handle);
    return 0;
}

QDL_API int qdl_capabilities(qdl_t* handle, unsigned int cap)
{
    if (handle == nullptr || handle->ops == nullptr)
        return -QDL_ERR_HANDLE;
    switch (cap) {
    case QDL_CAP_BASIC:
        return handle->ops->basic != nullptr ? 1 : 0;
    case QDL_CAP_LO:
        return handle->ops->lo != nullptr ? 1 : 0;
    default:
        return 0;
    }
}

QDL_API int qdl_get_option(qdl_t* handle, unsigned int option, void* value)
{
    if (value == nullptr)
        return -QDL_ERR_PARAM;
    if (option == QDL_OPT_LIB_VERSION) {
        *static_cast<int*>(value) = lib_version;
        return 0;
    }
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->get_option == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->get_option(handle, option, value);
}

QDL_API int qdl_set_option(qdl_t* handle, unsigned int option, void* value)
{
    if (value == nullptr)
        return -QDL_ERR_PARAM;
    if (option == QDL_OPT_LIB_VERSION)
        return -QDL_ERR_OPTRO;
    if (option == QDL_OPT_TLS && *static_cast<const unsigned int*>(value) > QDL_TLS_ALWAYS)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->set_option == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->set_option(handle, option, value);
}

QDL_API const char* qdl_error(qdl_t* handle, int error)
{
    if (error == -QDL_ERR_BACKEND) {
        const qdl_basic_ops* ops = basic_of(handle);
        if (ops == nullptr || ops->error == nullptr)
            return qdl_errmsg[QDL_ERR_HANDLE];
        return ops->error(handle);
    }
    if (error <= 0 && error >= -last_code)
        return qdl_errmsg[-error];
    return qdl_errmsg[QDL_ERR_PARAM];
}

QDL_API int qdl_error_type(qdl_t* handle, int error)
{
    if (error >= 0)
        return 0;
    switch (-error) {
    case QDL_ERR_BACKEND: {
        const qdl_basic_ops* ops = basic_of(handle);
        if (ops == nullptr || ops->error_type == nullptr)
            return -1;
        return ops->error_type(handle);
    }
    case QDL_ERR_NOMEM:
    case QDL_ERR_NOTEXIST:
    case QDL_ERR_NOOP:
    case QDL_ERR_RESULT:
    case QDL_ERR_HANDLE:
        return -1;
    default:
        return 1;
    }
}

QDL_API int qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                       unsigned long* tolen)
{
    if (from == nullptr || to == nullptr || tolen == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr)
        return -QDL_ERR_HANDLE;
    if (ops->escape != nullptr)
        return ops->escape(handle, from, fromlen, to, tolen);
    return default_escape(from, fromlen, to, tolen);
}

QDL_API int qdl_query(qdl_t* handle, const char* query, unsigned long length)
{
    if (query == nullptr)
        return -QDL_ERR_PARAM;
    if (length == 0)
        length = strlen(query);
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->query == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->query(handle, query, length);
}

/* ---- Results ---------------------------------------------------------- */

QDL_API int qdl_result(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                       unsigned long chunk)
{
    if (result == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->result == nullptr)
        return -QDL_ERR_HANDLE;
    *result = nullptr;
    int rc = ops->result(handle, result, timeout, chunk);
    if ((rc == QDL_RES_NOROWS || rc == QDL_RES_ROWS) && *result != nullptr)
        (*result)->handle = handle;
    return rc;
}

QDL_API int qdl_result_finish(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->result_finish == nullptr || ops->row_fetch == nullptr)
        return -QDL_ERR_HANDLE;
    while (ops->row_fetch(result) == QDL_ROW_NEXT) {
    }
    return ops->result_finish(result);
}

QDL_API void qdl_result_free(qdl_result_t* result)
{
    (void)qdl_result_finish(result);
}

QDL_API int qdl_row_fetch(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->row_fetch == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->row_fetch(result);
}

QDL_API uint64_t qdl_rows_affected(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->rows_affected == nullptr)
        return 0;
    return ops->rows_affected(result);
}

QDL_API unsigned long qdl_column_count(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_count == nullptr)
        return 0;
    return ops->column_count(result);
}

QDL_API const char* qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_name == nullptr)
        return nullptr;
    return ops->column_name(result, pos);
}

QDL_API int qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_type == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->column_type(result, pos);
}

QDL_API unsigned long qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->field_length == nullptr)
        return 0;
    return ops->field_length(result, pos);
}

QDL_API const char* qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->field_value == nullptr)
        return nullptr;
    return ops->field_value(result, pos);
}

/* ---- Large objects ---------------------------------------------------- */

QDL_API int qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value)
{
    if (lo == nullptr || value == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_lo_ops* ops = lo_of(result);
    if (ops == nullptr || ops->open == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->open(result, lo, value);
}

QDL_API int qdl_lo_close(qdl_lo_t* lo)
{
    const qdl_lo_ops* ops = lo_of(lo);
    if (ops == nullptr || ops->close == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->close(lo);
}

QDL_API ssize_t qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    if (buffer == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_lo_ops* ops = lo_of(lo);
    if (ops == nullptr || ops->read == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->read(lo, buffer, buflen);
}

QDL_API ssize_t qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    if (buffer == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_lo_ops* ops = lo_of(lo);
    if (ops == nullptr || ops->write == nullptr)
        return -QDL_ERR_HANDLE;
    return ops->write(lo, buffer, buflen);
}

} // extern "C"
