/*
 * The public functions of the core library: argument checks, the state of
 * each connection and result (which calls it allows), the dispatch check
 * on the backend's operation tables, and forwarding.  The core answers
 * some things itself: its version, the texts and classes of its own error
 * codes, options from a backend's option table, escaping and parameters
 * for backends without their own, and the statement time limit for
 * backends without a limit of their own.
 */
#include <quendal/api.h>
#include <quendal/version.h>

#include "qdldrv.h"
#include "qdllib.h"
#include "qdlsql.h"
#include "qdlwatch.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

static_assert(QDL_VERSION_NUMBER ==
                  QDL_VERSION_MAJOR * 10000 + QDL_VERSION_MINOR * 100 + QDL_VERSION_PATCH,
              "one version number");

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
// missing.  A connection keeps its basic table from qdl_init on (its
// `ops` has one, or qdl_init refuses it).
const qdl_basic_ops* basic_of(const qdl_t* handle)
{
    return handle == nullptr ? nullptr : handle->basic;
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

// The extension table, where the backend's has the slot `member` (it may
// have been built with fewer slots).
#define EXT_SLOT(handle, member)                                                                \
  ((handle) != nullptr && (handle)->ext != nullptr &&                                           \
           (handle)->ext->size >= offsetof(qdl_ext_ops, member) + sizeof((handle)->ext->member) \
       ? (handle)->ext->member                                                                  \
       : nullptr)

// The backend's option table, or null.
const qdl_ext_ops* options_of(const qdl_t* handle)
{
    const qdl_ext_ops* ext = handle->ext;
    if (ext == nullptr ||
        ext->size < offsetof(qdl_ext_ops, option_count) + sizeof(ext->option_count) ||
        ext->options == nullptr)
        return nullptr;
    return ext;
}

// Notes a backend's answer: a backend failure makes its text the one
// qdl_error gives for -1.
inline int noted(qdl_t* handle, int rc)
{
    if (rc == -QDL_ERR_BACKEND)
        handle->state |= QDLDRV_STATE_FAILED;
    return rc;
}

// A text has ended (its last result, a failure, an unbind).
void end_text(qdl_t* handle)
{
    handle->state &= ~QDLDRV_STATE_TEXT;
    handle->unreported = 0;
    if (handle->watch != nullptr)
        _qdl_watch_disarm(handle);
}

// A text has started.
// A text is being sent: its time limit runs from now, since some backends
// run the statement while they send it.
void sending_text(qdl_t* handle)
{
    if (handle->watch != nullptr)
        _qdl_watch_arm(handle);
}

// The text was sent (rc >= 0): it is in progress; or it was not.
int sent_text(qdl_t* handle, int rc)
{
    if (rc >= 0)
        handle->state |= QDLDRV_STATE_TEXT;
    else if (handle->watch != nullptr)
        _qdl_watch_disarm(handle);
    return rc;
}

// The open result's rows have ended (or failed): no current row, none to
// come.
void rows_ended(qdl_t* handle)
{
    handle->state &= ~QDLDRV_STATE_FRESH;
    handle->current = nullptr;
    handle->fields = 0;
}

// The open result, whose rows have ended, is gone.  Without an open
// result a connection has no current row and nothing FRESH (as qdl_init
// made it).
void close_result(qdl_t* handle)
{
    handle->open = nullptr;
    handle->columns = 0;
}

// The stand-ins for missing row slots, so that the row path calls without
// a null check: what the core answers for a missing slot.
const char* no_field_value(qdl_result_t*, unsigned long)
{
    return nullptr;
}

unsigned long no_field_length(qdl_result_t*, unsigned long)
{
    return 0;
}

int no_row_fetch(qdl_result_t*)
{
    return -QDL_ERR_HANDLE;
}

// Releases a half-made connection of qdl_init.
void drop_handle(qdl_t** handle)
{
    _qdl_lib_close(*handle);
    free(*handle);
    *handle = nullptr;
}

// The contract version a freshly registered backend claims, or 0 when it
// does not say (no option table and no get_option).
int contract_of(qdl_t* handle)
{
    int version = 0;
    if (const qdl_ext_ops* ext = options_of(handle)) {
        if (qdldrv_get_option(ext->options, ext->option_count, handle, QDL_OPT_API_VERSION,
                              &version) < 0)
            return -1;
        return version;
    }
    const qdl_basic_ops* ops = handle->ops->basic;
    if (ops->get_option == nullptr || ops->get_option(handle, QDL_OPT_API_VERSION, &version) < 0)
        return 0;
    return version;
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

int escape_with(qdl_t* handle, const qdl_basic_ops* ops, const char* from, unsigned long fromlen,
                char* to, unsigned long* tolen)
{
    if (ops->escape != nullptr)
        return noted(handle, ops->escape(handle, from, fromlen, to, tolen));
    return default_escape(from, fromlen, to, tolen);
}

// Parameters for a backend without its own: the text rebuilt with every
// value escaped by the backend's escaping and quoted, NULL for a null one.
int default_params(qdl_t* handle, const qdl_basic_ops* ops, const char* query, unsigned long length,
                   unsigned long count, const char* const* values, const unsigned long* lengths,
                   unsigned sql_flags)
{
    try {
        std::string text;
        std::string buf;
        text.reserve(length + 16 * count);
        unsigned long from = 0, n = 0;
        int rc = 0;
        qdlsql::placeholders(query, length, sql_flags, [&](size_t at) {
            if (rc < 0)
                return;
            text.append(query + from, at - from);
            from = static_cast<unsigned long>(at) + 1;
            const char* v = values[n];
            if (v == nullptr) {
                text += "NULL";
            } else {
                unsigned long len = lengths != nullptr ? lengths[n] : strlen(v);
                buf.resize(2 * len + 1);
                unsigned long out = static_cast<unsigned long>(buf.size());
                rc = escape_with(handle, ops, v, len, &buf[0], &out);
                text += '\'';
                text.append(buf.data(), out);
                text += '\'';
            }
            ++n;
        });
        if (rc < 0)
            return rc;
        text.append(query + from, length - from);
        return noted(handle,
                     ops->query(handle, text.data(), static_cast<unsigned long>(text.size())));
    } catch (const std::bad_alloc&) {
        return -QDL_ERR_NOMEM;
    } catch (const std::length_error&) {
        return -QDL_ERR_SIZE;
    }
}

// qdl_query_params for a backend without its own: the text's shape
// checked with the backend's dialect flags, then rebuilt.  Out of line,
// so that the call with the backend's own keeps a short frame.
__attribute__((noinline)) int core_params(qdl_t* handle, const qdl_basic_ops* ops,
                                          const char* query, unsigned long length,
                                          unsigned long count, const char* const* values,
                                          const unsigned long* lengths)
{
    const qdl_ext_ops* ext = handle->ext;
    unsigned flags =
        ext != nullptr && ext->size >= offsetof(qdl_ext_ops, sql_flags) + sizeof(ext->sql_flags)
            ? ext->sql_flags
            : 0;
    qdlsql::Shape shape = qdlsql::shape(query, length, flags);
    if (shape.several || shape.placeholders != count)
        return -QDL_ERR_PARAM;
    return default_params(handle, ops, query, length, count, values, lengths, flags);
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
    const qdl_basic_ops* ops = (*handle)->ops != nullptr ? (*handle)->ops->basic : nullptr;
    if (ops == nullptr || ops->init == nullptr) {
        drop_handle(handle);
        return -QDL_ERR_NOOP;
    }
    // A backend built for another contract would misread the records.
    int version = contract_of(*handle);
    if (version != 0 && version != QDLDRV_API_VERSION) {
        drop_handle(handle);
        return -QDL_ERR_NOOP;
    }
    qdl_t* h = *handle;
    h->basic = ops;
    h->field_value = ops->field_value != nullptr ? ops->field_value : no_field_value;
    h->field_length = ops->field_length != nullptr ? ops->field_length : no_field_length;
    h->row_fetch = ops->row_fetch != nullptr ? ops->row_fetch : no_row_fetch;
    rc = ops->init(h, host, port);
    if (rc < 0)
        drop_handle(handle);
    return rc;
}

QDL_API const char* qdl_load_error(void)
{
    return _qdl_lib_error();
}

QDL_API const char* qdl_backend_dir(void)
{
    return _qdl_lib_dir();
}

QDL_API int qdl_bind(qdl_t* handle, const char* database, const char* who, const char* cred,
                     int method)
{
    if (database == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->bind == nullptr)
        return -QDL_ERR_HANDLE;
    if (handle->state & QDLDRV_STATE_BOUND)
        return -QDL_ERR_PARAM;
    int rc = noted(handle, ops->bind(handle, database, who, cred, method));
    if (rc >= 0)
        handle->state |= QDLDRV_STATE_BOUND;
    return rc;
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
    if (handle->open != nullptr)
        return -QDL_ERR_PARAM;
    int rc = noted(handle, ops->unbind(handle));
    if (rc >= 0) {
        end_text(handle);
        handle->state &= ~QDLDRV_STATE_BOUND;
    }
    return rc;
}

QDL_API int qdl_finish(qdl_t* handle)
{
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->finish == nullptr)
        return -QDL_ERR_HANDLE;
    if (handle->open != nullptr)
        return -QDL_ERR_PARAM;
    // The timer lets go of the connection before the backend does.
    bool watched = handle->watch != nullptr;
    if (watched)
        _qdl_watch_limit(handle, 0);
    int rc = noted(handle, ops->finish(handle));
    if (rc < 0) {
        // The connection stays, and so does its limit: a text in progress
        // is watched again, from now.
        if (watched && _qdl_watch_limit(handle, handle->timeout_ms) == 0 &&
            (handle->state & QDLDRV_STATE_TEXT))
            _qdl_watch_arm(handle);
        return rc;
    }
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
        *static_cast<int*>(value) = QDL_VERSION_NUMBER;
        return 0;
    }
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr)
        return -QDL_ERR_HANDLE;
    const qdl_ext_ops* ext = options_of(handle);
    bool known = ext != nullptr
                     ? qdldrv_find_option(ext->options, ext->option_count, option) != nullptr
                     : false;
    // A limit the core can watch is supported wherever the backend cancels.
    if (option == QDL_OPT_STATEMENT_TIMEOUT && !known && EXT_SLOT(handle, cancel) != nullptr) {
        *static_cast<int*>(value) = 1;
        return 0;
    }
    if (ext != nullptr)
        return noted(handle,
                     qdldrv_get_option(ext->options, ext->option_count, handle, option, value));
    if (ops->get_option == nullptr)
        return -QDL_ERR_HANDLE;
    return noted(handle, ops->get_option(handle, option, value));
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
    if (ops == nullptr)
        return -QDL_ERR_HANDLE;
    const qdl_ext_ops* ext = options_of(handle);
    const qdldrv_option* entry =
        ext != nullptr ? qdldrv_find_option(ext->options, ext->option_count, option) : nullptr;
    // A statement time limit is the backend's own where its table has a
    // setter that does not ask the core to watch it, else the core's.
    bool watch = option == QDL_OPT_STATEMENT_TIMEOUT &&
                 (entry != nullptr ? entry->set != nullptr : EXT_SLOT(handle, cancel) != nullptr);
    if (watch) {
        int ms = *static_cast<const int*>(value);
        if (ms < 0)
            return -QDL_ERR_OPTWR;
        if (entry != nullptr) {
            int rc = noted(handle, entry->set(handle, value));
            if (rc < 0)
                return rc;
            if (rc != 1)
                ms = 0; // the backend keeps the limit itself
        }
        int rc = _qdl_watch_limit(handle, ms);
        if (rc < 0)
            return rc;
        handle->timeout_ms = ms;
        if (ms > 0 && (handle->state & QDLDRV_STATE_TEXT))
            _qdl_watch_arm(handle);
        return 0;
    }
    if (ext != nullptr)
        return noted(handle,
                     qdldrv_set_option(ext->options, ext->option_count, handle, option, value));
    if (ops->set_option == nullptr)
        return -QDL_ERR_HANDLE;
    return noted(handle, ops->set_option(handle, option, value));
}

