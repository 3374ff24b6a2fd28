/*
 * Backend contract: the members of the handle records, the operation
 * tables a backend registers, and its entry point.  Included by the core
 * library and by backends, never by applications.
 *
 * Rules every backend keeps:
 * - int operations return 0 or a non-negative status, or a negated qdlerr;
 *   a client library or server failure is -QDL_ERR_BACKEND, with its text
 *   and class left where `error` and `error_type` find them;
 * - missing private state (aux, generic where needed) is -QDL_ERR_PARAM;
 * - init contacts no server and leaves nothing allocated when it fails;
 *   unbind keeps the private record for a later bind; finish frees all;
 * - result allocates the qdl_result_t (the core sets its `handle`),
 *   result_finish frees it; field values point into memory the backend or
 *   its client library owns, valid until the next row_fetch/result_finish;
 * - records a backend allocates are freed by that backend.
 * A null slot is answered by the core itself (see api.h).
 */
#ifndef QUENDAL_QDLDRV_H
#define QUENDAL_QDLDRV_H

#include <quendal/api.h>

#if defined(__GNUC__)
#  define QDLDRV_EXPORT __attribute__((visibility("default")))
#else
#  define QDLDRV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qdl_ops qdl_ops;

/* One connection; allocated zeroed by qdl_init, freed by qdl_finish. */
struct qdl_t {
    const qdl_ops* ops; /* set by the backend's qdldrv_register */
    void* backend;      /* the loaded library; the loader's only */
    void* generic;      /* the backend's native connection object */
    void* aux;          /* the backend's private connection record */
};

/* One result; allocated by the backend's result, freed by result_finish. */
struct qdl_result_t {
    qdl_t* handle; /* the connection; set by the core on return from result */
    void* generic; /* the native result */
    void* aux;     /* private per-result data */
};

/* One open large object; allocated by lo open, freed by lo close. */
struct qdl_lo_t {
    qdl_result_t* result; /* the result it was opened from; set by open */
    void* generic;        /* the backend's state of the object */
};

/* The basic operations, in this fixed order. */
typedef struct qdl_basic_ops {
    int (*init)(qdl_t* handle, const char* host, const char* port);
    int (*bind)(qdl_t* handle, const char* database, const char* who, const char* cred,
                int method);
    int (*unbind)(qdl_t* handle);
    int (*finish)(qdl_t* handle);
    int (*get_option)(qdl_t* handle, unsigned int option, void* value);
    int (*set_option)(qdl_t* handle, unsigned int option, void* value);
    const char* (*error)(qdl_t* handle);
    int (*error_type)(qdl_t* handle);
    int (*escape)(qdl_t* handle, const char* from, unsigned long fromlen, char* to,
                  unsigned long* tolen);
    int (*query)(qdl_t* handle, const char* query, unsigned long length);
    int (*result)(qdl_t* handle, qdl_result_t** result, struct timeval* timeout,
                  unsigned long chunk);
    int (*result_finish)(qdl_result_t* result);
    int (*row_fetch)(qdl_result_t* result);
    uint64_t (*rows_affected)(qdl_result_t* result);
    unsigned long (*column_count)(qdl_result_t* result);
    const char* (*column_name)(qdl_result_t* result, unsigned long pos);
    int (*column_type)(qdl_result_t* result, unsigned long pos);
    unsigned long (*field_length)(qdl_result_t* result, unsigned long pos);
    const char* (*field_value)(qdl_result_t* result, unsigned long pos);
} qdl_basic_ops;

/* The large-object operations, in this fixed order. */
typedef struct qdl_lo_ops {
    int (*open)(qdl_result_t* result, qdl_lo_t** lo, const char* value);
    int (*close)(qdl_lo_t* lo);
    ssize_t (*read)(qdl_lo_t* lo, void* buffer, size_t buflen);
    ssize_t (*write)(qdl_lo_t* lo, void* buffer, size_t buflen);
} qdl_lo_ops;

/* What a backend registers; `lo` is null without large objects. */
struct qdl_ops {
    const qdl_basic_ops* basic;
    const qdl_lo_ops* lo;
};

/* The version of this contract, answered for QDL_OPT_API_VERSION. */
#define QDLDRV_API_VERSION 10200

/* Type of the entry point: stores the backend's qdl_ops record in *ops and
 * does nothing else. */
typedef void (*regfunc)(const qdl_ops** ops);

/* Every backend exports its entry point under this name. */
#define QDLDRV_REGISTER_SYMBOL "qdldrv_register"

#ifdef __cplusplus
}
#endif

#endif /* QUENDAL_QDLDRV_H */
