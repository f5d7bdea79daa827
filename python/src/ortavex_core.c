/* ortavex._core: the two entries and the stream for Python.
 *
 * Every argument is checked here, once, before anything is written; then the
 * GIL is released and the walks run under the default SSE environment: the
 * module's own entries (Ortav_Close, Ortav_Volume) on float32 series, and
 * the core's stream, window by window, on float64 and for point_bars. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "fp_guard.h"
#include "ortavex.h"
#include "pointseries.h"

/* Bars converted at a time: small enough to stay in the cache between the
 * conversion and the walk (256 KB of float32), long enough that each walk's
 * start costs little (windows of 4096 bars take about twice as long on busy
 * and dense series; from 32768 on they are all alike). */
enum { kWindowBars = 65536 };

/* ---- Arguments ---------------------------------------------------------- */

/* pandas' nullable numbers (a Series or array of Float64, Int64, ...), which
 * numpy reads as objects: their values as float64, a missing one NaN, as
 * points(frame) reads such a column. NULL, with no error set, for anything
 * else. */
static PyObject *NullableNumbers(PyObject *obj)
{
    if (PyArray_Check(obj)) {
        return NULL;
    }
    PyObject *dtype = PyObject_GetAttrString(obj, "dtype");
    PyObject *kind = dtype != NULL && !PyArray_DescrCheck(dtype)
                         ? PyObject_GetAttrString(dtype, "kind")
                         : NULL;
    Py_XDECREF(dtype);
    const char *letter = kind != NULL && PyUnicode_Check(kind) ? PyUnicode_AsUTF8(kind) : NULL;
    const int numeric = letter != NULL && letter[0] != '\0' && letter[1] == '\0' &&
                        strchr("fiu", letter[0]) != NULL;
    Py_XDECREF(kind);
    PyErr_Clear();
    if (!numeric) {
        return NULL;
    }
    PyObject *to_numpy = PyObject_GetAttrString(obj, "to_numpy");
    PyObject *args = PyTuple_New(0);
    PyObject *kwargs = Py_BuildValue("{s:s,s:d}", "dtype", "float64", "na_value", (double)NAN);
    PyObject *values = to_numpy != NULL && args != NULL && kwargs != NULL
                           ? PyObject_Call(to_numpy, args, kwargs)
                           : NULL;
    Py_XDECREF(to_numpy);
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
    PyErr_Clear();
    return values;
}

/* The first element of a series of objects or text that is not a real
 * number, and its bar; -1 (and *bad NULL) where every one is, or for a
 * series of booleans or complex numbers, which the dtype names well enough. */
static npy_intp FirstNotANumber(PyArrayObject *array, PyObject **bad)
{
    const char kind = PyArray_DESCR(array)->kind;
    *bad = NULL;
    if (kind != 'O' && kind != 'U' && kind != 'S') {
        return -1;
    }
    for (npy_intp i = 0; i < PyArray_DIM(array, 0); ++i) {
        PyObject *item = PySequence_GetItem((PyObject *)array, i);
        if (item == NULL) {
            PyErr_Clear();
            return -1;
        }
        /* What float() takes as a number: floats, ints, numpy's real
         * scalars, Decimal; not text, None, booleans or complex numbers. */
        const int real = PyNumber_Check(item) && !PyBool_Check(item) &&
                         !PyArray_IsScalar(item, Bool) && !PyComplex_Check(item) &&
                         !PyArray_IsScalar(item, ComplexFloating);
        if (!real) {
            *bad = item;
            return i;
        }
        Py_DECREF(item);
    }
    return -1;
}

/* A series of objects that are all real numbers (a column of dtype object,
 * a list mixing ints and numpy scalars) as float64; any other is returned as
 * it is, for the caller's message. Steals `array`; NULL with ValueError
 * naming the argument where a number has no float (an int of 400 digits). */
static PyArrayObject *ObjectsAsNumbers(PyArrayObject *array, const char *name)
{
    PyObject *bad;
    FirstNotANumber(array, &bad);
    if (bad != NULL) {
        Py_DECREF(bad);
        return array;
    }
    PyArrayObject *numbers = (PyArrayObject *)PyArray_FROM_OTF((PyObject *)array, NPY_FLOAT64,
                                                                NPY_ARRAY_FORCECAST);
    Py_DECREF(array);
    if (numbers == NULL) {
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        PyErr_Format(PyExc_ValueError, "%s: cannot be read as float numbers: %S", name, value);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
    }
    return numbers;
}

