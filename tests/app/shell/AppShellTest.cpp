// The app's launch on the whole kit in process (every outside address a loopback port nobody
// answers on), and the five app assemblies in the container beside the kit's thirteen.

#include "app/actions/VNContextMenuStubs.h"
#include "app/detail/VNDetailStubs.h"
#include "app/firstrun/VNFirstRunStorage.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/services/VNRelayNotice.h"
#include "app/shell/VNAnnouncementsViewController.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/shell/VNAppDelegate.h"
#include "app/shell/VNAppSettings.h"
#include "app/shell/VNAppViewController.h"
#include "app/shell/VNNavigationController.h"
#include "app/shell/VNRootViewController.h"
#include "app/ui-kit/VNSmallControls.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "app/ui-kit/VNViewUtilities.h"
#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/camera-upload/VNKAssetController.h"
#include "kit/content/VNKOnlinePlaylistController.h"
#include "kit/core/VNKKitAssemblies.h"
#include "kit/logging/VNKLogFormatter.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKLibrary.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/coordination/VNKLastPlayingStateController.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "platform/av/AudioSession.h"
#include "platform/base/Clock.h"
#include "platform/device/Device.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/CrashReporter.h"
#include "platform/log/RemoteSyslogSink.h"
#include "platform/log/RotatingFileSink.h"
#include "platform/runtime/Idioms.h"
#include "platform/security/Keychain.h"
#include "platform/testing/AppHarness.h"
#include "platform/ui/ViewTreeDump.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/kitfakes/LoopbackKitOptions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using platform::foundation::Value;
using platform::testing::AppHarness;

namespace {

// The harness makes this delegate by its registered class name, with no constructor arguments.
// What a test wants to vary therefore has to arrive through the static below or by overriding a
// virtual method of VNAppDelegate.
class TestAppDelegate : public VNAppDelegate {
public:
    // Set this before the harness is constructed. It is copied into the instance when the delegate
    // is made, so a later change has no effect on a delegate that already exists.
    static inline std::optional<std::string> nextInjectedBundle;
    std::optional<std::string> injectedBundle = nextInjectedBundle;
    // Same kit assemblies as the app, but built from loopback options, so a launch in a test
    // reaches no outside service.
    std::vector<std::shared_ptr<platform::di::Assembly>> kitAssemblies() override {
        return VNKAssembly::allAssemblies(kitfakes::loopbackKitAssemblyOptions());
    }
    std::optional<std::string> injectedBundlePath() const override { return injectedBundle; }
    // What the delegate's own launch made, before the launch notice reaches objects that earlier
    // launches in this process left behind.
    bool loadedWhenLaunchReturned = false;
    // Runs the real launch first and then samples the container. Asking the container after
    // harness.launch() returns would be too late, because by then leftovers of earlier launches
    // may have reacted to the launch notice and caused objects to be made.
    bool applicationDidFinishLaunchingWithOptions(platform::foundation::Application& application,
                                                  const platform::foundation::Dictionary& options) override {
        const bool launched = VNAppDelegate::applicationDidFinishLaunchingWithOptions(application, options);
        loadedWhenLaunchReturned = factory()->isLoaded();
        return launched;
    }
};

// Gives each test a sandbox folder, an in-memory keychain, fresh defaults and loopback ports.
// These are process-wide settings, so whatever SetUp installs, TearDown has to put back, or the
// next test in the process starts from this one's state.
class AppShellTest : public testing::Test {
protected:
    void SetUp() override {
        // Creating the nested folder creates the sandbox itself too, and it is no error if either
        // is already there.
        std::filesystem::create_directories(sandbox / "tmp");
        platform::foundation::SandboxPaths::setRoot(sandbox.string());
        platform::foundation::UserDefaults::resetStandardUserDefaults();
        // A new backend for each test: no secret is carried from one test to the next, and the
        // machine's own keychain is not touched.
        platform::security::Keychain::setDefaultBackend(std::make_shared<platform::security::InMemoryKeychainBackend>());
        // Must come before a test constructs its AppHarness, which looks the delegate up by this
        // name.
        platform::foundation::Application::registerDelegateClass("TestAppDelegate", [] { return vn::make<TestAppDelegate>(); });
        // The static outlives the test that set it. Without this reset, a bundle path left by the
        // test-host case would stop the launches of the tests that follow.
        TestAppDelegate::nextInjectedBundle.reset();
        // Nothing the launch opens listens beyond loopback or on a fixed port.
        VNKLocalPorts ports;
        ports.embeddedServer = vorn::test::closedPort();  // a TCP listener's port
        // Binding to port 0 lets the system pick a free port, so test processes running side by
        // side do not collide.
        ports.webServer = 0;
        ports.debugWebDAV = 0;
        ports.bindAddress = "127.0.0.1";
        VNKLocalPorts::setShared(ports);
    }
    void TearDown() override {
        // The launch's sinks leave with the test, the console and system log above all.
        auto& facility = platform::log::LogFacility::shared();
        // Flush before removing the sinks: lines still queued should reach the sinks they were
        // logged for, and the file sink writes into the sandbox that is deleted below.
        facility.flush();
        // The log facility is shared by the whole process. A sink left in it would go on receiving
        // the lines of later tests.
        for (const auto& sink : launchedSinks) facility.removeSink(sink);
        launchedSinks.clear();
        platform::log::CrashReporter::shared()->stop();
        // The empty block is run synchronously, so this waits for directory work queued ahead of
        // it before the sandbox goes away.
        VNKAssetController::dirScheduler()->sync([] {});
        // A null backend drops the in-memory one installed by SetUp.
        platform::security::Keychain::setDefaultBackend(nullptr);
        platform::foundation::UserDefaults::resetStandardUserDefaults();
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        // The kit's queues may still be writing temporary files there.
        std::error_code ignored;
        // The overload taking an error code does not throw, so a file written while the folder is
        // being removed cannot fail the test from its tear-down.
        std::filesystem::remove_all(sandbox, ignored);
    }

    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // which is why TearDown has to empty it.
    std::filesystem::path sandbox = std::filesystem::temp_directory_path() / ("vorn-app-shell-" + std::to_string(::getpid()));
    // Keeps the sinks a launch added, for the tear-down.
    void remember(const std::shared_ptr<TestAppDelegate>& delegate) {
        // Call this after the launch, since the launch is what fills the delegate's list. A test
        // that launches without calling it leaves its sinks in the process-wide facility.
        for (const auto& sink : delegate->addedLogSinks()) launchedSinks.push_back(sink);
    }
    // Shared ownership matters here: the harness is a local of the test body and is gone by the
    // time TearDown removes the sinks.
    std::vector<std::shared_ptr<platform::log::LogSink>> launchedSinks;
};

TEST_F(AppShellTest, LaunchAddsTheSinksInOrderAndBuildsTheWindowOnTheAppViewController) {
    // Made before the harness, so it also catches what is logged during the launch itself.
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(delegate);
    auto& c = *delegate->factory();
    EXPECT_FALSE(c.isLoaded());  // nothing made before the launch asks
    ASSERT_TRUE(harness.launch());
    EXPECT_FALSE(delegate->launchedAsTestHost());

    // Called right after the launch is known to have succeeded, so that a failing ASSERT further
    // down still leaves TearDown the list of sinks to remove.
    remember(delegate);
    // System log, console, crash reporter, file: in this order.
    auto added = delegate->addedLogSinks();
    // ASSERT rather than EXPECT, because the four indexed reads below would run past the end of a
    // shorter list.
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[0], c.get<platform::log::LogSink>("aslLogger"));
    EXPECT_EQ(added[1], c.get<platform::log::LogSink>("ttyLogger"));
    // The third sink belongs to the shared crash reporter. The other three come from the
    // container, and comparing pointers shows that the launch used the container's own instances.
    EXPECT_EQ(added[2], platform::log::CrashReporter::shared()->logSink());
    EXPECT_EQ(added[3], c.get<platform::log::LogSink>("fileLogger"));
    EXPECT_EQ(delegate->networkLogManager(), c.get<VNNetworkLogManager>("networkLogManager"));
    EXPECT_FALSE(delegate->networkLogManager()->isLogging());
    // The account service (here on loopback) counts as reachable from the launch on, so its
    // connection is tried instead of failing as offline.
    EXPECT_FALSE(c.get<VNKReachabilityManager>("reachabilityManager")->isOffline());

