#include "bar_columns.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Grows by half again: realloc keeps the cost of moving low.
template <typename T>
void GrowBuffer(T *&data, size_t &capacity)
{
    const size_t wanted = capacity < 1024 ? 1024 : capacity + capacity / 2;
    void *grown = std::realloc(data, wanted * sizeof(T));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    data = static_cast<T *>(grown);
    capacity = wanted;
}

}  // namespace

FloatColumn::~FloatColumn() { std::free(data_); }

void FloatColumn::Grow() { GrowBuffer(data_, capacity_); }

TextColumn::~TextColumn() { std::free(data_); }

void TextColumn::Append(const char *bytes, size_t count)
{
    if (count == 0) {
        return; /* an empty cell: nothing to copy, and bytes may be null */
    }
    while (capacity_ - size_ < count) {
        GrowBuffer(data_, capacity_);
    }
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void TextColumn::Push(std::string_view text)
{
    // Length in 7-bit groups, low first; one byte for cells under 128 bytes.
    char length[10];
    size_t used = 0;
    uint64_t rest = text.size();
    do {
        length[used++] = static_cast<char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
        rest >>= 7;
    } while (rest != 0);
    Append(length, used);
    Append(text.data(), text.size());
}

std::string_view TextColumn::Cursor::Next()
{
    if (offset_ >= column_.size_) {
        return {};
    }
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(column_.data_[offset_++]);
        length |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    const std::string_view text(column_.data_ + offset_, length);
    offset_ += length;
    return text;
}
