/*
 * What the OCI stand-in offers besides the interface itself: its settings
 * and one look into it for tests.
 *
 * Settings, read from the environment when a call needs them:
 *   QDL_OCILAYER_DIR       directory of the databases: the service name S
 *                          of a connect descriptor opens the existing
 *                          SQLite file DIR/S.db; an unset directory or a
 *                          missing file is an unknown service (ORA-12514).
 *                          DIR/.sessions (made when missing) lists the
 *                          sessions of every process, for V$SESSION and
 *                          ALTER SYSTEM KILL SESSION
 *   QDL_OCILAYER_USER      the one user name accepted (compared without
 *                          regard to case); unset: no login succeeds
 *   QDL_OCILAYER_PASSWORD  its password (compared exactly)
 *   QDL_OCILAYER_REJECT_TIMESTAMP_FORMAT
 *                          when set and not empty, ALTER SESSION SET
 *                          NLS_TIMESTAMP_FORMAT fails (ORA-02248), as on
 *                          a server without that parameter
 *   NLS_LANG               as for the real client: the character set of
 *                          an environment made without one (OCIEnvCreate,
 *                          or OCIEnvNlsCreate with charset 0); unset means
 *                          US7ASCII
 */
#ifndef QUENDAL_OCILAYER_H
#define QUENDAL_OCILAYER_H

#include "oci.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The connect descriptor given to the server handle's most recent
 * OCIServerAttach, as it was passed (empty before the first).  Valid until
 * its next OCIServerAttach.  (Kept with the handle: the library has no
 * state of its own, so that loading and unloading it from many threads
 * leaves nothing behind.) */
OCILAYER_API const char* ocilayer_descriptor(const OCIServer* srvhp);

#ifdef __cplusplus
}
#endif

#endif /* QUENDAL_OCILAYER_H */
