// The parts of ortavex-chart where a fault would hide in the end-to-end
// runs: number text both ways over every kind of float, and the bar limit,
// which no test file could reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bar_file.h"
#include "numbers.h"
#include "support/floats.h"
#include "support/series.h"

namespace {

TEST(Numbers, PrintedFloatsReadBackExactly)
{
    series::Random random(5);
    for (int i = 0; i < 2000000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random.Next());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const std::string text = FormatFloat(value);
        float back;
        const CellValue kind = ParseCell(text, back);
        if (std::isnan(value)) {
            ASSERT_EQ(kind, CellValue::Missing) << text;
        } else {
            ASSERT_EQ(kind, CellValue::Number) << text;
            ASSERT_EQ(Bits(back), Bits(value)) << text;
        }
    }
}

TEST(Numbers, CellsThatAreNoNumber)
{
    struct Row {
        const char *cell;
        CellValue kind;
    };
    const Row rows[] = {
        {"", CellValue::Missing},         {" NULL ", CellValue::Missing},
        {"nan", CellValue::Missing},      {"N/A", CellValue::Missing},
        {"12.3x", CellValue::NotANumber}, {"1,234", CellValue::NotANumber},
        {"0x10", CellValue::NotANumber},  {"+-1", CellValue::NotANumber},
        {"1e39", CellValue::OutOfRange},  {"+2.5", CellValue::Number},
        {" 7 ", CellValue::Number},
    };
    for (const Row &row : rows) {
        float value;
        EXPECT_EQ(ParseCell(row.cell, value), row.kind) << '"' << row.cell << '"';
    }
}

TEST(BarFile, MoreBarsThanTheLimit)
{
    const std::string path = testing::TempDir() + "big.csv";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("Date,Close,Volume\nd1,1,1\nd2,2,2\nd3,3,3\nd4,4,4\n", file);
    std::fclose(file);
    BarFileOptions options;
    options.max_bars = 3;
    BarFile bars;
    try {
        ReadBarFile(path, "big.csv", options, bars);
        FAIL() << "no error";
    } catch (const InputError &error) {
        EXPECT_STREQ(error.what(),
                     "big.csv:5: more than 3 bars; the module takes at most that many");
    }
    EXPECT_EQ(BarFileOptions().max_bars, 2147483647);
}

}  // namespace
