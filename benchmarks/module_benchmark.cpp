// The Windows module's entry points against the plain walk built the same
// way, under a real Windows loader (or Wine). Same series and ratios as the
// native benchmark; timed by hand, best of several rounds.
//   module_benchmark [--smoke] [series...]   e.g. module_benchmark "row 90" sample
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_series.h"

namespace {

double Now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Seconds per bar over one round of at least `least` seconds.
double TimePerBar(const bench::Measure &measure, const bench::Series &series, double least)
{
    const size_t n = series.close[0].size();
    std::vector<float> result(n, 0.0f);
    size_t turn = 0, calls = 0;
    const double start = Now();
    double elapsed = 0;
    // Calls in batches of about 10^5 bars, so reading the clock costs
    // nothing beside a short series.
    const size_t batch = n < 100000 ? 100000 / n : 1;
    do {
        for (size_t b = 0; b < batch; ++b) {
            const size_t r = turn++ % series.close.size();
            measure.walk(series.close[r].data(), series.volume[r].data(),
                         static_cast<int32_t>(n), result.data());
        }
        calls += batch;
        elapsed = Now() - start;
    } while (elapsed < least);
    return elapsed / static_cast<double>(calls * n);
}

template <typename Fn> Fn Entry(HMODULE module, const char *name)
{
    FARPROC proc = GetProcAddress(module, name);
    Fn fn = nullptr;
    std::memcpy(&fn, &proc, sizeof fn);
    return fn;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    // Any further arguments name the series to run ("sample", "row 90"); none: all.
    const std::set<std::string> only(argv + 1 + (smoke ? 1 : 0), argv + argc);
    HMODULE module = LoadLibraryA("Ortavex.dll");
    const auto close = Entry<Ortav_CloseFn>(module, "Ortav_Close");
    const auto volume = Entry<Ortav_VolumeFn>(module, "Ortav_Volume");
    if (close == nullptr || volume == nullptr) {
        std::fprintf(stderr, "cannot load Ortav_Close and Ortav_Volume from Ortavex.dll\n");
        return 1;
    }
    std::printf("%s module; this CPU %s AVX2\n", sizeof(void *) == 8 ? "x64" : "32-bit x86",
                VectorUnitAvailable(kUnitAvx2) ? "has" : "lacks");
    const std::vector<size_t> lengths = smoke ? std::vector<size_t>{2, 10000, 100000}
                                              : std::vector<size_t>{2, 100, 10000, 10000000};
    std::vector<std::pair<std::string, size_t>> runs;
    for (const std::string &kind : bench::FirstKinds()) {
        for (size_t length : lengths) {
            runs.push_back({kind, length});
        }
    }
    for (const std::string &kind : bench::SweepKinds()) {
        runs.push_back({kind, smoke ? 40000 : 4000000});
    }
    for (const std::string &kind : bench::MidKinds()) {
        for (size_t length : bench::MidLengths()) {
            runs.push_back({kind, length});
        }
    }
    if (!only.empty()) {
        std::vector<std::pair<std::string, size_t>> chosen;
        for (const auto &run : runs) {
            if (only.count(run.first) != 0) {
                chosen.push_back(run);
            }
        }
        for (const std::string &name : only) {
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const auto &run) { return run.first == name; })) {
                std::fprintf(stderr, "module_benchmark: no series named \"%s\"\n", name.c_str());
                return 2;
            }
        }
        runs = chosen;
    }
    bench::Timings timings;
    for (const auto &[kind, length] : runs) {
        const bench::Series series =
            bench::Make(kind, length, bench::RotationsFor(length), ORTAVEX_SAMPLE_CSV);
        const std::string key = kind + "/" + bench::LengthName(length);
        const double rate = bench::PointsPerBar(series.close[0]);
        // The best of several rounds, each round timing every measure in
        // turn, so a noisy moment on a shared machine hits them alike.
        const std::vector<bench::Measure> measures = bench::Measures(close, volume);
        std::map<std::string, double> &best = timings[key];
        best["bars-per-point"] = rate > 0 ? 1 / rate : 0;
        for (int round = 0; round < (smoke ? 1 : 5); ++round) {
            for (const bench::Measure &measure : measures) {
                const double per_bar = TimePerBar(measure, series, smoke ? 0 : 0.1);
                double &kept = best[measure.name];
                kept = kept == 0 ? per_bar : std::min(kept, per_bar);
            }
        }
        for (const bench::Measure &measure : measures) {
            std::printf("%-20s %-22s %8.3f ns/bar\n", key.c_str(), measure.name.c_str(),
                        best[measure.name] * 1e9);
        }
        std::fflush(stdout);
    }
    bench::PrintRatios(timings, stdout);
    return 0;
}
