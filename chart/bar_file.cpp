/*
 * Turns a delimited text file of bars into columns of closes and volumes, keeping for each bar
 * only the place of its row in the file. ReadBarFile first refuses files whose opening bytes are
 * not plain text, then settles the delimiter, the header and the columns to use, and then walks
 * the rows window by window. Date text is not stored: DateView splits the row again whenever a
 * date is wanted, so the input has to stay open as long as the bars are in use. Two decisions wait
 * until all rows are read: what ambiguous dots mean, and whether the file runs backwards in time.
 * Problems are thrown as InputError with file name and line; oddities that can be charted go to
 * the notes.
 */
#include "bar_file.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "dates.h"
#include "numbers.h"

namespace {

// Changes the ASCII letters only, independent of the locale. Bytes of 0x80 and above pass through
// untouched, so UTF-8 names stay intact but their accented letters compare case-sensitively.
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

// The result is a view into the caller's text and lives no longer than it. Text of spaces and tabs
// alone gives an empty view; past that test the second search must find a character, so its result
// needs no check.
std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether a record has a cell that is not blank past the first `columns`:
// empty cells there (a delimiter at the end of each row) do no harm.
bool HasFilledCellBeyond(std::string_view record_text, char delimiter, size_t columns)
{
    // The row loop splits only as many cells as it needs, so this splits the record again without
    // a limit. That costs a second pass and a fresh record, which is why callers compare the cell
    // counts first.
    CsvRecord record;
    SplitRecordPlain(record_text, true, delimiter, SIZE_MAX, record);
    for (size_t i = columns; i < record.cells.size(); ++i) {
        if (!Trimmed(record.cells[i]).empty()) return true;
    }
    return false;
}

// The cells of a file split by semicolons or tabs that read either way
// ("999.000"), and whether it writes a decimal comma anywhere, which
// decides them once the whole file is read.
struct DotCell {
    // The index of the bar in file order, which is its index in the columns until ExamineDates
    // reverses them.
    size_t bar;
    bool volume;
    // The value if the dots group thousands: 999000 for "999.000". The column holds the other
    // reading until the end of the file decides.
    float grouped;
};

struct DotCells {
    // Set by a comma in any close or volume cell that was read as a number, and never cleared. One
    // such cell settles the meaning for both columns.
    bool comma_seen = false;
    std::vector<DotCell> cells;
    std::string example;

