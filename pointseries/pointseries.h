/* Point-series computation: the box-size ladder, the point test and the two
 * walks over a bar series. Plain functions over host-owned arrays; no state,
 * no allocation, single-precision arithmetic throughout. */
#ifndef ORTAVEX_POINTSERIES_H
#define ORTAVEX_POINTSERIES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Box size for a price: the ladder row whose exclusive upper bound the price
 * is first below; 10000 and above, and NaN, take the last row (200). */
float BoxSize(float price);

/* True when `close` is at least one box above `reference` or at least three
 * boxes below it, in boxes of BoxSize(close). A NaN on either side is never a
 * point. */
bool IsNewPoint(float reference, float close);

/* Writes close[i] into result[i] at every point bar i; leaves every other
 * element as it was. Nothing happens for count <= 0 or a null array. */
void ClosePoints(const float *close, int32_t count, float *result);

/* Writes, at the same bars as ClosePoints, the sum of volume over the bars
 * since the previous point (bar 0 excluded), summed in bar order. */
void VolumePoints(const float *close, const float *volume, int32_t count, float *result);

/* The same two walks by a chosen road, for tests and benchmarks. Every path
 * writes the same bits and touches the same elements; ClosePoints and
 * VolumePoints take the fastest one available. */
typedef enum {
    kWalkPlain,     /* the rules as written: a chain of compares, two divisions a bar */
    kWalkScalar,    /* bar by bar, one division a bar */
    kWalkLanesSse2, /* four vector lanes (x86) */
    kWalkLanesAvx2, /* eight vector lanes (x86 with AVX2) */
    kWalkPathCount
} WalkPath;

bool WalkPathAvailable(WalkPath path);
void ClosePointsVia(WalkPath path, const float *close, int32_t count, float *result);
void VolumePointsVia(WalkPath path, const float *close, const float *volume, int32_t count,
                     float *result);

/* The plain walks on their own, with the same checks. */
void ClosePointsPlain(const float *close, int32_t count, float *result);
void VolumePointsPlain(const float *close, const float *volume, int32_t count, float *result);

#ifdef __cplusplus
}
#endif

#endif
