// Column storage for the bars of one file. Growth goes through realloc, so a
// large column is moved by the allocator (on Linux by remapping pages) rather
// than copied, and untouched capacity costs no memory: a close and a volume
// cost 8 bytes a bar, plus the date text.
#ifndef ORTAVEX_CHART_BAR_COLUMNS_H
#define ORTAVEX_CHART_BAR_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FloatColumn {
public:
    FloatColumn() = default;
    ~FloatColumn();
    FloatColumn(const FloatColumn &) = delete;
    FloatColumn &operator=(const FloatColumn &) = delete;

    void Push(float value)
    {
        if (size_ == capacity_) {
            Grow();
        }
        data_[size_++] = value;
    }
    float *data() { return data_; }
    const float *data() const { return data_; }
    size_t size() const { return size_; }
    float operator[](size_t i) const { return data_[i]; }
    float &operator[](size_t i) { return data_[i]; }

private:
    void Grow();
    float *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Text cells one after another, each behind its length, read back in order.
class TextColumn {
public:
    TextColumn() = default;
    ~TextColumn();
    TextColumn(const TextColumn &) = delete;
    TextColumn &operator=(const TextColumn &) = delete;

    void Push(std::string_view text);

    class Cursor {
    public:
        explicit Cursor(const TextColumn &column) : column_(column) {}
        std::string_view Next();  // the next cell; empty past the end
    private:
        const TextColumn &column_;
        size_t offset_ = 0;
    };

private:
    void Append(const char *bytes, size_t count);
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#endif
