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
    int (*bind)(qdl_t* handle, const char* database, const char* who, const char* cred, int method);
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

/*
 * Declares what a backend exports, under the names every backend uses:
 * the entry point, <name>_qdl_ops, <name>_qdl_basic_ops and the basic
 * operations <name>_qdl_<operation>.  Use it inside extern "C" in the
 * backend's private header; QDLDRV_DECLARE_LO adds <name>_qdl_lo_ops and
 * the large-object operations.  A backend defines the operations its
 * table holds (a declared operation left undefined is simply not there).
 */
#define QDLDRV_DECLARE_BACKEND(name)                                                            \
  QDLDRV_EXPORT extern const qdl_ops name##_qdl_ops;                                            \
  QDLDRV_EXPORT extern const qdl_basic_ops name##_qdl_basic_ops;                                \
  QDLDRV_EXPORT void qdldrv_register(const qdl_ops** ops);                                      \
  QDLDRV_EXPORT int name##_qdl_init(qdl_t* handle, const char* host, const char* port);         \
  QDLDRV_EXPORT int name##_qdl_bind(qdl_t* handle, const char* database, const char* who,       \
                                    const char* cred, int method);                              \
  QDLDRV_EXPORT int name##_qdl_unbind(qdl_t* handle);                                           \
  QDLDRV_EXPORT int name##_qdl_finish(qdl_t* handle);                                           \
  QDLDRV_EXPORT int name##_qdl_get_option(qdl_t* handle, unsigned int option, void* value);     \
  QDLDRV_EXPORT int name##_qdl_set_option(qdl_t* handle, unsigned int option, void* value);     \
  QDLDRV_EXPORT const char* name##_qdl_error(qdl_t* handle);                                    \
  QDLDRV_EXPORT int name##_qdl_error_type(qdl_t* handle);                                       \
  QDLDRV_EXPORT int name##_qdl_escape(qdl_t* handle, const char* from, unsigned long fromlen,   \
                                      char* to, unsigned long* tolen);                          \
  QDLDRV_EXPORT int name##_qdl_query(qdl_t* handle, const char* query, unsigned long length);   \
  QDLDRV_EXPORT int name##_qdl_result(qdl_t* handle, qdl_result_t** result,                     \
                                      struct timeval* timeout, unsigned long chunk);            \
  QDLDRV_EXPORT int name##_qdl_result_finish(qdl_result_t* result);                             \
  QDLDRV_EXPORT int name##_qdl_row_fetch(qdl_result_t* result);                                 \
  QDLDRV_EXPORT uint64_t name##_qdl_rows_affected(qdl_result_t* result);                        \
  QDLDRV_EXPORT unsigned long name##_qdl_column_count(qdl_result_t* result);                    \
  QDLDRV_EXPORT const char* name##_qdl_column_name(qdl_result_t* result, unsigned long pos);    \
  QDLDRV_EXPORT int name##_qdl_column_type(qdl_result_t* result, unsigned long pos);            \
  QDLDRV_EXPORT unsigned long name##_qdl_field_length(qdl_result_t* result, unsigned long pos); \
  QDLDRV_EXPORT const char* name##_qdl_field_value(qdl_result_t* result, unsigned long pos)

#define QDLDRV_DECLARE_LO(name)                                                                 \
  QDLDRV_EXPORT extern const qdl_lo_ops name##_qdl_lo_ops;                                      \
  QDLDRV_EXPORT int name##_qdl_lo_open(qdl_result_t* result, qdl_lo_t** lo, const char* value); \
  QDLDRV_EXPORT int name##_qdl_lo_close(qdl_lo_t* lo);                                          \
  QDLDRV_EXPORT ssize_t name##_qdl_lo_read(qdl_lo_t* lo, void* buffer, size_t buflen);          \
  QDLDRV_EXPORT ssize_t name##_qdl_lo_write(qdl_lo_t* lo, void* buffer, size_t buflen)

#ifdef __cplusplus
}
#endif

#endif /* QUENDAL_QDLDRV_H */
