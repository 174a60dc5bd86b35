// The app reaches its resources from launch on, and the images it names are made once per
// process, a missing one included. Every suite of this program therefore starts with the app's
// resources as the main bundle: whichever suite names an image first, the others find it made.
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class AppResources : public ::testing::Environment {
public:
    void SetUp() override { platform::foundation::Bundle::setMainBundlePath(std::string(VORN_RESOURCES_DIR)); }
};

[[maybe_unused]] const auto* const kAppResources = ::testing::AddGlobalTestEnvironment(new AppResources);

}  // namespace
