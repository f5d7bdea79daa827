/*
 * Splits one record at a time off delimited text in memory, into cells that point into that text.
 * SplitRecord is the fast path: it visits the delimiters and the line end and, at the first quote,
 * hands the whole record to SplitRecordPlain, which starts again from the first byte. Both clear
 * the caller's CsvRecord before filling it, so the cells of one call are gone after the next on
 * the same record. A return of 0 before the end of the input asks the caller to come back with
 * more text.
 */
#include "csv_reader.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Any record: quotes, line ends inside them, text after a closing quote.
size_t SplitRecordPlain(std::string_view text, bool at_end, char delimiter, size_t wanted,
                      CsvRecord &record)
{
    record.Clear();
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *p = begin;
    for (;;) {
        const bool keep = record.cells.size() < wanted;
        if (!keep) {
            // Past the wanted cells: on to the line end, unless a quote
            // comes first and may hide one.
            const char *line_end = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = line_end != nullptr ? line_end : end;
            if (std::memchr(p, '"', static_cast<size_t>(stop - p)) == nullptr) {
                // With wanted 2, the record a,b,c,d gets here with p at c and count 2; one
                // delimiter is left, so all_cells is 2 + 1 + 1 = 4. No quote lies before the line
                // end, so every delimiter counted does part two cells.
                record.all_cells = record.count + 1 + static_cast<size_t>(std::count(p, stop, delimiter));
                if (line_end == nullptr) {
                    if (!at_end) return 0;
                    return static_cast<size_t>(end - begin);
                }
                ++record.line_ends;
                return static_cast<size_t>(line_end + 1 - begin);
            }
        }
        std::string_view cell;
        const char *q = p;
        if (q < end && *q == '"') {
            // A quoted cell, and anything after its closing quote up to the
            // delimiter, taken as it stands.
            const char *open = ++q;
            bool doubled = false;
            for (;;) {
                q = static_cast<const char *>(std::memchr(q, '"', static_cast<size_t>(end - q)));
                // A quote as the last byte of a partial text may be the first half of a doubled
                // one, so more text is asked for; at the end of the input it closes the cell.
                if (q == nullptr || (q + 1 == end && !at_end)) {
                    if (!at_end) return 0;
                    // This cell's own line ends are added after its closing quote is found, so
                    // line_ends still leads to the line of the opening quote.
                    throw CsvError(record.line_ends, "a quoted cell that starts on this line is not closed");
                }
                if (q + 1 < end && q[1] == '"') {
                    doubled = true;
                    q += 2;
                    continue;
                }
                break;
            }
            record.line_ends += std::count(open, q, '\n');
            const char *after = q + 1;
            const char *stop = after;
            while (stop < end && *stop != delimiter && *stop != '\n') ++stop;
            if (stop == end && !at_end) return 0;
            const char *tail_end = stop;
            // Before a line end the \r belongs to the CRLF and is dropped; before a delimiter it
            // stays in the cell.
            if ((stop == end || *stop == '\n') && tail_end > after && tail_end[-1] == '\r') --tail_end;
            if (keep && (doubled || tail_end > after)) {
                // A deque keeps its strings in place when it grows at the end, which matters
                // because earlier cells are views of them. Strings left from earlier records are
                // used again first.
                if (record.unquoted_used == record.unquoted.size()) record.unquoted.emplace_back();
                std::string &copy = record.unquoted[record.unquoted_used++];
                copy.clear();
                // Copies the first quote of a pair and steps over the second, so a""b becomes a"b;
                // the text after the closing quote is then appended.
                for (const char *c = open; c < q; ++c) {
                    copy += *c;
                    if (*c == '"') ++c;
                }
                copy.append(after, tail_end);
                cell = copy;
            } else {
                cell = std::string_view(open, static_cast<size_t>(q - open));
            }
            q = stop;
        } else {
            while (q < end && *q != delimiter && *q != '\n') ++q;
            if (q == end && !at_end) return 0;
            const char *cell_end = q;
            if ((q == end || *q == '\n') && cell_end > p && cell_end[-1] == '\r') --cell_end;
            cell = std::string_view(p, static_cast<size_t>(cell_end - p));
        }
        ++record.count;
        record.all_cells = record.count;
        if (keep) record.cells.push_back(cell);
        // Reached with at_end set, as both branches above return 0 otherwise. The last record
        // needs no line end, and none is counted.
        if (q == end) {
            return static_cast<size_t>(end - begin);
        }
        if (*q == '\n') {
            ++record.line_ends;
            return static_cast<size_t>(q + 1 - begin);
        }
        p = q + 1;  // past the delimiter
    }
}

