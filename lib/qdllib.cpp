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
#include <mutex>
#include <string>

namespace {

// Why the attempts of this thread's last _qdl_lib_open failed.
thread_local std::string load_errors;

// Loading and unloading in one order for the whole process.  The dynamic
// linker orders them with a lock of its own already; this one makes the
// order visible to ThreadSanitizer, and costs nothing beside it.
std::mutex& loading()
{
    static std::mutex* mu = new std::mutex;
    return *mu;
}

// Notes the dynamic linker's reason for `library`; never throws.
void note_failure(const char* library, const char* reason)
{
    // The linker's text may begin with the name itself: it is said once.
    size_t named = strlen(library);
    if (reason != nullptr && strncmp(reason, library, named) == 0 && reason[named] == ':' &&
        reason[named + 1] == ' ')
        reason += named + 2;
    try {
        load_errors += library;
        load_errors += ": ";
        load_errors += reason != nullptr ? reason : "no qdldrv_register entry point";
        load_errors += '\n';
    } catch (...) {
    }
}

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
// -QDL_ERR_NOOP when it has no entry point (it is unloaded again).  The
// extension table's entry point is optional.
int _qdl_lib_register(qdl_t* handle, const char* library)
{
    std::lock_guard<std::mutex> lock(loading());
    handle->backend = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle->backend == nullptr) {
        note_failure(library, dlerror());
        return -QDL_ERR_NOTEXIST;
    }
    void* sym = dlsym(handle->backend, QDLDRV_REGISTER_SYMBOL);
    if (sym == nullptr) {
        note_failure(library, nullptr);
        dlclose(handle->backend);
        handle->backend = nullptr;
        return -QDL_ERR_NOOP;
    }
    regfunc reg = reinterpret_cast<regfunc>(sym);
    reg(&handle->ops);
    void* ext = dlsym(handle->backend, QDLDRV_REGISTER_EXT_SYMBOL);
    if (ext != nullptr)
        reinterpret_cast<regextfunc>(ext)(&handle->ext);
    return 0;
}

} // namespace

int _qdl_lib_open(qdl_t* handle, const char* backend)
{
    load_errors.clear();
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

    // The reasons are kept only when every attempt failed.
    auto loaded = [handle](const char* library) {
        if (_qdl_lib_register(handle, library) != 0)
            return false;
        load_errors.clear();
        return true;
    };
    const char* plain = name + sep + 1;
    if (loaded(backend) || loaded(plain))
        return 0;
    std::string beside;
    try {
        beside = core_directory() + name;
    } catch (...) {
        beside = name;
    }
    if (loaded(beside.c_str()))
        return 0;
    fprintf(stderr, "Loading backend library %s, %s or %s failed\n", backend, plain,
            beside.c_str());
    return -QDL_ERR_NOTEXIST;
}

const char* _qdl_lib_error()
{
    return load_errors.c_str();
}

const char* _qdl_lib_dir()
{
    // Computed once; the core does not move while it is loaded.
    static const std::string dir = [] {
        try {
            std::string d = core_directory();
            return d.empty() ? d : d + backend_dir + separator;
        } catch (...) {
            return std::string();
        }
    }();
    return dir.c_str();
}

int _qdl_lib_close(qdl_t* handle)
{
    if (handle->backend != nullptr) {
        std::lock_guard<std::mutex> lock(loading());
        dlclose(handle->backend);
    }
    handle->backend = nullptr;
    return 0;
}
