/* The vector loops of one unit, written once. The including file defines
 * LANES, vfloat, the V_* operations, TRANSPOSE, LOAD_TRANSPOSED (LANES steps
 * of LANES lanes' runs, loaded and transposed) and KERNEL_SUFFIX. Every lane
 * does exactly the float operations of StepPoint (or of the plain point test,
 * in the dense groups), in the same order. */

#include <stddef.h>
#include <string.h>

#include "interval_walk.h"
#include "kernel.h"
#include "ladder.h"

#if defined(_MSC_VER)
#include <intrin.h>
#endif

#define ALL_LANES ((1 << LANES) - 1)
#define KERNEL_CAT2(a, b) a##b
#define KERNEL_CAT(a, b) KERNEL_CAT2(a, b)

/* Each lane is a stream of its own; the hardware prefetcher does not keep up
 * with eight or sixteen of them, so fetch a kilobyte ahead by hand. The
 * address is formed as an integer: it may lie past the array, and a prefetch
 * never faults. */
enum { kPrefetchBytes = 1024 };
/* The interval walk's scans read one stream, on quiet series at about a
 * cache line a nanosecond: a kilobyte ahead is less than the memory's
 * latency there (ScanPrefetch). */
enum { kScanPrefetchBytes = 8192 };

/* The row of each lane's close by the ladder bounds, as LadderRow finds it:
 * the number of bounds it is not below (NaN is below none). */
static ORTAV_FORCE_INLINE vfloat RowsOf(vfloat c)
{
    vfloat row = V_SET1_INT(0);
    for (int bound = 0; bound < kLadderBounds; ++bound) {
        row = V_SUB_INT(row, V_NLT(c, V_SET1(kLadderUpper[bound]))); /* a true mask is -1 */
    }
    return row;
}

/* The lanes' state in registers; `row` (each lane's ladder row, an int) is
 * read and moved only by the steps across rows. */
typedef struct {
    vfloat reference, lower, upper, box, rise, fall, row;
} Lanes;

static ORTAV_FORCE_INLINE void LoadLanes(Lanes *v, const LaneStates *s)
{
    v->reference = V_LOAD(s->reference);
    v->lower = V_LOAD(s->lower);
    v->upper = V_LOAD(s->upper);
    v->box = V_LOAD(s->box);
    v->rise = V_LOAD(s->rise);
    v->fall = V_LOAD(s->fall);
    v->row = RowsOf(v->lower); /* a row's lower bound lies in it */
}

static ORTAV_FORCE_INLINE void StoreLanes(const Lanes *v, LaneStates *s)
{
    V_STORE(s->reference, v->reference);
    V_STORE(s->lower, v->lower);
    V_STORE(s->upper, v->upper);
    V_STORE(s->box, v->box);
    V_STORE(s->rise, v->rise);
    V_STORE(s->fall, v->fall);
}

/* The lanes not in `stays` have entered a row of box v->box: new thresholds
 * from their references, as EnterRow finds them. */
static ORTAV_FORCE_INLINE void EnterRows(Lanes *v, vfloat stays)
{
    const vfloat r = V_DIV(v->reference, v->box);
    v->rise = V_BLEND(stays, v->rise, V_ADD(r, V_SET1(kRiseBoxes)));
    v->fall = V_BLEND(stays, v->fall, V_SUB(r, V_SET1(kFallBoxes)));
}

/* The lanes whose quotient q makes a point against the thresholds rise and
 * fall: StepPoint's test (never true for a NaN). */
static ORTAV_FORCE_INLINE vfloat PointMask(vfloat q, vfloat rise, vfloat fall)
{
    return V_OR(V_GE(q, rise), V_GE(fall, q));
}

/* The point test of every lane in its current row: StepPoint, lane by lane.
 * Returns the lanes that found a point. */
static ORTAV_FORCE_INLINE vfloat StepLanes(Lanes *v, vfloat c)
{
    const vfloat q = V_DIV(c, v->box);
    const vfloat point = PointMask(q, v->rise, v->fall);
    v->reference = V_BLEND(point, c, v->reference);
    v->rise = V_BLEND(point, V_ADD(q, V_SET1(kRiseBoxes)), v->rise);
    v->fall = V_BLEND(point, V_SUB(q, V_SET1(kFallBoxes)), v->fall);
    return point;
}

/* LANES steps of StepLanes in every lane's row, with the chain from step to
 * step cut in half. The thresholds at a step are either those before the
 * step before (where that was no point) or those of its close (where it
 * was), and both are known a step early: each step is tested against both,
 * and the step before's point picks. The chain is then a blend a step and a
 * compare every other step: the close walk took 0.87 of the time on busy
 * one-row series, the volume walk 0.90 in the cache. */
static ORTAV_FORCE_INLINE uint64_t StepsInRow(Lanes *v, const vfloat x[LANES])
{
#if defined(__i386__) || defined(_M_IX86)
    /* Eight vector registers do not hold the second test: the 32-bit
     * module took 1.16 times as long with it. One test a step there. */
    uint64_t bits = 0;
    for (int u = 0; u < LANES; ++u) {
        bits |= (uint64_t)V_MOVEMASK(StepLanes(v, x[u])) << 8 * u;
    }
    return bits;
#else
    const vfloat rise_by = V_SET1(kRiseBoxes), fall_by = V_SET1(kFallBoxes);
    vfloat rise = v->rise, fall = v->fall; /* after the step before */
    vfloat held_rise = rise, held_fall = fall; /* before it */
    vfloat moved_rise = rise, moved_fall = fall; /* of its close */
    vfloat last_point = V_SET1(0);
    uint64_t bits = 0;
    for (int u = 0; u < LANES; ++u) {
        const vfloat q = V_DIV(x[u], v->box);
        const vfloat point =
            u == 0 ? PointMask(q, rise, fall)
                   : V_BLEND(last_point, PointMask(q, moved_rise, moved_fall),
                             PointMask(q, held_rise, held_fall));
        held_rise = rise;
        held_fall = fall;
        moved_rise = V_ADD(q, rise_by);
        moved_fall = V_SUB(q, fall_by);
        rise = V_BLEND(point, moved_rise, rise);
        fall = V_BLEND(point, moved_fall, fall);
        last_point = point;
        v->reference = V_BLEND(point, x[u], v->reference);
        bits |= (uint64_t)V_MOVEMASK(point) << 8 * u;
    }
    v->rise = rise;
    v->fall = fall;
    return bits;
#endif
}