/* A 1-D array of real numbers as numpy reads `obj`, or NULL with TypeError or
 * ValueError naming the argument. Nothing is copied yet. */
static PyArrayObject *ReadSeries(PyObject *obj, const char *name)
{
    PyArrayObject *array = (PyArrayObject *)PyArray_FROM_O(obj);
    if (array != NULL && PyArray_DESCR(array)->kind == 'O') {
        PyObject *numbers = NullableNumbers(obj);
        if (numbers != NULL) {
            Py_DECREF(array);
            array = (PyArrayObject *)PyArray_FROM_O(numbers);
            Py_DECREF(numbers);
        }
    }
    if (array == NULL) {
        /* numpy's own reason (a ragged list, say), under the argument's name. */
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        PyErr_Format(PyErr_GivenExceptionMatches(type, PyExc_ValueError) ? PyExc_ValueError
                                                                         : PyExc_TypeError,
                     "%s: cannot be read as a series of numbers: %S", name, value);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return NULL;
    }
    if (PyArray_DESCR(array)->kind == 'O' && PyArray_NDIM(array) == 1) {
        array = ObjectsAsNumbers(array, name);
        if (array == NULL) {
            return NULL;
        }
    }
    const char kind = PyArray_DESCR(array)->kind;
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        PyObject *bad = NULL;
        const npy_intp at = PyArray_NDIM(array) == 1 ? FirstNotANumber(array, &bad) : -1;
        if (bad != NULL) {
            PyErr_Format(PyExc_TypeError,
                         "%s: expected real numbers; bar %zd holds %.80R (%s), not a number", name,
                         (Py_ssize_t)at, bad, Py_TYPE(bad)->tp_name);
            Py_DECREF(bad);
        } else {
            PyErr_Format(PyExc_TypeError, "%s: expected real numbers, got %s values of dtype %S",
                         name, kind == 'b' ? "boolean" : kind == 'c' ? "complex" : "non-numeric",
                         (PyObject *)PyArray_DESCR(array));
        }
        Py_DECREF(array);
        return NULL;
    }
    if (PyArray_NDIM(array) != 1) {
        if (PyArray_NDIM(array) == 0) {
            PyErr_Format(PyExc_ValueError, "%s: expected a 1-D series, got a single number", name);
        } else {
            PyObject *shape = PyObject_GetAttrString((PyObject *)array, "shape");
            PyErr_Format(PyExc_ValueError, "%s: expected a 1-D series, got a %d-D array of shape %S",
                         name, PyArray_NDIM(array), shape);
            Py_XDECREF(shape);
        }
        Py_DECREF(array);
        return NULL;
    }
    if (PyArray_DIM(array, 0) > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "%s: %zd bars; a series may have at most %d",
                     name, (Py_ssize_t)PyArray_DIM(array, 0), (int)INT32_MAX);
        Py_DECREF(array);
        return NULL;
    }
    return array;
}

/* The series as contiguous native float32: the same array when it already is
 * one, else a copy rounded to nearest as numpy casts. Steals `array`. */
static PyArrayObject *AsFloat32(PyArrayObject *array)
{
    PyArrayObject *f32 = (PyArrayObject *)PyArray_FromArray(
        array, PyArray_DescrFromType(NPY_FLOAT32), NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST);
    Py_DECREF(array);
    return f32;
}

static int IsContiguousFloat64(PyArrayObject *array)
{
    return PyArray_TYPE(array) == NPY_FLOAT64 && PyArray_ISCARRAY_RO(array) &&
           PyArray_ISNOTSWAPPED(array);
}

/* A writable contiguous float32 array of `bars` elements, or NULL with
 * ValueError naming `out`. */
