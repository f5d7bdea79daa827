// The behaviour of both entry points, run through whatever EntriesUnderTest()
// returns: the native build, or Ortavex.dll loaded at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/cases.h"
#include "support/entries.h"
#include "support/floats.h"
#include "support/guarded.h"
#include "support/reference.h"
#include "support/series.h"

namespace {

enum class Which { Close, Volume };
constexpr Which kBoth[] = {Which::Close, Which::Volume};

const char *Name(Which which) { return which == Which::Close ? "Ortav_Close" : "Ortav_Volume"; }

// The tests below reach the entries through this one function, so the same checks serve whichever
// build EntriesUnderTest() supplies.
void Call(Which which, const float *close, const float *volume, int32_t count, float *result)
{
    if (which == Which::Close) {
        // The second argument is never read: pass nothing useful.
        EntriesUnderTest().close(close, nullptr, count, result);
    } else {
        EntriesUnderTest().volume(close, volume, count, result);
    }
}

// The result array as it must be after a call that started from `before`.
std::vector<float> Expected(const std::vector<float> &before, const reference::Walk &walk,
                            Which which)
{
    // Elements that are not points keep what `before` held, so the caller must pass the array as
    // it stood ahead of the call.
    return reference::Apply(walk, before, which == Which::Volume);
}

::testing::AssertionResult SameArrays(const std::vector<float> &expected, const float *actual,
                                      const std::string &context)
{
    // Every difference is counted but only the first five are described, which keeps the report
    // readable when a long series goes wrong. No length comes with `actual`: it must hold at least
    // as many elements as `expected`.
    int shown = 0;
    size_t wrong = 0;
    std::string report;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!SameResult(expected[i], actual[i])) {
            ++wrong;
            if (shown++ < 5) {
                report += "\n  element " + std::to_string(i) + ": expected " +
                          Describe(expected[i]) + ", got " + Describe(actual[i]);
            }
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << context << ": " << wrong << " of " << expected.size() << " elements differ"
           << report;
}

// Runs one entry on a copy of `bars` into a sentinel-filled result and checks
// every element against the reference.
::testing::AssertionResult MatchesReference(Which which, const series::Bars &bars,
                                            const std::string &context)
{
    const int32_t count = static_cast<int32_t>(bars.close.size());
    const reference::Walk walk = reference::Run(bars.close.data(), bars.volume.data(), count);
    // The sentinel makes a stray write visible: a bar that is no point must still hold it
    // afterwards.
    std::vector<float> result(bars.close.size(), Sentinel());
    // This has to be worked out before the call, which overwrites `result`.
    const std::vector<float> expected = Expected(result, walk, which);
    Call(which, bars.close.data(), bars.volume.data(), count, result.data());
    return SameArrays(expected, result.data(), std::string(Name(which)) + ", " + context);
}

series::Bars FromCase(const cases::WalkCase &row) { return {row.close, row.volume}; }

TEST(Entries, WorkedCases)
{
    for (const cases::WalkCase &row : cases::WalkCases()) {
        const int32_t count = static_cast<int32_t>(row.close.size());
        for (Which which : kBoth) {
            // The expectation is built from the hand-worked points alone, so this test does not
            // lean on the reference walk.
            std::vector<float> expected(row.close.size(), Sentinel());
            for (const cases::Point &point : row.points) {
                expected[point.bar] = which == Which::Close ? point.close : point.volume;
            }
            std::vector<float> result(row.close.size(), Sentinel());
            Call(which, row.close.data(), row.volume.data(), count, result.data());
            EXPECT_TRUE(SameArrays(expected, result.data(), std::string(Name(which)) + ": " + row.why));
        }
    }
}

TEST(Entries, WorkedCasesAgreeWithReference)
{
    // Guards the reference itself: it must agree with every hand-worked row.
    for (const cases::WalkCase &row : cases::WalkCases()) {
        const reference::Walk walk = reference::Run(
            row.close.data(), row.volume.data(), static_cast<int32_t>(row.close.size()));
        // The loop below indexes the walk by the row's points, so a difference in length must stop
        // the test here.
        ASSERT_EQ(walk.points.size(), row.points.size()) << row.why;
        for (size_t k = 0; k < row.points.size(); ++k) {
            EXPECT_EQ(walk.points[k], row.points[k].bar) << row.why;
            EXPECT_TRUE(SameResult(row.points[k].volume, walk.volumes[k])) << row.why;
        }
    }
    for (const cases::PointCase &row : cases::PointCases()) {
        EXPECT_EQ(reference::Point(row.reference, row.close), row.point) << row.why;
    }
}

TEST(Entries, PointTestOnTwoBars)
{
    // A two-bar series is a point at bar 1 exactly when the point test holds.
    for (const cases::PointCase &row : cases::PointCases()) {
        // Bar 0 supplies the reference price and bar 1 the close under test. The volumes differ so
        // that a wrong sum shows: a point at bar 1 must get 4.5, not 127.5 with bar 0 added in.
        const series::Bars bars{{row.reference, row.close}, {123.0f, 4.5f}};
        for (Which which : kBoth) {
            float result[2] = {Sentinel(), Sentinel()};
            Call(which, bars.close.data(), bars.volume.data(), 2, result);
            const float written = which == Which::Close ? row.close : 4.5f;
            // The first bar only sets the reference, so it is never written, point or not.
            EXPECT_EQ(Bits(result[0]), Bits(Sentinel())) << Name(which) << ": " << row.why;
            EXPECT_TRUE(SameResult(row.point ? written : Sentinel(), result[1]))
                << Name(which) << ": " << row.why << "; got " << Describe(result[1]);
        }
    }
}

TEST(Entries, CountZeroOrBelowTouchesNothing)
{
    // Unusable pointers fault on any access, so surviving is the check.
    float *unusable = UnusablePointer();
    // Taken as unsigned, -1 would become 4294967295 elements, and INT32_MIN cannot be negated in
    // 32 bits, so both would expose a careless conversion of the count.
    for (int32_t count : {0, -1, -1000, INT32_MIN}) {
        for (Which which : kBoth) {
            Call(which, unusable, unusable, count, unusable);
            Call(which, nullptr, nullptr, count, nullptr);
        }
    }
}

TEST(Entries, NullArrayWithPositiveCountDoesNothing)
{
    // These closes do contain a point, at bar 1, as the last check shows. An untouched result
    // therefore means that the call declined to run, not that it found nothing to write.
    const std::vector<float> close = {10, 10.5f, 11, 8};
    const std::vector<float> volume = {1, 2, 3, 4};
    const std::vector<float> untouched(close.size(), Sentinel());
    std::vector<float> result = untouched;
    for (Which which : kBoth) {
        Call(which, nullptr, volume.data(), 4, result.data());
        EXPECT_TRUE(SameArrays(untouched, result.data(), Name(which) + std::string(", null close")));
        // With no result array there is nothing to compare; the check is that the call returns.
        Call(which, close.data(), volume.data(), 4, nullptr);
        Call(which, nullptr, nullptr, 4, nullptr);
    }
    Call(Which::Volume, close.data(), nullptr, 4, result.data());
    EXPECT_TRUE(SameArrays(untouched, result.data(), "Ortav_Volume, null volume"));
    // Ortav_Close never reads its second argument, so a null one still works.
    Call(Which::Close, close.data(), nullptr, 4, result.data());
    // This call comes last because it writes to `result`, which the checks above need untouched.
    EXPECT_EQ(result[1], 10.5f);
}

// Result stored over an input: the same points as with separate storage, and
// the inputs at non-point bars left as they were.
void ExpectSharedStorageMatches(const series::Bars &bars, const std::string &context)
{
    const int32_t count = static_cast<int32_t>(bars.close.size());
    // The reference reads the original bars, never the shared copy that the calls overwrite.
    const reference::Walk walk = reference::Run(bars.close.data(), bars.volume.data(), count);
    for (Which which : kBoth) {
        series::Bars shared = bars;
        Call(which, shared.close.data(), shared.volume.data(), count, shared.close.data());
        // The array starts out holding closes, so closes, not sentinels, must remain at bars that
        // are no point. For Ortav_Volume this also shows that volumes stored among the closes do
        // not disturb the rest of the walk.
        EXPECT_TRUE(SameArrays(Expected(bars.close, walk, which), shared.close.data(),
                               std::string(Name(which)) + ", result == close, " + context));
        if (which == Which::Volume) {
            // The call above wrote volumes over the closes, so a fresh copy is needed.
            shared = bars;
            Call(which, shared.close.data(), shared.volume.data(), count, shared.volume.data());
            EXPECT_TRUE(SameArrays(Expected(bars.volume, walk, which), shared.volume.data(),
                                   "Ortav_Volume, result == volume, " + context));
        }
    }
}

TEST(Entries, ResultMayShareStorageWithInput)
{
    for (const cases::WalkCase &row : cases::WalkCases()) {
        ExpectSharedStorageMatches(FromCase(row), row.why);
    }
    for (series::Kind kind : series::kKinds) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            const series::Params params{kind, seed, 5000};
            ExpectSharedStorageMatches(series::Make(params), params.Text());
        }
    }
}

