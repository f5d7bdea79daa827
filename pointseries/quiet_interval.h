/* The quiet interval of a walk state: the closes that are in the state's
 * ladder row and are no point. For a fixed reference and row, c -> c / box
 * rounded is monotone, so they form one open interval of floats, and its
 * ends can be found exactly: a bar strictly inside it needs no division.
 * Internal. */
#ifndef ORTAVEX_QUIET_INTERVAL_H
#define ORTAVEX_QUIET_INTERVAL_H

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "point_state.h"

static inline float NextUp(float x)
{
    if (!(x < INFINITY)) {
        return x; /* +inf and NaN stay */
    }
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    if (x == 0.0f) {
        bits = 1; /* the smallest denormal, from either zero */
    } else {
        bits = x > 0.0f ? bits + 1 : bits - 1;
    }
    memcpy(&x, &bits, sizeof bits);
    return x;
}

static inline float NextDown(float x)
{
    return -NextUp(-x);
}

/* The smallest float c with c / box >= threshold (strictly above it with
 * `strict`), +inf if no finite one. The product is within an ulp or two of
 * it; only where the quotients underflow to zero (a threshold of 0, a box
 * above 1) do the steps run longer, about box / 2 of them. */
static inline float FirstReaching(float threshold, float box, int strict)
{
    float c = threshold * box;
    if (c > FLT_MAX) {
        c = FLT_MAX;
    } else if (c < -FLT_MAX) {
        c = -FLT_MAX;
    }
#define ORTAV_REACHES(x) (strict ? (x) / box > threshold : (x) / box >= threshold)
    while (c > -INFINITY && ORTAV_REACHES(NextDown(c))) {
        c = NextDown(c);
    }
    while (!ORTAV_REACHES(c)) {
        c = NextUp(c); /* ends at +inf at the latest: inf / box is inf */
    }
#undef ORTAV_REACHES
    return c;
}

/* A close x is quiet when above < x < below. */
typedef struct {
    float above;
    float below;
} QuietInterval;

/* What the interval walk passes over without the exact test: the quiet
 * closes, and NaN. A NaN close is never a point, and the bars after it are
 * tested against the reference in their own rows, so stepping it changes
 * nothing they see: a host's missing bars, often whole runs of them, cost a
 * read like any quiet bar. */
static inline int QuietOrNaN(float x, QuietInterval quiet)
{
    /* The NaN test only where the interval's fails, off the scans' path. */
    return (x > quiet.above && x < quiet.below) || x != x;
}

/* x moved `ulps` floats towards +inf (or -inf, for a negative count), for a
 * normal x that stays normal. */
static inline float StepUlps(float x, int32_t ulps)
{
    int32_t bits;
    memcpy(&bits, &x, sizeof bits);
    bits += x > 0.0f ? ulps : -ulps;
    memcpy(&x, &bits, sizeof bits);
    return x;
}

/* Where c / box crosses `threshold`, cheaply: p = threshold * box rounded,
 * then four floats inside. With p, threshold and box normal and far from
 * both ends of the range, |p - threshold * box| <= 2^-24 |p|, and four
 * floats are at least 2^-22 |p| (less a hair where p is just above a power
 * of two), so for every c four floats or more below p, c / box is below
 * threshold by more than 2^-24 |threshold|, at least half the gap to the
 * float below threshold, and rounds below it; mirrored above p. So the
 * interval is never wider than the exact one, and at most some five floats
 * narrower: a bar in between gets the exact test. Returns 0 where that does
 * not hold (the caller searches exactly). */
static inline int InnerEnds(float threshold, float box, float *below, float *above)
{
    const float p = threshold * box;
    const float magnitude = p < 0.0f ? -p : p;
    const float t_magnitude = threshold < 0.0f ? -threshold : threshold;
    const float tiny = 7.8886091e-31f, huge = 1.2676506e30f; /* 2^-100 and 2^100 */
    if (!(magnitude >= tiny && magnitude <= huge && t_magnitude >= tiny)) {
        return 0;
    }
    *below = StepUlps(p, -4);
    *above = StepUlps(p, 4);
    return 1;
}

/* The quiet interval, exactly: every float inside is quiet, every quiet
 * float is inside (but for an infinite close with a NaN reference, which
 * the open interval leaves out). */
