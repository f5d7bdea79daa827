/*
 * Draws the bars and their points as one SVG picture, written front to back to the stream.
 * WriteSvgChart first gathers the points into a bounded number of marks, because the price range,
 * the header and both layouts depend on them. It then emits the header, legend, axes, close line,
 * boxes and volumes in that order, and later elements paint over earlier ones. The helpers before
 * it format text and numbers, pick round ticks and map prices to pixels. The points vector needs
 * an entry for each bar, and the view's last bar is inclusive and must exist.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "numbers.h"

namespace {

constexpr double kWidth = 1200, kHeight = 720;
constexpr double kLeft = 80, kRight = 1160;
// SVG y grows downward, so a top is the smaller number. The volume area starts 22 pixels below the
// price area.
constexpr double kPriceTop = 78, kPriceBottom = 500;
constexpr double kVolumeTop = 522, kVolumeBottom = 660;
constexpr int kDateLabels = 7;
// At most one box and one volume bar in each pair of pixel columns.
constexpr size_t kMostMarks = static_cast<size_t>((kRight - kLeft) / 2);
constexpr const char *kRise = "#2a9d4b", *kRiseEdge = "#1d6f35";
constexpr const char *kFall = "#d1495b", *kFallEdge = "#9c2f3e";
constexpr const char *kVolume = "#4a6fa5", *kBeyond = "#e08a1e";

// Text for element content and attributes: markup characters escaped, and
// anything that is not valid UTF-8 or is a control character replaced, so
// the picture is well-formed XML whatever the file held.
std::string XmlText(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 110 means two bytes, 1110
        // three, 11110 four. A stray continuation byte matches none of them and gets 0, which
        // marks it invalid.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The sequence must fit in the remaining text. Among single bytes, controls other than tab
        // are refused, line breaks included. The 0xC2 bound refuses 0xC0 and 0xC1, which could
        // only start overlong forms.
        bool valid = length > 0 && i + length <= text.size() && (c < 0x80 ? c >= 0x20 || c == '\t' : c >= 0xC2);
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        }
        // Only one byte is skipped, so reading resumes at the next possible character: the bytes
        // E2 41 42 become ?AB, not a single question mark.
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

// A date or a name as a label: cut short, so no cell can swell the picture.
std::string Label(std::string_view text)
{
    constexpr size_t kLongest = 40;
    size_t end = 0;
    // Counts characters, not bytes: each step takes one byte and the continuation bytes after it,
    // so the cut does not split a UTF-8 character. Cutting comes before escaping, since a cut
    // afterwards could leave half of an entity such as &amp; behind.
    for (size_t shown = 0; end < text.size() && shown < kLongest; ++shown) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) >> 6) == 2) ++end;
    }
    return XmlText(text.substr(0, end)) + (end < text.size() ? "\xE2\x80\xA6" : "");
}

// Coordinates go out with two decimals, a hundredth of a pixel, which keeps a picture with
// thousands of shapes small.
std::string N(double value) { return FormatFixed(value, 2); }

// Thousands apart, for counts in the title: 10,000,000.
std::string Count(size_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma does not shift the positions still to come:
    // 1234567 becomes 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A round step giving about `wanted` ticks over `span`.
double TickStep(double span, int wanted)
{
    // The span must be above zero for the logarithm. For a span of 110 and 6 wanted ticks, raw is
    // 18.3 and magnitude 10; a step of 10 is too small, so 20 is returned. Rounding up means the
    // step is not finer than asked for.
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
    // A step of 0.05 needs ceil(1.30) = 2 decimals. The small 1e-9 keeps a step of 0.1 at one
    // decimal when its logarithm comes out slightly above 1.
    const int decimals = step >= 1 ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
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
            const double scaled = value / unit.scale;
            // Fewer decimals as the number grows, for about three digits: 3.07, 12.5, 512.
            std::string text = FormatFixed(scaled, scaled < 10 ? 2 : scaled < 100 ? 1 : 0);
            // Trailing zeros go only while a decimal point is present, and the loop stops once the
            // point itself is removed. So 2.00 becomes 2, while the zeros of 500 stay.
            while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
                const bool point = text.back() == '.';
                text.pop_back();
                if (point) break;
            }
            return text + unit.suffix;
        }
    }
    return FormatFixed(value, value < 10 && value != std::floor(value) ? 2 : 0);
}

// Prices to pixels, linear or logarithmic, with round ticks.
struct PriceAxis {
    double from = 0, to = 1;
    bool log = false;
    std::vector<std::pair<double, std::string>> ticks;

    double operator()(double value) const
    {
        double t;
        if (log) {
            // Raising the value to the lower end keeps zero and negative prices out of the
            // logarithm. This relies on MakePriceAxis giving a log axis a lower end above zero.
            t = (std::log(std::max(value, from)) - std::log(from)) / (std::log(to) - std::log(from));
        } else {
            t = (value - from) / (to - from);
        }
        // The clamp puts prices outside the range on the edge of the price area. The subtraction
        // turns the scale over, so higher prices get smaller y values.
        return kPriceBottom - std::clamp(t, 0.0, 1.0) * (kPriceBottom - kPriceTop);
    }
};

// Chooses the range and ticks in one of two ways. A log axis whose high is more than four times
// its low gets ticks at 1, 2 and 5 times powers of ten. Other ranges, narrow log ones included,
// get evenly spaced round ticks. Log is dropped when the lowest price is not above zero, and
// callers read axis.log to learn which scale was used.
PriceAxis MakePriceAxis(double low, double high, bool log)
{
    PriceAxis axis;
    // The caller starts with low at plus infinity and high at minus infinity, so the test fails if
    // no finite price was seen.
    if (!(low <= high)) low = 0, high = 1;  // no finite price at all
    axis.log = log && low > 0;
    if (axis.log && high / low > 4) {
        axis.from = low / 1.04, axis.to = high * 1.04;
        // For prices from 2 to 500 the range is about 1.92 to 520 and the decades run from 0 to 3.
        // The filter below then leaves 2, 5, 10, 20, 50, 100, 200 and 500.
        const double first = std::floor(std::log10(axis.from)), last = std::ceil(std::log10(axis.to));
        // Beyond four decades three ticks a decade would crowd the axis, so just the powers of ten
        // stay.
        const bool sparse = last - first > 4;
        for (double decade = first; decade <= last; ++decade) {
            for (double factor : {1.0, 2.0, 5.0}) {
                if (sparse && factor != 1.0) continue;
                const double tick = factor * std::pow(10.0, decade);
                if (tick >= axis.from && tick <= axis.to) {
                    axis.ticks.emplace_back(tick, TickText(tick, decade >= 0 ? 1 : tick));
                }
            }
        }
        return axis;
    }
    // With a single price there is no span to take a share of. The pad is then 5% of the price but
    // at least 1, so the step and the range stay above zero.
    const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.05);
    // For prices from 100 to 110 the pad is 0.5 and the padded span 11, which gives a step of 2
    // and an axis from 98 to 112.
    const double step = TickStep(high - low + 2 * pad, 6);
    // Prices that are all positive keep the axis from going below zero.
    const double floor_price = std::floor((low - pad) / step) * step;
    // On a log axis the floor may round down to zero, which has no logarithm; low / 1.04 then
    // takes its place as the lower end.
    axis.from = low >= 0 ? std::max(axis.log ? low / 1.04 : 0.0, floor_price) : floor_price;
    axis.to = std::ceil((high + pad) / step) * step;
    // Ticks are multiples of a counter, so rounding errors do not add up. The half step of slack
    // keeps the top tick if its product lands just above the end.
    for (double k = std::ceil(axis.from / step); k * step <= axis.to + step / 2; ++k) {
        axis.ticks.emplace_back(k * step, TickText(k * step, step));
    }
    return axis;
}

// One box of the chart: a point, or several merged into one mark.
struct Mark {
    size_t first_bar, last_bar;  // the bars the mark spans, for the time layout
    double open, close;  // the price before and after
    double low, high;
    double volume;  // NaN when a summed volume was missing; may be infinite
    size_t points;
    size_t date_bar;  // whose date labels it
};

// Adds a later point to a mark. Open, first_bar and date_bar stay as Start set them, so a merged
// mark carries the date of its first point. A NaN or infinite volume carries through the sum,
// which the drawing code tests for.
void Append(Mark &mark, size_t bar, double reference, double close, double volume)
{
    mark.last_bar = bar;
    mark.close = close;
    mark.low = std::min({mark.low, reference, close});
    mark.high = std::max({mark.high, reference, close});
    mark.volume += volume;
    ++mark.points;
}

Mark Start(size_t from_bar, size_t bar, double reference, double close, double volume)
{
    Mark mark{from_bar, bar, reference, close, std::min(reference, close), std::max(reference, close),
              volume, 1, bar};
    return mark;
}

}  // namespace

void WriteSvgChart(std::FILE *out, const ChartView &view, BarFile &bars,
                   const std::vector<bool> &points)
{
    // Both ends are included, hence the + 1 in the count. The view must not be empty, as later
    // steps divide by it.
    const size_t first = view.first, last = view.last;
    const size_t shown = last - first + 1;
    const bool by_points = view.layout == Layout::Points;

    // The reference price at the start of the view: the last point before it.
    double reference = bars.close[std::min(bars.start, bars.size() - 1)];
    size_t previous = bars.start;
    // The test comes before the decrement, so this visits first - 1 down to start + 1 and cannot
    // wrap below zero. Bar start is left out because it only supplies the first reference price.
    for (size_t i = first; i-- > bars.start + 1;) {
        if (points[i]) {
            reference = bars.close[i], previous = i;
            break;
        }
    }
    size_t point_count = 0;
    // Bar 0 is skipped here and in the merge loop below: it has no price before it, so it is not a
    // point.
    for (size_t i = std::max<size_t>(first, 1); i <= last; ++i) point_count += points[i];

    // Points into marks: in the points layout so many points a mark that
    // there are at most kMostMarks; in the time layout, the points ending
    // in one pair of pixel columns.
    const size_t per_mark = by_points ? std::max<size_t>(1, (point_count + kMostMarks - 1) / kMostMarks) : 0;
    // Maps a bar of the view to one of 540 columns, each two pixels wide. With 5400 bars shown,
    // ten share a column, and the bar 25 after the first falls in column 2.
    const auto column = [&](size_t bar) {
        return static_cast<size_t>(static_cast<double>(bar - first) * kMostMarks / static_cast<double>(shown));
    };
    std::vector<Mark> marks;
    size_t most_merged = 1;
    for (size_t i = std::max<size_t>(first, 1); i <= last; ++i) {
        if (!points[i]) continue;
        const double close = bars.close[i];
        const double volume = bars.has_volume ? static_cast<double>(bars.volume[i]) : 0.0;
        // Bars come in rising order, so comparing with the last mark is enough: a column once left
        // does not come back.
        const bool join = !marks.empty() &&
                          (by_points ? marks.back().points < per_mark : column(i) == column(marks.back().last_bar));
        if (join) {
            Append(marks.back(), i, reference, close, volume);
            most_merged = std::max(most_merged, marks.back().points);
        } else {
            // The box starts at the point before it, but not left of the view when that point lies
            // earlier.
            marks.push_back(Start(std::max(previous, first), i, reference, close, volume));
        }
        // Updated for joined points as well, so the next mark opens at the price where this one
        // ended.
        reference = close;
        previous = i;
    }

    // Ranges from finite values only.
    double low = INFINITY, high = -INFINITY, most_volume = 0;
    bool beyond = false;
    for (const Mark &mark : marks) {
        for (double price : {mark.low, mark.high}) {
            if (std::isfinite(price)) low = std::min(low, price), high = std::max(high, price);
        }
        if (std::isfinite(mark.volume)) most_volume = std::max(most_volume, mark.volume);
        beyond = beyond || std::isinf(mark.volume);
    }
    // The time layout also draws the closes between points, which may lie outside the boxes, so
    // they widen the range too.
    if (!by_points) {
        for (size_t i = first; i <= last; ++i) {
            const double close = bars.close[i];
            if (std::isfinite(close)) low = std::min(low, close), high = std::max(high, close);
        }
    }
    const PriceAxis price = MakePriceAxis(low, high, view.log_prices);

    // Header: file, bars, points, dates; and what was merged.
    std::string heading = Label(view.title) + " \xE2\x80\x94 " + Count(shown) + " bars, " +
                          Count(point_count) + " points";
    const std::string first_date = bars.Date(first), last_date = bars.Date(last);
    if (!bars.date_column.empty()) {
        heading += ", " + Label(first_date) + " to " + Label(last_date);
    } else {
        heading += ", bars " + std::to_string(first) + " to " + std::to_string(last);
    }
    std::string detail = by_points ? "each point one box in sequence" : "the boxes over the closes in time";
    if (most_merged > 1) {
        detail += "; " + Count(point_count) + " points merged into " + Count(marks.size()) + " marks (up to " +
                  Count(most_merged) + " a mark) to fit the width";
    }
    if (price.log) detail += "; log price scale";
    if (view.log_prices && !price.log) detail += "; prices at or below zero, so a linear scale";

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 kWidth, kHeight, kWidth, kHeight);
    std::fprintf(out, "<title>%s (%s)</title>\n", heading.c_str(), detail.c_str());
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n");
    std::fprintf(out, "<text x=\"%s\" y=\"26\" font-size=\"16\">%s</text>\n", N(kLeft).c_str(), heading.c_str());
    std::fprintf(out, "<text id=\"detail\" x=\"%s\" y=\"46\" fill=\"#555\">%s</text>\n", N(kLeft).c_str(),
                 detail.c_str());

    // Legend, top right.
    std::fprintf(out, "<g id=\"legend\" font-size=\"11\" fill=\"#444\">\n");
    // The legend is laid out from right to left, so the entry written first ends up at the far
    // right.
    double at = kRight;
    // Moves the position left by the entry's width, writes the text 14 pixels in to clear the
    // swatch, then leaves a gap of 12. The swatch is built before this body runs, so square
    // subtracts the width itself, and both calls must get the same width. The first entry, 138
    // wide, has its square at 1022 and its text at 1036.
    const auto legend = [&](const std::string &swatch, const char *label, double width) {
        at -= width;
        std::fprintf(out, "%s<text x=\"%s\" y=\"%s\">%s</text>\n", swatch.c_str(), N(at + 14).c_str(),
                     N(kPriceTop - 12).c_str(), label);
        at -= 12;
    };
    const auto square = [&](const char *fill, const char *stroke, double width) {
        return "<rect x=\"" + N(at - width) + "\" y=\"" + N(kPriceTop - 21) +
               "\" width=\"10\" height=\"10\" fill=\"" + fill + "\" stroke=\"" + stroke + "\"/>";
    };
    if (beyond) legend(square(kBeyond, kBeyond, 138), "volume beyond float", 138);
    if (bars.has_volume) legend(square(kVolume, kVolume, 106), "volume per point", 106);
    if (!by_points) {
        at -= 44;
        std::fprintf(out,
                     "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\" stroke=\"#777\" stroke-width=\"1.5\"/>"
                     "<text x=\"%s\" y=\"%s\">close</text>\n",
                     N(at).c_str(), N(at + 10).c_str(), N(kPriceTop - 16).c_str(), N(kPriceTop - 16).c_str(),
                     N(at + 14).c_str(), N(kPriceTop - 12).c_str());
        at -= 12;
    }
    legend(square(kFall, kFallEdge, 80), "fall, 3 boxes", 80);
    legend(square(kRise, kRiseEdge, 80), "rise, 1 box", 80);
    std::fprintf(out, "</g>\n");

    // Price axis: grid lines and labels at round prices.
    std::fprintf(out, "<g id=\"price-axis\" stroke=\"#e4e4e4\">\n");
    for (const auto &[tick, text] : price.ticks) {
        const std::string y = N(price(tick));
        std::fprintf(out,
                     "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>"
                     "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" text-anchor=\"end\" "
                     "dominant-baseline=\"middle\">%s</text>\n",
                     N(kLeft).c_str(), N(kRight).c_str(), y.c_str(), y.c_str(), N(kLeft - 6).c_str(), y.c_str(),
                     text.c_str());
    }
    std::fprintf(out, "</g>\n");

    // Where each mark sits across the picture.
    const double slot = (kRight - kLeft) / static_cast<double>(std::max<size_t>(marks.size(), 1));
    // The half puts x at the middle of the bar's share of the width. With 100 bars each share is
    // 10.8 pixels, and the first bar sits at 85.4.
    const auto bar_x = [&](double bar) {
        return kLeft + (kRight - kLeft) * (bar - static_cast<double>(first) + 0.5) / static_cast<double>(shown);
    };
    // In the points layout marks have equal slots. In the time layout a single point reaches from
    // the previous point's bar to its own, while a merged mark fills just its column: column 10
    // covers x from 100 to 102.
    const auto mark_left = [&](size_t k) {
        if (by_points) return kLeft + slot * static_cast<double>(k);
        const Mark &mark = marks[k];
        return mark.points > 1 ? kLeft + (kRight - kLeft) * static_cast<double>(column(mark.last_bar)) / kMostMarks
                               : bar_x(static_cast<double>(mark.first_bar));
    };
    const auto mark_right = [&](size_t k) {
        if (by_points) return kLeft + slot * static_cast<double>(k + 1);
        const Mark &mark = marks[k];
        return mark.points > 1
                   ? kLeft + (kRight - kLeft) * static_cast<double>(column(mark.last_bar) + 1) / kMostMarks
                   : bar_x(static_cast<double>(mark.last_bar));
    };

    // Date axis: dates (or bar numbers) under evenly spread marks or bars.
    std::fprintf(out, "<g id=\"date-axis\" stroke=\"#bbb\">\n");
    std::vector<std::pair<double, size_t>> labels;  // x, bar
    if (by_points) {
        // Rounds up so at most seven labels result: 540 marks give a spacing of 78 and labels at
        // marks 0, 78 and so on to 468.
        const size_t every = std::max<size_t>(1, (marks.size() + kDateLabels - 1) / kDateLabels);
        for (size_t k = 0; k < marks.size(); k += every) {
            labels.emplace_back((mark_left(k) + mark_right(k)) / 2, marks[k].date_bar);
        }
        if (marks.empty()) labels.emplace_back(kLeft, first);  // no point: say where the bars start
    } else {
        for (int k = 0; k < kDateLabels && static_cast<size_t>(k) < shown; ++k) {
            // For 100 bars the offsets are 0, 16, 33, 49, 66, 82 and 99, so both ends are
            // labelled.
            const size_t bar = first + (shown == 1 ? 0 : (shown - 1) * static_cast<size_t>(k) / (kDateLabels - 1));
            // With fewer than seven bars the integer division can give the same bar twice, and its
            // label must not be printed over itself.
            if (labels.empty() || labels.back().second != bar) labels.emplace_back(bar_x(static_cast<double>(bar)), bar);
        }
    }
    for (size_t k = 0; k < labels.size(); ++k) {
        const auto [x, bar] = labels[k];
        const std::string label = bars.date_column.empty() ? "bar " + std::to_string(bar) : Label(bars.DateView(bar));
        const std::string at_x = N(x);
        // Near either edge the text grows inward from the tick, since a centred date could run out
        // of the picture.
        const char *anchor = x - kLeft < 60 ? "start" : kRight - x < 60 ? "end" : "middle";
        std::fprintf(out,
                     "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>"
                     "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" text-anchor=\"%s\">%s</text>\n",
                     at_x.c_str(), at_x.c_str(), N(kVolumeBottom).c_str(), N(kVolumeBottom + 5).c_str(),
                     at_x.c_str(), N(kVolumeBottom + 20).c_str(), anchor, label.c_str());
    }
    std::fprintf(out, "</g>\n");

    // The closes over time. Each pair of a pixel column's halves keeps its
    // lowest and highest close, in bar order, so no move is lost.
    if (!by_points) {
        std::fprintf(out, "<polyline id=\"close-series\" fill=\"none\" stroke=\"#777\" "
                          "stroke-width=\"1\" stroke-linejoin=\"round\" points=\"");
        // Two groups per pixel make 2160 groups with at most two coordinates each, so the line
        // stays within 4320 coordinates however many bars there are.
        const double columns = (kRight - kLeft) * 2;
        const auto emit = [&](size_t bar) {
            std::fprintf(out, "%s,%s ", N(bar_x(static_cast<double>(bar))).c_str(), N(price(bars.close[bar])).c_str());
        };
        const auto half_column = [&](size_t bar) {
            return std::floor(static_cast<double>(bar - first) * columns / static_cast<double>(shown));
        };
        for (size_t start = first; start <= last;) {
            size_t end = start + 1;
            while (end <= last && half_column(end) == half_column(start)) ++end;
            size_t lowest = SIZE_MAX, highest = SIZE_MAX;
            for (size_t i = start; i < end; ++i) {
                // Bars without a finite close give no coordinate, so the line runs straight across
                // them.
                if (!std::isfinite(bars.close[i])) continue;
                if (lowest == SIZE_MAX || bars.close[i] < bars.close[lowest]) lowest = i;
                if (highest == SIZE_MAX || bars.close[i] > bars.close[highest]) highest = i;
            }
            if (lowest != SIZE_MAX) {
                // The smaller index goes first to keep the line moving left to right. One bar that
                // is both lowest and highest is written once.
                emit(std::min(lowest, highest));
                if (lowest != highest) emit(std::max(lowest, highest));
            }
            start = end;
        }
        std::fprintf(out, "\"/>\n");
    }

    // The boxes: from the price before to the price after, rises in green,
    // falls in red; a merged mark spans the lowest to the highest price of
    // its points and takes the colour of its net move.
    std::fprintf(out, "<g id=\"points\" stroke-width=\"0.5\">\n");
    for (size_t k = 0; k < marks.size(); ++k) {
        const Mark &mark = marks[k];
        // A merged mark that ends at the price it opened with counts as a fall.
        const bool rise = mark.close > mark.open;
        const double top = mark.points > 1 ? mark.high : std::max(mark.open, mark.close);
        const double bottom = mark.points > 1 ? mark.low : std::min(mark.open, mark.close);
        const double y0 = price(top), y1 = price(bottom);
        const double x0 = mark_left(k), x1 = mark_right(k);
        // Half a pixel off each side separates neighbouring boxes, but only while slots are wider
        // than 3 pixels, which means up to 359 marks. The volume bars use the same rule to line up
        // with the boxes.
        const double inset = by_points && slot > 3 ? 0.5 : 0;
        // The lower limits of 0.3 wide and 0.5 high keep a very thin or flat box visible.
        std::fprintf(out,
                     "<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" "
                     "fill-opacity=\"%s\" stroke=\"%s\"",
                     rise ? "rise" : "fall", N(x0 + inset).c_str(), N(y0).c_str(),
                     N(std::max(x1 - x0 - 2 * inset, 0.3)).c_str(), N(std::max(y1 - y0, 0.5)).c_str(),
                     rise ? kRise : kFall, by_points ? "0.8" : "0.45", rise ? kRiseEdge : kFallEdge);
        // Viewers commonly show a title element as a tooltip, which here tells how many points the
        // box stands for.
        if (mark.points > 1) {
            std::fprintf(out, "><title>%s points</title></rect>\n", Count(mark.points).c_str());
        } else {
            std::fprintf(out, "/>\n");
        }
    }
    std::fprintf(out, "</g>\n");

    // Volume of each mark beneath it, on a scale of the finite sums; a sum
    // beyond single precision stands at full height in its own colour.
    if (bars.has_volume) {
        // If no finite volume is above zero, a scale of 1 keeps the division and the step
        // calculation valid.
        const double top_volume = most_volume > 0 ? most_volume : 1;
        // The scale ends at the largest sum itself, not at a round number: for a top of 900 the
        // step is 500 and the ticks are 0 and 500.
        const double step = TickStep(top_volume, 3);
        const auto volume_y = [&](double v) {
            return kVolumeBottom - std::clamp(v / top_volume, 0.0, 1.0) * (kVolumeBottom - kVolumeTop);
        };
        std::fprintf(out, "<g id=\"volume-axis\" stroke=\"#e4e4e4\">\n");
        // The ticks are added up, so the slight excess keeps a last tick that rounding has pushed
        // just past the top.
        for (double tick = 0; tick <= top_volume * 1.0001; tick += step) {
            const std::string y = N(volume_y(tick));
            std::fprintf(out,
                         "<line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>"
                         "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" text-anchor=\"end\" "
                         "dominant-baseline=\"middle\">%s</text>\n",
                         N(kLeft).c_str(), N(kRight).c_str(), y.c_str(), y.c_str(), N(kLeft - 6).c_str(), y.c_str(),
                         Compact(tick).c_str());
        }
        std::fprintf(out,
                     "<text x=\"%s\" y=\"%s\" stroke=\"none\" fill=\"#444\" text-anchor=\"middle\" "
                     "transform=\"rotate(-90 %s %s)\">volume</text>\n",
                     N(kLeft - 58).c_str(), N((kVolumeTop + kVolumeBottom) / 2).c_str(), N(kLeft - 58).c_str(),
                     N((kVolumeTop + kVolumeBottom) / 2).c_str());
        std::fprintf(out, "</g>\n");
        std::fprintf(out, "<g id=\"volumes\" fill=\"%s\" fill-opacity=\"0.7\">\n", kVolume);
        for (size_t k = 0; k < marks.size(); ++k) {
            const double v = marks[k].volume;
            // A missing volume gives a bar of height zero on the base line. Infinity is caught
            // before volume_y so that it is not treated as an ordinary value.
            const double y = std::isinf(v) ? kVolumeTop : volume_y(std::isnan(v) ? 0 : v);
            const double x0 = mark_left(k), x1 = mark_right(k);
            const double inset = by_points && slot > 3 ? 0.5 : 0;
            // The fill on the rectangle overrides the one inherited from the group. Its colour is
            // the same as kBeyond, which the legend uses, so the two must change together.
            std::fprintf(out, "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"%s/>\n", N(x0 + inset).c_str(),
                         N(y).c_str(), N(std::max(x1 - x0 - 2 * inset, 0.3)).c_str(), N(kVolumeBottom - y).c_str(),
                         std::isinf(v) ? " class=\"beyond\" fill=\"#e08a1e\"" : "");
        }
        std::fprintf(out, "</g>\n");
    }
    std::fprintf(out, "</svg>\n");
}
