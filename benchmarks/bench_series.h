// Series and measured walks shared by the native benchmark and the 32-bit
// module benchmark, and the table of ratios both print.
#ifndef ORTAVEX_BENCH_SERIES_H
#define ORTAVEX_BENCH_SERIES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ortavex.h"
#include "pointseries.h"
#include "support/series.h"

namespace bench {

// Several distinct series of one kind and length: at small lengths the
// benchmark rotates through them, so the branch predictor cannot learn one.
struct Series {
    std::string name;
    std::vector<std::vector<float>> close, volume;
};

inline std::vector<float> Tile(const std::vector<float> &one, size_t count, size_t offset)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = one[(i + offset) % one.size()];
    }
    return out;
}

// Close and Volume columns of a daily price file (Date,Open,High,Low,Close,Adj Close,Volume).
inline void ReadSample(const std::string &path, std::vector<float> &close, std::vector<float> &volume)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) {
            cells.push_back(cell);
        }
        if (cells.size() >= 7) {
            close.push_back(std::strtof(cells[4].c_str(), nullptr));
            volume.push_back(std::strtof(cells[6].c_str(), nullptr));
        }
    }
}

// One series of the sweep: closes from a walk of `kind` with parameter `step`.
//   row:   a walk inside the row 20 to 100 (box 1), steps of up to `step` boxes
//   every: every bar a point (`step` 1) or every second bar (2), in that row
//   misses: every bar a point but a fraction `step` of them, which move less
//          than a box from the last point, in that row
//   rows:  a walk of `step` (a fraction) a bar about 100, across rows
//   hours: the same walk on a host's time grid of 24 bars a day, its closes
//          outside the 8 trading hours missing (NaN)
//   regimes: quiet and busy in turn, `step` bars each (a session's lulls and
//          bursts): a one-row walk of steps of up to 0.03 box, then 0.6
//   trend: a steady trend of `step` (a fraction) a bar, give or take 1.2
//          times that, up from 1 to 3000 and down again, across the rows:
//          every point one way, as on a stock that only rises
//   level: prices pulled back to 60 (box 1), `step` boxes either side of it
//          (one standard deviation): swings a few closes cannot see
//   bound: a walk of 2% a bar pulled back to `step`, a row bound, across
//          which it wanders: a stock that trades about 200 or 100
//   flat:  one close throughout (a halted market): no point at all
//   random-walk, dense: the benchmark's first two series, about 40
inline std::vector<float> Closes(const std::string &kind, double step, size_t count, uint64_t seed)
{
    series::Random random(seed);
    std::vector<float> close(count);
    double price = 60, reference = 60;
    const bool rows = kind == "rows" || kind == "hours";
    const double home = std::log(rows ? 100.0 : 40.0);
    double log_price = home;
    double trend = step; /* the trend's way: up, then down from 3000 */
    for (size_t i = 0; i < count; ++i) {
        if (kind == "flat") {
            price = 60.25;
        } else if (kind == "level") {
            price = 60 + 0.9 * (price - 60) + (random.Unit() - 0.5) * 2.0 * step / 1.32;
        } else if (kind == "bound") {
            log_price += (random.Unit() - 0.5) * 0.04 - 0.05 * (log_price - std::log(step));
            price = std::exp(log_price);
        } else if (kind == "trend") {
            trend = log_price > std::log(3000.0) ? -step : log_price < 0 ? step : trend;
            log_price += trend + (random.Unit() - 0.5) * 2.4 * step;
            price = std::exp(log_price);
        } else if (kind == "row" || kind == "regimes") {
            const double size = kind == "row" ? step : (i / static_cast<size_t>(step)) % 2 ? 0.6 : 0.03;
            price += (random.Unit() - 0.5) * 2.0 * size;
            price = price < 21 ? 42 - price : price > 99 ? 198 - price : price;
        } else if (kind == "misses") {
            if (random.Unit() < step) {
                price = reference + 0.5 * random.Unit() - 0.2;
            } else {
                price = reference < 96 ? reference + 1.01 + random.Unit()
                                       : reference - 3.01 - 3 * random.Unit();
                reference = price;
            }
        } else if (kind == "every" && step == 1) {
            // Up one to two boxes, or near the top of the row down three to six.
            price = price < 96 ? price + 1.01 + random.Unit() : price - 3.01 - 3 * random.Unit();
        } else if (kind == "every") {
            // Half a box up, then at least a box from the last point: up, or three down.
            if (i % 2 == 0) {
                price += 0.3 + 0.3 * random.Unit();
            } else {
                price = price < 90 ? price + 0.5 + 0.4 * random.Unit() : price - 3.7 - random.Unit();
            }
        } else {
            // Random-walk and dense: moves pulled back towards home, so that ten
            // million bars stay in a realistic range.
            const bool dense = kind == "dense";
            const double volatility = rows ? step : dense ? 0.1 : 0.02;
            const double pull = rows ? 0.0005 : dense ? 0.02 : 0.001;
            log_price += (random.Unit() - 0.5) * 2.0 * volatility - pull * (log_price - home);
            price = std::exp(log_price);
        }
        close[i] = kind == "hours" && i % 24 >= 8 ? NAN : static_cast<float>(price);
    }
    return close;
}

