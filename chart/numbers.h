// Numbers in and out of price files, locale-free and the same on every
// build: parsing rounds a decimal correctly to the nearest float, printing
// gives the shortest text that reads back to the same float.
#ifndef ORTAVEX_CHART_NUMBERS_H
#define ORTAVEX_CHART_NUMBERS_H

#include <string>
#include <string_view>

enum class CellValue { Number, Missing, NotANumber, OutOfRange };

// Reads a cell as a float. Empty, "null", "NaN" and "N/A" (any case, spaces
// around allowed) are Missing and give NaN.
CellValue ParseCell(std::string_view cell, float &value);

// Shortest round-trip text; "NaN" for any NaN, "inf" and "-inf" for
// infinities.
std::string FormatFloat(float value);

// Fixed-point text with `decimals` digits after the point, for drawing.
std::string FormatFixed(double value, int decimals);

#endif
