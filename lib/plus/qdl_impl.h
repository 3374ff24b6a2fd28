// The implementations behind the handles, over the public C interface only.
#ifndef QUENDAL_PLUS_QDL_IMPL_H
#define QUENDAL_PLUS_QDL_IMPL_H

#include "qdl_iface.h"

#include <map>
#include <string>
#include <vector>

namespace Quendal {

// The error rule: throws Exception with the text of qdl_error(handle, err)
// and the class of qdl_error_type(handle, err), asked in that order.
// `handle` is null for failures the binding detects itself.
[[noreturn]] void raiseError(qdl_t* handle, int err);

class Conn_Impl final : public Conn_Iface {
public:
    Conn_Impl(const char* backend, const char* host, const char* port);
    ~Conn_Impl() override;
    Conn_Impl(const Conn_Impl&) = delete;
    Conn_Impl& operator=(const Conn_Impl&) = delete;

    void finish() override;
    void bind(const char* database, const char* who, const char* cred, qdlbind method) override;
    void unbind() override;
    bool getCapability(qdlcap cap) override;
    void getOption(qdlopt option, void* value) override;
    void setOption(qdlopt option, void* value) override;
    std::string& escape(const char* from, unsigned long fromlen, std::string& to) override;
    Stmt_Iface* create(const std::string& sql, Stmt::Type type) override;
    void cancel() override;

    // The C handle while the connection lasts; null after finish.
    qdl_t* handle() const { return m_handle; }
    // The handle behind `conn`, or null for an empty one.
    static qdl_t* handle_of(const Conn& conn);
    // How many texts the connection behind `conn` has begun and ended
    // otherwise than by reading them (an unbind drops one): a Result reads
    // only the text it was made for.
    static unsigned long texts_of(const Conn& conn);
    // A text has been sent on the connection behind `conn`.
    static void text_sent(const Conn& conn);

private:
    char* _resize(char* buffer, size_t size);

    qdl_t* m_handle = nullptr;   // owned; null after a successful finish
    char* m_escbuf = nullptr;    // realloc'd, freed with free
    unsigned long m_escsize = 0; // capacity of m_escbuf: 32 times a power of two
    bool m_unbind = false;       // bound: the destructor unbinds
    bool m_finish = false;       // not yet finished: the destructor finishes
    unsigned long m_texts = 0;   // see texts_of
};

// The implementations made from a connection hold a handle of it, which
// keeps it alive; they reach the C handle through it, so that a connection
// finished meanwhile is seen as gone.
class Stmt_Impl : public Stmt_Iface {
public:
    explicit Stmt_Impl(const Conn& conn) : m_conn(conn) {}

    // The connection it is made from, set right after Conn_Impl::create.
    void _setConn(const Conn& conn) { m_conn = conn; }

protected:
    qdl_t* _getHandle() const { return Conn_Impl::handle_of(m_conn); }
    const Conn& _getConn() const { return m_conn; }

private:
    Conn m_conn;
};

// A text sent on every execute, with the values bound to it.
class StmtSimple_Impl final : public Stmt_Impl {
public:
    StmtSimple_Impl() : Stmt_Impl(Conn()) {}
    StmtSimple_Impl(const Conn& conn, const std::string& sql) : Stmt_Impl(conn), m_sql(sql) {}

    Result_Iface* execute() override;
    void bind(unsigned long pos, const char* value, unsigned long length) override;
    void clear() override;

private:
    void _exec_noparams();
    void _exec_params();

    std::string m_sql;
    std::vector<std::string> m_values; // by position
    std::vector<char> m_bound;         // by position: 0 unbound, 1 a value, 2 NULL
};

class Result_Impl final : public Result_Iface {
public:
    // Made right after its text was sent on `conn`.
    explicit Result_Impl(const Conn& conn) : m_conn(conn), m_text(Conn_Impl::texts_of(conn)) {}
    ~Result_Impl() override;
    Result_Impl(const Result_Impl&) = delete;
    Result_Impl& operator=(const Result_Impl&) = delete;

    void finish() override;
    qdlres getResult(struct timeval* timeout, unsigned long chunk) override;
    qdlrow getRow() override;
    uint64_t rowsAffected() override;
    unsigned long columnCount() override;
    unsigned long columnPos(const std::string& name) override;
    std::string columnName(unsigned long pos) override;
    qdltype columnType(unsigned long pos) override;
    unsigned long fieldLength(unsigned long pos) override;
    const char* fieldValue(unsigned long pos) override;
    Lob_Iface* getLob(const char* value) override;

private:
    void _checkPos(unsigned long pos);
    qdl_t* _handle() const { return Conn_Impl::handle_of(m_conn); }

    Conn m_conn;                                // keeps the connection alive
    qdl_result_t* m_result = nullptr;           // the current result, null when none
    std::map<std::string, unsigned long> m_pos; // column name to position, built on demand
    bool m_done = false;                        // the last getResult answered QDL_RES_DONE
    unsigned long m_text;                       // Conn_Impl::texts_of when it was made
};

class Lob_Impl final : public Lob_Iface {
public:
    // `conn` is the connection that `result` belongs to (an empty one with a
    // null result); failures are reported through it.
    Lob_Impl(const Conn& conn, qdl_result_t* result, const char* value);
    ~Lob_Impl() override;
    Lob_Impl(const Lob_Impl&) = delete;
    Lob_Impl& operator=(const Lob_Impl&) = delete;

    void close() override;
    ssize_t read(void* buffer, size_t buflen) override;
    ssize_t write(void* buffer, size_t buflen) override;

private:
    qdl_lo_t* m_lo = nullptr; // null once closed
    qdl_result_t* m_result;   // not owned
    Conn m_conn;              // keeps the connection alive
    bool m_close = false;     // open: the destructor closes
};

} // namespace Quendal

#endif
