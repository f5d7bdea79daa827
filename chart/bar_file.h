// Reads a price file into bar columns: finds the close, volume and date
// columns by header name and reads every data row as one bar.
#ifndef ORTAVEX_CHART_BAR_FILE_H
#define ORTAVEX_CHART_BAR_FILE_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bar_columns.h"

// Bad input, with a message that names the place: "BARS.csv:17:12: ...".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BarFileOptions {
    std::string close_column = "Close";
    std::string volume_column = "Volume";
    // The module counts bars in a signed 32-bit integer.
    int64_t max_bars = INT32_MAX;
};

struct BarFile {
    FloatColumn close;
    FloatColumn volume;
    TextColumn dates;  // empty cells when there is no date column
    std::string date_column;  // the header name found, or empty
    int64_t missing = 0;  // cells read as missing values
    size_t size() const { return close.size(); }
};

// Reads all of `file`; `name` is how messages refer to it. Throws InputError.
void ReadBarFile(std::FILE *file, const std::string &name, const BarFileOptions &options,
                 BarFile &bars);

#endif