static int CheckOut(PyObject *out, npy_intp bars)
{
    if (!PyArray_Check(out)) {
        PyErr_Format(PyExc_ValueError, "out: expected a numpy.ndarray of float32, got %s",
                     Py_TYPE(out)->tp_name);
        return -1;
    }
    PyArrayObject *array = (PyArrayObject *)out;
    if (PyArray_TYPE(array) != NPY_FLOAT32 || !PyArray_ISNOTSWAPPED(array)) {
        PyErr_Format(PyExc_ValueError, "out: expected dtype float32, got %S",
                     (PyObject *)PyArray_DESCR(array));
        return -1;
    }
    if (PyArray_NDIM(array) != 1) {
        PyErr_Format(PyExc_ValueError, "out: expected a 1-D array, got %d-D", PyArray_NDIM(array));
        return -1;
    }
    if (PyArray_DIM(array, 0) != bars) {
        PyErr_Format(PyExc_ValueError, "out: %zd elements for a series of %zd bars",
                     (Py_ssize_t)PyArray_DIM(array, 0), (Py_ssize_t)bars);
        return -1;
    }
    if (!PyArray_ISCARRAY_RO(array)) {
        PyErr_SetString(PyExc_ValueError, "out: must be contiguous and aligned");
        return -1;
    }
    if (!PyArray_ISWRITEABLE(array)) {
        PyErr_SetString(PyExc_ValueError, "out: is read-only");
        return -1;
    }
    return 0;
}

/* True when the two arrays' bytes overlap without being the same series:
 * a shifted view would see results before the walk reads them. */
static int OverlapsShifted(PyArrayObject *input, PyArrayObject *out)
{
    const uintptr_t a = (uintptr_t)PyArray_DATA(input);
    const uintptr_t b = (uintptr_t)PyArray_DATA(out);
    const uintptr_t a_end = a + (uintptr_t)PyArray_NBYTES(input);
    const uintptr_t b_end = b + (uintptr_t)PyArray_NBYTES(out);
    const int same = a == b && PyArray_ITEMSIZE(input) == 4;
    return a < b_end && b < a_end && !same;
}

/* A copy of `array` (stolen) in fresh memory, as float32. */
static PyArrayObject *Float32Copy(PyArrayObject *array)
{
    PyArrayObject *copy = (PyArrayObject *)PyArray_FromArray(
        array, PyArray_DescrFromType(NPY_FLOAT32),
        NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSURECOPY);
    Py_DECREF(array);
    return copy;
}

/* `out` when given (a new reference to it), else a new float32 array whose
 * elements the caller fills with NaN without the GIL. */
static PyArrayObject *ResultArray(PyObject *out, npy_intp bars, int *fill)
{
    *fill = out == NULL || out == Py_None;
    if (*fill) {
        return (PyArrayObject *)PyArray_EMPTY(1, &bars, NPY_FLOAT32, 0);
    }
    Py_INCREF(out);
    return (PyArrayObject *)out;
}

static void FillNaN(float *values, npy_intp count)
{
    const float nan = NAN;
    for (npy_intp i = 0; i < count; ++i) {
        values[i] = nan;
    }
}

/* ---- The walks ---------------------------------------------------------- */

/* The walks over a series held as float32 or float64 (what pandas holds),
 * without a float32 copy of the whole series: windows of bars are rounded
 * into a small buffer, and one stream (the core's PointStream) walks them in
 * turn, each once, carrying the walk's state from one window to the next.
 * The rounding and the walks run under the default SSE environment, like the
 * module's entries, out of line so that no arithmetic moves across the
 * control-register writes. */
#if defined(_MSC_VER)
#define NOT_INLINED __declspec(noinline)
#else
#define NOT_INLINED __attribute__((noinline))
#endif

typedef struct {
    const void *values;
    int is_double;
} Column;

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

static int WalkInWindows(Column close, const Column *volume, npy_intp bars, float *result,
                         int fresh)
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

/* The points found. Room for every bar is reserved at once: the memory is
 * touched only as points are stored, and the unused end is given back. */
typedef struct {
    int64_t *bar;
    float *close, *volume;
    npy_intp count;
} Found;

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

static int PointsInWindows(Column close, const Column *volume, npy_intp bars, Found *found)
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

/* ---- close_points, volume_points, points -------------------------------- */

PyDoc_STRVAR(close_points_doc,
"close_points(close, out=None)\n--\n\n"
"The close of every point bar, at that bar; every other element of the\n"
"result keeps what it held (NaN in a new array). `close` is a 1-D series of\n"
"real numbers, rounded to float32; `out`, a writable contiguous float32\n"
"array of the same length, receives the points and is returned.");

