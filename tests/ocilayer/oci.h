/*
 * A small stand-in for the Oracle Call Interface, used to build and test
 * the oracle backend where the vendor's client is not available.  It
 * declares only the calls, handle types and constants the backend uses,
 * under their documented names and with their documented signatures, and
 * runs the statements on SQLite (see ocilayer.cpp and ocilayer.h for the
 * layer's own settings).  A build against a real OCI SDK uses the
 * vendor's header instead of this one.
 */
#ifndef QUENDAL_OCILAYER_OCI_H
#define QUENDAL_OCILAYER_OCI_H

#include <stddef.h>

#if defined(__GNUC__)
/* Default visibility keeps the calls exported even if the library is compiled with hidden symbols. */
#  define OCILAYER_API __attribute__((visibility("default")))
#else
#  define OCILAYER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar types. */
typedef unsigned char ub1;
typedef signed char sb1;
typedef unsigned short ub2;
typedef signed short sb2;
typedef unsigned int ub4;
typedef signed int sb4;
typedef int sword;
typedef unsigned char OraText;
typedef void dvoid;

#define UB4MAXVAL ((ub4)0xffffffffU)

/* Handles and descriptors (opaque). */
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCIServer OCIServer;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCISession OCISession;
typedef struct OCIStmt OCIStmt;
/* Points into the statement's own column list, so it is valid only until that statement is
   prepared or executed again, or freed. */
typedef struct OCIParam OCIParam;
typedef struct OCIDefine OCIDefine;
typedef struct OCISnapshot OCISnapshot;

/* Return codes. */
#define OCI_SUCCESS 0
/* A fetch answers this when a value was cut to fit its buffer; the row is delivered all the same,
   with ORA-01406 in the error record. */
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
#define OCI_NO_DATA 100
#define OCI_ERROR -1
/* Returned before any error record is written, so OCIErrorGet may still show an earlier failure. */
#define OCI_INVALID_HANDLE -2
#define OCI_STILL_EXECUTING -3123
#define OCI_CONTINUE -24200

/* Modes. */
#define OCI_DEFAULT 0x00000000
#define OCI_THREADED 0x00000001
/* A bit tested in the execute mode. A query commits the open transaction before it runs; other
   statements commit after they succeed. */
#define OCI_COMMIT_ON_SUCCESS 0x00000020

/* Handle types. */
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9

/* Descriptor types. */
#define OCI_DTYPE_PARAM 53

/* Attributes. */
#define OCI_ATTR_DATA_SIZE 1
#define OCI_ATTR_DATA_TYPE 2
#define OCI_ATTR_NAME 4
#define OCI_ATTR_SERVER 6
#define OCI_ATTR_SESSION 7
#define OCI_ATTR_ROW_COUNT 9
/* With 3, execute grants three fetches without a round trip; the fourth checks the session and
   leaves two more, so the next check is at the seventh. With 0 each fetch checks. */
#define OCI_ATTR_PREFETCH_ROWS 11
#define OCI_ATTR_PARAM_COUNT 18
#define OCI_ATTR_USERNAME 22
#define OCI_ATTR_PASSWORD 23
#define OCI_ATTR_STMT_TYPE 24
/* Reports the last known link without a round trip, so a killed session still reads as normal
   until the next call that makes one. */
#define OCI_ATTR_SERVER_STATUS 143

/* Values of OCI_ATTR_SERVER_STATUS. */
#define OCI_SERVER_NOT_CONNECTED 0x0
#define OCI_SERVER_NORMAL 0x1

/* Credentials, syntax, fetch orientation. */
#define OCI_CRED_RDBMS 1
#define OCI_NTV_SYNTAX 1
#define OCI_FETCH_NEXT 2

/* Statement types. */
#define OCI_STMT_UNKNOWN 0
/* Also given to texts starting with WITH. This type alone takes the query path in OCIStmtExecute;
   other types need a nonzero iters. */
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
#define OCI_STMT_DECLARE 9

