/*
 * A scripted backend for testing the core and the C++ binding.  Each
 * statement of a text (separated by ';') is one word and an optional
 * argument:
 *   rows N        a row set of N rows, columns "a" and "b": a = "r<i>",
 *                 b = "v<i>" for even i and NULL for odd i
 *   norows N      a statement without rows that changed N rows
 *   nullres       a statement without rows and without a result record
 *   error         -QDL_ERR_BACKEND, recoverable ("scripted failure")
 *   fatal         -QDL_ERR_BACKEND, fatal ("scripted fatal failure")
 *   timeout N     N answers of QDL_RES_TIMEOUT, then the next statement
 *   fetcherror    a row set whose second row_fetch fails
 *   finishfail    one row; its first result_finish fails
 *   lo TEXT       one row, one column "lo" holding TEXT, to open as a
 *                 large object (reads give TEXT, writes append)
 *   finishfatal   one row; its result_finish fails fatally and frees it
 *   finishnomem   one row; its result_finish frees it and answers
 *                 -QDL_ERR_NOMEM (a class of -1, as a lost connection)
 *   emptyerror    -QDL_ERR_BACKEND, recoverable, with an empty text
 *   sleep N       waits N ms (cancel ends the wait: a failure of class 1,
 *                 SQLSTATE 57014), then a statement without rows
 *   notice TEXT   passes TEXT to the notice handler; no rows
 * A text "querysleep N" takes N ms in query itself (a backend that runs the
 * statement while sending it); cancel ends that wait with a failure.
 * "error" has SQLSTATE 42000 and number 1064, "fatal" 08S01 and 2013.
 * init's host may hold the words "fail" (init answers -QDL_ERR_NOMEM) and
 * "finishfail" (the first finish answers -QDL_ERR_BACKEND).  The backend
 * never sets a result's `handle`; the core must.
 */
#ifndef QUENDAL_TESTBACKEND_H
#define QUENDAL_TESTBACKEND_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counters and last arguments of the calling thread, reached with
 * dlsym("testbackend_state"); the cancels of all threads with
 * dlsym("testbackend_cancels"). */
typedef struct testbackend_stats {
    int init_calls;
    int finish_calls;
    int row_fetch_calls;
    int result_finish_calls;
    int set_option_calls;
    int escape_calls;
    int lo_open_calls;
    int lo_close_calls;
    unsigned long last_query_length;
    int last_method;
    char last_database[64];
    char last_who[64];
    char last_cred[64];
    unsigned int last_option;
    int last_option_value;
    int native_timeout; /* the statement time limit's setter keeps it itself */
    int params_calls;
    unsigned long last_params_count;
    char last_params_text[64];
    int sleeps;
    int field_calls; /* field_value and field_length */
} testbackend_stats;

typedef testbackend_stats* (*testbackend_state_fn)(void);
typedef int (*testbackend_cancels_fn)(void);

#ifdef __cplusplus
}

#  include <dlfcn.h>

/* The counters of the test backend variant at `path`, while something
 * holds it loaded; null when nothing does. */
inline testbackend_stats* testbackend_stats_of(const char* path)
{
    void* lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr)
        return nullptr;
    auto fn = reinterpret_cast<testbackend_state_fn>(dlsym(lib, "testbackend_state"));
    dlclose(lib);
    return fn != nullptr ? fn() : nullptr;
}
#endif

#endif
