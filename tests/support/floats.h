// Comparing floats the way the library promises them: bit for bit, except
// that a NaN may come back with any payload.
#ifndef ORTAVEX_TESTS_FLOATS_H
#define ORTAVEX_TESTS_FLOATS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

inline uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool SameResult(float expected, float actual)
{
    if (std::isnan(expected)) {
        return std::isnan(actual);
    }
    return Bits(expected) == Bits(actual);
}

// A value no walk writes by chance: a negative normal with an odd pattern.
inline float Sentinel() { return FromBits(0xDEADBEEFu); }

inline std::string Describe(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(value), Bits(value));
    return text;
}

#endif
