/* The walks over a series held as float32 or float64 (what pandas holds),
 * without a float32 copy of the whole series: quiet blocks of float64
 * closes are passed unrounded, and windows of bars are rounded into small
 * buffers (by a second thread, a window ahead, on long series),
 * and one stream (the core's PointStream) walks them in turn, each once,
 * carrying the walk's state from one window to the next.
 * The rounding and the walks run under the default SSE environment, like the
 * module's entries, out of line so that no arithmetic moves across the
 * control-register writes. */
#include "window_walks.h"

#include <math.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include <pythread.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

#include "fp_guard.h"
#include "kept_threads.h"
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

/* ---- The windows of a series, in turn ---- */

/* From this many bars of doubles on, where the machine lets this process
 * use two processors or more, a second thread rounds windows ahead into
 * sets of buffers while this thread walks: the rounding waits on memory and
 * the walk on arithmetic, so side by side they take about as long as the
 * slower alone. It writes the buffers past its own cache (streaming
 * stores): written into its cache, every line the walk then read had to be
 * fetched from the other core, and every line written again had to be
 * taken back from it, which held the thread to about 1 ns a bar of closes
 * and volumes, slower than rounding them here. Each window is claimed by
 * whichever thread comes to it first, so the walking thread never sleeps
 * waiting for one. From eight windows on the thread pays on every series
 * measured (at 10^6 bars it saves 5 to 20 per cent, at 10^7 up to 45); at
 * four or five windows its start cost more than it saved. */
enum { kRoundAheadBars = 8 * kWindowBars, kSets = 3 };

typedef struct {
    Column close, volume;
    int with_volume;
    npy_intp bars, size, count; /* size: bars in a window's buffer; count: windows */
    float *sets[kSets];         /* window k in set k % kSets: its closes, then volumes */
    int may_go_ahead;           /* long enough, and doubles to round: sets to round into */
    int ahead;                  /* the second thread is there */
    int holds_set;              /* the current window's set is to be let go */
    atomic_llong next;          /* the first window not yet claimed for rounding */
    atomic_llong ready[kSets];  /* the window last rounded into each set */
    PyThread_type_lock emptied[kSets], finished; /* a set free to fill; the thread gone */
    npy_intp window;            /* the current window's number */
    npy_intp origin;            /* the bar window 0 starts at */
    const float *closes, *volumes;
} Windows;

/* As WindowOf, but past the cache: for a set the walk reads on another core. */
static void StreamWindowOf(Column column, npy_intp from, npy_intp n, float *restrict buffer)
{
    if (!column.is_double) {
        return;
    }
#if defined(__SSE2__) || defined(_M_X64)
    const double *restrict values = (const double *)column.values + from;
    npy_intp i = 0;
    for (; i < n && ((uintptr_t)(buffer + i) & 15) != 0; ++i) {
        buffer[i] = (float)values[i];
    }
    for (; i + 4 <= n; i += 4) {
        const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(values + i));
        const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(values + i + 2));
        _mm_stream_ps(buffer + i, _mm_movelh_ps(low, high));
    }
    for (; i < n; ++i) {
        buffer[i] = (float)values[i];
    }
    _mm_sfence(); /* the stores are seen before the window is said to be ready */
#else
    WindowOf(column, from, n, buffer);
#endif
}

/* Window `window` of the double columns into `set`; with the thread ahead,
 * in streaming stores, which leave no line of it in this core's cache. */
static void FillSet(const Windows *w, npy_intp window, float *set)
{
    const npy_intp from = w->origin + window * kWindowBars;
    const npy_intp n = w->bars - from < kWindowBars ? w->bars - from : kWindowBars;
    if (w->ahead) {
        StreamWindowOf(w->close, from, n, set);
        if (w->with_volume) {
            StreamWindowOf(w->volume, from, n, set + w->size);
        }
        return;
    }
    WindowOf(w->close, from, n, set);
    if (w->with_volume) {
        WindowOf(w->volume, from, n, set + w->size);
    }
}

/* Claims the next window for rounding, if it is `window` (any, when -1);
 * returns the window claimed, or -1. */
