// The two entry points of the module, as this program reaches them: linked
// against libortavex.so natively; on Windows found by name in Ortavex.dll,
// loaded at run time the way a charting host loads it.
#ifndef ORTAVEX_CHART_MODULE_ENTRIES_H
#define ORTAVEX_CHART_MODULE_ENTRIES_H

#include <string>

#include "ortavex.h"

struct ModuleEntries {
    Ortav_CloseFn close = nullptr;
    Ortav_VolumeFn volume = nullptr;
};

// Returns the entries, or throws std::runtime_error saying why it cannot.
ModuleEntries LoadModuleEntries();

#endif
