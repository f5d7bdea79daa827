// The ladder and the point test, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pointseries.h"
#include "support/cases.h"
#include "support/floats.h"
#include "support/reference.h"

namespace {

struct LadderRow {
    float from;  // the row's lower bound, itself in the row
    float box;
};

// The ladder as published: each bound starts a row; the box sizes 0.025, 0.05
// and 0.1 are the floats nearest those decimals.
const std::vector<LadderRow> kLadder = {
    {0.25f, 0.05f}, {0.5f, 0.1f},   {1, 0.25f},    {5, 0.5f},      {20, 1},        {100, 2},
    {200, 5},       {500, 10},      {1000, 20},    {2000, 50},     {5000, 100},    {10000, 200},
};

TEST(BoxSize, EachBoundBelongsToTheRowAboveIt)
{
    float below_box = 0.025f;
    for (const LadderRow &row : kLadder) {
        const float just_below = std::nextafter(row.from, 0.0f);
        EXPECT_EQ(BoxSize(row.from), row.box) << "at " << row.from;
        EXPECT_EQ(BoxSize(std::nextafter(row.from, INFINITY)), row.box) << "above " << row.from;
        EXPECT_EQ(BoxSize(just_below), below_box) << "just below " << row.from;
        below_box = row.box;
    }
}

TEST(BoxSize, OutsideTheLadder)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float price;
        float box;
    } rows[] = {
        {0.0f, 0.025f},     {-0.0f, 0.025f},  {-5.0f, 0.025f},   {-kInf, 0.025f},
        {FromBits(1), 0.025f},                // smallest denormal
        {kInf, 200.0f},     {3.4028235e38f, 200.0f},
        {std::numeric_limits<float>::quiet_NaN(), 200.0f},
        {FromBits(0xFF800001u), 200.0f},      // a negative signalling NaN
    };
    for (const auto &row : rows) {
        EXPECT_EQ(BoxSize(row.price), row.box) << Describe(row.price);
    }
}

TEST(BoxSize, SmallBoxesAreTheNearestFloats)
{
    EXPECT_EQ(BoxSize(0.1f), static_cast<float>(0.025));
    EXPECT_EQ(BoxSize(0.3f), static_cast<float>(0.05));
    EXPECT_EQ(BoxSize(0.7f), static_cast<float>(0.1));
}

TEST(IsNewPoint, WorkedCases)
{
    for (const cases::PointCase &row : cases::PointCases()) {
        EXPECT_EQ(IsNewPoint(row.reference, row.close), row.point) << row.why;
    }
}

TEST(IsNewPoint, DoubleArithmeticWouldDecideOtherwise)
{
    // The two rounding-sensitive rows are points only in single precision.
    const auto in_double = [](double reference, double close, double box) {
        const double q = close / box, r = reference / box;
        return q >= r + 1 || r - 3 >= q;
    };
    EXPECT_FALSE(in_double(0.85, 0.95, 0.1));
    EXPECT_FALSE(in_double(1.15, 0.85, 0.1));
    EXPECT_FALSE(in_double(0.85f, 0.95f, 0.1f));
    EXPECT_FALSE(in_double(1.15f, 0.85f, 0.1f));
    EXPECT_TRUE(IsNewPoint(0.85f, 0.95f));
    EXPECT_TRUE(IsNewPoint(1.15f, 0.85f));
}

}  // namespace