static PyObject *close_points(PyObject *self, PyObject *args, PyObject *kwargs)
{
    (void)self;
    static char *kwlist[] = {"close", "out", NULL};
    PyObject *close_obj, *out_obj = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:close_points", kwlist, &close_obj,
                                     &out_obj)) {
        return NULL;
    }
    PyArrayObject *close = ReadSeries(close_obj, "close");
    if (close == NULL) {
        return NULL;
    }
    const npy_intp bars = PyArray_DIM(close, 0);
    if (out_obj != NULL && out_obj != Py_None) {
        if (CheckOut(out_obj, bars) < 0) {
            Py_DECREF(close);
            return NULL;
        }
        if (OverlapsShifted(close, (PyArrayObject *)out_obj)) {
            close = Float32Copy(close);
        }
    }
    if (close != NULL && !IsContiguousFloat64(close)) {
        close = AsFloat32(close);
    }
    if (close == NULL) {
        return NULL;
    }
    int fill;
    PyArrayObject *result = ResultArray(out_obj, bars, &fill);
    if (result == NULL) {
        Py_DECREF(close);
        return NULL;
    }
    float *to = PyArray_DATA(result);
    const Column column = {PyArray_DATA(close), PyArray_TYPE(close) == NPY_FLOAT64};
    int failed = 0;
    Py_BEGIN_ALLOW_THREADS
    if (column.is_double) {
        failed = WalkInWindows(column, NULL, bars, to, fill);
    } else {
        if (fill) {
            FillNaN(to, bars);
        }
        Ortav_Close(column.values, NULL, (int32_t)bars, to);
    }
    Py_END_ALLOW_THREADS
    Py_DECREF(close);
    if (failed) {
        Py_DECREF(result);
        return PyErr_NoMemory();
    }
    return (PyObject *)result;
}

/* A series for the walks: float64 as it is when contiguous, to be rounded a
 * window at a time, else float32 (the same array when it already is one).
 * Steals `array`. */
static PyArrayObject *ForWindows(PyArrayObject *array)
{
    return array != NULL && !IsContiguousFloat64(array) ? AsFloat32(array) : array;
}

static Column ColumnOf(PyArrayObject *array)
{
    const Column column = {PyArray_DATA(array), PyArray_TYPE(array) == NPY_FLOAT64};
    return column;
}

/* Reads close and volume, checks their lengths against each other and
 * against out, and gives both as float32 or contiguous float64. */
static int ReadBars(PyObject *close_obj, PyObject *volume_obj, PyObject *out_obj,
                    const char *close_name, const char *volume_name, PyArrayObject **close,
                    PyArrayObject **volume)
{
    *close = ReadSeries(close_obj, close_name);
    if (*close == NULL) {
        return -1;
    }
    *volume = ReadSeries(volume_obj, volume_name);
    if (*volume == NULL) {
        goto fail;
    }
    const npy_intp bars = PyArray_DIM(*close, 0);
    if (PyArray_DIM(*volume, 0) != bars) {
        PyErr_Format(PyExc_ValueError, "%s: %zd bars, but %s has %zd", volume_name,
                     (Py_ssize_t)PyArray_DIM(*volume, 0), close_name, (Py_ssize_t)bars);
        goto fail;
    }
    int copy_close = 0, copy_volume = 0;
    if (out_obj != NULL && out_obj != Py_None) {
        if (CheckOut(out_obj, bars) < 0) {
            goto fail;
        }
        copy_close = OverlapsShifted(*close, (PyArrayObject *)out_obj);
        copy_volume = OverlapsShifted(*volume, (PyArrayObject *)out_obj);
    }
    *close = copy_close ? Float32Copy(*close) : ForWindows(*close);
    *volume = copy_volume ? Float32Copy(*volume) : ForWindows(*volume);
    if (*close != NULL && *volume != NULL) {
        return 0;
    }
fail:
    Py_XDECREF(*close);
    Py_XDECREF(*volume);
    *close = *volume = NULL;
    return -1;
}

PyDoc_STRVAR(volume_points_doc,
"volume_points(close, volume, out=None)\n--\n\n"
"At the same bars as close_points, the volume traded since the previous\n"
"point, that bar's own included (bar 0's volume is never counted), summed\n"
"in bar order in float32. Every other element keeps what it held.");

