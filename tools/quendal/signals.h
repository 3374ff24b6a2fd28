/*
 * Ctrl-C in the shell.  During a statement the SIGINT handler only writes
 * to a pipe; a watcher thread reads it and calls qdl_cancel, which every
 * backend allows from another thread, so the statement fails and the
 * session stays.  A second Ctrl-C within a second, or a cancel the backend
 * refuses, gives up the wait instead (the caller then closes the
 * connection), and one more leaves the shell.  Outside a statement Ctrl-C
 * interrupts the prompt or the connecting.
 */
#ifndef QUENDAL_SHELL_SIGNALS_H
#define QUENDAL_SHELL_SIGNALS_H

#include <quendal/api.h>

namespace qshell {

// Installs the handler and starts the watcher thread; once.
void start_interrupts();

// From begin_statement(h) to end_statement() Ctrl-C cancels what runs on h.
void begin_statement(qdl_t* h);
void end_statement();

// The wait is to be given up (Ctrl-C outside a statement, a second one, or
// a failed cancel).
bool hard_interrupted();
// Ctrl-C came while no statement ran (at the prompt, while connecting).
bool prompt_interrupted();
// Forgets every Ctrl-C seen so far.
void clear_interrupts();

} // namespace qshell

#endif
