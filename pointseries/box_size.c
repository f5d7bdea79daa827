#include "pointseries.h"
#include "precision.h"

/* Exclusive upper bounds of the ladder rows, ascending; a price belongs to
 * the first row whose bound it is strictly below. */
static const float kUpperBounds[] = {0.25f, 0.5f,  1.0f,   5.0f,    20.0f,   100.0f,
                                     200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f};

/* One box size per row, plus the last row for everything else (NaN too). The
 * first three are the floats nearest to 0.025, 0.05 and 0.1. */
static const float kBoxSizes[] = {0.025f, 0.05f, 0.1f,  0.25f, 0.5f,   1.0f,  2.0f,
                                  5.0f,   10.0f, 20.0f, 50.0f, 100.0f, 200.0f};

enum { kRows = sizeof kUpperBounds / sizeof kUpperBounds[0] };

float BoxSize(float price)
{
    for (int row = 0; row < kRows; ++row) {
        if (price < kUpperBounds[row]) {
            return kBoxSizes[row];
        }
    }
    return kBoxSizes[kRows];
}
