// Linked into every benchmark program of a tree built with VORN_LAYER_OPT_FLAGS (the test
// tree): its figures measure code optimised otherwise than the code that ships, so the program
// says so before it prints any.
#include <cstdio>

namespace {

struct OptimisationNotice {
    OptimisationNotice() {
        std::fprintf(stderr,
                     "bench: this tree builds its code with %s, not the build type's flags: its figures are not the "
                     "shipped code's (build benchmarks with scripts/bench.sh)\n",
                     VORN_LAYER_OPT_FLAGS_TEXT);
    }
};

const OptimisationNotice notice;

}  // namespace
