/*
 * For the core's fuzz targets: one connection, made at first use and kept
 * for the whole run, to the test backend without escaping of its own, so
 * that qdl_escape and qdl_query_params take the core's defaults.
 */
#ifndef QUENDAL_FUZZ_NOLO_HANDLE_H
#define QUENDAL_FUZZ_NOLO_HANDLE_H

#include <quendal/api.h>

#include <cstdlib>
#include <string>

inline qdl_t* nolo_handle()
{
    static qdl_t* h = [] {
        qdl_t* made = nullptr;
        std::string lib = std::string(QDL_TEST_BACKEND_DIR) + "/libtestnolobackend-1.so";
        if (qdl_init(&made, lib.c_str(), nullptr, nullptr) != 0)
            abort();
        return made;
    }();
    return h;
}

#endif
