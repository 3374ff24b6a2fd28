/*
 * The whole road of a request through the C interface: load a backend,
 * bind, send a text, loop over its results and their rows, finish.
 *
 *   query BACKEND HOST DATABASE SQL
 *
 * HOST may be "-" for none.  The user name and password come from the
 * environment (QUENDAL_USER, QUENDAL_PASSWORD), never from the command line.
 * Prints each row set as tab-separated lines with a header, and the number
 * of rows changed by every other statement.
 */
#include <quendal/api.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the failure of `rc` with its text and class. */
static void report(qdl_t* h, const char* what, int rc)
{
    fprintf(stderr, "%s failed: %s (%s)\n", what, qdl_error(h, rc),
            qdl_error_type(h, rc) < 0 ? "connection lost" : "connection still usable");
}

/* Prints one result; returns 0 or the negative code of a failed fetch. */
static int print_result(qdl_result_t* r, int status)
{
    if (status == QDL_RES_NOROWS) {
        printf("%llu rows affected\n", r != NULL ? (unsigned long long)qdl_rows_affected(r) : 0ULL);
        return 0;
    }
    unsigned long n = qdl_column_count(r);
    for (unsigned long i = 0; i < n; ++i)
        printf("%s%s", i ? "\t" : "", qdl_column_name(r, i));
    printf("\n");
    int rc;
    while ((rc = qdl_row_fetch(r)) == QDL_ROW_NEXT) {
        for (unsigned long i = 0; i < n; ++i) {
            const char* v = qdl_field_value(r, i);
            unsigned long len = qdl_field_length(r, i);
            printf("%s", i ? "\t" : "");
            if (v == NULL)
                printf("NULL");
            else
                fwrite(v, 1, len, stdout);
        }
        printf("\n");
    }
    return rc;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s BACKEND HOST DATABASE SQL\n", argv[0]);
        return 64;
    }
    const char* host = strcmp(argv[2], "-") == 0 ? NULL : argv[2];
    qdl_t* h = NULL;
    int rc = qdl_init(&h, argv[1], host, NULL);
    if (rc < 0) {
        report(NULL, "qdl_init", rc);
        return 2;
    }
    rc = qdl_bind_simple(h, argv[3], getenv("QUENDAL_USER"), getenv("QUENDAL_PASSWORD"));
    if (rc < 0) {
        report(h, "qdl_bind", rc);
        qdl_finish(h);
        return 2;
    }
    int status = 0;
    rc = qdl_query(h, argv[4], 0);
    if (rc < 0) {
        report(h, "qdl_query", rc);
        status = 1;
    }
    while (status == 0) {
        qdl_result_t* r = NULL;
        rc = qdl_result(h, &r, NULL, 0);
        if (rc == QDL_RES_DONE)
            break;
        if (rc == QDL_RES_TIMEOUT)
            continue;
        if (rc < 0) {
            report(h, "qdl_result", rc);
            status = 1;
            break;
        }
        int fetch = print_result(r, rc);
        if (fetch < 0) {
            report(h, "qdl_row_fetch", fetch);
            status = 1;
        }
        if (r != NULL && qdl_result_finish(r) < 0)
            status = 1;
    }
    qdl_unbind(h);
    if (qdl_finish(h) < 0)
        status = 1;
    return status;
}
