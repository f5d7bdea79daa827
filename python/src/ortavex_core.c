/* ortavex._core: the two entries and the stream for Python.
 *
 * Every argument is checked here, once, before anything is written; then the
 * GIL is released and the module's own entries (Ortav_Close, Ortav_Volume,
 * which run the walk under the default SSE environment) do the work. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "fp_guard.h"
#include "ortavex.h"
#include "pointseries.h"

/* Bars converted from float64 at a time: small enough to stay in the cache
 * between the conversion and the walk. */
enum { kWindowBars = 4096 };

/* ---- Arguments ---------------------------------------------------------- */

/* A 1-D array of real numbers as numpy reads `obj`, or NULL with TypeError or
 * ValueError naming the argument. Nothing is copied yet. */
static PyArrayObject *ReadSeries(PyObject *obj, const char *name)
{
    PyArrayObject *array = (PyArrayObject *)PyArray_FROM_O(obj);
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
    const char kind = PyArray_DESCR(array)->kind;
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        PyErr_Format(PyExc_TypeError, "%s: expected real numbers, got %s values of dtype %S",
                     name, kind == 'b' ? "boolean" : kind == 'c' ? "complex" : "non-numeric",
                     (PyObject *)PyArray_DESCR(array));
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

/* Ortav_Close over float64 closes without a float32 copy of the whole
 * series: each window's closes are rounded into a small buffer whose bar 0
 * is the reference so far (bar 0 of a call only seeds the reference, so the
 * walk goes on exactly), and the window's points are copied out. A point's
 * close is never NaN, so NaN marks the bars without one. */
static int CloseFromFloat64(const double *close, npy_intp bars, float *result)
{
    float *buffer = PyMem_RawMalloc(2 * (kWindowBars + 1) * sizeof(float));
    if (buffer == NULL) {
        return -1;
    }
    float *window = buffer, *points = buffer + kWindowBars + 1;
    float reference = (float)close[0];
    for (npy_intp start = 1; start < bars; start += kWindowBars) {
        const npy_intp n = bars - start < kWindowBars ? bars - start : kWindowBars;
        window[0] = reference;
        for (npy_intp i = 0; i < n; ++i) {
            window[i + 1] = (float)close[start + i];
            points[i + 1] = NAN;
        }
        Ortav_Close(window, NULL, (int32_t)(n + 1), points);
        float *to = result + start - 1;
        for (npy_intp i = 1; i <= n; i += 8) {
            /* Most groups of eight hold no point on most series. */
            const npy_intp end = i + 8 <= n + 1 ? i + 8 : n + 1;
            int any = 0;
            for (npy_intp j = i; j < end; ++j) {
                any |= points[j] == points[j];
            }
            if (any) {
                for (npy_intp j = i; j < end; ++j) {
                    if (points[j] == points[j]) {
                        to[j] = points[j];
                        reference = points[j];
                    }
                }
            }
        }
    }
    PyMem_RawFree(buffer);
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
    int failed = 0;
    Py_BEGIN_ALLOW_THREADS
    if (fill) {
        FillNaN(to, bars);
    }
    if (bars > 0) {
        if (PyArray_TYPE(close) == NPY_FLOAT64) {
            failed = CloseFromFloat64(PyArray_DATA(close), bars, to);
        } else {
            Ortav_Close(PyArray_DATA(close), NULL, (int32_t)bars, to);
        }
    }
    Py_END_ALLOW_THREADS
    Py_DECREF(close);
    if (failed) {
        Py_DECREF(result);
        return PyErr_NoMemory();
    }
    return (PyObject *)result;
}

/* Reads close and volume, checks their lengths against each other and
 * against out, and gives both as float32 ready for Ortav_Volume. */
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
    *close = copy_close ? Float32Copy(*close) : AsFloat32(*close);
    *volume = copy_volume ? Float32Copy(*volume) : AsFloat32(*volume);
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
        Py_BEGIN_ALLOW_THREADS
        if (fill) {
            FillNaN(to, bars);
        }
        Ortav_Volume(PyArray_DATA(close), PyArray_DATA(volume), (int32_t)bars, to);
        Py_END_ALLOW_THREADS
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

static PyObject *point_bars(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *close_obj, *volume_obj;
    const char *close_name, *volume_name;
    if (!PyArg_ParseTuple(args, "OOss:point_bars", &close_obj, &volume_obj, &close_name,
                          &volume_name)) {
        return NULL;
    }
    PyArrayObject *close = NULL, *volume = NULL;
    if (volume_obj == Py_None) {
        close = ReadSeries(close_obj, close_name);
        if (close != NULL) {
            close = AsFloat32(close);
        }
        if (close == NULL) {
            return NULL;
        }
    } else if (ReadBars(close_obj, volume_obj, NULL, close_name, volume_name, &close,
                        &volume) < 0) {
        return NULL;
    }
    const npy_intp bars = PyArray_DIM(close, 0);
    const float *c = PyArray_DATA(close);
    float *marks = PyMem_RawMalloc((bars > 0 ? bars : 1) * sizeof(float));
    PyArrayObject *at = NULL, *closes = NULL, *volumes = NULL;
    PyObject *answer = NULL;
    if (marks == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    npy_intp count = 0;
    Py_BEGIN_ALLOW_THREADS
    FillNaN(marks, bars);
    Ortav_Close(c, NULL, (int32_t)bars, marks);
    for (npy_intp i = 0; i < bars; ++i) {
        count += marks[i] == marks[i]; /* a point's close is never NaN */
    }
    Py_END_ALLOW_THREADS
    at = (PyArrayObject *)PyArray_EMPTY(1, &count, NPY_INT64, 0);
    closes = (PyArrayObject *)PyArray_EMPTY(1, &count, NPY_FLOAT32, 0);
    if (volume != NULL) {
        volumes = (PyArrayObject *)PyArray_EMPTY(1, &count, NPY_FLOAT32, 0);
    }
    if (at == NULL || closes == NULL || (volume != NULL && volumes == NULL)) {
        goto done;
    }
    int64_t *bar_of = PyArray_DATA(at);
    float *close_of = PyArray_DATA(closes);
    float *volume_of = volumes != NULL ? PyArray_DATA(volumes) : NULL;
    Py_BEGIN_ALLOW_THREADS
    npy_intp k = 0;
    for (npy_intp i = 0; i < bars; ++i) {
        if (marks[i] == marks[i]) {
            bar_of[k] = i;
            close_of[k] = marks[i];
            ++k;
        }
    }
    if (volume_of != NULL) {
        /* The volume walk writes exactly the bars the close walk wrote. */
        Ortav_Volume(c, PyArray_DATA(volume), (int32_t)bars, marks);
        for (npy_intp p = 0; p < count; ++p) {
            volume_of[p] = marks[bar_of[p]];
        }
    }
    Py_END_ALLOW_THREADS
    answer = Py_BuildValue("OOO", at, closes, volumes != NULL ? (PyObject *)volumes : Py_None);
done:
    PyMem_RawFree(marks);
    Py_XDECREF(at);
    Py_XDECREF(closes);
    Py_XDECREF(volumes);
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
