// Column storage for the bars of one file. Growth goes through realloc, so a
// large column is moved by the allocator (on Linux by remapping pages) rather
// than copied, and untouched capacity costs no memory. A bar costs 4 bytes
// for its close, 4 for its volume and 4 for the place of its row in the
// file, whatever the length of its date text.
#ifndef ORTAVEX_CHART_BAR_COLUMNS_H
#define ORTAVEX_CHART_BAR_COLUMNS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

void *GrowColumn(void *data, size_t &capacity, size_t element_size);

template <typename T>
class Column {
public:
    Column() = default;
    ~Column() { std::free(data_); }
    Column(const Column &) = delete;
    Column &operator=(const Column &) = delete;

    void Push(T value)
    {
        if (size_ == capacity_) {
            data_ = static_cast<T *>(GrowColumn(data_, capacity_, sizeof(T)));
        }
        data_[size_++] = value;
    }
    void Resize(size_t size, T value)  // for a column filled at once
    {
        if (capacity_ < size) {
            void *grown = std::realloc(data_, size * sizeof(T));
            if (grown == nullptr) throw std::bad_alloc();
            data_ = static_cast<T *>(grown);
            capacity_ = size;
        }
        std::fill(data_ + size_, data_ + std::max(size, size_), value);
        size_ = size;
    }
    void Reverse() { std::reverse(data_, data_ + size_); }
    void Swap(Column &other)
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    T *data() { return data_; }
    const T *data() const { return data_; }
    size_t size() const { return size_; }
    T operator[](size_t i) const { return data_[i]; }
    T &operator[](size_t i) { return data_[i]; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using FloatColumn = Column<float>;

// Where each row starts in the file, in 4 bytes a row: the offset from the
// start of its group of 65536 rows, with the group's own offset kept once.
// A row further than 4 GiB from its group's start is kept whole, aside.
class RowPlaces {
public:
    void Push(uint64_t offset)
    {
        const size_t row = near_.size();
        if (row % kGroup == 0) groups_.push_back(offset);
        const uint64_t near = offset - groups_.back();
        if (near < kFar) {
            near_.Push(static_cast<uint32_t>(near));
        } else {
            near_.Push(kFar);
            far_.emplace_back(row, offset);
        }
    }
    uint64_t operator[](size_t row) const
    {
        const uint32_t near = near_[row];
        if (near != kFar) return groups_[row / kGroup] + near;
        return std::lower_bound(far_.begin(), far_.end(), std::make_pair(row, uint64_t(0)))->second;
    }
    size_t size() const { return near_.size(); }

private:
    static constexpr size_t kGroup = 1 << 16;
    static constexpr uint32_t kFar = 0xFFFFFFFF;
    Column<uint32_t> near_;
    std::vector<uint64_t> groups_;
    std::vector<std::pair<size_t, uint64_t>> far_;
};

#endif