    // The window fills the screen, its root the container's app view controller, which the
    // player coordinator already holds.
    auto window = delegate->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isKeyWindow());
    auto root = c.get<VNAppViewController>("appViewController");
    ASSERT_TRUE(root);
    EXPECT_EQ(window->rootViewController(), root);
    auto bounds = platform::device::Screen::mainScreen()->bounds();
    EXPECT_EQ(window->frame(), (platform::ui::Rect{{0, 0}, {bounds.width, bounds.height}}));
    auto coordinator = delegate->service("playerCoordinator").as<VNAppPlaceholder>();
    ASSERT_TRUE(coordinator);
    // The placeholder keeps the arguments it was built with. Comparing pointers proves that the
    // coordinator got the very controller shown in the window and not a second one.
    EXPECT_EQ(coordinator->arguments().at(0).as<VNAppViewController>(), root);

    // The crash manager follows the account controller of step 9; the reporter runs.
    ASSERT_TRUE(delegate->crashReportingManager());
    EXPECT_TRUE(delegate->crashReportingManager()->accountController());
    EXPECT_TRUE(platform::log::CrashReporter::shared()->isStarted());

    // A 40-point status bar moves the window down by 20; back to 20 points it fills the screen.
    delegate->applicationWillChangeStatusBarFrame(*harness.application(), {{0, 0}, {bounds.width, 40}});
    // The window gives up what the bar takes beyond 20 points: 40 - 20 = 20, so its origin moves
    // to y = 20 and its height shrinks by the same 20, leaving the bottom edge where it was.
    EXPECT_EQ(window->frame(), (platform::ui::Rect{{0, 20}, {bounds.width, bounds.height - 20}}));
    delegate->applicationWillChangeStatusBarFrame(*harness.application(), {{0, 0}, {bounds.width, 20}});
    EXPECT_EQ(window->frame(), (platform::ui::Rect{{0, 0}, {bounds.width, bounds.height}}));
    EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(*harness.application(), window), 30u);
    // A null window is a valid question and gets the same answer as the app's window.
    EXPECT_EQ(delegate->applicationSupportedInterfaceOrientationsForWindow(*harness.application(), nullptr), 30u);

    // The file sink writes basic lines under Library/Logs, never a token whole.
    VN_LOG_INFO("Request to https://127.0.0.1/library?X-Vorn-Token=sekrit0123456789 finished");
    // Two flushes are needed, in this order: the facility first hands its queued messages to the
    // sinks, then the file sink writes out what it holds. Reading the folder earlier could miss
    // the line.
    platform::log::LogFacility::shared().flush();
    // The container registers the logger under the general LogSink type, so it is cast back to
    // reach the file sink's own flush.
    std::static_pointer_cast<platform::log::RotatingFileSink>(c.get<platform::log::LogSink>("fileLogger"))->flush();
    std::string logged;
    // Reads whatever files the folder holds, so the check depends neither on the log file's name
    // nor on whether the sink has rotated.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "Library" / "Logs")) {
        std::ifstream in(entry.path());
        logged += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(logged.find("finished"), std::string::npos);
    // Taken together with the check above: the line was written, so the token is absent because it
    // was masked and not because nothing was logged.
    EXPECT_EQ(logged.find("sekrit0123456789"), std::string::npos);
    EXPECT_EQ(log.count("sekrit0123456789"), 1u);  // the raw message, before any formatter
}

// Time is driven by hand: 14.9 seconds must log nothing, and the next 0.1 completes the 15 and
// must log once. Each later return to the foreground adds exactly one more line.
TEST_F(AppShellTest, SyncsFifteenSecondsAfterLaunchAndAtEveryReturnToTheForeground) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // The manual clock has to be in place before the launch, because the launch schedules its
    // delayed sync on the clock current at that moment.
    platform::dispatch::ScopedClock scoped(clock);
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    ASSERT_TRUE(harness.launch());
    remember(harness.delegateAs<TestAppDelegate>());
    const std::string line = "Syncing in response to application launch or foreground event";
    EXPECT_EQ(log.count(line), 0u);
    clock->advance(14.9);
    // Runs the main loop for a moment of real time, so that a timer firing too early has the
    // chance to log. Without this the zero below would prove nothing.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(log.count(line), 0u);
    clock->advance(0.1);
    // The advanced timer's work is done by the main loop, so the loop is pumped until the line
    // appears.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return log.count(line) == 1; }));
    harness.background();
    harness.foreground();
    // No pumping here: the line has to be logged by the time foreground() returns.
    EXPECT_EQ(log.count(line), 2u);
    harness.background();
    harness.foreground();
    EXPECT_EQ(log.count(line), 3u);
}

TEST_F(AppShellTest, ABackgroundLaunchSaysSoAndStillRunsEveryStep) {
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    // Must precede the launch, so that the delegate finds the application already in the
    // background when it looks at the state.
    harness.application()->enterBackground();
    ASSERT_TRUE(harness.launch());
    remember(harness.delegateAs<TestAppDelegate>());
    EXPECT_EQ(log.count("Application is launching in the background."), 1u);
    // A window exists even though nothing is on screen yet: the background launch takes no
    // shortcut around building the interface.
    EXPECT_TRUE(harness.delegateAs<TestAppDelegate>()->window());
}

