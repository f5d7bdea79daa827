// Runs the shared suite against libortavex.so, loaded the way a plug-in host
// loads it: dlopen by its soname path, entries found by name with dlsym.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/entries.h"

namespace {

void *g_library = nullptr;

template <typename Fn>
Fn Find(const char *name)
{
    void *address = dlsym(g_library, name);
    Fn fn;
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

TEST(SharedLibrary, ExportsOnlyTheEntries)
{
    // The core's own functions stay inside the library.
    for (const char *name : {"BoxSize", "IsNewPoint", "ClosePoints", "VolumePoints"}) {
        EXPECT_EQ(dlsym(g_library, name), nullptr) << name;
    }
}

}  // namespace

const Entries &EntriesUnderTest()
{
    static const Entries entries = {Find<Ortav_CloseFn>("Ortav_Close"),
                                    Find<Ortav_VolumeFn>("Ortav_Volume")};
    return entries;
}

int main(int argc, char **argv)
{
    g_library = dlopen(ORTAVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", ORTAVEX_LIBRARY_PATH, dlerror());
        return 1;
    }
    if (EntriesUnderTest().close == nullptr || EntriesUnderTest().volume == nullptr) {
        std::fprintf(stderr, "%s does not export Ortav_Close and Ortav_Volume\n",
                     ORTAVEX_LIBRARY_PATH);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
