#include "fp_guard.h"
#include "ortavex.h"
#include "pointseries.h"

/* The walks are never inlined here, not even under link-time optimisation
 * (pointseries/walks.c keeps them out of line), so the compiler cannot move
 * their arithmetic across the control-register writes around each call. */

void ORTAV_CALL Ortav_Close(const float *close, const void *unused, int32_t count, float *result)
{
    (void)unused;
    const FpState host = EnterDefaultFp();
    ClosePoints(close, count, result);
    LeaveDefaultFp(host);
}

void ORTAV_CALL Ortav_Volume(const float *close, const float *volume, int32_t count, float *result)
{
    const FpState host = EnterDefaultFp();
    VolumePoints(close, volume, count, result);
    LeaveDefaultFp(host);
}
