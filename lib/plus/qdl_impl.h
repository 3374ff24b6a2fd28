// The implementations behind the handles, over the public C interface only.
#ifndef QUENDAL_PLUS_QDL_IMPL_H
#define QUENDAL_PLUS_QDL_IMPL_H

#include "qdl_iface.h"

#include <map>
#include <string>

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

private:
    char* _resize(char* buffer, size_t size);

    qdl_t* m_handle = nullptr;   // owned; null after a successful finish
    char* m_escbuf = nullptr;    // realloc'd, freed with free
    unsigned long m_escsize = 0; // capacity of m_escbuf: 32 times a power of two
    bool m_unbind = false;       // bound: the destructor unbinds
    bool m_finish = false;       // not yet finished: the destructor finishes
};

class Stmt_Impl : public Stmt_Iface {
public:
    explicit Stmt_Impl(qdl_t* handle) : m_handle(handle) {}

protected:
    qdl_t* _getHandle() const { return m_handle; }

private:
    qdl_t* m_handle; // not owned
};

// A text sent unchanged on every execute.
class StmtSimple_Impl final : public Stmt_Impl {
public:
    StmtSimple_Impl() : Stmt_Impl(nullptr) {}
    StmtSimple_Impl(qdl_t* handle, const std::string& sql) : Stmt_Impl(handle), m_sql(sql) {}

    Result_Iface* execute() override;

private:
    void _exec_noparams();

    std::string m_sql;
};

class Result_Impl final : public Result_Iface {
public:
    explicit Result_Impl(qdl_t* handle) : m_handle(handle) {}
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

    qdl_t* m_handle;                            // not owned
    qdl_result_t* m_result = nullptr;           // the current result, null when none
    std::map<std::string, unsigned long> m_pos; // column name to position, built on demand
    bool m_done = false;                        // the last getResult answered QDL_RES_DONE
};

class Lob_Impl final : public Lob_Iface {
public:
    // `handle` is the connection that `result` belongs to (null with a null
    // result); failures are reported through it.
    Lob_Impl(qdl_t* handle, qdl_result_t* result, const char* value);
    ~Lob_Impl() override;
    Lob_Impl(const Lob_Impl&) = delete;
    Lob_Impl& operator=(const Lob_Impl&) = delete;

    void close() override;
    ssize_t read(void* buffer, size_t buflen) override;
    ssize_t write(void* buffer, size_t buflen) override;

private:
    qdl_lo_t* m_lo = nullptr; // null once closed
    qdl_result_t* m_result;   // not owned
    qdl_t* m_handle;          // not owned
    bool m_close = false;     // open: the destructor closes
};

} // namespace Quendal

#endif