TEST_F(AppShellTest, TheLaunchMakesTheAudioSessionAmbient) {
    auto session = platform::av::AudioSession::sharedInstance();
    // The session and its history are shared by the process, so earlier launches may have left
    // entries. If two are there already, this launch's first entry is history[2].
    const size_t before = session->categoryHistory().size();
    AppHarness harness("TestAppDelegate");
    ASSERT_TRUE(harness.launch());
    remember(harness.delegateAs<TestAppDelegate>());
    auto history = session->categoryHistory();
    // Also guards the indexed read below, which would be out of range if the launch had added no
    // entry.
    ASSERT_GT(history.size(), before) << "the launch never set the audio session's category";
    EXPECT_EQ(history[before], platform::av::AudioSessionCategoryAmbient);
}

TEST_F(AppShellTest, AnXctestBundleStopsTheLaunchBeforeAnythingIsMade) {
    // Set before the harness is constructed, because the delegate copies the value when it is
    // made.
    TestAppDelegate::nextInjectedBundle = "/x/T.xctest";
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    // The launch still reports success; stopping for a test host is not a failed launch.
    ASSERT_TRUE(harness.launch());
    EXPECT_TRUE(delegate->launchedAsTestHost());
    // Uses the value sampled inside the launch method. Asking the factory here could show objects
    // made afterwards by others reacting to the launch notice.
    EXPECT_FALSE(delegate->loadedWhenLaunchReturned);
    EXPECT_FALSE(delegate->window());
    // With no sinks added there is nothing to remember for the tear-down.
    EXPECT_TRUE(delegate->addedLogSinks().empty());
}

TEST(AppDelegate, OnlyThePathExtensionXctestNamesATestBundle) {
    // What counts is the text after the last dot of the last path component, compared with case. A
    // bare "xctest" is a name without an extension, "/x.xctest/T" has it on a folder, and the
    // empty path has none.
    for (auto [path, test] : std::vector<std::pair<std::string, bool>>{{"/x/T.xctest", true},
                                                                       {"T.xctest", true},
                                                                       {"/x/T.xctestx", false},
                                                                       {"xctest", false},
                                                                       {"/x/xctest", false},
                                                                       {"/x/T.XCTEST", false},
                                                                       {"/x.xctest/T", false},
                                                                       {"", false}}) {
        EXPECT_EQ(VNAppDelegate::isTestBundlePath(path), test) << path;
    }
}

// Follows one setting through its three appearances: the metrics property, the key path that the
// delegate accepts, and the stored key in the settings.
TEST_F(AppShellTest, FirstRunIsInTheMetricsDefaultsUntilItCompletesAndIsStoredUnderItsOldName) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    auto engine = delegate->factory()->get<VNKMetricsEngine>("metricsEngine");
    ASSERT_TRUE(engine);
    EXPECT_TRUE(delegate->defaultPropertiesForMetricsEngine(*engine)->objectForKey("firstRun").boolValue());
    delegate->setObjectForSettingWithKeyPath(Value(true), VNSettingKeyPathFirstRunComplete);
    // After completion the property is absent, not false, so the test asks for nil. Code that
    // reads this dictionary has to take a missing entry to mean that the first run is over.
    EXPECT_TRUE(delegate->defaultPropertiesForMetricsEngine(*engine)->objectForKey("firstRun").isNil());
    // Stored device-wide under the name older releases used.
    auto settings = delegate->factory()->get<VNKAppSettings>("appSettings");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->boolForKey("kFirstRunShownKey", false));
    // The key path is translated on its way to storage, not stored as a second copy. Were both
    // present, the two could drift apart.
    EXPECT_TRUE(settings->objectForKey(VNSettingKeyPathFirstRunComplete, false).isNil());
}

// Thirteen kit assemblies and five app assemblies make the eighteen. No launch is needed, since
// the test looks at definitions and not at the objects they would make.
TEST(AppAssemblies, FiveAssembliesInOrderWithKeysUniqueOverAllEighteen) {
    auto app = VNVornAssembly::allAssemblies();
    std::vector<std::string> names;
    for (const auto& a : app) names.push_back(a->assemblyName());
    // The comparison includes the order, so moving an assembly within the list fails here as well
    // as adding or dropping one.
    EXPECT_EQ(names, (std::vector<std::string>{"VNVornAssembly", "VNVornKitRequirementsAssembly", "VNAppLoggingComponentAssembly",
                                               "VNViewControllerAssembly", "VNViewModelAssembly"}));
    auto assemblies = VNKAssembly::allAssemblies();
    assemblies.insert(assemblies.end(), app.begin(), app.end());
    ASSERT_EQ(assemblies.size(), 18u);
    size_t defined = 0;
    for (const auto& a : assemblies) {
        // A fresh registry for each assembly counts its definitions on its own, before keys can
        // meet those of another assembly.
        platform::di::Registry registry;
        a->registerDefinitions(registry);
        defined += registry.definitions().size();
    }
    vorn::test::LogCapture log;
    auto container = platform::di::Container::create(assemblies);
    // The container keeps one entry per key. If two assemblies of three definitions shared a key,
    // the sum would be 6 but the container would hold 5, and the comparison would fail.
    EXPECT_EQ(container->keys().size(), defined);
    // The log names the clash that the count can only hint at, so both are checked.
    EXPECT_EQ(log.count("is defined twice"), 0u);
}

// The log formatters the app's logging assembly takes from the kit's, bare.
class BareFormatterAssembly : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "BareFormatterAssembly"; }
    void registerDefinitions(platform::di::Registry& r) override {
        // These two keys let the logging assembly be tested without the rest of the kit. Being
        // prototypes, the formatters are made anew for each request.
        for (const char* key : {"fullLogFormatter", "basicLogFormatter"})
            r.define<VNKLogFormatter>(key).scope(platform::di::Scope::Prototype).initializer([](platform::di::Container&) {
                // Both collaborators are null: the tests using this assembly look at the remote
                // sink's settings and not at formatted text.
                return std::make_shared<VNKLogFormatter>(nullptr, nullptr);
            });
    }
};

