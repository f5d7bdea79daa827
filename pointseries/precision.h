/* The results are defined by single-precision arithmetic with every operation
 * rounded. A compiler that evaluates float expressions in a wider format (x87
 * without SSE math) would decide some points differently, so refuse it. */
#ifndef ORTAVEX_PRECISION_H
#define ORTAVEX_PRECISION_H

#include <float.h>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "float expressions must be evaluated in single precision (build x86 with -msse2 -mfpmath=sse)"
#endif

#endif
