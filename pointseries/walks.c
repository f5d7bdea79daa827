/* ClosePoints and VolumePoints, top to bottom: the entry checks the
 * arguments and takes the kernel resolved once; the walk chooses, stretch by
 * stretch, how to walk the next bars from the point rate it has just seen;
 * each way of walking writes its points. Every way writes the same bits as
 * the plain rules, and each is written once for both entries: with_volume is
 * a constant at every call, so the close and volume walks compile apart.
 *
 * Each bar is read before its result is written and no walk reads a bar it
 * has written, so a result stored over the close or volume series is safe on
 * every road. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "interval_walk.h"
#include "kernel.h"
#include "pointseries.h"
#include "precision.h"

#if defined(_MSC_VER) && defined(ORTAV_LANES)
#include <intrin.h>
#endif

/* ---- Tuning: where one way of walking starts to beat another ---- */
enum {
    kPlainBelow = 8,          /* below this many bars the rules as written are quickest */
    kProbeBars = 32,          /* the first bars, one division each, to see the rate */
    kScalarRunBars = 512,     /* bar by bar, then look again */
    kQuietBarsPerPoint = 48,  /* at least this many: the quiet interval beats the held walk
                                 and bar by bar (the lanes: QuietBarsPerPoint) */
    kQuietRunPoints = 256,    /* the interval walk looks again after this many points */
    /* The volume walk's: its first batch, then a whole one of noted points. */
    kQuietVolumeRunPoints = kFirstBatchPoints + kNotedPoints,
    kFetchBarsPerPoint = 192, /* at most this many: the interval walk fetches the results */
    kDenseRunBars = 1024,     /* the dense groups look again after this many bars */
    /* More: the lanes write their closes one by one. Fewer, each group is
     * written whole: a store a point costs a branch on each of its bits,
     * which at 18 bars a point took 16 per cent of the close walk. */
    kScatterBarsPerPoint = 64,
    kHeldBarsPerPoint = 10,   /* at least this many, and no lanes: the held walk */
    /* Lanes pay where bars/point * kLanesPer < stride + kLanesFrom: each
     * lane's warm-up and fix-up cost about as much as a few points' worth
     * of bars, which short blocks feel. Else the held walk. */
    kLanesCloseFrom = 400,
    kLanesClosePer = 50,
    kLanesVolumeFrom = 270,
    kLanesVolumePer = 37,
    kLookPoints = 8,          /* the first run's, where lanes could go; fewer seen in fewer */
    kLookBars = 4096,         /* than kLookBars say little of the rate */
};

/* Lanes meet the true walk after a few points where prices swing, and
 * hardly at all on a steady trend: each point there is the first bar a box
 * past the last, and a lane a fraction of a box off stays off. A block whose
 * fix-up replayed more than a quarter of its bars (a few per cent on
 * swinging series) cost its lanes for little; the walk then goes without
 * lanes for twice as many bars as it waited the last time, from two blocks
 * up to sixteen, and tries them again. Meanwhile the interval walk takes
 * points from 16 bars apart (the volume walk's from 24): on a trend its
 * stops at the points are alike, and it beats the lanes from there (a
 * trend of a point every 22 bars: 4.5 to 6.6 times the plain walk, the
 * lanes 3.0 to 3.8). Where points come closer, the lanes stay; but a
 * run that found them up to twice as close keeps the wait if the points
 * since the missed block came as far apart (ChooseRun). */
/* Stretches the look found quiet, walked by the interval walk, that held 8
 * points or more, one in 512 bars or more often, were not quiet: prices
 * pulled back to a level, a box or so either side, whose swings fall
 * between the look's eight closes (a point every 42 bars: the volume walk
 * at 0.67 of the sequential sum, 1.03 with lanes). The walk then goes
 * without the look for a while, as it goes without lanes. */
enum { kNotQuietBarsPerPoint = 512 };
enum { kMissedLanesReplayed = 4, kFirstWait = 2, kLastWait = 16,
       kNoLanesCloseBarsPerPoint = 16, kNoLanesVolumeBarsPerPoint = 24 };

/* Before a block of lanes, where points have come at least kProbeBarsPerPoint
 * bars apart, each stretch is sampled at kProbeSamples bars, which must lie
 * within kQuietProbeBoxes boxes of one another for it to look quiet
 * (FirstQuietStretch). Where points come closer, a range of a few boxes is
 * most often a busy series that swings back and forth. */
enum { kProbeBarsPerPoint = 16, kProbeSamples = 8 };
/* A block cut short before a quiet stretch runs only with stretches of at
 * least this many bars: shorter, the lanes' warm-up and the fix-up of the
 * last, part quiet, cost more than the interval walk over them. The volume
 * walk's lanes pay from shorter stretches: over busy bars, the interval
 * walk's sums are one chain. */
enum { kMinProbedStride = 2048, kMinProbedVolumeStride = 512 };
/* Closes within three boxes hold no fall of three from a point among them,
 * so only a few rises: a quiet walk of 4096 bars spans two boxes or more as
 * often as not. */
static const float kQuietProbeBoxes = 3.0f;

/* The lanes' blocks: the point bits of one block (one byte a step) live on
 * the stack. A block takes 256 bars at least: 8 lanes of 32, or 4 of 64
 * (SSE2's lanes of 32 walked a real series of 200 bars a fifth slower). */
enum { kMaxStride = 4096, kLeastBlockBars = 256, kDenseLanesStride = 128,
       kShortLanesStride = 96 };

/* Bars a lane walks before its stretch, unrecorded, so that its reference has
 * most often met the true one by the time its stretch begins: the fix-up then
 * has little or nothing to replay. About a dozen points' worth at the rate
 * just seen (a lane meets the true walk after a few points, fewer where they
 * come close), within these bounds, and no longer than a short block's
 * stretches; a whole number of transposes. */
enum { kWarmupPoints = 12, kMinWarmup = 128, kMaxWarmup = 1024 };

/* The fix-up replays a lane's stretch bar by bar for this many bars, then
 * with the interval walk, this many points a call (LanesBlock). */
enum { kFixUpBarByBar = 64, kFixUpPoints = 4 };

/* Bars back a lane's seed is looked for among NaN closes (SeedLanes). */
enum { kSeedSearchBars = 256 };

/* Read from the top: the entries and their checks, the choice of walk, the
 * ways of walking, their writes, and last the kernels they run on. */
static const WalkKernel *ResolvedKernel(void);
static const WalkKernel *KernelOf(VectorUnit unit);
static void CloseWalk(WalkPath path, const WalkKernel *k, PointStream *stream,
                      const float *close, int32_t count, float *result);
static void VolumeWalk(WalkPath path, const WalkKernel *k, PointStream *stream,
                       const float *close, const float *volume, int32_t count, float *result,
                       bool tail_unused);
static ORTAV_FORCE_INLINE void Resume(WalkPath path, const WalkKernel *k, PointStream *stream,
                                      const float *close, const float *volume, int32_t count,
                                      float *result, bool tail_unused, const int with_volume);
static ORTAV_FORCE_INLINE int32_t Walk(WalkPath path, const WalkKernel *k, Walker *w,
                                       const float *close, const float *volume, int32_t from,
                                       int32_t count, float *result, const int with_volume);

/* ---- The entry: the one place the arguments are checked ---- */