static npy_intp Claim(Windows *w, npy_intp window)
{
    long long next = atomic_load(&w->next);
    while (next < w->count && (window < 0 || next == window)) {
        if (atomic_compare_exchange_weak(&w->next, &next, next + 1)) {
            return (npy_intp)next;
        }
    }
    return -1;
}

/* Rounds a claimed window into its set, once the walk is done with what the
 * set held (the walk lets the set go after walking it). */
static void Round(Windows *w, npy_intp window)
{
    const int set = (int)(window % kSets);
    PyThread_acquire_lock(w->emptied[set], WAIT_LOCK);
    FillSet(w, window, w->sets[set]);
    atomic_store_explicit(&w->ready[set], window, memory_order_release);
}

/* The second thread: the windows it claims, in turn. */
static void RoundAhead(void *arg)
{
    Windows *w = arg;
    const FpState host = EnterDefaultFp();
    for (npy_intp window; (window = Claim(w, -1)) >= 0;) {
        Round(w, window);
    }
    LeaveDefaultFp(host);
    PyThread_release_lock(w->finished);
}

static void FreeLocks(Windows *w)
{
    for (int k = 0; k < kSets; ++k) {
        if (w->emptied[k] != NULL) PyThread_free_lock(w->emptied[k]);
        w->emptied[k] = NULL;
    }
    if (w->finished != NULL) PyThread_free_lock(w->finished);
    w->finished = NULL;
}

/* The sets of a long series, kept from one call to the next: freed and
 * made again, their 1.5 MB came back from the system as fresh pages, whose
 * faults cost 0.3 to 0.5 ms a call (half the time of a call on 10^6 bars).
 * One is kept for the process; calls at once beyond it make their own. */
enum { kSetsFloats = kSets * 2 * kWindowBars };
static _Atomic(float *) spare_sets;

static float *TakeSpareSets(void)
{
    float *sets = atomic_exchange(&spare_sets, NULL);
    return sets != NULL ? sets : PyMem_RawMalloc(kSetsFloats * sizeof(float));
}

static void GiveSpareSets(float *sets)
{
    PyMem_RawFree(atomic_exchange(&spare_sets, sets));
}

/* The processors this process may run on (its affinity, where the system
 * keeps one), not all the machine has. */
static long Processors(void)
{
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return (long)info.dwNumberOfProcessors;
#else
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    return sysconf(_SC_NPROCESSORS_ONLN);
#endif
}

/* Starts the second thread; 0 (and the windows rounded here, in turn) where
 * a lock or the thread cannot be had. */
static int StartRoundingAhead(Windows *w)
{
    int locks = (w->finished = PyThread_allocate_lock()) != NULL;
    for (int k = 0; k < kSets; ++k) {
        locks &= (w->emptied[k] = PyThread_allocate_lock()) != NULL;
        atomic_init(&w->ready[k], -1);
    }
    atomic_init(&w->next, w->window + 1);
    if (!locks) {
        FreeLocks(w);
        return 0;
    }
    PyThread_acquire_lock(w->finished, WAIT_LOCK); /* let go as the thread ends */
    if (!RunOnKeptThread(RoundAhead, w)) {
        FreeLocks(w);
        return 0;
    }
    return 1;
}

/* The windows of the columns (`volume` may be null) from bar `origin` on;
 * -1 when out of memory. Needs no GIL. */
