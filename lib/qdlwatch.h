/*
 * The statement time limit for backends without a limit of their own: one
 * timer thread for the process, which runs only while some connection has
 * a limit set, and calls the backend's cancel for a text that has run past
 * its limit.  Internal to the core library.
 */
#ifndef QUENDAL_QDLWATCH_H
#define QUENDAL_QDLWATCH_H

#include "qdldrv.h"

/* Sets the connection's limit (milliseconds; 0 removes it).  0, or
 * -QDL_ERR_NOMEM when the timer's record or thread cannot be made. */
int _qdl_watch_limit(qdl_t* handle, int ms);

/* A text starts: its limit runs from now. */
void _qdl_watch_arm(qdl_t* handle);

/* The text has ended; waits for a cancel the timer is making right now. */
void _qdl_watch_disarm(qdl_t* handle);

#endif /* QUENDAL_QDLWATCH_H */