static bool Usable(const float *close, const float *volume, int32_t count, const float *result,
                   bool with_volume)
{
    return count > 0 && close != NULL && result != NULL && (volume != NULL || !with_volume);
}

static void WalkOn(WalkPath path, const WalkKernel *k, PointStream *stream, const float *close,
                   const float *volume, int32_t count, float *result, bool with_volume,
                   bool tail_unused)
{
    if (with_volume) {
        VolumeWalk(path, k, stream, close, volume, count, result, tail_unused);
    } else {
        CloseWalk(path, k, stream, close, count, result);
    }
}

static void Enter(WalkPath path, const WalkKernel *k, const float *close, const float *volume,
                  int32_t count, float *result, bool with_volume)
{
    if (!Usable(close, volume, count, result, with_volume)) {
        return;
    }
    if (path == kWalkPlain || (path == kWalkChosen && count < kPlainBelow)) {
        if (with_volume) {
            PlainVolume(close, volume, count, result);
        } else {
            PlainClose(close, count, result);
        }
        return;
    }
    PointStream fresh; /* whose volume after the last point no one reads */
    PointStreamStart(&fresh);
    WalkOn(path, k, &fresh, close, volume, count, result, with_volume, true);
}

/* The stream's entries: the same checks; the plain road is the stream's own
 * push, which follows the rules as written. */
static void EnterStream(WalkPath path, const WalkKernel *k, PointStream *stream,
                        const float *close, const float *volume, int32_t count, float *result,
                        bool with_volume)
{
    if (stream == NULL || !Usable(close, volume, count, result, with_volume)) {
        return;
    }
    if (path != kWalkPlain) {
        WalkOn(path, k, stream, close, volume, count, result, with_volume, false);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const float x = close[i], v = with_volume ? volume[i] : +0.0f;
        PointStreamPush(stream, x, v, with_volume ? NULL : &result[i],
                        with_volume ? &result[i] : NULL);
    }
}

void ClosePoints(const float *close, int32_t count, float *result)
{
    Enter(kWalkChosen, ResolvedKernel(), close, NULL, count, result, false);
}

void VolumePoints(const float *close, const float *volume, int32_t count, float *result)
{
    Enter(kWalkChosen, ResolvedKernel(), close, volume, count, result, true);
}

void PointStreamCloses(PointStream *stream, const float *close, int32_t count, float *result)
{
    EnterStream(kWalkChosen, ResolvedKernel(), stream, close, NULL, count, result, false);
}

void PointStreamVolumes(PointStream *stream, const float *close, const float *volume,
                        int32_t count, float *result)
{
    EnterStream(kWalkChosen, ResolvedKernel(), stream, close, volume, count, result, true);
}

void ClosePointsVia(WalkPath path, VectorUnit unit, const float *close, int32_t count,
                    float *result)
{
    Enter(path, KernelOf(unit), close, NULL, count, result, false);
}

void VolumePointsVia(WalkPath path, VectorUnit unit, const float *close, const float *volume,
                     int32_t count, float *result)
{
    Enter(path, KernelOf(unit), close, volume, count, result, true);
}

void PointStreamClosesVia(WalkPath path, VectorUnit unit, PointStream *stream,
                          const float *close, int32_t count, float *result)
{
    EnterStream(path, KernelOf(unit), stream, close, NULL, count, result, false);
}

void PointStreamVolumesVia(WalkPath path, VectorUnit unit, PointStream *stream,
                           const float *close, const float *volume, int32_t count,
                           float *result)
{
    EnterStream(path, KernelOf(unit), stream, close, volume, count, result, true);
}

/* Not inlined, even across translation units under link-time optimisation:
 * the entries write the SSE control register around these calls, and no
 * arithmetic of the walk may move across that. */
static ORTAV_NOINLINE void CloseWalk(WalkPath path, const WalkKernel *k, PointStream *stream,
                                     const float *close, int32_t count, float *result)
{
    Resume(path, k, stream, close, NULL, count, result, false, 0);
}

static ORTAV_NOINLINE void VolumeWalk(WalkPath path, const WalkKernel *k, PointStream *stream,
                                      const float *close, const float *volume, int32_t count,
                                      float *result, bool tail_unused)
{
    Resume(path, k, stream, close, volume, count, result, tail_unused, 1);
}

static ORTAV_FORCE_INLINE int32_t ScalarRun(Walker *w, const float *close, const float *volume,
                                            int32_t from, int32_t end, float *result,
                                            int32_t *points, const int with_volume);
static ORTAV_FORCE_INLINE int32_t IntervalRun(const WalkKernel *k, Walker *w, const float *close,
                                              const float *volume, int32_t from, int32_t end,
                                              float *result, int32_t most_points, bool fetch_results,
                                              int32_t *points, const int with_volume);
static ORTAV_FORCE_INLINE int32_t DenseRun(const WalkKernel *k, Walker *w, const float *close,
                                           const float *volume, int32_t from, int32_t end,
                                           int32_t stray_per, float *result, int32_t *points,
                                           const int with_volume);
/* Sums put off, to be made side by side (QuietVolumeRun). */
typedef struct {
    int32_t from, point; /* result[point] = start + volume[from] + ... + volume[point] */
    float start;
    float last; /* volume[point], read before the walk stores a result over it */
} LongSum;
enum { kLongSums = 32 };
typedef struct {
    LongSum sums[kLongSums];
    int count;
} LongSums;
static ORTAV_NOINLINE int32_t QuietVolumeRun(const WalkKernel *k, Walker *w, const float *close,
                                             const float *volume, int32_t from, int32_t end,
                                             int32_t count, LongSums *put_off, float *result,
                                             int32_t *points);
static void PutOff(const float *volume, LongSums *put_off, LongSum *open, int32_t point,
                   float *result);
static void MakeLongSums(const float *volume, LongSums *put_off, float *result);
static int32_t LaneStride(const WalkKernel *k, int32_t left);
static int FirstQuietStretch(const float *close, int32_t first, int32_t stride, int lanes,
                             int *quiet_stretches);
static int32_t LaneWarmup(int32_t points, int32_t bars, int32_t first, int32_t stride);
static ORTAV_FORCE_INLINE int32_t HeldRun(const WalkKernel *k, Walker *w, const float *close,
                                          const float *volume, int32_t from, int32_t end,
                                          float *result, int32_t *points, const int with_volume);
static ORTAV_FORCE_INLINE int32_t LanesBlock(const WalkKernel *k, int32_t stride, int32_t warmup,
                                             Walker *w, const float *close, const float *volume,
                                             int32_t first, float *result, int32_t *points_found,
                                             int32_t *recent_points, int32_t *recent_bars,
                                             int32_t *replayed, const int with_volume);
static int32_t PointBitsIn(const uint8_t *points, int32_t steps, int lanes, int32_t *last_two);
static int32_t LanePointsIn(const uint8_t *points, int32_t from, int32_t to, int j,
                            int32_t *last);
static void ScatterCloses(const uint8_t *points, const int32_t *write_from, int32_t stride,
                          const float *close, float *result);

/* ---- The choice of walk ---- */

typedef enum { kRunScalar, kRunInterval, kRunLook, kRunLanes, kRunDense, kRunHeld } Run;

