// The entry points under test: linked directly in the native tests, found in
// Ortavex.dll at run time in the Windows tests. The shared suite calls them
// only through these pointers.
#ifndef ORTAVEX_TESTS_ENTRIES_H
#define ORTAVEX_TESTS_ENTRIES_H

#include "ortavex.h"

struct Entries {
    Ortav_CloseFn close;
    Ortav_VolumeFn volume;
};

const Entries &EntriesUnderTest();

#endif
