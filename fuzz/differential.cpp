/*
 * Turns fuzz bytes into a bar series and back, runs the code under test on that series, and
 * describes in text where it departs from the reference walk; an empty string means agreement.
 * Check gives the entries the bars as decoded and then passes the same input to CheckStream, while
 * CheckLanes stretches the bars to block-sized lengths and drives the listed paths on each
 * available vector unit. For the array calls the order matters: fresh copies are laid out, the
 * result's prior content is saved, and only then does the call overwrite it, possibly on top of
 * one of its own inputs.
 */
#include "differential.h"

#include <cstring>

#include "pointseries.h"
#include "support/floats.h"
#include "support/reference.h"

namespace differential {

namespace {

constexpr size_t kBarBytes = 8;

uint32_t LoadLittleEndian(const uint8_t *p)
{
    // The casts come before the shifts because a byte would otherwise promote to int, and one of
    // 0x80 or more shifted by 24 would not fit. Bytes 00 00 80 3F give 0x3F800000, the bits of
    // 1.0f.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLittleEndian(uint32_t bits, std::vector<uint8_t> &out)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

std::string RoadName(WalkPath path, VectorUnit unit)
{
    // Both tables are indexed by enumerator value, so their order and length must follow WalkPath
    // and VectorUnit; a new enumerator needs its name at the same position.
    static const char *const kPaths[] = {"plain", "scalar", "interval", "lanes", "dense", "held", "chosen"};
    static const char *const kUnits[] = {"none", "sse2", "avx2"};
    return std::string(kPaths[path]) + "/" + kUnits[unit];
}

const char *Name(Layout layout)
{
    switch (layout) {
    case Layout::Separate: return "result separate";
    case Layout::ResultIsClose: return "result == close";
    case Layout::ResultIsVolume: return "result == volume";
    }
    return "?";
}

// `result` points into one of the three vectors of the same object. Moving an Arrays keeps it
// valid, since a moved vector hands over its buffer, but in a copy it would still point at the
// source's storage, and resizing the vector it points into may invalidate it.
struct Arrays {
    std::vector<float> close;
    std::vector<float> volume;
    std::vector<float> own;  // the result, when it has storage of its own
    float *result;
};

// Copies of the inputs sized exactly `count`, so a sanitizer sees any access
// past the end; the result starts as sentinels or as the array it overlays.
Arrays Lay(const Input &input)
{
    Arrays arrays{input.close, input.volume, {}, nullptr};
    switch (input.layout) {
    case Layout::Separate:
        // Filled before data() is taken, because assign allocates the buffer.
        arrays.own.assign(input.close.size(), Sentinel());
        arrays.result = arrays.own.data();
        break;
    case Layout::ResultIsClose: arrays.result = arrays.close.data(); break;
    case Layout::ResultIsVolume: arrays.result = arrays.volume.data(); break;
    }
    return arrays;
}

// Reads the input and not the laid-out copies, so a report shows the values the call was given
// even where the result has since overwritten them.
std::string Bar(const Input &input, size_t i)
{
    return "bar " + std::to_string(i) + ": close " + Describe(input.close[i]) + ", volume " +
           Describe(input.volume[i]);
}

// Compares one array after the call with what it must hold. `written` marks
// the points and their values; every other element must keep its bits.
void Compare(const char *what, const std::vector<float> &before, const float *after,
             const std::vector<bool> &is_point, const std::vector<float> &written,
             const Input &input, std::string &report, int &shown)
{
    // `shown` belongs to the caller and runs on across its calls, so the limit of four differences
    // covers all arrays of one entry together. A point is compared with SameResult, anything else
    // by exact bits, so a 0 turned into -0 in an untouched element is reported.
    for (size_t i = 0; i < before.size(); ++i) {
        const bool ok = is_point[i] ? SameResult(written[i], after[i])
                                    : Bits(before[i]) == Bits(after[i]);
        if (ok || shown >= 4) {
            continue;
        }
        ++shown;
        report += std::string("\n  ") + what + "[" + std::to_string(i) + "]: expected " +
                  (is_point[i] ? Describe(written[i]) + " (point)"
                               : Describe(before[i]) + " (untouched)") +
                  ", got " + Describe(after[i]) + "\n    " + Bar(input, i);
        // Bar 0 has no predecessor, and i - 1 would wrap round as a size_t.
        if (i > 0) {
            report += "\n    " + Bar(input, i - 1);
        }
    }
}

// Lengths the bars are repeated out to, from the block sizes of the code
// under test: part of one block, a little over one, and several.
int32_t LongestBlock()
{
    // The largest block among the available units sets the length for all of them, so a unit with
    // smaller blocks gets more blocks from the same series. Where neither unit is available, 4096
    // stands in and the lengths stay above zero.
    int32_t block = 0;
    for (VectorUnit unit : {kUnitSse2, kUnitAvx2}) {
        if (VectorUnitAvailable(unit) && LaneBlockBars(unit) > block) {
            block = LaneBlockBars(unit);
        }
    }
    return block == 0 ? 4096 : block;
}

int32_t RepeatLength(uint8_t repeat)
{
    // With a block of 4096 the lengths are 682, 4608 and 9557, none of them a whole number of
    // blocks.
    const int32_t block = LongestBlock();
    switch (repeat) {
    case 0: return block / 6;
    case 1: return block + block / 8;
    default: return 2 * block + block / 3;
    }
}

// The volume walk of one road as a stream, over two stretches cut where the
// input's length says: the batch's points, and the reference and the volume
// since the last point that the stream keeps (which an entry never reads).
std::string CheckStretches(WalkPath path, VectorUnit unit, const std::vector<float> &close,
                           const std::vector<float> &volume, const reference::Walk &walk,
                           size_t input_bars)
{
    const int32_t count = static_cast<int32_t>(close.size());
    // The remainder puts the cut anywhere from 0 to count - 1, so the first stretch may be empty
    // but the second never is; count must not be zero. Ten input bars repeated to 692 give 79190 %
    // 692 = 302.
    const int32_t cut = static_cast<int32_t>(input_bars * 7919 % static_cast<size_t>(count));
    std::vector<float> result(count, Sentinel());
    // Taken while `result` still holds only sentinels, so the elements that are not points are
    // expected to stay sentinels.
    const std::vector<float> expected = reference::Apply(walk, result, true);
    PointStream stream;
    PointStreamStart(&stream);
    PointStreamVolumesVia(path, unit, &stream, close.data(), volume.data(), cut, result.data());
    // The same stream goes into both calls and carries its state over the cut, while the arrays
    // move on by `cut`. The joined result must equal one walk over the whole series.
    PointStreamVolumesVia(path, unit, &stream, close.data() + cut, volume.data() + cut,
                          count - cut, result.data() + cut);
    std::string found;
    for (int32_t i = 0; i < count && found.empty(); ++i) {
        if (!SameResult(expected[i], result[i])) {
            found = "bar " + std::to_string(i) + " expected " + Describe(expected[i]) + ", got " +
                    Describe(result[i]);
        }
    }
    // The state left behind is compared only once all the results agree, so the message names the
    // earliest sign of trouble.
    if (found.empty() && (!SameResult(walk.reference, stream.reference) ||
                          !SameResult(walk.pending, stream.pending))) {
        found = "left at reference " + Describe(stream.reference) + " pending " +
                Describe(stream.pending) + ", expected " + Describe(walk.reference) + " and " +
                Describe(walk.pending);
    }
    if (found.empty()) {
        return "";
    }
    return "volume stream, " + RoadName(path, unit) + ", " +
           std::to_string(count) + " bars cut at " + std::to_string(cut) + ": " + found + "\n";
}

}  // namespace

std::string CheckLanes(const Input &input)
{
    if (input.close.empty()) {
        return "";
    }
    // Adding the input's own size means each input bar occurs at least once, whatever the block
    // size. Three bars with a repeat length of 682 make 685, and bar 684 is again input bar 0.
    const int32_t count = RepeatLength(input.repeat) + static_cast<int32_t>(input.close.size());
    std::vector<float> close(count), volume(count);
    for (int32_t i = 0; i < count; ++i) {
        close[i] = input.close[i % input.close.size()];
        volume[i] = input.volume[i % input.volume.size()];
    }
    // In turns: busy stretches between still ones, whose closes hold no point
    // after their first, where the volume walk puts its long sums off.
    const int32_t still = LongestBlock() / 3;
    // Stretches with an odd number are flattened to their first close, which is itself left alone
    // and so can be read throughout. With `still` at 1365, bars 1366 to 2729 take the close of bar
    // 1365. A series no longer than `still` is unchanged.
    for (int32_t i = still; input.turns && i < count; ++i) {
        if (i / still % 2 == 1 && i % still != 0) {
            close[i] = close[i - i % still];
        }
    }
    // Must follow the flattening, since the walk has to see the same closes as the paths. One walk
    // serves all paths and units below.
    const reference::Walk walk = reference::Run(close.data(), volume.data(), count);
    std::string report;
    for (int u = kUnitNone; u < kUnitCount; ++u) {
        const VectorUnit unit = static_cast<VectorUnit>(u);
        if (!VectorUnitAvailable(unit)) {
            continue;
        }
        for (WalkPath path : {kWalkInterval, kWalkLanes, kWalkDense, kWalkHeld, kWalkChosen}) {
            if (unit == kUnitNone && (path == kWalkLanes || path == kWalkDense || path == kWalkHeld)) {
                continue;  // the one-division walk, already covered
            }
            for (bool volume_walk : {false, true}) {
                // The result over the input the layout names, as the entries take it.
                Arrays arrays = Lay(Input{input.layout, close, volume, input.repeat});
                // Saved before the call: sentinels, or the input series that the result overlays.
                // Apply puts the points on top of it, so one comparison covers both the points and
                // the elements that must stay as they were.
                const std::vector<float> before(arrays.result, arrays.result + count);
                const std::vector<float> expected = reference::Apply(walk, before, volume_walk);
                if (volume_walk) {
                    VolumePointsVia(path, unit, arrays.close.data(), arrays.volume.data(), count,
                                    arrays.result);
                } else {
                    ClosePointsVia(path, unit, arrays.close.data(), count, arrays.result);
                }
                for (int32_t i = 0; i < count; ++i) {
                    if (!SameResult(expected[i], arrays.result[i])) {
                        report += std::string(volume_walk ? "volume" : "close") + " walk, " +
                                  RoadName(path, unit) + ", " + Name(input.layout) +
                                  ", the " + std::to_string(input.close.size()) +
                                  " bars repeated to " + std::to_string(count) +
                                  (input.turns ? " in turns" : "") + ": bar " +
                                  std::to_string(i) + " expected " + Describe(expected[i]) +
                                  ", got " + Describe(arrays.result[i]) + "\n";
                        // One difference per walk and road is enough; the remaining roads still
                        // run.
                        break;
                    }
                }
            }
            report += CheckStretches(path, unit, close, volume, walk, input.close.size());
        }
    }
    return report;
}

Input Decode(const uint8_t *data, size_t size)
{
    Input input;
    // Without this test data[0] would be read from an empty buffer. One byte alone is valid and
    // gives a layout with no bars.
    if (size == 0) {
        return input;
    }
    input.layout = static_cast<Layout>(data[0] % 3);
    input.repeat = static_cast<uint8_t>((data[0] >> 2) % 3);
    input.turns = (data[0] >> 7) != 0;
    const size_t count = (size - 1) / kBarBytes;
    input.close.resize(count);
    input.volume.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *bar = data + 1 + i * kBarBytes;
        input.close[i] = FromBits(LoadLittleEndian(bar));
        input.volume[i] = FromBits(LoadLittleEndian(bar + 4));
    }
    return input;
}

std::vector<uint8_t> Encode(const Input &input)
{
    std::vector<uint8_t> out;
    // The smallest first byte that decodes to this layout, repeat and turns.
    uint8_t first = 0;
    // Byte 133 decodes to layout 1, repeat 0 and turns set, and is also the smallest that does, so
    // it encodes to itself. `repeat` must be below 3, because no byte decodes to a larger one and
    // the search would find no match.
    while (first % 3 != static_cast<uint8_t>(input.layout) || (first >> 2) % 3 != input.repeat ||
           ((first >> 7) != 0) != input.turns) {
        ++first;
    }
    out.push_back(first);
    for (size_t i = 0; i < input.close.size(); ++i) {
        StoreLittleEndian(Bits(input.close[i]), out);
        StoreLittleEndian(Bits(input.volume[i]), out);
    }
    return out;
}

std::string Check(const Input &input, const Entries &entries)
{
    const size_t size = input.close.size();
    const int32_t count = static_cast<int32_t>(size);
    const reference::Walk walk = reference::Run(input.close.data(), input.volume.data(), count);
    std::vector<bool> is_point(size, false);
    for (int32_t bar : walk.points) {
        is_point[bar] = true;
    }
    const std::vector<bool> no_points(size, false);

    std::string report;
    for (bool volume_entry : {false, true}) {
        // Applied to zeros, as only the elements at points are read from `written`.
        const std::vector<float> written =
            reference::Apply(walk, std::vector<float>(size, 0.0f), volume_entry);
        Arrays arrays = Lay(input);
        const std::vector<float> before(arrays.result, arrays.result + size);
        if (volume_entry) {
            entries.volume(arrays.close.data(), arrays.volume.data(), count, arrays.result);
        } else {
            entries.close(arrays.close.data(), arrays.volume.data(), count, arrays.result);
        }

        std::string found;
        int shown = 0;
        const bool over_close = input.layout == Layout::ResultIsClose;
        const bool over_volume = input.layout == Layout::ResultIsVolume;
        // With a separate result both inputs must come back unchanged, so they are compared
        // against no points. In the other layouts the result is one of the inputs, and the
        // comparison of that array below covers it.
        if (input.layout == Layout::Separate) {
            Compare("result", before, arrays.result, is_point, written, input, found, shown);
        }
        Compare("close", input.close, arrays.close.data(), over_close ? is_point : no_points,
                written, input, found, shown);
        Compare("volume", input.volume, arrays.volume.data(), over_volume ? is_point : no_points,
                written, input, found, shown);
        if (!found.empty()) {
            report += std::string(volume_entry ? "Ortav_Volume" : "Ortav_Close") + ", " +
                      Name(input.layout) + ", count " + std::to_string(count) + ", " +
                      std::to_string(walk.points.size()) + " points by the reference:" + found +
                      "\n";
        }
    }
    return report + CheckStream(input);
}

std::string CheckStream(const Input &input)
{
    const int32_t count = static_cast<int32_t>(input.close.size());
    const reference::Walk walk = reference::Run(input.close.data(), input.volume.data(), count);
    PointStream stream;
    PointStreamStart(&stream);
    // `k` is the next point the reference expects, which relies on walk.points being in ascending
    // order. With points at bars 2 and 5 it becomes 1 after bar 2 and 2 after bar 5, where the
    // size test stops further reads.
    size_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Starting from sentinels, a push that reports a point without storing its values leaves
        // the sentinels to be compared.
        float close = Sentinel(), volume = Sentinel();
        const bool point = PointStreamPush(&stream, input.close[i], input.volume[i], &close, &volume);
        const bool expected = k < walk.points.size() && walk.points[k] == i;
        // The first difference ends the check, since the stream's later answers depend on the
        // state it has already built up.
        if (point != expected ||
            (point && (!SameResult(walk.closes[k], close) || !SameResult(walk.volumes[k], volume)))) {
            return "PointStream, count " + std::to_string(count) + ": " +
                   (expected ? "point " + Describe(walk.closes[k]) + " / " +
                                   Describe(walk.volumes[k])
                             : std::string("no point")) +
                   " expected, got " +
                   (point ? Describe(close) + " / " + Describe(volume) : std::string("none")) +
                   "\n  " + Bar(input, static_cast<size_t>(i)) + "\n";
        }
        k += expected;
    }
    return "";
}

}  // namespace differential
