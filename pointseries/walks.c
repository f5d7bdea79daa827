/* ClosePoints and VolumePoints: the checks every caller gets, then the
 * fastest walk this CPU has. Every walk writes the same bits. */
#include <stddef.h>

#include "pointseries.h"
#include "walks.h"

static bool HasAvx2(void)
{
#if defined(ORTAV_LANES) && defined(__GNUC__)
    /* Read once by the compiler's run-time start-up; checks OS support too. */
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

static const LaneKernel *KernelFor(WalkPath path)
{
#if defined(ORTAV_LANES)
    switch (path) {
    case kWalkLanesSse2: return LaneKernelSse2();
    case kWalkLanesAvx2: return HasAvx2() ? LaneKernelAvx2() : NULL;
    default: break;
    }
#endif
    (void)path;
    return NULL;
}

bool WalkPathAvailable(WalkPath path)
{
    return path == kWalkPlain || path == kWalkScalar || KernelFor(path) != NULL;
}

/* Below this many bars the rules as written are quickest: the faster walks
 * first pay for entering a ladder row. */
enum { kPlainBelow = 8 };

static WalkPath FastestPath(void)
{
    if (KernelFor(kWalkLanesAvx2) != NULL) {
        return kWalkLanesAvx2;
    }
    return KernelFor(kWalkLanesSse2) != NULL ? kWalkLanesSse2 : kWalkScalar;
}

/* Lanes read ahead of the bar being written, so a result stored over an input
 * goes bar by bar. */
static bool Overlaps(const float *a, const float *b, int32_t count)
{
    const char *a0 = (const char *)a, *b0 = (const char *)b;
    const size_t bytes = (size_t)count * sizeof(float);
    return a0 < b0 + bytes && b0 < a0 + bytes;
}

void ClosePointsVia(WalkPath path, const float *close, int32_t count, float *result)
{
    if (count <= 0 || close == NULL || result == NULL) {
        return;
    }
    if (path == kWalkPlain) {
        ClosePointsPlain(close, count, result);
        return;
    }
    const LaneKernel *kernel = KernelFor(path);
    const int32_t stride = kernel != NULL ? LaneStride(kernel, count, false) : 0;
    if (stride > 0 && !Overlaps(close, result, count)) {
        ClosePointsLanes(kernel, stride, close, count, result);
    } else {
        ClosePointsScalar(close, count, result);
    }
}

void VolumePointsVia(WalkPath path, const float *close, const float *volume, int32_t count,
                     float *result)
{
    if (count <= 0 || close == NULL || volume == NULL || result == NULL) {
        return;
    }
    if (path == kWalkPlain) {
        VolumePointsPlain(close, volume, count, result);
        return;
    }
    const LaneKernel *kernel = KernelFor(path);
    const int32_t stride = kernel != NULL ? LaneStride(kernel, count, true) : 0;
    if (stride > 0 && !Overlaps(close, result, count) && !Overlaps(volume, result, count)) {
        VolumePointsLanes(kernel, stride, close, volume, count, result);
    } else {
        VolumePointsScalar(close, volume, count, result);
    }
}

/* Short series go straight to the plain walk: on a few bars, every branch
 * taken before it costs as much as a bar. */
void ClosePoints(const float *close, int32_t count, float *result)
{
    if (count < kPlainBelow) {
        ClosePointsPlain(close, count, result);
    } else {
        ClosePointsVia(FastestPath(), close, count, result);
    }
}

void VolumePoints(const float *close, const float *volume, int32_t count, float *result)
{
    if (count < kPlainBelow) {
        VolumePointsPlain(close, volume, count, result);
    } else {
        VolumePointsVia(FastestPath(), close, volume, count, result);
    }
}
