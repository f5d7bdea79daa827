/* Segment-parallel walks. A block of bars is cut into one stretch per vector
 * lane. Every lane starts a little before its stretch as if that bar were a
 * point (the state after a point depends on that bar alone) and walks on
 * through its stretch. A serial fix-up then carries the true state into each
 * stretch: where the lane's last point before the stretch is the true last
 * point, or once a bar-by-bar replay reaches the lane's reference (and, for
 * volumes, the lane's next point), the lane's points and sums are the true
 * ones. Results are written only after the fix-up, so no element is written
 * that the plain rules would leave alone. */
#include <stddef.h>
#include <string.h>

#include "point_state.h"
#include "precision.h"
#include "walks.h"

/* The buffers of one block live on the stack: 8 KiB of point bits and, for
 * the volume walk, 64 KiB of sums. Longer stretches make the fix-ups rarer;
 * these sizes still leave any ordinary thread stack room to spare. */
enum { kMaxStride = 8192, kMaxSums = 16384, kMinStride = 256 };

/* Bars a lane walks before its stretch, unrecorded, so that its reference has
 * most often met the true one by the time its stretch begins: the fix-up then
 * has little or nothing to replay. A whole number of transposes. */
enum { kWarmup = 128 };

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

int32_t LaneStride(const LaneKernel *kernel, int32_t count, bool volume)
{
    const int32_t most = volume ? kMaxSums / kernel->lanes : kMaxStride;
    int32_t stride = (count - 1) / kernel->lanes;
    if (stride > most) {
        stride = most;
    }
    /* A whole number of transposes, and lanes that do not start a multiple
     * of 1 KiB apart, which would put them all in one set of the L1 cache:
     * 16 more than a multiple of 64 floats. */
    stride -= stride % 64;
    stride -= 48;
    return stride >= kMinStride ? stride : 0;
}

/* Every lane starts as if the bar just before its warm-up were a point. */
static void SeedLanes(const LaneKernel *kernel, const float *close, int32_t first, int32_t stride,
                      int32_t warmup, LaneStates *lanes)
{
    for (int j = 0; j < kernel->lanes; ++j) {
        const PointState state = AfterPointAt(close[first + j * stride - warmup - 1]);
        lanes->reference[j] = state.reference;
        lanes->lower[j] = state.lower;
        lanes->upper[j] = state.upper;
        lanes->box[j] = state.box;
        lanes->rise[j] = state.rise;
        lanes->fall[j] = state.fall;
        lanes->pending[j] = +0.0f;
    }
}

/* The point bits of eight steps at once: step t's lane bits are byte t. Most
 * words of a sparse series are zero, and a set bit costs one pass round. */
static inline uint64_t PointWord(const uint8_t *points, int32_t word)
{
    uint64_t bits;
    memcpy(&bits, points + (size_t)word * 8, sizeof bits);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bits = __builtin_bswap64(bits);
#endif
    return bits;
}

static inline int LowestBit64(uint64_t bits)
{
#if defined(_MSC_VER)
    unsigned long index;
#if defined(_M_X64)
    _BitScanForward64(&index, bits);
#else
    if (!_BitScanForward(&index, (unsigned long)bits)) {
        _BitScanForward(&index, (unsigned long)(bits >> 32));
        index += 32;
    }
#endif
    return (int)index;
#else
    return __builtin_ctzll(bits);
#endif
}

/* Writes a block's results after its fix-up: at each point of lane j from
 * step exact_from[j] on, the lane's value there, taken from `values` at the
 * bar (closes) or, with by_step, at step * lanes + lane (the volume sums).
 * The pointers are at the block's first bar. */
static void WritePoints(const uint8_t *points, const int32_t *exact_from, int32_t stride,
                        int lanes, const float *values, bool by_step, float *result)
{
    for (int32_t word = 0; word < stride / 8; ++word) {
        for (uint64_t bits = PointWord(points, word); bits != 0; bits &= bits - 1) {
            const int bit = LowestBit64(bits);
            const int32_t t = word * 8 + bit / 8;
            const int j = bit % 8;
            if (t >= exact_from[j]) {
                const int32_t at = j * stride + t;
                result[at] = values[by_step ? t * lanes + j : at];
            }
        }
    }
}

