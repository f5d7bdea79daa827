#include "bar_columns.h"

#include <cstdlib>
#include <new>

// Grows by half again: realloc keeps the cost of moving low.
void *GrowColumn(void *data, size_t &capacity, size_t element_size)
{
    const size_t wanted = capacity < 1024 ? 1024 : capacity + capacity / 2;
    if (wanted > SIZE_MAX / element_size) throw std::bad_alloc();
    void *grown = std::realloc(data, wanted * element_size);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    capacity = wanted;
    return grown;
}