static int OpenWindows(Windows *w, Column close, const Column *volume, npy_intp bars,
                       npy_intp origin)
{
    memset(w, 0, sizeof *w);
    w->close = close;
    w->with_volume = volume != NULL;
    w->volume = volume != NULL ? *volume : close;
    w->bars = bars;
    w->origin = origin;
    w->size = WindowBars(bars - origin);
    w->count = (bars - origin + kWindowBars - 1) / kWindowBars;
    const int doubles = close.is_double || (volume != NULL && volume->is_double);
    const int sets = doubles && bars - origin >= kRoundAheadBars ? kSets : 1;
    const size_t set_floats = (size_t)(w->with_volume ? 2 : 1) * (size_t)w->size;
    w->sets[0] = sets > 1 ? TakeSpareSets() : PyMem_RawMalloc(set_floats * sizeof(float));
    if (w->sets[0] == NULL) {
        return -1;
    }
    for (int k = 1; k < sets; ++k) {
        w->sets[k] = w->sets[0] + (size_t)k * set_floats;
    }
    w->may_go_ahead = sets > 1;
    w->window = -1;
    /* ORTAVEX_ROUND_AHEAD=thread or =here forces either way, for tests. */
    const char *force = w->may_go_ahead ? getenv("ORTAVEX_ROUND_AHEAD") : NULL;
    const int forced = force != NULL && strcmp(force, "thread") == 0;
    if (force != NULL && strcmp(force, "here") == 0) {
        w->may_go_ahead = 0;
    } else if (w->may_go_ahead && (Processors() > 1 || forced)) {
        w->ahead = StartRoundingAhead(w);
    }
    return 0;
}

static inline void Pause(void)
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

/* Makes the next window the current one: its closes and volumes. */
static void NextWindow(Windows *w)
{
    const npy_intp window = ++w->window;
    const int set = w->may_go_ahead ? (int)(window % kSets) : 0;
    w->holds_set = w->ahead;
    if (!w->ahead) {
        FillSet(w, window, w->sets[set]);
    } else if (Claim(w, window) == window) {
        Round(w, window); /* not yet begun: round it here */
    } else {
        /* The other thread is on it: a window's rounding, at most. */
        while (atomic_load_explicit(&w->ready[set], memory_order_acquire) != window) {
            Pause();
        }
    }
    /* A float32 column is read where it lies. */
    const npy_intp from = w->origin + window * kWindowBars;
    w->closes = w->close.is_double ? w->sets[set] : (const float *)w->close.values + from;
    w->volumes = !w->with_volume      ? NULL
                 : w->volume.is_double ? w->sets[set] + w->size
                                       : (const float *)w->volume.values + from;
}

/* The walk is done with the current window: its set may be filled again. */
static void DoneWithWindow(Windows *w)
{
    if (w->holds_set) {
        PyThread_release_lock(w->emptied[w->window % kSets]);
    }
}

static void CloseWindows(Windows *w)
{
    if (w->ahead) {
        PyThread_acquire_lock(w->finished, WAIT_LOCK);
        FreeLocks(w);
    }
    if (w->sets[1] != NULL) { /* sets of a long series */
        GiveSpareSets(w->sets[0]);
    } else {
        PyMem_RawFree(w->sets[0]);
    }
}

/* ---- Quiet float64 closes, passed unrounded ---- */

/* On a quiet series the close walk is bound by reading, and float64 is
 * twice the bytes: rounded window by window, close_points took 2.6 to 2.8
 * times the float32 entry. But a block of bars whose least and greatest
 * close, rounded, lie inside the stream's quiet span holds no point, and is
 * passed whole (PointStreamPass); finding those two is reading alone, which
 * other cores can do ahead of the walk, each with memory of its own pace.
 * The walk then reads again only the blocks that are not quiet (the
 * quarters of them that are not), to round and walk them. Runs of
 * kRunBlocks are handed out from the front, in turn, to the helper threads
 * and to the walk itself: the walk sums up a run where it comes to one not
 * yet handed out, and otherwise takes the ends a helper found (or, while
 * they are not there yet, sums up the next run). So the reading goes at the
 * pace of all the threads together, the walk goes along just behind it, and
 * the quarters it reads again are fresh in the cache. (With the helpers
 * taking runs from the last back to meet the walk, the walk read its share
 * alone, then went through the helpers' long cold: 1.22 to 1.38 ms a call
 * at 10^7 bars from the front, 1.52 to 1.68 from the back.) The first
 * window's blocks are summed up here, in turn: where more than a quarter of
 * them are not quiet, the walk goes on in windows; and so it does later
 * where more than half of a window's are not. Blocks of 256 bars leave
 * about one in fourteen to walk at a point every 3500 bars (of 1024: more
 * than one in four). */
enum { kBlockBars = 256, kBlocksPerWindow = kWindowBars / kBlockBars, kRunBlocks = 64,
       kFirstBlocks = 32, kMostHelpers = 7, kQuietPassBars = 4 * kWindowBars };
