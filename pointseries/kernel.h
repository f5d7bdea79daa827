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
    float pending[kMaxLanes];         /* the sums pass: each lane's running sum */
} LaneStates;

typedef struct {
    int lanes; /* 0: no vector code, and none of the passes below */

    /* Lane j walks the `warmup` bars before close[j * stride], recording
     * nothing, then its `stride` bars from there, from its state in `s` and
     * leaving its end state there. Bit j of points[t] says lane j found a
     * point at step t of its stretch. */
    void (*points_pass)(const float *close, int32_t stride, int32_t warmup, LaneStates *s,
                        uint8_t *points);

    /* Steps [from, from + steps) of every lane's stretch of volume[j * stride]:
     * sums[(t - from) * lanes + j] is lane j's running sum after step t, which
     * starts again from +0 after each step whose point bit is set. */
    void (*sums_pass)(const float *volume, int32_t stride, int32_t from, int32_t steps,
                      const uint8_t *points, LaneStates *s, float *sums);

    /* The first bar in [from, end) that leaves the quiet interval, or end;
     * quiet_sum also adds the volumes of the bars before it to *pending, in
     * bar order. */
    int32_t (*quiet_scan)(const float *close, int32_t from, int32_t end, QuietInterval quiet);
    int32_t (*quiet_sum)(const float *close, const float *volume, int32_t from, int32_t end,
                         QuietInterval quiet, float *pending);

    /* From bar `from`, whole groups of `lanes` bars while every bar of a group
     * is a point, each written at once; returns the first bar not done. The
     * walk's reference (and pending sum) go in and come out. */
    int32_t (*dense_close)(const float *close, int32_t from, int32_t end, float *reference,
                           float *result);
    int32_t (*dense_volume)(const float *close, const float *volume, int32_t from, int32_t end,
                            float *reference, float *pending, float *result);
} WalkKernel;

/* The plain walks (plain.c), unchecked. */
void PlainClose(const float *close, int32_t count, float *result);
void PlainVolume(const float *close, const float *volume, int32_t count, float *result);

/* The kernels this build has; null where the target has no such unit. */
const WalkKernel *KernelSse2(void);
const WalkKernel *KernelAvx2(void);

#endif