inline std::string LengthName(size_t length)
{
    if (length >= 1000000) {
        char text[16];
        std::snprintf(text, sizeof text, "%.0fe6", static_cast<double>(length) / 1e6);
        return length == 10000000 ? "1e7" : text;
    }
    return std::to_string(length);
}

inline double PointsPerBar(const std::vector<float> &close)
{
    std::vector<float> result(close.size(), 0.0f);
    ClosePointsVia(kWalkPlain, kUnitNone, close.data(), static_cast<int32_t>(close.size()),
                   result.data());
    size_t points = 0;
    for (float value : result) {
        points += value != 0.0f;
    }
    return static_cast<double>(points) / static_cast<double>(close.size());
}

// The step of a one-row walk that gives about `bars_per_point`, found by
// bisection on a sample of the walk.
inline double RowStepFor(double bars_per_point)
{
    double low = 1e-4, high = 50;
    const size_t sample = static_cast<size_t>(std::min(4e5, std::max(4e4, bars_per_point * 200)));
    for (int round = 0; round < 24; ++round) {
        const double mid = std::sqrt(low * high);
        const double rate = PointsPerBar(Closes("row", mid, sample, 7));
        (rate * bars_per_point > 1 ? high : low) = mid;
    }
    return std::sqrt(low * high);
}

// A named series: "random-walk", "dense", "sample", "row 18" (a one-row walk
// with about 18 bars per point), "every 1", "every 2", "misses 5%", "rows 2%",
// "rows 0.3%", "rows 0.03%", "hours 2%", "regimes 16000", "trend 0.1%",
// "level 1", "bound 200", "flat": a family and its parameter (Closes).
inline Series Make(const std::string &kind, size_t count, int rotations, const std::string &sample)
{
    Series series{kind, {}, {}};
    std::vector<float> sample_close, sample_volume;
    if (kind == "sample") {
        ReadSample(sample, sample_close, sample_volume);
    }
    const size_t space = kind.find(' ');
    const std::string family = kind.substr(0, space);
    const double parameter = space == std::string::npos ? 0 : std::strtod(kind.c_str() + space + 1, nullptr);
    const double step = family == "row"                          ? RowStepFor(parameter)
                        : family == "rows" || family == "hours" || family == "misses" || family == "trend"
                            ? parameter / 100
                                                                : parameter;
    for (int r = 0; r < rotations; ++r) {
        if (kind == "sample") {
            const size_t offset = r * sample_close.size() / rotations;
            series.close.push_back(Tile(sample_close, count, offset));
            series.volume.push_back(Tile(sample_volume, count, offset));
            continue;
        }
        series.close.push_back(Closes(family, step, count, 1000 + r));
        series::Random random(5000 + r);
        std::vector<float> volume(count);
        for (float &v : volume) {
            v = static_cast<float>(std::floor(1e5 + random.Unit() * 1e7));
        }
        series.volume.push_back(std::move(volume));
    }
    return series;
}