void ClosePointsLanes(const LaneKernel *kernel, int32_t stride, const float *close, int32_t count,
                      float *result)
{
    const int lanes = kernel->lanes;
    const int32_t block = lanes * stride;
    uint8_t points[kMaxStride];
    LaneStates lane;
    int32_t exact_from[kMaxLanes];
    PointState truth = StartAt(close[0]);

    int32_t first = 1;
    for (; count - first >= block; first += block) {
        const int32_t warmup = first > kWarmup ? kWarmup : 0;
        SeedLanes(kernel, close, first, stride, warmup, &lane);
        kernel->close_pass(close + first, stride, warmup, &lane, points);

        for (int j = 0; j < lanes; ++j) {
            const int32_t start = first + j * stride;
            /* Replay until the true reference equals the lane's: from then
             * on both make the same decisions. NaN references never meet. */
            float lane_reference = lane.entry_reference[j];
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
        WritePoints(points, exact_from, stride, lanes, close + first, false, result + first);
    }
    for (int32_t i = first; i < count; ++i) {
        const float x = close[i];
        if (StepPoint(&truth, x)) {
            result[i] = x;
        }
    }
}

/* The step of lane j's last point in its stretch, or `before` if it has none. */
static int32_t LastPointStep(const uint8_t *points, int32_t stride, int j, int32_t before)
{
    for (int32_t t = stride - 1; t >= 0; --t) {
        if (points[t] >> j & 1) {
            return t;
        }
    }
    return before;
}

void VolumePointsLanes(const LaneKernel *kernel, int32_t stride, const float *close,
                       const float *volume, int32_t count, float *result)
{
    const int lanes = kernel->lanes;
    const int32_t block = lanes * stride;
    uint8_t points[kMaxStride];
    float sums[kMaxSums];
    LaneStates lane;
    int32_t exact_from[kMaxLanes];
    PointState truth = StartAt(close[0]);
    float pending = +0.0f;
    int32_t last_point = 0; /* bar of the last true point; bar 0 seeds */

    int32_t first = 1;
    for (; count - first >= block; first += block) {
        const int32_t warmup = first > kWarmup ? kWarmup : 0;
        SeedLanes(kernel, close, first, stride, warmup, &lane);
        kernel->volume_pass(close + first, volume + first, stride, warmup, &lane, points, sums);

        for (int j = 0; j < lanes; ++j) {
            const int32_t start = first + j * stride;
            if (start + lane.entry_point[j] == last_point) {
                /* The lane's last point before its stretch is the true last
                 * point: same reference, same sum. All of it is exact. */
                exact_from[j] = 0;
            } else {
                float lane_reference = lane.entry_reference[j];
                int32_t t = 0;
                for (; t < stride && !(truth.reference == lane_reference); ++t) {
                    const float x = close[start + t];
                    pending = pending + volume[start + t];
                    if (StepPoint(&truth, x)) {
                        result[start + t] = pending;
                        pending = +0.0f;
                        last_point = start + t;
                    }
                    if (points[t] >> j & 1) {
                        lane_reference = x;
                    }
                }
                /* Same decisions from here, but not yet the same sum: add in
                 * bar order up to the next point. */
                for (; t < stride && !(points[t] >> j & 1); ++t) {
                    pending = pending + volume[start + t];
                }
                if (t == stride) {
                    exact_from[j] = stride;
                    continue; /* no point after the meeting: the truth is current */
                }
                pending = pending + volume[start + t];
                result[start + t] = pending;
                exact_from[j] = t + 1;
            }
            truth = StartAt(lane.reference[j]);
            pending = lane.pending[j];
            last_point = start + LastPointStep(points, stride, j, lane.entry_point[j]);
        }
        WritePoints(points, exact_from, stride, lanes, sums, true, result + first);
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
