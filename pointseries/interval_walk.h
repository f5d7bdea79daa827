/* One bar of the true walk, and the interval walk over it, written once for
 * every vector unit: the including file passes its own scans, which the
 * force-inlined walk calls directly. Internal. */
#ifndef ORTAVEX_INTERVAL_WALK_H
#define ORTAVEX_INTERVAL_WALK_H

#include <stdint.h>

#include "kernel.h"

/* Bar i, whose close x the caller has read: returns 1 at a point. */
static ORTAV_FORCE_INLINE int StepBar(Walker *w, float x, const float *volume, int32_t i,
                                      float *result, const int with_volume)
{
    if (with_volume) {
        w->pending = w->pending + volume[i]; /* read before result[i] is written */
    }
    if (!StepPoint(&w->state, x)) {
        return 0;
    }
    result[i] = with_volume ? w->pending : x;
    w->pending = +0.0f;
    return 1;
}

/* The first bar in [from, end) that leaves the quiet interval, or end; the
 * sum also adds the volumes of the bars before it to *pending, in bar order. */
typedef int32_t (*QuietScanFn)(const float *close, int32_t from, int32_t end,
                               QuietInterval quiet, const float *fetch);
typedef int32_t (*QuietSumFn)(const float *close, const float *volume, int32_t from, int32_t end,
                              QuietInterval quiet, float *pending);

/* Skips the bars inside the quiet span (for the volume walk adding their
 * volumes in bar order), tests the bar that leaves it exactly, and finds the
 * span again. Stops at `end` or after `most_points` points. */
static ORTAV_FORCE_INLINE int32_t IntervalWalk(QuietScanFn scan, QuietSumFn sum,
                                               const float *close, const float *volume,
                                               int32_t from, int32_t end, Walker *walker,
                                               float *result, int32_t most_points,
                                               const float *fetch, int32_t *points,
                                               const int with_volume)
{
    Walker w = *walker; /* in registers across the scans */
    int32_t found = 0, i = from;
    while (i < end && found < most_points) {
        const QuietInterval quiet = QuietSpanOf(&w.state);
        i = with_volume ? sum(close, volume, i, end, quiet, &w.pending)
                        : scan(close, i, end, quiet, fetch);
        if (i < end) {
            found += StepBar(&w, close[i], volume, i, result, with_volume);
            ++i;
        }
    }
    *walker = w;
    *points = found;
    return i;
}

#endif