// The remote log service's port from the environment: a value that is not a port is named in
// the log and the service's own port used, never port 0 (nothing sent) or the digits before junk.
TEST_F(AppShellTest, TheRemoteSyslogPortVariableIsReadStrictly) {
    // A null value stands for the variable being unset. The last member tells whether the log must
    // name the rejected value.
    struct Case {
        const char* value;
        uint16_t port;
        bool named;
    };
    const uint16_t fallback = VNRemoteSyslogDefaultPort;
    // Unset and empty both mean the default, with no complaint. 65535 is the largest port and
    // 65536 is one too many; the twenty nines do not even fit 64 bits. A sign, a leading space or
    // trailing letters are refused, although common number parsers would accept them.
    for (const Case& c : {Case{nullptr, fallback, false}, Case{"", fallback, false}, Case{"514", 514, false}, Case{"65535", 65535, false},
                          Case{"80x", fallback, true}, Case{"abc", fallback, true}, Case{"-1", fallback, true},
                          Case{"+514", fallback, true}, Case{" 514", fallback, true}, Case{"0", fallback, true},
                          Case{"65536", fallback, true}, Case{"99999999999999999999", fallback, true}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // In place before the container makes the sink, because the variable is read at that
        // point. It is undone at the end of each round.
        vorn::test::ScopedEnv variable("VORN_REMOTE_SYSLOG_PORT", c.value);
        vorn::test::LogCapture log;
        // A new container for each case, so that the sink's definition runs again and reads the
        // new value.
        auto container =
            platform::di::Container::create({std::make_shared<VNAppLoggingComponentAssembly>(), std::make_shared<BareFormatterAssembly>()});
        auto sink = container->get<platform::log::RemoteSyslogSink>("remoteSyslogLogger");
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->port(), c.port);
        // The expected line quotes the offending value, which shows that the whole text is
        // reported and not just the digits that could be read. In the accepted cases the count
        // must be zero.
        EXPECT_EQ(log.count(std::string("VORN_REMOTE_SYSLOG_PORT is not a port number: \"") + (c.value ? c.value : "") + "\""),
                  c.named ? 1u : 0u);
    }
    // The shared sink outlives this test, so its port goes back to the default for those that
    // follow.
    platform::log::RemoteSyslogSink::shared()->setPort(VNRemoteSyslogDefaultPort);
}

// The remote log service's trust anchors named by a relative path are the launch folder's: the
// sink reads them at each connection, after the app has moved into its Application Support.
TEST_F(AppShellTest, TheRemoteSyslogTrustAnchorsNamedByARelativePathAreTheLaunchFolders) {
    std::filesystem::create_directories(sandbox / "anchors");
    vorn::test::TestCertificates pki((sandbox / "anchors").string());
    ASSERT_TRUE(pki.ok());
    // Kept so that the folder can be restored: the working directory belongs to the whole process.
    const auto launch = std::filesystem::current_path();
    // Deep enough that the path's climb out of the launch folder ends in it, not at the root.
    auto elsewhere = sandbox / "Library" / "Application Support";
    // Suppose the launch folder is /a/b and the anchors path is ../../tmp/s/root. From a shallow
    // folder the surplus ".." would stop at the root and find the real file by luck. With a/b
    // appended here, the climb ends inside Application Support, where no such file exists, so
    // resolving against the wrong folder is noticed.
    for (const auto& part : launch.relative_path()) elsewhere /= part;
    std::filesystem::create_directories(elsewhere);
    vorn::test::ScopedEnv anchors("VORN_REMOTE_SYSLOG_CA", std::filesystem::relative(pki.rootPath(), launch).c_str());
    vorn::test::ScopedEnv host("VORN_REMOTE_SYSLOG_HOST", "127.0.0.1");
    // A port with no listener makes the connection fail quickly and without any service, and that
    // failed attempt is the event the test waits for.
    vorn::test::ScopedEnv port("VORN_REMOTE_SYSLOG_PORT", std::to_string(vorn::test::closedPort()).c_str());
    auto container =
        platform::di::Container::create({std::make_shared<VNAppLoggingComponentAssembly>(), std::make_shared<BareFormatterAssembly>()});
    // The sink has to be made while the launch folder is still current, since that is the folder
    // the relative path refers to.
    auto sink = container->get<platform::log::RemoteSyslogSink>("remoteSyslogLogger");
    ASSERT_TRUE(sink);
    // From here until the folder is restored no ASSERT may be used: it would return early and
    // leave the process in a folder that TearDown deletes.
    std::filesystem::current_path(elsewhere);
    vorn::test::LogCapture log;
    // The counter runs on for the life of the sink, so the test compares against its present value
    // and not against zero.
    const uint64_t failedBefore = sink->failedAttempts();
    platform::log::LogFacility::shared().addSink(sink);
    platform::log::LogFacility::shared().log(platform::log::LogFlagInfo, "to the service", __FILE__, __func__, __LINE__);
    // The attempt is made away from this thread, so the count is polled every 10 milliseconds. The
    // loop ends as soon as it moves, and after 20 seconds at the latest, so a sink that does
    // nothing fails the test and does not hang it.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         sink->failedAttempts() == failedBefore && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Removed before pending work is cancelled, so that no new message can start another attempt
    // in between.
    platform::log::LogFacility::shared().removeSink(sink);
    sink->cancelPending();
    std::filesystem::current_path(launch);
    // Delivers queued messages to the capture before it is counted; otherwise a complaint still on
    // its way would go unnoticed.
    platform::log::LogFacility::shared().flush();
    // The closed port refuses the connection; the anchors were read.
    EXPECT_GT(sink->failedAttempts(), failedBefore);
    EXPECT_EQ(log.count("cannot read trust anchors"), 0u);
    // The sink may be used again in this process, so the anchors, host and port set through the
    // environment are taken back.
    sink->setExtraTrustAnchorsFile("");
    sink->setHost(VNRemoteSyslogDefaultHost);
    sink->setPort(VNRemoteSyslogDefaultPort);
}

