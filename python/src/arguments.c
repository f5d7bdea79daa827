/* Reading the arguments: numpy's reading of a series, pandas' nullable
 * numbers and columns of objects, the result array and the stream's values. */
#include "arguments.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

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

/* What float() takes as a real number: floats, ints, numpy's real scalars,
 * Decimal; not text, None, booleans, complex numbers, dates or durations
 * (numpy's timedelta64 is an integer type, and datetime64 casts to one). */
static int IsRealNumber(PyObject *item)
{
    return PyNumber_Check(item) && !PyBool_Check(item) && !PyArray_IsScalar(item, Bool) &&
           !PyComplex_Check(item) && !PyArray_IsScalar(item, ComplexFloating) &&
           !PyArray_IsScalar(item, Datetime) && !PyArray_IsScalar(item, Timedelta);
}

/* Text that float() reads: "12.5", as a column read from a file as text holds. */
static int IsNumberText(PyObject *item)
{
    if (!PyUnicode_Check(item) && !PyBytes_Check(item)) {
        return 0;
    }
    PyObject *number = PyFloat_FromString(item);
    PyErr_Clear();
    Py_XDECREF(number);
    return number != NULL;
}

/* The first element of a series of objects or text that is not a real
 * number, and its bar; -1 (and *bad NULL) where every one is, or for a
 * series of booleans or complex numbers, which the dtype names well enough.
 * Text that reads as a number is named only where nothing else is wrong
 * (*as_text set), so that a column of numbers as text with one bad cell
 * names that cell. */
static npy_intp FirstNotANumber(PyArrayObject *array, PyObject **bad, int *as_text)
{
    const char kind = PyArray_DESCR(array)->kind;
    *bad = NULL;
    *as_text = 0;
    if (kind != 'O' && kind != 'U' && kind != 'S') {
        return -1;
    }
    npy_intp first_text = -1;
    for (npy_intp i = 0; i < PyArray_DIM(array, 0); ++i) {
        PyObject *item = PySequence_GetItem((PyObject *)array, i);
        if (item == NULL) {
            PyErr_Clear();
            return -1;
        }
        const int real = IsRealNumber(item);
        if (!real && !IsNumberText(item)) {
            *bad = item;
            return i;
        }
        if (!real && first_text < 0) {
            first_text = i;
        }
        Py_DECREF(item);
    }
    if (first_text >= 0) {
        *bad = PySequence_GetItem((PyObject *)array, first_text);
        *as_text = 1;
        PyErr_Clear();
    }
    return *bad != NULL ? first_text : -1;
}

/* The message for bar `at` of a series, which holds `bad`. */
static void NotANumber(const char *name, npy_intp at, PyObject *bad, int as_text)
{
    PyObject *shown = PyObject_Repr(bad);
    if (shown == NULL) {
        PyErr_Clear(); /* an object whose repr fails is still named by its type */
        shown = PyUnicode_FromString("a value");
    }
    /* numpy's str_ and bytes_ are str and bytes to the user. */
    const char *type = PyUnicode_Check(bad)  ? "str"
                       : PyBytes_Check(bad) ? "bytes"
                                            : Py_TYPE(bad)->tp_name;
    PyErr_Format(PyExc_TypeError, "%s: expected real numbers; bar %zd holds %.80U (%s)%s", name,
                 (Py_ssize_t)at, shown, type,
                 as_text ? ", a number written as text; convert the series first "
                           "(pandas.to_numeric, or numpy's astype(float))"
                         : ", not a number");
    Py_XDECREF(shown);
}

/* A masked array (numpy.ma) with its masked values as NaN, which is never a
 * point, as float64; NULL, with no error set, for anything else. */
static PyObject *MaskedAsNaN(PyObject *obj)
{
    /* Only a subclass of ndarray can be one; looking for its methods on
     * every array would cost more than a short walk. */
    if (!PyArray_Check(obj) || PyArray_CheckExact(obj) || !PyObject_HasAttrString(obj, "filled") ||
        !PyObject_HasAttrString(obj, "mask")) {
        return NULL;
    }
    PyObject *doubles = PyObject_CallMethod(obj, "astype", "s", "float64");
    PyObject *filled = doubles != NULL ? PyObject_CallMethod(doubles, "filled", "d", (double)NAN) : NULL;
    Py_XDECREF(doubles);
    if (filled == NULL || !PyArray_CheckExact(filled)) {
        PyErr_Clear();
        Py_XDECREF(filled);
        return NULL;
    }
    return filled;
}

/* A series of objects that are all real numbers (a column of dtype object,
 * a list mixing ints and numpy scalars) as float64; any other is returned as
 * it is, for the caller's message. Steals `array`; NULL with ValueError
 * naming the argument where a number has no float (an int of 400 digits). */