    // Called for each number read from a file that is not split by commas. The comma test runs for
    // each cell until one is found; only cells with a dot that have two readings are remembered,
    // so the list stays short in most files.
    void Note(std::string_view cell, size_t bar, bool volume)
    {
        if (!comma_seen && cell.find(',') != std::string_view::npos) comma_seen = true;
        float grouped;
        if (cell.find('.') != std::string_view::npos && ReadsBothWays(cell, grouped)) {
            if (cells.empty()) example = std::string(cell);
            cells.push_back({bar, volume, grouped});
        }
    }
};

// "1,234" or "1,234,567": every comma followed by three digits, as grouping
// writes them.
bool GroupsThousands(std::string_view cell)
{
    // Counts the digits between a comma and the next character that is not a digit, or the end of
    // the cell. In "1,234" the comma is at 1 and the cell ends at 5, so 5 - 1 - 1 = 3 passes;
    // "12,50" gives 5 - 2 - 1 = 2 and fails. A cell without a comma passes too, so the caller
    // looks for one first.
    for (size_t comma = cell.find(','); comma != std::string_view::npos; comma = cell.find(',', comma + 1)) {
        const size_t digits = cell.find_first_not_of("0123456789", comma + 1);
        if ((digits == std::string_view::npos ? cell.size() : digits) - comma - 1 != 3) return false;
    }
    return true;
}

// A record with nothing in any cell, as spreadsheets write below the data.
bool IsBlankRecord(const CsvRecord &record, std::string_view record_text, char delimiter)
{
    for (size_t i = 0; i < record.count; ++i) {
        if (!Trimmed(record.cells[i]).empty()) return false;
    }
    // The loop saw only the cells that were split. If the row has more, a value may stand further
    // right, as in ",,,x" with two cells split, and the whole record is split again before it is
    // called blank.
    return record.all_cells <= record.count || !HasFilledCellBeyond(record_text, delimiter, 0);
}

// Builds the error without throwing it; each caller writes the throw, so the compiler sees that
// control ends there.
InputError At(const std::string &name, int64_t line, const std::string &message)
{
    return InputError(name + ":" + std::to_string(line) + ": " + message);
}

std::string DelimiterName(char delimiter)
{
    // A tab between quotes would look like blank space in a message, so it is named by word.
    if (delimiter == '\t') return "tab";
    return std::string("\"") + delimiter + "\"";
}

// A file that is not delimited text, by its first bytes.
void RefuseBinary(std::string_view start, const std::string &name)
{
    // The length is tested before the bytes are compared, so a file shorter than the signature is
    // not read past its end.
    const auto starts = [&](const char *magic, size_t length) {
        return start.size() >= length && std::memcmp(start.data(), magic, length) == 0;
    };
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
        throw At(name, 1, "the file is UTF-16 text; save it as UTF-8 (or CSV UTF-8 in a spreadsheet) "
                          "and chart that");
    }
    if (starts("PK\x03\x04", 4)) {
        throw At(name, 1, "the file is a zip archive, such as an Excel workbook (.xlsx), not CSV text; "
                          "save the sheet as CSV and chart that");
    }
    if (starts("\x1F\x8B", 2)) {
        throw At(name, 1, "the file is compressed with gzip; unpack it first (gunzip -k " + name +
                              ") and chart the CSV inside");
    }
    if (starts("\xD0\xCF\x11\xE0", 4)) {
        throw At(name, 1, "the file is an old Excel workbook (.xls), not CSV text; save the sheet as "
                          "CSV and chart that");
    }
    const std::string_view lines = start.substr(0, 1 << 16);
    const size_t carriage_return = lines.find('\r');
    // A carriage return counts only if no line feed follows anywhere in the first 64 KiB and it is
    // not the last byte looked at. There it may be the first half of a "\r\n" cut by the window.
    if (lines.find('\n') == std::string_view::npos && carriage_return != std::string_view::npos &&
        carriage_return + 1 < lines.size()) {
        throw At(name, 1, "the lines end in a carriage return alone (an old Mac text file); save it "
                          "with ordinary line ends (for example: tr '\\r' '\\n' < old.csv > new.csv)");
    }
    const std::string_view head = start.substr(0, 4096);
    const size_t zero = head.find('\0');
    if (zero != std::string_view::npos) {
        // UTF-16 without a byte-order mark shows as zeros on one side of each byte pair. "Date" in
        // little-endian order is 44 00 61 00 74 00 65 00: four zeros of eight bytes, all at odd
        // offsets. A third of the bytes is enough, which leaves room for some characters outside
        // Latin; zeros on both sides mean other binary data.
        size_t odd_zeros = 0, even_zeros = 0;
        for (size_t i = 0; i < head.size(); ++i) {
            if (head[i] == '\0') ++(i % 2 ? odd_zeros : even_zeros);
        }
        if (odd_zeros + even_zeros >= head.size() / 3 && (odd_zeros == 0 || even_zeros == 0)) {
            throw At(name, 1, "the file is UTF-16 text; save it as UTF-8 (or CSV UTF-8 in a "
                              "spreadsheet) and chart that");
        }
        throw At(name, 1, "the file holds binary data (a zero byte at offset " + std::to_string(zero) +
                              "), not CSV text");
    }
}

// The delimiter that splits the header best: the most frequent of comma,
// semicolon and tab outside quotes; a comma when none is there.
char FindDelimiter(std::string_view line)
{
    size_t counts[3] = {0, 0, 0};
    bool quoted = false;
    for (char c : line) {
        // A doubled quote inside a quoted cell flips the state twice and so leaves it as it was.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == ',') ++counts[0];
        if (c == ';') ++counts[1];
        if (c == '\t') ++counts[2];
    }
    const char kCandidates[] = {',', ';', '\t'};
    size_t best = 0;
    for (size_t k = 1; k < 3; ++k) {
        // The strict comparison gives ties to the earlier candidate, comma before semicolon before
        // tab, and leaves the comma when all counts are zero. "Date;Close;Volume" counts 0, 2, 0
        // and picks the semicolon.
        if (counts[k] > counts[best]) best = k;
    }
    return kCandidates[best];
}

struct Header {
    std::vector<std::string> names;  // trimmed
    // The line the header starts on, used in errors about columns. It is above 1 when blank lines
    // or a "sep=" line come first.
    int64_t line = 1;
};

