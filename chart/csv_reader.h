// A streaming reader of comma-separated records: optional double quotes
// (with "" for a quote inside), CRLF or LF line ends, a UTF-8 byte-order mark
// at the start. It keeps where each cell began, so errors can name the place.
#ifndef ORTAVEX_CHART_CSV_READER_H
#define ORTAVEX_CHART_CSV_READER_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// A fault in the input itself, at a place in it (line 0 when there is none).
struct CsvError : std::runtime_error {
    CsvError(int64_t line, int64_t column, const std::string &what)
        : std::runtime_error(what), line(line), column(column)
    {
    }
    int64_t line;
    int64_t column;
};

struct CsvCell {
    std::string text;  // without the quotes
    int64_t line = 0;  // 1-based, where the cell starts
    int64_t column = 0;  // 1-based byte offset in that line
};

class CsvReader {
public:
    // Reads from `file`, which stays owned by the caller.
    explicit CsvReader(std::FILE *file);

    // Reads the next record into `cells`. Returns false at the end of the
    // input. Throws CsvError on a read error or an unclosed quote.
    bool Next(std::vector<CsvCell> &cells);

    // Where the record most recently read began.
    int64_t record_line() const { return record_line_; }

private:
    int Get();
    int Peek();

    std::FILE *file_;
    std::vector<char> buffer_;
    size_t position_ = 0;
    size_t filled_ = 0;
    int64_t line_ = 1;
    int64_t column_ = 1;
    int64_t record_line_ = 0;
    bool at_start_ = true;
};

#endif
