// Runs the shared suite against Ortavex.dll, loaded the way a host loads it:
// LoadLibrary on the file beside this program, entries found by name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dll_entries.h"
#include "fpu.h"
#include "support/entries.h"

namespace {

HMODULE g_module = nullptr;
LoadRecord g_load;

std::wstring ModulePath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"Ortavex.dll";
}

}  // namespace

HMODULE OrtavexModule() { return g_module; }
const LoadRecord &LoadedUnder() { return g_load; }

const Entries &EntriesUnderTest()
{
    static const Entries entries = [] {
        Entries found;
        FARPROC close = GetProcAddress(g_module, "Ortav_Close");
        FARPROC volume = GetProcAddress(g_module, "Ortav_Volume");
        std::memcpy(&found.close, &close, sizeof close);
        std::memcpy(&found.volume, &volume, sizeof volume);
        return found;
    }();
    return entries;
}

int main(int argc, char **argv)
{
    // Load under a host's unusual floating-point settings: start-up must
    // leave them as they were.
    g_load.before = {0x0C7F, 0x9FC0};  // x87 chop at 24 bits; SSE flush-to-zero
    WriteFpu(g_load.before);
    g_module = LoadLibraryW(ModulePath().c_str());
    g_load.after = ReadFpu();
    WriteFpu(kDefaultFpu);
    if (g_module == nullptr) {
        std::fprintf(stderr, "cannot load Ortavex.dll beside this program (error %lu)\n",
                     GetLastError());
        return 1;
    }
    if (EntriesUnderTest().close == nullptr || EntriesUnderTest().volume == nullptr) {
        std::fprintf(stderr, "Ortavex.dll does not export Ortav_Close and Ortav_Volume\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
