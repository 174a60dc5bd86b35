// Runs the kit on its own: the kit's application delegate launched by the application's main
// function on this thread's run loop, with the device facts VORN_DEVICE names ("phone" or "pad").
// The embedded media server runs inside this process, as in the app, with its data under the
// sandbox's Application Support; the local web server in front of it answers on port 32500.
//   VORN_LOCAL_WEB_SERVER_PORT  the local web server's port (default 32500)
//   VORN_MEDIA_SERVER_PORT      the embedded server's port (default 32400)

#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/core/VNKAppDelegate.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNSManager.h"
#include "platform/device/Device.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/Runtime.h"
#include "server/program/ServerMain.h"

#include <cstdlib>
#include <string>

namespace {

class HostAppDelegate : public VNKAppDelegate {
public:
    // As an app's launch does: the first request loads the container, and the system-log sink
    // takes the log from then on.
    void init() override {
        VNKAppDelegate::init();
        if (auto sink = factory()->get<VNKFormattingLogSink>("aslLogger")) platform::log::LogFacility::shared().addSink(sink);
    }

    std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() override {
        return {std::make_shared<VNKKitOnlyRequirementsAssembly>()};
    }
};

// A port from the environment, when it names one.
void portFromEnvironment(const char* name, uint16_t& port) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end == '\0' && value > 0 && value <= 65535) port = uint16_t(value);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the starter's database path and the server's data root name one file.
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", platform::foundation::SandboxPaths::applicationSupportDirectory().c_str(), 0);
    VNKLocalPorts ports;
    portFromEnvironment("VORN_LOCAL_WEB_SERVER_PORT", ports.webServer);
    portFromEnvironment("VORN_MEDIA_SERVER_PORT", ports.embeddedServer);
    VNKLocalPorts::setShared(ports);
    vorn::server::setServerPort(std::to_string(ports.embeddedServer));
    VNSManager::setServerEntryPoints({[] { return vorn::server::serverMain(); }, [] { vorn::server::restartServer(); }});
    platform::runtime::Runtime::load();
    platform::device::DeviceProfile::fromEnvironment().apply();
    platform::foundation::Application::registerDelegateClass("HostAppDelegate", [] { return vn::make<HostAppDelegate>(); });
    return platform::foundation::ApplicationMain(argc, argv, "HostAppDelegate");
}
