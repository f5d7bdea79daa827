/* The chart rules written as directly as possible: the ladder as a chain of
 * compares and two divisions per bar. This is the yardstick every faster walk
 * is tested and measured against; the entry points never use it. */
#include <stddef.h>

#include "ladder.h"
#include "pointseries.h"
#include "precision.h"

float BoxSize(float price)
{
    for (int row = 0; row < kLadderBounds; ++row) {
        if (price < kLadderUpper[row]) {
            return kLadderBox[row];
        }
    }
    return kLadderBox[kLadderBounds];
}

bool IsNewPoint(float reference, float close)
{
    /* The box always comes from the bar under test, so a move across a ladder
     * row is measured in the row the close has reached. */
    const float box = BoxSize(close);
    const float q = close / box;
    const float r = reference / box;
    /* Every comparison with NaN is false, so NaN never makes a point. */
    return q >= r + kRiseBoxes || r - kFallBoxes >= q;
}

void ClosePointsPlain(const float *close, int32_t count, float *result)
{
    if (count <= 0 || close == NULL || result == NULL) {
        return;
    }
    /* Bar 0 only seeds the reference; it is never tested or written. */
    float reference = close[0];
    for (int32_t i = 1; i < count; ++i) {
        /* Read once, before any write: result may share storage with close. */
        const float x = close[i];
        if (IsNewPoint(reference, x)) {
            result[i] = x;
            reference = x;
        }
    }
}

void VolumePointsPlain(const float *close, const float *volume, int32_t count, float *result)
{
    if (count <= 0 || close == NULL || volume == NULL || result == NULL) {
        return;
    }
    float reference = close[0];
    float pending = +0.0f; /* +0, so a run of -0 volumes still writes +0 */
    for (int32_t i = 1; i < count; ++i) {
        /* Both inputs read before result[i] is written, which may alias
         * either of them; the reference comes from the local copy. */
        const float x = close[i];
        pending = pending + volume[i];
        if (IsNewPoint(reference, x)) {
            result[i] = pending;
            pending = +0.0f;
            reference = x;
        }
    }
}