// Checks the wiring in the launched app: first the scope of selected keys, then whether objects
// that should share a collaborator hold the same instance.
TEST_F(AppShellTest, EachAppKeyHasItsClassScopeAndCollaborators) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    auto& c = *delegate->factory();
    using platform::di::Scope;
    // The scope decides who shares an object. Turning a singleton into a prototype here would
    // still build, but its users would silently stop sharing state.
    EXPECT_EQ(c.scopeOf("appViewController"), Scope::LazySingleton);
    EXPECT_EQ(c.scopeOf("metadataPresenter"), Scope::Singleton);
    EXPECT_EQ(c.scopeOf("contextMenuPresenter"), Scope::ObjectGraph);
    EXPECT_EQ(c.scopeOf("navigationMenuPresenter"), Scope::Prototype);
    EXPECT_EQ(c.scopeOf("crashReportingManager"), Scope::ObjectGraph);
    EXPECT_EQ(c.scopeOf("networkLogManager"), Scope::Singleton);
    EXPECT_EQ(c.scopeOf("toastNotificationManager"), Scope::Singleton);

    EXPECT_EQ(c.instance("metadataPresenter"), c.instance("metadataPresenter"));
    auto menu1 = c.get<VNContextMenuPresenter>("contextMenuPresenter");
    auto menu2 = c.get<VNContextMenuPresenter>("contextMenuPresenter");
    ASSERT_TRUE(menu1 && menu2);
    // An object-graph scope shares within one request to the container. These are two separate
    // requests, so two menus result.
    EXPECT_NE(menu1, menu2);
    // Both menus share the one metadata presenter.
    EXPECT_EQ(menu1->initializerArguments().at(0), c.instance("metadataPresenter"));

    // Screens and presenters that show toasts share the app's one manager.
    auto toasts = c.get<VNToastNotificationManager>("toastNotificationManager");
    ASSERT_TRUE(toasts);
    auto underflow = c.get<VNAppPlaceholder>("bufferUnderflowAlertPresenter");
    ASSERT_TRUE(underflow);
    EXPECT_EQ(underflow->arguments().at(0), c.instance("toastNotificationManager"));

    // The kit makes the real last-playing state, once, with the app's settings and no provider manager.
    auto lastPlaying = c.get<VNKLastPlayingStateController>("lastPlayingStateController");
    ASSERT_TRUE(lastPlaying);
    EXPECT_EQ(lastPlaying, c.get<VNKLastPlayingStateController>("lastPlayingStateController"));
    EXPECT_EQ(lastPlaying->appSettings(), c.get<VNKAppSettings>("appSettings"));
    // No provider manager is a supported setup, so code in this controller must cope with null
    // here.
    EXPECT_FALSE(lastPlaying->contentProviderManager());

    // The current user's storage, no group, wherever a row names "the storage controller".
    for (auto [key, index] :
         std::vector<std::pair<std::string, size_t>>{{"selectedTabStore", 0}, {"serverClaimManager", 3}, {"playerCoordinator", 9}}) {
        SCOPED_TRACE(key);
        auto made = c.get<VNAppPlaceholder>(key);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->arguments().at(index)) << key;
    }
    // The relay notice is made for each check, about the server it is given; the container is
    // handed over as the provider hub.
    auto alert = c.get<VNRelayPlaybackAlert>("relayPlaybackAlertWithServer:", {Value()});
    ASSERT_TRUE(alert);
    EXPECT_TRUE(c.get<VNRelayMonitor>("relayMonitor"));
    // Argument 4 of the metadata presenter is the container seen as the provider hub, which is
    // used below to ask for lists and loaders.
    auto hub = c.get<VNAppPlaceholder>("metadataPresenter")->arguments().at(4).as<AppProviderHub>();
    ASSERT_TRUE(hub);
    // The account's lists are the kit's own controllers over the one cloud.
    auto watchLater = hub->watchLaterController().as<VNKWatchLaterController>();
    ASSERT_TRUE(watchLater);
    auto user = vn::make<VNKUser>();
    // The container takes runtime arguments as Value, so the user is first cast to the base object
    // type. The check below shows that the same user comes out again, not a copy.
    auto recommendations = c.get<VNKRecommendationController>("recommendationControllerWithUser:",
                                                              {Value(std::static_pointer_cast<platform::runtime::Object>(user))});
    ASSERT_TRUE(recommendations);
    EXPECT_EQ(recommendations->user(), user);
    // Season screens opened one after the other keep their view mode in one store.
    const std::string season =
        "seasonInfoViewControllerWithViewModels:initialIndex:contentController:serverManager:settingsViewModelFactory:";
    // One value for each of the five colon-ended parts of the key, in the key's order: the models,
    // the initial index, then three collaborators left nil.
    const platform::di::Arguments seasonArguments{Value(platform::foundation::Array{}), Value(int64_t(0)), Value(), Value(), Value()};
    auto season1 = c.get<VNSeasonInfoViewController>(season, seasonArguments);
    auto season2 = c.get<VNSeasonInfoViewController>(season, seasonArguments);
    ASSERT_TRUE(season1 && season2);
    // Argument 0 is supplied by the container and is not among the five passed in, so it is the
    // same store for both screens although nothing in the calls connects them.
    auto store = season1->initializerArgument<VNKKeyValueStore>(0);
    ASSERT_TRUE(store);
    EXPECT_EQ(season2->initializerArgument<VNKKeyValueStore>(0), store);
    // A recommendation loader is made for the address it is asked about.
    const std::string address = "https://127.0.0.1/recommendations/1";
    auto loader = hub->recommendationLoaderWithURLString(address).as<VNAppPlaceholder>();
    ASSERT_TRUE(loader);
    ASSERT_EQ(loader->arguments().size(), 2u);
    auto given = loader->arguments()[1].as<Value>();
    // The address travels as a Value inside the argument list, hence the two steps of unwrapping
    // before it can be compared.
    ASSERT_TRUE(given);
    EXPECT_EQ(given->stringValue(), address);
}

}  // namespace

// The device's notification token goes with requests to the account service (device type 3)
// only; servers and other devices never see it, and nothing is sent before a token exists.
TEST_F(AppShellTest, TheNotificationTokenHeaderGoesOnlyToTheAccountService) {
    // Overrides the token getter, so the header rule can be tested without a launch or a
    // registration for pushes.
    struct TokenDelegate : TestAppDelegate {
        std::optional<std::string> token;
        std::optional<std::string> remoteNotificationDeviceToken() const override { return token; }
    };
    // A minimal device whose type is chosen by the test. Identifier and kind stay the same, so the
    // type is the one thing about it that differs between cases.
    struct Device : VNKConnectionDevice {
        explicit Device(int64_t type) : type(type) {}
        std::string connectionDeviceIdentifier() const override { return "device-1"; }
        int64_t connectionDeviceKind() const override { return 1; }
        int64_t connectionDeviceType() const override { return type; }
        int64_t type;
    };
    auto delegate = vn::make<TokenDelegate>();
    struct Case {
        int64_t deviceType;
        std::optional<std::string> token;
        bool carriesHeader;
    };
    // The first three cases hold the token fixed and vary the device; the last keeps the account
    // service and takes the token away. Both conditions must hold for the header to be sent.
    const Case cases[] = {
        {3, "device-token-1", true}, {1, "device-token-1", false}, {2, "device-token-1", false}, {3, std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceType);
        delegate->token = c.token;
        auto device = std::make_shared<Device>(c.deviceType);
        auto descriptor =
            VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability::Any, "127.0.0.1", 32400, std::nullopt, false);
        // The device is given to the connection at construction, so each case needs a connection
        // of its own.
        auto connection = std::make_shared<VNKVornServerConnection>(vn::make<VNKReachabilityManager>(), device, descriptor);
        VNKHTTPRequestSerializer serializer(nullptr, connection);
        auto headers = delegate->headersForHTTPRequestSerializer(serializer);
        // Without a header to add, the delegate returns no dictionary at all, not an empty one.
        EXPECT_EQ(headers.has_value(), c.carriesHeader);
        if (headers) {
            EXPECT_EQ(headers->objectForKey("X-Vorn-Device-Notification-Token").stringValue(), "device-token-1");
        }
    }
}

