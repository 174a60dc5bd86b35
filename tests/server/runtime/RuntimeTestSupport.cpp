#include "tests/server/runtime/RuntimeTestSupport.h"

namespace vorn::test {

namespace {
// Runs at load time, before main: everything this program writes goes below a private root.
ProgramDataRoot gProgramDataRoot("vorn-runtime");
}  // namespace

const std::string& dataRoot() { return gProgramDataRoot.root.path; }

}  // namespace vorn::test
