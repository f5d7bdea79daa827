// Every road through the walks (one division a bar, the quiet interval, the
// lanes, the dense groups, and the per-stretch choice, on every vector unit
// the CPU has) against the plain rules, bit for bit, on series built to
// break them: every kind of series, lengths about each block size with every
// small tail, unaligned starts, and results stored over either input. The
// quiet interval's ends are checked float by float.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "pointseries.h"
#include "support/floats.h"
#include "support/reference.h"
#include "support/series.h"

extern "C" {
#include "quiet_interval.h"
}

namespace {

struct Road {
    WalkPath path;
    VectorUnit unit;
};

std::string Name(Road road)
{
    static const char *const kPaths[] = {"plain", "scalar", "interval", "lanes", "dense", "held", "chosen"};
    static const char *const kUnits[] = {"none", "sse2", "avx2"};
    return std::string(kPaths[road.path]) + "/" + kUnits[road.unit];
}

// Each road once per vector unit it uses (the one-division walk uses none).
std::vector<Road> FastRoads()
{
    std::vector<Road> roads = {{kWalkScalar, kUnitNone}};
    for (int u = kUnitNone; u < kUnitCount; ++u) {
        const VectorUnit unit = static_cast<VectorUnit>(u);
        if (!VectorUnitAvailable(unit)) {
            continue;
        }
        roads.push_back({kWalkInterval, unit});
        roads.push_back({kWalkChosen, unit});
        if (unit != kUnitNone) {
            roads.push_back({kWalkLanes, unit});
            roads.push_back({kWalkDense, unit});
            roads.push_back({kWalkHeld, unit});
        }
    }
    return roads;
}

enum class Layout { Separate, OverClose, OverVolume };

// Runs one road from a sentinel-filled result (or over an input) and
// compares every element with the plain walk's, reporting the first
// differences with everything needed to rebuild the case.
::testing::AssertionResult SameAsPlain(Road road, bool volume, const series::Bars &bars,
                                       size_t offset, const std::string &params,
                                       Layout layout = Layout::Separate)
{
    const int32_t count = static_cast<int32_t>(bars.close.size() - offset);
    std::vector<float> close(bars.close.begin() + offset, bars.close.end());
    std::vector<float> vol(bars.volume.begin() + offset, bars.volume.end());
    std::vector<float> own(count, Sentinel());
    std::vector<float> &target = layout == Layout::OverClose ? close
                                 : layout == Layout::OverVolume ? vol
                                                                : own;
    std::vector<float> expected = target;
    if (volume) {
        VolumePointsVia(kWalkPlain, kUnitNone, close.data(), vol.data(), count, expected.data());
        VolumePointsVia(road.path, road.unit, close.data(), vol.data(), count, target.data());
    } else {
        ClosePointsVia(kWalkPlain, kUnitNone, close.data(), count, expected.data());
        ClosePointsVia(road.path, road.unit, close.data(), count, target.data());
    }
    std::string report;
    int wrong = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!SameResult(expected[i], target[i]) && wrong++ < 4) {
            report += "\n  bar " + std::to_string(i) + " (close " +
                      Describe(bars.close[offset + i]) + "): plain " + Describe(expected[i]) +
                      ", " + Name(road) + " " + Describe(target[i]);
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    static const char *const kLayouts[] = {"", " result over close", " result over volume"};
    return ::testing::AssertionFailure()
           << Name(road) << (volume ? " volume" : " close") << " walk," << kLayouts[int(layout)]
           << " " << params << " offset=" << offset << ": " << wrong << " bars differ" << report;
}

// Lengths about each block size of the code under test: the shortest block
// and twice it, one longest block, several, and some between, each with ten
// different tails.
std::vector<int32_t> Lengths()
{
    std::vector<int32_t> lengths = {1, 2, 3, 7, 8, 9, 17, 33, 100, 1024};
    for (VectorUnit unit : {kUnitSse2, kUnitAvx2}) {
        const int32_t block = LaneBlockBars(unit);
        if (block == 0 || !VectorUnitAvailable(unit)) {
            continue;
        }
        const int32_t least = LaneLeastBars(unit);
        for (int32_t base : {least, 2 * least, block / 12, block / 4, block, 2 * block + 1}) {
            for (int32_t tail = 0; tail < 10; ++tail) {
                lengths.push_back(base + tail);
            }
        }
        lengths.push_back(3 * block + 1000);
    }
    return lengths;
}

TEST(WalkPaths, SameBitsAsThePlainRules)
{
    const std::vector<Road> roads = FastRoads();
    uint64_t seed = 0;
    for (series::Kind kind : series::kKinds) {
        for (int32_t length : Lengths()) {
            const series::Params params{kind, ++seed, length + 3};
            const series::Bars bars = series::Make(params);
            const size_t offset = seed % 4;  // unaligned starts
            for (Road road : roads) {
                for (bool volume : {false, true}) {
                    ASSERT_TRUE(SameAsPlain(road, volume, bars, offset, params.Text()));
                }
            }
        }
    }
}

TEST(WalkPaths, ResultStoredOverAnInputOnSeveralBlocks)
{
    int32_t longest = 5000;
    for (VectorUnit unit : {kUnitSse2, kUnitAvx2}) {
        if (VectorUnitAvailable(unit) && 3 * LaneBlockBars(unit) + 77 > longest) {
            longest = 3 * LaneBlockBars(unit) + 77;
        }
    }
    uint64_t seed = 500;
    for (series::Kind kind : series::kKinds) {
        const series::Params params{kind, ++seed, longest};
        const series::Bars bars = series::Make(params);
        for (Road road : FastRoads()) {
            EXPECT_TRUE(SameAsPlain(road, false, bars, 0, params.Text(), Layout::OverClose));
            EXPECT_TRUE(SameAsPlain(road, true, bars, 0, params.Text(), Layout::OverClose));
            EXPECT_TRUE(SameAsPlain(road, true, bars, 0, params.Text(), Layout::OverVolume));
        }
    }
}

// Where points come hundreds of bars apart, the volume walk notes a batch of
// them and sums the stretches between them side by side, a vector lane to a
// run of stretches, each lane resting when it has less than a group left.
// Stretches from one bar to thousands, in runs of either, make the lanes
// rest in every order and put several points in one group; volumes salted
// with NaN, infinities and both zeros catch a sum started from the wrong
// value or in the wrong order. The last two series have a few points tens
// of thousands of bars apart, a lane to a point or two, and a long tail.
TEST(WalkPaths, FarApartPointsSummedSideBySide)
{
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        const bool sparse = seed > 3;
        series::Random random(seed * 7919);
        series::Bars bars;
        float price = 40.5f;
        int32_t until_point = 0;
        while (bars.close.size() < (sparse ? 400000u : 160000u)) {
            if (until_point-- <= 0) {
                price = random.Below(2) ? price + 2.25f : price - 3.5f;  // a point
                price = price < 21 || price > 99 ? 60.5f : price;
                const bool short_run = random.Below(8) == 0;
                until_point = static_cast<int32_t>(
                    sparse      ? 2000 + random.Below(40000)
                    : short_run ? random.Below(4)
                                : random.Below(random.Below(2) ? 600 : 4000));
            }
            bars.close.push_back(price + static_cast<float>(random.Unit() * 0.5));
            bars.volume.push_back(random.Below(64) == 0 ? series::SpecialValue(random)
                                                        : series::RandomVolume(random, false));
        }
        const std::string params = "far-apart points, seed " + std::to_string(seed);
        for (Road road : FastRoads()) {
            if (road.path != kWalkInterval && road.path != kWalkChosen) {
                continue;
            }
            for (size_t offset : {size_t{0}, size_t{3}}) {
                EXPECT_TRUE(SameAsPlain(road, true, bars, offset, params));
            }
            EXPECT_TRUE(SameAsPlain(road, true, bars, 0, params, Layout::OverClose));
            EXPECT_TRUE(SameAsPlain(road, true, bars, 0, params, Layout::OverVolume));
        }
    }
}

