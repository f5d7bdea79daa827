#ifndef ORTAVEX_TESTS_DLL_ENTRIES_H
#define ORTAVEX_TESTS_DLL_ENTRIES_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "fpu.h"

HMODULE OrtavexModule();

// The floating-point state set before the module was loaded, and found after.
struct LoadRecord {
    FpuState before;
    FpuState after;
};
const LoadRecord &LoadedUnder();

#endif
