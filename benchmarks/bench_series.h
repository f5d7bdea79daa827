// Series and measured walks shared by the native benchmark and the 32-bit
// module benchmark, and the table of ratios both print.
#ifndef ORTAVEX_BENCH_SERIES_H
#define ORTAVEX_BENCH_SERIES_H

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

inline Series Make(const std::string &kind, size_t count, int rotations, const std::string &sample)
{
    Series series{kind, {}, {}};
    std::vector<float> sample_close, sample_volume;
    if (kind == "sample") {
        ReadSample(sample, sample_close, sample_volume);
    }
    for (int r = 0; r < rotations; ++r) {
        if (kind == "sample") {
            const size_t offset = r * sample_close.size() / rotations;
            series.close.push_back(Tile(sample_close, count, offset));
            series.volume.push_back(Tile(sample_volume, count, offset));
        } else {
            series::Random random(1000 + r);
            // A random walk about a price of 40 (box 1), pulled back so that ten
            // million bars stay in a realistic range: a point every twenty
            // bars or so; or, dense, moves of boxes a bar, nearly every bar a
            // point, mostly within one row of the ladder.
            const bool dense = kind == "dense";
            const double volatility = dense ? 0.1 : 0.02, pull = dense ? 0.02 : 0.001;
            std::vector<float> close(count), volume(count);
            const double home = std::log(40.0);
            double log_price = home;
            for (size_t i = 0; i < count; ++i) {
                log_price += (random.Unit() - 0.5) * 2.0 * volatility - pull * (log_price - home);
                close[i] = static_cast<float>(std::exp(log_price));
                volume[i] = static_cast<float>(std::floor(1e5 + random.Unit() * 1e7));
            }
            series.close.push_back(std::move(close));
            series.volume.push_back(std::move(volume));
        }
    }
    return series;
}

inline double PointsPerBar(const Series &series)
{
    std::vector<float> result(series.close[0].size(), 0.0f);
    ClosePointsVia(kWalkPlain, series.close[0].data(), static_cast<int32_t>(result.size()),
                   result.data());
    size_t points = 0;
    for (float value : result) {
        points += value != 0.0f;
    }
    return static_cast<double>(points) / result.size();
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
    static const char *const kPathNames[] = {"plain", "scalar", "lanes-sse2", "lanes-avx2"};
    for (int p = kWalkPlain; p < kWalkPathCount; ++p) {
        const WalkPath path = static_cast<WalkPath>(p);
        if (!WalkPathAvailable(path)) {
            continue;
        }
        measures.push_back({std::string("close/") + kPathNames[p],
                            [path](const float *c, const float *, int32_t n, float *r) { ClosePointsVia(path, c, n, r); }});
        measures.push_back({std::string("volume/") + kPathNames[p],
                            [path](const float *c, const float *v, int32_t n, float *r) { VolumePointsVia(path, c, v, n, r); }});
    }
    measures.push_back({"close/Ortav_Close",
                        [entry_close](const float *c, const float *, int32_t n, float *r) { entry_close(c, nullptr, n, r); }});
    measures.push_back({"volume/Ortav_Volume",
                        [entry_volume](const float *c, const float *v, int32_t n, float *r) { entry_volume(c, v, n, r); }});
    return measures;
}

// Rows of the ratio table by series, then by length: "dense/2" before
// "dense/100", "random-walk/1e7" last of its kind.
struct SeriesOrder {
    bool operator()(const std::string &a, const std::string &b) const
    {
        const size_t sa = a.find('/'), sb = b.find('/');
        const std::string kind_a = a.substr(0, sa), kind_b = b.substr(0, sb);
        if (kind_a != kind_b) {
            return kind_a < kind_b;
        }
        return std::strtod(a.c_str() + sa + 1, nullptr) < std::strtod(b.c_str() + sb + 1, nullptr);
    }
};

// Seconds per bar, keyed by "series/size" then measure name.
using Timings = std::map<std::string, std::map<std::string, double>, SeriesOrder>;

// One row per series and length. Close columns: speed against the plain close
// walk. Volume columns: speed against the sequential sum of the volumes.
inline void PrintRatios(const Timings &timings, std::FILE *out)
{
    static const char *const kClose[] = {"stream-read", "close/scalar", "close/lanes-sse2",
                                         "close/lanes-avx2", "close/Ortav_Close"};
    static const char *const kVolume[] = {"volume/plain", "volume/scalar", "volume/lanes-sse2",
                                          "volume/lanes-avx2", "volume/Ortav_Volume"};
    std::fprintf(out, "\n%-20s %9s | %-41s | %s\n", "", "plain", "close walk: times the plain walk's speed",
                 "volume walk: times the sequential sum's speed");
    std::fprintf(out, "%-20s %9s | %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s\n", "series/bars", "ns/bar",
                 "read", "scalar", "sse2", "avx2", "entry", "plain", "scalar", "sse2", "avx2", "entry");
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
        std::fprintf(out, "%-20s %9.2f |%s\n", key.c_str(), at("close/plain") * 1e9, line.c_str());
    }
}

}  // namespace bench

#endif
