/* The host owns the floating-point environment. A host may have set a
 * rounding mode, flush-to-zero or unmasked exceptions in the SSE control
 * register; any of them would change results or trap on a NaN compare. Each
 * entry therefore runs its walk under the default environment and gives the
 * host's back, flags included. The x87 unit is never used for arithmetic, so
 * its precision setting cannot matter and its state is left alone. */
#ifndef ORTAVEX_FP_GUARD_H
#define ORTAVEX_FP_GUARD_H

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>

/* Round to nearest, all exceptions masked, no flush-to-zero, no
 * denormals-are-zero; the low six bits are the sticky exception flags. */
enum { kDefaultMxcsr = 0x1F80, kMxcsrFlags = 0x3F };

typedef unsigned int FpState;

/* Reading the register waits for every SSE operation in flight (about 13
 * cycles on Zen 3, as much as a two-bar walk); writing it costs little. So
 * it is read once, on the way in, and simply written back on the way out,
 * which also drops any flag the walk raised. */
static inline FpState EnterDefaultFp(void)
{
    const FpState host = _mm_getcsr();
    if ((host & ~(FpState)kMxcsrFlags) != kDefaultMxcsr) {
        _mm_setcsr(kDefaultMxcsr | (host & kMxcsrFlags));
    }
    return host;
}

static inline void LeaveDefaultFp(FpState host)
{
    _mm_setcsr(host);
}

#else
typedef int FpState;
static inline FpState EnterDefaultFp(void) { return 0; }
static inline void LeaveDefaultFp(FpState host) { (void)host; }
#endif

#endif
