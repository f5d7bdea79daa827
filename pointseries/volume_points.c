#include <stddef.h>

#include "pointseries.h"
#include "precision.h"

void VolumePoints(const float *close, const float *volume, int32_t count, float *result)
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