// How many different series of `length` bars a benchmark walks in turn:
// about a million bars in all for short ones, as a host that charts many
// symbols meets them, so that the branch predictor cannot learn them (it
// learnt sixteen of 3000 bars, on which walks took as little as half the
// time they take on series new to it). The sample's series are one real
// series from starts a few bars apart.
inline int RotationsFor(size_t length)
{
    if (length > 100000) {
        return 1;
    }
    const size_t many = 1000000 / (length > 0 ? length : 1);
    return static_cast<int>(many < 16 ? 16 : many > 1024 ? 1024 : many);
}

// The benchmark's series: its first three at several lengths, then the sweep
// at one length, and some of the sweep at the lengths between, where a walk
// has fewer bars to learn the rate from and a block of lanes is shorter.
inline std::vector<std::string> FirstKinds() { return {"random-walk", "dense", "sample"}; }
inline std::vector<std::string> MidKinds()
{
    return {"row 6",   "row 18",    "row 60",  "row 90",    "row 330",
            "every 1", "misses 5%", "rows 2%", "rows 0.3%", "bound 200"};
}
inline std::vector<size_t> MidLengths() { return {1000, 3000, 30000}; }
inline std::vector<std::string> SweepKinds()
{
    return {"row 1.5",     "row 3",      "row 6",         "row 18",      "row 60",
            "row 90",      "row 330",    "row 1300",      "row 8000",    "every 1",
            "every 2",     "misses 5%",  "rows 2%",       "rows 0.3%",   "rows 0.03%",
            "hours 2%",    "regimes 16000", "trend 0.05%", "trend 0.1%", "trend 0.2%",
            "level 1",     "bound 200",  "bound 100",     "flat"};
}

// What is timed: a name and one call over one series.
using Walk = std::function<void(const float *close, const float *volume, int32_t count, float *result)>;
struct Measure {
    std::string name;
    Walk walk;
};

inline uint32_t StreamRead(const float *close, int32_t count)
{
    uint32_t bits = 0; // an OR of every element: one streaming read, vectorised
    for (int32_t i = 0; i < count; ++i) {
        uint32_t b;
        std::memcpy(&b, close + i, sizeof b);
        bits |= b;
    }
    return bits;
}

inline float SequentialSum(const float *volume, int32_t count)
{
    float sum = 0.0f; // one addition per bar in bar order: a chain no walk can shorten
    for (int32_t i = 0; i < count; ++i) {
        sum += volume[i];
    }
    return sum;
}

// Where the baselines leave their results, so they are not optimised away.
inline volatile uint32_t g_sink_bits;
inline volatile float g_sink_sum;

// The baselines, every walk path this build and CPU have, and the entry points.
inline std::vector<Measure> Measures(Ortav_CloseFn entry_close, Ortav_VolumeFn entry_volume)
{
    std::vector<Measure> measures = {
        {"stream-read", [](const float *c, const float *, int32_t n, float *) { g_sink_bits = StreamRead(c, n); }},
        {"sequential-sum", [](const float *, const float *v, int32_t n, float *) { g_sink_sum = SequentialSum(v, n); }},
    };
    measures.push_back({"close/plain", [](const float *c, const float *, int32_t n, float *r) {
                            ClosePointsVia(kWalkPlain, kUnitNone, c, n, r);
                        }});
    measures.push_back({"volume/plain", [](const float *c, const float *v, int32_t n, float *r) {
                            VolumePointsVia(kWalkPlain, kUnitNone, c, v, n, r);
                        }});
    // The walk the entries run, on each vector unit this CPU has.
    static const char *const kUnitNames[] = {"none", "sse2", "avx2"};
    for (int u = kUnitNone; u < kUnitCount; ++u) {
        const VectorUnit unit = static_cast<VectorUnit>(u);
        if (!VectorUnitAvailable(unit)) {
            continue;
        }
        measures.push_back({std::string("close/") + kUnitNames[u],
                            [unit](const float *c, const float *, int32_t n, float *r) {
                                ClosePointsVia(kWalkChosen, unit, c, n, r);
                            }});
        measures.push_back({std::string("volume/") + kUnitNames[u],
                            [unit](const float *c, const float *v, int32_t n, float *r) {
                                VolumePointsVia(kWalkChosen, unit, c, v, n, r);
                            }});
    }
    measures.push_back({"close/Ortav_Close",
                        [entry_close](const float *c, const float *, int32_t n, float *r) { entry_close(c, nullptr, n, r); }});
    measures.push_back({"volume/Ortav_Volume",
                        [entry_volume](const float *c, const float *v, int32_t n, float *r) { entry_volume(c, v, n, r); }});
    return measures;
}