static PyArrayObject *ObjectsAsNumbers(PyArrayObject *array, const char *name)
{
    PyObject *bad;
    int as_text;
    FirstNotANumber(array, &bad, &as_text);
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

PyArrayObject *ReadSeries(PyObject *obj, const char *name)
{
    PyObject *masked = MaskedAsNaN(obj);
    PyArrayObject *array = (PyArrayObject *)PyArray_FROM_O(masked != NULL ? masked : obj);
    Py_XDECREF(masked);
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
    if (PyArray_NDIM(array) > 1) {
        PyObject *shape = PyObject_GetAttrString((PyObject *)array, "shape");
        PyErr_Format(PyExc_ValueError, "%s: expected a 1-D series, got a %d-D array of shape %S",
                     name, PyArray_NDIM(array), shape);
        Py_XDECREF(shape);
        Py_DECREF(array);
        return NULL;
    }
    const char kind = PyArray_DESCR(array)->kind;
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        PyObject *bad = NULL;
        int as_text = 0;
        const npy_intp at = PyArray_NDIM(array) == 1 ? FirstNotANumber(array, &bad, &as_text) : -1;
        if (bad != NULL) {
            NotANumber(name, at, bad, as_text);
            Py_DECREF(bad);
        } else {
            PyErr_Format(PyExc_TypeError, "%s: expected real numbers, got %s values of dtype %S",
                         name, kind == 'b' ? "boolean" : kind == 'c' ? "complex" : "non-numeric",
                         (PyObject *)PyArray_DESCR(array));
        }
        Py_DECREF(array);
        return NULL;
    }
    if (PyArray_NDIM(array) == 0) {
        PyErr_Format(PyExc_ValueError, "%s: expected a 1-D series, got a single number", name);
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

PyArrayObject *AsFloat32(PyArrayObject *array)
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

int CheckOut(PyObject *out, npy_intp bars)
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

int OverlapsShifted(PyArrayObject *input, PyArrayObject *out)
{
    const uintptr_t a = (uintptr_t)PyArray_DATA(input);
    const uintptr_t b = (uintptr_t)PyArray_DATA(out);
    const uintptr_t a_end = a + (uintptr_t)PyArray_NBYTES(input);
    const uintptr_t b_end = b + (uintptr_t)PyArray_NBYTES(out);
    const int same = a == b && PyArray_ITEMSIZE(input) == 4;
    return a < b_end && b < a_end && !same;
}

PyArrayObject *Float32Copy(PyArrayObject *array)
{
    PyArrayObject *copy = (PyArrayObject *)PyArray_FromArray(
        array, PyArray_DescrFromType(NPY_FLOAT32),
        NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSURECOPY);
    Py_DECREF(array);
    return copy;
}

PyArrayObject *ResultArray(PyObject *out, npy_intp bars, int *fill)
{
    *fill = out == NULL || out == Py_None;
    if (*fill) {
        return (PyArrayObject *)PyArray_EMPTY(1, &bars, NPY_FLOAT32, 0);
    }
    Py_INCREF(out);
    return (PyArrayObject *)out;
}


PyArrayObject *ForWindows(PyArrayObject *array)
{
    return array != NULL && !IsContiguousFloat64(array) ? AsFloat32(array) : array;
}

int ReadBars(PyObject *close_obj, PyObject *volume_obj, PyObject *out_obj,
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

/* pandas' missing value, which its nullable series hold. */
static int IsPandasMissing(PyObject *obj)
{
    const char *type = Py_TYPE(obj)->tp_name;
    const size_t length = strlen(type);
    if (length < 6 || strcmp(type + length - 6, "NAType") != 0) {
        return 0;
    }
    PyObject *module = PyObject_GetAttrString((PyObject *)Py_TYPE(obj), "__module__");
    const char *text = module != NULL && PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : NULL;
    const int pandas = text != NULL && strncmp(text, "pandas", 6) == 0;
    Py_XDECREF(module);
    PyErr_Clear();
    return pandas;
}

int ReadValue(PyObject *obj, const char *name, float *value)
{
    if (PyArray_IsScalar(obj, Float)) {
        *value = PyArrayScalar_VAL(obj, Float);
        return 0;
    }
    if (IsPandasMissing(obj)) {
        *value = NAN; /* as the series functions read it */
        return 0;
    }
    const int numpy_real = (PyArray_IsScalar(obj, Floating) || PyArray_IsScalar(obj, Integer)) &&
                           !PyArray_IsScalar(obj, Timedelta);
    const int real = PyFloat_Check(obj) || PyLong_Check(obj) || numpy_real;
    if (!real || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s: expected a real number, got %s", name,
                     Py_TYPE(obj)->tp_name);
        return -1;
    }
    if (numpy_real) {
        /* numpy's own cast, as the series functions round (a long double
         * once, not through a double). */
        PyArray_Descr *float32 = PyArray_DescrFromType(NPY_FLOAT32);
        const int failed = PyArray_CastScalarToCtype(obj, value, float32);
        Py_DECREF(float32);
        if (failed == 0) {
            return 0;
        }
        PyErr_Clear();
    }
    if (PyLong_Check(obj)) {
        /* Rounded once, from the integer itself, as numpy casts integer
         * series: through a double, a large one would be rounded twice. */
        int overflow;
        const long long signed_value = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0 && !(signed_value == -1 && PyErr_Occurred())) {
            *value = (float)signed_value;
            return 0;
        }
        PyErr_Clear();
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(obj);
        if (overflow > 0 && !PyErr_Occurred()) {
            *value = (float)unsigned_value;
            return 0;
        }
        PyErr_Clear(); /* beyond 64 bits: through a double, as numpy does */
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
