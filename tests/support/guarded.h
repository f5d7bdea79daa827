// Arrays that end exactly where an inaccessible page begins, and a pointer
// into such a page, so a read or write past the end faults at once.
#ifndef ORTAVEX_TESTS_GUARDED_H
#define ORTAVEX_TESTS_GUARDED_H

#include <cstddef>

class GuardedFloats {
public:
    explicit GuardedFloats(size_t count);
    ~GuardedFloats();
    GuardedFloats(const GuardedFloats &) = delete;
    GuardedFloats &operator=(const GuardedFloats &) = delete;

    float *data() const { return data_; }
    size_t size() const { return count_; }

private:
    void *base_ = nullptr;
    size_t length_ = 0;
    float *data_ = nullptr;
    size_t count_;
};

// The start of a page that may be neither read nor written.
float *UnusablePointer();

#endif
