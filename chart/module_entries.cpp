#include "module_entries.h"

#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace {

// Only the file beside this program: a module found on the search path or
// in the current directory could be anyone's.
std::wstring ModuleBesideProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"Ortavex.dll";
}

template <typename Fn>
Fn Find(HMODULE module, const char *name)
{
    const FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("Ortavex.dll does not export ") + name);
    }
    Fn fn;
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

}  // namespace

ModuleEntries LoadModuleEntries()
{
    // Loaded once and kept for the life of the program.
    const HMODULE module =
        LoadLibraryExW(ModuleBesideProgram().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        throw std::runtime_error("cannot load Ortavex.dll from beside this program (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    return {Find<Ortav_CloseFn>(module, "Ortav_Close"),
            Find<Ortav_VolumeFn>(module, "Ortav_Volume")};
}

#else

ModuleEntries LoadModuleEntries() { return {&Ortav_Close, &Ortav_Volume}; }

#endif
