/* The state of a walk, kept so that most bars cost one division: the
 * reference and its thresholds in the boxes of one ladder row. While bars
 * stay in that row the thresholds hold; after a point in the row the new
 * reference's quotient is the point's own quotient. Internal. */
#ifndef ORTAVEX_POINT_STATE_H
#define ORTAVEX_POINT_STATE_H

#include <stdbool.h>

#include "ladder.h"

typedef struct {
    float reference;
    float lower, upper; /* the row [lower, upper) the thresholds are for */
    float box;
    float rise;         /* reference / box + 1 */
    float fall;         /* reference / box - 3 */
} PointState;

/* A walk's true state between bars: the point state and the volume since
 * the last point. An entry, unlike a stream, has no use for the volume
 * after its last point, and says so in `tail_unused`: a walk may then leave
 * `pending` unsummed where it ends the series. */
typedef struct {
    PointState state;
    float pending;
    bool tail_unused;
} Walker;

/* Thresholds for the row of `price`, from the current reference. */
static inline void EnterRow(PointState *state, float price)
{
    const int row = LadderRow(price);
    state->lower = kLadderLower[row];
    state->upper = kLadderUpper[row];
    state->box = kLadderBox[row];
    const float r = state->reference / state->box;
    state->rise = r + kRiseBoxes;
    state->fall = r - kFallBoxes;
}

/* A walk whose reference is `reference`, with no row entered yet. */
static inline PointState StartAt(float reference)
{
    PointState state = {reference, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}; /* empty row */
    return state;
}

/* The state just after a point at `price`: what a lane starts from. */
static inline PointState AfterPointAt(float price)
{
    PointState state = StartAt(price);
    EnterRow(&state, price);
    return state;
}

/* Tests one bar; at a point, moves the reference there and returns true. */
static inline bool StepPoint(PointState *state, float x)
{
    /* A NaN close stays in the row: it is never a point, and the bars after
     * it are tested against the reference in their own rows either way. The
     * NaN test only where the row's fails, off the path of the bars in it. */
    if (!(x >= state->lower && x < state->upper) && x == x) {
        EnterRow(state, x);
    }
    const float q = x / state->box;
    if (q >= state->rise || state->fall >= q) {
        state->reference = x;
        state->rise = q + kRiseBoxes;
        state->fall = q - kFallBoxes;
        return true;
    }
    return false;
}

#endif