QDL_API const char* qdl_error(qdl_t* handle, int error)
{
    if (error == -QDL_ERR_BACKEND) {
        const qdl_basic_ops* ops = basic_of(handle);
        if (ops == nullptr || ops->error == nullptr)
            return qdl_errmsg[QDL_ERR_HANDLE];
        if ((handle->state & QDLDRV_STATE_FAILED) == 0)
            return qdl_errmsg[QDL_ERR_BACKEND];
        const char* text = ops->error(handle);
        return text != nullptr && text[0] != '\0' ? text : qdl_errmsg[QDL_ERR_BACKEND];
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

QDL_API const char* qdl_error_sqlstate(qdl_t* handle)
{
    if (basic_of(handle) == nullptr || (handle->state & QDLDRV_STATE_FAILED) == 0)
        return "";
    auto op = EXT_SLOT(handle, error_sqlstate);
    const char* state = op != nullptr ? op(handle) : nullptr;
    return state != nullptr ? state : "";
}

QDL_API long qdl_error_native(qdl_t* handle)
{
    if (basic_of(handle) == nullptr || (handle->state & QDLDRV_STATE_FAILED) == 0)
        return 0;
    auto op = EXT_SLOT(handle, error_native);
    return op != nullptr ? op(handle) : 0;
}

QDL_API int qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                       unsigned long* tolen)
{
    if (from == nullptr || to == nullptr || tolen == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr)
        return -QDL_ERR_HANDLE;
    return escape_with(handle, ops, from, fromlen, to, tolen);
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
    if ((handle->state & (QDLDRV_STATE_BOUND | QDLDRV_STATE_TEXT)) != QDLDRV_STATE_BOUND)
        return -QDL_ERR_PARAM;
    sending_text(handle);
    int rc = sent_text(handle, noted(handle, ops->query(handle, query, length)));
    return rc;
}

QDL_API int qdl_query_params(qdl_t* handle, const char* query, unsigned long length,
                             unsigned long count, const char* const* values,
                             const unsigned long* lengths)
{
    if (query == nullptr || (count > 0 && values == nullptr))
        return -QDL_ERR_PARAM;
    if (length == 0)
        length = strlen(query);
    const qdl_basic_ops* ops = basic_of(handle);
    if (ops == nullptr || ops->query == nullptr)
        return -QDL_ERR_HANDLE;
    if ((handle->state & (QDLDRV_STATE_BOUND | QDLDRV_STATE_TEXT)) != QDLDRV_STATE_BOUND)
        return -QDL_ERR_PARAM;
    // The backend reads its own dialect, as its session has it.
    auto op = EXT_SLOT(handle, query_params);
    sending_text(handle);
    int rc = op != nullptr ? noted(handle, op(handle, query, length, count, values, lengths))
                           : core_params(handle, ops, query, length, count, values, lengths);
    rc = sent_text(handle, rc);
    return rc;
}

QDL_API int qdl_cancel(qdl_t* handle)
{
    if (basic_of(handle) == nullptr)
        return -QDL_ERR_HANDLE;
    auto op = EXT_SLOT(handle, cancel);
    if (op == nullptr)
        return -QDL_ERR_NOTSUP;
    // No state is touched: the connection's own thread may be in a call.
    return op(handle);
}

QDL_API int qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg)
{
    if (basic_of(handle) == nullptr)
        return -QDL_ERR_HANDLE;
    auto op = EXT_SLOT(handle, set_notice);
    if (op == nullptr)
        return -QDL_ERR_NOTSUP;
    return noted(handle, op(handle, fn, arg));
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
    if (handle->open != nullptr)
        return -QDL_ERR_PARAM;
    *result = nullptr;
    if ((handle->state & QDLDRV_STATE_TEXT) == 0)
        return QDL_RES_DONE;
    if (handle->unreported != 0) {
        // A statement failed while its rows were read away: that failure
        // ends the text, and what the backend still holds of it is dropped
        // (the rest of the text does not run after a failed statement).
        int failed = handle->unreported;
        handle->unreported = 0;
        for (int guard = 0; guard < 1000000; ++guard) {
            qdl_result_t* rest = nullptr;
            int more = ops->result(handle, &rest, nullptr, 0);
            if (more < 0 || more == QDL_RES_DONE)
                break;
            if (rest != nullptr) {
                rest->handle = handle;
                // A finish that fails while the request could be made
                // again keeps its result: one more try.
                if (ops->result_finish(rest) < 0 && ops->error_type != nullptr &&
                    ops->error_type(handle) > 0)
                    ops->result_finish(rest);
            }
        }
        end_text(handle);
        return failed;
    }
    int rc = noted(handle, ops->result(handle, result, timeout, chunk));
    if ((rc == QDL_RES_NOROWS || rc == QDL_RES_ROWS) && *result != nullptr) {
        qdl_result_t* r = *result;
        r->handle = handle;
        handle->open = r;
        if (rc == QDL_RES_ROWS) {
            // Without the operation the core cannot tell positions apart.
            handle->columns = ops->column_count != nullptr ? ops->column_count(r) : ~0UL;
            handle->state |= QDLDRV_STATE_FRESH;
        } else {
            handle->columns = 0;
        }
    } else if (rc == QDL_RES_DONE || rc < 0) {
        end_text(handle);
    }
    return rc;
}