TEST(Entries, CallsCarryNothingOver)
{
    const series::Params params{series::Kind::Specials, 99, 4000};
    const series::Bars bars = series::Make(params);
    for (int round = 0; round < 2; ++round) {
        // Each entry follows the other and Close also follows itself across rounds, so state left
        // behind by one call would show up in the next.
        for (Which which : {Which::Close, Which::Volume, Which::Close}) {
            EXPECT_TRUE(MatchesReference(which, bars, params.Text()));
        }
    }
}

TEST(Entries, RandomSeriesMatchReference)
{
    // About four million bars per entry across every kind of series.
    for (series::Kind kind : series::kKinds) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            // The multiplier scatters the lengths between 1 and 40000: seed 1 gives 7920 bars, and
            // seed 6 gives 1 + 47514 % 40000 = 7515.
            const int32_t count = static_cast<int32_t>(1 + (seed * 7919) % 40000);
            const series::Params params{kind, seed, count};
            const series::Bars bars = series::Make(params);
            for (Which which : kBoth) {
                // The assertion ends the test at the first mismatch, and its message carries the
                // parameters that rebuild the series.
                ASSERT_TRUE(MatchesReference(which, bars, params.Text()));
            }
        }
    }
}

TEST(Entries, ArraysEndingAtAnInaccessiblePage)
{
    std::vector<int32_t> counts;
    // Every short length is tried, so that any remainder after a block of up to 40 elements
    // occurs.
    for (int32_t n = 1; n <= 40; ++n) {
        counts.push_back(n);
    }
    // Most of these sit at or next to a power of two, where code that works in blocks changes from
    // one path to another.
    for (int32_t n : {63, 64, 65, 255, 256, 257, 1023, 1024, 1025, 3000, 4097, 4103, 8193, 8200, 16390}) {
        counts.push_back(n);
    }
    for (int32_t count : counts) {
        const series::Params params{series::Kind::Dense, static_cast<uint64_t>(count), count};
        const series::Bars bars = series::Make(params);
        // With each array ending at an inaccessible page, touching even one element past the count
        // faults instead of passing unnoticed.
        GuardedFloats close(count), volume(count), result(count);
        std::copy(bars.close.begin(), bars.close.end(), close.data());
        std::copy(bars.volume.begin(), bars.volume.end(), volume.data());
        const reference::Walk walk = reference::Run(close.data(), volume.data(), count);
        for (Which which : kBoth) {
            const std::vector<float> before(count, Sentinel());
            // The previous entry left its points here, so the sentinels are put back before each
            // call.
            std::copy(before.begin(), before.end(), result.data());
            Call(which, close.data(), volume.data(), count, result.data());
            ASSERT_TRUE(SameArrays(Expected(before, walk, which), result.data(),
                                   std::string(Name(which)) + ", guarded, " + params.Text()));
        }
    }
}