/* A way of walking the walk leaves after it misses (the lanes, the look),
 * and goes back to at `from` (a bar, past the end of the longest series
 * too). After each try: a miss waits two blocks' worth of bars, then twice
 * the last wait, up to sixteen; a hit ends the waits. */
typedef struct {
    int64_t from;
    int32_t wait;
} Backoff;

/* Points found over bars walked. */
typedef struct {
    int64_t points;
    int64_t bars;
} Tally;

static void AfterTry(Backoff *b, bool missed, int32_t end, int64_t block_bars)
{
    if (!missed) {
        b->wait = 0;
        b->from = 0;
        return;
    }
    b->wait = b->wait == 0 ? kFirstWait : b->wait < kLastWait ? 2 * b->wait : kLastWait;
    b->from = (int64_t)end + b->wait * block_bars;
}

static bool FewSeen(int32_t points, int32_t bars)
{
    return points < kLookPoints && bars < kLookBars;
}

/* Where the lanes beat the held walk, from `points` in `bars`, with lanes
 * of `stride` bars. */
static bool LanesPay(const WalkKernel *k, int32_t points, int32_t bars, int32_t stride,
                     const int with_volume)
{
    const int64_t from = with_volume ? kLanesVolumeFrom : kLanesCloseFrom;
    const int64_t per = with_volume ? kLanesVolumePer : kLanesClosePer;
    /* Short lanes pay only on the busiest series: a point every 5 bars or
     * less, in the volume walk and with SSE2's four lanes every 3 (on the
     * sample's real series, a point every 7 bars, the volume walk of 500
     * bars took 1.15 times as long with them). Eight lanes are short under
     * 96 bars: eight of 112, on 1000 bars, took 0.43 to 0.61 of the time of
     * bar by bar at a point every 6 to 8 bars on series new to the branch
     * predictor, and 0.71 to 1.0 where it had learnt them. Four are short
     * under 128: four of 112 took 1.2 to 1.3 times as long on the sample. */
    const int64_t short_lanes_per_point = with_volume || k->lanes < 8 ? 3 : 5;
    const int32_t short_stride = k->lanes >= 8 ? kShortLanesStride : kDenseLanesStride;
    const bool busy_enough =
        stride >= short_stride || (int64_t)points * short_lanes_per_point >= bars;
    return stride > 0 && busy_enough && (int64_t)bars * per < (int64_t)points * (stride + from);
}

/* At least this many bars a point, the quiet interval beats the lanes: on
 * AVX2's eight from farther apart than on SSE2's four, which take twice as
 * long on a busy series (and than on 32-bit x86, whose eight vector
 * registers leave the lanes less room). SSE2's lanes, at about 1 ns a bar
 * whatever the rate on a CPU that adds in two cycles, lost to the interval
 * walk there from about 24 bars a point (at 32, the interval walk took 0.6
 * of their time). Once on, the interval walk goes on down to the lower
 * figure (`stay`): a block of lanes takes up to 32K bars, and the rate over
 * one run of 256 points still varies by a sixteenth. */
static int64_t QuietBarsPerPoint(const WalkKernel *k, bool stay, const int with_volume)
{
    static const int16_t kQuiet[2][2][2] = {
        /* four lanes: the close walk's (from, stay), the volume walk's */
        {{24, 21}, {34, 30}},
        /* eight */
#if defined(__i386__) || defined(_M_IX86)
        {{46, 40}, {54, 48}},
#else
        {{56, 50}, {72, 64}},
#endif
    };
    return kQuiet[k->lanes >= 8][with_volume != 0][stay];
}

/* The dense groups go where no more than one bar in this many is not a
 * point, and on until more are: one in 8 where there are no lanes, one in
 * 32 where short lanes are the other way (every bar in 20 not a point took
 * the dense groups twice the lanes' time). */
static int32_t DenseStrayPer(int32_t stride)
{
    return stride == 0 ? 8 : 32;
}

/* From the points the `last` run found over its `bars` bars (none yet: 0
 * bars), where a block of lanes would have stretches of `stride` bars (0:
 * too few bars left for lanes), and, while the walk waits after lanes that
 * met the true walk too late to pay, the points from their block on
 * (`since_missed`, else null). */
static ORTAV_FORCE_INLINE Run ChooseRun(WalkPath path, const WalkKernel *k, Run last,
                                        int32_t points, int32_t bars, int32_t stride,
                                        const Tally *since_missed, const int with_volume)
{
    switch (path) {
    case kWalkInterval: return kRunInterval;
    case kWalkLanes: return k->lanes != 0 ? kRunLanes : kRunScalar;
    case kWalkDense: return k->lanes != 0 ? kRunDense : kRunScalar;
    case kWalkHeld: return k->lanes != 0 ? kRunHeld : kRunScalar;
    case kWalkChosen: break;
    default: return kRunScalar;
    }
    if (k->lanes == 0) {
        return bars > 0 && (int64_t)points * kQuietBarsPerPoint <= bars ? kRunInterval
                                                                          : kRunScalar;
    }
    if (bars == 0) {
        /* A block of lanes takes thousands of bars, and a probe's few
         * points say little of the rate: a quiet series of 10^4 bars sent
         * to the lanes on a probe's chance took three times as long. Where
         * lanes could go, the interval walk finds the first few points,
         * which shows the rate on any series. Else a probe of a few bars. */
        return stride > 0 ? kRunLook : kRunScalar;
    }
    if ((int64_t)points * QuietBarsPerPoint(k, last == kRunInterval, with_volume) <= bars) {
        return kRunInterval;
    }
    /* While the lanes wait after a miss: the interval walk where points
     * came that far apart in the last run, or up to twice as close there
     * but that far apart over the missed block and the runs since. A
     * trend's rate swings with the box's share of the price, and a run of
     * 256 points that came closer had sent a trend of a point every 27 bars
     * back to the lanes, to miss again, every third run. A burst closer
     * still ends the wait. */
    const int64_t apart = with_volume ? kNoLanesVolumeBarsPerPoint : kNoLanesCloseBarsPerPoint;
    if (since_missed != NULL && ((int64_t)points * apart <= bars ||
                                 ((int64_t)points * apart <= 2 * (int64_t)bars &&
                                  since_missed->points * apart <= since_missed->bars))) {
        return kRunInterval;
    }
    /* The dense groups where nearly every bar is a point and there are no
     * lanes. Lanes of 128 bars or more beat them at every rate, every bar a
     * point too; shorter ones only where a point misses now and then (one
     * bar in 20 or so). */
    const int64_t stray_per = DenseStrayPer(stride);
    const bool dense = stride < kDenseLanesStride &&
                       (int64_t)points * stray_per >= (int64_t)bars * (stray_per - 1);
    if (dense) {
        return kRunDense;
    }
    if (LanesPay(k, points, bars, stride, with_volume)) {
        return kRunLanes;
    }
    if ((int64_t)points * kQuietBarsPerPoint <= bars) {
        return kRunInterval;
    }
    /* Where points come closer, bar by bar is quicker on a series the
     * branch predictor learns (a host's short series, redrawn), and slower
     * on one it cannot. */
    return (int64_t)points * kHeldBarsPerPoint <= bars ? kRunHeld : kRunScalar;
}

/* Bars [0, count) after the stream's bars. The stream's reference fixes the
 * whole state (StartAt), so only it and the pending sum are kept between
 * calls. A fresh stream's bar 0 only seeds the reference, as in one walk;
 * else bar 0 is stepped alone, so that every run starts after a bar, as the
 * lanes' seeds need. The close walk counts every volume as +0. */
