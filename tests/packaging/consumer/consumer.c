/*
 * Runs one query through an installed backend:
 *   consumer_c DIR/   prints "c: <value>" for SELECT 40 + 2 on DIR/consumer.db
 */
#include <quendal/api.h>

#include <stdio.h>

/* Sets up a handle, binds, sends one query and drains its results; the exit status is 64 for a
   wrong argument count, 0 only if a row was printed and reading ended without an error, otherwise
   1. */
int main(int argc, char** argv)
{
    qdl_t* h = NULL;
    qdl_result_t* r = NULL;
    int rc, status = 1;
    if (argc != 2)
        return 64;
    if ((rc = qdl_init(&h, "sqlite3", argv[1], NULL)) < 0) {
        fprintf(stderr, "qdl_init: %s\n", qdl_error(NULL, rc));
        return 1;
    }
    if ((rc = qdl_bind_simple(h, "consumer.db", NULL, NULL)) < 0 ||
        (rc = qdl_query(h, "SELECT 40 + 2", 0)) < 0) {
        fprintf(stderr, "%s\n", qdl_error(h, rc));
        qdl_finish(h);
        return 1;
    }
    while ((rc = qdl_result(h, &r, NULL, 0)) > QDL_RES_DONE) {
        if (rc == QDL_RES_ROWS && qdl_row_fetch(r) == QDL_ROW_NEXT) {
            printf("c: %s\n", qdl_field_value(r, 0));
            status = 0;
        }
        /* Results without rows are finished here too, before the next is asked for. */
        if (r != NULL)
            qdl_result_finish(r);
    }
    /* A failure after the row was printed turns 0 back into 1. */
    if (rc < 0) {
        fprintf(stderr, "%s\n", qdl_error(h, rc));
        status = 1;
    }
    qdl_unbind(h);
    qdl_finish(h);
    return status;
}
