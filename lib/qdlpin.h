/*
 * For backends whose client library must not be unloaded with the backend:
 * libraries that start threads, keep thread-local state or process-wide
 * caches from their first connection on.  The core unloads a backend at
 * qdl_finish, and with it any library only the backend had loaded; such a
 * client library is kept loaded for the rest of the process instead.
 * Header-only, so that each backend stays a self-contained plug-in.
 */
#ifndef QUENDAL_QDLPIN_H
#define QUENDAL_QDLPIN_H

#include <dlfcn.h>

/* Keeps the already loaded library that holds `symbol` loaded until the
 * process ends.  Harmless to repeat; does nothing when the library cannot
 * be told. */
static inline void qdl_pin_library_of(const void* symbol)
{
    Dl_info info;
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

#endif /* QUENDAL_QDLPIN_H */
