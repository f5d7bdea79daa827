// Reads a price file into bar columns: finds the delimiter and the close,
// volume and date columns from the header row and reads every data row as
// one bar, keeping where each row is so its date can be read again later.
#ifndef ORTAVEX_CHART_BAR_FILE_H
#define ORTAVEX_CHART_BAR_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bar_columns.h"
#include "csv_reader.h"
#include "dates.h"
#include "files.h"

// Bad input, with a message that names the place: "BARS.csv:17: ...".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BarFileOptions {
    std::string close_column = "Close";
    std::string volume_column;  // empty: "Volume", if the header has one
    std::string date_column;  // empty: Date (and Time beside it), Datetime or Timestamp
    char delimiter = 0;  // 0: found from the header row
    // The module counts bars in a signed 32-bit integer.
    int64_t max_bars = INT32_MAX;
};

// How the dates of a file run, from a sample of them spread over the file.
enum class DateOrder {
    None,  // no date column
    InOrder,  // oldest first, or newest first and put in time order
    OutOfOrder,  // charted in file order; no bar can be found by date
    NotDates,  // some are no dates that DateKey reads
};

struct BarFile {
    MappedInput input;
    std::string name;  // how messages refer to the file
    FloatColumn close;  // in time order
    FloatColumn volume;  // in time order; empty without a volume column
    RowPlaces rows;  // in file order
    bool has_volume = false;
    bool newest_first = false;  // the file lists the newest bar first
    char delimiter = ',';
    bool decimal_comma = false;
    std::vector<size_t> date_cells;  // the date column, and the time column joined to it
    std::string date_column;  // their names, "Date" or "Date Time"; empty when none
    SlashOrder slash_order = SlashOrder::MonthFirst;  // how the file writes 01/02/2005
    DateOrder date_order = DateOrder::None;
    std::string date_trouble;  // for OutOfOrder and NotDates: an example, for messages
    size_t start = 0;  // the first bar with a close: the walk starts there
    std::string close_column, volume_column;  // as the header names them
    int64_t missing = 0;  // cells read as missing values
    std::vector<std::string> notes;  // what the user should know about how the file was read

    size_t size() const { return close.size(); }
    // The date text of bar `bar` (in time order), or "" without a date
    // column; the view holds until the next call.
    std::string_view DateView(size_t bar);
    std::string Date(size_t bar) { return std::string(DateView(bar)); }

private:
    CsvRecord record_;
    std::string joined_;
};

// Reads all of the file at `path` ("-" for standard input). Throws
// InputError, or FileError when the file cannot be read at all.
void ReadBarFile(const std::string &path, const std::string &name, const BarFileOptions &options,
                 BarFile &bars);

// A cell as it appears in a message: quoted, cut short if long, and control
// characters and bytes that are not UTF-8 written as escapes.
std::string Shown(std::string_view text);

#endif