/* Runs of 64 blocks (128 KB of doubles): every run handed out moves the
 * count of runs from one core to another, and with runs of 16 a call took
 * 0.86 to 1.04 ms at 10^7 bars against 0.71 to 0.91 (0.115 ms at 10^6
 * against 0.103); runs of 128 and 256 did no better at 10^6 and 3*10^6.
 * The walk goes in windows from the end of a run or a window. */
typedef char runs_fit_windows[kBlocksPerWindow % kRunBlocks == 0 ? 1 : -1];
/* A block's ends are kept for each quarter of it, and only the quarters
 * that leave the span are read again, rounded and walked: a walked block
 * had cost some 0.25 us, 2 KB read again from the memory and 256 bars
 * walked for a point or two (the call took 0.88 to 0.90 of the time; with
 * eighths, no less). The loop still goes a block at a time. */
enum { kParts = 4, kPartBars = kBlockBars / kParts };

/* A block's least and greatest close as float bits, one word; a word no
 * block has (two NaN) until it is summed up. */
static const uint64_t kNotSummed = ~(uint64_t)0;

/* Cache lines: the fields the helpers write are on lines of their own. On a
 * line with those the walk reads at every block, each run handed out took
 * that line from the walk; where it fell so (by the stack's address, from
 * one process to the next) a call took 1.5 times as long. */
#define OWN_LINE _Alignas(64)

typedef struct {
    const double *close;
    float *result; /* filled with NaN a block at a time where `fresh` */
    int fresh;
    npy_intp bars, blocks, runs;
    /* Each block's ends joined, and each part's. The walk reads a block's
     * parts only where the block leaves the span: every line of ends comes
     * to it from another core's cache, and with the four parts' 32 bytes a
     * block (no joined ends) a call took 1.25 ms at 10^7 bars, against
     * 1.06 to 1.10 with 8. */
    _Atomic uint64_t *ends;
    _Atomic uint64_t *part_ends; /* kParts a block */
    VectorUnit unit; /* the walks' own, resolved once */
    int run_held;    /* the walk's current block is in a run it took itself */
    int helpers;
    PyThread_type_lock finished[kMostHelpers];
    OWN_LINE atomic_llong next; /* the first run not yet handed out */
    atomic_int stop;            /* the walk needs no more */
    OWN_LINE char end; /* the line above ends there */
} QuietBlocks;

static inline uint32_t FloatBits(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

static inline float BitsFloat(uint32_t bits)
{
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

/* Whether closes whose ends are `ends` are all quiet in (above, below). */
static inline int QuietEnds(uint64_t ends, float above, float below)
{
    return above < BitsFloat((uint32_t)(ends >> 32)) && BitsFloat((uint32_t)ends) < below;
}

/* The ends of the parts together. */
static inline uint64_t JoinedEnds(const uint64_t parts[kParts])
{
    float least = BitsFloat((uint32_t)(parts[0] >> 32)), greatest = BitsFloat((uint32_t)parts[0]);
    for (int part = 1; part < kParts; ++part) {
        const float low = BitsFloat((uint32_t)(parts[part] >> 32));
        const float high = BitsFloat((uint32_t)parts[part]);
        least = low < least ? low : least;
        greatest = high > greatest ? high : greatest;
    }
    return (uint64_t)FloatBits(least) << 32 | FloatBits(greatest);
}

/* The least and greatest of n closes, NaN left out (+inf and -inf where
 * all are NaN), rounded to float: rounding keeps the order. */
static uint64_t EndsOf(const double *restrict close, npy_intp n)
{
    double least = INFINITY, greatest = -INFINITY;
    npy_intp i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    /* minpd and maxpd give their second operand where the first is NaN. */
    __m128d lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm_set1_pd(INFINITY);
        hi[k] = _mm_set1_pd(-INFINITY);
    }
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 4; ++k) {
            const __m128d x = _mm_loadu_pd(close + i + 2 * k);
            lo[k] = _mm_min_pd(x, lo[k]);
            hi[k] = _mm_max_pd(x, hi[k]);
        }
    }
    double lanes[2];
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_pd(lanes, lo[k]);
        least = lanes[0] < least ? lanes[0] : least;
        least = lanes[1] < least ? lanes[1] : least;
        _mm_storeu_pd(lanes, hi[k]);
        greatest = lanes[0] > greatest ? lanes[0] : greatest;
        greatest = lanes[1] > greatest ? lanes[1] : greatest;
    }
