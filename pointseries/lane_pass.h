/* The body of a vector pass, compiled once per instruction set. The including
 * file defines LANES, vfloat and the V_* operations, then PASS_PREFIX. Every
 * lane does exactly the float operations of StepPoint, in the same order. */

#include "point_state.h"
#include "walks.h"

#define ALL_LANES ((1 << LANES) - 1)

static inline void StoreLanes(LaneStates *s, vfloat reference, vfloat lower, vfloat upper,
                              vfloat box, vfloat rise, vfloat fall)
{
    V_STORE(s->reference, reference);
    V_STORE(s->lower, lower);
    V_STORE(s->upper, upper);
    V_STORE(s->box, box);
    V_STORE(s->rise, rise);
    V_STORE(s->fall, fall);
}

/* with_volume is a constant at each call, so each pass is compiled apart. */
static ORTAV_FORCE_INLINE void Pass(const float *close, const float *volume,
                                                       int32_t stride, LaneStates *s,
                                                       uint8_t *points, float *sums,
                                                       const int with_volume)
{
    vfloat reference = V_LOAD(s->reference), lower = V_LOAD(s->lower), upper = V_LOAD(s->upper);
    vfloat box = V_LOAD(s->box), rise = V_LOAD(s->rise), fall = V_LOAD(s->fall);
    vfloat pending = V_LOAD(s->pending);
    const vfloat rise_boxes = V_SET1(kRiseBoxes), fall_boxes = V_SET1(kFallBoxes);

    for (int32_t t = 0; t < stride; t += LANES) {
        /* LANES steps of every lane: load each lane's run, then transpose so
         * x[u] holds step t + u of all lanes. */
        vfloat x[LANES], v[LANES];
        for (int j = 0; j < LANES; ++j) {
            x[j] = V_LOADU(close + (ptrdiff_t)j * stride + t);
            if (with_volume) {
                v[j] = V_LOADU(volume + (ptrdiff_t)j * stride + t);
            }
        }
        TRANSPOSE(x);
        if (with_volume) {
            TRANSPOSE(v);
        }
        for (int u = 0; u < LANES; ++u) {
            const vfloat c = x[u];
            const int in_row = V_MOVEMASK(V_AND(V_GE(c, lower), V_LT(c, upper)));
            if (in_row != ALL_LANES) {
                /* Some lane left its row (or read a NaN): new thresholds there. */
                float closes[LANES];
                V_STORE(closes, c);
                StoreLanes(s, reference, lower, upper, box, rise, fall);
                for (int j = 0; j < LANES; ++j) {
                    if (!(in_row >> j & 1)) {
                        LaneEnterRow(s, j, closes[j]);
                    }
                }
                lower = V_LOAD(s->lower);
                upper = V_LOAD(s->upper);
                box = V_LOAD(s->box);
                rise = V_LOAD(s->rise);
                fall = V_LOAD(s->fall);
            }
            const vfloat q = V_DIV(c, box);
            const vfloat point = V_OR(V_GE(q, rise), V_GE(fall, q));
            reference = V_BLEND(point, c, reference);
            rise = V_BLEND(point, V_ADD(q, rise_boxes), rise);
            fall = V_BLEND(point, V_SUB(q, fall_boxes), fall);
            points[t + u] = (uint8_t)V_MOVEMASK(point);
            if (with_volume) {
                pending = V_ADD(pending, v[u]);
                V_STORE(sums + (ptrdiff_t)(t + u) * LANES, pending);
                pending = V_ANDNOT(point, pending); /* +0 after a point */
            }
        }
    }
    StoreLanes(s, reference, lower, upper, box, rise, fall);
    V_STORE(s->pending, pending);
}

#define PASS_CAT2(a, b) a##b
#define PASS_CAT(a, b) PASS_CAT2(a, b)

static void PASS_CAT(ClosePass, PASS_SUFFIX)(const float *close, int32_t stride, LaneStates *s,
                                             uint8_t *points)
{
    Pass(close, NULL, stride, s, points, NULL, 0);
}

static void PASS_CAT(VolumePass, PASS_SUFFIX)(const float *close, const float *volume,
                                              int32_t stride, LaneStates *s, uint8_t *points,
                                              float *sums)
{
    Pass(close, volume, stride, s, points, sums, 1);
}
