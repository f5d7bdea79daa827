/* ortavex._core: the two entries and the stream for Python.
 *
 * Every argument is checked first, once, before anything is written
 * (arguments.c); then the GIL is released and the walks run under the
 * default SSE environment: the module's own entries (Ortav_Close,
 * Ortav_Volume) on float32 series, and the core's stream, window by window,
 * on float64 and for point_bars (window_walks.c). The stream type is in
 * stream_type.c. */
#define ORTAVEX_IMPORTS_NUMPY /* this file's init imports numpy's table */
#include "numpy_api.h"

#include <stdint.h>

#include "arguments.h"
#include "ortavex.h"
#include "stream_type.h"
#include "window_walks.h"

/* ---- close_points, volume_points, points -------------------------------- */

PyDoc_STRVAR(close_points_doc,
"close_points(close, out=None)\n--\n\n"
"The close of every point bar, at that bar; every other element of the\n"
"result keeps what it held (NaN in a new array). `close` is a 1-D series of\n"
"real numbers, rounded to float32; `out`, a writable contiguous float32\n"
"array of the same length, receives the points and is returned.");

/* Parses, checks, then walks: `out` is checked before the series is converted, so a bad `out`
   costs no copy and leaves nothing written. From ReadSeries on, this function owns `close` and
   must release it on each way out. Float32Copy and ForWindows steal it, so no release follows them
   when they give NULL. */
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
    /* None counts as no `out` at all, the same as leaving the argument away. */
    if (out_obj != NULL && out_obj != Py_None) {
        if (CheckOut(out_obj, bars) < 0) {
            Py_DECREF(close);
            return NULL;
        }
        /* With close = a[:-1] and out = a[1:], out[4] is close[5], so a point written at bar 4
           would change the close read for bar 5. The walk then reads from a copy. The very same
           series as `out` needs none, since a point's value there is that bar's own close. */
        if (OverlapsShifted(close, (PyArrayObject *)out_obj)) {
            close = Float32Copy(close);
        }
    }
    close = ForWindows(close);
    if (close == NULL) {
        return NULL;
    }
    /* Set by ResultArray: the new array's elements are still to be filled with NaN, which is left
       until the GIL is released. */
    int fill;
    PyArrayObject *result = ResultArray(out_obj, bars, &fill);
    if (result == NULL) {
        Py_DECREF(close);
        return NULL;
    }
    float *to = PyArray_DATA(result);
    /* ForWindows gives float32 or contiguous float64 and nothing else, so one flag is enough to
       say how the bytes are to be read. */
    const Column column = {PyArray_DATA(close), PyArray_TYPE(close) == NPY_FLOAT64};
    int failed = 0;
    /* No Python object may be touched from here to the end of the block, so the pointers and
       lengths were taken out beforehand. The references held on `close` and `result` keep both
       buffers alive meanwhile. */
    Py_BEGIN_ALLOW_THREADS
    if (column.is_double) {
        failed = WalkInWindows(column, NULL, bars, to, fill);
    } else {
        /* The entry writes at points alone, so the NaN must be there before it runs. The window
           walk is handed `fill` instead and fills as it goes. */
        if (fill) {
            FillNaN(to, bars);
        }
        Ortav_Close(column.values, NULL, (int32_t)bars, to);
    }
    Py_END_ALLOW_THREADS
    Py_DECREF(close);
    /* The walk has just one way to fail, want of memory, and it is raised here because setting an
       exception needs the GIL. */
    if (failed) {
        Py_DECREF(result);
        return PyErr_NoMemory();
    }
    return (PyObject *)result;
}

/* The column borrows the array's memory: the array must outlive it, and must have come through
   ForWindows, as any type but float64 is taken for float32. */
static Column ColumnOf(PyArrayObject *array)
{
    const Column column = {PyArray_DATA(array), PyArray_TYPE(array) == NPY_FLOAT64};
    return column;
}