#endif
    for (; i < n; ++i) {
        least = close[i] < least ? close[i] : least;
        greatest = close[i] > greatest ? close[i] : greatest;
    }
    return (uint64_t)FloatBits((float)least) << 32 | FloatBits((float)greatest);
}

static npy_intp BlockBars(const QuietBlocks *q, npy_intp block)
{
    const npy_intp from = block * kBlockBars;
    return q->bars - from < kBlockBars ? q->bars - from : kBlockBars;
}

/* Bars in part `part` of a block of n bars (none past its end). */
static npy_intp PartBars(npy_intp n, int part)
{
    const npy_intp left = n - (npy_intp)part * kPartBars;
    return left <= 0 ? 0 : left < kPartBars ? left : kPartBars;
}

/* Sums up a claimed block, its result filled first where fresh: the ends
 * of each part. */
static void SumUp(QuietBlocks *q, npy_intp block, uint64_t parts[kParts])
{
    const npy_intp from = block * kBlockBars, n = BlockBars(q, block);
    if (q->fresh) {
        FillNaN(q->result + from, n);
    }
    for (int part = 0; part < kParts; ++part) {
        parts[part] = EndsOf(q->close + from + part * kPartBars, PartBars(n, part));
    }
}

/* Whether the walk, come to run `run`, takes it itself: none has it yet.
 * Every run before it has been handed out, so `next` is `run` or past it. */
static int ClaimRun(QuietBlocks *q, npy_intp run)
{
    long long expected = (long long)run;
    return atomic_compare_exchange_strong(&q->next, &expected, expected + 1);
}

/* A helper thread's arguments. */
typedef struct {
    QuietBlocks *q;
    int k; /* which of q->finished it lets go */
} Helper;

/* A helper for every 2^18 bars (2 MB of doubles; a kept thread's wake
 * costs a few microseconds), one fewer than the processors, at most
 * kMostHelpers; at least one where there are two processors. Side by side
 * in one process, a call took at 10^6 bars 0.74 of the time with three
 * helpers as with one, and at 3*10^6 0.70 with seven as with two; at 10^7
 * seven helpers took 0.96 of the time of six and 0.97 of eight's, and ten
 * 1.03 of eight's: the reading is then at the memory's pace. */
static int HelpersFor(npy_intp bars)
{
    const long processors = Processors();
    long helpers = (long)(bars >> 18);
    helpers = helpers < processors - 1 ? helpers : processors - 1;
    helpers = helpers < kMostHelpers ? helpers : kMostHelpers;
    /* One processor: a helper would only take turns with the walk. */
    return helpers > 1 ? (int)helpers : processors > 1;
}

/* Takes the next run to be handed out, if any is left, and sums up its
 * blocks in turn, each block's ends stored for the walk; 0 where none. */
static int SumUpNextRun(QuietBlocks *q)
{
    const npy_intp run = (npy_intp)atomic_fetch_add(&q->next, 1);
    if (run >= q->runs) {
        return 0;
    }
    const npy_intp to = (run + 1) * kRunBlocks < q->blocks ? (run + 1) * kRunBlocks : q->blocks;
    for (npy_intp block = run * kRunBlocks; block < to; ++block) {
        uint64_t parts[kParts];
        SumUp(q, block, parts);
        for (int part = 0; part < kParts; ++part) {
            atomic_store_explicit(&q->part_ends[block * kParts + part], parts[part],
                                  memory_order_relaxed);
        }
        atomic_store_explicit(&q->ends[block], JoinedEnds(parts), memory_order_release);
    }
    return 1;
}

/* A helper: the runs handed out next, until none is left or the walk
 * needs no more. */