static ORTAV_FORCE_INLINE void Resume(WalkPath path, const WalkKernel *k, PointStream *stream,
                                      const float *close, const float *volume, int32_t count,
                                      float *result, bool tail_unused, const int with_volume)
{
    const PointStream before = *stream;
    Walker w = {StartAt(before.bars == 0 ? close[0] : before.reference),
                before.bars == 0 ? +0.0f : before.pending, tail_unused};
    const float pending_before = w.pending;
    int32_t points = 0;
    if (before.bars != 0) {
        points = StepBar(&w, close[0], volume, 0, result, with_volume);
    }
    points += Walk(path, k, &w, close, volume, 1, count, result, with_volume);
    stream->reference = w.state.reference;
    stream->pending = with_volume ? w.pending : points > 0 ? +0.0f : pending_before;
    stream->bars = before.bars + count;
}

/* Walks bars [from, count) on from *w; returns the points found. */
static ORTAV_FORCE_INLINE int32_t Walk(WalkPath path, const WalkKernel *k, Walker *w,
                                       const float *close, const float *volume, int32_t from,
                                       int32_t count, float *result, const int with_volume)
{
    int32_t i = from, points = 0, bars = 0, total = 0;
    int32_t quiet_end = 0;   /* where stretches that look quiet end, ahead of i */
    int32_t quiet_start = 0; /* and where they start */
    LongSums put_off; /* of the volume walk */
    put_off.count = 0;
    Run last = kRunScalar;
    Backoff lanes_wait = {0, 0}, look_wait = {0, 0}; /* the lanes, and the look before them */
    Tally since_lanes = {0, 0}; /* from the last block of lanes on */
    while (i < count) {
        const int32_t left = count - i;
        const int32_t stride = LaneStride(k, left);
        int32_t found = 0, end = 0, recent_points = 0, recent_bars = 0, replayed = -1;
        int32_t lane_stride = stride;
        if (quiet_end > i) {
            last = kRunInterval;
        } else {
            quiet_end = 0;
            last = ChooseRun(path, k, last, points, bars, stride,
                             i < lanes_wait.from ? &since_lanes : NULL, with_volume);
        }
        if (last == kRunLanes && path == kWalkChosen && stride > 0 && i >= look_wait.from &&
            (int64_t)points * kProbeBarsPerPoint <= bars) {
            /* Lanes only up to stretches that look quiet (where that leaves
             * them long enough); the interval walk takes the rest up to the
             * end of those, and then the lanes go on at the rate before. */
            int quiet_stretches = 0;
            const int quiet = FirstQuietStretch(close, i, stride, k->lanes, &quiet_stretches);
            if (quiet < k->lanes) {
                lane_stride = LaneStride(k, quiet * stride);
                quiet_start = i + quiet * stride;
                quiet_end = i + (quiet + quiet_stretches) * stride;
                /* The stretch before a quiet one often ends quiet, and the
                 * first after one starts so. The volume walk looks again in
                 * the block's shorter stretches: a quiet end is left to the
                 * interval walk too, and a quiet start goes to it first.
                 * (A lane's fix-up over quiet bars sums them in one chain;
                 * the close walk's is quick, and the second look cost it
                 * more than it saved.) */
                int fine_stretches = 0;
                const int fine = with_volume && lane_stride > 0
                                     ? FirstQuietStretch(close, i, lane_stride, k->lanes,
                                                         &fine_stretches)
                                     : k->lanes;
                if (fine == 0 && fine_stretches < k->lanes) {
                    quiet_start = i;
                    quiet_end = i + fine_stretches * lane_stride;
                    lane_stride = 0;
                } else if (fine + fine_stretches == k->lanes) {
                    lane_stride = LaneStride(k, fine * lane_stride);
                }
                const int32_t least = with_volume ? kMinProbedVolumeStride : kMinProbedStride;
                last = lane_stride >= least ? kRunLanes : kRunInterval;
            }
        }
        /* Whether this run is over stretches that looked quiet, to judge the
         * look by (not over the bars before them, which are a run first). */
        const bool judge_look = last == kRunInterval && quiet_end > i && quiet_start <= i;
        switch (last) {
        case kRunInterval:
        case kRunLook: {
            /* A look ends after kLookBars bars: the close walk's fetch of
             * the results costs a quiet series a second read, and the sums
             * of a few points far apart are as long as one chain. Where it
             * ends before the series, the volume after its last point is
             * still to be summed. */
            const bool look = last == kRunLook;
            if (with_volume && judge_look) {
                end = QuietVolumeRun(k, w, close, volume, i, quiet_end, count, &put_off, result,
                                     &found);
                break;
            }
            /* The bars before stretches that look quiet, too few for
             * lanes, are a run of their own: so the run over those stretches
             * shows whether they were quiet, and their sums are not taken for
             * the long ones of quiet stretches. */
            int32_t run_end = !look || left < kLookBars ? count : i + kLookBars;
            if (quiet_end != 0) {
                run_end = quiet_start > i ? quiet_start : quiet_end;
            }
            const bool tail_unused = w->tail_unused;
            if (run_end != count) {
                w->tail_unused = false;
            }
            /* Over stretches that look quiet the run goes to their end, and
             * the rate before them, a busy one, says nothing of their points. */
            const bool over_quiet = quiet_end != 0;
            const int32_t most_points = look                                ? kLookPoints
                                        : path != kWalkChosen || over_quiet ? INT32_MAX
                                        : with_volume                       ? kQuietVolumeRunPoints
                                                                            : kQuietRunPoints;
            const bool fetch = look || (!over_quiet && (FewSeen(points, bars) ||
                                                        (int64_t)points * kFetchBarsPerPoint >=
                                                            bars));
            end = IntervalRun(k, w, close, volume, i, run_end, result, most_points, fetch, &found,
                              with_volume);
            if (run_end != count) {
                w->tail_unused = tail_unused;
            }
            break;
        }
        case kRunDense:
            end = DenseRun(k, w, close, volume, i, left < kDenseRunBars ? count : i + kDenseRunBars,
                           DenseStrayPer(stride), result, &found, with_volume);
            break;
        case kRunHeld: {
            const int32_t run = path != kWalkChosen ? left : kScalarRunBars;
            end = HeldRun(k, w, close, volume, i, left < run ? count : i + run, result, &found,
                          with_volume);
            break;
        }
        case kRunLanes: {
            if (stride > 0) {
                end = LanesBlock(k, lane_stride, LaneWarmup(points, bars, i, lane_stride), w,
                                 close, volume, i, result, &found, &recent_points, &recent_bars,
                                 &replayed, with_volume);
                break;
            }
        } /* too few bars left for lanes: bar by bar */
        /* fall through */
        case kRunScalar: {
            const int32_t run = path != kWalkChosen ? left : bars == 0 ? kProbeBars : kScalarRunBars;
            end = ScalarRun(w, close, volume, i, left < run ? count : i + run, result, &found,
                            with_volume);
            break;
        }
        }
        if (judge_look) {
            AfterTry(&look_wait,
                     found >= kLookPoints && (int64_t)found * kNotQuietBarsPerPoint > end - i,
                     end, (int64_t)k->lanes * stride);
        }
        if (replayed >= 0 && path == kWalkChosen) {
            AfterTry(&lanes_wait, (int64_t)replayed * kMissedLanesReplayed > end - i, end, end - i);
            since_lanes.points = 0;
            since_lanes.bars = 0;
        }
        since_lanes.points += found;
        since_lanes.bars += end - i;
        total += found;
        if (quiet_end == 0) {
            points = recent_bars > 0 ? recent_points : found;
            bars = recent_bars > 0 ? recent_bars : end - i;
        }
        i = end;
    }
    if (with_volume) {
        MakeLongSums(volume, &put_off, result);
    }
    return total;
}

