// The stream against the batch walks: every series fed bar by bar gives the
// points ClosePoints and VolumePoints write, with the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pointseries.h"
#include "support/cases.h"
#include "support/floats.h"
#include "support/series.h"

namespace {

// Feeds bars [from, to) into `stream`, writing each point into the results.
void Feed(PointStream &stream, const series::Bars &bars, int32_t from, int32_t to,
          std::vector<float> &close_result, std::vector<float> &volume_result)
{
    for (int32_t i = from; i < to; ++i) {
        float close = Sentinel(), volume = Sentinel();
        const bool point = PointStreamPush(&stream, bars.close[i], bars.volume[i], &close, &volume);
        if (point) {
            close_result[i] = close;
            volume_result[i] = volume;
        } else {
            ASSERT_EQ(Bits(close), Bits(Sentinel())) << "bar " << i << ": written without a point";
            ASSERT_EQ(Bits(volume), Bits(Sentinel())) << "bar " << i << ": written without a point";
        }
    }
}

::testing::AssertionResult SameAsBatch(const series::Bars &bars, const std::string &what)
{
    const int32_t count = static_cast<int32_t>(bars.close.size());
    std::vector<float> want_close(count, Sentinel()), want_volume(count, Sentinel());
    ClosePoints(bars.close.data(), count, want_close.data());
    VolumePoints(bars.close.data(), bars.volume.data(), count, want_volume.data());

    // Whole, and split in two with the second half fed to a copy of the state.
    for (int32_t split : {count, count / 3}) {
        std::vector<float> close(count, Sentinel()), volume(count, Sentinel());
        PointStream stream;
        PointStreamStart(&stream);
        Feed(stream, bars, 0, split, close, volume);
        PointStream copy = stream;
        Feed(copy, bars, split, count, close, volume);
        if (copy.bars != count) {
            return ::testing::AssertionFailure() << what << ": " << copy.bars << " bars counted";
        }
        for (int32_t i = 0; i < count; ++i) {
            // Bit for bit; a NaN sum may come back as any NaN, as from the lanes.
            if (!SameResult(want_close[i], close[i]) || !SameResult(want_volume[i], volume[i])) {
                return ::testing::AssertionFailure()
                       << what << " split=" << split << " bar " << i << ": stream "
                       << Describe(close[i]) << "/" << Describe(volume[i]) << ", batch "
                       << Describe(want_close[i]) << "/" << Describe(want_volume[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PointStream, WorkedCases)
{
    for (const cases::WalkCase &row : cases::WalkCases()) {
        PointStream stream;
        PointStreamStart(&stream);
        std::vector<cases::Point> got;
        for (size_t i = 0; i < row.close.size(); ++i) {
            float close, volume;
            if (PointStreamPush(&stream, row.close[i], row.volume.empty() ? 0.0f : row.volume[i],
                                &close, &volume)) {
                got.push_back({static_cast<int32_t>(i), close, volume});
            }
        }
        ASSERT_EQ(got.size(), row.points.size()) << row.why;
        for (size_t p = 0; p < got.size(); ++p) {
            EXPECT_EQ(got[p].bar, row.points[p].bar) << row.why;
            EXPECT_TRUE(SameResult(row.points[p].close, got[p].close)) << row.why;
            if (!row.volume.empty()) {
                EXPECT_TRUE(SameResult(row.points[p].volume, got[p].volume)) << row.why;
            }
        }
    }
}

TEST(PointStream, SameBitsAsTheBatchWalks)
{
    uint64_t seed = 1000;
    for (series::Kind kind : series::kKinds) {
        for (int32_t count : {1, 2, 3, 7, 100, 5000, 70000}) {
            const series::Params params{kind, ++seed, count};
            ASSERT_TRUE(SameAsBatch(series::Make(params), params.Text()));
        }
    }
}

// Every road, so that each way of walking is resumed mid-series.
std::vector<std::pair<WalkPath, VectorUnit>> Roads()
{
    std::vector<std::pair<WalkPath, VectorUnit>> roads = {{kWalkPlain, kUnitNone}};
    for (int u = kUnitNone; u < kUnitCount; ++u) {
        if (VectorUnitAvailable(static_cast<VectorUnit>(u))) {
            for (int p = kWalkScalar; p < kWalkPathCount; ++p) {
                roads.push_back({static_cast<WalkPath>(p), static_cast<VectorUnit>(u)});
            }
        }
    }
    return roads;
}

bool IsSignallingNaN(float value)
{
    return std::isnan(value) && (Bits(value) & 0x00400000u) == 0;
}

// The series cut at `cuts` (ascending, repeats giving empty stretches, none
// beyond the end) and
// walked stretch by stretch on one stream: the batch walk's bits, and the
// stream left as bar-by-bar pushes leave it.
::testing::AssertionResult StretchesAsBatch(WalkPath path, VectorUnit unit,
                                            const series::Bars &bars,
                                            const std::vector<int32_t> &cuts,
                                            const std::string &what)
{
    const int32_t count = static_cast<int32_t>(bars.close.size());
    std::vector<float> want_close(count, Sentinel()), want_volume(count, Sentinel());
    ClosePoints(bars.close.data(), count, want_close.data());
    VolumePoints(bars.close.data(), bars.volume.data(), count, want_volume.data());
    PointStream pushed;
    PointStreamStart(&pushed);
    for (int32_t i = 0; i < count; ++i) {
        PointStreamPush(&pushed, bars.close[i], bars.volume[i], nullptr, nullptr);
    }

    std::vector<float> close(count, Sentinel()), volume(count, Sentinel());
    PointStream by_close, by_volume;
    PointStreamStart(&by_close);
    PointStreamStart(&by_volume);
    int32_t from = 0;
    for (size_t c = 0; c <= cuts.size(); ++c) {
        const int32_t to = c < cuts.size() ? std::min(cuts[c], count) : count;
        PointStreamClosesVia(path, unit, &by_close, bars.close.data() + from, to - from,
                             close.data() + from);
        PointStreamVolumesVia(path, unit, &by_volume, bars.close.data() + from,
                              bars.volume.data() + from, to - from, volume.data() + from);
        from = to;
    }
    std::string where = what + " road " + std::to_string(path) + "/" + std::to_string(unit) +
                        " cuts";
    for (int32_t cut : cuts) {
        where += " " + std::to_string(cut);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!SameResult(want_close[i], close[i]) || !SameResult(want_volume[i], volume[i])) {
            return ::testing::AssertionFailure()
                   << where << " bar " << i << ": stretches " << Describe(close[i]) << "/"
                   << Describe(volume[i]) << ", batch " << Describe(want_close[i]) << "/"
                   << Describe(want_volume[i]);
        }
        // Python's points() finds the point bars of a volume walk by a
        // signalling NaN no sum can be.
        if (IsSignallingNaN(volume[i])) {
            return ::testing::AssertionFailure() << where << " bar " << i << ": a signalling NaN";
        }
    }
    const bool same_state =
        by_volume.bars == count && by_close.bars == count &&
        Bits(by_volume.reference) == Bits(pushed.reference) &&
        Bits(by_close.reference) == Bits(pushed.reference) &&
        SameResult(pushed.pending, by_volume.pending) && Bits(by_close.pending) == 0u;
    if (!same_state) {
        return ::testing::AssertionFailure()
               << where << ": left at reference " << Describe(by_volume.reference) << "/"
               << Describe(by_close.reference) << " pending " << Describe(by_volume.pending)
               << "/" << Describe(by_close.pending) << ", pushed " << Describe(pushed.reference)
               << " pending " << Describe(pushed.pending);
    }
    return ::testing::AssertionSuccess();
}

TEST(PointStream, StretchesGiveTheBatchBitsOnEveryRoad)
{
    const auto roads = Roads();
    uint64_t seed = 2000;
    for (series::Kind kind : series::kKinds) {
        for (int32_t count : {1, 2, 9, 100, 5000, 70000}) {
            const series::Params params{kind, ++seed, count};
            const series::Bars bars = series::Make(params);
            const std::vector<std::vector<int32_t>> cut_sets = {
                {},                                      // one stretch
                {1},                                     // bar 0 alone, then the rest
                {0, 1, 1, 2, 3},                         // empty and one-bar stretches
                {count / 2},
                {count / 3, 2 * count / 3, count - 1},   // a last stretch of one bar
                {count / 7, count / 7 + 33, count / 7 + 4500},
            };
            for (const auto &road : roads) {
                for (const std::vector<int32_t> &cuts : cut_sets) {
                    ASSERT_TRUE(
                        StretchesAsBatch(road.first, road.second, bars, cuts, params.Text()));
                }
            }
        }
    }
    // Where the volume walk puts long sums off over quiet stretches, each
    // stretch a stream walks makes its own before it returns, and one whose
    // quiet bars run past its end keeps their sum pending: cut inside quiet
    // stretches, next to a point after one, and at random.
    const series::Bars bars = series::QuietAndBusy(7, 400000);
    const int32_t count = static_cast<int32_t>(bars.close.size());
    series::Random random(77);
    std::vector<int32_t> at_random;
    for (int32_t cut = 0; cut < count; cut += static_cast<int32_t>(random.Below(60000))) {
        at_random.push_back(cut);
    }
    for (const auto &road : roads) {
        if (road.first != kWalkChosen) {
            continue;
        }
        for (const std::vector<int32_t> &cuts :
             {std::vector<int32_t>{}, {count / 3, count / 3 + 1, 2 * count / 3}, at_random}) {
            EXPECT_TRUE(StretchesAsBatch(road.first, road.second, bars, cuts,
                                         "busy and quiet stretches"));
        }
    }
}

TEST(PointStream, StretchOverItsInputs)
{
    // A result stored over the close or the volume series, as the batch
    // walks allow, from a stream already under way.
    const series::Params params{series::Kind::RandomWalk, 77, 20000};
    const series::Bars bars = series::Make(params);
    const int32_t count = params.count, cut = 4321;
    std::vector<float> want_close = bars.close, want_volume = bars.volume;
    ClosePoints(bars.close.data(), count, want_close.data());
    VolumePoints(bars.close.data(), bars.volume.data(), count, want_volume.data());
    for (const auto &road : Roads()) {
        std::vector<float> close = bars.close, volume = bars.volume;
        PointStream by_close, by_volume;
        PointStreamStart(&by_close);
        PointStreamStart(&by_volume);
        for (int32_t from : {0, cut}) {
            const int32_t n = from == 0 ? cut : count - cut;
            PointStreamClosesVia(road.first, road.second, &by_close, close.data() + from, n,
                                 close.data() + from);
            PointStreamVolumesVia(road.first, road.second, &by_volume, bars.close.data() + from,
                                  volume.data() + from, n, volume.data() + from);
        }
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(SameResult(want_close[i], close[i])) << "road " << road.first << " bar " << i;
            ASSERT_TRUE(SameResult(want_volume[i], volume[i])) << "road " << road.first << " bar " << i;
        }
    }
}

TEST(PointStream, NullOutputsStillMoveTheWalk)
{
    // Closes 10, 10.5, 11: both later bars are points; asking for nothing
    // back at bar 1 must not lose it.
    PointStream stream;
    PointStreamStart(&stream);
    EXPECT_FALSE(PointStreamPush(&stream, 10, 5, nullptr, nullptr));
    EXPECT_TRUE(PointStreamPush(&stream, 10.5f, -0.0f, nullptr, nullptr));
    float close = 0, volume = 0;
    EXPECT_TRUE(PointStreamPush(&stream, 11, -0.0f, &close, &volume));
    EXPECT_EQ(close, 11.0f);
    EXPECT_EQ(Bits(volume), 0u);  // +0 after a point, even from -0 volumes
}

TEST(PointStream, QuietSpanClosesPassWithoutAPoint)
{
    // A walk that passes every run of bars inside the span (or NaN) and
    // pushes the others gives the batch walk's points and the stream's state.
    PointStream empty;
    PointStreamStart(&empty);
    float above = 0, below = 0;
    PointStreamQuietSpan(&empty, &above, &below);
    EXPECT_FALSE(above < below) << "bar 0 must be pushed";

    uint64_t seed = 3000;
    for (series::Kind kind : series::kKinds) {
        const series::Params params{kind, ++seed, 20000};
        const series::Bars bars = series::Make(params);
        const int32_t count = params.count;
        std::vector<float> want(count, Sentinel()), got(count, Sentinel());
        ClosePoints(bars.close.data(), count, want.data());
        PointStream walked, passed;
        PointStreamStart(&walked);
        PointStreamStart(&passed);
        int64_t passed_bars = 0;
        for (int32_t i = 0; i < count;) {
            PointStreamQuietSpan(&passed, &above, &below);
            int32_t run = i;
            while (run < count && ((bars.close[run] > above && bars.close[run] < below) ||
                                   std::isnan(bars.close[run]))) {
                ++run;
            }
            if (run > i) {
                PointStreamPass(&passed, run - i);
                passed_bars += run - i;
                for (; i < run; ++i) {
                    ASSERT_FALSE(PointStreamPush(&walked, bars.close[i], 0.0f, nullptr, nullptr))
                        << params.Text() << ": bar " << i << " passed as quiet is a point";
                }
            } else {
                float close = Sentinel();
                PointStreamPush(&walked, bars.close[i], 0.0f, nullptr, nullptr);
                if (PointStreamPush(&passed, bars.close[i], 0.0f, &close, nullptr)) {
                    got[i] = close;
                }
                ++i;
            }
        }
        EXPECT_EQ(passed.bars, count) << params.Text();
        EXPECT_EQ(Bits(passed.reference), Bits(walked.reference)) << params.Text();
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(Bits(got[i]), Bits(want[i])) << params.Text() << ": bar " << i;
        }
        if (kind == series::Kind::RandomWalk) {
            EXPECT_GT(passed_bars, count / 2) << "the span passed few bars: the check saw little";
        }
    }
}

}  // namespace
