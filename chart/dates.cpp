/*
 * Turns a date text into a sequence of numbers, year first, that compares element by element.
 * DateKey has Tokens cut the text into numbers and a month name, picks a layout from the tokens'
 * count, digits and separators, and appends whatever is left as the time. A lone number may go
 * through UnixTime and CivilDate instead. Apart from Unix times and plain counts, a key must pass
 * Exists to be returned; an empty vector means no date.
 */
#include "dates.h"

#include <cctype>
#include <string>

namespace {

int MonthNamed(std::string_view word)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // Three letters decide: "Sept" and "September" both give 9, and 0 means no month.
    if (word.size() < 3) return 0;
    std::string lower;
    for (char c : word.substr(0, 3)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int m = 0; m < 12; ++m) {
        if (lower == kMonths[m]) return m + 1;
    }
    return 0;
}

// One number or month name, in text order. The digit count tells 05 from 2005, which is how
// DateKey finds the year.
struct Token {
    int64_t value;
    size_t digits;  // 0 for a month name
    char before;  // the separator before it
};

// Year, month, day of a count of days since 1970-01-01, in the proleptic
// Gregorian calendar (eras of 400 years, counted from March).
std::vector<int64_t> CivilDate(int64_t days)
{
    // Day 0 moves to March 1 of year 0, so a leap day ends its year. Example: 12814 becomes
    // 732282, era 5, day_of_era 1797, year_of_era 4, day_of_year 336 and shifted_month 10, which
    // is January 31. January and February belong to the next calendar year, so (month <= 2) adds 1
    // and gives 2005.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {year_of_era + era * 400 + (month <= 2), month, day};
}

// 1107163800 seconds are day 12814 and 34200 seconds: 2005, 1, 31, 9, 30, 0. Milliseconds add a
// seventh number. The divisions need a count that is not negative, which holds because Tokens
// reads digits without a sign.
std::vector<int64_t> UnixTime(int64_t count, bool milliseconds)
{
    const int64_t seconds = milliseconds ? count / 1000 : count;
    std::vector<int64_t> key = CivilDate(seconds / 86400);
    const int64_t in_day = seconds % 86400;
    key.insert(key.end(), {in_day / 3600, in_day / 60 % 60, in_day % 60});
    if (milliseconds) key.push_back(count % 1000);
    return key;
}

// A key whose month, day or time of day cannot be: 2015-13-45, 10:75.
bool Exists(const std::vector<int64_t> &key)
{
    // The limits line up with the key: year, month, day, hour, minute, second. The loop starts at
    // 1, so the year is not checked, nor is anything after the seconds.
    static const int64_t kMost[] = {INT64_MAX, 12, 31, 24, 59, 60};
    for (size_t k = 1; k < key.size() && k < 6; ++k) {
        if (key[k] > kMost[k] || (k <= 2 && key[k] < 1)) return false;
    }
    return true;
}

// The numbers and the month name of a date text; `meridiem` is 'A' or 'P'
// after AM or PM, else 0.
std::vector<Token> Tokens(std::string_view text, int &month_name, char &meridiem)
{
    meridiem = 0;
    std::vector<Token> tokens;
    char separator = ' ';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c)) {
            int64_t value = 0;
            size_t digits = 0;
            for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
                // 18 digits fit in int64_t; further ones are counted in `digits` but left out of
                // the value, so it cannot overflow.
                if (digits < 18) value = value * 10 + (text[i] - '0');
            }
            tokens.push_back({value, digits, separator});
            separator = ' ';
        } else if (std::isalpha(c)) {
            const size_t start = i;
            while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
            const int month = MonthNamed(text.substr(start, i - start));
            // The caller must set month_name to 0 first. A second month name falls through to the
            // last branch, which rejects the text.
            if (month != 0 && month_name == 0) {
                month_name = month;
                tokens.push_back({month, 0, separator});
            } else if (i - start == 2 && std::tolower(static_cast<unsigned char>(text[i - 1])) == 'm' &&
                       (std::tolower(c) == 'a' || std::tolower(c) == 'p')) {
                meridiem = static_cast<char>(std::toupper(c));
            } else if (i - start > 2) {
                return {};  // a word that is no month; "T" between date and time is fine
            }
        } else {
            // The last separator of a run wins: in "31, 2005" the space replaces the comma.
            separator = static_cast<char>(c);
            ++i;
        }
    }
    return tokens;
}

