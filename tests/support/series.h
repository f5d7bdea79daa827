// Random bar series for differential tests. Deterministic from a seed with a
// generator of our own, so a printed seed rebuilds the same series anywhere.
#ifndef ORTAVEX_TESTS_SERIES_H
#define ORTAVEX_TESTS_SERIES_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "floats.h"
#include "ladder.h"

namespace series {

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next()  // splitmix64
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    uint64_t state_;
};

enum class Kind {
    RandomWalk,  // realistic volatility: a point every few tens of bars
    Dense,       // big moves: nearly every bar a point
    Ladder,      // closes at and beside the ladder bounds
    Specials,    // a walk salted with NaN, infinities, zeros, denormals, huge values
    RawBits,     // any 32-bit pattern at all
    Hover,       // moves about one ladder bound, crossing it again and again: tiny, or
                 // of a box or two, a point every few bars on both sides
    Flat,        // long runs of one close, with the odd NaN
    Huge,        // quotients past 2^24, where adding one box is lost to rounding
    Regimes,     // stretches of quiet, busy and every-bar-a-point series, and NaN runs
    Gaps,        // a busy walk on a host's time grid: NaN outside 8 bars of 24, and long NaN runs
};

inline const char *Name(Kind kind)
{
    switch (kind) {
    case Kind::RandomWalk: return "random-walk";
    case Kind::Dense: return "dense";
    case Kind::Ladder: return "ladder";
    case Kind::Specials: return "specials";
    case Kind::RawBits: return "raw-bits";
    case Kind::Hover: return "hover";
    case Kind::Flat: return "flat";
    case Kind::Huge: return "huge";
    case Kind::Regimes: return "regimes";
    case Kind::Gaps: return "gaps";
    }
    return "?";
}

constexpr Kind kKinds[] = {Kind::RandomWalk, Kind::Dense, Kind::Ladder, Kind::Specials,
                           Kind::RawBits,    Kind::Hover, Kind::Flat,   Kind::Huge,
                           Kind::Regimes,    Kind::Gaps};

struct Params {
    Kind kind;
    uint64_t seed;
    int32_t count;
    std::string Text() const
    {
        return std::string("kind=") + Name(kind) + " seed=" + std::to_string(seed) +
               " count=" + std::to_string(count);
    }
};

struct Bars {
    std::vector<float> close;
    std::vector<float> volume;
};

inline const std::vector<float> &LadderBounds() { return ladder::Bounds(); }

inline float SpecialValue(Random &random)
{
    static const std::vector<float> values = {
        FromBits(0x7FC00000u), FromBits(0xFFC00001u), FromBits(0x7F800001u),  // NaNs, one signalling
        INFINITY, -INFINITY, 0.0f, -0.0f, FromBits(0x00000001u), FromBits(0x807FFFFFu),
        3.4028235e38f, -3.4028235e38f, 200.0f * 33554432.0f, -838860.8f, 1.17549435e-38f,
    };
    if (random.Below(2) == 0) {
        return values[random.Below(static_cast<uint32_t>(values.size()))];
    }
    const float bound = LadderBounds()[random.Below(12)];
    switch (random.Below(3)) {
    case 0: return std::nextafter(bound, 0.0f);
    case 1: return bound;
    default: return std::nextafter(bound, INFINITY);
    }
}

inline float RandomVolume(Random &random, bool salted)
{
    if (salted && random.Below(50) == 0) {
        return SpecialValue(random);
    }
    // Up to about 4e9: real volumes pass 2^31.
    return static_cast<float>(std::floor(std::exp(random.Unit() * 22.0)));
}

