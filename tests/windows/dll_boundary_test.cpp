// What only the real module can show: its export table as a loader sees it,
// and the call contract a host relies on, in each machine's convention.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dll_entries.h"
#include "fpu.h"
#include "support/cases.h"
#include "support/entries.h"
#include "support/floats.h"
#include "support/reference.h"
#include "support/series.h"

namespace {

// Calls the two exported functions as a host would and compares both the written floats and the
// processor state with what is expected. The tests rely on main having loaded the module and
// recorded the state around that load before they start. Expected values come from worked points
// or from the reference walk, laid over a buffer of sentinels, so a stray write shows up as well
// as a wrong value. Register checks go through helpers chosen by machine, while the floating-point
// test goes through CallUnder on both.
const void *Address(FARPROC proc)
{
    const void *address;
    // Standard C++ does not guarantee a cast from function pointer to object pointer, so the bytes
    // are copied; both pointers have the same size on Windows.
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

TEST(Module, EntriesByNameAndByOrdinal)
{
    HMODULE module = OrtavexModule();
    const void *close = Address(GetProcAddress(module, "Ortav_Close"));
    const void *volume = Address(GetProcAddress(module, "Ortav_Volume"));
    ASSERT_NE(close, nullptr);
    ASSERT_NE(volume, nullptr);
    EXPECT_NE(close, volume);
    // A host may bind by number instead of name, so reordering the exports must fail here even
    // while both names still resolve.
    EXPECT_EQ(Address(GetProcAddress(module, MAKEINTRESOURCEA(1))), close);
    EXPECT_EQ(Address(GetProcAddress(module, MAKEINTRESOURCEA(2))), volume);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
    // These include decorated forms: "@16" is the stdcall suffix for four 4-byte arguments, and
    // the leading underscore is the 32-bit C prefix. Only the plain names may resolve.
    for (const char *absent : {"_Ortav_Close", "Ortav_Close@16", "_Ortav_Volume@16", "BoxSize",
                               "IsNewPoint", "ClosePoints", "DllMain"}) {
        EXPECT_EQ(GetProcAddress(module, absent), nullptr) << absent;
    }
}

TEST(Module, LoadingLeavesTheHostsFloatingPointStateAlone)
{
    // The state set before loading differs from the default, so start-up code that resets the
    // control words to their defaults is caught too.
    EXPECT_EQ(LoadedUnder().after.x87, LoadedUnder().before.x87);
    EXPECT_EQ(LoadedUnder().after.mxcsr, LoadedUnder().before.mxcsr);
}

// Each entry, called the way a host calls it, on the first worked case.
struct Call {
    const void *entry;
    // Borrowed from the row's volume vector, so the row must outlive the Call.
    const float *second;
    std::vector<float> expected;
};

// Returns the Close call first and the Volume call second, both built from the same row.
std::vector<Call> WorkedCalls(const cases::WalkCase &row)
{
    const Entries &entries = EntriesUnderTest();
    std::vector<Call> calls;
    for (int volume = 0; volume < 2; ++volume) {
        Call call;
        if (volume == 0) {
            std::memcpy(&call.entry, &entries.close, sizeof call.entry);
        } else {
            std::memcpy(&call.entry, &entries.volume, sizeof call.entry);
        }
        call.second = row.volume.data();
        // Bars without a point must keep the sentinel: with five bars and one point at bar 2, only
        // expected[2] is replaced.
        call.expected.assign(row.close.size(), Sentinel());
        for (const cases::Point &point : row.points) {
            call.expected[point.bar] = volume == 0 ? point.close : point.volume;
        }
        calls.push_back(call);
    }
    return calls;
}

// The worked cases, and a series long enough for the vector lanes, whose
// spills must not assume more stack alignment than the platform gives.
std::vector<cases::WalkCase> ContractRows()
{
    std::vector<cases::WalkCase> rows = cases::WalkCases();
    const series::Bars long_series = series::Make({series::Kind::Specials, 3, 40000});
    // The point list starts empty and is filled below from the reference walk, because a series
    // this long has no hand-worked answer.
    rows.push_back({"40000 bars with specials", long_series.close, long_series.volume, {}});
    const reference::Walk walk = reference::Run(long_series.close.data(),
                                                long_series.volume.data(), 40000);
    // The walk's three arrays run in parallel: entry k of each describes the same point.
    for (size_t k = 0; k < walk.points.size(); ++k) {
        rows.back().points.push_back({walk.points[k], walk.closes[k], walk.volumes[k]});
    }
    return rows;
}

// Counts mismatches so that a bad run of 40000 bars yields one failure, not thousands. Both
// vectors must have the same length, which callers ensure by sizing each from the row's close
// series.
size_t WrongResults(const Call &call, const std::vector<float> &result)
{
    size_t wrong = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        wrong += SameResult(call.expected[i], result[i]) ? 0 : 1;
    }
    return wrong;
}

#if defined(__i386__)

extern "C" int CallWithAlignment(const void *entry, const void *a0, const void *a1,
                                 int32_t count, void *result, uint32_t misalign);

TEST(Module, CallerCleansAndPreservesRegistersAtAnyStackAlignment)
{
    for (const cases::WalkCase &row : ContractRows()) {
        for (const Call &call : WorkedCalls(row)) {
            // A 32-bit Windows stack is only sure to be 4-byte aligned, so these are all the
            // offsets it can have within 16 bytes.
            for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
                // A fresh buffer for each call keeps results of an earlier alignment from hiding a
                // missing write.
                std::vector<float> result(row.close.size(), Sentinel());
                const int faults =
                    CallWithAlignment(call.entry, row.close.data(), call.second,
                                      static_cast<int32_t>(row.close.size()), result.data(), misalign);
                EXPECT_EQ(faults, 0) << "misalign " << misalign << ": " << row.why;
                EXPECT_EQ(WrongResults(call, result), 0u) << "misalign " << misalign << ": " << row.why;
            }
        }
    }
}

