// Exception safety of the binding when operator new fails: the road over
// the test backend is run again and again with the Nth allocation
// failing, for every N until it no longer meets a failure.  Only
// std::bad_alloc or an out-of-memory Exception may come out, no destructor
// may throw (that would terminate), and whatever the road allocated must
// have been given back (the test backend's own connection and result
// records among them, so a connection left open shows too).  The global operator new is replaced in
// this program, so it is not built with the sanitizers.
#include "plustest.h"

#include <cstdlib>
#include <new>
#include <string>

namespace {

long fail_at = -1;     // allocations left before the failing one; -1: never fail
bool injected = false; // a failure was injected
long in_use = 0;       // allocations through operator new not yet deleted

} // namespace

void* operator new(std::size_t n)
{
    if (fail_at >= 0 && fail_at-- == 0) {
        injected = true;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    ++in_use;
    return p;
}

// GCC takes the free inside the replacement itself for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    if (p != nullptr) {
        --in_use;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

using Quendal::Conn;
using Quendal::Lob;
using Quendal::Result;
using Quendal::Stmt;

const std::string tb_full = std::string(QDL_TEST_BACKEND_DIR) + "/libtestbackend-1.so";

// Every kind of object, copies of them, column lookup, a large object and
// a result released unread.
void road()
{
    Conn c(tb_full.c_str());
    Conn copy(c);
    copy.bind(std::string("db"), std::string("who"), std::string("cred"));
    std::string esc;
    c.escape(std::string(40, 'x'), esc);
    Stmt s = c.create("rows 3; norows 2; lo some text; rows 2");
    Stmt s2 = s;
    Result r = s2.execute();
    for (qdlres st; (st = r.getResult()) != QDL_RES_DONE;) {
        if (st != QDL_RES_ROWS)
            continue;
        unsigned long pos = r.columnPos(r.columnName(0));
        while (r.getRow() == QDL_ROW_NEXT) {
            if (r.columnName(0) == "lo") {
                Lob lo = r.getLob(r.fieldValue(pos));
                Lob other(lo);
                char buf[4];
                while (other.read(buf, sizeof buf) > 0) {
                }
                lo.close();
            }
        }
    }
    Result unread = s.execute();
    Result held(unread);
}

TEST(PlusAllocationFailures, HandlesStayConsistent)
{
    road();
    int clean_runs = 0;
    long n = 0;
    for (; n < 5000 && clean_runs < 3 && !HasFailure(); ++n) {
        long before = in_use;
        injected = false;
        fail_at = n;
        bool done = false;
        try {
            road();
            done = true;
        } catch (const std::bad_alloc&) {
        } catch (const Quendal::Exception& e) {
            EXPECT_EQ(e.getCode(), -QDL_ERR_NOMEM) << e.what() << " at " << n;
        }
        fail_at = -1;
        EXPECT_EQ(in_use, before) << "allocations not given back with failure at " << n;
        if (!injected) {
            EXPECT_TRUE(done) << n;
            ++clean_runs;
        }
    }
    EXPECT_EQ(clean_runs, 3);
    EXPECT_GT(n, 30) << "failures were injected all along the road";
}

} // namespace
