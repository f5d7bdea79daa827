// Date texts as the numbers they stand for, so bars can be put in time
// order and a range chosen by date, whatever the exporter's format:
// 2005-01-31, 2005/01/31 09:30, 20050131, 31.01.2005, 01/31/2005,
// "Jan 31, 2005", 31-Jan-2005, or Unix time in seconds or milliseconds.
#ifndef ORTAVEX_CHART_DATES_H
#define ORTAVEX_CHART_DATES_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// How a date of three numbers split by slashes is read: 01/02/2005 is
// January 2 month first, 1 February day first.
enum class SlashOrder { MonthFirst, DayFirst };

// Year, month, day, then the time's parts, in that order; empty when the
// text is no date, or names a month, day or time that does not exist.
// Slashes read as `order` says unless one of the first two numbers is above
// 12; dots and dashes read day first. A lone number of 9 to 14 digits is
// Unix time (seconds, or milliseconds from 12 digits on), in UTC; one of
// other lengths but 4 (a year) and 8 (20050131) is a count, kept as it is.
// Compared as sequences, a shorter key (2005, or 2005-01) sorts before
// every longer key it begins.
std::vector<int64_t> DateKey(std::string_view text, SlashOrder order = SlashOrder::MonthFirst);

// The order a slash date shows by itself (13/01/2005 is day first), if any.
std::optional<SlashOrder> SlashOrderShown(std::string_view text);

#endif