#elif defined(__x86_64__)

extern "C" int CallPreserving(const void *entry, const void *a0, const void *a1, int32_t count,
                              void *result, uint32_t misalign, uint32_t mxcsr);

// Names the faults CallPreserving reports, one bit each.
std::string FaultNames(int faults)
{
    // The position in this array is the bit number, so the order must match the mask
    // CallPreserving returns. For example, 0x201 has bits 0 and 9 set and gives "rsp, xmm6".
    static const char *const names[] = {
        "rsp", "rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15",
        "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
        "SSE control register", "x87 control word", "direction flag", "caller's stack"};
    std::string text;
    for (size_t bit = 0; bit < sizeof names / sizeof names[0]; ++bit) {
        // A fault bit added to the mask needs a name here, because the test passes on the text
        // "none".
        if (faults & (1 << bit)) {
            text += text.empty() ? names[bit] : std::string(", ") + names[bit];
        }
    }
    return text.empty() ? "none" : text;
}

TEST(Module, PreservesEveryNonvolatileRegisterOfTheX64Convention)
{
    const uint32_t host_mxcsr[] = {
        0x1F80,  // the default
        0xFFC0,  // flush-to-zero, denormals-are-zero, rounding toward zero
        0x0000,  // every exception unmasked
        0x1FBF,  // exception flags already raised
    };
    for (const cases::WalkCase &row : ContractRows()) {
        for (const Call &call : WorkedCalls(row)) {
            // The x64 convention keeps the stack 16-byte aligned at a call, so modulo 32 only
            // these two positions occur; code spilling 32-byte vectors must cope with both.
            for (uint32_t misalign : {0u, 16u}) {
                for (uint32_t mxcsr : host_mxcsr) {
                    std::vector<float> result(row.close.size(), Sentinel());
                    const int faults = CallPreserving(call.entry, row.close.data(), call.second,
                                                      static_cast<int32_t>(row.close.size()),
                                                      result.data(), misalign, mxcsr);
                    char where[160];
                    // The buffer is fixed, so a long description is cut short rather than
                    // overrunning it.
                    std::snprintf(where, sizeof where, "stack 32n - %u, mxcsr %#06x: %s",
                                  misalign, mxcsr, row.why);
                    EXPECT_EQ(FaultNames(faults), "none") << where;
                    EXPECT_EQ(WrongResults(call, result), 0u) << where;
                }
            }
        }
    }
}

