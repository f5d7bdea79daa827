// Numbers in and out of price files, locale-free and the same on every
// build: parsing rounds a decimal correctly to the nearest float, printing
// gives the fewest digits that read back to the same float.
#ifndef ORTAVEX_CHART_NUMBERS_H
#define ORTAVEX_CHART_NUMBERS_H

#include <string>
#include <string_view>

enum class CellValue { Number, Missing, NotANumber, OutOfRange, NotFinite };

// Reads a cell as a float. Empty, "null", "NaN", "N/A", "NA", "#N/A" and
// "-" (any case, spaces around allowed), and any NaN text such as "nan(1)"
// or "-nan", are Missing and give NaN. Infinities are NotFinite. With
// `decimal_comma`, "12,5" is 12.5 and "1.234,5" is 1234.5.
CellValue ParseCell(std::string_view cell, float &value, bool decimal_comma = false);

// In a file of decimal commas a dot groups thousands, but a number of one
// to three digits, a dot and three digits ("999.000") reads either way, and
// ParseCell reads the dot as a point. For such a cell, true with the value
// of the dot as a thousands separator (999000) in `grouped`.
bool ReadsBothWays(std::string_view cell, float &grouped);

// The fewest digits that read back to the same float, in plain digits from
// 0.00001 to below 1e16 (and for zero), else in the exponent form; "NaN"
// for any NaN, "inf" and "-inf" for infinities.
std::string FormatFloat(float value);
void AppendFloat(std::string &out, float value);  // the same text, appended

// Fixed-point text with `decimals` digits after the point, for drawing.
std::string FormatFixed(double value, int decimals);

#endif
