// ortavex-chart: reads a price file, has the module compute the chart's
// points, and prints them as CSV; optionally draws the chart as SVG.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bar_file.h"
#include "dates.h"
#include "files.h"
#include "module_entries.h"
#include "numbers.h"
#include "output_file.h"
#include "point_rows.h"
#include "points.h"
#include "svg_chart.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Returned by Run for any failure except a UsageError, which Main turns into kBadUsage.
constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;
constexpr const char *kProgram = "ortavex-chart";

// A command line that cannot be carried out. FindBar throws it too, after the file has been read,
// so it can surface late in Run; Run passes it on and Main alone prints it, with the hint about
// --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char *const kFooter = R"(
Columns are found by their header names, in any case (an exact spelling wins):
  Close and Volume (--close and --volume choose others); the date from Date
  (joined with Time when the file has both), Datetime or Timestamp. Without a
  Volume column the closes are charted alone.
The delimiter is found from the header row: comma, semicolon or tab; Excel's
  "sep=;" first line is honoured; files split by semicolons or tabs may write
  decimal commas (12,5). Quotes, CRLF and a UTF-8 byte-order mark are fine.
Missing values: an empty cell, NaN, N/A, NA, #N/A, null or - is read as NaN,
  which is never a point. Infinities, negative volumes and text are errors.
A file listed newest first is charted in time order; dates such as 01/02/2005
  are read day first when others in the file show it (13/02/2005). Rows with
  every cell empty are skipped; the chart starts at the first bar with a close.
Output: one CSV row per point, bar,date,close,volume, bars counted from 0;
  numbers in plain digits (1000000, 0.25), the exponent form only below
  0.00001 or from 1e16. The points and --svg each need a place of their own
  (not one file, pipe or terminal for both).
Exit status: 0 done, 1 bad input (the message names FILE:LINE), 2 bad usage.
  Nothing is half-written: outputs appear complete or not at all, and none
  replaces an earlier file unless every output was written.

Example:
  ortavex-chart prices.csv -o points.csv --svg chart.svg --from 2015-01-01
)";

// Cuts after the last slash of either kind: data/prices.csv gives prices.csv, and <stdin>, having
// none, comes back whole. Run uses the result as the chart's title.
std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

char ParseDelimiter(const std::string &text)
{
    if (text == "tab" || text == "\\t" || text == "\t") return '\t';
    if (text == "comma") return ',';
    if (text == "semicolon") return ';';
    // The size counts bytes, so a character outside ASCII, two bytes or more in UTF-8, is refused.
    // A quote or a line break already has a meaning of its own in CSV.
    if (text.size() == 1 && text[0] != '"' && text[0] != '\n' && text[0] != '\r') return text[0];
    throw UsageError("--delimiter takes one character, or tab; \"" + text + "\" is not one");
}