// Requests are serialized on the kit's own queues, and the serializer asks the delegate for the
// push token header there: while the launch keeps its services and after the platform hands over
// a token, a request thread reads what the main thread writes (ThreadSanitizer tells).
TEST_F(AppShellTest, RequestThreadsReadThePushTokenWhileTheLaunchKeepsServicesAndTheTokenArrives) {
    struct AccountDevice : VNKConnectionDevice {
        std::string connectionDeviceIdentifier() const override { return "account-service"; }
        int64_t connectionDeviceKind() const override { return 1; }
        int64_t connectionDeviceType() const override { return 3; }
    };
    auto descriptor = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, "127.0.0.1", 32400, std::nullopt, false);
    auto device = std::make_shared<AccountDevice>();
    auto connection = std::make_shared<VNKVornServerConnection>(vn::make<VNKReachabilityManager>(), device, descriptor);
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    // Atomic because the main thread sets it while the request threads read it.
    std::atomic<bool> stop{false};
    std::vector<std::thread> requests;
    // The threads start before the launch, so their reads overlap with the launch storing its
    // services as well as with the tokens that arrive later.
    for (int t = 0; t < 2; ++t) {
        requests.emplace_back([&] {
            // Each thread has its own serializer, which leaves the delegate as the shared object
            // under test.
            VNKHTTPRequestSerializer serializer(nullptr, connection);
            // The cap bounds the work should the launch take very long; normally the flag ends the
            // loop.
            for (int i = 0; i < 5000000 && !stop; ++i) {
                // The result is dropped on purpose. The header may be absent or carry an older
                // token at this moment, and the read itself is what matters.
                delegate->headersForHTTPRequestSerializer(serializer);
            }
        });
    }
    // The outcome is kept and asserted after the join. An ASSERT here would return while the
    // threads are still joinable, and destroying a joinable std::thread terminates the process.
    const bool launched = harness.launch();
    if (launched) {
        remember(delegate);
        std::vector<uint8_t> bytes(32, 0x5c);
        for (int round = 0; round < 20; ++round) {
            // Changing the first byte makes each round's token different, so a new string is
            // written while the others read.
            bytes[0] = uint8_t(round);
            delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*harness.application(),
                                                                                  platform::foundation::Data(bytes));
        }
    }
    stop = true;
    // Joined before the locals that the threads captured by reference go out of scope.
    for (auto& thread : requests) thread.join();
    ASSERT_TRUE(launched);
    VNKHTTPRequestSerializer serializer(nullptr, connection);
    auto headers = delegate->headersForHTTPRequestSerializer(serializer);
    ASSERT_TRUE(headers);
    // The last round is 19, which is 0x13, and the following byte is 0x5c, so the token begins
    // "135c". It also shows that the latest token won.
    EXPECT_EQ(headers->objectForKey("X-Vorn-Device-Notification-Token").stringValue().substr(0, 4), "135c");
}

// What the platform reports of pushes reaches the launched app's remote-notification manager:
// the token it keeps for the account service, and payloads routed through its handlers.
TEST_F(AppShellTest, ThePlatformsPushCallbacksReachTheRemoteNotificationManager) {
    using platform::foundation::BackgroundFetchResult;
    using platform::foundation::Dictionary;
    vorn::test::LogCapture log;
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    auto& application = *harness.application();

    delegate->applicationDidRegisterUserNotificationSettings(application, Dictionary{});
    EXPECT_EQ(log.count("Registered user notification settings"), 1u);

    std::vector<uint8_t> bytes(32, 0x0a);
    bytes[0] = 0xff;
    delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, platform::foundation::Data(bytes));
    // Two lower-case hex digits for each byte, so 32 bytes give 64 characters. The 0x0a bytes
    // check that the leading zero is kept: "0a", not "a".
    std::string expected = "ff";
    for (int i = 1; i < 32; ++i) expected += "0a";
    EXPECT_EQ(delegate->remoteNotificationDeviceToken(), expected);
    delegate->applicationDidFailToRegisterForRemoteNotificationsWithError(application, "no push service");
    EXPECT_EQ(log.count("Failed to register for remote notifications with error: no push service"), 1u);
    // A failed registration is logged but does not erase the token received before.
    EXPECT_EQ(delegate->remoteNotificationDeviceToken(), expected);

    const std::string syncLine = "Starting sync in response to a remote notification";
    std::vector<BackgroundFetchResult> results;
    // Records results in the order they arrive. They are compared directly after the calls, so the
    // handler has to be called before each delegate method returns.
    auto record = [&](BackgroundFetchResult result) { results.push_back(result); };
    delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(application, Dictionary{{"action", Value("syncJobProcessing")}},
                                                                            record);
    delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(application, Dictionary{{"action", Value("other")}}, record);
    // The sync action answers with new data. The unknown action answers with no data, but it still
    // answers: a payload nobody handles must complete as well.
    EXPECT_EQ(results, (std::vector<BackgroundFetchResult>{BackgroundFetchResult::NewData, BackgroundFetchResult::NoData}));
    EXPECT_EQ(log.count(syncLine), 1u);
    // The older callback comes without a completion handler.
    delegate->applicationDidReceiveRemoteNotification(application, Dictionary{{"action", Value("syncItemCompleted")}});
    EXPECT_EQ(log.count(syncLine), 2u);
    // The sync handler is asked first: a payload that also carries a recommendation only syncs,
    // and one that carries only the recommendation still reaches the cloud events.
    const std::string recommendationLine = "no recommendation loader to open a recommended item";
    // The shape of a recommendation push: the alert's loc-key marks it as one. It is used twice
    // below, with and without a sync action beside it.
    const Value recommendation(Dictionary{{"alert", Value(Dictionary{{"loc-key", Value("PN_REC")}})}});
    // Cleared so that the comparison at the end covers just the two payloads that follow.
    results.clear();
    delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        application, Dictionary{{"action", Value("syncItemCompleted")}, {"aps", recommendation}, {"url", Value("https://example.test/r")}},
        record);
    EXPECT_EQ(log.count(syncLine), 3u);
    EXPECT_EQ(log.count(recommendationLine), 0u);
    delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(application, Dictionary{{"aps", recommendation}}, record);
    EXPECT_EQ(log.count(syncLine), 3u);
    // The payload carries no url, and the log line shows that it nevertheless got as far as the
    // recommendation handler.
    EXPECT_EQ(log.count(recommendationLine), 1u);
    EXPECT_EQ(results, (std::vector<BackgroundFetchResult>{BackgroundFetchResult::NewData, BackgroundFetchResult::NewData}));

    bool completed = false;
    delegate->applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(application, "open", Dictionary{},
                                                                                          [&] { completed = true; });
    // The completion must be called even though the action comes with an empty payload.
    EXPECT_TRUE(completed);
    EXPECT_EQ(log.count("Handle action open for remote notification"), 1u);
}

