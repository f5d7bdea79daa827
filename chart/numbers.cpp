#include "numbers.h"

#include <charconv>
#include <cmath>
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

}  // namespace

CellValue ParseCell(std::string_view cell, float &value)
{
    const std::string_view text = Trim(cell);
    for (std::string_view missing : {"", "null", "nan", "n/a"}) {
        if (SameIgnoringCase(text, missing)) {
            value = std::numeric_limits<float>::quiet_NaN();
            return CellValue::Missing;
        }
    }
    // from_chars takes no '+' sign; some exporters write one.
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    const char *end = digits.data() + digits.size();
    const std::from_chars_result read = std::from_chars(digits.data(), end, value);
    if (read.ec == std::errc::result_out_of_range) {
        return CellValue::OutOfRange;
    }
    if (read.ec != std::errc() || read.ptr != end) {
        return CellValue::NotANumber;
    }
    return CellValue::Number;
}

std::string FormatFloat(float value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string FormatFixed(double value, int decimals)
{
    char text[64];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc()) {
        return "0";
    }
    return std::string(text, written.ptr);
}