QDL_API int qdl_result_finish(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->result_finish == nullptr || ops->row_fetch == nullptr)
        return -QDL_ERR_HANDLE;
    qdl_t* handle = result->handle;
    bool open = handle->open == result;
    if (!open || handle->current == result || (handle->state & QDLDRV_STATE_FRESH)) {
        int fetched;
        while ((fetched = ops->row_fetch(result)) == QDL_ROW_NEXT) {
        }
        // The statement failed after all: the caller hears of it from the
        // next qdl_result, not from a text that seems to end well.
        if (fetched < 0 && open)
            handle->unreported = noted(handle, fetched);
    }
    if (open)
        rows_ended(handle);
    int rc = noted(handle, ops->result_finish(result));
    // A failure of negative class (a lost connection) has released the
    // result too.
    if (open && (rc >= 0 || qdl_error_type(handle, rc) < 0))
        close_result(handle);
    return rc;
}

QDL_API void qdl_result_free(qdl_result_t* result)
{
    (void)qdl_result_finish(result);
}

// qdl_row_fetch for all but the rows after the first: the first row
// makes the result current; rows that have ended are not asked for again;
// a result the connection does not hold open goes to the backend as is.
__attribute__((noinline)) static int fetch_first(qdl_t* handle, qdl_result_t* result)
{
    if (handle != nullptr && handle->open == result && (handle->state & QDLDRV_STATE_FRESH)) {
        int rc = handle->row_fetch(result);
        if (rc == QDL_ROW_NEXT) {
            handle->state &= ~QDLDRV_STATE_FRESH;
            handle->current = result;
            handle->fields = handle->columns;
            return rc;
        }
        if (handle->row_fetch == no_row_fetch)
            return rc; // refused: nothing has changed
        rows_ended(handle);
        return noted(handle, rc);
    }
    if (handle == nullptr || handle->row_fetch == no_row_fetch)
        return -QDL_ERR_HANDLE;
    if (handle->open != result)
        return noted(handle, handle->row_fetch(result));
    return QDL_ROW_DONE;
}

