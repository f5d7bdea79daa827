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

// Keeps each measure's best time per bar over the repetitions for the ratio
// table (on a shared machine noise only ever adds time), and prints the
// medians, or the runs themselves when there is one repetition.
class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(bench::Timings *timings) : timings_(timings) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    shown.push_back(run);
                }
                continue;
            }
            if (run.repetitions <= 1) {
                shown.push_back(run);
            }
            const std::string name = run.run_name.function_name;
            const size_t split = name.find(':');
            const auto bars = run.counters.find("bars");
            if (split != std::string::npos && bars != run.counters.end()) {
                double &best = (*timings_)[name.substr(0, split)][name.substr(split + 1)];
                const double per_bar = run.GetAdjustedRealTime() * 1e-9 / bars->second;
                if (best == 0 || per_bar < best) {
                    best = per_bar;
                }
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

private:
    bench::Timings *timings_;
};

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;
    }
    // Defaults first, so that flags on the command line override them. A
    // full run repeats every measure in shuffled order, so a noisy moment
    // on a shared machine cannot favour one measure over another.
    static char min_time_smoke[] = "--benchmark_min_time=0.0001";
    static char min_time[] = "--benchmark_min_time=0.1";
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> args = {argv[0]};
    if (smoke) {
        args.push_back(min_time_smoke);
    } else {
        args.insert(args.end(), {min_time, repetitions, interleave});
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") != 0) {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // Besides 10^4 bars (in cache) and 10^7 (out of cache), 2 and 100 bars:
    // the fixed cost of a call must not outweigh a short series. The sweep
    // runs at 10^7, and part of it at 1000, 3000 and 30000 bars.
    const std::vector<size_t> lengths = smoke ? std::vector<size_t>{2, 10000, 100000}
                                              : std::vector<size_t>{2, 100, 10000, 10000000};
    const size_t sweep_length = smoke ? 40000 : 10000000;
    bench::Timings timings;
    std::vector<std::unique_ptr<Case>> cases;
    const auto add = [&](const std::string &kind, size_t length) {
        auto c = std::make_unique<Case>();
        c->series = bench::Make(kind, length, bench::RotationsFor(length), ORTAVEX_SAMPLE_CSV);
        c->key = kind + "/" + bench::LengthName(length);
        const double rate = bench::PointsPerBar(c->series.close[0]);
        timings[c->key]["bars-per-point"] = rate > 0 ? 1 / rate : 0;
        std::printf("%s: %.1f bars per point\n", c->key.c_str(), rate > 0 ? 1 / rate : 0.0);
        cases.push_back(std::move(c));
    };
    for (const std::string &kind : bench::FirstKinds()) {
        for (size_t length : lengths) {
            add(kind, length);
        }
    }
    for (const std::string &kind : bench::SweepKinds()) {
        add(kind, sweep_length);
    }
    for (const std::string &kind : bench::MidKinds()) {
        for (size_t length : bench::MidLengths()) {
            add(kind, length);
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
    TableReporter reporter(&timings);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::PrintRatios(timings, stdout);
    return 0;
}
