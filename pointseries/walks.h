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
} LaneStates;

/* One vector pass over a block: lane j walks `stride` bars from
 * close[j * stride], starting from its state in `lanes` and leaving its end
 * state there. Bit j of points[t] says lane j found a point at its step t;
 * the volume pass also leaves lane j's pending volume after step t, before
 * any reset, in sums[t * lanes + j]. */
typedef void (*ClosePass)(const float *close, int32_t stride, LaneStates *lanes, uint8_t *points);
typedef void (*VolumePass)(const float *close, const float *volume, int32_t stride,
                           LaneStates *lanes, uint8_t *points, float *sums);

/* Refreshes lane j's thresholds for the row of `price`. */
void LaneEnterRow(LaneStates *lanes, int lane, float price);

typedef struct {
    int lanes;
    int32_t close_stride;  /* bars per lane per block; a multiple of `lanes` */
    int32_t volume_stride; /* smaller: the sums buffer holds lanes * stride floats */
    ClosePass close_pass;
    VolumePass volume_pass;
} LaneKernel;

/* Bars per block, so the smallest series the lanes take. */
int32_t LaneBlockBars(const LaneKernel *kernel, bool volume);

void ClosePointsLanes(const LaneKernel *kernel, const float *close, int32_t count, float *result);
void VolumePointsLanes(const LaneKernel *kernel, const float *close, const float *volume,
                       int32_t count, float *result);

/* The kernels this build has; null where the target has no such unit. */
const LaneKernel *LaneKernelSse2(void);
const LaneKernel *LaneKernelAvx2(void);

#endif
