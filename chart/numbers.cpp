/*
 * Turns the text of a price cell into a float, and numbers back into text, through from_chars and
 * to_chars, so that no locale can change the decimal point. ParseCell tries the common plain
 * decimal first; failing that, it trims the cell, has Classify judge it, and only for text that is
 * still no number tries the decimal-comma rewrite and then the words for a missing value.
 * ReadsBothWays is a separate question for the caller to ask about a cell. No state is kept
 * between calls, and a bad cell is reported by its CellValue.
 */
#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::string_view Trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds only the letters A to Z, byte by byte, so other UTF-8 text must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Expects trimmed text; the empty entry is what makes a blank cell a missing value.
bool IsMissingWord(std::string_view text)
{
    for (std::string_view missing : {"", "-", "na", "nan", "n/a", "#n/a", "null"}) {
        if (SameIgnoringCase(text, missing)) {
            return true;
        }
    }
    return false;
}

CellValue Classify(std::string_view text, float &value)
{
    // from_chars takes no '+' sign; some exporters write one.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    const char *end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so each outcome also needs the end
    // reached: "1e99" is out of range for a float, while "1e99x" and "12abc" are not numbers.
    if (read.ec == std::errc::result_out_of_range && read.ptr == end) {
        return CellValue::OutOfRange;
    }
    if (read.ec != std::errc() || read.ptr != end) {
        return CellValue::NotANumber;
    }
    if (std::isnan(value)) {
        return CellValue::Missing;
    }
    return std::isinf(value) ? CellValue::NotFinite : CellValue::Number;
}

// "1.234.567,89" as "1234567.89", and "85.354.400" as "85354400": dots
// only between groups of three digits before the comma. Returns false when the text is no such number.
bool FromDecimalComma(std::string_view text, char *out, size_t capacity, size_t &length)
{
    size_t comma = text.find(',');
    // Characters are copied, replaced or dropped but not added, so text shorter than the buffer
    // cannot overrun it.
    if (text.size() >= capacity || (comma != std::string_view::npos && text.find(',', comma + 1) != std::string_view::npos)) {
        return false;
    }
    if (comma == std::string_view::npos) {
        // Whole numbers grouped by dots alone: "85.354.400". One dot is a
        // decimal point, as some of these files write.
        if (std::count(text.begin(), text.end(), '.') < 2) return false;
        // Places the comma past the end, so every dot counts as a separator and no decimal point
        // is written.
        comma = text.size();
    }
    length = 0;
    size_t group = 0;
    bool grouped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i < comma && c == '.') {
            // The first group has one to three digits, later ones exactly three. "1.234,5" passes
            // with groups of 1 and 3 and becomes "1234.5"; "12.34,5" fails at the comma with a
            // group of 2.
            if ((grouped && group != 3) || group == 0 || group > 3) return false;
            grouped = true;
            group = 0;
            continue;
        }
        if (i == comma) {
            if (grouped && group != 3) return false;
            out[length++] = '.';
            continue;
        }
        if (i > comma && c == '.') return false;
        // A minus sign resets the count, so "-123.456,7" still starts with a group of three. Other
        // characters are copied too, for Classify to reject.
        group = c >= '0' && c <= '9' ? group + 1 : 0;
        out[length++] = c;
    }
    // Without a comma the last group has not been checked yet: "1.234.56" ends with two digits and
    // is refused.
    return comma < text.size() || group == 3;
}

}  // namespace

// `value` is meaningful only with Number or Missing; after another result it may be unset or hold
// a partly read number.
CellValue ParseCell(std::string_view cell, float &value, bool decimal_comma)
{
    // Most cells are plain decimals: digits first, nothing around; with
    // decimal commas, "12,5" is read as "12.5" in one pass.
    if (!cell.empty() && cell[0] >= '0' && cell[0] <= '9' && cell.size() < 64) {
        const char *text = cell.data();
        char plain[64];
        if (decimal_comma) {
            const void *comma = std::memchr(text, ',', cell.size());
            if (comma != nullptr) {
                std::memcpy(plain, text, cell.size());
                plain[static_cast<const char *>(comma) - text] = '.';
                text = plain;
            }
        }
        const char *end = text + cell.size();
        const std::from_chars_result read = std::from_chars(text, end, value);
        if (read.ec == std::errc() && read.ptr == end) {
            return CellValue::Number;
        }
    }
    const std::string_view text = Trim(cell);
    CellValue kind = Classify(text, value);
    if (kind == CellValue::NotANumber && decimal_comma) {
        char plain[128];
        size_t length;
        if (FromDecimalComma(text, plain, sizeof plain, length)) {
            kind = Classify(std::string_view(plain, length), value);
        }
    }
    if (kind == CellValue::NotANumber && IsMissingWord(text)) {
        kind = CellValue::Missing;
    }
    if (kind == CellValue::Missing) {
        // Text such as "-nan" or "nan(1)" can give a NaN with other bits; every missing value
        // leaves as the same one.
        value = std::numeric_limits<float>::quiet_NaN();
    }
    return kind;
}

bool ReadsBothWays(std::string_view cell, float &grouped)
{
    const std::string_view text = Trim(cell);
    const size_t dot = text.find('.');
    const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // In "-12.345" the sign is 1, the dot at 3 and the size 7: two digits before the dot, three
    // after, giving -12345. A sign and six digits at most fit the buffer.
    if (dot == std::string_view::npos || dot <= sign || dot - sign > 3 || text.size() != dot + 4) {
        return false;
    }
    char digits[8];
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        if (i >= sign && (text[i] < '0' || text[i] > '9')) return false;
        digits[length++] = text[i];
    }
    return Classify(std::string_view(digits, length), grouped) == CellValue::Number;
}

void AppendFloat(std::string &out, float value)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    // Plain digits wherever they stay reasonably short, so a volume of a
    // million reads as 1000000 and not 1e+06 to a simple parser; the fewest
    // digits that read back to the same float either way.
    const float magnitude = std::fabs(value);
    // Infinities fail the upper bound and take the scientific form, which to_chars writes as "inf"
    // or "-inf".
    const bool plain = magnitude == 0 || (magnitude >= 1e-5f && magnitude < 1e16f);
    char text[48];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    out.append(text, written.ptr);
}

std::string FormatFloat(float value)
{
    std::string text;
    AppendFloat(text, value);
    return text;
}

std::string FormatFixed(double value, int decimals)
{
    char text[64];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // A very large value, such as 1e300, has more digits in fixed form than the buffer holds;
    // to_chars then reports an error and the text becomes "0".
    if (written.ec != std::errc()) {
        return "0";
    }
    return std::string(text, written.ptr);
}
