/* The walks over a series held as float32 or float64 (what pandas holds),
 * without a float32 copy of the whole series: windows of bars are rounded
 * into a small buffer, and one stream (the core's PointStream) walks them in
 * turn, each once, carrying the walk's state from one window to the next.
 * The rounding and the walks run under the default SSE environment, like the
 * module's entries, out of line so that no arithmetic moves across the
 * control-register writes. */
#include "windows.h"

#include <math.h>
#include <string.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "fp_guard.h"
#include "pointseries.h"

/* Bars converted at a time: small enough to stay in the cache between the
 * conversion and the walk (256 KB of float32), long enough that each walk's
 * start costs little (windows of 4096 bars take about twice as long on busy
 * and dense series; from 32768 on they are all alike). */
enum { kWindowBars = 65536 };

void FillNaN(float *values, npy_intp count)
{
    const float nan = NAN;
    for (npy_intp i = 0; i < count; ++i) {
        values[i] = nan;
    }
}

#if defined(_MSC_VER)
#define NOT_INLINED __declspec(noinline)
#else
#define NOT_INLINED __attribute__((noinline))
#endif

/* Window `from` of `n` bars as float32: the column's own floats, or its
 * doubles rounded into `buffer`. */
static const float *WindowOf(Column column, npy_intp from, npy_intp n, float *restrict buffer)
{
    if (!column.is_double) {
        return (const float *)column.values + from;
    }
    const double *restrict values = (const double *)column.values + from;
    for (npy_intp i = 0; i < n; ++i) {
        buffer[i] = (float)values[i];
    }
    return buffer;
}

static npy_intp WindowBars(npy_intp bars)
{
    return bars < kWindowBars ? (bars > 0 ? bars : 1) : kWindowBars;
}

/* close_points (or, with a volume, volume_points) over the columns into
 * `result`, window by window; with `fresh` each window of the result is
 * filled with NaN first, while its lines are in the cache. `buffers` hold a
 * window of each column. */
static NOT_INLINED void WalkWindows(Column close, const Column *volume, npy_intp bars,
                                    float *result, int fresh, float *buffers)
{
    const npy_intp size = WindowBars(bars);
    PointStream stream;
    PointStreamStart(&stream);
    for (npy_intp start = 0; start < bars; start += kWindowBars) {
        const npy_intp n = bars - start < kWindowBars ? bars - start : kWindowBars;
        const float *closes = WindowOf(close, start, n, buffers);
        if (fresh) {
            FillNaN(result + start, n);
        }
        if (volume != NULL) {
            const float *volumes = WindowOf(*volume, start, n, buffers + size);
            PointStreamVolumes(&stream, closes, volumes, (int32_t)n, result + start);
        } else {
            PointStreamCloses(&stream, closes, (int32_t)n, result + start);
        }
    }
}

int WalkInWindows(Column close, const Column *volume, npy_intp bars, float *result, int fresh)
{
    const size_t windows = volume != NULL ? 2 : 1;
    float *buffers = PyMem_RawMalloc(windows * (size_t)WindowBars(bars) * sizeof(float));
    if (buffers == NULL) {
        return -1;
    }
    const FpState host = EnterDefaultFp();
    WalkWindows(close, volume, bars, result, fresh, buffers);
    LeaveDefaultFp(host);
    PyMem_RawFree(buffers);
    return 0;
}

/* `bytes` of room in huge pages where the system gives them on request, as
 * numpy asks for its own large arrays: a fresh page costs the kernel most of
 * the time spent on it, and a huge one far less per byte. */
static void *Room(size_t bytes)
{
    void *room = PyMem_RawMalloc(bytes);
#if defined(MADV_HUGEPAGE)
    enum { kPage = 4096 };
    if (room != NULL && bytes >= 8 << 20) {
        const uintptr_t from = ((uintptr_t)room + kPage - 1) & ~(uintptr_t)(kPage - 1);
        const uintptr_t to = ((uintptr_t)room + bytes) & ~(uintptr_t)(kPage - 1);
        madvise((void *)from, to - from, MADV_HUGEPAGE); /* advice only: failure is harmless */
    }
#endif
    return room;
}

static int Reserve(Found *found, npy_intp bars, int with_volume)
{
    const size_t room = (size_t)(bars > 0 ? bars : 1);
    found->bar = Room(room * sizeof(int64_t));
    found->close = Room(room * sizeof(float));
    found->volume = with_volume ? Room(room * sizeof(float)) : NULL;
    found->count = 0;
    return found->bar != NULL && found->close != NULL && (found->volume != NULL || !with_volume)
               ? 0
               : -1;
}