static inline QuietInterval QuietIntervalExact(const PointState *state)
{
    const QuietInterval none = {INFINITY, -INFINITY};
    if (!(state->lower < state->upper)) {
        return none; /* no row entered yet */
    }
    if (state->rise != state->rise) {
        /* A NaN reference: nothing is ever a point, so the whole row is quiet. */
        const QuietInterval row = {NextDown(state->lower), state->upper};
        return row;
    }
    if (!(state->rise < INFINITY && state->fall > -INFINITY)) {
        return none; /* infinite quotients: every close in the row is a point */
    }
    /* Rises from `rise_from` on; falls up to the float below `not_fall_from`. */
    const float rise_from = FirstReaching(state->rise, state->box, 0);
    const float not_fall_from = FirstReaching(state->fall, state->box, 1);
    QuietInterval quiet = {NextDown(not_fall_from), rise_from};
    /* The row is half-open: x >= lower is x > the float below lower. */
    const float row_above = NextDown(state->lower);
    quiet.above = quiet.above < row_above ? row_above : quiet.above;
    quiet.below = quiet.below > state->upper ? state->upper : quiet.below;
    return quiet;
}

/* The quiet interval the walk uses: a few floats inside the exact one where
 * a product and two steps find it, which is nearly always; exact elsewhere. */
static inline QuietInterval QuietIntervalOf(const PointState *state)
{
    float rise_below, unused, fall_above;
    if (state->lower < state->upper && InnerEnds(state->rise, state->box, &rise_below, &unused) &&
        InnerEnds(state->fall, state->box, &unused, &fall_above)) {
        QuietInterval quiet = {fall_above, rise_below};
        const float row_above = NextDown(state->lower);
        quiet.above = quiet.above < row_above ? row_above : quiet.above;
        quiet.below = quiet.below > state->upper ? state->upper : quiet.below;
        return quiet;
    }
    return QuietIntervalExact(state);
}

/* The quiet closes on both sides of a row bound, as one interval: where the
 * row's quiet interval reaches the bound and the next row has quiet closes
 * (for the same reference, in that row's boxes) from right there, no close in
 * between is a point. A walk that wanders across the bound scans on. */
static inline QuietInterval QuietSpanOf(const PointState *state)
{
    QuietInterval span = QuietIntervalOf(state);
    if (!(state->lower < state->upper)) {
        return span; /* no row entered yet */
    }
    if (span.below == state->upper && state->upper < INFINITY) {
        PointState up = *state;
        EnterRow(&up, state->upper);
        const QuietInterval next = QuietIntervalOf(&up);
        if (next.above == NextDown(up.lower) && next.above < next.below) {
            span.below = next.below;
        }
    }
    if (span.above == NextDown(state->lower) && state->lower > -INFINITY) {
        PointState down = *state;
        EnterRow(&down, NextDown(state->lower));
        const QuietInterval next = QuietIntervalOf(&down);
        if (next.below == down.upper && next.above < next.below) {
            span.above = next.above;
        }
    }
    return span;
}

static inline QuietInterval QuietSpanOfCopy(PointState state)
{
    return QuietSpanOf(&state);
}

/* The quiet span just after a point at x, for the state StepPoint left
 * there, without waiting for its division: the walk's next scan starts from
 * x alone. The thresholds are q + 1 and q - 3 boxes with q = x / box
 * rounded, and a close c crosses one where c / box, rounded, does: at
 * (q + 1) box and (q - 3) box to within 2^-24 of each factor. So the ends
 * lie within (|x| + 2 |x + box|) 2^-24 of x + box and within
 * (|x| + 3 box + 3 |x - 3 box|) 2^-24 of x - 3 box (the 3 box rounded). For
 * x from 4 boxes on, that is at most 10 2^-24 of the end, both ends are
 * positive, and a product by 1 -+ 2^-20 moves each inwards by 16 2^-24 of
 * it, less half a float for its rounding: whatever lies inside is quiet.
 * Below 4 boxes (the bottom row's small and negative prices), for the few
 * closes too large to scale, and where the span meets the row's bounds, the
 * span is found as QuietSpanOf finds it. */
static inline QuietInterval QuietSpanAfterPoint(PointState state, float x)
{
    const float box = state.box;
    const float huge = 1.2676506e30f; /* 2^100 */
    const float inwards = 0.99999905f, outwards = 1.00000095f; /* 1 -+ 2^-20 */
    if (x >= 4.0f * box && x <= huge) {
        const QuietInterval quiet = {(x - box * kFallBoxes) * outwards,
                                     (x + box * kRiseBoxes) * inwards};
        /* above > the float below lower, as QuietSpanOf clamps it */
        if (quiet.above >= state.lower && quiet.below < state.upper) {
            return quiet;
        }
    }
    return QuietSpanOf(&state);
}

#endif