// Busy stretches between quiet ones (series::QuietAndBusy): the volume walk
// notes the few points of each quiet stretch and makes its long sums later,
// side by side with other quiet stretches' (a list of 32, made when full),
// each sum still open at a quiet stretch's end going on to the first point
// after it. Quiet stretches of a few thousand bars to several blocks (where
// the next one takes the open sum over), and some that hold points every
// few hundred bars after all.
TEST(WalkPaths, QuietStretchesBetweenBusyOnesSummedLater)
{
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        const series::Bars bars = series::QuietAndBusy(seed, 900000);
        const std::string params = "busy and quiet stretches, seed " + std::to_string(seed);
        for (Road road : FastRoads()) {
            if (road.path != kWalkChosen) {
                continue;
            }
            for (Layout layout : {Layout::Separate, Layout::OverClose, Layout::OverVolume}) {
                EXPECT_TRUE(SameAsPlain(road, true, bars, seed, params, layout));
            }
        }
    }
}

// Steady trends between swinging stretches and ones pulled back to a level
// (series::Trends): the lanes meet the true walk late on a trend, and the
// look before a block finds a level's swings quiet; the walk leaves each
// for a while, then tries it again.
TEST(WalkPaths, TrendsWhereLanesMeetLateAndLevelsThatLookQuiet)
{
    for (uint64_t seed = 1; seed <= 2; ++seed) {
        const series::Bars bars = series::Trends(seed, 700000);
        const std::string params = "trends, seed " + std::to_string(seed);
        for (Road road : FastRoads()) {
            if (road.path != kWalkChosen) {
                continue;
            }
            for (bool volume : {false, true}) {
                EXPECT_TRUE(SameAsPlain(road, volume, bars, seed, params));
                EXPECT_TRUE(SameAsPlain(road, volume, bars, seed, params, Layout::OverClose));
            }
        }
    }
}

