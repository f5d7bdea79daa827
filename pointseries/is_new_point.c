#include "pointseries.h"
#include "precision.h"

static const float kRiseBoxes = 1.0f;
static const float kFallBoxes = 3.0f;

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
