// The chart's points as CSV rows: bar,date,close,volume.
#ifndef ORTAVEX_CHART_POINT_ROWS_H
#define ORTAVEX_CHART_POINT_ROWS_H

#include <cstdio>
#include <vector>

#include "bar_file.h"

// One row per point, the bar counted from 0 in time order, its date text,
// and the values the module wrote, as the fewest digits that read back to
// the same float (plain digits, see AppendFloat); the volume cell is empty
// without a volume column.
void WritePoints(std::FILE *out, BarFile &bars, const std::vector<bool> &points);

#endif
