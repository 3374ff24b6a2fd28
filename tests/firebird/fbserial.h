/*
 * Firebird refuses concurrent metadata changes ("update conflicts with
 * concurrent update" when two transactions create tables at once), and
 * CTest runs every test in a process of its own, in parallel.  The test
 * processes that use the test server therefore take one file lock for
 * their whole life, so that their DDL never overlaps.
 */
#ifndef QUENDAL_FBSERIAL_H
#define QUENDAL_FBSERIAL_H

#include "testutil.h"

#include <fcntl.h>
#include <sys/file.h>

namespace qdltest {

// Takes the lock on first use and keeps it until the process ends.
inline void firebird_serialize()
{
    static int fd = [] {
        std::string path = env("QDL_TEST_FIREBIRD_SERIAL")
                               .value_or(env("TMPDIR").value_or("/tmp") + "/qdl-firebird.lock");
        int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (f >= 0)
            flock(f, LOCK_EX);
        return f;
    }();
    (void)fd;
}

} // namespace qdltest

#endif
