/* Segment-parallel walks. A block of bars is cut into one stretch per vector
 * lane; every lane walks its stretch as if the bar before it were a point
 * (the state after a point depends on that bar alone). A serial fix-up then
 * carries the true state into each stretch and replays it bar by bar until
 * it meets the lane's state; from there on the lane's points are the true
 * ones. Results are written only after the fix-up, so no element is written
 * that the plain rules would leave alone. */
#include <stddef.h>

#include "point_state.h"
#include "precision.h"
#include "walks.h"

enum { kMaxStride = 2048 };
/* The volume sums of one block; small enough for any thread's stack. */
enum { kMaxSums = 4096 };

void LaneEnterRow(LaneStates *lanes, int lane, float price)
{
    PointState state = StartAt(lanes->reference[lane]);
    EnterRow(&state, price);
    lanes->lower[lane] = state.lower;
    lanes->upper[lane] = state.upper;
    lanes->box[lane] = state.box;
    lanes->rise[lane] = state.rise;
    lanes->fall[lane] = state.fall;
}

int32_t LaneBlockBars(const LaneKernel *kernel, bool volume)
{
    return kernel->lanes * (volume ? kernel->volume_stride : kernel->close_stride);
}

/* Every lane starts as if the bar just before its stretch were a point. */
static void SeedLanes(const LaneKernel *kernel, const float *close, int32_t first, int32_t stride,
                      LaneStates *lanes)
{
    for (int j = 0; j < kernel->lanes; ++j) {
        const PointState state = AfterPointAt(close[first + j * stride - 1]);
        lanes->reference[j] = state.reference;
        lanes->lower[j] = state.lower;
        lanes->upper[j] = state.upper;
        lanes->box[j] = state.box;
        lanes->rise[j] = state.rise;
        lanes->fall[j] = state.fall;
        lanes->pending[j] = +0.0f;
    }
}

static inline int LowestBit(unsigned bits)
{
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward(&index, bits);
    return (int)index;
#else
    return __builtin_ctz(bits);
#endif
}

void ClosePointsLanes(const LaneKernel *kernel, const float *close, int32_t count, float *result)
{
    const int lanes = kernel->lanes;
    const int32_t stride = kernel->close_stride;
    const int32_t block = lanes * stride;
    uint8_t points[kMaxStride];
    LaneStates lane;
    int32_t exact_from[kMaxLanes];
    PointState truth = StartAt(close[0]);

    int32_t first = 1;
    for (; count - first >= block; first += block) {
        SeedLanes(kernel, close, first, stride, &lane);
        kernel->close_pass(close + first, stride, &lane, points);

        for (int j = 0; j < lanes; ++j) {
            const int32_t start = first + j * stride;
            /* Replay until the true reference equals the lane's: from then
             * on both make the same decisions. NaN references never meet. */
            float lane_reference = close[start - 1];
            int32_t t = 0;
            for (; t < stride && !(truth.reference == lane_reference); ++t) {
                const float x = close[start + t];
                if (StepPoint(&truth, x)) {
                    result[start + t] = x;
                }
                if (points[t] >> j & 1) {
                    lane_reference = x;
                }
            }
            exact_from[j] = t;
            if (t < stride) {
                truth = StartAt(lane.reference[j]);
            }
        }
        for (int32_t t = 0; t < stride; ++t) {
            for (unsigned bits = points[t]; bits != 0; bits &= bits - 1) {
                const int j = LowestBit(bits);
                if (t >= exact_from[j]) {
                    const int32_t i = first + j * stride + t;
                    result[i] = close[i];
                }
            }
        }
    }
    for (int32_t i = first; i < count; ++i) {
        const float x = close[i];
        if (StepPoint(&truth, x)) {
            result[i] = x;
        }
    }
}

void VolumePointsLanes(const LaneKernel *kernel, const float *close, const float *volume,
                       int32_t count, float *result)
{
    const int lanes = kernel->lanes;
    const int32_t stride = kernel->volume_stride;
    const int32_t block = lanes * stride;
    uint8_t points[kMaxStride];
    float sums[kMaxSums];
    LaneStates lane;
    int32_t exact_from[kMaxLanes];
    PointState truth = StartAt(close[0]);
    float pending = +0.0f;

    int32_t first = 1;
    for (; count - first >= block; first += block) {
        SeedLanes(kernel, close, first, stride, &lane);
        kernel->volume_pass(close + first, volume + first, stride, &lane, points, sums);

        for (int j = 0; j < lanes; ++j) {
            const int32_t start = first + j * stride;
            float lane_reference = close[start - 1];
            int32_t t = 0;
            for (; t < stride && !(truth.reference == lane_reference); ++t) {
                const float x = close[start + t];
                pending = pending + volume[start + t];
                if (StepPoint(&truth, x)) {
                    result[start + t] = pending;
                    pending = +0.0f;
                }
                if (points[t] >> j & 1) {
                    lane_reference = x;
                }
            }
            /* Same decisions from here, but the lane's sum started at +0 and
             * the true one did not: add in bar order up to the next point. */
            for (; t < stride && !(points[t] >> j & 1); ++t) {
                pending = pending + volume[start + t];
            }
            if (t < stride) {
                pending = pending + volume[start + t];
                result[start + t] = pending;
                exact_from[j] = t + 1;
                truth = StartAt(lane.reference[j]);
                pending = lane.pending[j];
            } else {
                exact_from[j] = stride;
            }
        }
        for (int32_t t = 0; t < stride; ++t) {
            for (unsigned bits = points[t]; bits != 0; bits &= bits - 1) {
                const int j = LowestBit(bits);
                if (t >= exact_from[j]) {
                    result[first + j * stride + t] = sums[t * lanes + j];
                }
            }
        }
    }
    for (int32_t i = first; i < count; ++i) {
        const float x = close[i];
        pending = pending + volume[i];
        if (StepPoint(&truth, x)) {
            result[i] = pending;
            pending = +0.0f;
        }
    }
}