/* True when all LANES closes of every lane lie in that lane's row, NaN
 * aside, so the steps need no row test. A NaN close is never a point, and the
 * thresholds depend only on the reference and the row, so a NaN may as well
 * stay in the row. min(x, acc) and max(x, acc) keep acc where x is NaN, and
 * acc starts at the row's lower bound, so a lane of NaN closes passes. Each
 * lane's lowest and highest close, its lower bound among them, are left for
 * the steps across rows. */
static ORTAV_FORCE_INLINE int AllInRow(const vfloat x[LANES], vfloat lower, vfloat upper,
                                       vfloat *lowest, vfloat *highest)
{
    *lowest = lower;
    *highest = lower;
    for (int u = 0; u < LANES; ++u) {
        *lowest = V_MIN(x[u], *lowest);
        *highest = V_MAX(x[u], *highest);
    }
    return V_MOVEMASK(V_AND(V_GE(*lowest, lower), V_LT(*highest, upper))) == ALL_LANES;
}

/* LANES steps of every lane from step t: load each lane's run, then
 * transpose so x[u] holds step t + u of all lanes. */
static ORTAV_FORCE_INLINE void LoadSteps(const float *series, int32_t stride, int32_t t,
                                          const int fetch_ahead, vfloat x[LANES])
{
    const float *runs[LANES];
    for (int j = 0; j < LANES; ++j) {
        runs[j] = series + (ptrdiff_t)j * stride + t;
        if (fetch_ahead) {
            _mm_prefetch((const char *)((uintptr_t)runs[j] + kPrefetchBytes), _MM_HINT_T0);
        }
    }
    LOAD_TRANSPOSED(runs, x);
}

/* Rows next to each other whose boxes double from row to row form a
 * doubling run (kLadderRunLower/Upper). For a close c in a row of box
 * b0 * 2^k, c / (b0 * 2^k) is (c / b0) * 2^-k, and scaling by a power of two
 * commutes with rounding while the values stay normal floats. So within a
 * run every quotient may be taken in the box b0 of the lane's row at the
 * group's start, the close tested against its reference's quotient in b0
 * plus 2^k and minus 3 * 2^k: the same bits as the test in the close's own
 * box, and entering a row costs no division on the chain. Closes from
 * kRunFloor up (none zero, negative or denormal) and references from there
 * to kRunReferenceCeiling keep every quotient and threshold normal. */
#define kRunFloor 0.25f
#define kRunReferenceCeiling 0x1p100f

/* Steps whose closes all lie in the rows either side of each lane's and in
 * its doubling run, from below_lower (the lower bound of the row below) to
 * above_upper (the upper bound of the row above). */
static ORTAV_FORCE_INLINE uint64_t StepsInRun(Lanes *v, const vfloat x[LANES],
                                              vfloat below_lower, vfloat above_upper)
{
    const vfloat box = v->box, one = V_SET1_INT(0x3F800000); /* 1.0f */
    /* The reference's quotient is that of the step before if it was a point,
     * else the one before that: as in StepsInRow, the close is tested against
     * the thresholds of each, and the step before's point picks (the series
     * across rows took 0.95 to 0.99 of the time). */
    vfloat last_q = V_SET1(0), last_point = V_SET1(0), older = V_DIV(v->reference, box);
    vfloat up = V_SET1(0), down = V_SET1(0), scale = one;
    uint64_t bits = 0;
    for (int u = 0; u < LANES; ++u) {
        /* The close's box is the lane's times 2, 1 or 1/2: an exponent step
         * (true masks are -1). */
        up = V_GE(x[u], v->upper);
        down = V_LT(x[u], v->lower);
        scale = V_ADD_INT(V_SHIFT_LEFT_INT(V_SUB_INT(down, up), 23), one);
        const vfloat rise_by = V_MUL(scale, V_SET1(kRiseBoxes));
        const vfloat fall_by = V_MUL(scale, V_SET1(kFallBoxes));
        const vfloat q = V_DIV(x[u], box);
        const vfloat held = PointMask(q, V_ADD(older, rise_by), V_SUB(older, fall_by));
        const vfloat point =
            u == 0 ? held
                   : V_BLEND(last_point,
                             PointMask(q, V_ADD(last_q, rise_by), V_SUB(last_q, fall_by)),
                             held);
        older = V_BLEND(last_point, last_q, older);
        last_q = q;
        last_point = point;
        v->reference = V_BLEND(point, x[u], v->reference);
        bits |= (uint64_t)V_MOVEMASK(point) << 8 * u;
    }
    /* Into the row of each lane's last close: its box, and the quotient in
     * it (times 2^-k, k rows up). */
    const vfloat quotient = V_BLEND(last_point, last_q, older);
    const vfloat r = V_MUL(quotient, V_SUB_INT(V_SET1_INT(2 * 0x3F800000), scale));
    v->box = V_MUL(box, scale);
    v->rise = V_ADD(r, V_SET1(kRiseBoxes));
    v->fall = V_SUB(r, V_SET1(kFallBoxes));
    const vfloat lower = v->lower;
    v->lower = V_BLEND(up, v->upper, V_BLEND(down, below_lower, lower));
    v->upper = V_BLEND(up, above_upper, V_BLEND(down, lower, v->upper));
    v->row = V_ADD_INT(v->row, V_SUB_INT(down, up));
    return bits;
}

/* Steps whose closes all lie in each lane's row and one row next to it
 * (above or below, lane by lane), where boxes do not double from row to
 * row: the reference's thresholds are kept in both rows' boxes, and each
 * step tests its close against those of its own row. Entering a row is
 * then a choice on the chain, not a division; the two divisions of each
 * close are off it. A NaN close is tested in the lane's own row, as in
 * AllInRow. */
