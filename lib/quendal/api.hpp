/*
 * Quendal C++ classes over the public C interface (quendal/api.h).
 *
 * Conn, Stmt, Result and Lob are handles: cheap to copy, every copy shares
 * one implementation object through a reference counter, and the last copy
 * to go away ends what is still open (a connection is unbound and
 * finished, a result has its remaining results read and discarded, a large
 * object is closed).  A Stmt, a Result and a Lob keep their connection
 * alive: a Result returned from a function whose Conn is gone still works,
 * and the connection ends when the last of them goes.  Release every Lob
 * before its Result moves on or goes away.  Failures are thrown as
 * Quendal::Exception; destructors never throw.  A connection and
 * everything made from it belong to one thread at a time, except
 * Conn::cancel(); handles may be copied and released in any thread.
 */
#ifndef QUENDAL_API_HPP
#define QUENDAL_API_HPP

#include <quendal/api.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#if defined(__GNUC__)
#  define QDLPLUS_API __attribute__((visibility("default")))
#else
#  define QDLPLUS_API
#endif

namespace Quendal {

class Conn_Iface;
class Stmt_Iface;
class Result_Iface;
class Lob_Iface;

/*
 * A failed call: what() is the message of qdl_error(), getCode() the
 * negated qdlerr code, getType() the class of qdl_error_type() (negative:
 * the connection is no longer usable; positive: only the request failed),
 * and for a backend failure getSqlState() and getNative() the codes of
 * qdl_error_sqlstate() and qdl_error_native() ("" and 0 otherwise).
 */
class QDLPLUS_API Exception : public std::runtime_error {
public:
    Exception(const std::string& msg, int error, int type);
    Exception(const std::string& msg, int error, int type, const std::string& sqlstate,
              long native);
    ~Exception() override;
    int getCode() const noexcept;
    int getType() const noexcept;
    /* Five characters, or "" when unknown. */
    const std::string& getSqlState() const noexcept;
    /* The server's or client library's own number; 0 when none. */
    long getNative() const noexcept;

private:
    int m_error;
    int m_type;
    std::string m_sqlstate;
    long m_native = 0;
};

class Lob;
class Result;
class Stmt;
class Conn;

/* One open large object of a result row; made by Result::getLob(). */
class QDLPLUS_API Lob {
public:
    /* Copies share the open object; the last one to go closes it. */
    Lob(const Lob& other) noexcept;
    Lob& operator=(const Lob& other) noexcept;
    ~Lob();

    /* Closes the object now; later read() and write() throw. */
    void close();
    /* Bytes placed in `buffer`, 0 at the end of the object. */
    ssize_t read(void* buffer, size_t buflen);
    /* Bytes written (appended). */
    ssize_t write(void* buffer, size_t buflen);

private:
    friend class Result;
    explicit Lob(Lob_Iface* impl);

    Lob_Iface* m_impl;
    int* m_ref;
};

/*
 * The results of one execution.  getResult() moves to the next result
 * (QDL_RES_ROWS, QDL_RES_NOROWS, QDL_RES_TIMEOUT or QDL_RES_DONE); after
 * QDL_RES_ROWS, getRow() until QDL_ROW_DONE.  Column positions count from
 * 0 and are checked against columnCount().
 */
class QDLPLUS_API Result {
public:
    /* Copies share the execution; the last one to go reads away and
     * discards whatever is left of it (nothing once an unbind of the
     * connection dropped its text: a later execution's results stay). */
    Result(const Result& other) noexcept;
    Result& operator=(const Result& other) noexcept;
    ~Result();

    /* Reads and discards every remaining result; the connection is then
     * ready for the next statement. */
    void finish();
    /* A null `timeout` waits without limit; `chunk` 0 asks for all rows. */
    qdlres getResult(struct timeval* timeout = nullptr, unsigned long chunk = 0);
    /* Makes the next row current: QDL_ROW_NEXT, or QDL_ROW_DONE at the end. */
    qdlrow getRow();
    /* Rows changed by the current result's statement (0 when unknown). */
    uint64_t rowsAffected();
    /* Columns of the current result (0 without rows). */
    unsigned long columnCount();
    /* Position of the (last) column called `name`, compared exactly. */
    unsigned long columnPos(const std::string& name);
    /* Name of column `pos`, copied. */
    std::string columnName(unsigned long pos);
    /* Portable type of column `pos`. */
    qdltype columnType(unsigned long pos);
    /* Length in bytes of field `pos` of the current row. */
    unsigned long fieldLength(unsigned long pos);
    /* The value of the current row (null for SQL NULL), valid until the
     * next getRow() or getResult(). */
    const char* fieldValue(unsigned long pos);
    /* Opens the large object that the field value `value` names. */
    Lob getLob(const char* value);

private:
    friend class Stmt;
    explicit Result(Result_Iface* impl);

