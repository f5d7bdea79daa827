// An independent statement of the chart rules, for tests only. It is written
// differently from the library on purpose: the ladder is searched from the
// top, and every single-precision operation is formed in double and rounded
// once to float. For +, - and / of two floats that double rounding is exact
// (53 >= 2 * 24 + 2 bits), so this gives the rounded single-precision result
// by another road than the library's float arithmetic.
#ifndef ORTAVEX_TESTS_REFERENCE_H
#define ORTAVEX_TESTS_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

inline float Div(float a, float b) { return static_cast<float>(static_cast<double>(a) / b); }
inline float Add(float a, float b) { return static_cast<float>(static_cast<double>(a) + b); }
inline float Sub(float a, float b) { return static_cast<float>(static_cast<double>(a) - b); }

inline float Box(float price)
{
    if (std::isnan(price)) {
        return 200.0f;
    }
    struct Row {
        float from;
        float box;
    };
    static const Row kRows[] = {
        {10000.0f, 200.0f}, {5000.0f, 100.0f}, {2000.0f, 50.0f}, {1000.0f, 20.0f},
        {500.0f, 10.0f},    {200.0f, 5.0f},    {100.0f, 2.0f},   {20.0f, 1.0f},
        {5.0f, 0.5f},       {1.0f, 0.25f},     {0.5f, 0.1f},     {0.25f, 0.05f},
    };
    for (const Row &row : kRows) {
        if (price >= row.from) {
            return row.box;
        }
    }
    return 0.025f;
}

inline bool Point(float reference, float close)
{
    const float box = Box(close);
    const float q = Div(close, box);
    const float r = Div(reference, box);
    return q >= Add(r, 1.0f) || Sub(r, 3.0f) >= q;
}

// What one walk over a series writes: the point bars, and at each the close
// and the pending volume; and what a stream keeps after the last bar: the
// reference and the volume since the last point.
struct Walk {
    std::vector<int32_t> points;
    std::vector<float> closes;
    std::vector<float> volumes;
    float reference = 0.0f;
    float pending = 0.0f;
};

inline Walk Run(const float *close, const float *volume, int32_t count)
{
    Walk walk;
    if (count <= 0) {
        return walk;
    }
    float ref = close[0];
    float pending = 0.0f;
    for (int32_t i = 1; i < count; ++i) {
        if (volume != nullptr) {
            pending = Add(pending, volume[i]);
        }
        if (Point(ref, close[i])) {
            walk.points.push_back(i);
            walk.closes.push_back(close[i]);
            walk.volumes.push_back(pending);
            pending = 0.0f;
            ref = close[i];
        }
    }
    walk.reference = ref;
    walk.pending = pending;
    return walk;
}

// The result array after a walk that started from `before`: the close (or the
// volume sum) at each point, everything else as it was.
inline std::vector<float> Apply(const Walk &walk, std::vector<float> before, bool volume)
{
    for (size_t k = 0; k < walk.points.size(); ++k) {
        before[walk.points[k]] = volume ? walk.volumes[k] : walk.closes[k];
    }
    return before;
}

}  // namespace reference

#endif