/* External data types. */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
/* The one type OCIDefineByPos accepts; the buffer size includes the terminating zero. */
#define SQLT_STR 5
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_DAT 12
#define SQLT_BFLOAT 21
#define SQLT_BDOUBLE 22
#define SQLT_BIN 23
#define SQLT_LVC 94
/* Fetched values are blank-padded to the declared size: "ab" in a CHAR(5) column arrives as "ab"
   and three blanks. */
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_IBFLOAT 100
#define SQLT_IBDOUBLE 101
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_DATE 184
#define SQLT_TIME 185
#define SQLT_TIME_TZ 186
#define SQLT_TIMESTAMP 187
#define SQLT_TIMESTAMP_TZ 188
#define SQLT_INTERVAL_YM 189
#define SQLT_INTERVAL_DS 190

OCILAYER_API sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode, const void* ctxp,
                                void* (*malocfp)(void* ctxp, size_t size),
                                void* (*ralocfp)(void* ctxp, void* memptr, size_t newsize),
                                void (*mfreefp)(void* ctxp, void* memptr), size_t xtramem_sz,
                                void** usrmempp);
/* A charset of 0 falls back to NLS_LANG, and to US7ASCII if that names none. Handles copy the
   character set when allocated. */
OCILAYER_API sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp,
                                   void* (*malocfp)(void* ctxp, size_t size),
                                   void* (*ralocfp)(void* ctxp, void* memptr, size_t newsize),
                                   void (*mfreefp)(void* ctxp, void* memptr), size_t xtramemsz,
                                   void** usrmempp, ub2 charset, ub2 ncharset);
OCILAYER_API ub2 OCINlsCharSetNameToId(void* envhp, const OraText* name);
OCILAYER_API sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz,
                                  void** usrmempp);
/* Freeing a server detaches it first. A service context does not own its server and session, so
   both must outlive its use. */
OCILAYER_API sword OCIHandleFree(void* hndlp, ub4 type);
OCILAYER_API sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink,
                                   sb4 dblink_len, ub4 mode);
/* Rolls back open work and drops the server's cursors. It is also needed after a lost connection,
   since attach refuses any link that is not detached. */
OCILAYER_API sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
OCILAYER_API sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size,
                              ub4 attrtype, OCIError* errhp);
OCILAYER_API sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep,
                              ub4 attrtype, OCIError* errhp);
OCILAYER_API sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt,
                                   ub4 mode);
OCILAYER_API sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
OCILAYER_API sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt,
                                  ub4 stmt_len, ub4 language, ub4 mode);
/* A query is stepped to its first row here, because a column without a declared type is described
   from that row's value. The row is kept for the first fetch. */
OCILAYER_API sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                  ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                  ub4 mode);
OCILAYER_API sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp,
                               ub4 pos);
/* Call it after execute, which clears earlier defines; positions start at 1. A 10-byte VARCHAR2
   value in a 6-byte buffer gives 5 bytes and a zero, length 5 and indicator 10; NULL gives
   indicator -1. */
OCILAYER_API sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                                  void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                                  ub2* rcodep, ub4 mode);
OCILAYER_API sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation,
                                ub4 mode);
/* May come from another thread: under the server's lock it flags the running call, which SQLite's
   progress handler then stops. When no call is running it does nothing. */
OCILAYER_API sword OCIBreak(void* hndlp, OCIError* errhp);
OCILAYER_API sword OCIReset(void* hndlp, OCIError* errhp);
/* Only record 1 exists; it is not cleared by reading or by later successful calls. Text is cut to
   bufsiz - 1 bytes and terminated. */
OCILAYER_API sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                               OraText* bufp, ub4 bufsiz, ub4 type);

#ifdef __cplusplus
}
#endif

#endif /* QUENDAL_OCILAYER_OCI_H */
