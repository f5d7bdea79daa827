/*
 * Defines the ladder as five parallel tables sharing one row index, so a row inserted in one must
 * be inserted in all.
 */
#include "ladder.h"

#include <math.h>

const float kLadderLower[kLadderRows] = {-INFINITY, 0.25f, 0.5f, 1.0f, 5.0f, 20.0f, 100.0f,
                                         200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f};
/* Each finite entry equals the next row's lower bound, leaving no gaps; LadderRow counts them, so
   5.0f passes four and lands in row 4. */
const float kLadderUpper[kLadderRows] = {0.25f, 0.5f, 1.0f, 5.0f, 20.0f, 100.0f, 200.0f,
                                         500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, INFINITY};
const float kLadderBox[kLadderRows] = {0.025f, 0.05f, 0.1f, 0.25f, 0.5f, 1.0f, 2.0f,
                                       5.0f, 10.0f, 20.0f, 50.0f, 100.0f, 200.0f};
/* A run ends where the box grows 2.5 times, as from 2 to 5 at price 200. */
const float kLadderRunLower[kLadderRows] = {-INFINITY, -INFINITY, -INFINITY, 1.0f, 1.0f,
                                            1.0f, 1.0f, 200.0f, 200.0f, 200.0f,
                                            2000.0f, 2000.0f, 2000.0f};
const float kLadderRunUpper[kLadderRows] = {1.0f, 1.0f, 1.0f, 200.0f, 200.0f,
                                            200.0f, 200.0f, 2000.0f, 2000.0f, 2000.0f,
                                            INFINITY, INFINITY, INFINITY};
