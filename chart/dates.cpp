#include "dates.h"

#include <cctype>
#include <string>

namespace {

int MonthNamed(std::string_view word)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3) return 0;
    std::string lower;
    for (char c : word.substr(0, 3)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int m = 0; m < 12; ++m) {
        if (lower == kMonths[m]) return m + 1;
    }
    return 0;
}

struct Token {
    int64_t value;
    size_t digits;  // 0 for a month name
    char before;  // the separator before it
};

}  // namespace

std::vector<int64_t> DateKey(std::string_view text)
{
    std::vector<Token> tokens;
    int month_name = 0;
    char separator = ' ';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c)) {
            int64_t value = 0;
            size_t digits = 0;
            for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
                if (digits < 18) value = value * 10 + (text[i] - '0');
            }
            tokens.push_back({value, digits, separator});
            separator = ' ';
        } else if (std::isalpha(c)) {
            const size_t start = i;
            while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
            const int month = MonthNamed(text.substr(start, i - start));
            if (month != 0 && month_name == 0) {
                month_name = month;
                tokens.push_back({month, 0, separator});
            } else if (i - start > 1 && !(i - start == 2 && (text[start] == 'A' || text[start] == 'P' ||
                                                              text[start] == 'a' || text[start] == 'p'))) {
                // A word that is no month, "T" between date and time, or AM/PM.
                if (i - start > 2) return {};
            }
        } else {
            separator = static_cast<char>(c);
            ++i;
        }
    }
    if (tokens.empty()) return {};
    std::vector<int64_t> key;
    if (tokens.size() == 1 && month_name == 0) {
        const Token &only = tokens[0];
        if (only.digits == 8) {  // 20050131
            return {only.value / 10000, only.value / 100 % 100, only.value % 100};
        }
        return {only.value};  // a year, or a count of seconds
    }
    size_t rest = 0;
    if (month_name != 0) {
        // "Jan 31, 2005", "31-Jan-2005", "2005 Jan 31"
        int64_t year = -1, day = -1;
        for (size_t k = 0; k < tokens.size() && k < 3; ++k) {
            if (tokens[k].digits == 0) continue;
            if (tokens[k].digits == 4 && year < 0) year = tokens[k].value;
            else if (day < 0) day = tokens[k].value;
            rest = k + 1;
        }
        if (year < 0 || day < 0) return {};
        key = {year, month_name, day};
    } else if (tokens[0].digits == 4 && tokens.size() >= 2) {
        key = {tokens[0].value, tokens[1].value};
        rest = 2;
        if (tokens.size() >= 3) key.push_back(tokens[2].value), rest = 3;
    } else if (tokens.size() >= 3 && (tokens[2].digits == 4 || tokens[2].digits == 2)) {
        int64_t year = tokens[2].value;
        if (tokens[2].digits == 2) year += year < 70 ? 2000 : 1900;
        const bool month_first = tokens[1].before == '/' && tokens[0].value <= 12;
        key = {year, month_first ? tokens[0].value : tokens[1].value,
               month_first ? tokens[1].value : tokens[0].value};
        rest = 3;
    } else {
        return {};
    }
    for (size_t k = rest; k < tokens.size(); ++k) key.push_back(tokens[k].value);
    return key;
}