namespace {

// The bytes of interest in 16 bytes at `at`, one bit each: the delimiter, a
// line end or a quote.
#ifdef __SSE2__
inline unsigned Stops(const char *at, __m128i delimiter)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    // Equal bytes are 0xFF and movemask takes the top bit of each, so bit k stands for byte k:
    // stops at bytes 2 and 5 give 0x24.
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

}  // namespace

// Most records hold no quote: they are split in one pass that finds every
// delimiter and the line end 16 bytes at a time, and handed to the general
// splitter only if a quote turns up.
size_t SplitRecord(std::string_view text, bool at_end, char delimiter, size_t wanted,
                   CsvRecord &record)
{
    record.Clear();
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *cell = begin;
    // Cells past `wanted` are counted in all_cells but not stored. `cell` marks where the current
    // cell starts and moves past each delimiter.
    const auto stop_at = [&](const char *at) {
        // Returns 0 to go on, 1 at the line end, 2 for a quote.
        const char c = *at;
        if (c == '"') return 2;
        ++record.all_cells;
        if (c == '\n') {
            if (record.count < wanted) {
                const char *cell_end = at > cell && at[-1] == '\r' ? at - 1 : at;
                record.cells.emplace_back(cell, static_cast<size_t>(cell_end - cell));
                ++record.count;
            }
            return 1;
        }
        if (record.count < wanted) {
            record.cells.emplace_back(cell, static_cast<size_t>(at - cell));
            ++record.count;
        }
        cell = at + 1;
        return 0;
    };
    const char *at = begin;
#ifdef __SSE2__
    const __m128i wide_delimiter = _mm_set1_epi8(delimiter);
    for (; end - at >= 16; at += 16) {
        // The lowest bit comes first, so stop_at sees the stops in text order, as it must; `stops
        // - 1` clears the bit just handled, and 0x24 becomes 0x20.
        for (unsigned stops = Stops(at, wide_delimiter); stops != 0; stops &= stops - 1) {
            const char *stop = at + __builtin_ctz(stops);
            const int found = stop_at(stop);
            if (found == 1) {
                record.line_ends = 1;
                return static_cast<size_t>(stop + 1 - begin);
            }
            // Cells stored so far are dropped and split again. A quote inside an unquoted cell
            // also leads here, and SplitRecordPlain keeps it as an ordinary character.
            if (found == 2) return SplitRecordPlain(text, at_end, delimiter, wanted, record);
        }
    }
#endif
    // The last bytes, fewer than 16, or the whole text without SSE2: a 16-byte load here would
    // read past the end.
    for (; at < end; ++at) {
        const char c = *at;
        if (c != delimiter && c != '\n' && c != '"') continue;
        const int found = stop_at(at);
        if (found == 1) {
            record.line_ends = 1;
            return static_cast<size_t>(at + 1 - begin);
        }
        if (found == 2) return SplitRecordPlain(text, at_end, delimiter, wanted, record);
    }
    if (!at_end) return 0;
    // What follows the last delimiter is a cell even when it is empty: "a," has two cells.
    ++record.all_cells;
    if (record.count < wanted) {
        const char *cell_end = end > cell && end[-1] == '\r' ? end - 1 : end;
        record.cells.emplace_back(cell, static_cast<size_t>(cell_end - cell));
        ++record.count;
    }
    return text.size();
}
