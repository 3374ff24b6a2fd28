// Connection, statement, result and large-object implementations: each
// public C call whose answer is negative becomes an Exception.
#include "qdl_impl.h"

#include <cstdlib>
#include <limits>

namespace Quendal {

void raiseError(qdl_t* handle, int err)
{
    // A backend may hand out no text; std::string must not see a null.
    const char* text = qdl_error(handle, err);
    std::string msg = text != nullptr ? text : "";
    int type = qdl_error_type(handle, err);
    if (err != -QDL_ERR_BACKEND)
        throw Exception(msg, err, type);
    throw Exception(msg, err, type, qdl_error_sqlstate(handle), qdl_error_native(handle));
}

namespace {

constexpr unsigned long escape_initial = 32;

// The capacity for escaping `fromlen` bytes starting from `size`: doubled
// until every byte may be doubled and a NUL fits.  0 when that cannot be
// expressed in an unsigned long.
unsigned long escape_capacity(unsigned long size, unsigned long fromlen)
{
    constexpr unsigned long top = std::numeric_limits<unsigned long>::max();
    if (fromlen > (top - 1) / 2)
        return 0;
    unsigned long need = 2 * fromlen + 1;
    while (size < need) {
        if (size > top / 2)
            return 0;
        size *= 2;
    }
    return size;
}

} // namespace

// ---- Conn_Impl -------------------------------------------------------------

Conn_Impl::Conn_Impl(const char* backend, const char* host, const char* port)
{
    m_escbuf = _resize(nullptr, escape_initial);
    m_escsize = escape_initial;
    int err = qdl_init(&m_handle, backend, host, port);
    if (err < 0) {
        free(m_escbuf);
        m_escbuf = nullptr;
        raiseError(m_handle, err);
    }
    m_unbind = false;
    m_finish = true;
}

Conn_Impl::~Conn_Impl()
{
    if (m_unbind)
        qdl_unbind(m_handle);
    if (m_finish)
        qdl_finish(m_handle);
    free(m_escbuf);
}

char* Conn_Impl::_resize(char* buffer, size_t size)
{
    char* grown = static_cast<char*>(realloc(buffer, size));
    if (grown == nullptr)
        raiseError(m_handle, -QDL_ERR_NOMEM);
    return grown;
}

void Conn_Impl::finish()
{
    int err = qdl_finish(m_handle);
    if (err < 0)
        raiseError(m_handle, err);
    // The C handle is gone: nothing may unbind or finish it again.
    m_handle = nullptr;
    m_unbind = false;
    m_finish = false;
    ++m_texts;
}

void Conn_Impl::bind(const char* database, const char* who, const char* cred, qdlbind method)
{
    int err = qdl_bind(m_handle, database, who, cred, method);
    if (err < 0)
        raiseError(m_handle, err);
    m_unbind = true;
}

void Conn_Impl::unbind()
{
    int err = qdl_unbind(m_handle);
    if (err < 0)
        raiseError(m_handle, err);
    m_unbind = false;
    ++m_texts; // the rest of a text in progress is dropped
}

bool Conn_Impl::getCapability(qdlcap cap)
{
    int r = qdl_capabilities(m_handle, cap);
    if (r != 0 && r != 1)
        raiseError(m_handle, r);
    return r == 1;
}

void Conn_Impl::getOption(qdlopt option, void* value)
{
    int err = qdl_get_option(m_handle, option, value);
    if (err < 0)
        raiseError(m_handle, err);
}

void Conn_Impl::setOption(qdlopt option, void* value)
{
    int err = qdl_set_option(m_handle, option, value);
    if (err < 0)
        raiseError(m_handle, err);
}

std::string& Conn_Impl::escape(const char* from, unsigned long fromlen, std::string& to)
{
    unsigned long size = escape_capacity(m_escsize, fromlen);
    if (size == 0)
        raiseError(m_handle, -QDL_ERR_SIZE);
    if (size > m_escsize) {
        m_escbuf = _resize(m_escbuf, size);
        m_escsize = size;
    }
    int err = qdl_escape(m_handle, from, fromlen, m_escbuf, &size);
    if (err < 0)
        raiseError(m_handle, err);
    to.assign(m_escbuf, size);
    return to;
}

Stmt_Iface* Conn_Impl::create(const std::string& sql, Stmt::Type type)
{
    if (type != Stmt::Simple)
        raiseError(nullptr, -QDL_ERR_PARAM);
    // The handle layer gives it its connection (Conn::create).
    return new StmtSimple_Impl(Conn(), sql);
}

void Conn_Impl::cancel()
{
    int err = qdl_cancel(m_handle);
    if (err < 0)
        raiseError(m_handle, err);
}

qdl_t* Conn_Impl::handle_of(const Conn& conn)
{
    return conn.m_impl != nullptr ? static_cast<Conn_Impl*>(conn.m_impl)->m_handle : nullptr;
}

unsigned long Conn_Impl::texts_of(const Conn& conn)
{
    return conn.m_impl != nullptr ? static_cast<Conn_Impl*>(conn.m_impl)->m_texts : 0;
}

void Conn_Impl::text_sent(const Conn& conn)
{
    if (conn.m_impl != nullptr)
        ++static_cast<Conn_Impl*>(conn.m_impl)->m_texts;
}

// ---- StmtSimple_Impl -------------------------------------------------------

void StmtSimple_Impl::_exec_noparams()
{
    // The length goes along, so embedded NUL bytes are sent too.
    int err = qdl_query(_getHandle(), m_sql.c_str(), m_sql.size());
    if (err < 0)
        raiseError(_getHandle(), err);
}

void StmtSimple_Impl::_exec_params()
{
    std::vector<const char*> values(m_bound.size());
    std::vector<unsigned long> lengths(m_bound.size());
    for (size_t i = 0; i < m_bound.size(); ++i) {
        if (m_bound[i] == 0)
            raiseError(nullptr, -QDL_ERR_PARAM); // a gap below the highest position
        values[i] = m_bound[i] == 2 ? nullptr : m_values[i].data();
        lengths[i] = static_cast<unsigned long>(m_values[i].size());
    }
    int err = qdl_query_params(_getHandle(), m_sql.c_str(), m_sql.size(), m_bound.size(),
                               values.data(), lengths.data());
    if (err < 0)
        raiseError(_getHandle(), err);
}

Result_Iface* StmtSimple_Impl::execute()
{
    if (m_bound.empty())
        _exec_noparams();
    else
        _exec_params();
    Conn_Impl::text_sent(_getConn());
    return new Result_Impl(_getConn());
}

void StmtSimple_Impl::bind(unsigned long pos, const char* value, unsigned long length)
{
    // Each placeholder is a byte of the text: no position past it is one,
    // and none may size the vectors beyond it.
    if (pos >= m_sql.size())
        raiseError(nullptr, -QDL_ERR_PARAM);
    if (pos >= m_bound.size()) {
        m_bound.resize(pos + 1, 0);
        m_values.resize(pos + 1);
    }
    if (value == nullptr) {
        m_values[pos].clear();
        m_bound[pos] = 2;
    } else {
        m_values[pos].assign(value, length);
        m_bound[pos] = 1;
    }
}

void StmtSimple_Impl::clear()
{
    m_values.clear();
    m_bound.clear();
}

// ---- Result_Impl -----------------------------------------------------------

Result_Impl::~Result_Impl()
{
    try {
        finish();
    } catch (...) {
        // Pending results that cannot be read are given up silently.
    }
}

void Result_Impl::finish()
{
    // Once the end was seen, or once the text was dropped (an unbind), the
    // connection may already carry the results of a later execution: they
    // are not ours to read.
    if (m_result == nullptr && Conn_Impl::texts_of(m_conn) != m_text)
        m_done = true;
    while (!m_done) {
        if (getResult(nullptr, 0) == QDL_RES_TIMEOUT)
            raiseError(_handle(), -QDL_ERR_RESULT);
    }
}

qdlres Result_Impl::getResult(struct timeval* timeout, unsigned long chunk)
{
    qdl_t* handle = _handle();
    if (m_result != nullptr) {
        int err = qdl_result_finish(m_result);
        // A backend that cannot finish a result keeps it when only the
        // request failed: it stays current, so the next call tries again
        // instead of leaking it.  A lost connection has released it.
        if (err != 0) {
            if (qdl_error_type(handle, err) < 0)
                m_result = nullptr;
            raiseError(handle, err);
        }
        m_result = nullptr;
    }
    int err = qdl_result(handle, &m_result, timeout, chunk);
    if (err < 0) {
        // The text is over: a later finish has nothing to read.
        m_done = true;
        raiseError(handle, err);
    }
    m_pos.clear();
    m_done = err == QDL_RES_DONE;
    return static_cast<qdlres>(err);
}

qdlrow Result_Impl::getRow()
{
    int r = qdl_row_fetch(m_result);
    if (r < 0)
        raiseError(_handle(), r);
    return static_cast<qdlrow>(r);
}

uint64_t Result_Impl::rowsAffected()
{
    return qdl_rows_affected(m_result);
}

unsigned long Result_Impl::columnCount()
{
    return qdl_column_count(m_result);
}

unsigned long Result_Impl::columnPos(const std::string& name)
{
    if (m_pos.empty()) {
        // A name several columns share keeps the last position.
        for (unsigned long i = 0; i < qdl_column_count(m_result); ++i)
            m_pos[columnName(i)] = i;
    }
    auto it = m_pos.find(name);
    if (it == m_pos.end())
        raiseError(nullptr, -QDL_ERR_PARAM);
    return it->second;
}

void Result_Impl::_checkPos(unsigned long pos)
{
    if (pos >= qdl_column_count(m_result))
        raiseError(nullptr, -QDL_ERR_PARAM);
}

std::string Result_Impl::columnName(unsigned long pos)
{
    _checkPos(pos);
    const char* name = qdl_column_name(m_result, pos);
    return name != nullptr ? name : "";
}

qdltype Result_Impl::columnType(unsigned long pos)
{
    _checkPos(pos);
    return static_cast<qdltype>(qdl_column_type(m_result, pos));
}

unsigned long Result_Impl::fieldLength(unsigned long pos)
{
    _checkPos(pos);
    return qdl_field_length(m_result, pos);
}

const char* Result_Impl::fieldValue(unsigned long pos)
{
    _checkPos(pos);
    return qdl_field_value(m_result, pos);
}

Lob_Iface* Result_Impl::getLob(const char* value)
{
    return new Lob_Impl(m_result != nullptr ? m_conn : Conn(), m_result, value);
}

// ---- Lob_Impl --------------------------------------------------------------

Lob_Impl::Lob_Impl(const Conn& conn, qdl_result_t* result, const char* value)
    : m_result(result), m_conn(conn)
{
    int err = qdl_lo_open(m_result, &m_lo, value);
    if (err < 0)
        raiseError(Conn_Impl::handle_of(m_conn), err);
    m_close = true;
}

Lob_Impl::~Lob_Impl()
{
    if (m_close)
        qdl_lo_close(m_lo);
}

void Lob_Impl::close()
{
    int err = qdl_lo_close(m_lo);
    if (err < 0)
        raiseError(Conn_Impl::handle_of(m_conn), err);
    // The C handle is gone; later calls meet a null handle, not a freed one.
    m_lo = nullptr;
    m_close = false;
}

ssize_t Lob_Impl::read(void* buffer, size_t buflen)
{
    ssize_t r = qdl_lo_read(m_lo, buffer, buflen);
    if (r < 0)
        raiseError(Conn_Impl::handle_of(m_conn), static_cast<int>(r));
    return r;
}

ssize_t Lob_Impl::write(void* buffer, size_t buflen)
{
    ssize_t r = qdl_lo_write(m_lo, buffer, buflen);
    if (r < 0)
        raiseError(Conn_Impl::handle_of(m_conn), static_cast<int>(r));
    return r;
}

} // namespace Quendal