static PyObject *volume_points(PyObject *self, PyObject *args, PyObject *kwargs)
{
    (void)self;
    static char *kwlist[] = {"close", "volume", "out", NULL};
    PyObject *close_obj, *volume_obj, *out_obj = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:volume_points", kwlist, &close_obj,
                                     &volume_obj, &out_obj)) {
        return NULL;
    }
    PyArrayObject *close, *volume;
    if (ReadBars(close_obj, volume_obj, out_obj, "close", "volume", &close, &volume) < 0) {
        return NULL;
    }
    const npy_intp bars = PyArray_DIM(close, 0);
    int fill;
    PyArrayObject *result = ResultArray(out_obj, bars, &fill);
    if (result != NULL) {
        float *to = PyArray_DATA(result);
        const Column close_column = ColumnOf(close), volume_column = ColumnOf(volume);
        int failed = 0;
        Py_BEGIN_ALLOW_THREADS
        if (close_column.is_double || volume_column.is_double) {
            failed = WalkInWindows(close_column, &volume_column, bars, to, fill);
        } else {
            if (fill) {
                FillNaN(to, bars);
            }
            Ortav_Volume(close_column.values, volume_column.values, (int32_t)bars, to);
        }
        Py_END_ALLOW_THREADS
        if (failed) {
            Py_CLEAR(result);
            PyErr_NoMemory();
        }
    }
    Py_DECREF(close);
    Py_DECREF(volume);
    return (PyObject *)result;
}

PyDoc_STRVAR(point_bars_doc,
"point_bars(close, volume, close_name, volume_name)\n--\n\n"
"(bars, closes, volumes) of the point bars: positions as int64 and the\n"
"values as float32; volumes is None when volume is None. The names are\n"
"those the messages give the two series.");

static void FreeCapsule(PyObject *capsule)
{
    PyMem_RawFree(PyCapsule_GetPointer(capsule, NULL));
}

/* A numpy array over `*data` (taken: freed with the array, or here on
 * failure), so the points are not copied once more. */
static PyArrayObject *TakeArray(npy_intp count, int type, void **data)
{
    PyArrayObject *array = (PyArrayObject *)PyArray_SimpleNewFromData(1, &count, type, *data);
    PyObject *owner = array != NULL ? PyCapsule_New(*data, NULL, FreeCapsule) : NULL;
    if (owner == NULL || PyArray_SetBaseObject(array, owner) < 0) {
        Py_XDECREF(array);
        if (owner == NULL) {
            PyMem_RawFree(*data);
        }
        *data = NULL;
        return NULL;
    }
    *data = NULL;
    return array;
}

static PyObject *point_bars(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *close_obj, *volume_obj;
    const char *close_name, *volume_name;
    if (!PyArg_ParseTuple(args, "OOss:point_bars", &close_obj, &volume_obj, &close_name,
                          &volume_name)) {
        return NULL;
    }
    PyArrayObject *close = ReadSeries(close_obj, close_name), *volume = NULL;
    if (close == NULL) {
        return NULL;
    }
    const npy_intp bars = PyArray_DIM(close, 0);
    if (volume_obj != Py_None) {
        volume = ReadSeries(volume_obj, volume_name);
        if (volume != NULL && PyArray_DIM(volume, 0) != bars) {
            PyErr_Format(PyExc_ValueError, "%s: %zd bars, but %s has %zd", volume_name,
                         (Py_ssize_t)PyArray_DIM(volume, 0), close_name, (Py_ssize_t)bars);
            Py_CLEAR(volume);
        }
        volume = ForWindows(volume);
        if (volume == NULL) {
            Py_DECREF(close);
            return NULL;
        }
    }
    close = ForWindows(close);
    if (close == NULL) {
        Py_XDECREF(volume);
        return NULL;
    }
    const Column close_column = ColumnOf(close);
    const Column volume_column = volume != NULL ? ColumnOf(volume) : close_column;
    Found found = {NULL, NULL, NULL, 0};
    int failed;
    Py_BEGIN_ALLOW_THREADS
    failed = PointsInWindows(close_column, volume != NULL ? &volume_column : NULL, bars, &found);
    Py_END_ALLOW_THREADS
    PyObject *answer = NULL;
    if (failed) {
        PyErr_NoMemory();
    } else {
        PyArrayObject *at = TakeArray(found.count, NPY_INT64, (void **)&found.bar);
        PyArrayObject *closes = TakeArray(found.count, NPY_FLOAT32, (void **)&found.close);
        PyArrayObject *volumes =
            volume != NULL ? TakeArray(found.count, NPY_FLOAT32, (void **)&found.volume) : NULL;
        if (at != NULL && closes != NULL && (volume == NULL || volumes != NULL)) {
            answer = Py_BuildValue("OOO", at, closes,
                                   volumes != NULL ? (PyObject *)volumes : Py_None);
        }
        Py_XDECREF(at);
        Py_XDECREF(closes);
        Py_XDECREF(volumes);
    }
    PyMem_RawFree(found.bar);
    PyMem_RawFree(found.close);
    PyMem_RawFree(found.volume);
    Py_DECREF(close);
    Py_XDECREF(volume);
    return answer;
}

