/* The chart rules written as directly as possible: the ladder as a chain of
 * twelve compares and two divisions per bar, built with -O2. This is the
 * yardstick every faster walk is tested and measured against, and the walk
 * for series too short for anything else. */
#include <stddef.h>

#include "kernel.h"
#include "pointseries.h"
#include "precision.h"

/* The walks call the static forms, so that they inline wherever the public
 * functions would not (on 32-bit x86 a float return goes through the x87
 * stack). */
static inline float LadderBox(float price)
{
    /* The ladder spelled out, row by row; NaN is below no bound. */
    if (price < 0.25f) return 0.025f;
    if (price < 0.5f) return 0.05f;
    if (price < 1.0f) return 0.1f;
    if (price < 5.0f) return 0.25f;
    if (price < 20.0f) return 0.5f;
    if (price < 100.0f) return 1.0f;
    if (price < 200.0f) return 2.0f;
    if (price < 500.0f) return 5.0f;
    if (price < 1000.0f) return 10.0f;
    if (price < 2000.0f) return 20.0f;
    if (price < 5000.0f) return 50.0f;
    if (price < 10000.0f) return 100.0f;
    return 200.0f;
}

static inline bool PointTest(float reference, float close)
{
    /* The box always comes from the bar under test, so a move across a ladder
     * row is measured in the row the close has reached. */
    const float box = LadderBox(close);
    const float q = close / box;
    const float r = reference / box;
    /* Every comparison with NaN is false, so NaN never makes a point. */
    return q >= r + 1.0f || r - 3.0f >= q;
}

float BoxSize(float price)
{
    return LadderBox(price);
}

bool IsNewPoint(float reference, float close)
{
    return PointTest(reference, close);
}

/* The walk over the bars, once for both entries: with_volume is a constant
 * at each call, so each is compiled apart. */
static inline void Plain(const float *close, const float *volume, int32_t count, float *result,
                         const int with_volume)
{
    /* Bar 0 only seeds the reference; it is never tested or written. */
    float reference = close[0];
    float pending = +0.0f; /* +0, so a run of -0 volumes still writes +0 */
    for (int32_t i = 1; i < count; ++i) {
        /* Both inputs read before result[i] is written, which may alias
         * either of them; the reference comes from the local copy. */
        const float x = close[i];
        if (with_volume) {
            pending = pending + volume[i];
        }
        if (PointTest(reference, x)) {
            result[i] = with_volume ? pending : x;
            pending = +0.0f;
            reference = x;
        }
    }
}

void PlainClose(const float *close, int32_t count, float *result)
{
    Plain(close, NULL, count, result, 0);
}

void PlainVolume(const float *close, const float *volume, int32_t count, float *result)
{
    Plain(close, volume, count, result, 1);
}