TEST_F(AppShellTest, TheLaunchedWindowHoldsTheRootAndMainStackAndItsMenuButtonTogglesTheMenu) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    // Lets work that the launch posted to the main loop run before the view tree is examined.
    harness.pump();
    // This fresh device's first run is over before the menu is reached.
    {
        // The first-run view lies over the whole app and would receive the tap meant for the menu
        // button, so the flow is ended and its view waited for until it has left the tree.
        auto app = delegate->factory()->get<VNAppViewController>("appViewController");
        ASSERT_TRUE(app && app->firstRunContainerView());
        auto overlay = app->firstRunContainerView();
        auto flow = std::dynamic_pointer_cast<platform::ui::NavigationController>(app->childViewControllers().back());
        ASSERT_TRUE(flow && vn_firstRunCoordinator(*flow));
        vn_firstRunCoordinator(*flow)->completedFirstRun();
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return !overlay->superview(); }));
    }
    auto window = delegate->window();
    ASSERT_TRUE(window);
    auto dump = nlohmann::json::parse(platform::ui::dumpViewTreeJSON({window}));
    // Searched as text with the quotes included, so that a name matches as a whole string and not
    // as part of a longer one.
    const std::string text = dump.dump();
    for (const char* expected :
         {"\"VNAppViewController\"", "\"VNRootViewController\"", "\"VNNavigationController\"", "\"placeholder.text\""})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << platform::ui::dumpViewTreeText({window});

    // The menu button as the dump shows it, tapped where it lies in the window.
    std::function<const nlohmann::json*(const nlohmann::json&)> findMenu = [&](const nlohmann::json& node) -> const nlohmann::json* {
        // Depth-first search that returns the first match. The pointer leads into the dump, so the
        // dump has to outlive it; std::function is what lets the lambda call itself.
        if (node.is_object() && node.value("id", "") == "navMenu") return &node;
        if (node.is_object() || node.is_array())
            for (const auto& child : node)
                if (auto found = findMenu(child)) return found;
        return nullptr;
    };
    auto menu = findMenu(dump);
    ASSERT_TRUE(menu) << platform::ui::dumpViewTreeText({window});
    auto frame = (*menu)["frame"];
    // The frame is listed as x, y, width, height. A button at [10, 20, 44, 44] is tapped at 10 +
    // 22 = 32, 20 + 22 = 42.
    platform::ui::Point center{frame[0].get<double>() + frame[2].get<double>() / 2, frame[1].get<double>() + frame[3].get<double>() / 2};
    // Going through the hit test, not straight to the button, also proves that nothing lies on top
    // of it and that the touch ends at a control.
    auto hit = std::dynamic_pointer_cast<platform::ui::Control>(window->hitTest(center));
    ASSERT_TRUE(hit);
    hit->sendActionsForControlEvents(platform::ui::ControlEventTouchDown | platform::ui::ControlEventTouchUpInside);

    auto app = delegate->factory()->get<VNAppViewController>("appViewController");
    ASSERT_TRUE(app && app->rootViewController());
    EXPECT_EQ(app->rootViewController()->navigationMenuPresenter()->calls.back(), "toggleNavigationMenu");
}

namespace {

// The content is derived from the title, so a test can foresee the detail text: "Old news" gives
// "Old news in full". Leaving out the url makes an announcement with no link to follow.
std::shared_ptr<VNKAnnouncement> announcement(const std::string& iden, const std::string& title, bool read,
                                              std::optional<std::string> url = std::nullopt) {
    auto made = vn::make<VNKAnnouncement>();
    made->iden = iden;
    made->title = title;
    made->content = title + " in full";
    made->read = read;
    made->url = std::move(url);
    return made;
}

// Goes by the visible rows, so the result depends on the table's height. A row without the
// expected cell or label appears as "?", which fails the comparison readably and does not crash.
std::vector<std::string> shownTitles(platform::ui::TableView& table) {
    std::vector<std::string> titles;
    for (const auto& path : table.indexPathsForVisibleRows()) {
        auto cell = std::dynamic_pointer_cast<VNAnnouncementTableViewCell>(table.cellForRowAtIndexPath(path));
        titles.push_back(cell && cell->titleLabel ? cell->titleLabel->text().value_or("") : "?");
    }
    return titles;
}

}  // namespace

// The announcements button of the launched app presents the list the container makes; the rows
// on screen are read at once, and the list follows the manager's updates.
TEST_F(AppShellTest, TheAnnouncementsButtonPresentsTheListAndItsShownRowsAreRead) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    harness.pump();
    auto& c = *delegate->factory();
    auto manager = c.get<VNKAnnouncementsManager>("announcementsManager");
    auto navigation = c.get<VNNavigationController>("mainNavigationController");
    ASSERT_TRUE(manager && navigation);
    manager->setAnnouncements({announcement("1", "New player", false, "https://127.0.0.1/news"), announcement("2", "Old news", true),
                               announcement("3", "Tips", false)});
    // The first and the third are unread. This is the starting point for the count after the list
    // has been shown.
    EXPECT_EQ(manager->numberOfUnreadAnnouncements(), 2u);

    vorn::test::LogCapture log;
    auto item = navigation->announcementsBarButtonItem();
    // An empty action could not be called, so this is asserted before the tap.
    ASSERT_TRUE(item->tapAction);
    item->tapAction();
    auto presented = std::dynamic_pointer_cast<platform::ui::NavigationController>(navigation->presentedViewController());
    ASSERT_TRUE(presented) << "the list comes wrapped in a navigation controller";
    ASSERT_FALSE(presented->viewControllers().empty());
    auto screen = std::dynamic_pointer_cast<VNAnnouncementsViewController>(presented->viewControllers().front());
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(screen->title(), "Announcements");
    EXPECT_EQ(table->frame().origin.y, 2);
    // Limits the list to its first two rows, so that the third announcement stays off screen and
    // must remain unread.
    table->setFrame({0, 2, 320, 160 * 2});  // room for two rows
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(shownTitles(*table), (std::vector<std::string>{"New player", "Old news"}));
    // The first row was shown unread and is read now; the third has not been on screen.
    EXPECT_EQ(manager->numberOfUnreadAnnouncements(), 1u);
    EXPECT_FALSE(manager->announcements()[2]->isRead());

    auto first = std::dynamic_pointer_cast<VNAnnouncementTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    auto second = std::dynamic_pointer_cast<VNAnnouncementTableViewCell>(table->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->moreInfoLabel->text(), "More info") << "a link to follow";
    // The gap above the label goes together with its text: 8 with a link and 0 without, so a row
    // without a link keeps no empty space.
    EXPECT_EQ(first->moreInfoLabelTopConstraint->constant, 8);
    EXPECT_FALSE(second->moreInfoLabel->text());
    EXPECT_EQ(second->moreInfoLabelTopConstraint->constant, 0);
    EXPECT_EQ(second->iconImageViewWidthConstraint->constant, 0) << "no image, no room for one";
    EXPECT_EQ(second->detailLabel->text(), "Old news in full");
    EXPECT_TRUE(second->unreadBadgeImageView->isHidden());

    // A new list replaces the shown one.
    manager->setAnnouncements({announcement("4", "Fresh", false)});
    // There is no reloadData() here: the screen has to notice the manager's change by itself.
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(shownTitles(*table), (std::vector<std::string>{"Fresh"}));

    // Out-of-range and missing announcements are reported, never followed.
    auto model = screen->viewModel();
    // The list now has one entry, so index 1 is the first one past the end. The result is null and
    // a line in the log.
    EXPECT_FALSE(model->announcementAtIndex(1));
    EXPECT_FALSE(model->viewModelForAnnouncement(nullptr));
    EXPECT_EQ(log.count("index < self.announcements.count"), 1u);
    EXPECT_EQ(log.count("not satisfying: announcement"), 1u);
}