/* ---- Bar by bar: one division a bar ---- */

static ORTAV_FORCE_INLINE int32_t ScalarRun(Walker *w, const float *close, const float *volume,
                                            int32_t from, int32_t end, float *result,
                                            int32_t *points, const int with_volume)
{
    /* The close walk steps a copy, which the result's stores cannot alias,
     * so that it stays in registers; the volume walk keeps more values live
     * than 32-bit x86 has registers, and is quicker on the walker itself. */
    Walker copy = *w;
    Walker *walker = with_volume ? w : &copy;
    int32_t found = 0;
    for (int32_t i = from; i < end; ++i) {
        found += StepBar(walker, close[i], volume, i, result, with_volume);
    }
    if (!with_volume) {
        *w = copy;
    }
    *points = found;
    return end;
}

/* ---- Bar by bar, a vector of divisions at once ---- */

static ORTAV_FORCE_INLINE int32_t HeldRun(const WalkKernel *k, Walker *w, const float *close,
                                          const float *volume, int32_t from, int32_t end,
                                          float *result, int32_t *points, const int with_volume)
{
    return with_volume ? k->held_volume(close, volume, from, end, w, result, points)
                       : k->held_close(close, from, end, w, result, points);
}

/* ---- Quiet series: the interval walk ---- */

/* The unit's interval walk; where points come every few cache lines, the
 * write of each would wait for its line, so the close walk fetches the
 * results ahead with the closes. */
static ORTAV_FORCE_INLINE int32_t IntervalRun(const WalkKernel *k, Walker *w, const float *close,
                                              const float *volume, int32_t from, int32_t end,
                                              float *result, int32_t most_points, bool fetch_results,
                                              int32_t *points, const int with_volume)
{
    return with_volume ? k->interval_volume(close, volume, from, end, w, result, most_points, points)
                       : k->interval_close(close, from, end, w, result, most_points,
                                           fetch_results ? result : NULL, points);
}

/* Over stretches that look quiet, each sum of the volume walk is one long
 * chain of additions, as long as a plain sum of their bars, with nothing
 * else to do beside it. So the interval walk only notes their points, and
 * the sums are put off and made later, side by side with those of the
 * other quiet stretches (MakeLongSums). The sum still open at `end` goes on
 * to the first point after it, found ahead; the walk after gives that point
 * a sum from +0, which the put-off sum replaces. A run that starts before
 * that point takes the open sum over. */
static ORTAV_NOINLINE int32_t QuietVolumeRun(const WalkKernel *k, Walker *w, const float *close,
                                             const float *volume, int32_t from, int32_t end,
                                             int32_t count, LongSums *put_off, float *result,
                                             int32_t *points)
{
    enum { kNotedAtOnce = 8, kQuietBarsApart = 512, kAheadBars = 4096 };
    LongSum open = {from, 0, w->pending, 0.0f};
    if (put_off->count > 0 && put_off->sums[put_off->count - 1].point >= from) {
        open = put_off->sums[--put_off->count]; /* no point between: the same sum */
    }
    int32_t found = 0, i = from;
    bool quiet = true;
    while (i < end && quiet) {
        int32_t at[kNotedAtOnce], noted = 0;
        const int32_t before = i;
        i = k->interval_points(close, i, end, w, at, kNotedAtOnce, &noted);
        for (int32_t p = 0; p < noted; ++p) {
            PutOff(volume, put_off, &open, at[p], result);
        }
        found += noted;
        quiet = noted < kNotedAtOnce || i - before >= kNotedAtOnce * kQuietBarsApart;
    }
    if (!quiet) {
        /* Not quiet after all: the sums are short, and made as the walk goes.
         * The walk stopped just after a point, so no sum is open. */
        const bool tail_unused = w->tail_unused;
        w->pending = +0.0f;
        w->tail_unused = tail_unused && end == count;
        int32_t more = 0;
        i = k->interval_volume(close, volume, i, end, w, result, INT32_MAX, &more);
        w->tail_unused = tail_unused;
        *points = found + more;
        return i;
    }
    *points = found;
    Walker ahead = *w;
    int32_t next = 0, at_next = 0;
    const int32_t ahead_end = count - end < kAheadBars ? count : end + kAheadBars;
    k->interval_points(close, end, ahead_end, &ahead, &at_next, 1, &next);
    if (next == 1) {
        PutOff(volume, put_off, &open, at_next, result);
        w->pending = +0.0f;
    } else if (!(w->tail_unused && ahead_end == count)) {
        /* No point near: the sum goes on in the walk. (An entry's volume
         * after its last point is never read: not summed.) */
        int32_t no_point = 0;
        w->pending = open.start;
        SumInTurn(volume, open.from, end, NULL, 0, &no_point, &w->pending, result);
    }
    return end;
}

/* Puts off the open sum, up to `point`, and opens the next. The sums before
 * are all behind the walk, so a full list can be made. */
static void PutOff(const float *volume, LongSums *put_off, LongSum *open, int32_t point,
                   float *result)
{
    if (put_off->count == kLongSums) {
        MakeLongSums(volume, put_off, result);
    }
    open->point = point;
    open->last = volume[point];
    put_off->sums[put_off->count++] = *open;
    *open = (LongSum){point + 1, 0, +0.0f, 0.0f};
}

/* Eight streams of volumes not read before, from the memory: each is
 * fetched a few lines ahead, which the hardware does not do as well for
 * eight at once. The address is formed as an integer, which may lie past the
 * series' end. */
enum { kLineFloats = 16, kFetchAheadBytes = 256 };

static inline void FetchAhead(const float *at)
{
    const char *line = (const char *)((uintptr_t)at + kFetchAheadBytes);
#if defined(_MSC_VER)
    _mm_prefetch(line, _MM_HINT_T0);
#else
    __builtin_prefetch(line);
#endif
}

/* The put-off sums, eight chains at a time: each slot adds its sum's
 * volumes in bar order, and the next sum takes a slot as it comes free. An
 * idle slot reads a busy one's bars into a sum no one keeps, so that every
 * round is one loop of eight additions a step. */