TEST(Entries, EightThreadsAtOnce)
{
    const series::Params params{series::Kind::Specials, 7, 100000};
    const series::Bars bars = series::Make(params);
    const int32_t count = params.count;
    const reference::Walk walk = reference::Run(bars.close.data(), bars.volume.data(), count);
    // The inputs and expectations are finished before any thread starts and are only read from
    // then on, so the threads can share them without a lock.
    const std::vector<float> before(count, Sentinel());
    const std::vector<float> expected_close = Expected(before, walk, Which::Close);
    const std::vector<float> expected_volume = Expected(before, walk, Which::Volume);

    constexpr int kThreads = 8;
    // Each thread writes its own element, which needs no lock; the main thread reads them only
    // after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and outlives the threads, which are joined in this scope.
        threads.emplace_back([&, t] {
            std::vector<float> result;
            for (int round = 0; round < 20; ++round) {
                // In round 0 even threads run Close and odd ones Volume, and each thread then
                // alternates, so the two entries tend to overlap with each other as well as with
                // themselves.
                const Which which = (round + t) % 2 == 0 ? Which::Close : Which::Volume;
                result = before;
                Call(which, bars.close.data(), bars.volume.data(), count, result.data());
                const std::vector<float> &expected =
                    which == Which::Close ? expected_close : expected_volume;
                for (int32_t i = 0; i < count; ++i) {
                    if (!SameResult(expected[i], result[i])) {
                        // Leaving the loop at the first difference makes this a count of failed
                        // rounds, at most 20 per thread.
                        ++failures[t];
                        break;
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

}  // namespace
