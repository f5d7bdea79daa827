// Date texts as the numbers they stand for, so bars can be put in time
// order and a range chosen by date, whatever the exporter's format:
// 2005-01-31, 2005/01/31 09:30, 20050131, 31.01.2005, 01/31/2005,
// "Jan 31, 2005", 31-Jan-2005, or a number of seconds.
#ifndef ORTAVEX_CHART_DATES_H
#define ORTAVEX_CHART_DATES_H

#include <cstdint>
#include <string_view>
#include <vector>

// Year, month, day, then the time's parts, in that order; empty when the
// text is no date. Slashes read month first unless the first number is
// above 12; dots and dashes read day first. Compared as sequences, a
// shorter key (2005, or 2005-01) sorts before every longer key it begins.
std::vector<int64_t> DateKey(std::string_view text);

#endif
