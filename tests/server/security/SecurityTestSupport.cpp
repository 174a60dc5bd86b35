#include "tests/server/security/SecurityTestSupport.h"

#include <cstdlib>

#include "server/runtime/Preferences.h"

using namespace vorn::server;

namespace security_test {

void FreshInstall::SetUp() {
    ASSERT_FALSE(root.path.empty());
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.path.c_str(), 1);
    Preferences::resetForTests();
}

void FreshInstall::TearDown() { Preferences::resetForTests(); }

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace security_test