PyDoc_STRVAR(volume_points_doc,
"volume_points(close, volume, out=None)\n--\n\n"
"At the same bars as close_points, the volume traded since the previous\n"
"point, that bar's own included (bar 0's volume is never counted), summed\n"
"in bar order in float32. Every other element keeps what it held.");

/* The close_points scheme with a second series; ReadBars does the reading, the length checks and
   the conversion in one call, and on failure leaves nothing here to release. */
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
    /* A NULL result falls through to the releases below, so both series are let go in one place
       and the NULL returned carries the error already set. */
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
            /* Clearing leaves `result` NULL, which makes the shared return below report the error. */
            Py_CLEAR(result);
            PyErr_NoMemory();
        }
    }
    Py_DECREF(close);
    Py_DECREF(volume);
    return (PyObject *)result;
}

PyDoc_STRVAR(point_bars_doc,
"point_bars(close, volume, close_name, volume_name, labels=None)\n--\n\n"
"(bars, closes, volumes, labels) of the point bars: positions as int64,\n"
"the values as float32, and the labels (a contiguous array of 8-byte\n"
"values, one a bar) at those bars in their own dtype; volumes and labels\n"
"are None when volume and labels are. The names are those the messages\n"
"give the two series.");

/* The name is NULL both here and where the capsule is made; the two must match or
   PyCapsule_GetPointer fails. The points come from PyMem_RawMalloc, so PyMem_RawFree is the
   matching release. */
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
    /* PyArray_SetBaseObject steals `owner` even when it fails, and the capsule's destructor then
       frees the data. */
    if (owner == NULL || PyArray_SetBaseObject(array, owner) < 0) {
        Py_XDECREF(array);
        /* Without a capsule nobody owns the data, and the array made over it does not free it, so
           it is freed here. Freeing it when the capsule did exist would be a second free. */
        if (owner == NULL) {
            PyMem_RawFree(*data);
        }
        *data = NULL;
        return NULL;
    }
    *data = NULL;
    return array;
}

/* Finds the points in buffers sized for all bars, shrunk afterwards, then hands those buffers to
   numpy arrays. Whatever happens, control after the walk comes down to the same releases at the
   end. */
