// The ladder and the point test, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pointseries.h"
#include "support/cases.h"
#include "support/floats.h"
#include "support/ladder.h"
#include "support/reference.h"

namespace {

TEST(BoxSize, EachBoundBelongsToTheRowAboveIt)
{
    float below_box = ladder::kFirstBox;
    for (const ladder::Row &row : ladder::Rows()) {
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

TEST(IsNewPoint, DecidedInSinglePrecision)
{
    // Points only because q and r are rounded to single precision; worked in
    // double (from the same floats or the decimals) neither is a point.
    EXPECT_TRUE(IsNewPoint(0.85f, 0.95f));
    EXPECT_TRUE(IsNewPoint(1.15f, 0.85f));
    // One ulp further from the reference and the rounding no longer helps.
    EXPECT_FALSE(IsNewPoint(0.85f, std::nextafter(0.95f, 0.0f)));
    EXPECT_FALSE(IsNewPoint(1.15f, std::nextafter(0.85f, 1.0f)));
}

}  // namespace
