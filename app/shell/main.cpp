// VornMobile: the app, headless. The platform's application loop runs on this thread with the
// app's delegate; the embedded media server runs inside the process with its data under the
// sandbox's Application Support, and the local web server answers in front of it.
//
// Command line:
//   --background          launch as the system does for a fetch or a push (stays in the background)
//   --url <u>             open the URL once launched, as a link from another app would, as soon
//                         as the link service knows the selected server (at most 15 s later)
//   --shortcut <type>     perform the home-screen quick action of that type, likewise
//   --push <json>         deliver the JSON object as a push payload once launched, as the
//                         system does when a push arrives
//   --dump-ui[=text|json] launch, let the main loop settle, print the window tree alone on
//                         standard output (text by default) and terminate (exit 0)
// Environment:
//   VORN_SANDBOX                the sandbox root (Documents, Library, tmp)
//   VORN_LOCAL_WEB_SERVER_PORT  the local web server's port (default 32500; 0 takes any free one)
//   VORN_MEDIA_SERVER_PORT      the embedded server's port (default 32400; 0 takes any free one; one that
//                               another program listens on ends the program at once, status 1)
//   VORN_LOCAL_BIND_ADDRESS     the address the local web server binds (default all interfaces)
//   VORN_SERVER_DISCOVERY_PORT  the UDP port LAN server discovery searches and answers on (default
//                               32414), answers to its searches arriving on the next one
//   VORN_PLAYER_DISCOVERY_PORT  likewise for players (default 32412); both bind where the local
//                               web server does
//   VORN_DEVICE                 phone or pad
//   VORN_BACKGROUND_FETCH_SECONDS  how often the app is offered a background fetch while in the
//                               background (default 900)
//   VORN_WIFI_INTERFACE         the host interface that plays the phone's Wi-Fi
//   XCInjectBundle              a path ending in ".xctest": the program hosts a test bundle and
//                               runs none of the app (no service, no window, no port lines)
// Once launched, both ports are printed on standard output ("Embedded media server port: N",
// "Local web server port: N"). Signals stand for what the system tells an app: SIGUSR1 the move
// to the background, SIGUSR2 the return to the foreground, SIGHUP asks for the window tree (on
// standard error), SIGTERM, SIGINT and SIGQUIT the end (the app hears it will terminate, then the
// embedded server stops and the process exits 0).

#include "app/links/VNDeepLinkManager.h"
#include "app/shell/VNAppDelegate.h"
#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/core/VNKNanoServerRequestHandler.h"
#include "kit/core/VNSManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/images/VNKImage.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/av/NowPlayingInfoCenter.h"
#include "platform/base/FileContents.h"
#include "platform/device/Device.h"
#include "platform/device/MemoryPressureMonitor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/ProcessLock.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SignalWatcher.h"
#include "platform/runtime/StandardStreams.h"
#include "platform/runtime/SymbolicLink.h"
#include "platform/sessionbus/MediaPlayerBridge.h"
#include "platform/ui/ViewTreeDump.h"
#include "server/program/ServerMain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::foundation::Application;

struct CommandLine {
    bool background = false;
    std::optional<std::string> url;
    std::optional<std::string> shortcut;
    std::optional<platform::foundation::Dictionary> push;
    std::optional<std::string> dumpFormat;  // "text" or "json"
    std::string error;
};

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    // One value each: a second would drop the first without a word.
    auto once = [&line](bool given, const char* option) {
        if (given) line.error = std::string(option) + " given twice";
        return !given;
    };
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--background") {
            line.background = true;
        } else if ((argument == "--url" || argument == "--shortcut") && i + 1 < argc) {
            auto& value = argument == "--url" ? line.url : line.shortcut;
            if (once(value.has_value(), argument.c_str())) value = std::string(argv[i + 1]);
            ++i;
        } else if (argument == "--push" && i + 1 < argc) {
            auto payload = platform::foundation::JSONObjectWithString(argv[++i]);
            if (!once(line.push.has_value(), "--push")) continue;
            if (const auto* dictionary = payload.dictionary()) {
                line.push = *dictionary;
            } else {
                line.error = "--push needs a JSON object: " + std::string(argv[i]);
            }
        } else if (argument == "--dump-ui" || argument == "--dump-ui=text" || argument == "--dump-ui=json") {
            if (once(line.dumpFormat.has_value(), "--dump-ui")) line.dumpFormat = argument == "--dump-ui=json" ? "json" : "text";
        } else {
            line.error = "Unknown or incomplete option: " + argument;
        }
    }
    return line;
}

