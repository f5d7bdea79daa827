/* The walks of the extension, run without the GIL: the module's entries'
 * core over float32 series, and over float64 (what pandas holds) without a
 * float32 copy of the whole series. */
#ifndef ORTAVEX_WINDOW_WALKS_H
#define ORTAVEX_WINDOW_WALKS_H

#include "numpy_api.h"

#include <stdint.h>

/* A series as the walks read it: contiguous float32, or float64. */
typedef struct {
    const void *values;
    int is_double;
} Column;

/* The points found. Room for every bar is reserved at once: the memory is
 * touched only as points are stored, and the unused end is given back. */
typedef struct {
    int64_t *bar;
    float *close, *volume;
    const int64_t *labels; /* or null: the index's 8-byte labels, one a bar */
    int64_t *label;        /* with labels: theirs at the points */
    npy_intp count;
} Found;

void FillNaN(float *values, npy_intp count);

/* close_points (or, with a volume, volume_points) over the columns into
 * `result`, filled with NaN first when `fresh`; -1 when out of memory. */
int WalkInWindows(Column close, const Column *volume, npy_intp bars, float *result, int fresh);

/* Every point of the series into *found (freed by the caller): its bar,
 * close and, with a volume, the volume since the previous point; -1 when
 * out of memory. */
int PointsInWindows(Column close, const Column *volume, npy_intp bars, Found *found);

#endif
