// Every road through the walks (plain, scalar, each vector kernel the CPU
// has) against the plain rules, bit for bit, on series built to break the
// lanes: every kind of series, lengths about each block size with every small
// tail, and unaligned starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pointseries.h"
#include "support/floats.h"
#include "support/series.h"

namespace {

const char *Name(WalkPath path)
{
    switch (path) {
    case kWalkPlain: return "plain";
    case kWalkScalar: return "scalar";
    case kWalkLanesSse2: return "lanes-sse2";
    case kWalkLanesAvx2: return "lanes-avx2";
    default: return "?";
    }
}

std::vector<WalkPath> FastPaths()
{
    std::vector<WalkPath> paths;
    for (int p = kWalkScalar; p < kWalkPathCount; ++p) {
        if (WalkPathAvailable(static_cast<WalkPath>(p))) {
            paths.push_back(static_cast<WalkPath>(p));
        }
    }
    return paths;
}

// Runs one path and the plain walk from the same sentinel-filled result and
// reports the first differences with everything needed to rebuild the case.
::testing::AssertionResult SameAsPlain(WalkPath path, bool volume, const series::Bars &bars,
                                       size_t offset, const std::string &params)
{
    const int32_t count = static_cast<int32_t>(bars.close.size() - offset);
    const float *close = bars.close.data() + offset;
    const float *vol = bars.volume.data() + offset;
    std::vector<float> expected(count, Sentinel()), actual(count, Sentinel());
    if (volume) {
        VolumePointsVia(kWalkPlain, close, vol, count, expected.data());
        VolumePointsVia(path, close, vol, count, actual.data());
    } else {
        ClosePointsVia(kWalkPlain, close, count, expected.data());
        ClosePointsVia(path, close, count, actual.data());
    }
    std::string report;
    int wrong = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!SameResult(expected[i], actual[i]) && wrong++ < 4) {
            report += "\n  bar " + std::to_string(i) + " (close " + Describe(close[i]) +
                      "): plain " + Describe(expected[i]) + ", " + Name(path) + " " +
                      Describe(actual[i]);
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << Name(path) << (volume ? " volume" : " close") << " walk, " << params
           << " offset=" << offset << ": " << wrong << " bars differ" << report;
}

std::vector<int32_t> Lengths()
{
    // Lanes take a series once each of them has about 256 bars, and a block
    // grows with the series up to the size of its buffers (8192 bars a lane
    // for the close walk, 16384 sums in all for the volume walk); the tail
    // after the last block goes bar by bar. These lengths cross each of those
    // edges for 4 and 8 lanes, each with ten different tails.
    std::vector<int32_t> lengths = {1, 2, 3, 17, 1024};
    for (int32_t base : {1025, 2049, 8193, 16385, 32769, 65537, 131073}) {
        for (int32_t tail = 0; tail < 10; ++tail) {
            lengths.push_back(base + tail);
        }
    }
    lengths.push_back(3 * 65536 + 1000);
    return lengths;
}

TEST(WalkPaths, SameBitsAsThePlainRules)
{
    const std::vector<WalkPath> paths = FastPaths();
    uint64_t seed = 0;
    for (series::Kind kind : series::kKinds) {
        for (int32_t length : Lengths()) {
            const series::Params params{kind, ++seed, length + 3};
            const series::Bars bars = series::Make(params);
            const size_t offset = seed % 4;  // unaligned starts
            for (WalkPath path : paths) {
                for (bool volume : {false, true}) {
                    ASSERT_TRUE(SameAsPlain(path, volume, bars, offset, params.Text()));
                }
            }
        }
    }
}

TEST(WalkPaths, NaNAtRegularSpacings)
{
    // A lane seeds itself from one bar as if it were a point; a NaN there can
    // never be one, so that lane never meets the true walk and its whole
    // stretch is replayed. Regular NaNs land on seeds of every block size.
    const std::vector<WalkPath> paths = FastPaths();
    for (int32_t stride : {512, 1024, 2048, 4096}) {
        series::Bars bars = series::Make({series::Kind::RandomWalk, 77, 40000});
        for (int32_t start = 1 + stride; start < 40000; start += stride) {
            bars.close[start - 1] = NAN;
        }
        for (WalkPath path : paths) {
            for (bool volume : {false, true}) {
                EXPECT_TRUE(SameAsPlain(path, volume, bars, 0, "NaN every " + std::to_string(stride)));
            }
        }
    }
}

TEST(WalkPaths, ShortAndEmptyInputs)
{
    for (WalkPath path : FastPaths()) {
        for (int32_t count : {0, -1}) {
            ClosePointsVia(path, nullptr, count, nullptr);
            VolumePointsVia(path, nullptr, nullptr, count, nullptr);
        }
        float one[1] = {Sentinel()};
        const float close[1] = {5};
        ClosePointsVia(path, close, 1, one);
        VolumePointsVia(path, close, close, 1, one);
        EXPECT_EQ(Bits(one[0]), Bits(Sentinel())) << Name(path);
    }
}

}  // namespace
