/*
 * The backend of the core benchmark: it does as little as a backend can,
 * so that what a loop through the library costs beyond the same loop
 * calling these functions directly is the core's own work.  A text is
 * "ROWS COLUMNS" (two decimal numbers): one row set of ROWS rows, each
 * field the same short value.  Parameters are accepted and ignored.
 */
#ifndef QUENDAL_BENCH_NULLBACKEND_H
#define QUENDAL_BENCH_NULLBACKEND_H

#include "qdldrv.h"

extern "C" {
QDLDRV_DECLARE_BACKEND(benchnull);
QDLDRV_DECLARE_EXT(benchnull);
}

#endif
