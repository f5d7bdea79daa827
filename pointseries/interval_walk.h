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

/* What the interval walk does at each bar it walks. */
typedef enum {
    kWriteCloses, /* the close walk: each point written as found */
    kAddVolumes,  /* the volume walk, adding the volumes as it goes */
    kNotePoints,  /* only the points' bars noted in `at`, for the sums to come */
} IntervalMode;

/* Skips the bars inside the quiet span, tests the bar that leaves it
 * exactly, and finds the span again. Stops at `end` or after `most_points`
 * points. */
static ORTAV_FORCE_INLINE int32_t IntervalWalk(QuietScanFn scan, QuietSumFn sum,
                                               const float *close, const float *volume,
                                               int32_t from, int32_t end, Walker *walker,
                                               float *result, int32_t most_points,
                                               const float *fetch, int32_t *points, int32_t *at,
                                               const IntervalMode mode)
{
    Walker w = *walker; /* in registers across the scans */
    int32_t found = 0, i = from;
    QuietInterval quiet = QuietSpanOfCopy(w.state);
    while (i < end && found < most_points) {
        i = mode == kAddVolumes ? sum(close, volume, i, end, quiet, &w.pending)
                                : scan(close, i, end, quiet, fetch);
        if (i < end) {
            const float x = close[i];
            const int point = mode != kNotePoints
                                  ? StepBar(&w, x, volume, i, result, mode == kAddVolumes)
                                  : StepPoint(&w.state, x);
            if (mode == kNotePoints && point) {
                at[found] = i;
            }
            found += point;
            /* The state by value: its copy is made only where the span is
             * searched out of line, and the walk's stays in registers. */
            quiet = point ? QuietSpanAfterPoint(w.state, x) : QuietSpanOfCopy(w.state);
            ++i;
        }
    }
    *walker = w;
    *points = found;
    return i;
}

/* Points noted before their sums are made; at 4 bytes each, on the stack. */
enum { kNotedPoints = 256 };

/* Adds the volumes of bars [bar, end) to *sum in bar order, writing the sum
 * at each point's bar from at[*point] on (and starting the next from +0). */
static ORTAV_FORCE_INLINE void SumInTurn(const float *volume, int32_t bar, int32_t end,
                                         const int32_t *at, int32_t count, int32_t *point,
                                         float *sum, float *result)
{
    float s = *sum;
    int32_t p = *point;
    /* A plain loop to each point: a test at every bar would lengthen the
     * chain of additions. */
    for (; p < count && at[p] < end; ++p) {
        const int32_t point_bar = at[p];
        for (; bar <= point_bar; ++bar) {
            s = s + volume[bar];
        }
        result[point_bar] = s;
        s = +0.0f;
    }
    for (; bar < end; ++bar) {
        s = s + volume[bar];
    }
    *sum = s;
    *point = p;
}

/* One batch of the volume walk: from `from` as IntervalWalk does, until
 * `end` or `most_points` points, adding to and leaving w->pending. */
typedef int32_t (*VolumeBatchFn)(const float *close, const float *volume, int32_t from,
                                 int32_t end, Walker *w, float *result, int32_t most_points,
                                 int32_t *points);

/* Points at least this many bars apart are noted, then summed side by
 * side: wherever the interval walk is chosen, but on 32-bit x86, whose eight
 * vector registers leave the noting walk and the sums less room, only from
 * twice as far apart (measured: 0.75 of the sequential sum against 0.85 at
 * 90 bars a point). The first batch of a walk, adding as it goes, has this
 * many points, to see how far apart they come. */
#if defined(__i386__) || defined(_M_IX86)
enum { kApartBarsPerPoint = 96 };
#else
enum { kApartBarsPerPoint = 48 };
#endif
enum { kFirstBatchPoints = 8 };

/* The volume walk, a batch of points at a time. Where points come close
 * together, the chain of each sum is the walk's pace, and `adding` adds the
 * volumes as it goes; where they are far apart, `apart` notes up to
 * kNotedPoints points and makes their sums after, side by side, since each
 * is a chain of its own. Each batch chooses from the one before. Each is a
 * function of its own, so that neither crowds the other's loop. */
static ORTAV_FORCE_INLINE int32_t IntervalVolumeWalk(VolumeBatchFn adding, VolumeBatchFn apart,
                                                     const float *close, const float *volume,
                                                     int32_t from, int32_t end, Walker *w,
                                                     float *result, int32_t most_points,
                                                     int32_t *points)
{
    int32_t found = 0, i = from;
    bool far_apart = false;
    int32_t batch_points = kFirstBatchPoints;
    while (i < end && found < most_points) {
        const int32_t most = most_points - found < batch_points ? most_points - found
                                                                : batch_points;
        /* An adding batch ends where its points, had they come, would have
         * been far apart: a long quiet stretch is then summed side by side,
         * not in one chain (nor at all after the last point of an entry). */
        const int32_t budget = far_apart || end - i <= (int32_t)most * kApartBarsPerPoint
                                   ? end
                                   : i + (int32_t)most * kApartBarsPerPoint;
        int32_t batch = 0;
        const int32_t stop = (far_apart ? apart : adding)(close, volume, i, budget, w, result,
                                                          most, &batch);
        far_apart = (int64_t)batch * kApartBarsPerPoint <= stop - i;
        batch_points = kNotedPoints;
        found += batch;
        i = stop;
        if (far_apart && most_points - found < kFirstBatchPoints) {
            break; /* a batch too small to sum side by side: the next run's first */
        }
    }
    *points = found;
    return i;
}

#endif