// The column named `wanted`: the one spelled exactly so, else the one that
// differs only in case. Two that match equally are an error naming both.
int FindColumn(const Header &header, const std::string &wanted, const char *option,
               const std::string &name)
{
    // The second pass runs only if the first found nothing, so a column "Close" wins over "CLOSE"
    // beside it when "Close" is wanted. With "close" and "CLOSE" alone, the second pass meets both
    // and throws. No match at all gives -1, which is no error here: optional columns rely on it.
    for (bool exact : {true, false}) {
        int found = -1;
        for (size_t i = 0; i < header.names.size(); ++i) {
            const bool match = exact ? header.names[i] == wanted : Lower(header.names[i]) == Lower(wanted);
            if (!match) continue;
            if (found >= 0) {
                throw At(name, header.line,
                         "two columns match " + Shown(wanted) + ": column " + std::to_string(found + 1) +
                             " " + Shown(header.names[found]) + " and column " + std::to_string(i + 1) +
                             " " + Shown(header.names[i]) + "; rename one, or choose with " + option +
                             " NAME");
            }
            found = static_cast<int>(i);
        }
        if (found >= 0) return found;
    }
    return -1;
}

// FindColumn for a column that must exist. When it does not, the rest of the function works out
// the likeliest reason, so that the message says what to change: data where the header should be,
// a wrong --delimiter, or no known delimiter in the header.
int RequireColumn(const Header &header, const std::string &wanted, const char *option,
                  const std::string &name, char delimiter, bool delimiter_given)
{
    const int index = FindColumn(header, wanted, option, name);
    if (index >= 0) {
        return index;
    }
    std::string columns;
    bool all_numbers = true;
    for (const std::string &cell : header.names) {
        columns += (columns.empty() ? "" : ", ") + Shown(cell);
        float value;
        all_numbers = all_numbers && ParseCell(cell, value, delimiter != ',') == CellValue::Number;
    }
    std::string message = "no column named " + Shown(wanted) + " in the header (" + columns +
                          "); choose one with " + option + " NAME";
    if (all_numbers) {
        message = "the first row must be a header naming the columns, but it holds numbers; " + message;
    } else if (header.names.size() == 1 && delimiter_given) {
        // With the wrong delimiter the whole header lands in one name, which can be examined like
        // a header line. For --delimiter ";" and "Date,Close" the comma is found and the advice is
        // to leave the option out. FindDelimiter answers comma even when there is none, so the
        // name is searched for it before the advice is given.
        const char found = FindDelimiter(header.names[0]);
        message += "; the header has no " + DelimiterName(delimiter) +
                   (header.names[0].find(found) != std::string::npos
                        ? ", but is split by " + DelimiterName(found) + ": leave out --delimiter"
                        : "");
    } else if (header.names.size() == 1) {
        message += ", or the delimiter with --delimiter (the header has no comma, semicolon or tab)";
    }
    throw At(name, header.line, message);
}

