/* Python and numpy's C API, for every file of the extension: one table of
 * numpy's functions, which the module's init imports (ortavex_core.c). */
#ifndef ORTAVEX_NUMPY_API_H
#define ORTAVEX_NUMPY_API_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL ortavex_ARRAY_API
#ifndef ORTAVEX_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

#endif