static ORTAV_FORCE_INLINE uint64_t StepsNextRow(Lanes *v, const vfloat x[LANES], vfloat above,
                                                vfloat next_box, vfloat next_lower,
                                                vfloat next_upper)
{
    const vfloat box = v->box, rise_by = V_SET1(kRiseBoxes), fall_by = V_SET1(kFallBoxes);
    const vfloat r_next = V_DIV(v->reference, next_box);
    vfloat rise = v->rise, fall = v->fall; /* in the lane's own row */
    vfloat rise_next = V_ADD(r_next, rise_by), fall_next = V_SUB(r_next, fall_by);
    vfloat next = V_SET1(0); /* the step's close is in the next row */
    uint64_t bits = 0;
    for (int u = 0; u < LANES; ++u) {
        next = V_OR(V_GE(x[u], v->upper), V_LT(x[u], v->lower));
        const vfloat q = V_DIV(x[u], box), q_next = V_DIV(x[u], next_box);
        const vfloat q_row = V_BLEND(next, q_next, q);
        const vfloat point = PointMask(q_row, V_BLEND(next, rise_next, rise),
                                             V_BLEND(next, fall_next, fall));
        v->reference = V_BLEND(point, x[u], v->reference);
        rise = V_BLEND(point, V_ADD(q, rise_by), rise);
        fall = V_BLEND(point, V_SUB(q, fall_by), fall);
        rise_next = V_BLEND(point, V_ADD(q_next, rise_by), rise_next);
        fall_next = V_BLEND(point, V_SUB(q_next, fall_by), fall_next);
        bits |= (uint64_t)V_MOVEMASK(point) << 8 * u;
    }
    /* Into the row of each lane's last close. */
    v->box = V_BLEND(next, next_box, box);
    v->rise = V_BLEND(next, rise_next, rise);
    v->fall = V_BLEND(next, fall_next, fall);
    v->lower = V_BLEND(next, next_lower, v->lower);
    v->upper = V_BLEND(next, next_upper, v->upper);
    /* One row up or down (true masks are -1). */
    v->row = V_SUB_INT(v->row, V_BLEND(next, V_BLEND(above, V_SET1_INT(-1), V_SET1_INT(1)),
                                       V_SET1_INT(0)));
    return bits;
}

/* The steps of a group in which some close leaves its lane's row. Each step
 * leaves a lane in the row of its close (a NaN close where it is, as
 * StepPoint leaves it), so the rows of all the closes, found first, tell
 * which lanes enter a row at which step, long before the points do.
 * Re-entering its own row would change nothing, since a lane's thresholds
 * are always its reference's quotient plus and minus the boxes of the test.
 * Out of line, so that the row entry's registers do not crowd the steps
 * where rows hold. */
static ORTAV_NOINLINE uint64_t KERNEL_CAT(StepsAcrossRows, KERNEL_SUFFIX)(Lanes *v,
                                                                        const vfloat x[LANES],
                                                                        vfloat lowest,
                                                                        vfloat highest)
{
    const vfloat start_row = v->row;
    const vfloat zero = V_SET1_INT(0), one = V_SET1_INT(1);
    /* The rows either side, or the lane's own at either end of the ladder
     * (true masks are -1). */
    const vfloat row_below = V_SUB_INT(V_SUB_INT(start_row, one), V_EQ_INT(start_row, zero));
    const vfloat row_above = V_ADD_INT(V_ADD_INT(start_row, one),
                                       V_EQ_INT(start_row, V_SET1_INT(kLadderRows - 1)));
    const vfloat reach_lower = V_ROW_LOOKUP(kLadderLower, row_below);
    const vfloat reach_upper = V_ROW_LOOKUP(kLadderUpper, row_above);
    /* Most often every close lies in the rows either side, in the lane's
     * doubling run, with a reference in the range where scaling is exact. */
    const vfloat run_lower = V_MAX(V_MAX(V_ROW_LOOKUP(kLadderRunLower, start_row), reach_lower),
                                   V_SET1(kRunFloor));
    const vfloat run_upper = V_MIN(V_ROW_LOOKUP(kLadderRunUpper, start_row), reach_upper);
    /* lowest and highest, from AllInRow, leave out NaN closes: as there, a
     * NaN may as well stay in the lane's row. */
    const vfloat in_run = V_AND(V_AND(V_GE(v->reference, V_SET1(kRunFloor)),
                                      V_GE(V_SET1(kRunReferenceCeiling), v->reference)),
                                V_AND(V_GE(lowest, run_lower), V_LT(highest, run_upper)));
    if (V_MOVEMASK(in_run) == ALL_LANES) {
        return StepsInRun(v, x, reach_lower, reach_upper);
    }
    /* Else most often each lane's closes lie in its row and one next to it
     * (and each lane is in a row, not yet to enter its first). */
    const vfloat above = V_GE(highest, v->upper), below = V_LT(lowest, v->lower);
    const vfloat next_row = V_AND(V_LT(v->lower, v->upper),
                                  V_AND(V_GE(lowest, reach_lower), V_LT(highest, reach_upper)));
    if (V_MOVEMASK(next_row) == ALL_LANES && V_MOVEMASK(V_AND(above, below)) == 0) {
        return StepsNextRow(v, x, above, V_BLEND(above, V_ROW_LOOKUP(kLadderBox, row_above),
                                                 V_ROW_LOOKUP(kLadderBox, row_below)),
                            V_BLEND(above, v->upper, reach_lower),
                            V_BLEND(above, reach_upper, v->lower));
    }
    /* Else the rows of the closes: within the rows either side of the lane's,
     * two compares with its own bounds give the row; the ladder is searched
     * only for closes beyond them. */
    vfloat rows[LANES];
    for (int u = 0; u < LANES; ++u) {
        /* Up one at or above the lane's upper bound, down one below its lower
         * (a NaN neither, and near: its row is set below). */
        rows[u] = V_ADD_INT(V_SUB_INT(start_row, V_GE(x[u], v->upper)), V_LT(x[u], v->lower));
        const vfloat near = V_AND(V_NLT(x[u], reach_lower), V_NGE(x[u], reach_upper));
        if (V_MOVEMASK(near) != ALL_LANES) {
            rows[u] = V_BLEND(near, rows[u], RowsOf(x[u]));
        }
    }
    uint64_t bits = 0;
    vfloat row = start_row;
    for (int u = 0; u < LANES; ++u) {
        const vfloat number = V_GE(x[u], x[u]); /* false for NaN alone */
        const vfloat next_row = V_BLEND(number, rows[u], row);
        const vfloat stays = V_EQ_INT(next_row, row);
        row = next_row;
        if (V_MOVEMASK(stays) != ALL_LANES) {
            v->box = V_ROW_LOOKUP(kLadderBox, row);
            EnterRows(v, stays);
        }
        bits |= (uint64_t)V_MOVEMASK(StepLanes(v, x[u])) << 8 * u;
    }
    v->lower = V_ROW_LOOKUP(kLadderLower, row);
    v->upper = V_ROW_LOOKUP(kLadderUpper, row);
    v->row = row;
    return bits;
}