// How the dates run, from up to kSample of them spread evenly over the file,
// the first and the last among them: how slashes are written, and whether
// they run forwards, backwards (then the bars are put in time order) or
// neither.
void ExamineDates(BarFile &bars)
{
    constexpr size_t kSample = 2048;
    const size_t count = bars.size(), taken = std::min(count, kSample);
    std::vector<size_t> sample(taken);
    // Whole-number spacing that hits both ends: for 10000 bars and 2048 samples, k = 1 gives 9999
    // / 2047 = 4 and k = 2047 gives 9999. A single bar would divide by zero and is handled apart.
    for (size_t k = 0; k < taken; ++k) sample[k] = taken < 2 ? 0 : k * (count - 1) / (taken - 1);
    std::vector<std::string> texts;
    // Copies are needed, as DateView may return a view of a buffer that its next call overwrites.
    // newest_first must still be false here, so that bar numbers mean file order.
    for (size_t bar : sample) texts.emplace_back(bars.DateView(bar));
    for (const std::string &text : texts) {
        // The first sampled date that shows how its slashes are to be read decides for the whole
        // file. It must be settled before the keys are made, as DateKey depends on it.
        if (const std::optional<SlashOrder> order = SlashOrderShown(text)) {
            bars.slash_order = *order;
            break;
        }
    }
    std::vector<std::vector<int64_t>> keys;
    for (size_t k = 0; k < taken; ++k) {
        keys.push_back(DateKey(texts[k], bars.slash_order));
        // One sampled text that is no date ends the examination: the bars stay in file order and
        // date_trouble names the culprit. An empty cell is let through and only skipped in the
        // comparisons below.
        if (keys.back().empty() && !texts[k].empty()) {
            bars.date_order = DateOrder::NotDates;
            bars.date_trouble = "bar " + std::to_string(sample[k]) + " has " + Shown(texts[k]);
            return;
        }
    }
    // Both start true, and each neighbouring pair of samples can rule one out. Equal dates rule
    // out neither, so a file with one date throughout keeps forwards and is not reversed.
    bool forwards = true, backwards = true;
    for (size_t k = 1; k < taken; ++k) {
        if (keys[k].empty() || keys[k - 1].empty()) continue;  // a row without a date
        if (keys[k] < keys[k - 1]) forwards = false;
        if (keys[k - 1] < keys[k]) backwards = false;
        if (!forwards && !backwards) {
            bars.date_order = DateOrder::OutOfOrder;
            bars.date_trouble = "bar " + std::to_string(sample[k]) + " has " + Shown(texts[k]) +
                                ", bar " + std::to_string(sample[k - 1]) + " " + Shown(texts[k - 1]);
            bars.notes.push_back("the dates are not in time order (" + bars.date_trouble +
                                 "): charted in file order");
            return;
        }
    }
    bars.date_order = DateOrder::InOrder;
    // Here backwards still holds, since losing both returned above. The columns are reversed in
    // place but rows is not: newest_first tells DateView to count its rows from the end. The three
    // changes belong together, or dates would stand beside the wrong closes.
    if (!forwards) {
        bars.newest_first = true;
        bars.close.Reverse();
        bars.volume.Reverse();
        bars.notes.push_back("the file lists the newest bar first (" + texts.front() + " down to " +
                             texts.back() + "): charted in time order, bars numbered from the oldest");
    }
}

}  // namespace

// Quotes text from the file for a message, so that control characters and broken UTF-8 appear as
// escapes instead of reaching the terminal. The limit of 40 counts characters and escapes, not
// bytes, so a multi-byte character is never cut; "..." is added only when more text follows.
std::string Shown(std::string_view text)
{
    constexpr size_t kLongest = 40;
    std::string out = "\"";
    size_t shown = 0;
    for (size_t i = 0; i < text.size();) {
        if (shown == kLongest) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the length: 110 for two bytes, 1110 for three,
        // 11110 for four. A stray continuation byte gets 0 and is escaped.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The sequence must fit in what is left of the text. 0xC0 and 0xC1 could only start
        // overlong forms of ASCII, hence the bound at 0xC2.
        bool valid = length > 0 && i + length <= text.size() && (c < 0x80 || c >= 0xC2);
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        }
        if (valid && length == 1 && (c < 0x20 || c == 0x7F)) valid = false;
        if (valid && length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            valid = false;  // C1 control characters
        }
        if (!valid) {
            static const char kHex[] = "0123456789ABCDEF";
            out += c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n")
                 : std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
            // Only one byte is consumed, so the bytes after a broken lead are judged on their own.
            // "\xC3A" comes out as the escape \xC3 followed by a plain A.
            ++i;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out.append(text.data() + i, length);
            i += length;
        }
        ++shown;
    }
    return out + "\"";
}

// Finds the row through rows and splits it again, joining several date cells with a space, as in
// "2024-01-02 09:30". Without date columns, or when the row is too short to have them, the result
// is empty. Copy it to keep it: the joined text sits in a buffer that the next call reuses.
std::string_view BarFile::DateView(size_t bar)
{
    if (date_cells.empty()) return {};
    // In a file listed newest first, rows keeps file order while bars count from the oldest. With
    // 100 rows, bar 0 is row 99.
    const size_t row = newest_first ? rows.size() - 1 - bar : bar;
    const uint64_t offset = rows[row];
    size_t wanted = 0;
    // Splitting stops at the last date cell, so a long row costs only its beginning.
    for (size_t cell : date_cells) wanted = std::max(wanted, cell + 1);
    for (size_t need = 4096;; need *= 2) {
        const std::string_view text = input.Window(offset, need);
        const bool at_end = offset + text.size() == input.size();
        // Zero means the record did not end within the window; the loop then asks for twice as
        // much, starting from 4096 bytes.
        if (SplitRecord(text, at_end, delimiter, wanted, record_) == 0) continue;
        if (date_cells.size() == 1) {
            return date_cells[0] < record_.cells.size() ? Trimmed(record_.cells[date_cells[0]])
                                                        : std::string_view();
        }
        joined_.clear();
        for (size_t cell : date_cells) {
            if (cell >= record_.cells.size()) continue;
            const std::string_view part = Trimmed(record_.cells[cell]);
            if (!joined_.empty() && !part.empty()) joined_ += ' ';
            joined_.append(part);
        }
        return joined_;
    }
}

