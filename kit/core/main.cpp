// Runs the kit on its own: the kit's application delegate launched by the application's main
// function on this thread's run loop, with the device facts VORN_DEVICE names ("phone" or "pad").
// The embedded media server runs inside this process, as in the app, with its data under the
// sandbox's Application Support; the local web server in front of it answers on port 32500.
//   VORN_SANDBOX                the sandbox root (Documents, Library, tmp)
//   VORN_LOCAL_WEB_SERVER_PORT  the local web server's port (default 32500; 0 takes any free one)
//   VORN_MEDIA_SERVER_PORT      the embedded server's port (default 32400; 0 takes any free one)
//   VORN_LOCAL_BIND_ADDRESS     the address the local web server binds (default all interfaces)
// Once launched, both ports are printed on standard output, one line each. Signals stand for
// what the system tells an app: SIGUSR1 the move to the background, SIGUSR2 the return to the
// foreground, SIGTERM and SIGINT the end (the app hears it will terminate, then the embedded
// server stops and the process exits 0).

#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/core/VNKAppDelegate.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNSManager.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SignalWatcher.h"
#include "server/program/ServerMain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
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

    bool applicationDidFinishLaunchingWithOptions(platform::foundation::Application& application,
                                                  const platform::foundation::Dictionary& options) override {
        bool launched = VNKAppDelegate::applicationDidFinishLaunchingWithOptions(application, options);
        // Whoever started the host learns where both servers answer.
        auto webServer = factory()->get<VNKWebServer>("webServer");
        std::printf("Embedded media server port: %u\n", unsigned(VNKLocalPorts::shared().embeddedServer));
        std::printf("Local web server port: %u\n", unsigned(webServer ? webServer->port() : 0));
        std::fflush(stdout);
        return launched;
    }
};

// A port from the environment, when it names one; 0 is kept only where `anyAllowed`.
void portFromEnvironment(const char* name, uint16_t& port) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end == '\0' && value <= 65535) port = uint16_t(value);
}

// A port no listener holds right now on loopback: the embedded server's relay target has to be
// known before the server binds it.
uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Runs `job` on the main run loop and waits for it, a bounded time, on the signal thread.
void onMainLoop(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    platform::dispatch::RunLoop::main().perform([job = std::move(job), done] {
        job();
        done->set_value();
    });
    future.wait_for(std::chrono::seconds(2));
}

void watchLifecycleSignals() {
    auto& watcher = platform::runtime::SignalWatcher::instance();
    watcher.addStep("application.background", 0, {SIGUSR1},
                    [](int) { onMainLoop([] { platform::foundation::Application::sharedApplication()->enterBackground(); }); });
    watcher.addStep("application.foreground", 0, {SIGUSR2},
                    [](int) { onMainLoop([] { platform::foundation::Application::sharedApplication()->enterForeground(); }); });
    // Before the embedded server's own stop step, which the server registers when it runs.
    watcher.addStep("application.terminate", 0, {SIGTERM, SIGINT}, [](int) {
        static std::atomic<bool> terminating{false};
        if (terminating.exchange(true)) return;
        onMainLoop([] { platform::foundation::Application::sharedApplication()->terminate(); });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the starter's database path and the server's data root name one file.
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", platform::foundation::SandboxPaths::applicationSupportDirectory().c_str(), 0);
    VNKLocalPorts ports;
    portFromEnvironment("VORN_LOCAL_WEB_SERVER_PORT", ports.webServer);
    portFromEnvironment("VORN_MEDIA_SERVER_PORT", ports.embeddedServer);
    if (ports.embeddedServer == 0) ports.embeddedServer = freeLoopbackPort();
    if (const char* bind = std::getenv("VORN_LOCAL_BIND_ADDRESS"); bind && *bind) ports.bindAddress = bind;
    VNKLocalPorts::setShared(ports);
    vorn::server::setServerPort(std::to_string(ports.embeddedServer));
    VNSManager::setServerEntryPoints({[] { return vorn::server::serverMain(); }, [] { return vorn::server::restartServer(); }});
    platform::runtime::Runtime::load();
    platform::device::DeviceProfile::fromEnvironment().apply();
    watchLifecycleSignals();
    platform::foundation::Application::registerDelegateClass("HostAppDelegate", [] { return vn::make<HostAppDelegate>(); });
    int status = platform::foundation::ApplicationMain(argc, argv, "HostAppDelegate");
    if (status != 0) return status;
    // The app has terminated; the embedded server stops next and the signal watcher ends the
    // process once it has (or after 5 seconds).
    if (!vorn::server::isShuttingDown()) {
        vorn::server::requestServerStop();
        platform::runtime::SignalWatcher::instance().exitWhenFinished(std::chrono::seconds(5), nullptr);
    }
    for (;;) pause();
}
