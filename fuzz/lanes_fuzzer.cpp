// libFuzzer target for the vector lanes: every input's bars, repeated out to
// a series long enough for the lanes, through each vector path against the
// reference (see differential.h). Run it with scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string report = differential::CheckLanes(differential::Decode(data, size));
    if (!report.empty()) {
        std::fprintf(stderr, "vector lanes differ from the reference:\n%s", report.c_str());
        std::abort();
    }
    return 0;
}
