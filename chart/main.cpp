// ortavex-chart: reads a price file, has the module compute the chart's
// points, and prints them as CSV; optionally draws the chart as SVG.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bar_file.h"
#include "module_entries.h"
#include "numbers.h"
#include "output_file.h"
#include "points.h"
#include "svg_chart.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;

// A date cell as CSV: quoted only if it has to be.
void WriteCsvCell(std::FILE *out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    std::fputc('"', out);
    for (char c : text) {
        if (c == '"') std::fputc('"', out);
        std::fputc(c, out);
    }
    std::fputc('"', out);
}

void WritePoints(std::FILE *out, const BarFile &bars, const std::vector<bool> &points)
{
    std::fputs("bar,date,close,volume\n", out);
    TextColumn::Cursor dates(bars.dates);
    for (size_t i = 0; i < bars.size(); ++i) {
        const std::string_view date = dates.Next();
        if (!points[i]) continue;
        std::fprintf(out, "%zu,", i);
        WriteCsvCell(out, date);
        std::fprintf(out, ",%s,%s\n", FormatFloat(bars.close[i]).c_str(),
                     FormatFloat(bars.volume[i]).c_str());
    }
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // The same bytes in and out as on any other system.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CLI::App app{"Charts a price file with the Ortavex module: prints the chart's points as CSV\n"
                 "(bar,date,close,volume) and can draw the chart as an SVG picture."};
    app.allow_windows_style_options(false);  // the same command line everywhere
    std::string input;
    std::string output = "-";
    std::string svg;
    BarFileOptions options;
    app.add_option("BARS.csv", input, "Price file with a header row; - reads standard input")
        ->required();
    app.add_option("-o,--output", output, "Write the points to FILE instead of standard output")
        ->type_name("FILE");
    app.add_option("--svg", svg, "Draw the chart into FILE as SVG")->type_name("FILE");
    app.add_option("--close", options.close_column, "Header of the close column")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--volume", options.volume_column, "Header of the volume column")
        ->type_name("NAME")
        ->capture_default_str();
    app.set_version_flag("--version", ORTAVEX_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : kBadUsage;
    }

    const std::string name = input == "-" ? "<stdin>" : input;
    try {
        const ModuleEntries entries = LoadModuleEntries();
        BarFile bars;
        {
            std::FILE *file = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
            if (file == nullptr) {
                throw InputError(name + ": cannot open: " + std::strerror(errno));
            }
            const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(
                file, file == stdin ? [](std::FILE *) { return 0; } : &std::fclose);
            ReadBarFile(file, name, options, bars);
        }
        const std::vector<bool> points = ComputePoints(entries, bars);

        // Both files are complete before either replaces anything.
        OutputFile csv(output);
        WritePoints(csv.stream(), bars, points);
        std::unique_ptr<OutputFile> picture;
        if (!svg.empty()) {
            picture = std::make_unique<OutputFile>(svg);
            WriteSvgChart(picture->stream(), BaseName(name), bars, points);
            picture->Commit();
        }
        csv.Commit();

        size_t point_count = 0;
        for (bool point : points) point_count += point;
        std::fprintf(stderr, "%s: %zu bars, %zu points, %lld missing values read as NaN\n",
                     name.c_str(), bars.size(), point_count, static_cast<long long>(bars.missing));
        return 0;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ortavex-chart: %s: not enough memory for the bars\n", name.c_str());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ortavex-chart: %s\n", error.what());
    }
    return kBadInput;
}