/* LANES steps of every lane from step t; returns their point bits, step u's
 * lane bits in byte u. One row test for all of them where it can, else the
 * steps across rows. */
static ORTAV_FORCE_INLINE uint64_t PointSteps(Lanes *v, const float *close, int32_t stride,
                                               int32_t t)
{
    vfloat x[LANES];
    LoadSteps(close, stride, t, 1, x);
    vfloat lowest, highest;
    if (!AllInRow(x, v->lower, v->upper, &lowest, &highest)) {
        Lanes across = *v; /* a copy, so that v itself stays in registers */
        const uint64_t bits =
            KERNEL_CAT(StepsAcrossRows, KERNEL_SUFFIX)(&across, x, lowest, highest);
        *v = across;
        return bits;
    }
    return StepsInRow(v, x);
}

enum { kLineFloats = 64 / sizeof(float) };

/* A cache line of each lane's run of `series` at step t. */
static ORTAV_FORCE_INLINE void FetchLines(const float *series, int32_t stride, int32_t t)
{
    for (int j = 0; j < LANES; ++j) {
        _mm_prefetch((const char *)(series + (ptrdiff_t)j * stride + t), _MM_HINT_T0);
    }
}

static void KERNEL_CAT(PointsPass, KERNEL_SUFFIX)(const float *close, int32_t stride,
                                                  int32_t warmup, LaneStates *s, uint8_t *points,
                                                  const float *fetch_volume,
                                                  const float *fetch_result)
{
    Lanes v;
    LoadLanes(&v, s);
    for (int32_t t = -warmup; t < 0; t += LANES) {
        PointSteps(&v, close, stride, t);
    }
    V_STORE(s->entry_reference, v.reference);
    for (int32_t t = 0; t < stride; t += LANES) {
        /* One store of the bits of LANES steps (little-endian, as read). */
        const uint64_t bits = PointSteps(&v, close, stride, t);
        memcpy(points + t, &bits, LANES);
        /* The write pass's series, a cache line at a time, fetched while the
         * steps compute. */
        if (t % kLineFloats == 0) {
            if (fetch_volume) {
                FetchLines(fetch_volume, stride, t);
            }
            if (fetch_result) {
                FetchLines(fetch_result, stride, t);
            }
        }
    }
    memset(points + stride, 0, 4); /* V_STEP_MASK reads past the last step */
    StoreLanes(&v, s);
}

/* ---- The lanes' writes, after the fix-up ---- */

/* Where lane j writes among the LANES steps from t: its point bits (bit j of
 * each step's byte, `step_bits` holding the bytes of those steps) at the
 * steps from write_from on, before which the true walk has written. Masks
 * from V_LANE_MASK and V_STEP_MASK may hold only the sign bit: they go to
 * V_BLEND and V_AND alone. */
static ORTAV_FORCE_INLINE vfloat WriteMask(vfloat step_bits, int32_t t, int j, int32_t write_from)
{
    const vfloat written = V_GT_INT(V_STEPS_FROM(t), V_SET1_INT(write_from - 1));
    return V_AND(V_LANE_MASK(step_bits, j), written);
}

/* LANES results at once: the new value where `mask` is set, the old one
 * (read back) elsewhere, so that one store writes a whole group whatever
 * its points. A result stored over the input gets back what was read. */
static ORTAV_FORCE_INLINE void WriteGroup(float *at, vfloat values, vfloat mask)
{
    V_STOREU(at, V_BLEND(mask, values, V_LOADU(at)));
}

static void KERNEL_CAT(CloseWrites, KERNEL_SUFFIX)(const float *close, int32_t stride,
                                                   const uint8_t *points,
                                                   const int32_t *write_from, float *result)
{
    for (int j = 0; j < LANES; ++j) {
        const ptrdiff_t lane = (ptrdiff_t)j * stride;
        const int32_t first_group = write_from[j] - write_from[j] % LANES;
        for (int32_t t = first_group; t < stride; t += LANES) {
            const vfloat step_bits = V_STEP_BITS(points + t);
            const vfloat mask = t == first_group ? WriteMask(step_bits, t, j, write_from[j])
                                                 : V_LANE_MASK(step_bits, j);
            /* One lane at a time: a single stream of results, fetched ahead.
             * (The volume writes go through every lane at once and do better
             * without.) */
            _mm_prefetch((const char *)((uintptr_t)(result + lane + t) + kPrefetchBytes),
                         _MM_HINT_T0);
            WriteGroup(result + lane + t, V_LOADU(close + lane + t), mask);
        }
    }
}

/* One group of VolumeWrites from step t; with `before_written`, some lane
 * may still be before its write_from. */
static ORTAV_FORCE_INLINE void VolumeGroup(const float *volume, int32_t stride, int32_t t,
                                           const uint8_t *points, const int32_t *write_from,
                                           vfloat *pending, float *result,
                                           const int before_written)
{
    vfloat sums[LANES];
    LoadSteps(volume, stride, t, 0, sums); /* fetched by the points pass */
    for (int u = 0; u < LANES; ++u) {
        *pending = V_ADD(*pending, sums[u]);
        sums[u] = *pending;
        /* +0 after a point */
        *pending = V_BLEND(V_STEP_MASK(points + t + u), V_SET1(+0.0f), *pending);
    }
    TRANSPOSE(sums); /* back: sums[j] holds lane j's steps */
    const vfloat step_bits = V_STEP_BITS(points + t);
    for (int j = 0; j < LANES; ++j) {
        WriteGroup(result + (ptrdiff_t)j * stride + t, sums[j],
                   before_written ? WriteMask(step_bits, t, j, write_from[j])
                                  : V_LANE_MASK(step_bits, j));
    }
}

