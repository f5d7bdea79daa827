// The chart as a self-contained SVG picture, small and readable at any
// length: what falls in one pixel column is merged into one mark (and the
// title says so), so a picture of ten million bars is as small as one of a
// few thousand.
//
// Two layouts: `points` draws each point as one box in sequence, evenly
// spaced, green up and red down, as box-chart readers know it; `time`
// draws the closes over time with each point as the box the price moved
// through, from the previous point's bar to its own. Volume of each point
// beneath, price and volume ticks, a legend, and the dates along the axis.
#ifndef ORTAVEX_CHART_SVG_CHART_H
#define ORTAVEX_CHART_SVG_CHART_H

#include <cstdio>
#include <string>
#include <vector>

#include "bar_file.h"

enum class Layout { Points, Time };

struct ChartView {
    std::string title;  // names the file
    Layout layout = Layout::Points;
    bool log_prices = false;
    size_t first = 0;  // the bars shown, in time order
    size_t last = 0;
};

// `bars` and `points` as ComputePoints left them.
void WriteSvgChart(std::FILE *out, const ChartView &view, BarFile &bars,
                   const std::vector<bool> &points);

#endif
