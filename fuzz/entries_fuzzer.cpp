// libFuzzer target: every input is a bar series and a layout for the result
// (see differential.h); any difference from the reference aborts, so
// libFuzzer keeps the input. Run it with scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string report =
        differential::Check(differential::Decode(data, size), EntriesUnderTest());
    if (!report.empty()) {
        std::fprintf(stderr, "entries differ from the reference:\n%s", report.c_str());
        std::abort();
    }
    return 0;
}
