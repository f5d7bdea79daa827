/*
 * Turns the flagged bars into CSV text. WritePoints walks the bars in time order and appends each
 * row to the one string that Buffered owns. That string goes to the stream whenever it reaches 64
 * KiB, and the destructor writes the rest, so the stream must still be open when WritePoints
 * returns.
 */
#include "point_rows.h"

#include <charconv>
#include <string>
#include <string_view>

#include "numbers.h"

namespace {

// Output in large pieces: a row per point adds up on long histories.
class Buffered {
public:
    // The 256 spare bytes let a row begun just under the limit normally fit without a
    // reallocation.
    explicit Buffered(std::FILE *out) : out_(out) { text_.reserve(kFlushAt + 256); }
    ~Buffered() { Flush(); }
    std::string &text() { return text_; }
    void MaybeFlush()
    {
        if (text_.size() >= kFlushAt) Flush();
    }
    void Flush()
    {
        std::fwrite(text_.data(), 1, text_.size(), out_);
        text_.clear();
    }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    std::FILE *out_;
    std::string text_;
};

// A date cell as CSV: quoted only if it has to be.
void AppendCsvCell(std::string &out, std::string_view text)
{
    bool plain = true;
    for (char c : text) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        out.append(text);
        return;
    }
    // Inner quotes are doubled: a"b becomes "a""b".
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void WritePoints(std::FILE *out, BarFile &bars, const std::vector<bool> &points)
{
    Buffered buffer(out);
    std::string &text = buffer.text();
    text += "bar,date,close,volume\n";
    char number[32];
    for (size_t i = 0; i < bars.size(); ++i) {
        // The index counts skipped bars too, so bar numbers can have gaps.
        if (!points[i]) continue;
        text.append(number, std::to_chars(number, number + sizeof number, i).ptr);
        text += ',';
        AppendCsvCell(text, bars.DateView(i));
        text += ',';
        AppendFloat(text, bars.close[i]);
        text += ',';
        if (bars.has_volume) AppendFloat(text, bars.volume[i]);
        text += '\n';
        buffer.MaybeFlush();
    }
}