// The row after a current one: the call and the check for the end; what
// makes a row current stays as the first one left it.
QDL_API int qdl_row_fetch(qdl_result_t* result)
{
    qdl_t* handle = result != nullptr ? result->handle : nullptr;
    if (handle == nullptr || handle->current != result)
        return fetch_first(handle, result);
    int rc = handle->row_fetch(result);
    if (rc != QDL_ROW_NEXT) {
        rows_ended(handle);
        return noted(handle, rc);
    }
    return rc;
}

QDL_API uint64_t qdl_rows_affected(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->rows_affected == nullptr)
        return 0;
    return ops->rows_affected(result);
}

QDL_API const char* qdl_command_tag(qdl_result_t* result)
{
    if (basic_of(result) == nullptr)
        return "";
    auto op = EXT_SLOT(result->handle, command_tag);
    const char* tag = op != nullptr ? op(result) : nullptr;
    return tag != nullptr ? tag : "";
}

QDL_API unsigned long qdl_column_count(qdl_result_t* result)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_count == nullptr)
        return 0;
    if (result->handle->open == result)
        return result->handle->columns;
    return ops->column_count(result);
}

// True when `pos` names a column of the open result `result`.
static inline bool column_ok(const qdl_result_t* result, unsigned long pos)
{
    const qdl_t* handle = result->handle;
    return handle->open != result || pos < handle->columns;
}