static void MakeLongSums(const float *volume, LongSums *put_off, float *result)
{
    enum { kSlots = 8 };
    const float *run[kSlots] = {NULL};
    float sum[kSlots] = {0.0f};
    int32_t left[kSlots] = {0};
    int sum_of[kSlots]; /* -1: idle */
    int next = 0;
    for (int s = 0; s < kSlots; ++s) {
        sum_of[s] = -1;
    }
    for (;;) {
        int32_t steps = INT32_MAX;
        int busy = -1;
        for (int s = 0; s < kSlots; ++s) {
            if (sum_of[s] < 0 && next < put_off->count) {
                const LongSum *l = &put_off->sums[next];
                sum_of[s] = next++;
                run[s] = volume + l->from;
                left[s] = l->point - l->from;
                sum[s] = l->start;
            }
            if (sum_of[s] >= 0) {
                steps = left[s] < steps ? left[s] : steps;
                busy = s;
            }
        }
        if (busy < 0) {
            break;
        }
        for (int s = 0; s < kSlots; ++s) {
            if (sum_of[s] < 0) {
                run[s] = run[busy];
            }
        }
        for (int32_t line = 0; line < steps; line += kLineFloats) {
            for (int s = 0; s < kSlots; ++s) {
                FetchAhead(run[s] + line);
            }
            const int32_t line_end = steps - line < kLineFloats ? steps : line + kLineFloats;
            for (int32_t t = line; t < line_end; ++t) {
                for (int s = 0; s < kSlots; ++s) {
                    sum[s] = sum[s] + run[s][t];
                }
            }
        }
        for (int s = 0; s < kSlots; ++s) {
            run[s] += steps;
            if (sum_of[s] >= 0 && (left[s] -= steps) == 0) {
                const LongSum *l = &put_off->sums[sum_of[s]];
                result[l->point] = sum[s] + l->last;
                sum_of[s] = -1;
            }
        }
    }
    put_off->count = 0;
}

/* ---- Every bar a point: whole groups at once ---- */

static ORTAV_FORCE_INLINE int32_t DenseRun(const WalkKernel *k, Walker *w, const float *close,
                                           const float *volume, int32_t from, int32_t end,
                                           int32_t stray_per, float *result, int32_t *points,
                                           const int with_volume)
{
    float reference = w->state.reference, pending = w->pending;
    int32_t found = 0;
    int32_t i = with_volume ? k->dense_volume(close, volume, from, end, stray_per, &reference,
                                              &pending, result, &found)
                            : k->dense_close(close, from, end, stray_per, &reference, result,
                                             &found);
    w->pending = pending;
    if (found > 0) {
        w->state = AfterPointAt(reference); /* the state after a point is that bar's alone */
    }
    if (end - i >= k->lanes) {
        *points = found; /* stopped where points thinned out */
        return i;
    }
    for (; i < end; ++i) { /* the last few bars */
        found += StepBar(w, close[i], volume, i, result, with_volume);
    }
    *points = found;
    return end;
}

/* ---- Busy series: the vector lanes ---- */

/* Bars each lane walks in one block of the `left` bars still to walk: as
 * many as the buffer allows, since each lane's fix-up costs about the same
 * whatever its length; 0 where too few are left for lanes to pay. */
static int32_t LaneStride(const WalkKernel *k, int32_t left)
{
    if (k->lanes == 0) {
        return 0;
    }
    int32_t stride = left / k->lanes;
    if (stride > kMaxStride) {
        stride = kMaxStride;
    }
    /* A whole number of transposes (16 steps); and for long stretches,
     * lanes that do not start a multiple of 1 KiB apart, which would put
     * them all in one set of the L1 cache: 16 more than a multiple of 64
     * floats. (In a short block, the few lanes that share a set fit in its
     * ways, and the bars a coarser rounding left over went bar by bar.) */
    stride -= stride < 1024 ? stride % 16 : (stride - 16) % 64;
    return stride * k->lanes >= kLeastBlockBars ? stride : 0;
}

/* Whether a stretch of `stride` bars from x looks quiet: its closes at a
 * few bars are numbers within a few boxes (of its first close's row) of one
 * another. Its lane would most likely meet no point, and its replay in the
 * fix-up costs more than the interval walk over it. The samples are bars a
 * block of lanes reads anyway, but each is a cache miss of its own: the two
 * ends are read first. */
static bool LooksQuiet(const float *x, int32_t stride)
{
    const float box = kLadderBox[LadderRow(x[0])];
    /* Its ends first: a busy stretch most often ends far from its start. */
    if (!(x[stride - 1] - x[0] < kQuietProbeBoxes * box &&
          x[0] - x[stride - 1] < kQuietProbeBoxes * box)) {
        return false;
    }
    float low = x[0], high = x[0];
    bool numbers = x[0] == x[0];
    for (int u = 1; u < kProbeSamples; ++u) {
        const float y = x[(int64_t)(stride - 1) * u / (kProbeSamples - 1)];
        numbers = numbers && y == y;
        low = y < low ? y : low;
        high = y > high ? y : high;
    }
    return numbers && high - low < kQuietProbeBoxes * box;
}

/* The first of `lanes` stretches of `stride` bars from bar `first` that
 * looks quiet (`lanes` where none does), and in *quiet_stretches how many
 * in a row from it do. */
static int FirstQuietStretch(const float *close, int32_t first, int32_t stride, int lanes,
                             int *quiet_stretches)
{
    int j = 0;
    while (j < lanes && !LooksQuiet(close + first + (int64_t)j * stride, stride)) {
        ++j;
    }
    int after = j;
    while (after < lanes && LooksQuiet(close + first + (int64_t)after * stride, stride)) {
        ++after;
    }
    *quiet_stretches = after - j;
    return j;
}

/* The warm-up of a block from bar `first`, from the points found over the
 * last `bars` bars: lane 0's comes from the bars before `first`. */
static int32_t LaneWarmup(int32_t points, int32_t bars, int32_t first, int32_t stride)
{
    int64_t warmup = points > 0 ? (int64_t)bars * kWarmupPoints / points : kMaxWarmup;
    warmup = warmup < kMinWarmup ? kMinWarmup : warmup > kMaxWarmup ? kMaxWarmup : warmup;
    warmup = warmup < stride ? warmup : stride; /* a short block's: its stretch at most */
    warmup -= warmup % 32;
    const int32_t before = first - first % 32;
    return warmup < before ? (int32_t)warmup : before;
}

static inline bool SameBits(float a, float b)
{
    uint32_t bits_a, bits_b;
    memcpy(&bits_a, &a, sizeof bits_a);
    memcpy(&bits_b, &b, sizeof bits_b);
    return bits_a == bits_b;
}

/* Every lane starts as if the last close before its warm-up that is a
 * number, at most kSeedSearchBars back, were a point; where there is none,
 * as if the true walk's reference were. A lane seeded on a NaN would find
 * no point at all and meet the true walk nowhere, and a host's missing bars
 * come in runs. Any seed gives the same bits, since the fix-up replays each
 * stretch until its lane meets the true walk; a close seed meets it sooner. */
static void SeedLanes(int lanes, const float *close, int32_t first, int32_t stride,
                      int32_t warmup, float reference, LaneStates *s)
{
    for (int j = 0; j < lanes; ++j) {
        const int32_t before = first + j * stride - warmup - 1;
        float seed = reference;
        for (int32_t bar = before; bar >= 0 && bar > before - kSeedSearchBars; --bar) {
            if (close[bar] == close[bar]) {
                seed = close[bar];
                break;
            }
        }
        const PointState state = AfterPointAt(seed);
        s->reference[j] = state.reference;
        s->lower[j] = state.lower;
        s->upper[j] = state.upper;
        s->box[j] = state.box;
        s->rise[j] = state.rise;
        s->fall[j] = state.fall;
        s->pending[j] = +0.0f;
    }
}

