/* The walk of plain.c one bar at a time. It uses the public point test, so
 * its decisions are the plain walk's, and sums the volume in the same order
 * with the same single-precision additions. */
#include <stddef.h>

#include <math.h>

#include "pointseries.h"
#include "precision.h"
#include "quiet_interval.h"

void PointStreamStart(PointStream *stream)
{
    stream->reference = 0.0f;
    stream->pending = +0.0f;
    stream->bars = 0;
}

bool PointStreamPush(PointStream *stream, float close, float volume, float *point_close,
                     float *point_volume)
{
    if (stream->bars++ == 0) {
        /* Bar 0 seeds the reference; its volume is never counted. */
        stream->reference = close;
        stream->pending = +0.0f;
        return false;
    }
    stream->pending = stream->pending + volume;
    if (!IsNewPoint(stream->reference, close)) {
        return false;
    }
    if (point_close != NULL) {
        *point_close = close;
    }
    if (point_volume != NULL) {
        *point_volume = stream->pending;
    }
    stream->pending = +0.0f; /* +0, so a run of -0 volumes still gives +0 */
    stream->reference = close;
    return true;
}

void PointStreamQuietSpan(const PointStream *stream, float *above, float *below)
{
    if (stream->bars == 0) {
        *above = INFINITY; /* bar 0 seeds the reference: it must be pushed */
        *below = -INFINITY;
        return;
    }
    /* A quiet bar moves nothing, and the walk in any row tests a close
     * against the same reference: the span from the reference's own row. */
    const PointState state = AfterPointAt(stream->reference);
    const QuietInterval span = QuietSpanOf(&state);
    *above = span.above;
    *below = span.below;
}

void PointStreamPass(PointStream *stream, int64_t count)
{
    if (count > 0) {
        stream->bars += count;
        stream->pending = stream->pending + 0.0f; /* what adding +0 volumes leaves */
    }
}