// True when `pos` names a field of the current row of `result`, which
// has a connection; a result the connection does not hold open is the
// backend's to check.
static inline bool field_ok(const qdl_t* handle, const qdl_result_t* result, unsigned long pos)
{
    return pos < handle->fields || handle->open != result;
}

QDL_API const char* qdl_column_name(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_name == nullptr || !column_ok(result, pos))
        return nullptr;
    return ops->column_name(result, pos);
}

QDL_API int qdl_column_type(qdl_result_t* result, unsigned long pos)
{
    const qdl_basic_ops* ops = basic_of(result);
    if (ops == nullptr || ops->column_type == nullptr)
        return -QDL_ERR_HANDLE;
    if (!column_ok(result, pos))
        return QDL_TYPE_UNKNOWN;
    return ops->column_type(result, pos);
}

QDL_API unsigned long qdl_field_length(qdl_result_t* result, unsigned long pos)
{
    qdl_t* handle = result != nullptr ? result->handle : nullptr;
    if (handle == nullptr || !field_ok(handle, result, pos))
        return 0;
    return handle->field_length(result, pos);
}

QDL_API const char* qdl_field_value(qdl_result_t* result, unsigned long pos)
{
    qdl_t* handle = result != nullptr ? result->handle : nullptr;
    if (handle == nullptr || !field_ok(handle, result, pos))
        return nullptr;
    return handle->field_value(result, pos);
}