// The port the variable `name` names, into `port`; unset or empty leaves the default. Anything
// but a plain decimal number up to 65535 is refused: taking the default in its place would put
// the server on a port the user did not ask for and give no sign of it.
bool portFromEnvironment(const char* name, uint16_t& port) {
    const char* text = std::getenv(name);
    if (!text || !*text) return true;
    unsigned long value = 0;
    bool valid = true;
    for (const char* c = text; *c && valid; ++c) {
        valid = *c >= '0' && *c <= '9' && value <= 65535;
        value = value * 10 + unsigned(*c - '0');
    }
    if (!valid || value > 65535) {
        std::fprintf(stderr, "%s is not a port number: \"%s\" (0 to 65535, 0 for any free port)\n", name, text);
        return false;
    }
    port = uint16_t(value);
    return true;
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

// The system's identifier of this vendor's apps on the device, which the app's client identifier
// is kept under: without one the app would be a new client at every launch, and the server it
// chose would never be found again. Made once and kept beside the app's folders, as the system
// keeps it outside the app's reach; unreadable and unwritable, there is none.
std::optional<std::string> identifierForVendor() {
    auto files = platform::foundation::FileManager::defaultManager();
    const std::string path = platform::foundation::SandboxPaths::root() + "/.identifierForVendor";
    // One the app may not read is still the device's: made anew over it, the app would be another
    // client from then on, even once the file may be read again.
    if (platform::isRefusedToRead(path)) {
        VN_LOG_ERROR("The vendor identifier at " + path + " may not be read; going on without one and leaving it as it is");
        return std::nullopt;
    }
    platform::ErrorPtr failure;
    if (auto stored = files->contentsAtPath(path, &failure)) {
        std::string text = stored->toString();
        if (text.size() == 36) return text;
    } else if (failure && failure->code() != ENOENT) {
        // Nor one whose read failed for a while (an I/O error, no descriptor left): only a missing
        // identifier is made.
        VN_LOG_ERROR("The vendor identifier at " + path + " cannot be read (" + failure->localizedDescription() +
                     "); going on without one and leaving it as it is");
        return std::nullopt;
    } else if (platform::runtime::isSymbolicLink(path)) {
        // Nor one behind a link that leads to no file for now (a disk not mounted).
        VN_LOG_ERROR("The vendor identifier at " + path + " is a link to no file; going on without one and leaving it as it is");
        return std::nullopt;
    }
    std::string made = VNKNewUUIDString();
    if (!files->writeDataAtomically(platform::foundation::Data::fromString(made), path)) return std::nullopt;
    return made;
}

// Set once the app is told it terminates; its main loop stops for good then. The signal watcher
// runs the steps one after another and is also what ends the process once the embedded server has
// stopped: a step that waited for the main loop after that would hold the exit up by its whole
// wait, each further signal once more.
std::atomic<bool> gTerminating{false};

// Runs `job` on the main run loop and waits for it, a bounded time, on the signal thread; nothing
// once the app is terminating.
void onMainLoop(std::function<void()> job) {
    if (gTerminating) return;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    platform::dispatch::RunLoop::main().perform([job = std::move(job), done] {
        job();
        done->set_value();
    });
    future.wait_for(std::chrono::seconds(2));
}

// On the main loop. A termination ordered before the launch's turn of the loop waits for it: the
// app would otherwise hear it terminates, launch next and end with its session still open, which
// the next launch takes for a crash.
void terminateOnce() {
    static std::atomic<bool> terminated{false};
    auto application = Application::sharedApplication();
    if (!application->isLaunched()) {
        platform::dispatch::RunLoop::main().perform(terminateOnce);
        return;
    }
    gTerminating = true;
    if (terminated.exchange(true)) return;
    application->terminate();
}

void watchTreeSignal() {
    platform::runtime::SignalWatcher::instance().addStep("application.dumpUI", 0, {SIGHUP}, [](int) {
        onMainLoop([] {
            std::string tree = platform::ui::dumpViewTreeText();
            std::fwrite(tree.data(), 1, tree.size(), stderr);
            std::fflush(stderr);
        });
    });
}

// The embedded server ignores SIGHUP whenever it starts (and it restarts on the return to the
// foreground); the app takes the signal back, checking once a second.
std::shared_ptr<platform::dispatch::Timer> keepTreeSignal() {
    return platform::dispatch::Timer::scheduledTimer(1.0, true, [](platform::dispatch::Timer&) {
        struct sigaction current = {};
        if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) watchTreeSignal();
    });
}

