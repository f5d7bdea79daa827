#include <stddef.h>

#include "pointseries.h"
#include "precision.h"

void ClosePoints(const float *close, int32_t count, float *result)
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
