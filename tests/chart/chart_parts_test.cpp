// The parts of ortavex-chart where a fault would hide in the end-to-end
// runs: number text both ways over every kind of float, and the bar limit,
// which no test file could reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bar_file.h"
#include "csv_reader.h"
#include "dates.h"
#include "numbers.h"
#include "support/floats.h"
#include "support/series.h"

namespace {

TEST(Numbers, PrintedFloatsReadBackExactly)
{
    // The seed is fixed, so a failure comes back on every run with the same values.
    series::Random random(5);
    for (int i = 0; i < 2000000; ++i) {
        // Random bit patterns, not random numbers, spread the samples over the whole exponent
        // range, so denormals, NaNs and both signs turn up.
        const uint32_t bits = static_cast<uint32_t>(random.Next());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const std::string text = FormatFloat(value);
        float back;
        const CellValue kind = ParseCell(text, back);
        if (std::isnan(value)) {
            // A NaN's payload is not in its text, so the only promise is that it reads back as a
            // missing cell.
            ASSERT_EQ(kind, CellValue::Missing) << text;
        } else {
            ASSERT_EQ(kind, CellValue::Number) << text;
            // Bits are compared because == would accept 0 for -0, and the sign of zero has to
            // survive the trip.
            ASSERT_EQ(Bits(back), Bits(value)) << text;
            // Plain digits from 0.00001 to below 1e16, the exponent form outside.
            const float magnitude = std::fabs(value);
            // Zero lies below 1e-5 but prints as plain "0", so it needs its own clause. 9.99e-6
            // falls outside the range and must carry an 'e'.
            const bool plain = std::isinf(value) || magnitude == 0 || (magnitude >= 1e-5f && magnitude < 1e16f);
            ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
        }
    }
}

TEST(Numbers, PlainDigitsWhereTheyStayShort)
{
    // Whole numbers print the float's exact value, not the literal's: floats near 123456789 lie 8
    // apart, so it is stored and shown as 123456792.
    const struct {
        float value;
        const char *text;
    } rows[] = {
        {1000000, "1000000"},       {5e9f, "5000000000"},       {16777216, "16777216"},
        {123456789.f, "123456792"}, {1e15f, "999999986991104"}, {0.25f, "0.25"},
        {0.1f, "0.1"},              {-2.5f, "-2.5"},            {1234.5677f, "1234.5677"},
        {1e-5f, "0.00001"},         {1.5e-5f, "0.000015"},      {0, "0"},
        {-0.0f, "-0"},              {9.99e-6f, "9.99e-06"},     {1e16f, "1e+16"},
        {3e38f, "3e+38"},           {1e-45f, "1e-45"},          {-1e20f, "-1e+20"},
        {INFINITY, "inf"},          {-INFINITY, "-inf"},        {NAN, "NaN"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(FormatFloat(row.value), row.text);
    }
}

TEST(Numbers, CellsThatAreNoNumber)
{
    struct Row {
        const char *cell;
        bool decimal_comma;
        CellValue kind;
        float value;  // for numbers
    };
    // With a decimal comma, dots group thousands and must be followed by three digits: "1.234,5"
    // is 1234.5, while "1.23,5" is refused. A lone dot that cannot be grouping, as in "1.5", still
    // reads as a decimal point. "1e39" is well formed but above the largest float, about 3.4e38,
    // so it gets a kind of its own.
    const Row rows[] = {
        {"", false, CellValue::Missing, 0},           {" NULL ", false, CellValue::Missing, 0},
        {"nan", false, CellValue::Missing, 0},        {"N/A", false, CellValue::Missing, 0},
        {"NA", false, CellValue::Missing, 0},         {"#N/A", false, CellValue::Missing, 0},
        {"-", false, CellValue::Missing, 0},          {"nan(123)", false, CellValue::Missing, 0},
        {"-nan", false, CellValue::Missing, 0},       {"inf", false, CellValue::NotFinite, 0},
        {"-Infinity", false, CellValue::NotFinite, 0}, {"12.3x", false, CellValue::NotANumber, 0},
        {"1,234", false, CellValue::NotANumber, 0},   {"0x10", false, CellValue::NotANumber, 0},
        {"+-1", false, CellValue::NotANumber, 0},     {"--1", false, CellValue::NotANumber, 0},
        {"1e39", false, CellValue::OutOfRange, 0},    {"+2.5", false, CellValue::Number, 2.5f},
        {" 7 ", false, CellValue::Number, 7},         {"12,5", true, CellValue::Number, 12.5f},
        {" -12,5 ", true, CellValue::Number, -12.5f}, {"1.234,5", true, CellValue::Number, 1234.5f},
        {"85.354.400", true, CellValue::Number, 85354400}, {"1.5", true, CellValue::Number, 1.5f},
        {"1.23,5", true, CellValue::NotANumber, 0},   {"1,2,3", true, CellValue::NotANumber, 0},
        {"1.234.56", true, CellValue::NotANumber, 0}, {"12,5", false, CellValue::NotANumber, 0},
    };
    for (const Row &row : rows) {
        float value = 0;
        EXPECT_EQ(ParseCell(row.cell, value, row.decimal_comma), row.kind) << '"' << row.cell << '"';
        // Only numbers have a value to compare; for the other kinds the test leaves the output
        // unchecked.
        if (row.kind == CellValue::Number) {
            EXPECT_EQ(value, row.value) << '"' << row.cell << '"';
        }
    }
}

TEST(Dates, EveryFormatInOrder)
{
    // Each row: a text and the key it stands for.
    const struct {
        const char *text;
        // The key runs from year down to milliseconds and holds just the parts the text gives; an
        // empty key means no date. Ten digits count as Unix seconds and thirteen as milliseconds:
        // 1104541199123 is 3599.123 seconds past 1104537600, hence 0:59:59 and 123.
        std::vector<int64_t> key;
    } rows[] = {
        {"2005-01-31", {2005, 1, 31}},          {"2005/01/31 09:30", {2005, 1, 31, 9, 30}},
        {"20050131", {2005, 1, 31}},            {"31.01.2005", {2005, 1, 31}},
        {"01/31/2005", {2005, 1, 31}},          {"31/01/2005", {2005, 1, 31}},
        {"Jan 31, 2005", {2005, 1, 31}},        {"31-Jan-2005", {2005, 1, 31}},
        {"2005-01-31T16:00:00", {2005, 1, 31, 16, 0, 0}},
        {"2005-01-31 02:30 PM", {2005, 1, 31, 14, 30}}, {"2005-01-31 12:05 am", {2005, 1, 31, 0, 5}},
        // Unix time: `date -u -d @1104537600` is 2005-01-01 00:00:00.
        {"1104537600", {2005, 1, 1, 0, 0, 0}},  {"1104541199123", {2005, 1, 1, 0, 59, 59, 123}},
        {"951782400", {2000, 2, 29, 0, 0, 0}},  // a leap day
        {"2015", {2015}},                       {"2015-06", {2015, 6}},
        {"someday", {}},                        {"", {}},
        // Months, days and times that do not exist.
        {"2015-13-45", {}},                     {"20151301", {}},
        {"2015-06-00", {}},                     {"2005-01-31 10:75", {}},
        {"2005-01-31 13:00 PM", {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(DateKey(row.text), row.key) << row.text;
    }
    // Vectors compare element by element and a prefix sorts first, so {2015} comes before {2015,
    // 1, 2}.
    EXPECT_LT(DateKey("2015"), DateKey("2015-01-02"));
}

TEST(Dates, SlashesReadInTheFilesOrder)
{
    // Both numbers could be a month here, so the order decides; month first is the default.
    EXPECT_EQ(DateKey("01/02/2005"), (std::vector<int64_t>{2005, 1, 2}));
    EXPECT_EQ(DateKey("01/02/2005", SlashOrder::DayFirst), (std::vector<int64_t>{2005, 2, 1}));
    // A date that shows its order is read so whatever the file's.
    EXPECT_EQ(DateKey("13/02/2005"), (std::vector<int64_t>{2005, 2, 13}));
    // 13 cannot be a month, which overrides the day-first order passed in.
    EXPECT_EQ(DateKey("02/13/2005", SlashOrder::DayFirst), (std::vector<int64_t>{2005, 2, 13}));
    EXPECT_EQ(SlashOrderShown("13/01/2005"), SlashOrder::DayFirst);
    EXPECT_EQ(SlashOrderShown("01/13/2005 09:30"), SlashOrder::MonthFirst);
    // Nothing is shown when both numbers are 12 or less, nor below when the year leads.
    EXPECT_EQ(SlashOrderShown("01/02/2005"), std::nullopt);
    EXPECT_EQ(SlashOrderShown("2005/01/13"), std::nullopt);
}

TEST(CsvReader, FastPathMatchesThePlainSplitter)
{
    series::Random random(11);
    // So small an alphabet makes quotes, delimiters and line ends meet often, which is where two
    // splitters would part ways. The braces add no terminating zero, so sizeof is the number of
    // characters.
    const char alphabet[] = {'a', '1', '.', ',', ';', '\t', '"', '\r', '\n', ' '};
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        const size_t length = random.Next() % 48;
        for (size_t i = 0; i < length; ++i) text += alphabet[random.Next() % sizeof alphabet];
        // The index stays within 0 to 2, so the literal's terminating zero is never picked.
        const char delimiter = ",;\t"[random.Next() % 3];
        const size_t wanted = 1 + random.Next() % 6;
        const bool at_end = random.Next() % 2;
        CsvRecord fast, plain;
        size_t fast_length = 0, plain_length = 0;
        // Throwing is one of the results to compare. Each splitter has its own try block, so a
        // throw from the first does not skip the second.
        bool fast_threw = false, plain_threw = false;
        try {
            fast_length = SplitRecord(text, at_end, delimiter, wanted, fast);
        } catch (const CsvError &) {
            fast_threw = true;
        }
        try {
            plain_length = SplitRecordPlain(text, at_end, delimiter, wanted, plain);
        } catch (const CsvError &) {
            plain_threw = true;
        }
        // to_string takes the delimiter as an integer, so a comma shows as 44 and a tab as 9.
        const std::string shown = "text \"" + text + "\" delimiter " + std::to_string(delimiter) +
                                  " wanted " + std::to_string(wanted) + " at_end " + std::to_string(at_end);
        ASSERT_EQ(fast_threw, plain_threw) << shown;
        if (fast_threw) continue;
        ASSERT_EQ(fast_length, plain_length) << shown;
        // With a length of 0 from both, the records are not compared.
        if (fast_length == 0) continue;
        ASSERT_EQ(fast.count, plain.count) << shown;
        ASSERT_EQ(fast.all_cells, plain.all_cells) << shown;
        ASSERT_EQ(fast.line_ends, plain.line_ends) << shown;
        ASSERT_EQ(fast.cells, plain.cells) << shown;
    }
}

TEST(BarFile, MoreBarsThanTheLimit)
{
    const std::string path = testing::TempDir() + "big.csv";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("Date,Close,Volume\nd1,1,1\nd2,2,2\nd3,3,3\nd4,4,4\n", file);
    // Closing flushes the buffered text, which must be in the file before it is read.
    std::fclose(file);
    BarFileOptions options;
    options.max_bars = 3;
    BarFile bars;
    try {
        // The second argument is the name the message starts with, so the expected text does not
        // depend on the temporary directory.
        ReadBarFile(path, "big.csv", options, bars);
        FAIL() << "no error";
    } catch (const InputError &error) {
        EXPECT_STREQ(error.what(),
                     "big.csv:5: more than 3 bars; the module takes at most that many");
    }
    // The default is the largest int32_t, the type in which the entries take their count.
    EXPECT_EQ(BarFileOptions().max_bars, 2147483647);
}

}  // namespace
