#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "numbers.h"

namespace {

constexpr double kWidth = 1200, kHeight = 720;
constexpr double kLeft = 80, kRight = 1180;
constexpr double kPriceTop = 50, kPriceBottom = 500;
constexpr double kVolumeTop = 520, kVolumeBottom = 660;
constexpr int kDateLabels = 7;

// Text for element content and attributes: markup characters escaped, and
// anything that is not valid UTF-8 or is a control character replaced, so
// the picture is well-formed XML whatever the file held.
std::string XmlText(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size() && (c < 0x80 ? c >= 0x20 || c == '\t' : c >= 0xC2);
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text.data() + i, length);
        }
        i += length;
    }
    return out;
}

std::string N(double value) { return FormatFixed(value, 2); }

struct Scale {
    double from, to;  // data range
    double top, bottom;  // pixel range, top for `to`
    double operator()(double value) const
    {
        const double clamped = std::clamp(value, from, to);
        return bottom - (clamped - from) / (to - from) * (bottom - top);
    }
};

// A round step giving about `wanted` ticks over `span`.
double TickStep(double span, int wanted)
{
    const double raw = span / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            return factor * magnitude;
        }
    }
    return 10 * magnitude;
}

// Shortest plain text for a tick value that is a multiple of `step`.
std::string TickText(double value, double step)
{
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return FormatFixed(value, decimals);
}

// A large count in few characters: 3.07G, 512M, 12.5k.
std::string Compact(double value)
{
    static const struct {
        double scale;
        const char *suffix;
    } kUnits[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
    for (const auto &unit : kUnits) {
        if (value >= unit.scale) {
            return FormatFixed(value / unit.scale, value / unit.scale < 10 ? 2 : 1) + unit.suffix;
        }
    }
    return FormatFixed(value, 0);
}

}  // namespace