// False for empty text, so callers that go on to strtoull have at least one digit and no sign or
// space.
bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// --from and --to: a bar number, or a date (a year or a month alone means
// its start for --from and its end for --to). Eight digits are a date in a
// file of dates when no bar has that number.
size_t FindBar(BarFile &bars, const std::string &text, const char *option, bool is_end)
{
    const std::string said = std::string(option) + " " + Shown(text);
    const bool digits = AllDigits(text);
    const bool dated = !bars.date_column.empty();
    // In a file with dates, four digits are taken as a year even when a bar has that number: 1500
    // is the year 1500. Written 01500 it has five digits and means bar 1500.
    const bool year = digits && text.size() == 4 && dated;
    // With 5000 bars, 20150630 can only be a date, while 00001234 stays bar 1234.
    const bool day = digits && text.size() == 8 && dated && !DateKey(text).empty() &&
                     std::strtoull(text.c_str(), nullptr, 10) >= bars.size();
    if (digits && !year && !day) {
        const unsigned long long bar = std::strtoull(text.c_str(), nullptr, 10);
        // strtoull gives its largest value on overflow, so an overlong number fails here instead
        // of wrapping round to some bar that exists.
        if (bar >= bars.size()) {
            throw UsageError(said + ": the file has bars 0 to " + std::to_string(bars.size() - 1));
        }
        return static_cast<size_t>(bar);
    }
    // Caught before DateKey sees it, so that -5 gets a message about numbering and not one about
    // dates.
    if (text.size() > 1 && text[0] == '-' && AllDigits(text.substr(1))) {
        throw UsageError(said + ": bars are numbered from 0");
    }
    const std::vector<int64_t> wanted = DateKey(text, bars.slash_order);
    if (wanted.empty() || !dated) {
        throw UsageError(said + " is neither a bar number nor a date" +
                         (dated ? " such as 2015, 2015-06 or 2015-06-30" : " (the file has no date column)"));
    }
    // The binary search below needs dates in rising order and would land on an arbitrary bar
    // without it. Text taken as a bar number has already returned and works in such a file.
    if (bars.date_order == DateOrder::OutOfOrder || bars.date_order == DateOrder::NotDates) {
        throw UsageError(said + ": the file's dates cannot be searched, as they " +
                         (bars.date_order == DateOrder::OutOfOrder ? "are not in time order ("
                                                                    : "are not all dates (") +
                         bars.date_trouble + "); give a bar number");
    }
    // The first bar at or after the date, or the last at or before it,
    // comparing only as many parts as the date gives; a bar's date without
    // a time is its midnight.
    const auto before = [&](size_t bar) {
        std::vector<int64_t> key = DateKey(bars.DateView(bar), bars.slash_order);
        if (key.empty()) return true;  // a bar without a date: passed over
        // Cutting the bar's key to the length of the wanted one makes a whole period compare
        // equal: against {2015, 6}, a bar of {2015, 6, 30} becomes {2015, 6}. For --from such a
        // bar is not before the date, so the search stops at the first bar of June; for --to it
        // still is, so the search stops just past the last.
        key.resize(wanted.size(), 0);
        return is_end ? !(wanted < key) : key < wanted;
    };
    // For bars of May, May, June, June, July and the wanted key {2015, 6}, --from ends with low at
    // 2, the first June bar, and --to with low at 4, which returns 3, the last June bar. A low
    // equal to size() means that no bar stopped the search.
    size_t low = 0, high = bars.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (before(middle)) low = middle + 1;
        else high = middle;
    }
    if (is_end) {
        // Tested before the subtraction, since low is unsigned and 0 - 1 would wrap to a huge bar
        // number.
        if (low == 0) throw UsageError(said + " is before the first bar");
        return low - 1;
    }
    if (low == bars.size()) throw UsageError(said + " is after the last bar");
    return low;
}

// Whether --from names a later bar or date than --to, as typed.
bool Inverted(const std::string &from, const std::string &to, SlashOrder order)
{
    // Four digits are left to the date comparison, as FindBar may take them for a year. Other
    // pairs of plain numbers compare by value, and 20150601 and 20150630 keep their order that way
    // too.
    if (AllDigits(from) && AllDigits(to) && from.size() != 4 && to.size() != 4) {
        return std::strtoull(from.c_str(), nullptr, 10) > std::strtoull(to.c_str(), nullptr, 10);
    }
    std::vector<int64_t> a = DateKey(from, order), b = DateKey(to, order);
    // Only the parts both dates give are compared, so 2015-06 against 2015-06-30 counts as equal
    // and not inverted. Text that is no date has an empty key; nothing is left to compare and the
    // answer is false.
    const size_t common = std::min(a.size(), b.size());
    a.resize(common);
    b.resize(common);
    return b < a;
}