// Rows of the ratio table in the order of the series lists, then by length:
// "dense/2" before "dense/100", "random-walk/1e7" last of its kind.
struct SeriesOrder {
    static size_t Rank(const std::string &kind)
    {
        std::vector<std::string> kinds = FirstKinds();
        for (const std::string &k : SweepKinds()) {
            kinds.push_back(k);
        }
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] == kind) {
                return i;
            }
        }
        return kinds.size();
    }
    bool operator()(const std::string &a, const std::string &b) const
    {
        const size_t sa = a.rfind('/'), sb = b.rfind('/');
        const std::string kind_a = a.substr(0, sa), kind_b = b.substr(0, sb);
        if (kind_a != kind_b) {
            return Rank(kind_a) != Rank(kind_b) ? Rank(kind_a) < Rank(kind_b) : kind_a < kind_b;
        }
        return std::strtod(a.c_str() + sa + 1, nullptr) < std::strtod(b.c_str() + sb + 1, nullptr);
    }
};

// Seconds per bar, keyed by "series/size" then measure name; also the
// series' "bars-per-point".
using Timings = std::map<std::string, std::map<std::string, double>, SeriesOrder>;

// One row per series and length. Close columns: speed against the plain close
// walk. Volume columns: speed against the sequential sum of the volumes.
inline void PrintRatios(const Timings &timings, std::FILE *out)
{
    static const char *const kClose[] = {"stream-read", "close/none", "close/sse2", "close/avx2",
                                         "close/Ortav_Close"};
    static const char *const kVolume[] = {"volume/plain", "volume/none", "volume/sse2",
                                          "volume/avx2", "volume/Ortav_Volume"};
    std::fprintf(out, "\n%-20s %7s %9s | %-41s | %s\n", "", "bars", "plain", "close walk: times the plain walk's speed",
                 "volume walk: times the sequential sum's speed");
    std::fprintf(out, "%-20s %7s %9s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s\n", "series/bars", "/point", "ns/bar",
                 "read", "none", "sse2", "avx2", "entry", "plain", "none", "sse2", "avx2", "entry");
    for (const auto &entry : timings) {
        const std::string &key = entry.first;
        const std::map<std::string, double> &row = entry.second;
        const auto at = [&row](const char *name) {
            const auto found = row.find(name);
            return found == row.end() ? 0.0 : found->second;
        };
        const auto cell = [](double base, double time) {
            char text[16];
            if (base > 0 && time > 0) {
                std::snprintf(text, sizeof text, "%7.2f", base / time);
            } else {
                std::snprintf(text, sizeof text, "%7s", "-");
            }
            return std::string(text);
        };
        std::string line;
        for (const char *name : kClose) {
            line += " " + cell(at("close/plain"), at(name));
        }
        line += " |";
        for (const char *name : kVolume) {
            line += " " + cell(at("sequential-sum"), at(name));
        }
        char per_point[16] = "      -"; /* no point at all */
        if (at("bars-per-point") > 0) {
            std::snprintf(per_point, sizeof per_point, "%7.1f", at("bars-per-point"));
        }
        std::fprintf(out, "%-20s %s %9.2f |%s\n", key.c_str(), per_point, at("close/plain") * 1e9,
                     line.c_str());
    }
}

}  // namespace bench

#endif
