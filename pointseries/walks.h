/* The walks behind ClosePoints and VolumePoints. Internal: callers have
 * already checked the count and the pointers. */
#ifndef ORTAVEX_WALKS_H
#define ORTAVEX_WALKS_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_MSC_VER)
#define ORTAV_FORCE_INLINE __forceinline
#else
#define ORTAV_FORCE_INLINE inline __attribute__((always_inline))
#endif

enum { kMaxLanes = 8 };

void ClosePointsScalar(const float *close, int32_t count, float *result);
void VolumePointsScalar(const float *close, const float *volume, int32_t count, float *result);

/* Per-lane walk state, spilled between a vector pass and the serial fix-up. */
typedef struct {
    float reference[kMaxLanes];
    float lower[kMaxLanes];
    float upper[kMaxLanes];
    float box[kMaxLanes];
    float rise[kMaxLanes];
    float fall[kMaxLanes];
    float pending[kMaxLanes];
    float entry_reference[kMaxLanes]; /* the lane's reference as its stretch begins */
    /* Volume pass: the step of the lane's last point before its stretch,
     * counted from the start of the stretch (negative: in the warm-up). */
    int32_t entry_point[kMaxLanes];
} LaneStates;

/* One vector pass over a block: lane j walks the `warmup` bars before
 * close[j * stride] and then its `stride` bars from there, starting from its
 * state in `lanes` and leaving its end state there. The warm-up records
 * nothing: it only brings the lane's reference near the true one. Bit j of
 * points[t] says lane j found a point at step t of its stretch; the volume
 * pass also leaves lane j's pending volume after step t, before any reset,
 * in sums[t * lanes + j], summed from the lane's seed. */
typedef void (*ClosePass)(const float *close, int32_t stride, int32_t warmup, LaneStates *lanes,
                          uint8_t *points);
typedef void (*VolumePass)(const float *close, const float *volume, int32_t stride,
                           int32_t warmup, LaneStates *lanes, uint8_t *points, float *sums);

/* Refreshes lane j's thresholds for the row of `price`. */
void LaneEnterRow(LaneStates *lanes, int lane, float price);

typedef struct {
    int lanes;
    ClosePass close_pass;
    VolumePass volume_pass;
} LaneKernel;

/* Bars each lane walks in one block, for a series of `count` bars: as long as
 * the buffers allow, since every lane's fix-up costs about the same whatever
 * its length; 0 where the series is too short for lanes to pay. */
int32_t LaneStride(const LaneKernel *kernel, int32_t count, bool volume);

void ClosePointsLanes(const LaneKernel *kernel, int32_t stride, const float *close, int32_t count,
                      float *result);
void VolumePointsLanes(const LaneKernel *kernel, int32_t stride, const float *close,
                       const float *volume, int32_t count, float *result);

/* The kernels this build has; null where the target has no such unit. */
const LaneKernel *LaneKernelSse2(void);
const LaneKernel *LaneKernelAvx2(void);

#endif