TEST(WalkPaths, NaNAtRegularSpacings)
{
    // A lane seeds itself from one bar as if it were a point; a NaN there can
    // never be one, so that lane never meets the true walk and its whole
    // stretch is replayed. Regular NaNs land on seeds of every block size.
    const std::vector<Road> roads = FastRoads();
    for (int32_t stride : {512, 1024, 2048, 4096}) {
        series::Bars bars = series::Make({series::Kind::RandomWalk, 77, 70000});
        for (size_t start = 1 + stride; start < bars.close.size(); start += stride) {
            bars.close[start - 1] = NAN;
        }
        for (Road road : roads) {
            for (bool volume : {false, true}) {
                EXPECT_TRUE(SameAsPlain(road, volume, bars, 0, "NaN every " + std::to_string(stride)));
            }
        }
    }
}

TEST(WalkPaths, ShortAndEmptyInputs)
{
    for (Road road : FastRoads()) {
        for (int32_t count : {0, -1}) {
            ClosePointsVia(road.path, road.unit, nullptr, count, nullptr);
            VolumePointsVia(road.path, road.unit, nullptr, nullptr, count, nullptr);
        }
        float one[1] = {Sentinel()};
        const float close[1] = {5};
        ClosePointsVia(road.path, road.unit, close, 1, one);
        VolumePointsVia(road.path, road.unit, close, close, 1, one);
        EXPECT_EQ(Bits(one[0]), Bits(Sentinel())) << Name(road);
    }
}

// ---- The quiet interval, float by float ----

float Step(float x, int ulps)
{
    for (; ulps > 0; --ulps) {
        x = NextUp(x);
    }
    for (; ulps < 0; ++ulps) {
        x = NextDown(x);
    }
    return x;
}

// Every float within 12 ulps of each end of the exact interval, of the row's
// bounds and of zero: inside it exactly when in the row and no point by the
// independent reference; and the interval the walk uses inside it.
::testing::AssertionResult IntervalIsExact(float reference, int row)
{
    const float in_row = row == 0 ? 0.1f : kLadderLower[row];
    PointState state = StartAt(reference);
    EnterRow(&state, in_row);
    const QuietInterval quiet = QuietIntervalExact(&state);
    // The one the walk uses lies inside it, at most a few floats narrower.
    const QuietInterval used = QuietIntervalOf(&state);
    if (used.above < used.below &&
        !(used.above >= quiet.above && used.below <= quiet.below &&
          (std::isinf(quiet.above) || Step(quiet.above, 6) >= used.above) &&
          (std::isinf(quiet.below) || Step(quiet.below, -6) <= used.below))) {
        return ::testing::AssertionFailure()
               << "reference " << Describe(reference) << ", row " << row << ": interval ("
               << Describe(used.above) << ", " << Describe(used.below) << ") against the exact ("
               << Describe(quiet.above) << ", " << Describe(quiet.below) << ")";
    }
    std::vector<float> probes = {INFINITY, -INFINITY, NAN, FLT_MAX, -FLT_MAX};
    for (float centre : {quiet.above, quiet.below, kLadderLower[row], kLadderUpper[row], 0.0f}) {
        if (std::isinf(centre)) {
            centre = std::copysign(FLT_MAX, centre);
        }
        for (int ulps = -12; ulps <= 12; ++ulps) {
            probes.push_back(Step(centre, ulps));
        }
    }
    for (float close : probes) {
        const bool inside = close > quiet.above && close < quiet.below;
        const bool quiet_bar = LadderRow(close) == row && !reference::Point(reference, close);
        // An infinite close is the one quiet close left outside, and only
        // with a NaN reference: the interval is open, and the bar gets the
        // exact test.
        const bool allowed = !inside && std::isinf(close) && std::isnan(reference);
        if (inside != quiet_bar && !std::isnan(close) && !allowed) {
            return ::testing::AssertionFailure()
                   << "reference " << Describe(reference) << ", row " << row << ", close "
                   << Describe(close) << ": " << (inside ? "inside" : "outside")
                   << " the interval (" << Describe(quiet.above) << ", " << Describe(quiet.below)
                   << ")";
        }
        if (inside && std::isnan(close)) {
            return ::testing::AssertionFailure() << "NaN inside the interval";
        }
    }
    return ::testing::AssertionSuccess();
}