// Carries out one command line and returns the exit status, or throws UsageError. The order
// matters: options and file identities are checked before any output is opened, outputs are opened
// before the prices are read, and all of them are written and finished before the first is
// committed.
int Run(int argc, char **argv)
{
    CLI::App app{"Charts a price file with the Ortavex module: prints the chart's points as CSV\n"
                 "(bar,date,close,volume) and can draw the chart as an SVG picture.",
                 kProgram};
    app.allow_windows_style_options(false);  // the same command line everywhere
    std::string input;
    // Starts as standard output and not as empty text, so an empty name found later can only have
    // come from the command line.
    std::string output = "-";
    std::string svg;
    std::string delimiter;
    std::string layout = "points";
    std::string from, to;
    bool log_prices = false;
    BarFileOptions options;
    app.add_option("BARS.csv", input, "Price file with a header row; - reads standard input")
        ->required();
    app.add_option("-o,--output", output, "Write the points to FILE instead of standard output")
        ->type_name("FILE");
    // Kept for its count(): svg is empty both without --svg and with an empty name, and only the
    // count tells them apart.
    const CLI::Option *svg_option =
        app.add_option("--svg", svg, "Draw the chart into FILE as SVG")->type_name("FILE");
    app.add_option("--close", options.close_column, "Header of the close column")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--volume", options.volume_column, "Header of the volume column (default Volume)")
        ->type_name("NAME");
    app.add_option("--date", options.date_column,
                   "Header of the date column (default Date, with Time; Datetime; Timestamp)")
        ->type_name("NAME");
    app.add_option("--delimiter", delimiter, "Split cells by CHAR (, ; tab |) instead of finding it")
        ->type_name("CHAR");
    // Kept for its count() as well: a typed "--layout points" equals the default, yet is refused
    // when there is no picture.
    const CLI::Option *layout_option =
        app.add_option("--layout", layout,
                       "points: each point a box in sequence; time: the boxes over the closes in time")
            ->type_name("points|time")
            ->capture_default_str();
    app.add_flag("--log", log_prices, "Draw prices on a log scale");
    app.add_option("--from", from, "Draw from this date (2015, 2015-06, 2015-06-30) or bar number on")
        ->type_name("WHEN");
    app.add_option("--to", to, "Draw up to this date or bar number")->type_name("WHEN");
    app.set_version_flag("--version", std::string(kProgram) + " " + ORTAVEX_VERSION);
    app.footer(kFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        PrintText(stdout, app.help());
        return 0;
    } catch (const CLI::CallForVersion &) {
        PrintText(stdout, std::string(kProgram) + " " + ORTAVEX_VERSION + "\n");
        return 0;
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    if (!delimiter.empty()) options.delimiter = ParseDelimiter(delimiter);
    if (layout != "points" && layout != "time") {
        throw UsageError("--layout is points or time, not " + Shown(layout));
    }
    // An empty name is a mistake (an unset variable), not "no such output".
    if (output.empty()) throw UsageError("-o needs a file name, not an empty one");
    if (svg_option->count() > 0 && svg.empty()) {
        throw UsageError("--svg needs a file name, not an empty one");
    }
    if (svg.empty() && (layout_option->count() > 0 || log_prices || !from.empty() || !to.empty())) {
        throw UsageError("--layout, --log, --from and --to shape the picture; give --svg FILE too");
    }

    // Decided by name, since identities can miss it: a pipe on standard output is anonymous on
    // Windows and matches nothing, itself included.
    if (svg == "-" && output == "-") {
        throw UsageError("--svg - and the points cannot both go to standard output; give -o FILE");
    }
    // No output may be the input or the other output, however it is spelled.
    const FileIdentity in = input == "-" ? IdentifyStandardStream(0) : IdentifyFile(input);
    const FileIdentity out = output == "-" ? IdentifyStandardStream(1) : IdentifyFile(output);
    const FileIdentity picture = svg.empty()   ? FileIdentity()
                                 : svg == "-" ? IdentifyStandardStream(1)
                                              : IdentifyFile(svg);
    const std::string input_shown = input == "-" ? "standard input" : "the input file " + input;
    // Only a regular file can lose its contents this way. Typing prices at a terminal and seeing
    // the points there is the same device twice, and is allowed.
    if (in.regular && SameFile(in, out)) {
        throw UsageError(std::string(output == "-" ? "standard output" : "-o " + output) + " is " +
                         input_shown + "; writing the points there would destroy the prices");
    }
    if (!svg.empty()) {
        if (in.regular && SameFile(in, picture)) {
            throw UsageError("--svg " + svg + " is " + input_shown +
                             "; drawing there would destroy the prices");
        }
        // Two outputs in one place would be mixed there, be it a file, a
        // pipe or a terminal; only the null device keeps nothing to mix.
        if (SameFile(out, picture) && !IsNullDevice(out)) {
            // A file not made yet has `regular` false, so the wording asks for `exists` too before
            // it says pipe or device.
            throw UsageError("--svg " + svg + " and " + (output == "-" ? "standard output" : "-o " + output) +
                             " are the same " + (out.regular || !out.exists ? "file" : "pipe or device") +
                             "; give each output a place of its own");
        }
    }

    const std::string name = input == "-" ? "<stdin>" : input;
    try {
        // Every output is made before anything is read or written.
        std::unique_ptr<OutputFile> picture_file;
        if (!svg.empty()) picture_file = std::make_unique<OutputFile>(svg);
        // A place that cannot be written to is thus reported before a long read. Leaving this
        // block by an exception runs both destructors, which remove temporary files not yet
        // committed and leave earlier files as they were.
        OutputFile csv(output);

        const ModuleEntries entries = LoadModuleEntries();
        BarFile bars;
        ReadBarFile(input, name, options, bars);
        const std::vector<bool> points = ComputePoints(entries, bars);

        if (picture_file) {
            ChartView view;
            view.title = BaseName(name);
            view.layout = layout == "time" ? Layout::Time : Layout::Points;
            view.log_prices = log_prices;
            view.first = from.empty() ? 0 : FindBar(bars, from, "--from", false);
            view.last = to.empty() ? bars.size() - 1 : FindBar(bars, to, "--to", true);
            // Take bars on 5 and 12 June, numbered 3 and 4. From 7 June to 10 June gives first 4
            // and last 3, and so does from 10 June to 7 June. Only the typed text tells an empty
            // span from a reversed one, which goes on to the next check.
            if (view.first == view.last + 1 && !Inverted(from, to, bars.slash_order)) {
                throw UsageError("--from " + Shown(from) + " and --to " + Shown(to) +
                                 " have no bar between them (bar " + std::to_string(view.last) +
                                 " is the last before, bar " + std::to_string(view.first) + " the first after)");
            }
            if (view.first > view.last) {
                throw UsageError("--from " + Shown(from) + " comes after --to " + Shown(to));
            }
            WriteSvgChart(picture_file->stream(), view, bars, points);
            // Flushes and closes the temporary file, so a full disk shows up here, while the
            // target is still untouched.
            picture_file->Finish();
        }
        // Comes after the picture because rows sent to standard output cannot be taken back: a bad
        // --from or --to, or a picture that fails, has thrown by now and no points are printed.
        WritePoints(csv.stream(), bars, points);
        csv.Finish();
        // Every output is written; only now does any file replace its target.
        if (picture_file) picture_file->Commit();
        csv.Commit();

        size_t point_count = 0;
        for (bool point : points) point_count += point;
        // Gives lines such as "prices.csv: 1 bar, 0 points, 2 missing values read as NaN". They go
        // to standard error, apart from any CSV on standard output, and only once the commits have
        // succeeded.
        std::string summary;
        for (const std::string &note : bars.notes) summary += name + ": " + note + "\n";
        const auto counted = [](size_t n, const char *one, const char *many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        summary += name + ": " + counted(bars.size(), "bar", "bars") + ", " +
                   counted(point_count, "point", "points") + ", " +
                   counted(bars.missing, "missing value", "missing values") + " read as NaN\n";
        PrintText(stderr, summary);
        return 0;
    } catch (const UsageError &) {
        throw;
    } catch (const std::bad_alloc &) {
        PrintText(stderr, std::string(kProgram) + ": " + name + ": not enough memory for the bars\n");
    } catch (const std::exception &error) {
        PrintText(stderr, std::string(kProgram) + ": " + error.what() + "\n");
    }
    return kBadInput;
}

int Main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const UsageError &error) {
        std::string what = error.what();
        // Messages are written without a final stop, but text passed on from CLI11 may have one,
        // which is not doubled.
        if (!what.empty() && what.back() != '.') what += '.';
        PrintText(stderr, std::string(kProgram) + ": " + what + "\nRun '" + kProgram +
                              " --help' for the options.\n");
        return kBadUsage;
    }
}

}  // namespace

#ifdef _WIN32
// Arguments as wide strings, so any name reaches the program as it was
// typed; inside, every name is UTF-8.
int wmain(int argc, wchar_t **wide_argv)
{
    // In text mode the C runtime would turn each \n written into \r\n, and take a Ctrl-Z byte in
    // the input for its end.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(wide_argv[i]));
    // These pointers lead into the strings of `arguments`, so that vector must be complete first:
    // growing it could move the strings. It must also outlive Main. The closing null matches what
    // main receives elsewhere.
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return Main(argc, argv.data());
}
#else
int main(int argc, char **argv) { return Main(argc, argv); }
#endif
