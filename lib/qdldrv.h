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
 * - records a backend allocates are freed by that backend;
 * - result_finish that fails with a negative class has freed the result
 *   all the same (for -QDL_ERR_BACKEND the class error_type gives, for the
 *   core's codes the core's: -QDL_ERR_NOMEM, -QDL_ERR_HANDLE, ...); with a
 *   positive class it keeps it;
 * - the core refuses calls the connection's state does not allow (see
 *   api.h) before they reach the backend, so a backend never sees query
 *   or result while a result is open, bind while bound, query while a text
 *   is in progress, row_fetch on a result given as QDL_RES_NOROWS, or
 *   field_value/field_length without a current row or past the last
 *   column; unbind may come with a text in progress (drop its rest);
 * - different connections may be used from different threads at once:
 *   whatever a backend keeps for the whole process is guarded and set up
 *   once; QDL_OPT_THREAD_SAFE reads 1 only where that holds.
 * A null slot is answered by the core itself: -QDL_ERR_HANDLE for an int
 * operation, 0 or null for the others, the default escaping for escape.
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
typedef struct qdl_ext_ops qdl_ext_ops;
typedef struct qdl_basic_ops qdl_basic_ops;

/* Bits of qdl_t's `state`, kept by the core. */
#define QDLDRV_STATE_BOUND 0x01u  /* from a successful bind to a successful unbind */
#define QDLDRV_STATE_TEXT 0x02u   /* a text is in progress */
#define QDLDRV_STATE_FRESH 0x08u  /* no row of the open row set has been asked for yet */
#define QDLDRV_STATE_FAILED 0x10u /* a backend failure has been reported */

/*
 * One connection; allocated zeroed by qdl_init, freed by qdl_finish.  The
 * first four members are the contract's; the rest are the core's own
 * record of the connection's state, which backends never read or write.
 * The row path reads the members right after the contract's: a field
 * call is one load of the connection, a bounds check against `fields` and
 * one indirect call (`open` is compared only past the bounds, where a
 * result the connection does not hold open goes to the backend as is).
 */
struct qdl_t {
    const qdl_ops* ops; /* set by the backend's qdldrv_register */
    void* backend;      /* the loaded library; the loader's only */
    void* generic;      /* the backend's native connection object */
    void* aux;          /* the backend's private connection record */