#endif

// Sets a host's state, makes one call, reads the state back, restores the
// default; nothing else runs while the host's state is in force.
__attribute__((noinline)) FpuState CallUnder(const FpuState &state, const Entries &entries,
                                             bool volume, const float *close, const float *vol,
                                             int32_t count, float *result)
{
    WriteFpu(state);
    if (volume) {
        entries.volume(close, vol, count, result);
    } else {
        // Close is called without a volume series here, so it must produce its points without
        // reading that argument.
        entries.close(close, nullptr, count, result);
    }
    const FpuState after = ReadFpu();
    // Restored before returning, since the caller's vector and test code must not run with
    // exceptions unmasked or rounding changed.
    WriteFpu(kDefaultFpu);
    return after;
}

TEST(Module, SameResultsAndStateWhateverTheHostsFloatingPointSettings)
{
    // Each pair is the x87 control word, then MXCSR. All but the last keep one half at its
    // default, so a failure points to one unit.
    const FpuState host_states[] = {
        {0x007F, 0x1F80},  // x87 at 24-bit precision
        {0x027F, 0x1F80},  // x87 at 53-bit precision
        {0x0F7F, 0x1F80},  // x87 chopping
        {0x0360, 0x1F80},  // x87 exceptions unmasked but for precision
        {0x037F, 0x9FC0},  // SSE flush-to-zero and denormals-are-zero
        {0x037F, 0x7F80},  // SSE rounding toward zero
        {0x037F, 0x3F80},  // SSE rounding down
        {0x037F, 0x0000},  // SSE every exception unmasked
        {0x037F, 0x1FBF},  // SSE exception flags already raised
        {0x0C60, 0xE040},  // all at once: chop, 24 bits, FTZ, DAZ, toward zero, unmasked
    };
    std::vector<series::Bars> inputs;
    for (const cases::WalkCase &row : cases::WalkCases()) {
        inputs.push_back({row.close, row.volume});
    }
    for (series::Kind kind : series::kKinds) {
        inputs.push_back(series::Make({kind, 5, 20000}));
    }
    const Entries &entries = EntriesUnderTest();
    for (const FpuState &host : host_states) {
        for (const series::Bars &bars : inputs) {
            const int32_t count = static_cast<int32_t>(bars.close.size());
            // Runs under the default state, so the expected values do not depend on the host
            // settings being tried; one walk serves both entries.
            const reference::Walk walk = reference::Run(bars.close.data(), bars.volume.data(), count);
            for (bool volume : {false, true}) {
                std::vector<float> result(count, Sentinel());
                const FpuState after = CallUnder(host, entries, volume, bars.close.data(),
                                                 bars.volume.data(), count, result.data());
                EXPECT_EQ(after.x87, host.x87) << std::hex << "host x87 " << host.x87;
                // MXCSR also holds the sticky exception flags, so the whole-register comparison
                // fails if the call leaves a new flag raised or clears one the host had, as in
                // 0x1FBF.
                EXPECT_EQ(after.mxcsr, host.mxcsr) << std::hex << "host mxcsr " << host.mxcsr;
                const std::vector<float> expected =
                    reference::Apply(walk, std::vector<float>(count, Sentinel()), volume);
                size_t wrong = 0;
                for (int32_t i = 0; i < count; ++i) {
                    wrong += SameResult(expected[i], result[i]) ? 0 : 1;
                }
                // The stream stays in hex until std::dec, which is needed for the bar count to
                // print in decimal.
                EXPECT_EQ(wrong, 0u) << std::hex << "x87 " << host.x87 << " mxcsr " << host.mxcsr
                                     << std::dec << (volume ? ", Ortav_Volume" : ", Ortav_Close")
                                     << ", " << count << " bars";
            }
        }
    }
}

}  // namespace
