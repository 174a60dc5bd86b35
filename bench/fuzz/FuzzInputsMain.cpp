// Runs a fuzz entry point without the fuzzing engine, once over every file of the folders
// given: the seeds a fuzzing run starts from and the inputs that once broke the code, so a
// compiler without the engine still builds each target and replays what it found.
//   fuzz_inputs_<name> <folder>...

#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <input folder>...\n", argv[0]);
        return 2;
    }
    // Hostile inputs make the code log on purpose; only a crash, a hang or a sanitizer report
    // matters here.
    platform::log::LogFacility::shared().setLevelMask(0);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "no input files\n");
        return 2;
    }
    // A fixed order, so that a failure names the same file on every run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", path.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::printf("%s: %zu inputs passed\n", argv[0], files.size());
    return 0;
}
