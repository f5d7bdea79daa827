/* What one vector unit gives the walks: the few loops that run a vector at a
 * time. The walks themselves (walks.c) are written once over this table.
 * Internal: callers have checked the count and the pointers. */
#ifndef ORTAVEX_KERNEL_H
#define ORTAVEX_KERNEL_H

#include <stdint.h>

#include "quiet_interval.h"

#if defined(_MSC_VER)
#define ORTAV_FORCE_INLINE __forceinline
#define ORTAV_NOINLINE __declspec(noinline)
#else
#define ORTAV_FORCE_INLINE inline __attribute__((always_inline))
#define ORTAV_NOINLINE __attribute__((noinline))
#endif

enum { kMaxLanes = 8 };

/* Per-lane walk state, spilled between a vector pass and the serial fix-up. */
typedef struct {
    float reference[kMaxLanes];
    float lower[kMaxLanes];
    float upper[kMaxLanes];
    float box[kMaxLanes];
    float rise[kMaxLanes];
    float fall[kMaxLanes];
    float entry_reference[kMaxLanes]; /* the lane's reference as its stretch begins */
    float pending[kMaxLanes];         /* the volume writes: each lane's running sum */
} LaneStates;

typedef struct {
    int lanes; /* 0: no vector code, and none of the passes below */

    /* Lane j walks the `warmup` bars before close[j * stride], recording
     * nothing, then its `stride` bars from there, from its state in `s` and
     * leaving its end state there. Bit j of points[t] says lane j found a
     * point at step t of its stretch; `points` has room for four bytes past
     * the last step, which the pass clears. The lines of `fetch_volume` and
     * `fetch_result` (laid out as the closes; either may be null) are fetched
     * as the pass goes, for the writes after it. */
    void (*points_pass)(const float *close, int32_t stride, int32_t warmup, LaneStates *s,
                        uint8_t *points, const float *fetch_volume,
                        const float *fetch_result);

    /* After the fix-up, lane j's points from step write_from[j] on: the
     * close, or the lane's volume sum since its previous point (from step
     * `from`, a multiple of lanes, each lane's sum starting from its pending
     * in `s`). Each group of steps is written whole: the other results are
     * read and stored back unchanged. */
    void (*close_writes)(const float *close, int32_t stride, const uint8_t *points,
                         const int32_t *write_from, float *result);
    void (*volume_writes)(const float *volume, int32_t stride, int32_t from,
                          const uint8_t *points, const int32_t *write_from, LaneStates *s,
                          float *result);

    /* The interval walk (interval_walk.h) from bar `from` and state *w,
     * until `end` or `most_points` points; returns the bar after the last
     * one walked and leaves the state in *w. `fetch` (or null): the results,
     * fetched ahead with the closes. */
    int32_t (*interval_close)(const float *close, int32_t from, int32_t end, Walker *w,
                              float *result, int32_t most_points, const float *fetch,
                              int32_t *points);
    int32_t (*interval_volume)(const float *close, const float *volume, int32_t from,
                               int32_t end, Walker *w, float *result, int32_t most_points,
                               int32_t *points);
    /* The same walk's points alone: their bars in at[0..*points), nothing
     * written. */
    int32_t (*interval_points)(const float *close, int32_t from, int32_t end, Walker *w,
                               int32_t *at, int32_t most_points, int32_t *points);

    /* From bar `from`, groups of `lanes` bars tested at once as if every bar
     * were a point: a group's points up to its first bar that is not are
     * written, that bar passed, and the next group starts after it. Returns
     * the first bar not done and the points found: fewer than `lanes` bars
     * before `end` are left, or of those walked more than one, and more than
     * one in `stray_per`, were not points. The walk's reference (and pending
     * sum) go in and come out. */
    int32_t (*dense_close)(const float *close, int32_t from, int32_t end, int32_t stray_per,
                           float *reference, float *result, int32_t *points);
    int32_t (*dense_volume)(const float *close, const float *volume, int32_t from, int32_t end,
                            int32_t stray_per, float *reference, float *pending, float *result,
                            int32_t *points);

    /* The held walk from bar `from` and state *w to `end`: LANES divisions
     * at once while the bars keep the row, each point moving the thresholds
     * for the group's later bars; returns end and leaves the state in *w. */
    int32_t (*held_close)(const float *close, int32_t from, int32_t end, Walker *w,
                          float *result, int32_t *points);
    int32_t (*held_volume)(const float *close, const float *volume, int32_t from, int32_t end,
                           Walker *w, float *result, int32_t *points);
} WalkKernel;

/* The plain walks (plain.c), unchecked. */
void PlainClose(const float *close, int32_t count, float *result);
void PlainVolume(const float *close, const float *volume, int32_t count, float *result);

/* The kernels this build has; null where the target has no such unit. */
const WalkKernel *KernelSse2(void);
const WalkKernel *KernelAvx2(void);

#endif
