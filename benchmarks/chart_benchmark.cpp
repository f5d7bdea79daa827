// ortavex-chart's reading and writing against the least any reader must do:
// map the file, split each line at its commas and read the close and the
// volume with from_chars. Both run in this process, in turn, on the same
// file, so the ratio holds on a busy machine; each figure is the best of
// the rounds.
//
//   chart_benchmark [--bars N] [--rounds R] [--smoke] [--dir DIR]
//
// Files of each layout are written to DIR (default: the current folder)
// once and kept: daily bars as exporters write them (a point every 140
// bars or so), a busy series with a point at every bar, daily bars with
// semicolons and decimal commas, and with 200-character date texts.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bar_file.h"
#include "files.h"
#include "module_entries.h"
#include "point_rows.h"
#include "points.h"
#include "svg_chart.h"

namespace {

#ifdef _WIN32
// Chart writes its rows and picture here, so those timings take in formatting and the write calls
// but no disk.
const char *const kNull = "NUL";
#else
const char *const kNull = "/dev/null";
#endif

// Seconds on a clock that never steps back. Its zero point means nothing, so only the difference
// between two calls is of use.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The values index the name arrays in MakeFile and main, so the order must match in all three
// places.
enum class Shape { Daily, Busy, Semicolon, LongDates };

// Returns the path of the file for this shape and length, writing it only if no file of that name
// opens. The contents of an existing file are not looked at, so delete the kept files after
// changing anything below.
std::string MakeFile(const std::string &dir, Shape shape, size_t bars)
{
    const char *names[] = {"daily", "busy", "semicolon", "long-dates"};
    const std::string path = dir + "/chart-" + names[static_cast<int>(shape)] + "-" + std::to_string(bars) + ".csv";
    if (std::FILE *existing = std::fopen(path.c_str(), "rb")) {
        std::fclose(existing);
        return path;
    }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const char sep = shape == Shape::Semicolon ? ';' : ',';
    std::fprintf(out, "Date%cOpen%cHigh%cLow%cClose%cAdj Close%cVolume\n", sep, sep, sep, sep, sep, sep);
    // The fixed seed gives Daily, Semicolon and LongDates the same prices and volumes, so those
    // layouts differ only in their text.
    std::mt19937_64 random(42);
    std::normal_distribution<double> move(0, 0.015);
    double price = 40;
    const std::string padding(190, 'x');
    std::string line;
    for (size_t i = 0; i < bars; ++i) {
        // Busy adds fresh noise to 10 and 12 in turn and never drifts. The other shapes multiply
        // the last price by a random factor and stop at 0.5, so it stays positive.
        price = shape == Shape::Busy ? (i % 2 ? 12.0 : 10.0) + move(random)  // a point every bar
                                     : std::max(0.5, price * (1 + move(random)));
        char number[5][32];
        for (int k = 0; k < 5; ++k) {
            std::snprintf(number[k], sizeof number[k], "%.6f", price * (1 + 0.002 * (k - 2)));
            if (shape == Shape::Semicolon) *std::strchr(number[k], '.') = ',';
        }
        char date[32];
        // Each month has 31 days and each year 372 bars, which keeps dates distinct and rising
        // without a calendar. Bar 400 is 1901-01-29. From bar 3013200 on, the year takes five
        // digits.
        std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 1900 + i / 372, i / 31 % 12 + 1, i % 31 + 1);
        line = date;
        if (shape == Shape::LongDates) line += " " + padding;
        std::fprintf(out, "%s%c%s%c%s%c%s%c%s%c%s%c%llu\n", line.c_str(), sep, number[0], sep, number[1], sep,
                     number[2], sep, number[3], sep, number[4], sep,
                     static_cast<unsigned long long>(random() % 200000000));
    }
    std::fclose(out);
    return path;
}

