/* ortavex.Stream: the core's PointStream, one bar at a time, with the GIL
 * held (a bar costs less than letting it go). */
#include "stream_type.h"

#include "arguments.h"
#include "fp_guard.h"
#include "pointseries.h"

/* Holds the walk's state inside a Python object and moves it on by one bar a push. A push reads
   its arguments, runs the walk's step under the default floating-point environment and turns a
   point into a pair of numpy scalars. The getters and the repr read the same state, and a bar
   count of 0 marks the reference as not yet set. Pickling carries three values, reference, pending
   and bars, which are put back into a newly made stream. */
typedef struct {
    PyObject_HEAD
    PointStream stream;
} StreamObject;

/* Gives a new reference, or NULL with the error set. A numpy scalar keeps the value's type as
   float32, where a Python float would widen it. */
static PyObject *Float32Scalar(float value)
{
    PyObject *scalar = PyArrayScalar_New(Float);
    if (scalar != NULL) {
        PyArrayScalar_ASSIGN(scalar, Float, value);
    }
    return scalar;
}

/* Accepts no arguments. Calling __init__ again on a used stream starts the walk over. */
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

/* Arguments arrive as a bare array, with no tuple or dict built for each bar: `nargs` positional
   values, then the keyword values in the order of `kwnames`. The references are borrowed from the
   caller. */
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
    /* For push(10.5, volume=3), nargs is 1 and kwnames is ("volume",), so the value for k = 0 is
       args[1]. */
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        PyObject **slot = PyUnicode_CompareWithASCIIString(key, "close") == 0    ? &close_obj
                          : PyUnicode_CompareWithASCIIString(key, "volume") == 0 ? &volume_obj
                                                                                 : NULL;
        /* A filled slot means the argument came twice, as in push(10.5, close=11). */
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
    /* Both values are read before the stream is touched, so a bad volume leaves the state as it
       was and the bar can be pushed again. */
    if (ReadValue(close_obj, "close", &close) < 0 ||
        (volume_obj != NULL && ReadValue(volume_obj, "volume", &volume) < 0)) {
        return NULL;
    }
    /* The environment is switched for the step alone and put back before any Python code runs,
       giving the same arithmetic as the walks over whole series. */
    const FpState host = EnterDefaultFp();
    const bool point = PointStreamPush(&self->stream, close, volume, &point_close, &point_volume);
    LeaveDefaultFp(host);
    /* The two outputs are read only past this test, when the bar is a point. */
    if (!point) {
        Py_RETURN_NONE;
    }
    PyObject *c = Float32Scalar(point_close), *v = Float32Scalar(point_volume);
    /* PyTuple_Pack takes its own references, so both scalars are released either way; if one could
       not be made, NULL is returned with its error. The stream has already counted the bar by
       then. */
    PyObject *pair = c != NULL && v != NULL ? PyTuple_Pack(2, c, v) : NULL;
    Py_XDECREF(c);
    Py_XDECREF(v);
    return pair;
}

/* Pickled as its state, so a stream moves between processes mid-series. */
static PyObject *Stream_reduce(StreamObject *self, PyObject *unused)
{
    (void)unused;
    /* Unpickling calls the type with the empty tuple and passes the triple to __setstate__.
       Widening float32 to double is exact, so the walk resumes with the same bits. */
    return Py_BuildValue("O()(ffL)", (PyObject *)Py_TYPE(self), (double)self->stream.reference,
                         (double)self->stream.pending, (long long)self->stream.bars);
}

static PyObject *Stream_setstate(StreamObject *self, PyObject *state)
{
    float reference, pending;
    long long bars;
    /* Parsed into locals first, so a state that is refused leaves the stream unchanged. The order
       must match the triple built by __reduce__. */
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
    /* Before bar 0 the stored reference is no close of the series, so None is given in its place. */
    if (self->stream.bars == 0) {
        Py_RETURN_NONE;
    }
    return Float32Scalar(self->stream.reference);
}

static PyObject *Stream_repr(StreamObject *self)
{
    /* PyUnicode_FromFormat has no conversion for floating-point values, hence a Python float shown
       through %R. It prints the widened value: a reference of 0.1 appears as 0.10000000149011612. */
    PyObject *reference = PyFloat_FromDouble(self->stream.reference);
    PyObject *text = self->stream.bars == 0
                         ? PyUnicode_FromString("ortavex.Stream(bars=0)")
                         : PyUnicode_FromFormat("ortavex.Stream(bars=%lld, reference=%R)",
                                                (long long)self->stream.bars, reference);
    Py_XDECREF(reference);
    return text;
}

/* The flags must agree with each function's real signature, because the casts hide a mismatch from
   the compiler. */
static PyMethodDef Stream_methods[] = {
    {"push", (PyCFunction)(void (*)(void))Stream_push, METH_FASTCALL | METH_KEYWORDS,
     Stream_push_doc},
    {"__reduce__", (PyCFunction)Stream_reduce, METH_NOARGS, NULL},
    {"__setstate__", (PyCFunction)Stream_setstate, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

/* With no setters, both attributes are read-only from Python; the state changes through push,
   __init__ and __setstate__. */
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

/* PyType_GenericNew gives zeroed memory, so an object whose __init__ has not run reads as a stream
   of 0 bars. The type cannot be subclassed, as the base-type flag is not set, and the module's
   init must ready it before use. */
PyTypeObject StreamType = {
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
