/* The arguments of the extension's functions, read and checked once, before
 * anything is written: each error is TypeError or ValueError and names the
 * argument. Every function here holds the GIL. */
#ifndef ORTAVEX_ARGUMENTS_H
#define ORTAVEX_ARGUMENTS_H

#include "numpy_api.h"

/* A 1-D array of real numbers as numpy reads `obj`, or NULL with TypeError or
 * ValueError naming the argument. Nothing is copied yet. */
PyArrayObject *ReadSeries(PyObject *obj, const char *name);

/* The series as contiguous native float32: the same array when it already is
 * one, else a copy rounded to nearest as numpy casts. Steals `array`. */
PyArrayObject *AsFloat32(PyArrayObject *array);

/* A series for the walks: float64 as it is when contiguous, to be rounded a
 * window at a time, else float32 (the same array when it already is one).
 * Steals `array`; NULL in, NULL out. */
PyArrayObject *ForWindows(PyArrayObject *array);

/* 0 when `out` is a writable contiguous float32 array of `bars` elements,
 * else -1 with ValueError naming `out`. */
int CheckOut(PyObject *out, npy_intp bars);

/* True when the two arrays' bytes overlap without being the same series:
 * a shifted view would see results before the walk reads them. */
int OverlapsShifted(PyArrayObject *input, PyArrayObject *out);

/* A copy of `array` (stolen) in fresh memory, as float32. */
PyArrayObject *Float32Copy(PyArrayObject *array);

/* Reads close and volume, checks their lengths against each other and
 * against out, and gives both as float32 or contiguous float64. */
int ReadBars(PyObject *close_obj, PyObject *volume_obj, PyObject *out_obj,
             const char *close_name, const char *volume_name, PyArrayObject **close,
             PyArrayObject **volume);

/* `out` when given (a new reference to it), else a new float32 array whose
 * elements the caller fills with NaN without the GIL. */
PyArrayObject *ResultArray(PyObject *out, npy_intp bars, int *fill);

/* A real number argument as float32, rounded to nearest; -1 with TypeError
 * naming the argument for anything else. */
int ReadValue(PyObject *obj, const char *name, float *value);

#endif