/* ---- Stream ------------------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    PointStream stream;
} StreamObject;

/* A real number argument as float32, rounded to nearest; -1 with TypeError
 * naming the argument for anything else. */
static int ReadValue(PyObject *obj, const char *name, float *value)
{
    if (PyArray_IsScalar(obj, Float)) {
        *value = PyArrayScalar_VAL(obj, Float);
        return 0;
    }
    const int real = PyFloat_Check(obj) || PyLong_Check(obj) || PyArray_IsScalar(obj, Floating) ||
                     PyArray_IsScalar(obj, Integer);
    if (!real || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s: expected a real number, got %s", name,
                     Py_TYPE(obj)->tp_name);
        return -1;
    }
    if (PyLong_Check(obj) || PyArray_IsScalar(obj, Integer)) {
        /* Rounded once, from the integer itself, as numpy casts integer
         * series: through a double, a large one would be rounded twice. */
        PyObject *integer = PyNumber_Index(obj);
        if (integer == NULL) {
            return -1;
        }
        int overflow;
        const long long signed_value = PyLong_AsLongLongAndOverflow(integer, &overflow);
        if (overflow == 0 && !(signed_value == -1 && PyErr_Occurred())) {
            Py_DECREF(integer);
            *value = (float)signed_value;
            return 0;
        }
        PyErr_Clear();
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(integer);
        if (overflow > 0 && !PyErr_Occurred()) {
            Py_DECREF(integer);
            *value = (float)unsigned_value;
            return 0;
        }
        PyErr_Clear();
        Py_DECREF(integer); /* beyond 64 bits: through a double, as numpy does */
    }
    const double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
        PyObject *type, *error, *trace;
        PyErr_Fetch(&type, &error, &trace);
        PyErr_Format(PyExc_ValueError, "%s: %S", name, error);
        Py_XDECREF(type);
        Py_XDECREF(error);
        Py_XDECREF(trace);
        return -1;
    }
    *value = (float)d;
    return 0;
}

static PyObject *Float32Scalar(float value)
{
    PyObject *scalar = PyArrayScalar_New(Float);
    if (scalar != NULL) {
        PyArrayScalar_ASSIGN(scalar, Float, value);
    }
    return scalar;
}

static int Stream_init(StreamObject *self, PyObject *args, PyObject *kwargs)
{
    static char *kwlist[] = {NULL};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Stream", kwlist)) {
        return -1;
    }
    PointStreamStart(&self->stream);
    return 0;
}

PyDoc_STRVAR(Stream_push_doc,
"push(close, volume=0.0)\n--\n\n"
"Takes the next bar. Returns None for a bar that is not a point, and\n"
"(close, volume) as float32 values for one that is: the bar's close and the\n"
"volume since the previous point. Bar 0 only seeds the reference.");

static PyObject *Stream_push(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames)
{
    PyObject *close_obj = NULL, *volume_obj = NULL;
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "push() takes at most 2 arguments (%zd given)", nargs);
        return NULL;
    }
    if (nargs >= 1) close_obj = args[0];
    if (nargs >= 2) volume_obj = args[1];
    const Py_ssize_t nkw = kwnames != NULL ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        PyObject **slot = PyUnicode_CompareWithASCIIString(key, "close") == 0    ? &close_obj
                          : PyUnicode_CompareWithASCIIString(key, "volume") == 0 ? &volume_obj
                                                                                 : NULL;
        if (slot == NULL || *slot != NULL) {
            PyErr_Format(PyExc_TypeError, "push() got %s argument '%U'",
                         slot == NULL ? "an unexpected keyword" : "multiple values for", key);
            return NULL;
        }
        *slot = args[nargs + k];
    }
    if (close_obj == NULL) {
        PyErr_SetString(PyExc_TypeError, "push() missing required argument 'close'");
        return NULL;
    }
    float close, volume = 0.0f, point_close, point_volume;
    if (ReadValue(close_obj, "close", &close) < 0 ||
        (volume_obj != NULL && ReadValue(volume_obj, "volume", &volume) < 0)) {
        return NULL;
    }
    const FpState host = EnterDefaultFp();
    const bool point = PointStreamPush(&self->stream, close, volume, &point_close, &point_volume);
    LeaveDefaultFp(host);
    if (!point) {
        Py_RETURN_NONE;
    }
    PyObject *c = Float32Scalar(point_close), *v = Float32Scalar(point_volume);
    PyObject *pair = c != NULL && v != NULL ? PyTuple_Pack(2, c, v) : NULL;
    Py_XDECREF(c);
    Py_XDECREF(v);
    return pair;
}