/* Every lane's running sum of its volumes, +0 again after each of its
 * points, from step `from` (a multiple of LANES) to the end of the stretch,
 * written at its points. */
static void KERNEL_CAT(VolumeWrites, KERNEL_SUFFIX)(const float *volume, int32_t stride,
                                                    int32_t from, const uint8_t *points,
                                                    const int32_t *write_from, LaneStates *s,
                                                    float *result)
{
    int32_t all_written = from;
    for (int j = 0; j < LANES; ++j) {
        all_written = write_from[j] > all_written ? write_from[j] : all_written;
    }
    vfloat pending = V_LOAD(s->pending);
    int32_t t = from;
    for (; t < stride && t < all_written; t += LANES) {
        VolumeGroup(volume, stride, t, points, write_from, &pending, result, 1);
    }
    for (; t < stride; t += LANES) {
        VolumeGroup(volume, stride, t, points, write_from, &pending, result, 0);
    }
    V_STORE(s->pending, pending);
}

/* The quiet walk stops at every point, and its next loads wait for the
 * point's arithmetic, so it fetches ahead by hand: one prefetch per cache
 * line of the `floats` read from `at`, kScanPrefetchBytes on. At 8 KiB in
 * place of 1, quiet series of 10^7 bars took 0.7 to 0.9 of the time; at
 * 16 KiB, 90 bars a point on 10^5 bars took 5 per cent longer. */
static ORTAV_FORCE_INLINE void ScanPrefetch(const float *at, int floats)
{
    for (int line = 0; line < floats; line += 16) {
        _mm_prefetch((const char *)((uintptr_t)(at + line) + kScanPrefetchBytes), _MM_HINT_T0);
    }
}

/* Bit k set where close[i + k] is quiet or NaN (QuietOrNaN), for LANES
 * closes. */
static ORTAV_FORCE_INLINE uint32_t QuietBits(const float *close, vfloat above, vfloat below)
{
    const vfloat x = V_LOADU(close);
    return (uint32_t)V_MOVEMASK(V_AND(V_NLE(x, above), V_NGE(x, below)));
}

static inline int LowestBit32(uint32_t bits)
{
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward(&index, bits);
    return (int)index;
#else
    return __builtin_ctz(bits);
#endif
}

static inline int LowestBit64(uint64_t bits)
{
    const uint32_t low = (uint32_t)bits;
    return low != 0 ? LowestBit32(low) : 32 + LowestBit32((uint32_t)(bits >> 32));
}

static ORTAV_FORCE_INLINE int32_t QuietScan(const float *close, int32_t from, int32_t end,
                                            QuietInterval quiet, const float *fetch)
{
    const vfloat above = V_SET1(quiet.above), below = V_SET1(quiet.below);
    int32_t i = from;
    /* Four vectors a round, their bits in one word: the first bar that
     * leaves is its lowest clear bit, found without a branch per bar. */
    for (; end - i >= 4 * LANES; i += 4 * LANES) {
        ScanPrefetch(close + i, 4 * LANES);
        if (fetch != NULL) {
            ScanPrefetch(fetch + i, 4 * LANES);
        }
        const uint32_t quiet_bits = QuietBits(close + i, above, below) |
                                    QuietBits(close + i + LANES, above, below) << LANES |
                                    QuietBits(close + i + 2 * LANES, above, below) << 2 * LANES |
                                    QuietBits(close + i + 3 * LANES, above, below) << 3 * LANES;
        const uint32_t all = (uint32_t)(((uint64_t)1 << 4 * LANES) - 1);
        if (quiet_bits != all) {
            return i + LowestBit32(~quiet_bits);
        }
    }
    for (; i < end; ++i) {
        if (!QuietOrNaN(close[i], quiet)) {
            break;
        }
    }
    return i;
}

/* The sum is one chain of additions in bar order, a few cycles each; the
 * test of a group of closes runs beside it. */
static ORTAV_FORCE_INLINE int32_t QuietSum(const float *close, const float *volume,
                                           int32_t from, int32_t end, QuietInterval quiet,
                                           float *pending)
{
    const vfloat above = V_SET1(quiet.above), below = V_SET1(quiet.below);
    float sum = *pending;
    int32_t i = from;
    for (; end - i >= LANES; i += LANES) {
        ScanPrefetch(close + i, LANES);
        ScanPrefetch(volume + i, LANES);
        const uint32_t quiet_bits = QuietBits(close + i, above, below);
        if (quiet_bits != ALL_LANES) {
            const int32_t leaves = i + LowestBit32(~quiet_bits);
            for (; i < leaves; ++i) {
                sum = sum + volume[i];
            }
            *pending = sum;
            return leaves;
        }
        for (int k = 0; k < LANES; ++k) {
            sum = sum + volume[i + k];
        }
    }
    for (; i < end && QuietOrNaN(close[i], quiet); ++i) {
        sum = sum + volume[i];
    }
    *pending = sum;
    return i;
}

/* Steps whose point bits are gathered at once, a byte of lanes a step. */
enum { kSumChunkSteps = 256 };

/* Points apart write to lines not in the cache, and a store that waits for
 * its line holds up every store after it: each lane fetches the results of
 * its points this many points ahead. */
enum { kSumFetchPoints = 4 };

/* Bars a lane's sum takes, at the least, to be worth a lane of its own: a
 * lane of one point, or the bars a stream keeps after its last point. */
enum { kLongSumBars = 2048 };

static ORTAV_FORCE_INLINE void FetchResult(const float *result, const int32_t *at, int32_t count,
                                           int32_t point)
{
    if (point < count) {
        _mm_prefetch((const char *)(result + at[point]), _MM_HINT_T0);
    }
}

/* Bars in the longest of the sums to the points at[0..count) from `from`. */
static ORTAV_FORCE_INLINE int32_t LongestSum(int32_t from, const int32_t *at, int32_t count)
{
    int32_t longest = 0;
    for (int32_t p = 0, start = from; p < count; start = at[p] + 1, ++p) {
        longest = at[p] + 1 - start > longest ? at[p] + 1 - start : longest;
    }
    return longest;
}

