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

/* The same two walks by a chosen road and vector unit, for tests and
 * benchmarks. Every road writes the same bits and touches the same elements;
 * ClosePoints and VolumePoints take kWalkChosen on the unit resolved once
 * (see VectorUnitFor). */
typedef enum {
    kWalkPlain,    /* the rules as written: a chain of compares, two divisions a bar */
    kWalkScalar,   /* bar by bar, one division a bar */
    kWalkInterval, /* quiet series: two compares a bar against the exact quiet interval */
    kWalkLanes,    /* busy series: one vector lane per stretch of a block, then a fix-up */
    kWalkDense,    /* every bar a point: whole groups tested and stored at once */
    kWalkHeld,     /* bar by bar, a vector of divisions at once while the row and reference hold */
    kWalkChosen,   /* each stretch by the point rate just seen: what the entries run */
    kWalkPathCount
} WalkPath;

typedef enum {
    kUnitNone, /* no vector code: scalar walks only */
    kUnitSse2, /* 4 lanes (x86) */
    kUnitAvx2, /* 8 lanes (x86 with AVX2) */
    kUnitCount
} VectorUnit;

bool VectorUnitAvailable(VectorUnit unit);

/* The unit for a setting of ORTAVEX_SIMD: "avx2" or null (the best this CPU
 * has), "sse2", "none"; anything else counts as unset. Never one the CPU lacks. */
VectorUnit VectorUnitFor(const char *setting);

/* The unit the entries use: VectorUnitFor(getenv("ORTAVEX_SIMD")), read once. */
VectorUnit ResolvedVectorUnit(void);

/* Bars in the longest block the lanes of `unit` take at once, and in the
 * shortest (0 for none). */
int32_t LaneBlockBars(VectorUnit unit);
int32_t LaneLeastBars(VectorUnit unit);

void ClosePointsVia(WalkPath path, VectorUnit unit, const float *close, int32_t count,
                    float *result);
void VolumePointsVia(WalkPath path, VectorUnit unit, const float *close, const float *volume,
                     int32_t count, float *result);


/* The same walk one bar at a time, for hosts that receive bars live. The
 * state is the host's: nothing is global, and a copy of the struct is a copy
 * of the walk. Feeding a series bar by bar gives the same points and the same
 * bits as ClosePoints and VolumePoints over the whole series. */
typedef struct {
    float reference; /* the close of the last point, or bar 0's close */
    float pending;   /* the volume since the last point, +0 after each */
    int64_t bars;    /* how many bars have been pushed */
} PointStream;

/* An empty stream: the next bar pushed is bar 0 and only seeds the reference. */
void PointStreamStart(PointStream *stream);

/* Takes the next bar. At a point it writes the bar's close and the volume
 * since the previous point to *point_close and *point_volume (either may be
 * null) and returns true; otherwise it writes nothing and returns false. */
bool PointStreamPush(PointStream *stream, float close, float volume, float *point_close,
                     float *point_volume);

/* The next `count` bars of a stream at once, by the batch walks: writes at
 * each point bar i what ClosePoints (or VolumePoints) writes there, leaves
 * every other element as it was, and leaves the stream as if the bars had
 * been pushed one by one (PointStreamCloses as with a volume of +0 each).
 * A series cut into stretches gives the same bits as one batch walk. Nothing
 * happens for count <= 0 or a null array. */
void PointStreamCloses(PointStream *stream, const float *close, int32_t count, float *result);
void PointStreamVolumes(PointStream *stream, const float *close, const float *volume,
                        int32_t count, float *result);

/* The closes that cannot make a point from where the stream stands: any
 * number of closes strictly between *above and *below, in any order, are no
 * point and leave the stream as it was but for its count of bars (and,
 * pushed with volumes, its pending sum). The span may be a little narrower
 * than the exact one, never wider; it is empty (above >= below) before bar
 * 0. A host holding closes in another form can so pass whole stretches of
 * them unconverted. A NaN close, never a point, is quiet too, though not in
 * the span. */
void PointStreamQuietSpan(const PointStream *stream, float *above, float *below);

/* Takes `count` bars that are quiet for the stream (above), with a volume
 * of +0 each, as PointStreamCloses over them would. */
void PointStreamPass(PointStream *stream, int64_t count);

/* The same by a chosen road: for tests (kWalkPlain: PointStreamPush), and
 * for a host that knows what a stretch holds (kWalkInterval for one of a
 * quiet series that left the quiet span). */
void PointStreamClosesVia(WalkPath path, VectorUnit unit, PointStream *stream,
                          const float *close, int32_t count, float *result);
void PointStreamVolumesVia(WalkPath path, VectorUnit unit, PointStream *stream,
                           const float *close, const float *volume, int32_t count,
                           float *result);

#ifdef __cplusplus
}
#endif

#endif
