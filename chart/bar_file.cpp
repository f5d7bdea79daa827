#include "bar_file.h"

#include <vector>

#include "csv_reader.h"
#include "numbers.h"

namespace {

const char *const kDateNames[] = {"Date", "Time", "Datetime", "Timestamp"};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A cell as it appears in a message: quoted, cut short if long.
std::string Shown(const std::string &text)
{
    constexpr size_t kLongest = 40;
    return "\"" + (text.size() <= kLongest ? text : text.substr(0, kLongest) + "...") + "\"";
}

int FindColumn(const std::vector<CsvCell> &header, std::string_view name)
{
    const std::string wanted = Lower(name);
    for (size_t i = 0; i < header.size(); ++i) {
        if (Lower(Trimmed(header[i].text)) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Messages start "FILE:LINE: "; a message about a cell names its column by
// the header's name for it.
class Place {
public:
    explicit Place(const std::string &name) : name_(name) {}
    InputError At(int64_t line, const std::string &message) const
    {
        return InputError(name_ + ":" + std::to_string(line) + ": " + message);
    }
    InputError At(const CsvCell &cell, const std::string &message) const
    {
        return At(cell.line, message);
    }

private:
    const std::string &name_;
};

int RequireColumn(const std::vector<CsvCell> &header, const std::string &name, const char *option,
                  const Place &place)
{
    const int index = FindColumn(header, name);
    if (index >= 0) {
        return index;
    }
    std::string columns;
    bool all_numbers = true;
    for (const CsvCell &cell : header) {
        columns += (columns.empty() ? "" : ", ") + Shown(cell.text);
        float value;
        all_numbers = all_numbers && ParseCell(cell.text, value) == CellValue::Number;
    }
    std::string message = "no column named " + Shown(name) + " in the header (" + columns +
                          "); choose one with " + option + " NAME";
    if (all_numbers) {
        message = "the first row must be a header naming the columns, but it holds numbers; " +
                  message;
    }
    throw place.At(header.front().line, message);
}

}  // namespace

void ReadBarFile(std::FILE *file, const std::string &name, const BarFileOptions &options,
                 BarFile &bars)
{
    const Place place(name);
    CsvReader reader(file);
    std::vector<CsvCell> header;
    std::vector<CsvCell> row;
    try {
        if (!reader.Next(header)) {
            throw InputError(name + ":1: the file is empty; expected a header row such as "
                                    "Date,Close,Volume");
        }
        const int close = RequireColumn(header, options.close_column, "--close", place);
        const int volume = RequireColumn(header, options.volume_column, "--volume", place);
        int date = -1;
        for (const char *candidate : kDateNames) {
            if ((date = FindColumn(header, candidate)) >= 0) {
                bars.date_column = Trimmed(header[date].text);
                break;
            }
        }

        const auto read_value = [&](const CsvCell &cell, int index) {
            float value;
            switch (ParseCell(cell.text, value)) {
            case CellValue::Number:
                break;
            case CellValue::Missing:
                ++bars.missing;
                break;
            case CellValue::NotANumber:
                throw place.At(cell, "column " + Shown(header[index].text) + ": " +
                                         Shown(cell.text) + " is not a number");
            case CellValue::OutOfRange:
                throw place.At(cell, "column " + Shown(header[index].text) + ": " +
                                         Shown(cell.text) + " is beyond single precision");
            }
            return value;
        };

        while (reader.Next(row)) {
            if (row.size() == 1 && row[0].text.empty()) {
                continue;  // a blank line is no bar
            }
            if (row.size() < header.size()) {
                const CsvCell &last = row.back();
                throw place.At(last.line,
                               "the row has " + std::to_string(row.size()) +
                                   " cells, the header has " + std::to_string(header.size()));
            }
            if (static_cast<int64_t>(bars.size()) >= options.max_bars) {
                throw place.At(row.front(), "more than " + std::to_string(options.max_bars) +
                                                " bars; the module takes at most that many");
            }
            bars.close.Push(read_value(row[close], close));
            bars.volume.Push(read_value(row[volume], volume));
            bars.dates.Push(date >= 0 ? std::string_view(row[date].text) : std::string_view());
        }
        if (bars.size() == 0) {
            throw InputError(name + ":" + std::to_string(reader.record_line() + 1) +
                             ": no bars: the file has a header and no data rows");
        }
    } catch (const CsvError &error) {
        if (error.line == 0) {
            throw InputError(name + ": " + error.what());
        }
        throw place.At(error.line, error.what());
    }
}
