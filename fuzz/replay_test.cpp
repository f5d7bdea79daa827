// Every kept fuzz input, run as an ordinary test: the seed corpus and each
// input that once made the fuzzer fail (fuzz/regressions/). Built natively
// and against Ortavex.dll under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "differential.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) {
        return files;  // no regressions kept yet
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            files.push_back(entry.path());
        }
    }
    return files;
}

std::vector<uint8_t> Read(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ReplayFolder(const char *name)
{
    const std::vector<fs::path> files = InputsIn(fs::path(ORTAVEX_FUZZ_DIR) / name);
    for (const fs::path &file : files) {
        const std::vector<uint8_t> bytes = Read(file);
        const differential::Input input = differential::Decode(bytes.data(), bytes.size());
        EXPECT_EQ(differential::Check(input, EntriesUnderTest()), "")
            << "fuzz/" << name << "/" << file.filename().string();
        EXPECT_EQ(differential::CheckLanes(input), "")
            << "fuzz/" << name << "/" << file.filename().string();
    }
}

TEST(FuzzInputs, SeedCorpus)
{
    // An empty or missing corpus would replay nothing and pass.
    ASSERT_FALSE(InputsIn(fs::path(ORTAVEX_FUZZ_DIR) / "corpus").empty()) << "no inputs in fuzz/corpus";
    ReplayFolder("corpus");
}

TEST(FuzzInputs, Regressions) { ReplayFolder("regressions"); }

}  // namespace
