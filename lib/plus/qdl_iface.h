// The interfaces through which the handles of quendal/api.hpp reach their
// implementations.  Objects returned by create, execute and getLob are
// allocated with new and owned by the caller (always the handle layer).
// Every operation throws only Exception or std::bad_alloc.
#ifndef QUENDAL_PLUS_QDL_IFACE_H
#define QUENDAL_PLUS_QDL_IFACE_H

#include <quendal/api.hpp>

#include <string>

namespace Quendal {

class Lob_Iface {
public:
    virtual ~Lob_Iface() = default;
    virtual void close() = 0;
    virtual ssize_t read(void* buffer, size_t buflen) = 0;
    virtual ssize_t write(void* buffer, size_t buflen) = 0;
};

class Result_Iface {
public:
    virtual ~Result_Iface() = default;
    virtual void finish() = 0;
    virtual qdlres getResult(struct timeval* timeout, unsigned long chunk) = 0;
    virtual qdlrow getRow() = 0;
    virtual uint64_t rowsAffected() = 0;
    virtual unsigned long columnCount() = 0;
    virtual unsigned long columnPos(const std::string& name) = 0;
    virtual std::string columnName(unsigned long pos) = 0;
    virtual qdltype columnType(unsigned long pos) = 0;
    virtual unsigned long fieldLength(unsigned long pos) = 0;
    virtual const char* fieldValue(unsigned long pos) = 0;
    virtual Lob_Iface* getLob(const char* value) = 0;
};

class Stmt_Iface {
public:
    virtual ~Stmt_Iface() = default;
    virtual Result_Iface* execute() = 0;
    // Parameters: a copy of the value (null: SQL NULL) for position pos.
    virtual void bind(unsigned long pos, const char* value, unsigned long length) = 0;
    virtual void clear() = 0;
};

class Conn_Iface {
public:
    virtual ~Conn_Iface() = default;
    virtual void finish() = 0;
    virtual void bind(const char* database, const char* who, const char* cred, qdlbind method) = 0;
    virtual void unbind() = 0;
    virtual bool getCapability(qdlcap cap) = 0;
    virtual void getOption(qdlopt option, void* value) = 0;
    virtual void setOption(qdlopt option, void* value) = 0;
    virtual std::string& escape(const char* from, unsigned long fromlen, std::string& to) = 0;
    virtual Stmt_Iface* create(const std::string& sql, Stmt::Type type) = 0;
    virtual void cancel() = 0;
};

} // namespace Quendal

#endif