    qdl_result_t* open;   /* the result handed out and not yet finished */
    unsigned long fields; /* its columns while `current`, else 0 */
    /* The backend's row slots, or the core's stand-ins where one is null
     * (they answer as the core answers for a missing slot). */
    const char* (*field_value)(qdl_result_t* result, unsigned long pos);
    unsigned long (*field_length)(qdl_result_t* result, unsigned long pos);
    int (*row_fetch)(qdl_result_t* result);
    qdl_result_t* current;      /* `open` from its first row to their end, else null */
    unsigned int state;         /* QDLDRV_STATE_* */
    int timeout_ms;             /* statement time limit the core watches (0: none) */
    unsigned long columns;      /* the open result's column count (0 for QDL_RES_NOROWS) */
    const qdl_basic_ops* basic; /* ops->basic */
    const qdl_ext_ops* ext;     /* the backend's extension table, or null */
    void* watch;                /* the core's timer entry while timeout_ms is set */
    /* A row fetch's failure met while qdl_result_finish read a result's
     * rows away, answered by the next qdl_result (0: none). */
    int unreported;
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
struct qdl_basic_ops {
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
};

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

/* The version of this contract, answered for QDL_OPT_API_VERSION.  The
 * core refuses a backend that answers another. */
#define QDLDRV_API_VERSION 10200

/*
 * One option a backend knows.  qdl_get_option answers `value` (or what
 * `get` computes); qdl_set_option calls `set`, and where `set` is null
 * answers -QDL_ERR_OPTRO for QDL_OPT_API_VERSION and QDL_OPT_THREAD_SAFE
 * and -QDL_ERR_OPTWR for the others.  An option a backend's table lacks is
 * unknown to it (-QDL_ERR_OPTION both ways).  For QDL_OPT_STATEMENT_TIMEOUT
 * a `set` that answers 1 asks the core to watch the limit itself (the
 * backend has no limit of its own for it); a backend without the entry
 * but with a cancel operation is watched by the core as well.
 */
typedef struct qdldrv_option {
    unsigned int option;                          /* a qdlopt */
    int value;                                    /* what reading answers */
    int (*get)(qdl_t* handle, int* value);        /* or null: `value` */
    int (*set)(qdl_t* handle, const void* value); /* or null: read only */
} qdldrv_option;

/*
 * How the core reads a backend's SQL where it must find placeholders and
 * statement ends (qdl_query_params): besides '...' texts, "..." names,
 * -- and block comments, which every dialect has.
 */
#define QDLDRV_SQL_BACKSLASH 0x01u    /* backslash escapes inside '...' and "..." (MySQL) */
#define QDLDRV_SQL_BACKTICK 0x02u     /* `...` names (MySQL, SQLite) */
#define QDLDRV_SQL_BRACKET 0x04u      /* [...] names (SQLite, Sybase) */
#define QDLDRV_SQL_DOLLAR 0x08u       /* $tag$...$tag$ texts (PostgreSQL) */
#define QDLDRV_SQL_ESTRING 0x10u      /* backslash escapes inside E'...' (PostgreSQL) */
#define QDLDRV_SQL_NESTED 0x20u       /* block comments nest (PostgreSQL) */
#define QDLDRV_SQL_HASH_COMMENT 0x40u /* # starts a comment to the end of the line (MySQL) */
#define QDLDRV_SQL_QQUOTE 0x80u       /* q'[...]' texts with a delimiter of their own (Oracle) */

/*
 * The extension table: what the contract has gained beside the three
 * specified records, which keep their layout.  A backend exports it
 * through qdldrv_register_ext; one without it gets the core's answers
 * (options from get_option/set_option, parameters through escape and
 * query, QDL_ERR_NOTSUP for the rest).  `size` is sizeof(qdl_ext_ops) as
 * the backend was built: slots past it are absent, so slots are only ever
 * added at the end.  Any slot may be null.
 */
struct qdl_ext_ops {
    unsigned long size;
    const qdldrv_option* options; /* the backend's options; the core answers from it */
    unsigned long option_count;
    unsigned int sql_flags; /* QDLDRV_SQL_* */
    /* qdl_query_params: the core has checked the arguments and the state;
     * the backend reads the text in its session's dialect and refuses with
     * -QDL_ERR_PARAM, before anything is sent, a placeholder count other
     * than `count` and a text of more than one statement.  On success a
     * text is in progress as after query.  (Without this slot the core
     * makes those checks with `sql_flags` and rebuilds the text with the
     * backend's escape.) */
    int (*query_params)(qdl_t* handle, const char* query, unsigned long length, unsigned long count,
                        const char* const* values, const unsigned long* lengths);
    /* qdl_cancel: may be called from another thread while the connection's
     * own thread is in any operation but finish. */
    int (*cancel)(qdl_t* handle);
    /* The SQLSTATE (5 characters, or "") and the native number of the
     * failure `error` describes. */
    const char* (*error_sqlstate)(qdl_t* handle);
    long (*error_native)(qdl_t* handle);
    /* qdl_set_notice. */
    int (*set_notice)(qdl_t* handle, qdl_notice_fn fn, void* arg);
    /* qdl_command_tag: null or "" when the backend has none. */
    const char* (*command_tag)(qdl_result_t* result);
};

/* Type of the optional second entry point, looked up by this name after
 * qdldrv_register: stores the backend's qdl_ext_ops record in *ext. */
typedef void (*regextfunc)(const qdl_ext_ops** ext);
#define QDLDRV_REGISTER_EXT_SYMBOL "qdldrv_register_ext"

/*
 * The option table's answers, for a backend's get_option and set_option
 * slots (so that they and the core answer alike).
 */
static inline const qdldrv_option* qdldrv_find_option(const qdldrv_option* table,
                                                      unsigned long count, unsigned int option)
{
    for (unsigned long i = 0; i < count; ++i)
        if (table[i].option == option)
            return &table[i];
    return 0;
}

static inline int qdldrv_get_option(const qdldrv_option* table, unsigned long count, qdl_t* handle,
                                    unsigned int option, void* value)
{
    const qdldrv_option* o = qdldrv_find_option(table, count, option);
    if (o == 0)
        return -QDL_ERR_OPTION;
    if (o->get != 0)
        return o->get(handle, (int*)value);
    *(int*)value = o->value;
    return 0;
}

static inline int qdldrv_set_option(const qdldrv_option* table, unsigned long count, qdl_t* handle,
                                    unsigned int option, void* value)
{
    const qdldrv_option* o = qdldrv_find_option(table, count, option);
    if (o == 0)
        return -QDL_ERR_OPTION;
    if (o->set == 0)
        return option < QDL_OPT_TLS ? -QDL_ERR_OPTRO : -QDL_ERR_OPTWR;
    return o->set(handle, value);
}

/* Type of the entry point: stores the backend's qdl_ops record in *ops and
 * does nothing else. */
typedef void (*regfunc)(const qdl_ops** ops);

/* Every backend exports its entry point under this name. */
#define QDLDRV_REGISTER_SYMBOL "qdldrv_register"

/*
 * Declares what a backend exports, under the names every backend uses:
 * the entry point, <name>_qdl_ops, <name>_qdl_basic_ops and the basic
 * operations <name>_qdl_<operation>.  Use it inside extern "C" in the
 * backend's private header; QDLDRV_DECLARE_EXT adds <name>_qdl_ext_ops, its
 * entry point and its operations, QDLDRV_DECLARE_LO <name>_qdl_lo_ops and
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

/* The extension table, its entry point and its operations; as with the
 * basic ones, a backend defines those its table holds. */
#define QDLDRV_DECLARE_EXT(name)                                                       \
  QDLDRV_EXPORT extern const qdl_ext_ops name##_qdl_ext_ops;                           \
  QDLDRV_EXPORT void qdldrv_register_ext(const qdl_ext_ops** ext);                     \
  QDLDRV_EXPORT int name##_qdl_query_params(                                           \
      qdl_t* handle, const char* query, unsigned long length, unsigned long count,     \
      const char* const* values, const unsigned long* lengths);                        \
  QDLDRV_EXPORT int name##_qdl_cancel(qdl_t* handle);                                  \
  QDLDRV_EXPORT const char* name##_qdl_error_sqlstate(qdl_t* handle);                  \
  QDLDRV_EXPORT long name##_qdl_error_native(qdl_t* handle);                           \
  QDLDRV_EXPORT int name##_qdl_set_notice(qdl_t* handle, qdl_notice_fn fn, void* arg); \
  QDLDRV_EXPORT const char* name##_qdl_command_tag(qdl_result_t* result)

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
