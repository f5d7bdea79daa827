// The chart's points for a file of bars, computed by the module's entries.
#ifndef ORTAVEX_CHART_POINTS_H
#define ORTAVEX_CHART_POINTS_H

#include <vector>

#include "bar_file.h"
#include "module_entries.h"

// Calls Ortav_Close and Ortav_Volume over all bars. Returns which bars are
// points; at those bars, bars.close and bars.volume then hold the values the
// two entries wrote (the volume column is replaced by the volume results,
// which the module writes into an array of their own).
std::vector<bool> ComputePoints(const ModuleEntries &entries, BarFile &bars);

#endif
