#include "points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr size_t kWindow = 1 << 16;
}

std::vector<bool> ComputePoints(const ModuleEntries &entries, BarFile &bars)
{
    const size_t count = bars.size(), start = bars.start;
    std::vector<bool> points(count, false);
    if (count < start + 2) {
        return points;
    }

    // Which bars are points, from Ortav_Close over windows of the series.
    // Bar 0 of a call only seeds the reference price, so a window that starts
    // with the last point's close continues the walk exactly. The result
    // starts as NaN, which the module never writes: a NaN close is never a
    // point. The walk starts at the first bar with a close.
    std::vector<float> input(kWindow);
    std::vector<float> result(kWindow);
    float reference = bars.close[start];
    for (size_t first = start + 1; first < count;) {
        const size_t length = std::min(kWindow - 1, count - first);
        input[0] = reference;
        std::copy(bars.close.data() + first, bars.close.data() + first + length, input.begin() + 1);
        std::fill(result.begin(), result.end(), std::numeric_limits<float>::quiet_NaN());
        entries.close(input.data(), nullptr, static_cast<int32_t>(length + 1), result.data());
        for (size_t k = 1; k <= length; ++k) {
            if (!std::isnan(result[k])) {
                points[first + k - 1] = true;
                bars.close[first + k - 1] = result[k];
                reference = result[k];
            }
        }
        first += length;
    }

    // The volumes in one call over the whole series, as the pending volume
    // runs across all bars, into an array of their own: a result stored over
    // an input would send the module to its slower walk. The file reader
    // keeps the count within int32_t.
    if (bars.has_volume) {
        FloatColumn sums;
        sums.Resize(count, 0.0f);
        entries.volume(bars.close.data() + start, bars.volume.data() + start,
                       static_cast<int32_t>(count - start), sums.data() + start);
        bars.volume.Swap(sums);
    }
    return points;
}