void watchLifecycleSignals() {
    auto& watcher = platform::runtime::SignalWatcher::instance();
    watcher.addStep("application.background", 0, {SIGUSR1},
                    [](int) { onMainLoop([] { Application::sharedApplication()->enterBackground(); }); });
    watcher.addStep("application.foreground", 0, {SIGUSR2},
                    [](int) { onMainLoop([] { Application::sharedApplication()->enterForeground(); }); });
    watchTreeSignal();
    // Before the embedded server's own stop step, which the server registers when it runs. The
    // server ends the process with status 0 on SIGQUIT as well: the app has to hear of that end too.
    watcher.addStep("application.terminate", 0, {SIGTERM, SIGINT, SIGQUIT}, [](int) {
        if (gTerminating) return;
        onMainLoop(terminateOnce);
        // Also when the main loop was too busy to run it within the wait: it will, and no later
        // signal needs to wait for it.
        gTerminating = true;
    });
}

void deliverCommandLine(const CommandLine& line) {
    auto application = Application::sharedApplication();
    if (line.url) application->openURL(*line.url);
    if (line.shortcut) {
        if (auto delegate = std::dynamic_pointer_cast<VNAppDelegate>(application->delegate())) {
            delegate->applicationPerformActionForShortcutItem(*application, *line.shortcut, nullptr);
        }
    }
    if (line.push) {
        if (auto delegate = std::dynamic_pointer_cast<VNAppDelegate>(application->delegate())) {
            delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(*application, *line.push, nullptr);
        }
    }
    if (!line.dumpFormat) return;
    const std::string format = *line.dumpFormat;
    platform::dispatch::RunLoop::main().perform([format] {
        platform::dispatch::RunLoop::main().perform([format] {
            std::string tree = format == "json" ? platform::ui::dumpViewTreeJSON() : platform::ui::dumpViewTreeText();
            if (tree.empty() || tree.back() != '\n') tree.push_back('\n');
            std::fwrite(tree.data(), 1, tree.size(), stdout);
            std::fflush(stdout);
            terminateOnce();
        });
    });
}

// How long a link or quick action of the command line waits for the link service's server: longer
// than the server manager waits for the server it remembers before it falls back to another.
constexpr double kSelectionWait = 15;

// After the launch (on the next turns of the main loop): the link or quick action, then for
// --dump-ui the tree, once the main loop has run the turns the launch queued. The link service
// takes links and quick actions only while it knows a selected server, and the launch restores
// the selection on the server manager's own queue, which the service hears of on a later turn:
// handed over at once, a link would be dropped or taken by chance. So both wait (a bounded time)
// until the service knows its server, as a link opened a moment after the launch would.
void scheduleAfterLaunch(const CommandLine& line, std::function<bool()> linkServiceReady) {
    auto& loop = platform::dispatch::RunLoop::main();
    if ((!line.url && !line.shortcut) || !linkServiceReady) {
        loop.perform([line] { deliverCommandLine(line); });
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSelectionWait);
    loop.perform([line, linkServiceReady, deadline] {
        if (linkServiceReady()) return deliverCommandLine(line);
        platform::dispatch::Timer::scheduledTimer(0.05, true, [line, linkServiceReady, deadline](platform::dispatch::Timer& timer) {
            if (!linkServiceReady() && std::chrono::steady_clock::now() < deadline) return;
            timer.invalidate();
            deliverCommandLine(line);
        });
    });
}