void WriteSvgChart(std::FILE *out, const std::string &title, const BarFile &bars,
                   const std::vector<bool> &points)
{
    const size_t count = bars.size();
    const auto x = [&](size_t bar) {
        return kLeft + (kRight - kLeft) * (static_cast<double>(bar) + 0.5) / static_cast<double>(count);
    };

    // Ranges over finite values only; infinities are drawn at the edge.
    double low = INFINITY, high = -INFINITY, most_volume = 0;
    size_t point_count = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::isfinite(bars.close[i])) {
            low = std::min<double>(low, bars.close[i]);
            high = std::max<double>(high, bars.close[i]);
        }
        if (points[i]) {
            ++point_count;
            if (std::isfinite(bars.volume[i])) {
                most_volume = std::max<double>(most_volume, bars.volume[i]);
            }
        }
    }
    if (!(low <= high)) {
        low = 0, high = 1;
    }
    const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.05);
    const double step = TickStep(high - low + 2 * pad, 6);
    // Prices that are all positive keep the axis from going below zero.
    const double floor_price = std::floor((low - pad) / step) * step;
    const Scale price{low >= 0 ? std::max(0.0, floor_price) : floor_price,
                      std::ceil((high + pad) / step) * step, kPriceTop, kPriceBottom};
    const Scale volume{0, most_volume > 0 ? most_volume : 1, kVolumeTop, kVolumeBottom};

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 kWidth, kHeight, kWidth, kHeight);
    const std::string heading = XmlText(title) + " \xE2\x80\x94 " + std::to_string(count) +
                                " bars, " + std::to_string(point_count) + " points";
    std::fprintf(out, "<title>%s</title>\n", heading.c_str());
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n");
    std::fprintf(out, "<text x=\"%s\" y=\"28\" font-size=\"16\">%s</text>\n", N(kLeft).c_str(),
                 heading.c_str());

    // Price axis: grid lines and labels at round prices.
    std::fprintf(out, "<g id=\"price-axis\" stroke=\"#e4e4e4\">\n");
    for (double tick = price.from; tick <= price.to + step / 2; tick += step) {
        const std::string y = N(price(tick));
        std::fprintf(out,
                     "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>"
                     "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" text-anchor=\"end\" "
                     "dominant-baseline=\"middle\">%s</text>\n",
                     N(kLeft).c_str(), N(kRight).c_str(), y.c_str(), y.c_str(), N(kLeft - 6).c_str(),
                     y.c_str(), TickText(tick, step).c_str());
    }
    std::fprintf(out, "</g>\n");

    // Date axis: the date cells (or bar numbers) of evenly spread bars.
    std::vector<size_t> labelled;
    for (int k = 0; k < kDateLabels && static_cast<size_t>(k) < count; ++k) {
        labelled.push_back(count == 1 ? 0 : (count - 1) * k / (kDateLabels - 1));
    }
    labelled.erase(std::unique(labelled.begin(), labelled.end()), labelled.end());
    std::fprintf(out, "<g id=\"date-axis\" stroke=\"#bbb\">\n");
    TextColumn::Cursor dates(bars.dates);
    size_t next_date = 0;
    for (size_t bar : labelled) {
        std::string_view date;
        while (next_date <= bar) {
            date = dates.Next();
            ++next_date;
        }
        const std::string label = bars.date_column.empty() ? "bar " + std::to_string(bar) : XmlText(date);
        const std::string at = N(x(bar));
        std::fprintf(out,
                     "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>"
                     "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" "
                     "text-anchor=\"%s\">%s</text>\n",
                     at.c_str(), at.c_str(), N(kVolumeBottom).c_str(), N(kVolumeBottom + 5).c_str(),
                     at.c_str(), N(kVolumeBottom + 20).c_str(),
                     bar == labelled.front() ? "start" : bar == labelled.back() ? "end" : "middle",
                     label.c_str());
    }
    std::fprintf(out, "</g>\n");

    // The closes. With more bars than pixels, each pixel column keeps its
    // lowest and highest close, in bar order, so no move is lost.
    std::fprintf(out, "<polyline id=\"close-series\" fill=\"none\" stroke=\"#777\" "
                      "stroke-width=\"1\" stroke-linejoin=\"round\" points=\"");
    const double columns = (kRight - kLeft) * 2;
    const auto emit = [&](size_t bar) {
        std::fprintf(out, "%s,%s ", N(x(bar)).c_str(), N(price(bars.close[bar])).c_str());
    };
    for (size_t first = 0; first < count;) {
        size_t last = first + 1;
        while (last < count && std::floor(last * columns / count) == std::floor(first * columns / count)) {
            ++last;
        }
        size_t lowest = count, highest = count;
        for (size_t i = first; i < last; ++i) {
            if (!std::isnan(bars.close[i])) {
                if (lowest == count || bars.close[i] < bars.close[lowest]) lowest = i;
                if (highest == count || bars.close[i] > bars.close[highest]) highest = i;
            }
        }
        if (lowest != count) {
            emit(std::min(lowest, highest));
            if (lowest != highest) emit(std::max(lowest, highest));
        }
        first = last;
    }
    std::fprintf(out, "\"/>\n");

    // Each point: the box from the previous point's price to its own, from
    // the previous point's bar to its own; rises in green, falls in red.
    std::fprintf(out, "<g id=\"points\" stroke-width=\"0.5\">\n");
    double reference = bars.close[0];
    size_t previous = 0;
    for (size_t i = 1; i < count; ++i) {
        if (!points[i]) continue;
        const bool rise = bars.close[i] > reference;
        const double y1 = price(std::min<double>(reference, bars.close[i]));
        const double y0 = price(std::max<double>(reference, bars.close[i]));
        std::fprintf(out,
                     "<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" "
                     "fill-opacity=\"0.45\" stroke=\"%s\"/>\n",
                     rise ? "rise" : "fall", N(x(previous)).c_str(), N(y0).c_str(),
                     N(x(i) - x(previous)).c_str(), N(y1 - y0).c_str(), rise ? "#2a9d4b" : "#d1495b",
                     rise ? "#1d6f35" : "#9c2f3e");
        reference = bars.close[i];
        previous = i;
    }
    std::fprintf(out, "</g>\n");

    // Volume of each point, over the bars it was traded in.
    std::fprintf(out, "<g id=\"volumes\" fill=\"#4a6fa5\" fill-opacity=\"0.7\">\n");
    previous = 0;
    for (size_t i = 1; i < count; ++i) {
        if (!points[i]) continue;
        const double v = std::isnan(bars.volume[i]) ? 0 : std::max<double>(bars.volume[i], 0);
        const double top = volume(v);
        std::fprintf(out, "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                     N(x(previous)).c_str(), N(top).c_str(), N(x(i) - x(previous)).c_str(),
                     N(kVolumeBottom - top).c_str());
        previous = i;
    }
    std::fprintf(out, "</g>\n");
    std::fprintf(out,
                 "<text x=\"%s\" y=\"%s\" fill=\"#444\" text-anchor=\"end\">%s</text>\n"
                 "<text x=\"%s\" y=\"%s\" fill=\"#444\" text-anchor=\"end\">volume</text>\n",
                 N(kLeft - 6).c_str(), N(kVolumeTop + 10).c_str(),
                 Compact(volume.to).c_str(), N(kLeft - 6).c_str(),
                 N(kVolumeTop + 26).c_str());
    std::fprintf(out, "</svg>\n");
}
