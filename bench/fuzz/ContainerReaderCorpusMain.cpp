// Runs the container reader's fuzz entry point without the fuzzing engine: over every file of
// the corpus folders given, then over a bounded number of inputs mutated from them with a fixed
// seed, so a compiler without the engine still exercises the same code on the same inputs.
//   container_reader_corpus <iterations> <folder>...

#include "platform/log/LogFacility.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads every corpus file into memory, passes each unchanged to the entry point declared here,
// then passes it mutated copies drawn from one random generator. That generator picks both the
// corpus entry and each edit, so adding, removing or reordering a draw changes every input after
// it. The entry point's return value is ignored: a crash ends the process before the closing
// summary is printed, so reaching that line is what counts as a pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Binary mode keeps the bytes exact. A file that cannot be opened comes back as an empty string
// and still joins the corpus.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size travels with the pointer, so zero bytes inside an input do not cut it short.
void run(const std::string& input) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()); }

// Takes its input by value, so the edits pile up on a copy and the corpus entry stays as loaded.
std::string mutate(std::string input, std::mt19937& random) {
    static const char* const pieces[] = {"<",
                                         ">",
                                         "/>",
                                         "\"",
                                         "=",
                                         "&amp;",
                                         "&#0;",
                                         "<Video>",
                                         "</Video>",
                                         "<Media indirect=\"1\">",
                                         "<Part duration=\"-1\" indexes=\"sd\">",
                                         "<Stream streamType=\"99\"/>",
                                         " size=\"-5\"",
                                         " generalDecisionCode=\"2000\"",
                                         " transcodeDecisionCode=\"99999999999999999999\"",
                                         " viewGroup=\"\xff\xfe\"",
                                         " duration=\"1e308\"",
                                         "<Directory startsAt=\"1\" size=\"2\"/>"};
    int steps = 1 + int(random() % 4);
    for (int i = 0; i < steps; ++i) {
        // The position may equal the size, which lets insertions append. Overwriting and erasing
        // wrap it instead: with 10 bytes, position 10 becomes index 0.
        size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 6) {
            case 0:
                if (!input.empty()) input[at % input.size()] = char(random());
                break;
            case 1: input.insert(at, pieces[random() % std::size(pieces)]); break;
            case 2:
                // Removes 1 to 16 bytes; erase stops at the end of the string if fewer remain.
                if (!input.empty()) input.erase(at % input.size(), 1 + random() % 16);
                break;
            // The position never exceeds the size, so this only truncates, possibly to nothing,
            // and later steps must cope with an empty string.
            case 3: input.resize(at); break;
            case 4: {
                // Deep nesting, deeper than the parser allows.
                std::string open, close;
                for (int d = 0; d < 300; ++d) {
                    open += "<Video>";
                    close = "</Video>" + close;
                }
                input.insert(at, open + close);
                break;
            }
            default: input.insert(at, " title=\"" + std::string(64 * 1024, 'x') + "\""); break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <iterations> <corpus folder>...\n", argv[0]);
        return 2;
    }
    // Hostile inputs make the reader log on purpose; only a crash matters here.
    platform::log::LogFacility::shared().setLevelMask(0);
    long iterations = std::strtol(argv[1], nullptr, 10);
    std::vector<std::string> corpus;
    for (int i = 2; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (entry.is_regular_file()) corpus.push_back(readFile(entry.path()));
        }
    }
    // Must come before the mutation loop, where the corpus size is a divisor.
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 2;
    }
    size_t ran = 0;
    for (const auto& input : corpus) {
        run(input);
        ++ran;
    }
    std::mt19937 random(20261213);
    // A count that is not a number parses as 0, leaving just the unmodified files to run.
    for (long i = 0; i < iterations; ++i) {
        run(mutate(corpus[random() % corpus.size()], random));
        ++ran;
    }
    std::printf("container reader: %zu passed, 0 failed\n", ran);
    return 0;
}
