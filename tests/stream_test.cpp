// The stream against the batch walks: every series fed bar by bar gives the
// points ClosePoints and VolumePoints write, with the same bits.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
