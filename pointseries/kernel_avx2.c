/* Eight lanes with AVX2, chosen at run time where the CPU has it. */
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "ladder.h"
#include "precision.h"

#define LANES 8
typedef __m256 vfloat;
#define V_LOAD(p) _mm256_loadu_ps(p)
#define V_LOADU(p) _mm256_loadu_ps(p)
#define V_STORE(p, v) _mm256_storeu_ps((p), (v))
#define V_STOREU(p, v) _mm256_storeu_ps((p), (v))
#define V_EQ_INT(a, b) \
    _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)))
#define V_SET1_INT(i) _mm256_castsi256_ps(_mm256_set1_epi32(i))
#define V_ADD_INT(a, b) \
    _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)))
#define V_SHIFT_LEFT_INT(a, n) _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(a), (n)))
#define V_SUB_INT(a, b) \
    _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)))
#define V_SET1(x) _mm256_set1_ps(x)
#define V_ADD(a, b) _mm256_add_ps((a), (b))
#define V_SUB(a, b) _mm256_sub_ps((a), (b))
#define V_DIV(a, b) _mm256_div_ps((a), (b))
#define V_MUL(a, b) _mm256_mul_ps((a), (b))
#define V_AND(a, b) _mm256_and_ps((a), (b))
/* min and max give b where either is NaN; AllInRow counts on it. */
#define V_MIN(a, b) _mm256_min_ps((a), (b))
#define V_MAX(a, b) _mm256_max_ps((a), (b))
#define V_OR(a, b) _mm256_or_ps((a), (b))
#define V_GE(a, b) _mm256_cmp_ps((a), (b), _CMP_GE_OQ)
#define V_LT(a, b) _mm256_cmp_ps((a), (b), _CMP_LT_OQ)
#define V_GT(a, b) _mm256_cmp_ps((a), (b), _CMP_GT_OQ)
#define V_NLT(a, b) _mm256_cmp_ps((a), (b), _CMP_NLT_UQ)
#define V_NLE(a, b) _mm256_cmp_ps((a), (b), _CMP_NLE_UQ)
#define V_NGE(a, b) _mm256_cmp_ps((a), (b), _CMP_NGE_UQ)
#if defined(__GNUC__) && !defined(__clang__)
/* GCC rewrites blendv into a sign test plus blendv, an extra step on the
 * critical path; ask for the instruction itself. */
static inline __m256 BlendAvx2(__m256 m, __m256 a, __m256 b)
{
    __m256 r;
    __asm__("vblendvps %3, %1, %2, %0" : "=x"(r) : "x"(a), "x"(b), "x"(m));
    return r;
}
#define V_BLEND(m, a, b) BlendAvx2((m), (a), (b))
#else
#define V_BLEND(m, a, b) _mm256_blendv_ps((b), (a), (m))
#endif
#define V_MOVEMASK(m) _mm256_movemask_ps(m)
#define V_GT_INT(a, b) \
    _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)))
#define V_STEPS_FROM(t)                                                    \
    _mm256_castsi256_ps(                                                   \
        _mm256_add_epi32(_mm256_set1_epi32(t), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)))

/* table[row] in each lane, for a table of the ladder's rows and a row in
 * each int lane: two permutes of eight entries, the first and last eight. */
typedef char ladder_fits_two_permutes[kLadderRows > 8 && kLadderRows <= 16 ? 1 : -1];
static inline __m256 RowLookup(const float table[kLadderRows], __m256 row)
{
    const __m256i r = _mm256_castps_si256(row), top = _mm256_set1_epi32(kLadderRows - 8);
    const __m256 first = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), r);
    const __m256 last = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table + kLadderRows - 8),
                                                 _mm256_sub_epi32(r, top));
    const __m256i in_last = _mm256_cmpgt_epi32(r, _mm256_set1_epi32(7));
    return _mm256_blendv_ps(first, last, _mm256_castsi256_ps(in_last));
}
#define V_ROW_LOOKUP(table, row) RowLookup((table), (row))
#define KERNEL_SUFFIX Avx2

/* The point bits of eight steps, one step to a 32-bit lane. */
static inline __m256 StepBits(const uint8_t *bytes)
{
    return _mm256_castsi256_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)bytes)));
}
#define V_STEP_BITS(bytes) StepBits(bytes)

/* Masks in the sign bit alone, which is all that blendv reads: one variable
 * shift moves bit j of a step's byte to the top of lane j. V_LANE_MASK: lane
 * j's bits of the steps in `step_bits`; V_STEP_MASK: every lane's bit of the
 * step whose byte is at `byte` (four bytes are read from there). */
#define V_LANE_MASK(step_bits, j) \
    _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(step_bits), 31 - (j)))
static inline __m256 StepMask(const uint8_t *byte)
{
    int32_t four;
    memcpy(&four, byte, sizeof four);
    return _mm256_castsi256_ps(_mm256_sllv_epi32(
        _mm256_set1_epi32(four), _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24)));
}
#define V_STEP_MASK(byte) StepMask(byte)

/* {last of `in`, x0, ..., x6}: each bar beside the one before it. */
static inline __m256 ShiftIn(__m256 x, __m256 in)
{
    const __m256i back_one = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(x, back_one),
                           _mm256_permutevar8x32_ps(in, back_one), 1);
}
#define V_SHIFT_IN(x, in) ShiftIn((x), (in))

/* 8x8 transpose: r[j] holds lane j's eight steps; afterwards r[u] holds
 * step u of the eight lanes. */
static inline void Transpose8(__m256 r[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}
#define TRANSPOSE(r) Transpose8(r)

/* Eight steps of eight lanes from runs[j] (lane j's steps), transposed as
 * they are loaded: each register is built of two lanes' halves, which the
 * loads put in place, so only the in-half shuffles are left (16 of them,
 * not 24; the shuffle unit is the busier one). */
static inline void LoadTransposed8(const float *const runs[8], __m256 r[8])
{
    __m256 h[8];
    for (int j = 0; j < 4; ++j) {
        h[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(runs[j])),
                                    _mm_loadu_ps(runs[j + 4]), 1);
        h[j + 4] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(runs[j] + 4)),
                                        _mm_loadu_ps(runs[j + 4] + 4), 1);
    }
    for (int k = 0; k < 8; k += 4) {
        const __m256 t0 = _mm256_unpacklo_ps(h[k], h[k + 1]);
        const __m256 t1 = _mm256_unpackhi_ps(h[k], h[k + 1]);
        const __m256 t2 = _mm256_unpacklo_ps(h[k + 2], h[k + 3]);
        const __m256 t3 = _mm256_unpackhi_ps(h[k + 2], h[k + 3]);
        r[k] = _mm256_shuffle_ps(t0, t2, 0x44);
        r[k + 1] = _mm256_shuffle_ps(t0, t2, 0xEE);
        r[k + 2] = _mm256_shuffle_ps(t1, t3, 0x44);
        r[k + 3] = _mm256_shuffle_ps(t1, t3, 0xEE);
    }
}
#define LOAD_TRANSPOSED(runs, r) LoadTransposed8((runs), (r))

#include "kernel_body.h"

const WalkKernel *KernelAvx2(void)
{
    return &kKernelAvx2;
}