// The desktop's media keys, lock screen and headset controls, and its now-playing display: the
// player's interfaces on the session bus while the app receives remote-control events. The
// artwork's picture goes to a file under the caches for the desktop to show.
std::unique_ptr<platform::sessionbus::MediaPlayerBridge> startMediaPlayerBridge() {
    using platform::sessionbus::MediaPlayerBridge;
    MediaPlayerBridge::Options options;
    options.address = MediaPlayerBridge::sessionBusAddressFromEnvironment();
    options.artworkDirectory = platform::foundation::SandboxPaths::cachesDirectory() + "/NowPlaying";
    options.artworkEncoder = [](const std::shared_ptr<platform::runtime::Object>& image) -> std::optional<std::vector<uint8_t>> {
        auto picture = std::dynamic_pointer_cast<VNKImage>(image);
        if (!picture) return std::nullopt;
        return picture->vnk_jpgRepresentation(0.85);
    };
    return MediaPlayerBridge::start(Application::sharedApplication(), platform::av::NowPlayingInfoCenter::defaultCenter(),
                                    std::move(options));
}

// The app's delegate, telling whoever started the program where both servers answer.
class VornMobileAppDelegate : public VNAppDelegate {
public:
    static inline bool announcePorts = true;
    static inline CommandLine commandLine;
    static inline VNKKitAssemblyOptions kitOptions;

    std::vector<std::shared_ptr<platform::di::Assembly>> kitAssemblies() override { return VNKAssembly::allAssemblies(kitOptions); }

