// Runs the kit on its own: the kit's application delegate launched by the application's main
// function on this thread's run loop, with the device facts VORN_DEVICE names ("phone" or "pad").

#include "kit/core/VNKAppDelegate.h"
#include "kit/core/VNKKitAssemblies.h"
#include "platform/device/Device.h"
#include "platform/foundation/Application.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/Runtime.h"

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

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::Runtime::load();
    platform::device::DeviceProfile::fromEnvironment().apply();
    platform::foundation::Application::registerDelegateClass("HostAppDelegate", [] { return vn::make<HostAppDelegate>(); });
    return platform::foundation::ApplicationMain(argc, argv, "HostAppDelegate");
}
