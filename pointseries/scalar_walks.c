/* The one-division walks, bar by bar. Used for short series, for results
 * stored over an input, and wherever no vector unit serves. */
#include "pointseries.h"
#include "point_state.h"
#include "precision.h"
#include "walks.h"

void ClosePointsScalar(const float *close, int32_t count, float *result)
{
    PointState state = StartAt(close[0]);
    for (int32_t i = 1; i < count; ++i) {
        const float x = close[i]; /* read before result[i] may overwrite it */
        if (StepPoint(&state, x)) {
            result[i] = x;
        }
    }
}

void VolumePointsScalar(const float *close, const float *volume, int32_t count, float *result)
{
    PointState state = StartAt(close[0]);
    float pending = +0.0f;
    for (int32_t i = 1; i < count; ++i) {
        const float x = close[i];
        pending = pending + volume[i];
        if (StepPoint(&state, x)) {
            result[i] = pending;
            pending = +0.0f;
        }
    }
}