// References near zero, at and beside every row bound, on the plateaus where
// a threshold is zero, and random ones of every magnitude and sign.
std::vector<float> QuietReferences()
{
    std::vector<float> references = {0.0f, -0.0f, -5.0f, 1e-30f, -1e-30f, FromBits(1), FromBits(0x807FFFFFu),
                                     FLT_MAX, -FLT_MAX, 200.0f * 33554432.0f, -838860.8f, INFINITY,
                                     -INFINITY, NAN, 0.85f, 1.15f, 0.95f, 10.0f, 4.75f};
    for (int row = 0; row < kLadderRows; ++row) {
        const float box = kLadderBox[row];
        // The plateaus at zero: r = 3 (the fall threshold 0) and r = -1 (the rise threshold 0).
        references.push_back(3.0f * box);
        references.push_back(-box);
        for (float at : {kLadderLower[row], kLadderUpper[row]}) {
            if (std::isfinite(at)) {
                for (int ulps = -3; ulps <= 3; ++ulps) {
                    references.push_back(Step(at, ulps));
                }
            }
        }
    }
    series::Random random(2024);
    for (int k = 0; k < 400; ++k) {
        references.push_back(static_cast<float>(std::exp(random.Unit() * 24.0 - 8.0)));
        references.push_back(FromBits(static_cast<uint32_t>(random.Next())));
    }
    return references;
}

TEST(QuietInterval, EndsAreExactInEveryRow)
{
    for (float reference : QuietReferences()) {
        for (int row = 0; row < kLadderRows; ++row) {
            ASSERT_TRUE(IntervalIsExact(reference, row));
        }
    }
}

// The span across row bounds holds the row's interval and no point: every
// float within 12 ulps of its ends, of zero and of the bounds of the row and
// both rows beside it is no point by the independent reference where inside.
// Returns whether the span reaches past the row.
bool SpanHoldsNoPoint(float reference, int row)
{
    const float in_row = row == 0 ? 0.1f : kLadderLower[row];
    PointState state = StartAt(reference);
    EnterRow(&state, in_row);
    const QuietInterval own = QuietIntervalOf(&state);
    const QuietInterval span = QuietSpanOf(&state);
    if (own.above < own.below) {
        EXPECT_TRUE(span.above <= own.above && span.below >= own.below)
            << "reference " << Describe(reference) << ", row " << row;
    }
    std::vector<float> centres = {span.above, span.below, 0.0f};
    for (int r = std::max(row - 1, 0); r <= std::min(row + 1, kLadderRows - 1); ++r) {
        centres.push_back(kLadderLower[r]);
        centres.push_back(kLadderUpper[r]);
    }
    for (float centre : centres) {
        if (std::isinf(centre)) {
            centre = std::copysign(FLT_MAX, centre);
        }
        for (int ulps = -12; ulps <= 12; ++ulps) {
            const float close = Step(centre, ulps);
            if (close > span.above && close < span.below) {
                EXPECT_FALSE(std::isnan(close) || reference::Point(reference, close))
                    << "reference " << Describe(reference) << ", row " << row << ", close "
                    << Describe(close) << " inside the span (" << Describe(span.above) << ", "
                    << Describe(span.below) << ")";
            }
        }
    }
    return span.above < own.above || span.below > own.below;
}

TEST(QuietInterval, SpanAcrossRowBoundsHoldsNoPoint)
{
    int reaching_past = 0;
    for (float reference : QuietReferences()) {
        for (int row = 0; row < kLadderRows; ++row) {
            reaching_past += SpanHoldsNoPoint(reference, row);
        }
    }
    EXPECT_GT(reaching_past, 0) << "no span reached past its row: the check above saw nothing";
}

