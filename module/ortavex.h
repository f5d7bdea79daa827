/* Ortavex: the two entry points a charting host calls.
 *
 * Both walk a bar series (a close and, for Ortav_Volume, a volume per bar)
 * and write into `result` only at the bars that become points of the chart;
 * every other element keeps what the host put there. Nothing is returned or
 * reported. A count of 0 or below, or a null array, does nothing. The result
 * array may be the same array as the close or volume array; any other overlap
 * with them leaves the points undefined.
 *
 * On Windows the module is Ortavex.dll, exporting Ortav_Close as ordinal 1
 * and Ortav_Volume as ordinal 2: on 32-bit x86 both caller-cleans (__cdecl);
 * on x64 in the platform's one calling convention, where compilers ignore
 * __cdecl. A 64-bit host loads the x64 module, a 32-bit host the x86 one. */
#ifndef ORTAVEX_H
#define ORTAVEX_H

#include <stdint.h>

/* The calling convention of every entry point (no effect on x64). */
#if defined(_WIN32)
#define ORTAV_CALL __cdecl
#else
#define ORTAV_CALL
#endif

/* Symbol visibility. On Windows the module-definition file decides what is
 * exported, so prototypes carry nothing there. */
#if !defined(_WIN32) && defined(ORTAV_BUILDING) && defined(__GNUC__)
#define ORTAV_API __attribute__((visibility("default")))
#else
#define ORTAV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* At each point bar i, result[i] = close[i]. `unused` is never read (it sits
 * where Ortav_Volume takes its volume series) and may be null. */
ORTAV_API void ORTAV_CALL Ortav_Close(const float *close, const void *unused, int32_t count,
                                      float *result);

/* At each point bar i (the same bars as Ortav_Close), result[i] = the sum of
 * volume[j] for the bars j after the previous point (or after bar 0) up to
 * and including i, added in bar order in single precision. */
ORTAV_API void ORTAV_CALL Ortav_Volume(const float *close, const float *volume, int32_t count,
                                       float *result);

/* Pointer types for hosts that load the module at run time. */
typedef void(ORTAV_CALL *Ortav_CloseFn)(const float *, const void *, int32_t, float *);
typedef void(ORTAV_CALL *Ortav_VolumeFn)(const float *, const float *, int32_t, float *);

#ifdef __cplusplus
}
#endif

#endif
