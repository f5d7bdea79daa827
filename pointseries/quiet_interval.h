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

/* A close x stays quiet (in the row, no point) exactly when above < x < below. */
typedef struct {
    float above;
    float below;
} QuietInterval;

static inline QuietInterval QuietIntervalOf(const PointState *state)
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
    QuietInterval quiet;
    quiet.above = NextDown(not_fall_from);
    quiet.below = rise_from;
    /* The row is half-open: x >= lower is x > the float below lower. */
    const float row_above = NextDown(state->lower);
    if (quiet.above < row_above) {
        quiet.above = row_above;
    }
    if (quiet.below > state->upper) {
        quiet.below = state->upper;
    }
    return quiet;
}

#endif