// The least a reader does: split lines and cells, read two numbers.
double MinimalParse(const std::string &path, char sep, size_t &bars)
{
    // The clock starts before the file is opened, as it does in Chart, so both sides pay for
    // opening it.
    const double start = Now();
    MappedInput input;
    input.Open(path, path);
    std::vector<float> close, volume;
    uint64_t offset = 0;
    bool header = true;
    while (offset < input.size()) {
        // A window may end in the middle of a line. Only whole lines move `done`, and `offset`
        // advances to `done`, so the cut line is read again from its start in the next window.
        // This needs each window to hold at least one whole line.
        const std::string_view text = input.Window(offset, 1 << 20);
        const char *p = text.data(), *end = p + text.size();
        const bool at_end = offset + text.size() == input.size();
        const char *done = p;
        for (;;) {
            const char *line_end = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (line_end == nullptr) {
                if (!at_end) break;
                // The last line may lack a newline. If the file does end in one, this pass sees an
                // empty line, which never reaches column 4 and so adds no bar.
                line_end = end;
            }
            if (!header) {
                const char *cell = p;
                // `cell` may equal `line_end`, which is an empty last cell. After the last cell it
                // lies one past `line_end`, and that ends the loop on short lines.
                for (int column = 0; column < 7 && cell <= line_end; ++column) {
                    const char *stop = cell;
                    while (stop < line_end && *stop != sep) ++stop;
                    if (column == 4 || column == 6) {
                        float value = 0;
                        std::string_view digits(cell, static_cast<size_t>(stop - cell));
                        std::string plain;
                        // from_chars takes only a point as the decimal mark, so the cell is copied
                        // and changed. `digits` then views `plain`, which must therefore outlive
                        // the call below.
                        if (sep == ';') {
                            plain.assign(digits);
                            for (char &c : plain) c = c == ',' ? '.' : c;
                            digits = plain;
                        }
                        // The result is not checked: a cell that does not parse is stored as 0, so
                        // the bar still counts.
                        std::from_chars(digits.data(), digits.data() + digits.size(), value);
                        (column == 4 ? close : volume).push_back(value);
                    }
                    cell = stop + 1;
                }
            }
            header = false;
            p = line_end + 1;
            // After a last line without a newline, `p` is one past `end`, and `done` must not go
            // beyond the window.
            done = std::min(p, end);
            if (line_end == end) break;
        }
        offset += static_cast<uint64_t>(done - text.data());
    }
    bars = close.size();
    return Now() - start;
}

struct ChartTimes {
    double read = 0, points = 0, rows = 0, picture = 0;
    double total() const { return read + points + rows + picture; }
};

// Times the four stages in the order they depend on each other: the bars read feed the points, and
// both feed the rows and the picture.
ChartTimes Chart(const ModuleEntries &entries, const std::string &path, size_t &bars)
{
    ChartTimes times;
    double start = Now();
    BarFile file;
    ReadBarFile(path, path, BarFileOptions(), file);
    times.read = Now() - start;
    start = Now();
    const std::vector<bool> points = ComputePoints(entries, file);
    times.points = Now() - start;
    std::FILE *null = std::fopen(kNull, "wb");
    start = Now();
    WritePoints(null, file, points);
    // Flushed before the clock is read, so buffered rows are charged to this stage and not to the
    // picture.
    std::fflush(null);
    times.rows = Now() - start;
    start = Now();
    ChartView view;
    // The index of the last bar, inclusive, so the file must hold at least one bar.
    view.last = file.size() - 1;
    WriteSvgChart(null, view, file, points);
    std::fflush(null);
    times.picture = Now() - start;
    std::fclose(null);
    bars = file.size();
    return times;
}

}  // namespace

int main(int argc, char **argv)
{
    size_t bars = 10000000;
    int rounds = 3;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options apply from left to right: `--smoke --bars 500` runs 500 bars for one round,
        // while `--bars 500 --smoke` runs 20000.
        if (arg == "--smoke") bars = 20000, rounds = 1;
        else if (arg == "--bars" && i + 1 < argc) bars = std::stoull(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
        else if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: chart_benchmark [--bars N] [--rounds R] [--smoke] [--dir DIR]\n");
            return 2;
        }
    }
    // Loaded once, ahead of the rounds, so no stage's time includes it.
    const ModuleEntries entries = LoadModuleEntries();
    std::printf("%-12s %10s | %9s %9s | %6s %6s %6s %6s | %s\n", "layout", "bars", "minimal s", "chart s", "read",
                "points", "rows", "svg", "chart/minimal");
    for (Shape shape : {Shape::Daily, Shape::Busy, Shape::Semicolon, Shape::LongDates}) {
        const std::string path = MakeFile(dir, shape, bars);
        double best_minimal = 1e30;
        ChartTimes best;
        // Makes the starting total huge, so the first round replaces it.
        best.read = 1e30;
        size_t minimal_bars = 0, chart_bars = 0;
        for (int round = 0; round < rounds; ++round) {
            best_minimal = std::min(best_minimal, MinimalParse(path, shape == Shape::Semicolon ? ';' : ',', minimal_bars));
            const ChartTimes times = Chart(entries, path, chart_bars);
            // The whole round with the lowest total is kept, not the best of each stage, so the
            // four stage columns add up to the chart's time.
            if (times.total() < best.total()) best = times;
        }
        // The ratio means something only if both readers found the same number of bars. The counts
        // compared are those of the last round.
        if (minimal_bars != chart_bars) {
            std::fprintf(stderr, "%s: %zu bars by the minimal parse, %zu by the chart\n", path.c_str(), minimal_bars,
                         chart_bars);
            return 1;
        }
        const char *names[] = {"daily", "busy", "semicolon", "long-dates"};
        std::printf("%-12s %10zu | %9.3f %9.3f | %6.3f %6.3f %6.3f %6.3f | %.2f\n", names[static_cast<int>(shape)],
                    chart_bars, best_minimal, best.total(), best.read, best.points, best.rows, best.picture,
                    best.total() / best_minimal);
        std::fflush(stdout);
    }
    return 0;
}
