/*
 * Backend loader.  Three names are tried in order: the backend string as
 * given (a caller may name a library file or path), "lib<name>backend-1.so"
 * through the dynamic linker's search path, and
 * "<dir>/quendal/lib<name>backend-1.so" where <dir> is the directory this
 * core library was loaded from, so both the build tree and an installed
 * tree work without any environment variable.
 */
#include "qdllib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t name_size = 1024;
constexpr const char* backend_dir = "quendal";
constexpr const char* separator = "/";
constexpr const char* suffix = "backend-1.so";

// Appends `piece` with the room left; returns the piece's full length so
// that the caller can add up the length the name would need.
size_t append(char* buf, size_t used, const char* piece)
{
    size_t len = strlen(piece);
    if (used < name_size - 1) {
        size_t room = name_size - 1 - used;
        size_t n = len < room ? len : room;
        memcpy(buf + used, piece, n);
        buf[used + n] = '\0';
    }
    return len;
}

// The directory this library was loaded from, with a trailing '/'; empty
// when it cannot be told.
std::string core_directory()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&_qdl_lib_open), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string path(info.dli_fname);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

// One load attempt: 0, -QDL_ERR_NOTEXIST when the file cannot be loaded,
// -QDL_ERR_NOOP when it has no entry point (it is unloaded again).
int _qdl_lib_register(qdl_t* handle, const char* library)
{
    handle->backend = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle->backend == nullptr)
        return -QDL_ERR_NOTEXIST;
    void* sym = dlsym(handle->backend, QDLDRV_REGISTER_SYMBOL);
    if (sym == nullptr) {
        dlclose(handle->backend);
        handle->backend = nullptr;
        return -QDL_ERR_NOOP;
    }
    regfunc reg = reinterpret_cast<regfunc>(sym);
    reg(&handle->ops);
    return 0;
}

} // namespace

int _qdl_lib_open(qdl_t* handle, const char* backend)
{
    char name[name_size];
    name[0] = '\0';
    size_t total = 0;
    total += append(name, total, backend_dir);
    size_t sep = total;
    total += append(name, total, separator);
    total += append(name, total, "lib");
    total += append(name, total, backend);
    total += append(name, total, suffix);
    if (total > name_size - 1)
        return -QDL_ERR_SIZE;

    const char* plain = name + sep + 1;
    if (_qdl_lib_register(handle, backend) == 0)
        return 0;
    if (_qdl_lib_register(handle, plain) == 0)
        return 0;
    std::string beside;
    try {
        beside = core_directory() + name;
    } catch (...) {
        beside = name;
    }
    if (_qdl_lib_register(handle, beside.c_str()) == 0)
        return 0;

    fprintf(stderr, "Loading backend library %s, %s or %s failed\n", backend, plain,
            beside.c_str());
    return -QDL_ERR_NOTEXIST;
}

int _qdl_lib_close(qdl_t* handle)
{
    if (handle->backend != nullptr)
        dlclose(handle->backend);
    handle->backend = nullptr;
    return 0;
}
