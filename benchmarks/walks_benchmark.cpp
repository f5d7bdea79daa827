// The walks against their baselines, natively, with Google Benchmark.
//   walks_benchmark [--smoke] [google benchmark flags]
// --smoke runs every case once at small lengths, so the program cannot rot.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_series.h"

namespace {

struct Case {
    bench::Series series;
    std::string key;
};

// Collects each run's time per bar for the ratio table, and prints as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(bench::Timings *timings) : timings_(timings) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            const size_t split = name.find(':');
            const auto bars = run.counters.find("bars");
            if (split != std::string::npos && bars != run.counters.end()) {
                (*timings_)[name.substr(0, split)][name.substr(split + 1)] =
                    run.GetAdjustedRealTime() * 1e-9 / bars->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    bench::Timings *timings_;
};

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    static char min_time[] = "--benchmark_min_time=0.0001";
    if (smoke) {
        args.push_back(min_time);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // Besides 10^4 bars (in cache) and 10^7 (out of cache), 2 and 100 bars:
    // the fixed cost of a call must not outweigh a short series.
    const std::vector<size_t> lengths = smoke ? std::vector<size_t>{2, 10000, 100000}
                                              : std::vector<size_t>{2, 100, 10000, 10000000};
    std::vector<std::unique_ptr<Case>> cases;
    for (const char *kind : {"random-walk", "dense", "sample"}) {
        for (size_t length : lengths) {
            const int rotations = length <= 100000 ? 16 : 1;
            auto c = std::make_unique<Case>();
            c->series = bench::Make(kind, length, rotations, ORTAVEX_SAMPLE_CSV);
            c->key = std::string(kind) + "/" + (length >= 1000000 ? "1e7" : std::to_string(length));
            std::printf("%s: %.3f points per bar\n", c->key.c_str(), bench::PointsPerBar(c->series));
            cases.push_back(std::move(c));
        }
    }
    for (const auto &c : cases) {
        for (const bench::Measure &measure : bench::Measures(&Ortav_Close, &Ortav_Volume)) {
            const Case *bound = c.get();
            benchmark::RegisterBenchmark(
                (c->key + ":" + measure.name).c_str(),
                [bound, walk = measure.walk](benchmark::State &state) {
                    const auto &series = bound->series;
                    const size_t n = series.close[0].size();
                    std::vector<float> result(n, 0.0f);
                    size_t turn = 0;
                    for (auto _ : state) {
                        const size_t r = turn++ % series.close.size();
                        walk(series.close[r].data(), series.volume[r].data(),
                             static_cast<int32_t>(n), result.data());
                        benchmark::ClobberMemory();
                    }
                    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
                    state.counters["bars"] = static_cast<double>(n);
                })
                ->UseRealTime();
        }
    }
    bench::Timings timings;
    TableReporter reporter(&timings);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::PrintRatios(timings, stdout);
    return 0;
}