// A fresh device shows the first run over the whole app until the flow reports its end; then it
// is stored as seen (one notice, however often told) and fades away, and the app below answers.
TEST_F(AppShellTest, AFreshDeviceShowsTheFirstRunOverEverythingUntilItIsOver) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // Installed before the launch so that the fade runs on the manual clock and can be looked at
    // halfway.
    platform::dispatch::ScopedClock scoped(clock);
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    harness.pump();
    auto& c = *delegate->factory();
    auto app = c.get<VNAppViewController>("appViewController");
    auto storage = c.get<VNFirstRunStorage>("firstRunStorage");
    ASSERT_TRUE(app && storage);
    EXPECT_FALSE(storage->hasFirstRunBeenShown());
    auto container = app->firstRunContainerView();
    ASSERT_TRUE(container);
    // Later subviews are drawn above earlier ones, so being last means being on top.
    EXPECT_EQ(app->view()->subviews().back(), container) << "above the content, the mini player and its shadow";
    EXPECT_EQ(container->frame(), app->view()->bounds());

    auto flow = std::dynamic_pointer_cast<platform::ui::NavigationController>(app->childViewControllers().back());
    ASSERT_TRUE(flow);
    auto coordinator = vn_firstRunCoordinator(*flow);
    ASSERT_TRUE(coordinator) << "the flow's stack keeps its coordinator";
    // The coordinator reports the end of the flow to the app view controller, which then removes
    // the overlay.
    EXPECT_EQ(coordinator->firstRunDelegate(), app);
    auto welcome = std::dynamic_pointer_cast<VNOldFirstRunWelcomeViewController>(flow->topViewController());
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->taglineLabel->text(), "Your media. Everywhere.");
    EXPECT_EQ(welcome->signupButton->titleForState(platform::ui::ControlStateNormal), "SIGN UP");
    auto middle = app->view()->bounds();
    // The centre of the screen is tested. The overlay itself or a view inside it may answer, but
    // nothing from the app underneath.
    auto hit = app->view()->hitTest({middle.size.width / 2, middle.size.height / 2});
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit == container || hit->isDescendantOfView(*container)) << "nothing below takes a touch";

    int finished = 0;
    // Counts the notices from here on; the counter is captured by reference and read after each
    // step below.
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNFirstRunStorageFirstRunFinished, nullptr, [&](const platform::foundation::Notification&) { ++finished; });
    welcome->signupButton->sendActionsForControlEvents(platform::ui::ControlEventTouchUpInside);
    EXPECT_TRUE(storage->hasFirstRunBeenShown()) << "the only way on leaves the first run";
    EXPECT_EQ(finished, 1);
    // The alpha already has its final value while the animation is running, so it cannot tell
    // whether the fade is over. The checks after the clock moves look at the superview.
    EXPECT_EQ(container->alpha(), 0) << "fading out";
    EXPECT_TRUE(app->firstRunContainerView()) << "until the fade is over";
    // Moves the manual clock to the end of the fade; the removal is then done by the main loop,
    // hence the pumping.
    clock->advance(0.25);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !container->superview(); }));
    EXPECT_FALSE(vn_firstRunCoordinator(*flow)) << "the stack lets its coordinator go";
    EXPECT_FALSE(flow->parentViewController());
    // Telling the storage a second time must change nothing, so the count of notices stays at 1.
    storage->headsUpFirstRunShown();
    EXPECT_EQ(finished, 1) << "the notice is posted once";
}

namespace {

// A server's source whose library sections answer one library at once.
class OneLibrarySource : public VNKServerContentSource {
public:
    // Overrides the one request method, so whatever container is asked for, the answer is a single
    // library called "Movies".
    VN_CLASS(OneLibrarySource, VNKServerContentSource)
    OneLibrarySource() : VNKServerContentSource({}) {}
    std::string identifier() const override { return "one-library"; }
    std::optional<std::string> name() const override { return "Den"; }
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string&, const std::string&, const platform::foundation::Dictionary*, RequestModifier,
        ContainerCompletion completion) override {
        auto library = VNKLibrary::create();
        library->setTitle("Movies");
        auto container = vn::make<VNKLibrariesContainer>();
        container->setChildren(std::vector<VNKModelPtr>{library});
        // Completes before the method returns, and with no task to hand back. Callers have to be
        // ready for both: an answer inside the call and a null task.
        if (completion) completion(nullptr, container, nullptr);
        return nullptr;
    }
};

// A screen with the capabilities' defaults.
class StackScreen : public platform::ui::ViewController, public VNViewController {
    // Adds nothing to VNViewController, so what the screen ends up with was given to it by the
    // root.
    VN_CLASS(StackScreen, ViewController)
};

}  // namespace

// In the launched app the screens of the main stack reach a sync controller of their own, and a
// reachable server's libraries reach the side menu.
TEST_F(AppShellTest, TheRootGivesScreensSyncControllersAndTheMenuTheServersLibraries) {
    AppHarness harness("TestAppDelegate");
    auto delegate = harness.delegateAs<TestAppDelegate>();
    ASSERT_TRUE(harness.launch());
    remember(delegate);
    harness.pump();
    auto app = delegate->factory()->get<VNAppViewController>("appViewController");
    ASSERT_TRUE(app && app->rootViewController());
    auto root = app->rootViewController();

    auto source = std::make_shared<OneLibrarySource>();
    // The root asks this function for the current source. The lambda holds the source by shared
    // pointer, which keeps it alive for as long as the function is set.
    root->selectedContentSource = [source] { return source; };
    // Calls the monitor's callback directly, as if the source had just come online. It follows the
    // line above, so that the root finds the same source selected when it reacts.
    root->contentSourceSelectionMonitorSelectedContentSourceStateDidChange(*root->contentSourceSelectionMonitor(), source, nullptr,
                                                                           VNKDeviceState::Online);
    auto screen = vn::make<StackScreen>();
    root->mainNavigationController()->pushViewController(screen, false);
    // The push is not animated and nothing is pumped, so the sync controller has to be there as
    // soon as the push returns.
    EXPECT_TRUE(screen->syncController()) << "a screen of the main stack has no sync controller";

    auto presenter = root->navigationMenuPresenter();
    // The libraries may reach the menu through the main loop, so it is pumped until one arrives.
    // Asserting this also makes the front() below valid.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return presenter->lastLibraries.size() == 1; })) << "the menu never heard of the libraries";
    auto library = std::dynamic_pointer_cast<VNKLibrary>(presenter->lastLibraries.front());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->title(), "Movies");
}
