/* The box-size ladder, shared by every walk. Internal to the library. */
#ifndef ORTAVEX_LADDER_H
#define ORTAVEX_LADDER_H

enum { kLadderRows = 13, kLadderBounds = kLadderRows - 1 };

/* Row r holds the prices in [kLadderLower[r], kLadderUpper[r]); the first row
 * reaches down to -inf and the last up to +inf. Box sizes are ascending; the
 * first three are the floats nearest to 0.025, 0.05 and 0.1. */
extern const float kLadderLower[kLadderRows];
extern const float kLadderUpper[kLadderRows];
extern const float kLadderBox[kLadderRows];

/* The doubling run of row r: the prices of the rows next to it whose boxes
 * are its box times a power of two, each twice the one below,
 * [kLadderRunLower[r], kLadderRunUpper[r]). */
extern const float kLadderRunLower[kLadderRows];
extern const float kLadderRunUpper[kLadderRows];

/* Thresholds of the point test, in boxes. */
#define kRiseBoxes 1.0f
#define kFallBoxes 3.0f

/* The row of a price without branches: the number of bounds it is not below.
 * NaN is below none of them, so it lands in the last row. */
static inline int LadderRow(float price)
{
    int row = 0;
    for (int bound = 0; bound < kLadderBounds; ++bound) {
        row += !(price < kLadderUpper[bound]);
    }
    return row;
}

#endif
