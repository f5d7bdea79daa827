// The x86 floating-point control state a host owns: the x87 control word and
// the SSE control/status register.
#ifndef ORTAVEX_TESTS_FPU_H
#define ORTAVEX_TESTS_FPU_H

#include <xmmintrin.h>

#include <cstdint>

struct FpuState {
    uint16_t x87;
    uint32_t mxcsr;
    bool operator==(const FpuState &other) const
    {
        return x87 == other.x87 && mxcsr == other.mxcsr;
    }
};

inline FpuState ReadFpu()
{
    FpuState state;
    __asm__ volatile("fnstcw %0" : "=m"(state.x87));
    state.mxcsr = _mm_getcsr();
    return state;
}

inline void WriteFpu(const FpuState &state)
{
    // Clear pending x87 exceptions first, or unmasking them would trap.
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(state.x87));
    _mm_setcsr(state.mxcsr);
}

constexpr FpuState kDefaultFpu = {0x037F, 0x1F80};

#endif