/* The volume sums of the points at bars at[0..count), in order, each over
 * the bars since the point before (the first from bar `from`, adding to
 * *pending) and written at its point; the bars after the last point, up to
 * `end`, then go into *pending. LANES at once: the bars are cut at points
 * into LANES stretches of about as many bars (a lane to a point where there
 * are fewer, the rest empty), and lane j adds stretch j's volumes in bar
 * order, from +0 (lane 0 from *pending), a group of each lane's bars
 * transposed so that one vector holds a step of every lane. A lane with less
 * than a group left rests while the others go on; the few bars left at the
 * end are added in turn. Each group of volumes is read before any result in
 * it is written, and the stretches do not overlap, so a result stored over
 * the volumes is safe. */
static ORTAV_FORCE_INLINE void SumsSideBySide(const float *volume, int32_t from, const int32_t *at,
                                              int32_t count, int32_t end, float *pending,
                                              float *result)
{
    int32_t point = 0;
    const int32_t bars = count > 0 ? at[count - 1] + 1 - from : 0;
    /* Lanes pay for cutting and resting from a few points each, or from one
     * each where the points are so far apart that each sum is long, unless
     * one sum is most of the bars: its chain is then the pace either way,
     * and a lane walks it slower than a plain loop. */
    if (count < 2 ||
        (count < 4 * LANES &&
         (bars < kLongSumBars * LANES || 2 * (int64_t)LongestSum(from, at, count) > bars))) {
        SumInTurn(volume, from, end, at, count, &point, pending, result);
        return;
    }
    /* Lane j: bars [first[j], last[j]); its next point at at[next[j]]. */
    int32_t first[LANES], last[LANES], next[LANES], stopped[LANES];
    first[0] = from;
    next[0] = 0;
    for (int j = 1; j < LANES; ++j) {
        const int32_t cut = from + (int32_t)((int64_t)bars * j / LANES);
        int32_t p = next[j - 1] + 1 < count ? next[j - 1] + 1 : count;
        while (p < count - (LANES - j) && at[p - 1] + 1 < cut) {
            ++p;
        }
        next[j] = p;
        first[j] = at[p - 1] + 1;
        last[j - 1] = first[j];
    }
    last[LANES - 1] = at[count - 1] + 1;
    for (int j = 0; j < LANES; ++j) {
        for (int32_t p = next[j]; p < next[j] + kSumFetchPoints; ++p) {
            FetchResult(result, at, count, p);
        }
    }
    float lane_sums[LANES];
    for (int j = 0; j < LANES; ++j) {
        lane_sums[j] = j == 0 ? *pending : +0.0f;
    }
    vfloat sum = V_LOADU(lane_sums);
    const vfloat zero = V_SET1(+0.0f);
    int active = ALL_LANES;
    int32_t t = 0; /* every lane still going is at step t of its stretch */
    while (active != 0) {
        /* This round: as many groups as the shortest lane still going has.
         * A resting lane reads the longest lane's bars, so as to read only
         * the series; its sum was kept as it stopped, and it has no points. */
        int32_t steps = INT32_MAX, longest = 0;
        for (int j = 0; j < LANES; ++j) {
            if (active >> j & 1) {
                const int32_t left = last[j] - first[j] - t;
                steps = left < steps ? left : steps;
                longest = left > last[longest] - first[longest] - t ? j : longest;
            }
        }
        steps -= steps % LANES;
        const float *run[LANES];
        for (int j = 0; j < LANES; ++j) {
            run[j] = volume + (active >> j & 1 ? first[j] : first[longest]);
        }
        for (int32_t chunk = t; chunk < t + steps; chunk += kSumChunkSteps) {
            const int32_t chunk_end =
                t + steps - chunk < kSumChunkSteps ? t + steps : chunk + kSumChunkSteps;
            uint8_t bits[kSumChunkSteps + 4]; /* V_STEP_MASK reads four bytes */
            memset(bits, 0, (size_t)(chunk_end - chunk) + 4);
            for (int j = 0; j < LANES; ++j) {
                if (!(active >> j & 1)) {
                    continue;
                }
                for (; next[j] < count && at[next[j]] < first[j] + chunk_end; ++next[j]) {
                    bits[at[next[j]] - first[j] - chunk] |= (uint8_t)(1 << j);
                    FetchResult(result, at, count, next[j] + kSumFetchPoints);
                }
            }
            for (int32_t u0 = chunk; u0 < chunk_end; u0 += LANES) {
                vfloat x[LANES];
                const float *steps[LANES];
                for (int j = 0; j < LANES; ++j) {
                    steps[j] = run[j] + u0;
                    _mm_prefetch((const char *)((uintptr_t)steps[j] + kPrefetchBytes),
                                 _MM_HINT_T0);
                }
                LOAD_TRANSPOSED(steps, x);
                const uint8_t *step_bits = bits + (u0 - chunk);
                uint64_t any = 0;
                memcpy(&any, step_bits, LANES);
                if (any == 0) {
                    for (int u = 0; u < LANES; ++u) {
                        sum = V_ADD(sum, x[u]);
                    }
                    continue;
                }
                float written[LANES][LANES];
                for (int u = 0; u < LANES; ++u) {
                    sum = V_ADD(sum, x[u]);
                    V_STOREU(written[u], sum);
                    sum = V_BLEND(V_STEP_MASK(step_bits + u), zero, sum); /* +0 after a point */
                }
                /* Bit 8u + j: lane j's point at step u. */
                for (; any != 0; any &= any - 1) {
                    const int k = LowestBit64(any), u = k / 8, j = k % 8;
                    result[first[j] + u0 + u] = written[u][j];
                }
            }
        }
        t += steps;
        /* Lanes with less than a group left rest from here. */
        float sums_now[LANES];
        V_STOREU(sums_now, sum);
        for (int j = 0; j < LANES; ++j) {
            if ((active >> j & 1) && last[j] - first[j] - t < LANES) {
                active &= ~(1 << j);
                lane_sums[j] = sums_now[j];
                stopped[j] = first[j] + t;
            }
        }
    }
    for (int j = 0; j < LANES; ++j) {
        SumInTurn(volume, stopped[j], last[j], at, count, &next[j], &lane_sums[j], result);
    }
    float rest = +0.0f;
    point = count;
    SumInTurn(volume, last[LANES - 1], end, at, count, &point, &rest, result);
    *pending = rest;
}