static void Shrink(Found *found)
{
    const size_t room = (size_t)(found->count > 0 ? found->count : 1);
    /* Shrinking in place cannot fail in a way that loses the data. */
    void *b = PyMem_RawRealloc(found->bar, room * sizeof(int64_t));
    void *c = PyMem_RawRealloc(found->close, room * sizeof(float));
    void *v = found->volume != NULL ? PyMem_RawRealloc(found->volume, room * sizeof(float)) : NULL;
    if (b != NULL) found->bar = b;
    if (c != NULL) found->close = c;
    if (v != NULL) found->volume = v;
}

/* What a window's marks hold where the walk wrote nothing: a signalling NaN.
 * A close written at a point is never NaN, and a volume written is a sum,
 * the result of an addition, which is never a signalling NaN; so the marks
 * that differ from it are exactly the points, found in one walk. Filled and
 * compared as bits, never through a float register. */
static const uint32_t kUnwritten = 0x7F80DEADu;

static inline uint32_t BitsAt(const float *values, npy_intp i)
{
    uint32_t bits;
    memcpy(&bits, values + i, sizeof bits);
    return bits;
}

/* Keeps the points among bars [from, to) of a window (bar `start` on):
 * each bar is stored and kept only at a point, with no branch to
 * mispredict; its mark is set unwritten again for the next window. */
static inline npy_intp Keep(float *marks, const float *close, npy_intp start,
                            npy_intp from, npy_intp to, int with_volume, Found *found,
                            npy_intp k)
{
    int64_t *restrict bar = found->bar;
    float *restrict closes = found->close, *restrict volumes = found->volume;
    for (npy_intp j = from; j < to; ++j) {
        bar[k] = start + j;
        closes[k] = close[j];
        if (with_volume) {
            memcpy(volumes + k, marks + j, sizeof *volumes);
        }
        k += BitsAt(marks, j) != kUnwritten;
        memcpy(marks + j, &kUnwritten, sizeof kUnwritten);
    }
    return k;
}

/* Appends the points of one window: bars, closes (the walk's input) and,
 * with volumes, the marks, leaving every mark unwritten, so that the marks
 * are filled only once. Bars are looked at sixteen at a time and skipped
 * together when none is a point. */
static void Gather(float *marks, const float *close, npy_intp start, npy_intp n,
                   int with_volume, Found *found)
{
    enum { kGroup = 16 };
    const uint64_t unwritten_pair = (uint64_t)kUnwritten << 32 | kUnwritten;
    npy_intp k = found->count, i = 0;
    for (; i + kGroup <= n; i += kGroup) {
        uint64_t pairs[kGroup / 2], any = 0;
        memcpy(pairs, marks + i, sizeof pairs);
        for (int j = 0; j < kGroup / 2; ++j) {
            any |= pairs[j] ^ unwritten_pair;
        }
        if (any != 0) {
            k = Keep(marks, close, start, i, i + kGroup, with_volume, found, k);
        }
    }
    found->count = Keep(marks, close, start, i, n, with_volume, found, k);
}

/* Every point of the series: its bar, close and (with a volume column) the
 * volume since the previous point, from one walk a window: the volume walk,
 * or the close walk without volumes. `buffers` holds three windows. */
static NOT_INLINED void PointWindows(Column close, const Column *volume, npy_intp bars,
                                     float *buffers, Found *found)
{
    const npy_intp size = WindowBars(bars);
    float *c = buffers, *v = buffers + size, *marks = buffers + 2 * size;
    for (npy_intp i = 0; i < size; ++i) {
        memcpy(marks + i, &kUnwritten, sizeof kUnwritten);
    }
    PointStream stream;
    PointStreamStart(&stream);
    for (npy_intp start = 0; start < bars; start += kWindowBars) {
        const npy_intp n = bars - start < kWindowBars ? bars - start : kWindowBars;
        const float *closes = WindowOf(close, start, n, c);
        if (volume != NULL) {
            const float *volumes = WindowOf(*volume, start, n, v);
            PointStreamVolumes(&stream, closes, volumes, (int32_t)n, marks);
        } else {
            PointStreamCloses(&stream, closes, (int32_t)n, marks);
        }
        Gather(marks, closes, start, n, volume != NULL, found);
    }
}

int PointsInWindows(Column close, const Column *volume, npy_intp bars, Found *found)
{
    if (Reserve(found, bars, volume != NULL) < 0) {
        return -1;
    }
    float *buffers = PyMem_RawMalloc(3 * (size_t)WindowBars(bars) * sizeof(float));
    if (buffers == NULL) {
        return -1;
    }
    const FpState host = EnterDefaultFp();
    PointWindows(close, volume, bars, buffers, found);
    LeaveDefaultFp(host);
    PyMem_RawFree(buffers);
    Shrink(found);
    return 0;
}