// The span the walk takes just after a point, from the point's close alone:
// every float within 40 ulps of its ends, of the exact interval's ends and
// of the row's bounds is no point where inside; and the span is at most
// the 2^-20 it is scaled by (8 to 16 floats) and the few of the estimate
// narrower than the exact interval.
::testing::AssertionResult SpanAfterPointHoldsNoPoint(float x)
{
    const PointState state = AfterPointAt(x);
    const QuietInterval span = QuietSpanAfterPoint(state, x);
    const QuietInterval exact = QuietIntervalExact(&state);
    const std::string where = "point at " + Describe(x) + ": span (" + Describe(span.above) +
                              ", " + Describe(span.below) + "), exact (" +
                              Describe(exact.above) + ", " + Describe(exact.below) + ")";
    const bool fast = x >= 4.0f * state.box && x <= 1e30f;
    if (fast && exact.above < exact.below &&
        ((std::isfinite(exact.above) && span.above > Step(exact.above, 24)) ||
         (std::isfinite(exact.below) && span.below < Step(exact.below, -24)))) {
        return ::testing::AssertionFailure() << where << ": narrower than promised";
    }
    for (float centre : {span.above, span.below, exact.above, exact.below, state.lower,
                         state.upper}) {
        if (std::isinf(centre)) {
            centre = std::copysign(FLT_MAX, centre);
        }
        for (int ulps = -40; ulps <= 40; ++ulps) {
            const float close = Step(centre, ulps);
            if (close > span.above && close < span.below &&
                (std::isnan(close) || reference::Point(x, close))) {
                return ::testing::AssertionFailure() << where << ": close " << Describe(close)
                                                     << " is a point inside";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(QuietInterval, SpanAfterAPointHoldsNoPoint)
{
    std::vector<float> points = QuietReferences();
    for (int row = 0; row < kLadderRows; ++row) {
        // Just above 4 boxes, where the estimate is least sure, and where a
        // row's span first stays inside its bounds.
        for (float at : {4.0f * kLadderBox[row], kLadderLower[row] + 3.0f * kLadderBox[row],
                         kLadderUpper[row] - kLadderBox[row]}) {
            for (int ulps = -6; ulps <= 6; ++ulps) {
                points.push_back(Step(at, ulps));
            }
        }
    }
    series::Random random(99);
    for (int k = 0; k < 20000; ++k) {
        points.push_back(static_cast<float>(std::exp(random.Unit() * 12.0 - 2.0)));
        // The bottom row near 3 boxes, where x - 3 box cancels.
        points.push_back(static_cast<float>(0.07 + 0.04 * random.Unit()));
    }
    for (float x : points) {
        ASSERT_TRUE(SpanAfterPointHoldsNoPoint(x));
    }
}

// The lanes take the quotients of a whole doubling run in one box: each row
// of a row's run must have twice the box of the row below it, and no row
// may straddle a run's bounds.
TEST(Ladder, DoublingRunsHoldRowsOfTwiceTheBoxBelow)
{
    for (int row = 0; row < kLadderRows; ++row) {
        const float from = kLadderRunLower[row], to = kLadderRunUpper[row];
        EXPECT_TRUE(from <= kLadderLower[row] && kLadderUpper[row] <= to) << "row " << row;
        for (int other = 0; other < kLadderRows; ++other) {
            const bool inside = from <= kLadderLower[other] && kLadderUpper[other] <= to;
            const bool outside = kLadderUpper[other] <= from || to <= kLadderLower[other];
            EXPECT_TRUE(inside || outside)
                << "row " << other << " straddles row " << row << "'s run";
            if (inside) {
                EXPECT_EQ(kLadderBox[other], std::ldexp(kLadderBox[row], other - row))
                    << "rows " << row << " and " << other;
            }
        }
    }
}

// ---- The vector unit switch ----

TEST(VectorUnits, SettingNeverPicksAUnitTheCpuLacks)
{
    const VectorUnit best = VectorUnitAvailable(kUnitAvx2)   ? kUnitAvx2
                            : VectorUnitAvailable(kUnitSse2) ? kUnitSse2
                                                             : kUnitNone;
    EXPECT_EQ(VectorUnitFor(nullptr), best);
    EXPECT_EQ(VectorUnitFor("avx2"), best);
    EXPECT_EQ(VectorUnitFor("AVX-512, please"), best);
    EXPECT_EQ(VectorUnitFor(""), best);
    EXPECT_EQ(VectorUnitFor("none"), kUnitNone);
    EXPECT_EQ(VectorUnitFor("sse2"), best == kUnitNone ? kUnitNone : kUnitSse2);
    EXPECT_TRUE(VectorUnitAvailable(VectorUnitFor("sse2")));
}

TEST(VectorUnits, EntriesUseTheUnitTheEnvironmentNames)
{
    // Run by ctest again under ORTAVEX_SIMD=sse2 and =none.
    EXPECT_EQ(ResolvedVectorUnit(), VectorUnitFor(std::getenv("ORTAVEX_SIMD")));
}

}  // namespace
