/* Four lanes with SSE2, the baseline of every x86 target we build. */
#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "ladder.h"
#include "precision.h"

#define LANES 4
typedef __m128 vfloat;
#define V_LOAD(p) _mm_loadu_ps(p)
#define V_LOADU(p) _mm_loadu_ps(p)
#define V_STORE(p, v) _mm_storeu_ps((p), (v))
#define V_STOREU(p, v) _mm_storeu_ps((p), (v))
#define V_SET1_INT(i) _mm_castsi128_ps(_mm_set1_epi32(i))
#define V_ADD_INT(a, b) \
    _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(a), _mm_castps_si128(b)))
#define V_SHIFT_LEFT_INT(a, n) _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(a), (n)))
#define V_SUB_INT(a, b) \
    _mm_castsi128_ps(_mm_sub_epi32(_mm_castps_si128(a), _mm_castps_si128(b)))
#define V_EQ_INT(a, b) \
    _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)))
#define V_SET1(x) _mm_set1_ps(x)
#define V_ADD(a, b) _mm_add_ps((a), (b))
#define V_SUB(a, b) _mm_sub_ps((a), (b))
#define V_DIV(a, b) _mm_div_ps((a), (b))
#define V_MUL(a, b) _mm_mul_ps((a), (b))
#define V_AND(a, b) _mm_and_ps((a), (b))
/* min and max give b where either is NaN; AllInRow counts on it. */
#define V_MIN(a, b) _mm_min_ps((a), (b))
#define V_MAX(a, b) _mm_max_ps((a), (b))
#define V_OR(a, b) _mm_or_ps((a), (b))
#define V_GE(a, b) _mm_cmpge_ps((a), (b))
#define V_GT(a, b) _mm_cmpgt_ps((a), (b))
#define V_LT(a, b) _mm_cmplt_ps((a), (b))
#define V_NLT(a, b) _mm_cmpnlt_ps((a), (b))
#define V_NLE(a, b) _mm_cmpnle_ps((a), (b))
#define V_NGE(a, b) _mm_cmpnge_ps((a), (b))
#define V_BLEND(m, a, b) _mm_or_ps(_mm_and_ps((m), (a)), _mm_andnot_ps((m), (b)))
#define V_MOVEMASK(m) _mm_movemask_ps(m)
#define V_GT_INT(a, b) \
    _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(a), _mm_castps_si128(b)))
#define V_STEPS_FROM(t) \
    _mm_castsi128_ps(_mm_add_epi32(_mm_set1_epi32(t), _mm_setr_epi32(0, 1, 2, 3)))

/* table[row] in each lane, for a table of the ladder's rows and a row in
 * each int lane: SSE2 has no variable shuffle, so four loads. */
static inline __m128 RowLookup(const float table[kLadderRows], __m128 row)
{
    int32_t r[4];
    _mm_storeu_si128((__m128i *)r, _mm_castps_si128(row));
    return _mm_setr_ps(table[r[0]], table[r[1]], table[r[2]], table[r[3]]);
}
#define V_ROW_LOOKUP(table, row) RowLookup((table), (row))
#define TRANSPOSE(r) _MM_TRANSPOSE4_PS((r)[0], (r)[1], (r)[2], (r)[3])
/* Four steps of four lanes from runs[j] (lane j's steps), transposed. */
static inline void LoadTransposed4(const float *const runs[4], __m128 r[4])
{
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm_loadu_ps(runs[j]);
    }
    TRANSPOSE(r);
}
#define LOAD_TRANSPOSED(runs, r) LoadTransposed4((runs), (r))

/* {last of `in`, x0, x1, x2}: each bar beside the one before it. */
static inline __m128 ShiftIn(__m128 x, __m128 in)
{
    const __m128 t = _mm_shuffle_ps(in, x, _MM_SHUFFLE(0, 0, 3, 3)); /* in3 in3 x0 x0 */
    return _mm_shuffle_ps(t, x, _MM_SHUFFLE(2, 1, 2, 0));            /* in3 x0 x1 x2 */
}
#define V_SHIFT_IN(x, in) ShiftIn((x), (in))

/* The point bits of four steps, one step to a 32-bit lane. */
static inline __m128 StepBits(const uint8_t *bytes)
{
    int32_t four;
    memcpy(&four, bytes, sizeof four);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
    return _mm_castsi128_ps(_mm_unpacklo_epi16(words, zero));
}
#define V_STEP_BITS(bytes) StepBits(bytes)

/* Whole masks: lane j's bits of the steps in `step_bits`, and every lane's
 * bit of the step whose byte is at `byte`. */
#define V_LANE_MASK(step_bits, j)                                                         \
    _mm_castsi128_ps(_mm_cmpeq_epi32(                                                     \
        _mm_and_si128(_mm_castps_si128(step_bits), _mm_set1_epi32(1 << (j))),             \
        _mm_set1_epi32(1 << (j))))
static inline __m128 StepMask(const uint8_t *byte)
{
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(*byte), lane_bits), lane_bits));
}
#define V_STEP_MASK(byte) StepMask(byte)
#define KERNEL_SUFFIX Sse2

#include "kernel_body.h"

const WalkKernel *KernelSse2(void)
{
    return &kKernelSse2;
}
