// Splits records of delimited text held in memory: optional double quotes
// (with "" for a quote inside, and line ends allowed inside), CRLF or LF
// line ends. Cells are views of the text; only a cell with a doubled quote
// is copied. A record is split only as far as its caller needs, and the
// rest of the line is skipped at memchr speed.
#ifndef ORTAVEX_CHART_CSV_READER_H
#define ORTAVEX_CHART_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <deque>
#include <string_view>
#include <vector>

// A fault in the text itself, on a line counted from the record's start.
struct CsvError : std::runtime_error {
    CsvError(int64_t lines_in, const std::string &what) : std::runtime_error(what), lines_in(lines_in) {}
    int64_t lines_in;
};

struct CsvRecord {
    std::vector<std::string_view> cells;  // the first `wanted` cells
    size_t count = 0;  // the cells of the record, counted up to `wanted`
    size_t all_cells = 0;  // every cell of the record, wanted or not
    int64_t line_ends = 0;  // line ends inside and at the end of the record
    std::deque<std::string> unquoted;  // storage for cells that had to be copied
    size_t unquoted_used = 0;

    // Empty again for the next record, keeping the storage.
    void Clear()
    {
        cells.clear();
        count = 0;
        all_cells = 0;
        line_ends = 0;
        unquoted_used = 0;
    }
};

// Splits the record at the start of `text`, keeping its first `wanted`
// cells. Returns the length of the record with its line end, or 0 when the
// record does not end inside `text` and `text` is not the end of the input.
// Throws CsvError for a quote that is never closed.
size_t SplitRecord(std::string_view text, bool at_end, char delimiter, size_t wanted,
                   CsvRecord &record);

// The same, one byte at a time: the reference for the fast path above,
// which hands it every record with a quote.
size_t SplitRecordPlain(std::string_view text, bool at_end, char delimiter, size_t wanted,
                        CsvRecord &record);

#endif