/* ---- Large objects ---------------------------------------------------- */

// qdl_lo_read and qdl_lo_write: the argument check, the dispatch check on
// the slot `op`, and the call.
static ssize_t lo_transfer(qdl_lo_t* lo, void* buffer, size_t buflen,
                           ssize_t (*const qdl_lo_ops::*op)(qdl_lo_t*, void*, size_t))
{
    if (buffer == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_lo_ops* ops = lo_of(lo);
    if (ops == nullptr || ops->*op == nullptr)
        return -QDL_ERR_HANDLE;
    ssize_t n = (ops->*op)(lo, buffer, buflen);
    if (n == -QDL_ERR_BACKEND)
        lo->result->handle->state |= QDLDRV_STATE_FAILED;
    return n;
}

QDL_API int qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value)
{
    if (lo == nullptr || value == nullptr)
        return -QDL_ERR_PARAM;
    const qdl_lo_ops* ops = lo_of(result);
    if (ops == nullptr || ops->open == nullptr)
        return -QDL_ERR_HANDLE;
    qdl_t* handle = result->handle;
    if (handle->open == result && handle->current != result)
        return -QDL_ERR_PARAM;
    return noted(handle, ops->open(result, lo, value));
}

QDL_API int qdl_lo_close(qdl_lo_t* lo)
{
    const qdl_lo_ops* ops = lo_of(lo);
    if (ops == nullptr || ops->close == nullptr)
        return -QDL_ERR_HANDLE;
    qdl_t* handle = lo->result->handle;
    return noted(handle, ops->close(lo));
}

QDL_API ssize_t qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    return lo_transfer(lo, buffer, buflen, &qdl_lo_ops::read);
}

QDL_API ssize_t qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)
{
    return lo_transfer(lo, buffer, buflen, &qdl_lo_ops::write);
}

} // extern "C"