/* Pickled as its state, so a stream moves between processes mid-series. */
static PyObject *Stream_reduce(StreamObject *self, PyObject *unused)
{
    (void)unused;
    return Py_BuildValue("O()(ffL)", (PyObject *)Py_TYPE(self), (double)self->stream.reference,
                         (double)self->stream.pending, (long long)self->stream.bars);
}

static PyObject *Stream_setstate(StreamObject *self, PyObject *state)
{
    float reference, pending;
    long long bars;
    if (!PyArg_ParseTuple(state, "ffL:__setstate__", &reference, &pending, &bars)) {
        return NULL;
    }
    if (bars < 0) {
        PyErr_SetString(PyExc_ValueError, "__setstate__: a negative bar count");
        return NULL;
    }
    self->stream.reference = reference;
    self->stream.pending = pending;
    self->stream.bars = bars;
    Py_RETURN_NONE;
}

static PyObject *Stream_get_bars(StreamObject *self, void *closure)
{
    (void)closure;
    return PyLong_FromLongLong(self->stream.bars);
}

static PyObject *Stream_get_reference(StreamObject *self, void *closure)
{
    (void)closure;
    if (self->stream.bars == 0) {
        Py_RETURN_NONE;
    }
    return Float32Scalar(self->stream.reference);
}

static PyObject *Stream_repr(StreamObject *self)
{
    PyObject *reference = PyFloat_FromDouble(self->stream.reference);
    PyObject *text = self->stream.bars == 0
                         ? PyUnicode_FromString("ortavex.Stream(bars=0)")
                         : PyUnicode_FromFormat("ortavex.Stream(bars=%lld, reference=%R)",
                                                (long long)self->stream.bars, reference);
    Py_XDECREF(reference);
    return text;
}

static PyMethodDef Stream_methods[] = {
    {"push", (PyCFunction)(void (*)(void))Stream_push, METH_FASTCALL | METH_KEYWORDS,
     Stream_push_doc},
    {"__reduce__", (PyCFunction)Stream_reduce, METH_NOARGS, NULL},
    {"__setstate__", (PyCFunction)Stream_setstate, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Stream_getset[] = {
    {"bars", (getter)Stream_get_bars, NULL, "bars pushed so far", NULL},
    {"reference", (getter)Stream_get_reference, NULL,
     "the close of the last point (bar 0's close before the first), None before bar 0", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(Stream_doc,
"Stream()\n--\n\n"
"The walk of close_points and volume_points one bar at a time, for live\n"
"data: push() each bar in order. A series pushed bar by bar gives the same\n"
"points, with the same bits, as the functions over the whole series.");

static PyTypeObject StreamType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "ortavex.Stream",
    .tp_basicsize = sizeof(StreamObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Stream_doc,
    .tp_methods = Stream_methods,
    .tp_getset = Stream_getset,
    .tp_init = (initproc)Stream_init,
    .tp_new = PyType_GenericNew,
    .tp_repr = (reprfunc)Stream_repr,
};

/* ---- Module ------------------------------------------------------------- */

static PyMethodDef kMethods[] = {
    {"close_points", (PyCFunction)(void (*)(void))close_points, METH_VARARGS | METH_KEYWORDS,
     close_points_doc},
    {"volume_points", (PyCFunction)(void (*)(void))volume_points, METH_VARARGS | METH_KEYWORDS,
     volume_points_doc},
    {"point_bars", point_bars, METH_VARARGS, point_bars_doc},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "ortavex._core", "The walks of the Ortavex core.", -1, kMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__core(void)
{
    import_array();
    if (PyType_Ready(&StreamType) < 0) {
        return NULL;
    }
    PyObject *module = PyModule_Create(&kModule);
    if (module == NULL) {
        return NULL;
    }
    Py_INCREF(&StreamType);
    if (PyModule_AddObject(module, "Stream", (PyObject *)&StreamType) < 0) {
        Py_DECREF(&StreamType);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