static void SumUpAhead(void *arg)
{
    QuietBlocks *q = ((Helper *)arg)->q;
    const int k = ((Helper *)arg)->k;
    const FpState host = EnterDefaultFp();
    while (!atomic_load_explicit(&q->stop, memory_order_relaxed) && SumUpNextRun(q)) {
    }
    LeaveDefaultFp(host);
    PyThread_release_lock(q->finished[k]);
}

/* Block `block`'s ends, joined: summed up here where this thread holds its
 * run (claimed as the walk comes to it), its parts' ends then in `parts`,
 * or by a helper. Rather than wait on a helper, the walk sums up the next
 * run to be handed out: with one helper, the walk waiting on it only
 * followed it, and the reading went at the pace of one thread. */
static uint64_t EndsOfBlock(QuietBlocks *q, npy_intp block, uint64_t parts[kParts])
{
    if (block % kRunBlocks == 0) {
        q->run_held = ClaimRun(q, block / kRunBlocks);
    }
    if (q->run_held) {
        SumUp(q, block, parts);
        return JoinedEnds(parts);
    }
    uint64_t ends;
    while ((ends = atomic_load_explicit(&q->ends[block], memory_order_acquire)) == kNotSummed) {
        if (!SumUpNextRun(q)) {
            Pause();
        }
    }
    return ends;
}

/* The parts' ends of a block a helper summed up (EndsOfBlock has seen its
 * joined ends, stored after them). */
static void PartEndsOf(QuietBlocks *q, npy_intp block, uint64_t parts[kParts])
{
    for (int part = 0; part < kParts; ++part) {
        parts[part] = atomic_load_explicit(&q->part_ends[block * kParts + part],
                                           memory_order_relaxed);
    }
}

/* Blocks [from, to): each passed where quiet, else rounded and walked.
 * Returns how many were walked. */
static npy_intp WalkBlocks(QuietBlocks *q, npy_intp from, npy_intp to, PointStream *stream,
                           float *buffer)
{
    npy_intp walked = 0;
    float above, below;
    PointStreamQuietSpan(stream, &above, &below);
    /* Quiet bars passed in one call before the next walked block: a call a
     * block chained a store and a load of the stream through memory, and
     * in some processes (where its address falls) that cost the walk with
     * helpers a fifth of its time. */
    npy_intp passed = 0;
    for (npy_intp block = from; block < to; ++block) {
        uint64_t parts[kParts];
        const npy_intp start = block * kBlockBars, n = BlockBars(q, block);
        if (QuietEnds(EndsOfBlock(q, block, parts), above, below)) {
            passed += n;
            continue;
        }
        if (!q->run_held) {
            PartEndsOf(q, block, parts);
        }
        for (int part = 0; part < kParts; ++part) {
            const npy_intp part_start = start + part * kPartBars;
            const npy_intp m = PartBars(n, part);
            if (m == 0 || QuietEnds(parts[part], above, below)) {
                passed += m;
                continue;
            }
            PointStreamPass(stream, passed);
            passed = 0;
            const double *restrict close = q->close + part_start;
            for (npy_intp i = 0; i < m; ++i) {
                buffer[i] = (float)close[i];
            }
            /* A part that leaves the span holds a point or two: the
             * interval walk, without the chosen walk's first bars one by
             * one to see the rate (3 per cent of the call). */
            PointStreamClosesVia(kWalkInterval, q->unit, stream, buffer, (int32_t)m,
                                 q->result + part_start);
            PointStreamQuietSpan(stream, &above, &below);
        }
        ++walked;
    }
    PointStreamPass(stream, passed);
    return walked;
}

