// The handle classes and Exception.  Every handle holds its implementation
// and a counter shared by all its copies; the last copy deletes both.  The
// counters are changed atomically, so handles may be copied and released
// in any thread.
#include "qdl_impl.h"

#include "qdlfmt.h"

#include <cstring>
#include <memory>

namespace Quendal {

// ---- Exception -------------------------------------------------------------

Exception::Exception(const std::string& msg, int error, int type)
    : std::runtime_error(msg), m_error(error), m_type(type)
{}

// raiseError picks this form only for -QDL_ERR_BACKEND; every other code goes through the
// three-argument constructor, which is given no SQLSTATE or native code.
Exception::Exception(const std::string& msg, int error, int type, const std::string& sqlstate,
                     long native)
    : std::runtime_error(msg), m_error(error), m_type(type), m_sqlstate(sqlstate), m_native(native)
{}

Exception::~Exception() = default;

int Exception::getCode() const noexcept
{
    return m_error;
}

int Exception::getType() const noexcept
{
    return m_type;
}

const std::string& Exception::getSqlState() const noexcept
{
    return m_sqlstate;
}

long Exception::getNative() const noexcept
{
    return m_native;
}

// ---- Counting, shared by the four handle classes ---------------------------

namespace {

// A counter of 1 for a fresh implementation; if it cannot be allocated the
// implementation is deleted, so that a throwing constructor leaks nothing.
template <class I> int* adopt(I* impl)
{
    std::unique_ptr<I> guard(impl);
    // If this throws, the handle's constructor has failed and its destructor never runs, so the
    // guard's delete is the only one.
    int* ref = new int(1);
    guard.release();
    return ref;
}

template <class I> void release(I*& impl, int*& ref) noexcept
{
    // A null counter marks an empty handle, such as a default-constructed Conn, which owns
    // nothing.
    if (ref == nullptr)
        return;
    // With two copies the count goes 2, 1, 0, and only the thread that reaches 0 deletes. The
    // acquire-release order makes what other threads did through their copies visible before the
    // delete.
    if (__atomic_sub_fetch(ref, 1, __ATOMIC_ACQ_REL) == 0) {
        delete impl;
        delete ref;
    }
    impl = nullptr;
    ref = nullptr;
}

template <class I> void share(I*& impl, int*& ref, I* from_impl, int* from_ref) noexcept
{
    impl = from_impl;
    ref = from_ref;
    // Relaxed order is enough: the source handle holds a share during the copy, so the count is at
    // least 1 and cannot reach 0 meanwhile.
    if (ref != nullptr)
        __atomic_add_fetch(ref, 1, __ATOMIC_RELAXED);
}

template <class I> void assign(I*& impl, int*& ref, I* from_impl, int* from_ref) noexcept
{
    if (impl == from_impl && ref == from_ref)
        return; // the same share: releasing first could end it
    release(impl, ref);
    share(impl, ref, from_impl, from_ref);
}

} // namespace

// The copy constructor may leave its members uninitialised because share writes both before
// reading either; assignment goes through assign, which first gives up the old share.
#define QDLPLUS_HANDLE_COUNTING(Class)                 \
  Class::Class(const Class& other) noexcept            \
  {                                                    \
    share(m_impl, m_ref, other.m_impl, other.m_ref);   \
  }                                                    \
  Class& Class::operator=(const Class& other) noexcept \
  {                                                    \
    assign(m_impl, m_ref, other.m_impl, other.m_ref);  \
    return *this;                                      \
  }                                                    \
  Class::~Class()                                      \
  {                                                    \
    release(m_impl, m_ref);                            \
  }

QDLPLUS_HANDLE_COUNTING(Conn)
QDLPLUS_HANDLE_COUNTING(Stmt)
QDLPLUS_HANDLE_COUNTING(Result)
QDLPLUS_HANDLE_COUNTING(Lob)

#undef QDLPLUS_HANDLE_COUNTING

// ---- Lob -------------------------------------------------------------------

Lob::Lob(Lob_Iface* impl) : m_impl(impl), m_ref(adopt(impl)) {}

void Lob::close()
{
    m_impl->close();
}

ssize_t Lob::read(void* buffer, size_t buflen)
{
    return m_impl->read(buffer, buflen);
}

ssize_t Lob::write(void* buffer, size_t buflen)
{
    return m_impl->write(buffer, buflen);
}

// ---- Result ----------------------------------------------------------------

Result::Result(Result_Iface* impl) : m_impl(impl), m_ref(adopt(impl)) {}

// Reads and drops the results still pending, and raises an error if one times out. The destructor
// of the implementation does the same but swallows failures, so call this to learn of them.
void Result::finish()
{
    m_impl->finish();
}

// Finishes the current result before asking for the next one. The column positions cached by
// columnPos are dropped as well.
qdlres Result::getResult(struct timeval* timeout, unsigned long chunk)
{
    return m_impl->getResult(timeout, chunk);
}

qdlrow Result::getRow()
{
    return m_impl->getRow();
}

uint64_t Result::rowsAffected()
{
    return m_impl->rowsAffected();
}

unsigned long Result::columnCount()
{
    return m_impl->columnCount();
}

// The name map is built on the first lookup in a result. With columns id, name, id, the name "id"
// gives 2; an unknown name raises -QDL_ERR_PARAM.
unsigned long Result::columnPos(const std::string& name)
{
    return m_impl->columnPos(name);
}

std::string Result::columnName(unsigned long pos)
{
    return m_impl->columnName(pos);
}

qdltype Result::columnType(unsigned long pos)
{
    return m_impl->columnType(pos);
}

unsigned long Result::fieldLength(unsigned long pos)
{
    return m_impl->fieldLength(pos);
}

const char* Result::fieldValue(unsigned long pos)
{
    return m_impl->fieldValue(pos);
}

// The new Lob holds its own copy of the connection if a result is current, but no share in this
// Result.
Lob Result::getLob(const char* value)
{
    return Lob(m_impl->getLob(value));
}

// ---- Stmt ------------------------------------------------------------------

Stmt::Stmt(Stmt_Iface* impl) : m_impl(impl), m_ref(adopt(impl)) {}

// Sends the text with parameters only if some are bound. Each execution raises the connection's
// text count, by which an older Result without a current result knows that pending results are not
// its own.
Result Stmt::execute()
{
    return Result(m_impl->execute());
}

void Stmt::bind(unsigned long pos, const char* value, unsigned long length)
{
    // Further down a null pointer means SQL NULL, so a null passed here by mistake would be stored
    // as one. The nullptr_t overload is the explicit way to bind NULL.
    if (value == nullptr)
        raiseError(nullptr, -QDL_ERR_PARAM);
    m_impl->bind(pos, value, length);
}

void Stmt::bind(unsigned long pos, const std::string& value)
{
    m_impl->bind(pos, value.data(), static_cast<unsigned long>(value.size()));
}

namespace {

// Binds the text of an integer.
template <class T> void bind_integer(Stmt_Iface* impl, unsigned long pos, T value)
{
    // The digits need no terminating NUL because their count goes along: 42 is bound as two bytes.
    // The implementation copies them, so a local buffer will do.
    char text[qdlfmt::int_chars<T>];
    unsigned long n = static_cast<unsigned long>(qdlfmt::put_int(text, value));
    impl->bind(pos, text, n);
}

} // namespace

void Stmt::bind(unsigned long pos, long long value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, long value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, int value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, unsigned long long value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, unsigned long value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, unsigned int value)
{
    bind_integer(m_impl, pos, value);
}

void Stmt::bind(unsigned long pos, double value)
{
    char text[qdlfmt::shortest_chars<double>];
    unsigned long n = static_cast<unsigned long>(qdlfmt::put_shortest(text, value));
    m_impl->bind(pos, text, n);
}

// Marks the position as bound to NULL, which differs from unbound: binding only positions 0 and 2
// leaves a gap at 1, and execute raises -QDL_ERR_PARAM.
void Stmt::bind(unsigned long pos, std::nullptr_t)
{
    m_impl->bind(pos, nullptr, 0);
}

// Bound values otherwise stay for later executions; after this the next execute sends the text
// without parameters.
void Stmt::clear()
{
    m_impl->clear();
}

// ---- Conn ------------------------------------------------------------------

Conn::Conn() noexcept : m_impl(nullptr), m_ref(nullptr) {}

// adopt reads the member m_impl, so the class must declare m_impl before m_ref.
Conn::Conn(const char* backend, const char* host, const char* port)
    : m_impl(new Conn_Impl(backend, host, port)), m_ref(adopt(m_impl))
{}

// An empty string is passed on as "", not as null; use the pointer form to pass null.
Conn::Conn(const std::string& backend, const std::string& host, const std::string& port)
    : Conn(backend.c_str(), host.c_str(), port.c_str())
{}

// Only an empty handle is stopped here. After finish the implementation remains, with a null C
// handle.
Conn_Iface* Conn::_impl() const
{
    if (m_impl == nullptr)
        raiseError(nullptr, -QDL_ERR_HANDLE);
    return m_impl;
}

void Conn::bind(const char* database, const char* who, const char* cred, qdlbind method)
{
    _impl()->bind(database, who, cred, method);
}

void Conn::bind(const std::string& database, const std::string& who, const std::string& cred,
                qdlbind method)
{
    _impl()->bind(database.c_str(), who.c_str(), cred.c_str(), method);
}

// Acts for all copies of the connection. If it fails, the connection still counts as bound and the
// destructor tries again.
void Conn::unbind()
{
    _impl()->unbind();
}

void Conn::finish()
{
    _impl()->finish();
}

bool Conn::getCapability(qdlcap cap)
{
    return _impl()->getCapability(cap);
}

void Conn::getOption(qdlopt option, void* value)
{
    _impl()->getOption(option, value);
}

void Conn::setOption(qdlopt option, void* value)
{
    _impl()->setOption(option, value);
}

// The work buffer belongs to the connection and is sized for the worst case: 20 bytes need 41, so
// 32 grows to 64. The result is copied to `to` only after escaping, so `from` may point into it.
std::string& Conn::escape(const char* from, unsigned long fromlen, std::string& to)
{
    return _impl()->escape(from, fromlen, to);
}

std::string& Conn::escape(const std::string& from, std::string& to)
{
    return _impl()->escape(from.data(), from.size(), to);
}

void Conn::cancel()
{
    _impl()->cancel();
}

Stmt Conn::create(const std::string& sql, Stmt::Type type)
{
    // The implementation starts with an empty Conn, since Conn_Impl cannot reach the counter; only
    // this handle can share it. Holding it in a Stmt first means that it is deleted if a later
    // step throws.
    Stmt s(_impl()->create(sql, type));
    // The statement keeps this connection alive.
    static_cast<Stmt_Impl*>(s.m_impl)->_setConn(*this);
    return s;
}

Stmt Conn::create(const char* sql, unsigned long length, Stmt::Type type)
{
    // Called only for its check, so that an empty connection is reported before a null text.
    _impl();
    if (sql == nullptr)
        raiseError(nullptr, -QDL_ERR_PARAM);
    // Zero means that the text ends at its first NUL; a text with embedded NUL bytes needs its
    // length given.
    if (length == 0)
        length = strlen(sql);
    return create(std::string(sql, length), type);
}

} // namespace Quendal