// The order the numbers of a slash date show by themselves, if any.
std::optional<SlashOrder> OrderShown(const std::vector<Token> &tokens, int month_name)
{
    if (month_name != 0 || tokens.size() < 3 || tokens[1].before != '/' || tokens[0].digits == 4) {
        return std::nullopt;
    }
    // 25/12/2005 shows day first and 12/25/2005 month first; 05/06/2005 and 13/14/2005 show
    // neither.
    if (tokens[0].value > 12 && tokens[0].value <= 31 && tokens[1].value <= 12) return SlashOrder::DayFirst;
    if (tokens[1].value > 12 && tokens[1].value <= 31 && tokens[0].value <= 12) return SlashOrder::MonthFirst;
    return std::nullopt;
}

}  // namespace

std::optional<SlashOrder> SlashOrderShown(std::string_view text)
{
    int month_name = 0;
    char meridiem;
    return OrderShown(Tokens(text, month_name, meridiem), month_name);
}

std::vector<int64_t> DateKey(std::string_view text, SlashOrder order)
{
    int month_name = 0;
    char meridiem;
    const std::vector<Token> tokens = Tokens(text, month_name, meridiem);
    if (tokens.empty()) return {};
    std::vector<int64_t> key;
    if (tokens.size() == 1 && month_name == 0) {
        const Token &only = tokens[0];
        if (only.digits == 8) {  // 20050131
            std::vector<int64_t> ymd = {only.value / 10000, only.value / 100 % 100, only.value % 100};
            // Eight digits that make no date give an empty key; they are not kept as a count.
            return Exists(ymd) ? ymd : std::vector<int64_t>();
        }
        if (only.digits >= 9 && only.digits <= 14) return UnixTime(only.value, only.digits >= 12);
        return {only.value};  // a year, or a count
    }
    size_t rest = 0;
    if (month_name != 0) {
        // "Jan 31, 2005", "31-Jan-2005", "2005 Jan 31"
        int64_t year = -1, day = -1;
        for (size_t k = 0; k < tokens.size() && k < 3; ++k) {
            if (tokens[k].digits == 0) continue;
            // The four-digit number is the year wherever it stands, and the other is the day. A
            // year of two digits is not taken here, so 31-Jan-05 gives no key.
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
        // 05 becomes 2005, 69 becomes 2069 and 70 becomes 1970.
        if (tokens[2].digits == 2) year += year < 70 ? 2000 : 1900;
        const std::optional<SlashOrder> shown = OrderShown(tokens, month_name);
        // What the numbers show beats the caller's order: 13/01/2005 is day first even under
        // MonthFirst.
        const bool month_first = tokens[1].before == '/' &&
                                 (shown ? *shown : order) == SlashOrder::MonthFirst;
        key = {year, month_first ? tokens[0].value : tokens[1].value,
               month_first ? tokens[1].value : tokens[0].value};
        rest = 3;
    } else {
        return {};
    }
    // For 2005-01-31 09:30 rest is 3, so 9 and 30 join the key.
    for (size_t k = rest; k < tokens.size(); ++k) key.push_back(tokens[k].value);
    if (meridiem != 0 && key.size() > 3) {
        if (key[3] < 1 || key[3] > 12) return {};
        // 1 PM gives 1 + 12 = 13 and 12 PM gives 0 + 12 = 12.
        key[3] = key[3] % 12 + (meridiem == 'P' ? 12 : 0);  // 12:05 AM is 00:05
    }
    return Exists(key) ? key : std::vector<int64_t>();
}
