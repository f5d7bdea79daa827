// The call contract where only the native build can show it: the stack a
// call needs, and the host's SSE settings around each entry.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ortavex.h"
#include "support/floats.h"
#include "support/reference.h"
#include "support/series.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// The SSE control register exists only on x86, so elsewhere the test that changes it is not
// compiled.
#define ORTAVEX_TEST_SSE 1
#endif

namespace {

size_t Wrong(const std::vector<float> &expected, const std::vector<float> &actual)
{
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        wrong += SameResult(expected[i], actual[i]) ? 0 : 1;
    }
    return wrong;
}

// Carries the thread's input and output through the single pointer that pthreads pass. The bars
// are borrowed and must outlive the thread, and the results must be sized beforehand, since the
// entries write straight into them.
struct StackRun {
    const series::Bars *bars;
    std::vector<float> close_result, volume_result;
};

// Does nothing but make the two calls, so the small stack is spent on the entries; the comparison
// waits for the main thread.
void *CallBoth(void *argument)
{
    StackRun *run = static_cast<StackRun *>(argument);
    const int32_t count = static_cast<int32_t>(run->bars->close.size());
    Ortav_Close(run->bars->close.data(), nullptr, count, run->close_result.data());
    Ortav_Volume(run->bars->close.data(), run->bars->volume.data(), count, run->volume_result.data());
    return nullptr;
}

TEST(Contract, BothEntriesRunOnAThreadWithA32KiBStack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need stacks of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "sanitizers need stacks of their own";
#endif
#endif
    // Every way of walking in turn: quiet, busy, every bar a point.
    for (series::Kind kind : {series::Kind::Regimes, series::Kind::RandomWalk, series::Kind::Dense,
                              series::Kind::Flat}) {
        // A million floats take about 4 MB, so any stack buffer that grew with the count would
        // overrun 32 KiB at once.
        const series::Params params{kind, 31, 1000000};
        const series::Bars bars = series::Make(params);
        StackRun run{&bars, std::vector<float>(params.count, Sentinel()),
                     std::vector<float>(params.count, Sentinel())};
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        // The size has to be set before the thread is created, and std::thread offers no way to
        // choose it.
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, 32 * 1024), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, CallBoth, &run), 0);
        // The join must come before the results are read and before `run` goes out of scope.
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        pthread_attr_destroy(&attributes);

        const reference::Walk walk = reference::Run(bars.close.data(), bars.volume.data(), params.count);
        const std::vector<float> before(params.count, Sentinel());
        EXPECT_EQ(Wrong(reference::Apply(walk, before, false), run.close_result), 0u) << params.Text();
        EXPECT_EQ(Wrong(reference::Apply(walk, before, true), run.volume_result), 0u) << params.Text();
    }
}

#if defined(ORTAVEX_TEST_SSE)
// Sets the host's SSE control register, makes one call, reads it back and
// restores the default; nothing else runs under the host's setting.
__attribute__((noinline)) unsigned CallUnder(unsigned mxcsr, bool volume, const series::Bars &bars,
                                             float *result)
{
    const int32_t count = static_cast<int32_t>(bars.close.size());
    // The count is already worked out, so little but the entry itself runs under this setting.
    _mm_setcsr(mxcsr);
    if (volume) {
        Ortav_Volume(bars.close.data(), bars.volume.data(), count, result);
    } else {
        Ortav_Close(bars.close.data(), nullptr, count, result);
    }
    // Read before the default goes back in, or a change made by the entry would be lost.
    const unsigned after = _mm_getcsr();
    // 0x1F80 masks every exception and rounds to nearest, which the reference and the test
    // framework rely on afterwards.
    _mm_setcsr(0x1F80);
    return after;
}

TEST(Contract, SameResultsAndRegisterWhateverTheHostsSseSettings)
{
    // The last row combines flush-to-zero (0x8000), rounding toward zero (0x6000) and
    // denormals-are-zero (0x0040) with no exception masked.
    const unsigned settings[] = {
        0x9FC0,  // flush-to-zero and denormals-are-zero
        0x7F80,  // rounding toward zero
        0x3F80,  // rounding down
        0x5F80,  // rounding up
        0x0000,  // every exception unmasked
        0x1FBF,  // exception flags already raised
        0xE040,  // all at once
    };
    std::vector<series::Bars> inputs;
    for (series::Kind kind : series::kKinds) {
        inputs.push_back(series::Make({kind, 9, 30000}));
    }
    for (unsigned mxcsr : settings) {
        for (const series::Bars &bars : inputs) {
            const reference::Walk walk = reference::Run(
                bars.close.data(), bars.volume.data(), static_cast<int32_t>(bars.close.size()));
            for (bool volume : {false, true}) {
                std::vector<float> result(bars.close.size(), Sentinel());
                // The whole register is compared, including the sticky flags, so an inexact
                // operation inside the entry must not leave its flag behind. With the exceptions
                // unmasked, such an operation under the host's setting would trap.
                EXPECT_EQ(CallUnder(mxcsr, volume, bars, result.data()), mxcsr) << std::hex << mxcsr;
                const std::vector<float> before(bars.close.size(), Sentinel());
                EXPECT_EQ(Wrong(reference::Apply(walk, before, volume), result), 0u)
                    << std::hex << "mxcsr " << mxcsr << (volume ? ", Ortav_Volume" : ", Ortav_Close");
            }
        }
    }
}
#endif

}  // namespace