inline Bars Make(const Params &params)
{
    Random random(params.seed * 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(params.kind));
    Bars bars;
    bars.close.resize(params.count);
    bars.volume.resize(params.count);
    // A start anywhere on the ladder, from cents to tens of thousands.
    double price = std::exp(random.Unit() * 16.0 - 5.0);
    const double volatility = params.kind == Kind::Dense ? 0.08 : 0.012;
    int32_t regime = 0, regime_left = 0;  // Regimes: which one, and for how many bars
    int32_t gap_left = 0;                 // Gaps: missing bars still to come in a long run
    double hover_width = 0.004;           // Hover: the closes' spread about the bound
    for (int32_t i = 0; i < params.count; ++i) {
        float close;
        switch (params.kind) {
        case Kind::RawBits:
            close = FromBits(static_cast<uint32_t>(random.Next()));
            bars.volume[i] = FromBits(static_cast<uint32_t>(random.Next()));
            bars.close[i] = close;
            continue;
        case Kind::Ladder: {
            const float bound = LadderBounds()[random.Below(12)];
            const int steps = static_cast<int>(random.Below(9)) - 4;
            close = bound;
            for (int s = 0; s < (steps < 0 ? -steps : steps); ++s) {
                close = std::nextafter(close, steps < 0 ? 0.0f : INFINITY);
            }
            if (random.Below(4) == 0) {
                close = static_cast<float>(bound * (1.0 + (random.Unit() - 0.5) * 0.2));
            }
            break;
        }
        case Kind::Hover: {
            // Boxes that double across the bound (5, 20, 100, 1000) and
            // that do not (1, 200, 2000).
            static const float kBounds[] = {1, 5, 20, 100, 200, 1000, 2000};
            if (i == 0) {
                price = kBounds[random.Below(7)];
                hover_width = random.Below(2) ? 0.004 : 0.04;
            }
            close = static_cast<float>(price * (1.0 + (random.Unit() - 0.5) * hover_width));
            break;
        }
        case Kind::Regimes:
            if (regime_left-- <= 0) {
                regime = static_cast<int32_t>(random.Below(5));
                regime_left = static_cast<int32_t>(50 + random.Below(random.Below(2) ? 400 : 40000));
            }
            switch (regime) {
            case 0: price *= std::exp((random.Unit() - 0.5) * 0.0004); break;  // quiet
            case 1: price *= std::exp((random.Unit() - 0.5) * 0.03); break;    // busy
            case 2: price *= i % 2 ? 1.3 : 1 / 1.25; break;  // (nearly) every bar a point
            case 3: price *= std::exp((random.Unit() - 0.5) * 0.12); break;    // across rows
            default: break;                                                     // flat, with NaN
            }
            close = regime == 4 && random.Below(8) == 0 ? NAN : static_cast<float>(price);
            if (price > 1e6 || price < 1e-3) {
                price = std::exp(random.Unit() * 10.0 - 2.0);
            }
            break;
        case Kind::Gaps:
            // Bars outside trading hours are missing; now and then a halt or
            // a holiday misses thousands in a row. Bar 0 is a number.
            if (gap_left == 0 && i > 0 && random.Below(3000) == 0) {
                gap_left = static_cast<int32_t>(500 + random.Below(6000));
            }
            price *= std::exp((random.Unit() - 0.5) * 0.04);
            if (price > 1e6 || price < 1e-3) {
                price = std::exp(random.Unit() * 10.0 - 2.0);
            }
            close = gap_left > 0 || i % 24 >= 8 ? NAN : static_cast<float>(price);
            gap_left -= gap_left > 0;
            break;
        case Kind::Flat:
            if (i == 0 || random.Below(500) == 0) {
                price = std::exp(random.Unit() * 16.0 - 5.0);
            }
            close = random.Below(300) == 0 ? NAN : static_cast<float>(price);
            break;
        case Kind::Huge:
            close = static_cast<float>((random.Below(2) ? 1.0 : -1.0) * std::ldexp(1.0, 20 + random.Below(12)) *
                                       (1.0 + random.Below(4) * 0.25));
            break;
        default:
            price *= std::exp((random.Unit() - 0.5) * 2.0 * volatility);
            close = static_cast<float>(price);
            if (params.kind == Kind::Specials && random.Below(20) == 0) {
                close = SpecialValue(random);
            }
            break;
        }
        bars.close[i] = close;
        bars.volume[i] = RandomVolume(random, params.kind != Kind::RandomWalk);
    }
    return bars;
}

// Busy stretches between quiet ones in one ladder row (box 1), as a
// session's bursts and lulls, out to at least `count` bars: busy, steps of
// up to 0.6 box, a point every 30 bars or so; quiet, of 3000 to 150000 bars,
// steps of up to 0.02 box, a point or two in 16000 bars, and now and then
// one of 0.08, a point every few hundred. The busy stretches' volumes are
// salted with NaN, infinities and both zeros; the quiet ones' are numbers of
// every size, whose long sums round otherwise when started from the wrong
// value, added in another order, or written at the wrong bar.
inline Bars QuietAndBusy(uint64_t seed, size_t count)
{
    Random random(seed * 104729);
    Bars bars;
    double price = 60.5;
    for (int stretch = 0; bars.close.size() < count; ++stretch) {
        static const int32_t kQuietBars[] = {3000, 12000, 40000, 150000};
        const bool busy = stretch % 2 == 0;
        const bool nearly_quiet = !busy && random.Below(6) == 0;
        const int32_t bars_left = busy ? static_cast<int32_t>(2000 + random.Below(30000))
                                       : kQuietBars[random.Below(4)];
        const double step = busy ? 0.6 : nearly_quiet ? 0.08 : 0.02;
        for (int32_t b = 0; b < bars_left; ++b) {
            price += (random.Unit() - 0.5) * 2.0 * step;
            price = price < 21 ? 42 - price : price > 99 ? 198 - price : price;
            bars.close.push_back(static_cast<float>(price));
            bars.volume.push_back(RandomVolume(random, busy));
        }
    }
    return bars;
}

// Steady trends, up and down across the ladder's rows, out to at least
// `count` bars: each of 60000 to 200000 bars drifts 0.05 to 0.2 per cent a
// bar with a little noise, a point every 10 to 50 bars, all one way. On a
// trend a lane a fraction of a box off the true walk stays off, so the
// walk leaves the lanes for a while and comes back to them. Between the
// trends, a swinging walk, where the lanes meet it again, and prices
// pulled back to one level, about a box either side of it: a point every
// 40 bars or so, though a few closes of a stretch most often lie within
// three boxes, so the look before a block finds it quiet, the walk leaves
// the look for a while, and comes back to it.
inline Bars Trends(uint64_t seed, size_t count)
{
    Random random(seed * 7919);
    Bars bars;
    double price = 3.0;
    for (int stretch = 0; bars.close.size() < count; ++stretch) {
        const bool swinging = stretch % 4 == 2, band = stretch % 4 == 3;
        const int32_t bars_left = static_cast<int32_t>(60000 + random.Below(140000));
        const double drift = swinging || band ? 0.0 : (0.0005 + 0.0015 * random.Unit()) * (random.Below(2) ? 1 : -1);
        const double noise = swinging ? 0.01 : band ? 0.011 : 0.0004;
        const double level = price;
        for (int32_t b = 0; b < bars_left; ++b) {
            if (band) {
                price = level + 0.9 * (price - level) + (random.Unit() - 0.5) * 2.0 * noise * level;
            } else {
                price *= 1.0 + drift + (random.Unit() - 0.5) * 2.0 * noise;
            }
            price = price < 0.5 ? 1.0 - price : price > 4000 ? 8000 - price : price;
            bars.close.push_back(static_cast<float>(price));
            bars.volume.push_back(RandomVolume(random, true));
        }
    }
    return bars;
}

}  // namespace series

#endif
