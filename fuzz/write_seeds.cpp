// Writes the fuzzer's seed corpus and dictionary into a folder:
//   write_seeds fuzz     -> fuzz/corpus/* and fuzz/entries.dict
// The seeds are the worked cases, every ladder bound with its neighbours,
// huge quotients and special values; the dictionary holds the same float bit
// patterns, so mutations splice them into any series.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "differential.h"
#include "support/cases.h"
#include "support/floats.h"
#include "support/ladder.h"
#include "support/series.h"

namespace {

namespace fs = std::filesystem;
using differential::Input;
using differential::Layout;

constexpr Layout kLayouts[] = {Layout::Separate, Layout::ResultIsClose, Layout::ResultIsVolume};

float Up(float x) { return std::nextafter(x, INFINITY); }
float Down(float x) { return std::nextafter(x, -INFINITY); }

// Each ladder bound, its neighbours, and moves of exactly one box up and
// three down on either side of it.
std::vector<float> AroundBound(float bound, float box_below, float box_above)
{
    return {Down(bound), bound,        Down(bound),         Up(bound),
            bound,       bound - 3 * box_above,  bound,      bound + box_above,
            Down(bound) - box_below, Down(bound), bound - 3 * box_below, Down(bound)};
}

std::vector<float> SpecialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    return {FromBits(0x7FC00000u), FromBits(0xFFC00000u), FromBits(0x7F800001u),
            FromBits(0xFFBFFFFFu), inf,   -inf, 0.0f, -0.0f, FromBits(0x00000001u),
            FromBits(0x807FFFFFu), FromBits(0x00800000u), std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max(), cases::kHuge, cases::kHugeNegative,
            16777216.0f, 200.0f * 16777216.0f};
}

void Write(const fs::path &file, const Input &input)
{
    const std::vector<uint8_t> bytes = differential::Encode(input);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Input Bars(Layout layout, std::vector<float> close, std::vector<float> volume = {})
{
    volume.resize(close.size(), 1.0f);
    return {layout, std::move(close), std::move(volume)};
}

std::string Number(size_t n)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02zu", n);
    return text;
}

void WriteCorpus(const fs::path &folder)
{
    fs::create_directories(folder);
    for (const fs::path &old : std::vector<fs::path>(fs::directory_iterator(folder), {})) {
        fs::remove(old);
    }
    const auto &walks = cases::WalkCases();
    for (size_t k = 0; k < walks.size(); ++k) {
        for (Layout layout : kLayouts) {
            const std::string name = "walk-" + Number(k) + "-" + std::to_string(static_cast<int>(layout));
            Write(folder / name, Bars(layout, walks[k].close, walks[k].volume));
        }
    }
    const auto &points = cases::PointCases();
    for (size_t k = 0; k < points.size(); ++k) {
        Write(folder / ("point-" + Number(k)),
              Bars(Layout::Separate, {points[k].reference, points[k].close}, {7.0f, 0.5f}));
    }
    const std::vector<ladder::Row> &rows = ladder::Rows();
    for (size_t k = 0; k < rows.size(); ++k) {
        const float box_below = k == 0 ? ladder::kFirstBox : rows[k - 1].box;
        Write(folder / ("ladder-" + Number(k)),
              Bars(kLayouts[k % 3], AroundBound(rows[k].from, box_below, rows[k].box)));
    }
    // Quotients at and past 2^24, where adding one box is lost to rounding,
    // and volume sums where adding 1 is lost.
    Write(folder / "huge-quotients",
          Bars(Layout::Separate,
               {cases::kHuge, cases::kHuge, 200.0f * 16777216.0f, Up(200.0f * 16777216.0f),
                cases::kHugeNegative, cases::kHugeNegative, -3.4028235e38f, 3.4028235e38f},
               {0, 16777216.0f, 1, 1, 16777216.0f, -16777216.0f, 1, 1}));
    const std::vector<float> specials = SpecialValues();
    std::vector<float> salted;
    for (float value : specials) {
        salted.push_back(10.0f);
        salted.push_back(value);
    }
    std::vector<float> reversed(specials.rbegin(), specials.rend());
    Write(folder / "special-closes", Bars(Layout::Separate, salted));
    // A gentle swing across the row bound 20, at each of the lengths the
    // lanes fuzzer repeats it to.
    std::vector<float> swing;
    for (int i = 0; i < 97; ++i) {
        swing.push_back(20.0f + 3.0f * std::sin(i * 0.13f) + 0.01f * static_cast<float>(i % 7));
    }
    for (uint8_t repeat = 0; repeat < 3; ++repeat) {
        Input repeated = Bars(Layout::Separate, swing);
        repeated.repeat = repeat;
        Write(folder / ("swing-" + std::to_string(repeat)), repeated);
    }
    Write(folder / "special-volumes",
          Bars(Layout::ResultIsVolume, std::vector<float>(reversed.size(), 10.0f), reversed));
}

void WriteDictionary(const fs::path &file)
{
    std::vector<std::pair<std::string, float>> words;
    for (float bound : series::LadderBounds()) {
        const std::string name = std::to_string(bound);
        words.push_back({"bound " + name, bound});
        words.push_back({"below " + name, Down(bound)});
    }
    // The small boxes (the other boxes are bounds too) and the fall threshold.
    for (float value : {0.025f, 0.05f, 0.1f, 3.0f}) {
        words.push_back({std::to_string(value), value});
    }
    for (float value : SpecialValues()) {
        words.push_back({"special " + Describe(value), value});
    }
    std::ofstream out(file);
    out << "# Float bit patterns (little-endian) for the entries fuzzer; written by write_seeds.\n";
    for (const auto &[why, value] : words) {
        const uint32_t bits = Bits(value);
        char line[96];
        std::snprintf(line, sizeof line, "\"\\x%02x\\x%02x\\x%02x\\x%02x\"", bits & 0xFF,
                      (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, bits >> 24);
        out << "# " << why << "\n" << line << "\n";
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER (writes FOLDER/corpus and FOLDER/entries.dict)\n", argv[0]);
        return 2;
    }
    WriteCorpus(fs::path(argv[1]) / "corpus");
    WriteDictionary(fs::path(argv[1]) / "entries.dict");
    return 0;
}
