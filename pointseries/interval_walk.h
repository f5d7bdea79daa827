/* One bar of the true walk, and the interval walk over it, written once for
 * every vector unit: the including file passes its own scan, which the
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
    while (i < end && found < most_points) {
        const QuietInterval quiet = QuietSpanOf(&w.state);
        i = mode == kAddVolumes ? sum(close, volume, i, end, quiet, &w.pending)
                                : scan(close, i, end, quiet, fetch);
        if (i < end) {
            if (mode != kNotePoints) {
                found += StepBar(&w, close[i], volume, i, result, mode == kAddVolumes);
            } else if (StepPoint(&w.state, close[i])) {
                at[found++] = i;
            }
            ++i;
        }
    }
    *walker = w;
    *points = found;
    return i;
}

/* Sums made side by side, each one chain of additions in bar order; and
 * the points noted before they are summed. */
enum { kSumChains = 4, kNotedPoints = 64 };

/* The volume sums of the points at bars at[0..count), in order, each over
 * the bars since the point before (the first from bar `from`, adding to
 * *pending) and written at its point; the bars after the last point, up to
 * `end`, then go into *pending. A sum is a chain of additions a few cycles
 * apiece, so kSumChains of them run side by side, each chain taking the
 * next point's bars when its own are summed. A bar's volume is read before
 * its result is written, and no result is written at a bar still to read. */
static ORTAV_FORCE_INLINE void SumBetweenPoints(const float *volume, int32_t from,
                                                const int32_t *at, int32_t count, int32_t end,
                                                float *pending, float *result)
{
    int32_t point = 0, bar = from;
    float rest = *pending;
    if (count >= kSumChains) {
        float sum[kSumChains];
        int32_t next[kSumChains], last[kSumChains]; /* the bars a chain has still to add */
        for (int c = 0; c < kSumChains; ++c) {
            sum[c] = c == 0 ? *pending : +0.0f;
            next[c] = bar;
            last[c] = at[point];
            bar = at[point++] + 1;
        }
        int more = 1;
        while (more) {
            int32_t steps = last[0] - next[0];
            for (int c = 1; c < kSumChains; ++c) {
                steps = last[c] - next[c] < steps ? last[c] - next[c] : steps;
            }
            for (int32_t t = 0; t <= steps; ++t) {
                for (int c = 0; c < kSumChains; ++c) {
                    sum[c] = sum[c] + volume[next[c] + t];
                }
            }
            for (int c = 0; c < kSumChains; ++c) {
                next[c] += steps + 1;
                if (next[c] > last[c]) {
                    result[last[c]] = sum[c];
                    if (point == count) {
                        more = 0; /* the others finish below */
                    } else {
                        sum[c] = +0.0f;
                        next[c] = bar;
                        last[c] = at[point];
                        bar = at[point++] + 1;
                    }
                }
            }
        }
        for (int c = 0; c < kSumChains; ++c) {
            float s = sum[c];
            if (next[c] <= last[c]) {
                for (int32_t b = next[c]; b <= last[c]; ++b) {
                    s = s + volume[b];
                }
                result[last[c]] = s;
            }
        }
        rest = +0.0f;
    }
    for (; point < count; ++point) {
        for (; bar <= at[point]; ++bar) {
            rest = rest + volume[bar];
        }
        result[at[point]] = rest;
        rest = +0.0f;
    }
    for (; bar < end; ++bar) {
        rest = rest + volume[bar];
    }
    *pending = rest;
}

/* Points at least this many bars apart are summed side by side. */
enum { kApartBarsPerPoint = 192 };

/* The volume walk. Where points come close together, the chain of each sum
 * is the walk's pace, and the walk adds the volumes as it goes; where they
 * are far apart, it notes up to kNotedPoints points and sums them side by
 * side after. `apart` (from the bars just walked) chooses the first way;
 * each later batch of points chooses from the batch before. */
static ORTAV_FORCE_INLINE int32_t IntervalVolumeWalk(QuietScanFn scan, QuietSumFn sum,
                                                     const float *close, const float *volume,
                                                     int32_t from, int32_t end, Walker *w,
                                                     float *result, int32_t most_points,
                                                     bool apart, int32_t *points)
{
    int32_t at[kNotedPoints];
    int32_t found = 0, i = from;
    while (i < end && found < most_points) {
        const int32_t most = most_points - found < kNotedPoints ? most_points - found
                                                                : kNotedPoints;
        int32_t batch = 0, stop;
        if (apart) {
            stop = IntervalWalk(scan, sum, close, volume, i, end, w, result, most, NULL, &batch,
                                at, kNotePoints);
            SumBetweenPoints(volume, i, at, batch, stop, &w->pending, result);
        } else {
            stop = IntervalWalk(scan, sum, close, volume, i, end, w, result, most, NULL, &batch,
                                NULL, kAddVolumes);
        }
        apart = (int64_t)batch * kApartBarsPerPoint <= stop - i;
        found += batch;
        i = stop;
    }
    *points = found;
    return i;
}

#endif
