// Worked cases of the chart rules, shared by the native tests and the tests
// of Ortavex.dll. Every row says where its expectation comes from.
#ifndef ORTAVEX_TESTS_CASES_H
#define ORTAVEX_TESTS_CASES_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace cases {

// As an expected result this matches any NaN, since SameResult ignores the payload.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// 200 * 2^25: box 200, quotient 2^25, where adding one box is lost to rounding.
constexpr float kHuge = 200.0f * 33554432.0f;
// -2^25 * 0.025, rounded: negative prices take the smallest box.
const float kHugeNegative = -33554432.0f * 0.025f;

// One test of a close against a reference. Both are divided by the box of the close, giving q and
// r, and a point needs q >= r + 1 or q <= r - 3, so a rise takes one box and a fall three. From 20
// to 18.5 the box is 0.5, r is 40 and q is 37, which is just a point.
struct PointCase {
    float reference;
    float close;
    bool point;
    const char *why;
};

inline const std::vector<PointCase> &PointCases()
{
    // The two huge rows rest on float spacing: at 2^25 neighbouring floats lie 4 apart, so 2^25 +
    // 1 rounds back to 2^25. On the negative side -2^25 + 1 is a tie, which goes to the even
    // neighbour, again -2^25.
    static const std::vector<PointCase> rows = {
        {10.0f, 10.5f, true, "box 0.5: q 21 >= r 20 + 1, exactly one box up"},
        {10.0f, 10.4f, false, "box 0.5: q 20.8 < 21, less than one box up"},
        {10.0f, 9.0f, false, "box 0.5: q 18 > r - 3 = 17, two boxes down"},
        {10.0f, 8.5f, true, "box 0.5: q 17 <= 17, exactly three boxes down"},
        {4.75f, 5.0f, false, "box from the close (0.5): q 10 < r 9.5 + 1; in the reference's box 0.25 it would rise"},
        {5.0f, 4.75f, false, "box 0.25 from the close: q 19, r 20, one box down only"},
        {0.85f, 0.95f, true, "box 0.1f: q rounds to 9.5, r to 8.5; no point if worked in double"},
        {1.15f, 0.85f, true, "box 0.1f: q and r - 3 both round to 8.5; no point if worked in double"},
        {kHuge, kHuge, true, "q = r = 2^25 and r + 1 rounds back to r: an unchanged close rises"},
        {kHugeNegative, kHugeNegative, true, "negative price, box 0.025: r + 1 is lost in rounding again"},
        {10.0f, 10.0f, false, "unchanged close at an ordinary price"},
        {kNaN, 10.0f, false, "NaN reference: every comparison is false"},
        {10.0f, kNaN, false, "NaN close: every comparison is false"},
        {10.0f, kInf, true, "+inf close: box 200, q = inf >= r + 1"},
        {10.0f, -kInf, true, "-inf close: box 0.025, q = -inf <= r - 3"},
        {kInf, 10.0f, true, "+inf reference: r - 3 = inf >= q"},
        {kInf, kInf, true, "q = inf >= inf + 1"},
        {0.0f, 0.025f, true, "box 0.025f: q 1 >= 0 + 1"},
        {-0.0f, 0.0f, false, "zero to zero: q 0 < 1"},
    };
    return rows;
}

// One expected point: the bar, what Ortav_Close writes, what Ortav_Volume writes.
struct Point {
    // Zero-based, and at least 1, because bar 0 only sets the reference.
    int32_t bar;
    // Must be the same float as the input close, as the two are compared by bits; hence 10.6f in
    // both places.
    float close;
    // Sum of the volumes after the previous point, or after bar 0, up to and including this bar.
    float volume;
};

struct WalkCase {
    const char *why;
    std::vector<float> close;
    // One entry for each close, or empty: the stream test then feeds zeros and leaves the sums
    // unchecked.
    std::vector<float> volume;
    // The complete list in ascending bar order, since the test compares its length and then entry
    // by entry; empty means no bar is a point.
    std::vector<Point> points;
};

inline const std::vector<WalkCase> &WalkCases()
{
    // The box is taken afresh from each close while the reference moves only at points. In the
    // infinity row, 5 follows a reference of inf, so r - 3 = inf >= 10; NaN then changes nothing
    // but the pending volume, and 7 gives q 14 >= 10 + 1 with volume 4 + 8 = 12.
    static const std::vector<WalkCase> rows = {
        {"box 0.5 throughout: up one box at bar 2, down three at bar 4; bar 7 only returns to "
         "the reference; bar 0's volume is never counted and bars 5-7's is dropped",
         {10, 10.2f, 10.5f, 9.5f, 9, 8.5f, 8, 9},
         {100, 1, 2, 4, 8, 16, 32, 64},
         {{2, 10.5f, 3}, {4, 9, 12}}},
        {"every bar a point: 19 is three boxes of 0.5 below 20.5, 22 three boxes of 1 above 19, "
         "19 six boxes of 0.5 below 22",
         {20.5f, 19, 22, 19},
         {7, 1, 2, 3},
         {{1, 19, 1}, {2, 22, 2}, {3, 19, 3}}},
        {"a constant series never moves", {7, 7, 7, 7, 7}, {1, 1, 1, 1, 1}, {}},
        {"closes at 200 * 2^25 are a point at every bar after bar 0",
         {kHuge, kHuge, kHuge, kHuge},
         {1, 2, 3, 4},
         {{1, kHuge, 2}, {2, kHuge, 3}, {3, kHuge, 4}}},
        {"a NaN first close: the reference never moves", {kNaN, 10, 20, 30}, {1, 1, 1, 1}, {}},
        {"a NaN close later is skipped and leaves the reference; its volume still adds up",
         {10, kNaN, 10.5f, 10.6f},
         {0, 5, 6, 1},
         {{2, 10.5f, 11}}},
        {"an infinite close is a point and the reference; the next close that is not NaN is "
         "a point again",
         {10, kInf, 5, kNaN, 7},
         {0, 1, 2, 4, 8},
         {{1, kInf, 1}, {2, 5, 2}, {4, 7, 12}}},
        {"a NaN volume makes the next point's sum NaN, then the sum starts again",
         {10, 10.5f, 11, 11.5f},
         {1, kNaN, 2, 3},
         {{1, 10.5f, kNaN}, {2, 11, 2}, {3, 11.5f, 3}}},
        {"pending volume starts at +0, so -0 volumes write +0",
         {10, 10.5f, 11},
         {5, -0.0f, -0.0f},
         {{1, 10.5f, 0.0f}, {2, 11, 0.0f}}},
        {"single-precision sums in bar order: 2^24 + 1 + 1 stays 2^24",
         {10, 10.1f, 10.2f, 10.6f},
         {0, 16777216, 1, 1},
         {{3, 10.6f, 16777216}}},
        {"single-precision sums in bar order: 1 + 1 + 2^24 is 2^24 + 2",
         {10, 10.1f, 10.2f, 10.6f},
         {0, 1, 1, 16777216},
         {{3, 10.6f, 16777218}}},
        {"negative volumes add like any other", {10, 10.5f, 10}, {0, -3, 1}, {{1, 10.5f, -3}}},
        {"one bar: nothing to test", {10}, {1}, {}},
    };
    return rows;
}

}  // namespace cases

#endif