/* The step of lane j's last point in its stretch (-1 if none). */
static int32_t LastPointStep(const uint8_t *points, int32_t stride, int j)
{
    int32_t t = stride - 1;
    while (t >= 0 && !(points[t] >> j & 1)) {
        --t;
    }
    return t;
}

/* One block from bar `first`: every lane walks its stretch, the fix-up
 * carries the true state through the stretches in order, and then the
 * lanes' own points are written. Returns the bar after the block. */
static ORTAV_FORCE_INLINE int32_t LanesBlock(const WalkKernel *k, int32_t stride, int32_t warmup,
                                             Walker *w, const float *close, const float *volume,
                                             int32_t first, float *result, int32_t *points_found,
                                             int32_t *recent_points, int32_t *recent_bars,
                                             int32_t *replayed, const int with_volume)
{
    const int lanes = k->lanes;
    uint8_t points[kMaxStride];
    LaneStates s;
    int32_t write_from[kMaxLanes]; /* the lane's own points from this step on */
    int32_t found = 0;             /* by the true walk in the fix-up */
    int32_t not_written = 0;       /* lanes' points before their write_from */

    const bool tail_unused = w->tail_unused;
    w->tail_unused = false; /* the replays end before the series does */
    SeedLanes(lanes, close, first, stride, warmup, w->state.reference, &s);
    k->points_pass(close + first, stride, warmup, &s, points,
                   with_volume ? volume + first : NULL, result + first);

    /* The fix-up: replay each stretch until the true reference is the
     * lane's, bit for bit; from then on both make the same decisions, and
     * the lane's end state is the true one. (Equal as floats is not enough:
     * +0 and -0 make the same decisions, but the stream keeps the reference
     * that the true walk has.) */
    for (int j = 0; j < lanes; ++j) {
        const int32_t start = first + j * stride;
        float lane_reference = s.entry_reference[j];
        int32_t t = 0;
        for (; t < stride && t < kFixUpBarByBar &&
               !SameBits(w->state.reference, lane_reference);
             ++t) {
            const float x = close[start + t];
            found += StepBar(w, x, volume, start + t, result, with_volume);
            if (points[t] >> j & 1) {
                lane_reference = x;
                ++not_written;
            }
        }
        /* A lane that has not met the true walk by then is most often on a
         * quiet stretch, where its seed met no point: the interval walk
         * replays the rest, a few points at a time, its scans in vectors and
         * no division a bar. Once the references are equal they stay so,
         * whichever bar they met at, and the true walk's points meanwhile
         * are the true ones. */
        while (t < stride && !SameBits(w->state.reference, lane_reference)) {
            int32_t replayed = 0;
            const int32_t to = (with_volume ? k->interval_volume(close, volume, start + t,
                                                                 start + stride, w, result,
                                                                 kFixUpPoints, &replayed)
                                            : k->interval_close(close, start + t, start + stride,
                                                                w, result, kFixUpPoints, NULL,
                                                                &replayed)) -
                               start;
            found += replayed;
            int32_t last = -1;
            not_written += LanePointsIn(points, t, to, j, &last);
            if (last >= 0) {
                lane_reference = close[start + last];
            }
            t = to;
        }
        const bool met = t < stride;
        if (with_volume) {
            /* The same decisions, but not yet the same sum: add in bar order
             * up to the lane's next point, which ends the sum. */
            for (; t < stride && !(points[t] >> j & 1); ++t) {
                w->pending = w->pending + volume[start + t];
            }
            if (t < stride) {
                w->pending = w->pending + volume[start + t];
                result[start + t] = w->pending;
                ++found;
                ++not_written;
                ++t;
                /* What is pending at the end of the stretch: from the last point on. */
                w->pending = +0.0f;
                for (int32_t u = LastPointStep(points, stride, j) + 1; u < stride; ++u) {
                    w->pending = w->pending + volume[start + u];
                }
            }
        }
        if (met) {
            w->state = StartAt(s.reference[j]); /* the lane's end state is the true one */
        }
        write_from[j] = t;
    }

    w->tail_unused = tail_unused;
    *replayed = 0;
    for (int j = 0; j < lanes; ++j) {
        *replayed += write_from[j];
    }

    /* The rate at the block's end says more of what comes next than the
     * whole block's, where a series turns quiet or busy inside a block. */
    const int32_t lane_points = PointBitsIn(points, stride, lanes, recent_points);
    *recent_bars = lanes >= 2 ? 2 * stride : stride;
    if (with_volume) {
        /* Each lane's sums start from +0 after each of its points: from its
         * first true point on they are the true sums. Only the steps from
         * the earliest such point are summed. */
        int32_t from = stride;
        for (int j = 0; j < lanes; ++j) {
            s.pending[j] = +0.0f;
            from = write_from[j] < from ? write_from[j] : from;
        }
        k->volume_writes(volume + first, stride, from - from % lanes, points, write_from, &s,
                         result + first);
    } else if ((int64_t)lane_points * kScatterBarsPerPoint < (int64_t)lanes * stride) {
        ScatterCloses(points, write_from, stride, close + first, result + first);
    } else {
        k->close_writes(close + first, stride, points, write_from, result + first);
    }
    *points_found = found + lane_points - not_written;
    return first + lanes * stride;
}

/* ---- The lanes' points, counted and written one by one ---- */

/* The point bits of `steps` steps (a multiple of 8), one byte a step; and
 * in *last_two, those of the last two lanes (of `lanes`), in the same pass. */
static int32_t PointBitsIn(const uint8_t *points, int32_t steps, int lanes, int32_t *last_two)
{
    const int shift = lanes >= 2 ? lanes - 2 : 0;
    const uint64_t low = 0x0101010101010101u;
    int32_t bits = 0, recent = 0;
    for (int32_t t = 0; t < steps; t += 8) {
        uint64_t word;
        memcpy(&word, points + t, sizeof word);
        const uint64_t two = word >> shift;
        recent += (int32_t)(((two & low) + (lanes >= 2 ? two >> 1 & low : 0)) * low >> 56);
        /* The bits of each byte counted in place, then the bytes added. */
        word = word - (word >> 1 & 0x5555555555555555u);
        word = (word & 0x3333333333333333u) + (word >> 2 & 0x3333333333333333u);
        word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        bits += (int32_t)(word * low >> 56);
    }
    *last_two = recent;
    return bits;
}

/* The point bits of eight steps at once: step t's lane bits are byte t. */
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

static inline int HighestBit64(uint64_t bits)
{
#if defined(_MSC_VER)
    unsigned long index;
#if defined(_M_X64)
    _BitScanReverse64(&index, bits);
#else
    if (_BitScanReverse(&index, (unsigned long)(bits >> 32))) {
        index += 32;
    } else {
        _BitScanReverse(&index, (unsigned long)bits);
    }
#endif
    return (int)index;
#else
    return 63 - __builtin_clzll(bits);
#endif
}

/* Lane j's points among steps [from, to) of a block of `stride` steps (a
 * multiple of 8): how many, and in *last the step of the last one (left as
 * it was where there is none). Eight steps a word, since a quiet lane's
 * replay covers its whole stretch. */