/* SumsSideBySide, where a long run of bars after the last point (which only
 * a stream keeps) is one more stretch beside the others, as if it ended at a
 * point: its sum is taken back from the result as *pending, and the
 * result's bar restored bit for bit. `at` has room for that one more. */
static ORTAV_FORCE_INLINE void PointSums(const float *volume, int32_t from, int32_t *at,
                                         int32_t count, int32_t end, float *pending,
                                         float *result)
{
    const int32_t after_last = count > 0 ? at[count - 1] + 1 : from;
    if (end - after_last < kLongSumBars) {
        SumsSideBySide(volume, from, at, count, end, pending, result);
        return;
    }
    uint32_t kept;
    memcpy(&kept, result + end - 1, sizeof kept);
    at[count] = end - 1;
    SumsSideBySide(volume, from, at, count + 1, end, pending, result);
    memcpy(pending, result + end - 1, sizeof *pending);
    memcpy(result + end - 1, &kept, sizeof kept);
}

/* The volume walk's batches (VolumeBatchFn): adding the volumes as it
 * goes, or for far-apart points, noting them and then making their sums. */
static ORTAV_NOINLINE int32_t KERNEL_CAT(AddingBatch, KERNEL_SUFFIX)(const float *close,
                                                                    const float *volume,
                                                                    int32_t from, int32_t end,
                                                                    Walker *w, float *result,
                                                                    int32_t most_points,
                                                                    int32_t *points)
{
    return IntervalWalk(QuietScan, QuietSum, close, volume, from, end, w, result, most_points,
                        NULL, points, NULL, kAddVolumes);
}

static ORTAV_NOINLINE int32_t KERNEL_CAT(ApartBatch, KERNEL_SUFFIX)(const float *close,
                                                                   const float *volume,
                                                                   int32_t from, int32_t end,
                                                                   Walker *w, float *result,
                                                                   int32_t most_points,
                                                                   int32_t *points)
{
    int32_t at[kNotedPoints + 1]; /* and one for PointSums */
    const int32_t stop = IntervalWalk(QuietScan, QuietSum, close, volume, from, end, w, result,
                                      most_points, NULL, points, at, kNotePoints);
    /* An entry's volume after its last point is never read: not summed. */
    const bool tail_unused = w->tail_unused && stop == end;
    PointSums(volume, from, at, *points,
              !tail_unused ? stop : *points > 0 ? at[*points - 1] + 1 : from, &w->pending,
              result);
    return stop;
}

static int32_t KERNEL_CAT(IntervalClose, KERNEL_SUFFIX)(const float *close, int32_t from,
                                                        int32_t end, Walker *w, float *result,
                                                        int32_t most_points, const float *fetch,
                                                        int32_t *points)
{
    return IntervalWalk(QuietScan, QuietSum, close, NULL, from, end, w, result, most_points,
                        fetch, points, NULL, kWriteCloses);
}

static int32_t KERNEL_CAT(IntervalVolume, KERNEL_SUFFIX)(const float *close, const float *volume,
                                                         int32_t from, int32_t end, Walker *w,
                                                         float *result, int32_t most_points,
                                                         int32_t *points)
{
    return IntervalVolumeWalk(KERNEL_CAT(AddingBatch, KERNEL_SUFFIX),
                              KERNEL_CAT(ApartBatch, KERNEL_SUFFIX), close, volume, from, end, w,
                              result, most_points, points);
}

static int32_t KERNEL_CAT(IntervalPoints, KERNEL_SUFFIX)(const float *close, int32_t from,
                                                         int32_t end, Walker *w, int32_t *at,
                                                         int32_t most_points, int32_t *points)
{
    return IntervalWalk(QuietScan, QuietSum, close, NULL, from, end, w, NULL, most_points, NULL,
                        points, at, kNotePoints);
}

/* The held walk: LANES bars at a time, their divisions by the row's box made
 * at once, since they depend on nothing else. Each point found in the group
 * moves the thresholds, and the group's later bars are tested again against
 * them with the quotients already made: StepPoint's own operations, in its
 * order. A bar that leaves the row is stepped alone (StepBar, which enters
 * its row), and the next group starts after it. The closes of a group are
 * read once, so a result stored over them changes nothing. */
static ORTAV_FORCE_INLINE int32_t HeldGroups(const float *close, const float *volume,
                                             int32_t from, int32_t end, Walker *walker,
                                             float *result, int32_t *points, const int with_volume)
{
    Walker w = *walker; /* in registers across the groups */
    int32_t found = 0, i = from;
    while (end - i >= LANES) {
        const vfloat x = V_LOADU(close + i);
        const vfloat q = V_DIV(x, V_SET1(w.state.box));
        /* NaN counts as in the row, as in the interval walk (QuietOrNaN). */
        const uint32_t in_row = (uint32_t)V_MOVEMASK(
            V_AND(V_NLT(x, V_SET1(w.state.lower)), V_NGE(x, V_SET1(w.state.upper))));
        float xs[LANES], qs[LANES];
        V_STOREU(xs, x);
        V_STOREU(qs, q);
        int32_t next = i + LANES; /* the bar after the group */
        int k = 0;                /* the group's first bar not yet walked */
        for (;;) {
            /* StepPoint's test itself: with a NaN reference no bar is a point. */
            const uint32_t point = (uint32_t)V_MOVEMASK(
                PointMask(q, V_SET1(w.state.rise), V_SET1(w.state.fall)));
            const uint32_t stops = (~in_row | point) & ALL_LANES & ~((1u << k) - 1);
            const int stop = stops != 0 ? LowestBit32(stops) : LANES;
            if (with_volume) {
                for (; k < stop; ++k) {
                    w.pending = w.pending + volume[i + k];
                }
            }
            k = stop;
            if (k == LANES) {
                break;
            }
            if (!(in_row >> k & 1)) {
                found += StepBar(&w, xs[k], volume, i + k, result, with_volume);
                next = i + k + 1;
                break;
            }
            /* A point in the row: StepPoint's update from the quotient made. */
            if (with_volume) {
                w.pending = w.pending + volume[i + k];
                result[i + k] = w.pending;
                w.pending = +0.0f;
            } else {
                result[i + k] = xs[k];
            }
            w.state.reference = xs[k];
            w.state.rise = qs[k] + kRiseBoxes;
            w.state.fall = qs[k] - kFallBoxes;
            ++found;
            ++k;
        }
        i = next;
    }
    for (; i < end; ++i) {
        found += StepBar(&w, close[i], volume, i, result, with_volume);
    }
    *walker = w;
    *points = found;
    return end;
}

