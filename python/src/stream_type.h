/* ortavex.Stream, the walk one bar at a time for live data. */
#ifndef ORTAVEX_STREAM_TYPE_H
#define ORTAVEX_STREAM_TYPE_H

#include "numpy_api.h"

extern PyTypeObject StreamType;

#endif