static int32_t LanePointsIn(const uint8_t *points, int32_t from, int32_t to, int j,
                            int32_t *last)
{
    const uint64_t low = 0x0101010101010101u;
    int32_t count = 0;
    for (int32_t word = from / 8; word * 8 < to; ++word) {
        const int32_t at = word * 8;
        uint64_t bits = PointWord(points, word) & low << j;
        if (at < from) {
            bits &= ~(uint64_t)0 << 8 * (from - at);
        }
        if (to - at < 8) {
            bits &= ~(~(uint64_t)0 << 8 * (to - at));
        }
        if (bits != 0) {
            count += (int32_t)((bits >> j) * low >> 56);
            *last = at + HighestBit64(bits) / 8;
        }
    }
    return count;
}

/* Lane j's closes at its points from step write_from[j] on, one store each:
 * where points are few this beats writing every group whole. `close` and
 * `result` start at the block's first bar. */
static void ScatterCloses(const uint8_t *points, const int32_t *write_from, int32_t stride,
                          const float *close, float *result)
{
    for (int32_t word = 0; word < stride / 8; ++word) {
        uint64_t bits = PointWord(points, word);
        for (; bits != 0; bits &= bits - 1) {
            const int bit = LowestBit64(bits);
            const int32_t t = word * 8 + bit / 8;
            const int j = bit % 8;
            if (t >= write_from[j]) {
                const int32_t at = j * stride + t;
                result[at] = close[at];
            }
        }
    }
}

/* ---- Vector units and the kernel resolved once ---- */

/* The kernel of no vector unit: its scans are plain loops, each bar one
 * test of the interval; a NaN, where that test fails, is passed over after. */
static ORTAV_FORCE_INLINE int32_t QuietScanScalar(const float *close, int32_t from, int32_t end,
                                                  QuietInterval quiet, const float *fetch)
{
    (void)fetch;
    int32_t i = from;
    for (;;) {
        while (i < end && close[i] > quiet.above && close[i] < quiet.below) {
            ++i;
        }
        if (i == end || !QuietOrNaN(close[i], quiet)) {
            return i;
        }
        ++i;
    }
}

static ORTAV_FORCE_INLINE int32_t QuietSumScalar(const float *close, const float *volume,
                                                 int32_t from, int32_t end, QuietInterval quiet,
                                                 float *pending)
{
    float sum = *pending;
    int32_t i = from;
    for (;;) {
        for (; i < end && close[i] > quiet.above && close[i] < quiet.below; ++i) {
            sum = sum + volume[i];
        }
        if (i == end || !QuietOrNaN(close[i], quiet)) {
            *pending = sum;
            return i;
        }
        sum = sum + volume[i++];
    }
}

static int32_t IntervalCloseScalar(const float *close, int32_t from, int32_t end, Walker *w,
                                   float *result, int32_t most_points, const float *fetch,
                                   int32_t *points)
{
    return IntervalWalk(QuietScanScalar, QuietSumScalar, close, NULL, from, end, w, result,
                        most_points, fetch, points, NULL, kWriteCloses);
}

/* Without vectors the scan is no quicker than the sum beside it, so the
 * volumes are always added as the walk goes. */
static int32_t IntervalVolumeScalar(const float *close, const float *volume, int32_t from,
                                    int32_t end, Walker *w, float *result, int32_t most_points,
                                    int32_t *points)
{
    return IntervalWalk(QuietScanScalar, QuietSumScalar, close, volume, from, end, w, result,
                        most_points, NULL, points, NULL, kAddVolumes);
}

static int32_t IntervalPointsScalar(const float *close, int32_t from, int32_t end, Walker *w,
                                    int32_t *at, int32_t most_points, int32_t *points)
{
    return IntervalWalk(QuietScanScalar, QuietSumScalar, close, NULL, from, end, w, NULL,
                        most_points, NULL, points, at, kNotePoints);
}

static const WalkKernel kScalarKernel = {
    .lanes = 0,
    .interval_close = IntervalCloseScalar,
    .interval_volume = IntervalVolumeScalar,
    .interval_points = IntervalPointsScalar,
};

static bool CpuHasAvx2(void)
{
#if !defined(ORTAV_LANES)
    return false;
#elif defined(_MSC_VER)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) {
        return false;
    }
    __cpuid(info, 1);
    const int osxsave_and_avx = 1 << 27 | 1 << 28;
    if ((info[2] & osxsave_and_avx) != osxsave_and_avx || (_xgetbv(0) & 6) != 6) {
        return false; /* no AVX, or the OS does not save the YMM registers */
    }
    __cpuidex(info, 7, 0);
    return (info[1] >> 5 & 1) != 0;
#elif defined(__GNUC__)
    __builtin_cpu_init(); /* checks OS support too */
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool VectorUnitAvailable(VectorUnit unit)
{
    switch (unit) {
    case kUnitNone: return true;
#if defined(ORTAV_LANES)
    case kUnitSse2: return true; /* the baseline of every x86 build */
    case kUnitAvx2: return CpuHasAvx2();
#endif
    default: return false;
    }
}

/* The best unit this CPU has, no higher than `unit`. */
static VectorUnit AtMost(VectorUnit unit)
{
    while (unit > kUnitNone && !VectorUnitAvailable(unit)) {
        unit = (VectorUnit)(unit - 1);
    }
    return unit;
}

VectorUnit VectorUnitFor(const char *setting)
{
    if (setting != NULL && strcmp(setting, "none") == 0) {
        return kUnitNone;
    }
    if (setting != NULL && strcmp(setting, "sse2") == 0) {
        return AtMost(kUnitSse2);
    }
    return AtMost(kUnitAvx2);
}

static const WalkKernel *KernelOf(VectorUnit unit)
{
    switch (AtMost(unit)) {
#if defined(ORTAV_LANES)
    case kUnitSse2: return KernelSse2();
    case kUnitAvx2: return KernelAvx2();
#endif
    default: return &kScalarKernel;
    }
}

/* The one piece of global data: the kernel the entries use, resolved on the
 * first call from ORTAVEX_SIMD and the CPU, and never read again. Resolving
 * twice gives the same pointer, so a race is harmless; the load and the
 * store are atomic. */
static const WalkKernel *g_kernel;

#if defined(_MSC_VER)
#define ORTAV_LOAD(p) (*(const WalkKernel *volatile *)(p))
#define ORTAV_STORE(p, v) (*(const WalkKernel *volatile *)(p) = (v))
#else
#define ORTAV_LOAD(p) __atomic_load_n((p), __ATOMIC_RELAXED)
#define ORTAV_STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELAXED)
#endif

static const WalkKernel *ResolvedKernel(void)
{
    const WalkKernel *k = ORTAV_LOAD(&g_kernel);
    if (k == NULL) {
        k = KernelOf(VectorUnitFor(getenv("ORTAVEX_SIMD")));
        ORTAV_STORE(&g_kernel, k);
    }
    return k;
}

VectorUnit ResolvedVectorUnit(void)
{
    switch (ResolvedKernel()->lanes) {
    case 8: return kUnitAvx2;
    case 4: return kUnitSse2;
    default: return kUnitNone;
    }
}

int32_t LaneBlockBars(VectorUnit unit)
{
    const WalkKernel *k = KernelOf(unit);
    return k->lanes * LaneStride(k, INT32_MAX);
}

int32_t LaneLeastBars(VectorUnit unit)
{
    return KernelOf(unit)->lanes != 0 ? kLeastBlockBars : 0;
}