static NOT_INLINED npy_intp WalkQuietBlocks(QuietBlocks *q, PointStream *stream, float *buffer)
{
    /* The first window here alone, to see whether the blocks pay: where a
     * quarter of its first blocks are not quiet, the walk goes on in windows
     * at once (a busy series walked a window in blocks took a fifth longer). */
    const npy_intp first = kBlocksPerWindow < q->blocks ? kBlocksPerWindow : q->blocks;
    const npy_intp walked = WalkBlocks(q, 0, kFirstBlocks, stream, buffer);
    if (walked * 4 > kFirstBlocks) {
        return kFirstBlocks * kBlockBars;
    }
    if ((walked + WalkBlocks(q, kFirstBlocks, first, stream, buffer)) * 4 > first) {
        return first * kBlockBars;
    }
    /* ORTAVEX_ROUND_AHEAD=here: no helper, for tests. */
    const char *force = getenv("ORTAVEX_ROUND_AHEAD");
    const int helpers = force != NULL && strcmp(force, "here") == 0 ? 0 : HelpersFor(q->bars);
    /* Each starts on its first run at once: the walk, catching up, goes
     * faster than the reading, so the starts (some 30 us each) cost it
     * little. (Started by one another in a tree, most waited milliseconds
     * for a processor.) */
    Helper helper[kMostHelpers];
    for (int k = 0; k < helpers; ++k) {
        if ((q->finished[k] = PyThread_allocate_lock()) == NULL) {
            break;
        }
        helper[k].q = q;
        helper[k].k = k;
        PyThread_acquire_lock(q->finished[k], WAIT_LOCK); /* let go as the thread ends */
        q->helpers = k + 1;
        if (!RunOnKeptThread(SumUpAhead, &helper[k])) {
            PyThread_release_lock(q->finished[k]);
            break;
        }
    }
    npy_intp block = first;
    while (block < q->blocks) {
        const npy_intp to = block + kBlocksPerWindow < q->blocks ? block + kBlocksPerWindow
                                                                 : q->blocks;
        const npy_intp walked = WalkBlocks(q, block, to, stream, buffer);
        block = to;
        if (walked * 2 > kBlocksPerWindow) {
            break; /* busy now: in windows from here */
        }
    }
    /* No more runs; the helpers' last ones done before the walk writes to
     * the windows after. */
    atomic_store(&q->stop, 1);
    for (int k = 0; k < q->helpers; ++k) {
        PyThread_acquire_lock(q->finished[k], WAIT_LOCK);
        PyThread_free_lock(q->finished[k]);
    }
    return block < q->blocks ? block * kBlockBars : q->bars;
}

/* The float64 close walk where its blocks are quiet; returns the bar the
 * walk goes on from in windows (`bars` where all are walked), or -1 when
 * out of memory. */
static npy_intp PassQuietBlocks(const double *close, npy_intp bars, PointStream *stream,
                                float *result, int fresh)
{
    QuietBlocks q;
    memset(&q, 0, sizeof q);
    q.close = close;
    q.result = result;
    q.fresh = fresh;
    q.bars = bars;
    q.unit = ResolvedVectorUnit();
    q.blocks = (bars + kBlockBars - 1) / kBlockBars;
    q.runs = (q.blocks + kRunBlocks - 1) / kRunBlocks;
    q.ends = PyMem_RawMalloc((size_t)q.blocks * sizeof *q.ends);
    q.part_ends = PyMem_RawMalloc((size_t)q.blocks * kParts * sizeof *q.part_ends);
    float *buffer = PyMem_RawMalloc(kBlockBars * sizeof *buffer);
    if (q.ends == NULL || q.part_ends == NULL || buffer == NULL) {
        PyMem_RawFree(q.ends);
        PyMem_RawFree(q.part_ends);
        PyMem_RawFree(buffer);
        return -1;
    }
    for (npy_intp k = 0; k < q.blocks; ++k) {
        atomic_init(&q.ends[k], kNotSummed);
    }
    atomic_init(&q.next, 0);
    atomic_init(&q.stop, 0);
    const FpState host = EnterDefaultFp();
    const npy_intp bar = WalkQuietBlocks(&q, stream, buffer);
    LeaveDefaultFp(host);
    PyMem_RawFree(q.ends);
    PyMem_RawFree(q.part_ends);
    PyMem_RawFree(buffer);
    return bar;
}

/* ---- close_points and volume_points ---- */

/* close_points (or, with volumes, volume_points) over the windows into
 * `result`, the stream going on; with `fresh` each window of the result is
 * filled with NaN first, while its lines are in the cache. */