// Expects a fresh BarFile: columns, date cells and notes are appended to, not cleared. An
// exception can leave it partly filled, so it should then be dropped.
void ReadBarFile(const std::string &path, const std::string &name, const BarFileOptions &options,
                 BarFile &bars)
{
    bars.name = name;
    bars.input.Open(path, name);
    MappedInput &input = bars.input;
    std::string_view start = input.Window(0, 1 << 16);
    RefuseBinary(start, name);

    uint64_t offset = 0;
    int64_t line = 1;
    if (start.substr(0, 3) == "\xEF\xBB\xBF") offset = 3;  // a UTF-8 byte-order mark

    // Gives the line at an offset without its line end, and the length to step over it with the
    // line end included. A length of 0 occurs only at the end of the file, and skip_blank stops on
    // it instead of looping forever.
    const auto line_at = [&](uint64_t at) {
        const std::string_view text = input.Window(at, 1 << 16);
        const size_t end = text.find('\n');
        std::string_view line_text = text.substr(0, end);
        if (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);
        return std::make_pair(line_text, end == std::string_view::npos ? text.size() : end + 1);
    };
    const auto skip_blank = [&]() {
        for (;;) {
            const auto [text, length] = line_at(offset);
            if (length == 0 || !Trimmed(text).empty()) return;
            offset += length;
            ++line;
        }
    };
    skip_blank();
    if (offset >= input.size()) {
        throw At(name, line, "the file is empty; expected a header row such as Date,Close,Volume");
    }

    // Excel's "sep=;" line names the delimiter.
    char delimiter = options.delimiter;
    {
        const auto [text, length] = line_at(offset);
        std::string first = Lower(Trimmed(text));
        if (first.size() >= 2 && first.front() == '"' && first.back() == '"') {
            first = first.substr(1, first.size() - 2);
        }
        // Exactly "sep=" and one character, bare or in quotes. The line is stepped over even when
        // the delimiter was given as an option, which takes precedence; otherwise it would be
        // taken for the header.
        if (first.size() == 5 && first.compare(0, 4, "sep=") == 0) {
            if (delimiter == 0) delimiter = first[4];
            offset += length;
            ++line;
            skip_blank();
        }
    }
    Header header;
    header.line = line;
    {
        const auto [text, length] = line_at(offset);
        if (delimiter == 0) delimiter = FindDelimiter(text);
    }
    bars.delimiter = delimiter;
    // A comma cannot both split cells and mark decimals, so decimal commas are read only under
    // another delimiter.
    bars.decimal_comma = delimiter != ',' && delimiter != '.';
    {
        CsvRecord record;
        std::string_view text;
        size_t length = 0;
        try {
            // A quoted header cell may hold line ends, so the header is split as a record rather
            // than a line, with the window doubled until it fits whole.
            for (size_t need = 1 << 16; length == 0; need *= 2) {
                text = input.Window(offset, need);
                length = SplitRecord(text, offset + text.size() == input.size(), delimiter, SIZE_MAX,
                                     record);
            }
        } catch (const CsvError &error) {
            throw At(name, line + error.lines_in, error.what());
        }
        for (std::string_view cell : record.cells) header.names.emplace_back(Trimmed(cell));
        offset += length;
        line += record.line_ends;
    }

    const bool given = options.delimiter != 0;
    const int close = RequireColumn(header, options.close_column, "--close", name, delimiter, given);
    int volume = -1;
    if (!options.volume_column.empty()) {
        volume = RequireColumn(header, options.volume_column, "--volume", name, delimiter, given);
    } else {
        volume = FindColumn(header, "Volume", "--volume", name);
    }
    // A named date column stands alone. Otherwise Date and Time are both taken, in that order, and
    // Datetime or Timestamp is tried only while nothing has been found.
    if (!options.date_column.empty()) {
        bars.date_cells.push_back(static_cast<size_t>(
            RequireColumn(header, options.date_column, "--date", name, delimiter, given)));
    } else {
        const int date = FindColumn(header, "Date", "--date", name);
        const int time = FindColumn(header, "Time", "--date", name);
        if (date >= 0) bars.date_cells.push_back(static_cast<size_t>(date));
        if (time >= 0) bars.date_cells.push_back(static_cast<size_t>(time));
        for (const char *other : {"Datetime", "Timestamp"}) {
            const int found = bars.date_cells.empty() ? FindColumn(header, other, "--date", name) : -1;
            if (found >= 0) bars.date_cells.push_back(static_cast<size_t>(found));
        }
    }
    for (size_t cell : bars.date_cells) {
        bars.date_column += (bars.date_column.empty() ? "" : " ") + header.names[cell];
    }
    bars.close_column = header.names[static_cast<size_t>(close)];
    bars.has_volume = volume >= 0;
    if (bars.has_volume) {
        bars.volume_column = header.names[static_cast<size_t>(volume)];
    } else {
        bars.notes.push_back("no Volume column: charting the closes alone, with empty volume cells");
    }

    // The rows. Only the cells up to the last one needed are split; the
    // rest of each line is skipped.
    const size_t wanted = static_cast<size_t>(std::max(close, volume)) + 1;
    const bool decimal_comma = bars.decimal_comma;
    const std::string close_shown = Shown(bars.close_column);
    const std::string volume_shown = bars.has_volume ? Shown(bars.volume_column) : std::string();
    CsvRecord record;
    // The hint on commas is given only for cells made of digits, signs, separators and spaces. In
    // a file split by commas, "1,234" is explained as thousands and "12,50" as a decimal comma.
    // The default case serves negative volumes, whose kind is Number.
    const auto bad_cell = [&](int64_t at, const std::string &column, std::string_view cell,
                              CellValue kind) {
        std::string what;
        switch (kind) {
        case CellValue::NotANumber:
            what = " is not a number";
            if (cell.find(',') != std::string_view::npos &&
                cell.find_first_not_of("0123456789,.+- ") == std::string_view::npos) {
                if (decimal_comma || cell.find('.') != std::string_view::npos) {
                    what += " (thousands separators are not read; export the numbers without them)";
                } else if (GroupsThousands(cell)) {
                    what += " (neither thousands separators nor, in a file split by commas, a decimal "
                            "comma is read; export the numbers without separators)";
                } else {
                    what += " (a decimal comma is read only in files split by semicolons or tabs)";
                }
            }
            break;
        case CellValue::OutOfRange: what = " is beyond single precision"; break;
        case CellValue::NotFinite: what = " is not a finite number"; break;
        default: what = " is negative; a volume cannot be"; break;
        }
        return At(name, at, "column " + column + ": " + Shown(cell) + what);
    };
    DotCells dots;
    const uint64_t size = input.size();
    // Each pass takes a window, consumes the whole records in it and moves offset past them. A
    // record cut by the window's end is left for the next pass, which starts at it; if not even
    // one fitted, the next window is at least twice as large.
    for (size_t need = 0; offset < size;) {
        const std::string_view text = input.Window(offset, need);
        const bool at_end = offset + text.size() == size;
        const char *const base = text.data();
        size_t done = 0;
        try {
            while (done < text.size()) {
                const char first = base[done];
                if (first == '\n' || (first == '\r' && done + 1 < text.size() && base[done + 1] == '\n')) {
                    done += first == '\n' ? 1 : 2;  // a blank line is no bar
                    ++line;
                    continue;
                }
                const size_t length = SplitRecord(text.substr(done), at_end, delimiter, wanted, record);
                if (length == 0) break;
                if (IsBlankRecord(record, text.substr(done, length), delimiter)) {
                    // spaces alone are no bar either, nor a row of empty cells (",,")
                } else {
                    if (record.count < wanted) {
                        throw At(name, line,
                                 "the row has " + std::to_string(record.count) + " cells, the header has " +
                                     std::to_string(header.names.size()));
                    }
                    // Counting cells is cheap and comes first; the full split runs only for rows
                    // longer than the header. Under Date,Close,Volume the row
                    // "2024-01-02,10,5,900" is refused, while "2024-01-02,10,900," passes, its
                    // extra cell being empty.
                    if (record.all_cells > header.names.size() &&
                        HasFilledCellBeyond(text.substr(done, length), delimiter, header.names.size())) {
                        // The cells would not stand under their headers: most
                        // often a decimal comma in a file split by commas.
                        throw At(name, line,
                                 "the row has " + std::to_string(record.all_cells) + " cells, the header has " +
                                     std::to_string(header.names.size()) +
                                     (delimiter == ','
                                          ? " (in a file split by commas, a cell that holds a comma, such as a decimal comma, must be quoted)"
                                          : ""));
                    }
                    // Tested before the bar is stored and after blank rows are passed over, so
                    // exactly max_bars bars are accepted and blank rows do not count.
                    if (static_cast<int64_t>(bars.size()) >= options.max_bars) {
                        throw At(name, line, "more than " + std::to_string(options.max_bars) +
                                                 " bars; the module takes at most that many");
                    }
                    float value;
                    // Taken before the close is pushed, so it is the index this row is about to
                    // get in both columns.
                    const size_t bar = bars.size();
                    const std::string_view close_cell = record.cells[static_cast<size_t>(close)];
                    CellValue kind = ParseCell(close_cell, value, decimal_comma);
                    if (kind == CellValue::Missing) {
                        ++bars.missing;
                    } else if (kind != CellValue::Number) {
                        throw bad_cell(line, close_shown, close_cell, kind);
                    } else if (decimal_comma) {
                        dots.Note(close_cell, bar, false);
                    }
                    // Pushed for a missing close too. Close, volume and rows must grow together,
                    // as one bar number indexes them all.
                    bars.close.Push(value);
                    if (volume >= 0) {
                        const std::string_view cell = record.cells[static_cast<size_t>(volume)];
                        kind = ParseCell(cell, value, decimal_comma);
                        if (kind == CellValue::Missing) {
                            ++bars.missing;
                        } else if (kind != CellValue::Number || value < 0) {
                            // A negative number is refused for volume only; a close may be below
                            // zero.
                            throw bad_cell(line, volume_shown, cell, kind);
                        } else if (decimal_comma) {
                            dots.Note(cell, bar, true);
                        }
                        bars.volume.Push(value);
                    }
                    // The absolute offset of the row, not its place in the window. It is all that
                    // is kept of the date, which is neither split out nor checked here.
                    bars.rows.Push(offset + done);
                }
                done += length;
                line += record.line_ends;
            }
        } catch (const CsvError &error) {
            throw At(name, line + error.lines_in, error.what());
        }
        // A record longer than what is left of the window: map more of it.
        need = done == 0 ? std::max<size_t>(text.size() * 2, 1 << 16) : 0;
        offset += done;
    }
    if (bars.size() == 0) {
        throw At(name, line, "no bars: the file has a header and no data rows");
    }
    // Must come before ExamineDates: the noted bar numbers are in file order and would point at
    // other bars once the columns were reversed.
    if (dots.comma_seen && !dots.cells.empty()) {
        // The file writes decimal commas: its dots group thousands.
        for (const DotCell &cell : dots.cells) (cell.volume ? bars.volume : bars.close)[cell.bar] = cell.grouped;
        bars.notes.push_back("cells such as " + Shown(dots.example) + " read with the dot grouping "
                             "thousands, as the file writes decimal commas");
    }
    if (bars.date_cells.empty()) {
        bars.date_column.clear();
    } else {
        ExamineDates(bars);
    }
    // A walk from a bar without a close could never find a point: the chart
    // starts at the first close.
    while (bars.start < bars.size() && std::isnan(bars.close[bars.start])) ++bars.start;
    // Counted after any reversal, so start and the numbers in the note are in time order, the same
    // as on the chart. If no bar has a close, start equals the number of bars and is not a valid
    // index.
    if (bars.start == bars.size()) {
        bars.notes.push_back("no bar has a close: the chart has no points");
    } else if (bars.start > 0) {
        const std::string date = bars.Date(bars.start);
        bars.notes.push_back(std::string(bars.start == 1 ? "bar 0 has" : "bars 0 to " + std::to_string(bars.start - 1) + " have") +
                             " no close: the chart starts at bar " + std::to_string(bars.start) +
                             (date.empty() ? "" : " (" + date + ")"));
    }
    if (delimiter != ',') {
        bars.notes.push_back("cells split by " + DelimiterName(delimiter) +
                             (dots.comma_seen ? ", decimal commas read" : ""));
    }
}