static PyObject *point_bars(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *close_obj, *volume_obj, *labels_obj = Py_None;
    const char *close_name, *volume_name;
    if (!PyArg_ParseTuple(args, "OOss|O:point_bars", &close_obj, &volume_obj, &close_name,
                          &volume_name, &labels_obj)) {
        return NULL;
    }
    PyArrayObject *close = ReadSeries(close_obj, close_name), *volume = NULL;
    if (close == NULL) {
        return NULL;
    }
    const npy_intp bars = PyArray_DIM(close, 0);
    PyArrayObject *labels = (PyArrayObject *)labels_obj;
    /* Labels are copied as raw 64-bit words without the GIL, hence native order, alignment and
       contiguity. The last test turns away object arrays: their elements are 8-byte pointers on
       64-bit platforms, and copying those would skip the reference counts. */
    if (labels_obj != Py_None &&
        (!PyArray_Check(labels_obj) || PyArray_NDIM(labels) != 1 || PyArray_DIM(labels, 0) != bars ||
         PyArray_ITEMSIZE(labels) != 8 || !PyArray_ISCARRAY_RO(labels) ||
         PyDataType_REFCHK(PyArray_DESCR(labels)))) {
        PyErr_SetString(PyExc_ValueError, "labels: expected a contiguous 1-D array of 8-byte "
                                          "values, one a bar");
        Py_DECREF(close);
        return NULL;
    }
    if (volume_obj != Py_None) {
        volume = ReadSeries(volume_obj, volume_name);
        if (volume != NULL && PyArray_DIM(volume, 0) != bars) {
            PyErr_Format(PyExc_ValueError, "%s: %zd bars, but %s has %zd", volume_name,
                         (Py_ssize_t)PyArray_DIM(volume, 0), close_name, (Py_ssize_t)bars);
            Py_CLEAR(volume);
        }
        /* After a failed read or a length mismatch `volume` is NULL here, and ForWindows passes
           NULL through, so the one test below covers those failures and a failed conversion. */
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
    /* Without volumes this is a mere filler to keep the constant initialised; the walk is given a
       NULL pointer instead. */
    const Column volume_column = volume != NULL ? ColumnOf(volume) : close_column;
    /* All pointers start NULL so that the frees at the end hold good for buffers that were not
       asked for. */
    Found found = {NULL, NULL, NULL, NULL, NULL, 0};
    if (labels_obj != Py_None) {
        found.labels = PyArray_DATA(labels);
    }
    int failed;
    Py_BEGIN_ALLOW_THREADS
    failed = PointsInWindows(close_column, volume != NULL ? &volume_column : NULL, bars, &found);
    Py_END_ALLOW_THREADS
    PyObject *answer = NULL;
    if (failed) {
        PyErr_NoMemory();
    } else {
        /* Each call sets its pointer in `found` to NULL, which keeps the frees at the end from
           touching memory an array now owns. With no points at all the buffers still have room for
           one element, so the capsule gets the non-NULL pointer it requires. */
        PyArrayObject *at = TakeArray(found.count, NPY_INT64, (void **)&found.bar);
        PyArrayObject *closes = TakeArray(found.count, NPY_FLOAT32, (void **)&found.close);
        PyArrayObject *volumes =
            volume != NULL ? TakeArray(found.count, NPY_FLOAT32, (void **)&found.volume) : NULL;
        PyArrayObject *taken = NULL;
        /* The words are wrapped as int64 and then viewed under the labels' dtype, which
           reinterprets the bits without converting: a float64 label 1.5 comes back as 1.5. The
           view keeps the memory alive, so the int64 array can be let go. */
        if (found.label != NULL) {
            /* The labels' own dtype (datetime64[ns], int64, float64). */
            taken = TakeArray(found.count, NPY_INT64, (void **)&found.label);
            PyObject *typed = NULL;
            if (taken != NULL) {
                Py_INCREF(PyArray_DESCR(labels)); /* PyArray_View takes a reference */
                typed = PyArray_View(taken, PyArray_DESCR(labels), NULL);
            }
            Py_XDECREF(taken);
            taken = (PyArrayObject *)typed;
        }
        /* A part that was asked for but is NULL has set its error, and `answer` stays NULL to pass
           it on. */
        if (at != NULL && closes != NULL && (volume == NULL || volumes != NULL) &&
            (labels_obj == Py_None || taken != NULL)) {
            /* "O" takes a reference of its own, so the releases below leave the tuple as the
               holder. */
            answer = Py_BuildValue("OOOO", at, closes,
                                   volumes != NULL ? (PyObject *)volumes : Py_None,
                                   taken != NULL ? (PyObject *)taken : Py_None);
        }
        Py_XDECREF(at);
        Py_XDECREF(closes);
        Py_XDECREF(volumes);
        Py_XDECREF(taken);
    }
    /* Frees what was not handed over: after a failed walk, whichever buffers had been reserved;
       after a good one these are NULL and nothing happens. */
    PyMem_RawFree(found.bar);
    PyMem_RawFree(found.close);
    PyMem_RawFree(found.volume);
    PyMem_RawFree(found.label);
    Py_DECREF(close);
    Py_XDECREF(volume);
    return answer;
}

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
    /* Must come before any numpy call, since it fills the function table the other sources share;
       on failure the macro itself returns NULL from this function. */
    import_array();
    if (PyType_Ready(&StreamType) < 0) {
        return NULL;
    }
    PyObject *module = PyModule_Create(&kModule);
    if (module == NULL) {
        return NULL;
    }
    /* PyModule_AddObject steals the reference on success alone, so the failure branch gives it
       back itself. */
    Py_INCREF(&StreamType);
    if (PyModule_AddObject(module, "Stream", (PyObject *)&StreamType) < 0) {
        Py_DECREF(&StreamType);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