    Result_Iface* m_impl;
    int* m_ref;
};

/*
 * A statement text bound to a connection; made by Conn::create().  Values
 * bound to the text's placeholders `?` (positions from 0) travel as values
 * (qdl_query_params): no value can end its literal or change the
 * statement.
 */
class QDLPLUS_API Stmt {
public:
    enum Type {
        Simple = 0 /* the text is sent as it is, with the values bound to it */
    };

    /* Copies share the statement text and its bound values. */
    Stmt(const Stmt& other) noexcept;
    Stmt& operator=(const Stmt& other) noexcept;
    ~Stmt();

    /* Sends the text, with the bound values when any is bound (every
     * position up to the highest bound one must be bound); every call gives
     * a new, independent Result.  Finish (or release) one before executing
     * the next on the same connection.  The values stay bound. */
    Result execute();

    /* Binds parameter `pos` to `length` bytes of `value` (copied; any
     * bytes, as far as the backend carries them).  A position that is not
     * below the text's length in bytes can be no placeholder of it and is
     * refused (-QDL_ERR_PARAM). */
    void bind(unsigned long pos, const char* value, unsigned long length);
    void bind(unsigned long pos, const std::string& value);
    /* Binds the text of an integer of any type or of a double (the
     * shortest text that reads back as the same double). */
    void bind(unsigned long pos, long long value);
    void bind(unsigned long pos, long value);
    void bind(unsigned long pos, int value);
    void bind(unsigned long pos, unsigned long long value);
    void bind(unsigned long pos, unsigned long value);
    void bind(unsigned long pos, unsigned int value);
    void bind(unsigned long pos, double value);
    /* Binds SQL NULL. */
    void bind(unsigned long pos, std::nullptr_t);
    /* Drops every bound value: the text is sent without parameters. */
    void clear();

private:
    friend class Conn;
    explicit Stmt(Stmt_Iface* impl);

    Stmt_Iface* m_impl;
    int* m_ref;
};

/*
 * A connection.  The opening constructors load and initialise the backend
 * (nothing is contacted yet); bind() logs in.  A default-constructed Conn
 * is empty: every method throws with -QDL_ERR_HANDLE.  After finish() only
 * destruction may follow.
 */
class QDLPLUS_API Conn {
public:
    /* An empty connection. */
    Conn() noexcept;
    /* Loads `backend` and initialises it with `host` and `port` (qdl_init). */
    explicit Conn(const char* backend, const char* host = nullptr, const char* port = nullptr);
    Conn(const std::string& backend, const std::string& host, const std::string& port);
    /* Copies share the connection; the last one to go unbinds and
     * finishes it. */
    Conn(const Conn& other) noexcept;
    Conn& operator=(const Conn& other) noexcept;
    ~Conn();

    /* Logs in to `database` (qdl_bind); the strings are used during the
     * call only. */
    void bind(const char* database, const char* who, const char* cred,
              qdlbind method = QDL_BIND_SIMPLE);
    void bind(const std::string& database, const std::string& who, const std::string& cred,
              qdlbind method = QDL_BIND_SIMPLE);
    /* Logs out; bind() may follow. */
    void unbind();
    /* Ends the connection now (qdl_finish); on failure it stays usable. */
    void finish();
    /* Whether the backend offers the capability set `cap`. */
    bool getCapability(qdlcap cap);
    /* Reads an option as qdl_get_option() does (`value` points to an int). */
    void getOption(qdlopt option, void* value);
    /* Sets an option as qdl_set_option() does, before bind() for most
     * (QDL_OPT_STATEMENT_TIMEOUT: milliseconds, before or after). */
    void setOption(qdlopt option, void* value);
    /* Asks the server to stop the statement running on the connection
     * (qdl_cancel); the statement then fails with class 1.  May be called
     * from another thread, on this Conn object, while the connection's own
     * thread waits in the library. */
    void cancel();
    /* Escapes `fromlen` bytes of `from` for a quoted SQL literal into `to`. */
    std::string& escape(const char* from, unsigned long fromlen, std::string& to);
    std::string& escape(const std::string& from, std::string& to);
    /* A statement of the text `sql` (copied) on this connection. */
    Stmt create(const std::string& sql, Stmt::Type type = Stmt::Simple);
    /* `length` 0 takes `sql` up to its first NUL.  The type has no default,
     * so that create("...", Stmt::Simple) means the overload above. */
    Stmt create(const char* sql, unsigned long length, Stmt::Type type);

private:
    // The implementations keep their connection alive through a handle.
    friend class Conn_Impl;
    friend class Stmt_Impl;
    friend class Result_Impl;
    friend class Lob_Impl;
    Conn_Iface* _impl() const;

    Conn_Iface* m_impl;
    int* m_ref;
};

} // namespace Quendal

#endif /* QUENDAL_API_HPP */