static int32_t KERNEL_CAT(HeldClose, KERNEL_SUFFIX)(const float *close, int32_t from, int32_t end,
                                                    Walker *w, float *result, int32_t *points)
{
    return HeldGroups(close, NULL, from, end, w, result, points, 0);
}

static int32_t KERNEL_CAT(HeldVolume, KERNEL_SUFFIX)(const float *close, const float *volume,
                                                     int32_t from, int32_t end, Walker *w,
                                                     float *result, int32_t *points)
{
    return HeldGroups(close, volume, from, end, w, result, points, 1);
}

/* The plain point test on LANES bars at once, each against its own
 * reference: the box from the close by the ladder, two divisions. */
static ORTAV_FORCE_INLINE vfloat PointTestLanes(vfloat reference, vfloat close)
{
    vfloat box = V_SET1(kLadderBox[0]);
    for (int bound = 0; bound < kLadderBounds; ++bound) {
        /* Not below the bound: NaN goes up the ladder, as in LadderRow. */
        box = V_BLEND(V_NLT(close, V_SET1(kLadderUpper[bound])), V_SET1(kLadderBox[bound + 1]), box);
    }
    const vfloat q = V_DIV(close, box);
    const vfloat r = V_DIV(reference, box);
    return PointMask(q, V_ADD(r, V_SET1(kRiseBoxes)), V_SUB(r, V_SET1(kFallBoxes)));
}

/* Groups of LANES bars, tested at once as if every bar were a point: bar
 * i's reference is then bar i - 1's close, and the first bar's the walk's.
 * That holds up to the group's first bar that is not a point; the points
 * before it are written, it is passed (its volume pending), and the next
 * group starts after it, from the last point's close. So a bar that is not
 * a point costs one group, as a busy series allows. The closes of a group
 * are loaded once, so a result stored over them changes nothing. */
static ORTAV_FORCE_INLINE int32_t DenseGroups(const float *close, const float *volume,
                                               int32_t from, int32_t end, int32_t stray_per,
                                               float *reference, float *pending, float *result,
                                               int32_t *points, const int with_volume)
{
    int32_t i = from, found = 0;
    vfloat previous = V_SET1(*reference); /* lane LANES - 1 holds the walk's reference */
    while (end - i >= LANES) {
        const vfloat x = V_LOADU(close + i);
        const vfloat references = V_SHIFT_IN(x, previous);
        const vfloat first = V_SHIFT_IN(V_SET1(0.0f), V_SET1(*pending));
        const int point_bits = V_MOVEMASK(PointTestLanes(references, x));
        if (point_bits == ALL_LANES) {
            /* Pending is +0 after a point; the first bar adds to the walk's. */
            V_STOREU(result + i, with_volume ? V_ADD(first, V_LOADU(volume + i)) : x);
            *pending = 0.0f;
            previous = x;
            found += LANES;
            i += LANES;
            continue;
        }
        const int passed = LowestBit32(~(uint32_t)point_bits);
        float closes[LANES], sums[LANES];
        V_STOREU(closes, x);
        if (with_volume) {
            V_STOREU(sums, V_ADD(first, V_LOADU(volume + i)));
        }
        for (int j = 0; j < passed; ++j) {
            result[i + j] = with_volume ? sums[j] : closes[j];
        }
        if (passed > 0) {
            previous = V_SET1(closes[passed - 1]);
        }
        if (with_volume) {
            *pending = sums[passed]; /* the passed bar's volume, after the walk's or +0 */
        }
        found += passed;
        i += passed + 1;
        /* Each bar that is not a point costs a group and a branch: past one
         * such bar, and one in `stray_per` of those walked, the walk chooses
         * again (a series of 1000 bars that began with a burst of points took
         * 13 ns a bar here to its end). */
        const int32_t walked = i - from;
        if ((walked - found) * stray_per > walked + stray_per) {
            break;
        }
    }
    float lanes[LANES];
    V_STOREU(lanes, previous);
    *reference = lanes[LANES - 1];
    *points = found;
    return i;
}

static int32_t KERNEL_CAT(DenseClose, KERNEL_SUFFIX)(const float *close, int32_t from,
                                                     int32_t end, int32_t stray_per,
                                                     float *reference, float *result,
                                                     int32_t *points)
{
    float unused = 0.0f;
    return DenseGroups(close, NULL, from, end, stray_per, reference, &unused, result, points, 0);
}

static int32_t KERNEL_CAT(DenseVolume, KERNEL_SUFFIX)(const float *close, const float *volume,
                                                      int32_t from, int32_t end,
                                                      int32_t stray_per, float *reference,
                                                      float *pending, float *result,
                                                      int32_t *points)
{
    return DenseGroups(close, volume, from, end, stray_per, reference, pending, result, points,
                       1);
}

static const WalkKernel KERNEL_CAT(kKernel, KERNEL_SUFFIX) = {
    .lanes = LANES,
    .points_pass = KERNEL_CAT(PointsPass, KERNEL_SUFFIX),
    .close_writes = KERNEL_CAT(CloseWrites, KERNEL_SUFFIX),
    .volume_writes = KERNEL_CAT(VolumeWrites, KERNEL_SUFFIX),
    .interval_close = KERNEL_CAT(IntervalClose, KERNEL_SUFFIX),
    .interval_volume = KERNEL_CAT(IntervalVolume, KERNEL_SUFFIX),
    .interval_points = KERNEL_CAT(IntervalPoints, KERNEL_SUFFIX),
    .dense_close = KERNEL_CAT(DenseClose, KERNEL_SUFFIX),
    .dense_volume = KERNEL_CAT(DenseVolume, KERNEL_SUFFIX),
    .held_close = KERNEL_CAT(HeldClose, KERNEL_SUFFIX),
    .held_volume = KERNEL_CAT(HeldVolume, KERNEL_SUFFIX),
};
