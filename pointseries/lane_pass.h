/* The body of a vector pass, compiled once per instruction set. The including
 * file defines LANES, vfloat and the V_* operations, then PASS_PREFIX. Every
 * lane does exactly the float operations of StepPoint, in the same order. */

#include "point_state.h"
#include "walks.h"

#define ALL_LANES ((1 << LANES) - 1)

/* Each lane is a stream of its own; the hardware prefetcher does not keep up
 * with eight or sixteen of them, so fetch a kilobyte ahead by hand. */
#define PREFETCH_AHEAD 256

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

/* Where some lane's close has left its row (or is NaN): new thresholds for
 * that lane's new row, from its reference. */
#define LANE_ENTER_ROWS(c)                                                             \
    do {                                                                               \
        const int in_row = V_MOVEMASK(V_AND(V_GE((c), lower), V_LT((c), upper)));      \
        if (in_row != ALL_LANES) {                                                     \
            float closes[LANES];                                                       \
            V_STORE(closes, (c));                                                      \
            StoreLanes(s, reference, lower, upper, box, rise, fall);                   \
            for (int j = 0; j < LANES; ++j) {                                          \
                if (!(in_row >> j & 1)) {                                              \
                    LaneEnterRow(s, j, closes[j]);                                     \
                }                                                                      \
            }                                                                          \
            lower = V_LOAD(s->lower);                                                  \
            upper = V_LOAD(s->upper);                                                  \
            box = V_LOAD(s->box);                                                      \
            rise = V_LOAD(s->rise);                                                    \
            fall = V_LOAD(s->fall);                                                    \
        }                                                                              \
    } while (0)

/* The point test of every lane in its current row: the float operations of
 * StepPoint, lane by lane. */
#define LANE_POINT(c)                                                                  \
    do {                                                                               \
        const vfloat q = V_DIV((c), box);                                              \
        point = V_OR(V_GE(q, rise), V_GE(fall, q));                                    \
        reference = V_BLEND(point, (c), reference);                                    \
        rise = V_BLEND(point, V_ADD(q, rise_boxes), rise);                             \
        fall = V_BLEND(point, V_SUB(q, fall_boxes), fall);                             \
    } while (0)

/* True when all LANES closes of every lane lie in that lane's row, NaN
 * aside, so the steps need no row test. A NaN close is never a point, and the
 * thresholds depend only on the reference and the row, so a NaN may as well
 * stay in the row. min(x, acc) keeps acc where x is NaN; a NaN first close
 * makes acc NaN, which fails the test. */
static ORTAV_FORCE_INLINE int AllInRow(const vfloat x[LANES], vfloat lower, vfloat upper)
{
    vfloat lowest = x[0], highest = x[0];
    for (int u = 1; u < LANES; ++u) {
        lowest = V_MIN(x[u], lowest);
        highest = V_MAX(x[u], highest);
    }
    return V_MOVEMASK(V_AND(V_GE(lowest, lower), V_LT(highest, upper))) == ALL_LANES;
}

/* LANES steps of every lane from step t: load each lane's run, then
 * transpose so x[u] holds step t + u of all lanes. */
static ORTAV_FORCE_INLINE void LoadSteps(const float *series, int32_t stride, int32_t t,
                                          vfloat x[LANES])
{
    for (int j = 0; j < LANES; ++j) {
        const float *run = series + (ptrdiff_t)j * stride + t;
        x[j] = V_LOADU(run);
        _mm_prefetch((const char *)(run + PREFETCH_AHEAD), _MM_HINT_T0);
    }
    TRANSPOSE(x);
}

/* One step u of the transposed closes x (and volumes v) in Pass: in the
 * warm-up only the state moves; in the stretch the points and sums are kept. */
#define WARMUP_STEP(u)                                                   \
    do {                                                                 \
        LANE_POINT(x[u]);                                                \
        if (with_volume) {                                               \
            pending = V_ANDNOT(point, V_ADD(pending, v[u]));             \
            last_point = V_BLEND(point, V_SET1_INT(t + (u)), last_point); \
        }                                                                \
    } while (0)

#define RECORDED_STEP(u)                                                 \
    do {                                                                 \
        LANE_POINT(x[u]);                                                \
        points[t + (u)] = (uint8_t)V_MOVEMASK(point);                    \
        if (with_volume) {                                               \
            pending = V_ADD(pending, v[u]);                              \
            V_STORE(sums + (ptrdiff_t)(t + (u)) * LANES, pending);       \
            pending = V_ANDNOT(point, pending); /* +0 after a point */   \
        }                                                                \
    } while (0)

/* LANES steps of every lane from step t with STEP: the row test once for
 * all of them where it can, else at every step. */
#define LANES_STEPS(STEP)                                  \
    do {                                                   \
        vfloat x[LANES], v[LANES];                         \
        LoadSteps(close, stride, t, x);                    \
        if (with_volume) {                                 \
            LoadSteps(volume, stride, t, v);               \
        }                                                  \
        if (AllInRow(x, lower, upper)) {                   \
            for (int u = 0; u < LANES; ++u) {              \
                STEP(u);                                   \
            }                                              \
        } else {                                           \
            for (int u = 0; u < LANES; ++u) {              \
                LANE_ENTER_ROWS(x[u]);                     \
                STEP(u);                                   \
            }                                              \
        }                                                  \
    } while (0)

/* with_volume is a constant at each call, so each pass is compiled apart. */
static ORTAV_FORCE_INLINE void Pass(const float *close, const float *volume, int32_t stride,
                                    int32_t warmup, LaneStates *s, uint8_t *points, float *sums,
                                    const int with_volume)
{
    vfloat reference = V_LOAD(s->reference), lower = V_LOAD(s->lower), upper = V_LOAD(s->upper);
    vfloat box = V_LOAD(s->box), rise = V_LOAD(s->rise), fall = V_LOAD(s->fall);
    vfloat point;
    const vfloat rise_boxes = V_SET1(kRiseBoxes), fall_boxes = V_SET1(kFallBoxes);

    /* The volume pass sums from the seed on and, in the warm-up, keeps the
     * step of each lane's last point (as int bits), so the fix-up can tell
     * when a lane's sums are the true ones: when its last point before the
     * stretch is a true point. In the stretch the point bits tell it. */
    vfloat pending = V_SET1(0.0f);
    vfloat last_point = V_SET1_INT(-warmup - 1);
    for (int32_t t = -warmup; t < 0; t += LANES) {
        LANES_STEPS(WARMUP_STEP);
    }
    V_STORE(s->entry_reference, reference);
    if (with_volume) {
        V_STORE((float *)s->entry_point, last_point);
    }

    for (int32_t t = 0; t < stride; t += LANES) {
        LANES_STEPS(RECORDED_STEP);
    }
    StoreLanes(s, reference, lower, upper, box, rise, fall);
    V_STORE(s->pending, pending);
}

#define PASS_CAT2(a, b) a##b
#define PASS_CAT(a, b) PASS_CAT2(a, b)

static void PASS_CAT(ClosePass, PASS_SUFFIX)(const float *close, int32_t stride, int32_t warmup,
                                             LaneStates *s, uint8_t *points)
{
    Pass(close, NULL, stride, warmup, s, points, NULL, 0);
}

static void PASS_CAT(VolumePass, PASS_SUFFIX)(const float *close, const float *volume,
                                              int32_t stride, int32_t warmup, LaneStates *s,
                                              uint8_t *points, float *sums)
{
    Pass(close, volume, stride, warmup, s, points, sums, 1);
}
