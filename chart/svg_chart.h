// The chart as a self-contained SVG picture: the closes as a line, each
// point as the box the price moved through to reach it, the volume of each
// point as a bar beneath, and price and date axes. Drawn so that it stays
// readable from a few thousand to a hundred thousand bars.
#ifndef ORTAVEX_CHART_SVG_CHART_H
#define ORTAVEX_CHART_SVG_CHART_H

#include <cstdio>
#include <string>
#include <vector>

#include "bar_file.h"

// `bars` as ComputePoints left them; `title` names the file.
void WriteSvgChart(std::FILE *out, const std::string &title, const BarFile &bars,
                   const std::vector<bool> &points);

#endif