static NOT_INLINED void WalkWindows(Windows *w, PointStream *stream, float *result, int fresh)
{
    for (npy_intp start = w->origin; start < w->bars; start += kWindowBars) {
        const npy_intp n = w->bars - start < kWindowBars ? w->bars - start : kWindowBars;
        NextWindow(w);
        if (fresh) {
            FillNaN(result + start, n);
        }
        if (w->with_volume) {
            PointStreamVolumes(stream, w->closes, w->volumes, (int32_t)n, result + start);
        } else {
            PointStreamCloses(stream, w->closes, (int32_t)n, result + start);
        }
        DoneWithWindow(w);
    }
}

int WalkInWindows(Column close, const Column *volume, npy_intp bars, float *result, int fresh)
{
    PointStream stream;
    PointStreamStart(&stream);
    npy_intp from = 0;
    if (volume == NULL && close.is_double && bars >= kQuietPassBars) {
        from = PassQuietBlocks((const double *)close.values, bars, &stream, result, fresh);
        if (from < 0) {
            return -1;
        }
    }
    if (from >= bars) {
        return 0;
    }
    Windows windows;
    if (OpenWindows(&windows, close, volume, bars, from) < 0) {
        return -1;
    }
    const FpState host = EnterDefaultFp();
    WalkWindows(&windows, &stream, result, fresh);
    LeaveDefaultFp(host);
    CloseWindows(&windows);
    return 0;
}

/* ---- points ---- */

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
    found->label = found->labels != NULL ? Room(room * sizeof(int64_t)) : NULL;
    found->count = 0;
    return found->bar != NULL && found->close != NULL && (found->volume != NULL || !with_volume) &&
                   (found->label != NULL || found->labels == NULL)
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
    void *l = found->label != NULL ? PyMem_RawRealloc(found->label, room * sizeof(int64_t)) : NULL;
    if (b != NULL) found->bar = b;
    if (c != NULL) found->close = c;
    if (v != NULL) found->volume = v;
    if (l != NULL) found->label = l;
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
    int64_t *restrict bar = found->bar, *restrict label = found->label;
    const int64_t *restrict labels = found->labels;
    float *restrict closes = found->close, *restrict volumes = found->volume;
    for (npy_intp j = from; j < to; ++j) {
        /* The mark read first, as bits, before the stores: read after them,
         * it waited on them, and how long moved with the code's layout (a
         * change elsewhere in the file took points 1.15 times as long). */
        const uint32_t mark = BitsAt(marks, j);
        bar[k] = start + j;
        closes[k] = close[j];
        if (with_volume) {
            memcpy(volumes + k, &mark, sizeof mark);
        }
        if (labels != NULL) {
            label[k] = labels[start + j];
        }
        k += mark != kUnwritten;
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
 * or the close walk without volumes. `marks` holds a window. */
static NOT_INLINED void PointWindows(Windows *w, float *marks, Found *found)
{
    for (npy_intp i = 0; i < w->size; ++i) {
        memcpy(marks + i, &kUnwritten, sizeof kUnwritten);
    }
    PointStream stream;
    PointStreamStart(&stream);
    for (npy_intp start = 0; start < w->bars; start += kWindowBars) {
        const npy_intp n = w->bars - start < kWindowBars ? w->bars - start : kWindowBars;
        NextWindow(w);
        if (w->with_volume) {
            PointStreamVolumes(&stream, w->closes, w->volumes, (int32_t)n, marks);
        } else {
            PointStreamCloses(&stream, w->closes, (int32_t)n, marks);
        }
        Gather(marks, w->closes, start, n, w->with_volume, found);
        DoneWithWindow(w);
    }
}

int PointsInWindows(Column close, const Column *volume, npy_intp bars, Found *found)
{
    if (Reserve(found, bars, volume != NULL) < 0) {
        return -1;
    }
    float *marks = PyMem_RawMalloc((size_t)WindowBars(bars) * sizeof(float));
    Windows windows;
    if (marks == NULL || OpenWindows(&windows, close, volume, bars, 0) < 0) {
        PyMem_RawFree(marks);
        return -1;
    }
    const FpState host = EnterDefaultFp();
    PointWindows(&windows, marks, found);
    LeaveDefaultFp(host);
    CloseWindows(&windows);
    PyMem_RawFree(marks);
    Shrink(found);
    return 0;
}