    bool applicationDidFinishLaunchingWithOptions(Application& application, const platform::foundation::Dictionary& options) override {
        bool launched = VNAppDelegate::applicationDidFinishLaunchingWithOptions(application, options);
        // A test host runs none of the app: asking the container for anything would make every
        // service (requests, discovery, stored files), and no server listens to announce.
        if (launchedAsTestHost()) {
            scheduleAfterLaunch(commandLine, nullptr);
            return launched;
        }
        mediaPlayerBridge_ = startMediaPlayerBridge();
        memoryPressure_ = platform::device::MemoryPressureMonitor::start({});
        auto webServer = factory() ? factory()->get<VNKWebServer>("webServer") : nullptr;
        letEmbeddedServerRead(webServer);
        letPeersReadSyncedCopies(factory() ? std::dynamic_pointer_cast<VNKNanoServerRequestHandler>(
                                                 factory()->get<VNKWebRequestHandler>("nanoServerRequestHandler"))
                                           : nullptr);
        if (announcePorts) {
            std::printf("Embedded media server port: %u\n", unsigned(VNKLocalPorts::shared().embeddedServer));
            std::printf("Local web server port: %u\n", unsigned(webServer ? webServer->port() : 0));
            std::fflush(stdout);
        }
        auto links = service("deepLinkManager").as<VNDeepLinkManager>();
        scheduleAfterLaunch(commandLine, links ? std::function<bool()>([links] { return links->activeServer() != nullptr; }) : nullptr);
        treeSignalKeeper_ = keepTreeSignal();
        return launched;
    }

private:
    // The relay points the embedded server's decisions on camera-roll videos at the local web
    // server ("http://localhost:<port>/:/cameraroll/video/info?uri=..."), which the embedded server
    // reads only from servers it is told of: it is told of this one at every start, whatever port
    // the start took.
    void letEmbeddedServerRead(const std::shared_ptr<VNKWebServer>& webServer) {
        if (!webServer) return;
        auto tell = [](uint16_t port) {
            if (port) vorn::server::setKnownDocumentServers({"http://localhost:" + std::to_string(port)});
        };
        tell(webServer->port());
        std::weak_ptr<VNKWebServer> weak = webServer;
        webServerStarted_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKWebServerDidStartNotification, webServer.get(), [weak, tell](const platform::foundation::Notification&) {
                if (auto strong = weak.lock()) tell(strong->port());
            });
    }

    // A player on another device is sent to the embedded server's own port for this device's
    // library files, synced copies among them: the embedded server serves those to a peer by the
    // relay's sharing rule, which it cannot read itself.
    static void letPeersReadSyncedCopies(const std::shared_ptr<VNKNanoServerRequestHandler>& relay) {
        std::weak_ptr<VNKNanoServerRequestHandler> weak = relay;
        vorn::server::setSyncedCopyReaders([weak](const std::string& peer) {
            auto strong = weak.lock();
            return strong && strong->sharesWithPeer(peer);
        });
    }

    std::shared_ptr<platform::dispatch::Timer> treeSignalKeeper_;
    platform::foundation::NotificationToken webServerStarted_;
    std::unique_ptr<platform::sessionbus::MediaPlayerBridge> mediaPlayerBridge_;
    // The system's memory warnings: the image cache's waiting disk writes are let go.
    std::unique_ptr<platform::device::MemoryPressureMonitor> memoryPressure_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::settleInheritedProcessState();
    CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr,
                     "%s\nUsage: VornMobile [--background] [--url <u>] [--shortcut <type>] [--push <json>] [--dump-ui[=text|json]]\n",
                     line.error.c_str());
        return 2;
    }
    // Before any thread: the launch's colour switch for the console, and the starter's database
    // path and the server's data root naming one file. A data root exported for the standalone
    // server is replaced: the kit seeds and syncs into the sandbox's library whatever it says.
    setenv("XcodeColors", "YES", 0);
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", platform::foundation::SandboxPaths::applicationSupportDirectory().c_str(), 1);
    // The embedded server reads its resources long after the app has moved into its Application
    // Support folder, where a relative path names nothing.
    if (const char* resources = std::getenv("VORN_MEDIA_SERVER_RESOURCES_DIR"); resources && *resources) {
        const std::string absolute = platform::foundation::SandboxPaths::absoluteFromLaunchDirectory(resources);
        setenv("VORN_MEDIA_SERVER_RESOURCES_DIR", absolute.c_str(), 1);
    }
    if (std::string failure; !platform::foundation::SandboxPaths::createContainerDirectories(&failure)) {
        std::fprintf(stderr, "Cannot make the app's folders under %s (%s)\n", platform::foundation::SandboxPaths::root().c_str(),
                     failure.c_str());
        return 1;
    }
    // Every store of the kit and the app keeps its state in memory and writes it back whole, and
    // the embedded server rotates its log as it starts: a second copy on the same sandbox would
    // write its older view over the running one's. A test host stores nothing.
    std::unique_ptr<platform::runtime::ProcessLock> sandboxClaim;
    std::unique_ptr<platform::runtime::ProcessLock> serverDataClaim;
    const char* injected = std::getenv("XCInjectBundle");
    if (!injected || !VNAppDelegate::isTestBundlePath(injected)) {
        const std::string lockPath = platform::foundation::SandboxPaths::root() + "/.VornMobile.lock";
        auto claim = platform::runtime::ProcessLock::acquire(lockPath);
        if (claim.heldElsewhere) {
            std::fprintf(stderr, "Not starting: another VornMobile%s runs on the sandbox %s (it holds %s)\n",
                         claim.holder.empty() ? "" : (" (process " + claim.holder + ")").c_str(),
                         platform::foundation::SandboxPaths::root().c_str(), lockPath.c_str());
            return 1;
        }
        // A lock that is there but may not be opened (another user's file, a link) leaves the
        // sandbox unclaimed: this copy and a second one would both run on it.
        if (claim.unopenable) {
            std::fprintf(stderr, "Not starting: the sandbox %s cannot be claimed: its lock %s cannot be taken (%s)\n",
                         platform::foundation::SandboxPaths::root().c_str(), lockPath.c_str(), claim.error.c_str());
            return 1;
        }
        sandboxClaim = std::move(claim.lock);
        // The embedded server's data folder too, as the standalone server claims its own: one
        // started there meanwhile (to look into the app's library) would rotate this one's log
        // away and write its own view of the preferences and the library over it.
        const std::string serverFolder = platform::foundation::SandboxPaths::applicationSupportDirectory() + "/Vorn Media Server/";
        std::error_code folderError;
        std::filesystem::create_directories(serverFolder, folderError);
        const std::string serverLockPath = serverFolder + vorn::server::dataFolderLockName;
        auto serverClaim = platform::runtime::ProcessLock::acquire(serverLockPath);
        if (serverClaim.heldElsewhere) {
            std::fprintf(stderr, "Not starting: another Vorn Media Server%s runs on the embedded server's data folder %s (it holds %s)\n",
                         serverClaim.holder.empty() ? "" : (" (process " + serverClaim.holder + ")").c_str(), serverFolder.c_str(),
                         serverLockPath.c_str());
            return 1;
        }
        if (serverClaim.unopenable) {
            std::fprintf(stderr, "Not starting: the embedded server's data folder %s cannot be claimed: its lock %s cannot be taken (%s)\n",
                         serverFolder.c_str(), serverLockPath.c_str(), serverClaim.error.c_str());
            return 1;
        }
        serverDataClaim = std::move(serverClaim.lock);
    }
    VNKLocalPorts ports;
    if (!portFromEnvironment("VORN_LOCAL_WEB_SERVER_PORT", ports.webServer) ||
        !portFromEnvironment("VORN_MEDIA_SERVER_PORT", ports.embeddedServer))
        return 2;
    // The local web server binds first and takes the port; the embedded server would then run
    // without a listener while its port line named the web server.
    if (ports.webServer != 0 && ports.webServer == ports.embeddedServer) {
        std::fprintf(stderr, "VORN_LOCAL_WEB_SERVER_PORT and VORN_MEDIA_SERVER_PORT name the same port %u: the two servers need one each\n",
                     unsigned(ports.webServer));
        return 2;
    }
    if (ports.embeddedServer == 0) {
        ports.embeddedServer = freeLoopbackPort();
    } else if (auto refusal = vorn::server::serverPortRefusal(ports.embeddedServer)) {
        if (refusal->inUse)
            std::fprintf(stderr, "The embedded media server's port %u is in use: another program listens on it (%s)\n",
                         unsigned(ports.embeddedServer), refusal->reason.c_str());
        else
            std::fprintf(stderr, "The embedded media server may not listen on its port %u (%s)\n", unsigned(ports.embeddedServer),
                         refusal->reason.c_str());
        return 1;
    }
    if (const char* bind = std::getenv("VORN_LOCAL_BIND_ADDRESS"); bind && *bind) ports.bindAddress = bind;
    // Discovery listens where the web server does: a copy kept to loopback stays there whole.
    auto& discovery = VornMobileAppDelegate::kitOptions.serverDiscovery;
    discovery.bindAddress = ports.bindAddress;
    if (!portFromEnvironment("VORN_SERVER_DISCOVERY_PORT", discovery.serverServicePort) ||
        !portFromEnvironment("VORN_PLAYER_DISCOVERY_PORT", discovery.playerServicePort))
        return 2;
    discovery.advertizerPort = discovery.serverServicePort;
    VNKLocalPorts::setShared(ports);
    vorn::server::setServerPort(std::to_string(ports.embeddedServer));
    // Before the kit's first database: SQLite takes the embedded server's configuration only then.
    vorn::server::configureSQLite();
    VNSManager::setServerEntryPoints(
        {[] { return vorn::server::serverMain(); }, [] { vorn::server::restartServer(); }, [] { return vorn::server::isServerRunning(); }});
    platform::runtime::Runtime::load();
    platform::device::DeviceProfile::fromEnvironment().apply();
    platform::device::Device::currentDevice()->setIdentifierForVendor(identifierForVendor());
    watchLifecycleSignals();
    // The tree alone on standard output: no port lines, no console log.
    VornMobileAppDelegate::announcePorts = !line.dumpFormat;
    VNAppDelegate::setConsoleLoggingEnabled(!line.dumpFormat);
    if (line.background) Application::sharedApplication()->enterBackground();
    VornMobileAppDelegate::commandLine = line;
    Application::registerDelegateClass("VNAppDelegate", [] { return vn::make<VornMobileAppDelegate>(); });
    int status = platform::foundation::ApplicationMain(argc, argv, "VNAppDelegate");
    if (status != 0) return status;
    // The app has terminated; the embedded server stops next and the signal watcher ends the
    // process once it has (or after 5 seconds). A server never queued (its library could not be
    // installed) would never say it has stopped.
    if (!vorn::server::isShuttingDown()) {
        vorn::server::requestServerStop();
        if (!VNSManager::hasQueuedServer()) platform::runtime::SignalWatcher::instance().finished();
        platform::runtime::SignalWatcher::instance().exitWhenFinished(std::chrono::seconds(5), nullptr);
    }
    for (;;) pause();
}
