// VornMobile launched the ways the system launches it: with a link of either scheme, with the
// search quick action, and in the background. The device has been through its first run and
// chose its own embedded server (both stored in the sandbox as the app stores them), so what a
// link asks for reaches that server's log, and what the quick action shows is in the window tree.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/ServerProcessSupport.h"
#include "tests/support/WithoutFileRights.h"

#include "platform/base/FileContents.h"
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vornmobile;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// The client identifier an earlier release left in the defaults, which the app keeps: the
// embedded server's identifier is known before the launch.
const std::string kDeviceIdentifier = "5E1D0A7B-2C4F-4A8E-9B3D-6F0E1A2B3C4D";

void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void writeArchive(const std::string& path, const Dictionary& values) {
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(values));
    ASSERT_TRUE(data);
    writeFile(path, data->toString());
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Where the side menu sits and whether it can be seen, from one window tree.
struct MenuState {
    bool found = false;
    double x = 0;
    double alpha = 1;
    bool open() const { return found && x < 375 && alpha > 0; }
    bool closed() const { return found && x >= 375; }
};

MenuState menuIn(const std::string& tree) {
    static const std::regex line(R"(View \((-?[0-9.]+),[^)]*\) id=navMenu(?: alpha=([0-9.]+))? controller=VNNavigationMenuViewController)");
    MenuState state;
    std::smatch match;
    if (!std::regex_search(tree, match, line)) return state;
    state.found = true;
    state.x = std::stod(match[1]);
    if (match[2].matched) state.alpha = std::stod(match[2]);
    return state;
}

class VornMobileLaunch : public ::testing::Test {
protected:
    void TearDown() override { end(); }

    // SIGTERM, and the app's clean end.
    void end() {
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << app_->errors();
        app_.reset();
    }
    // A device out of the box, for the next case of a table.
    void replaceDevice() {
        end();
        sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-launch");
    }

    // A device that has (or has not) been through its first run and whose server is its own.
    void seedDevice(bool firstRunComplete) {
        const std::string support = sandbox_->path + "/Library/Application Support";
        writeFile(sandbox_->path + "/Library/Preferences/com.vornapp.vorn.json", "{\"ZQDeviceIdentifier\":\"" + kDeviceIdentifier + "\"}");
        writeArchive(support + "/_Global/Settings", Dictionary{{"kFirstRunShownKey", Value(firstRunComplete)}});
        writeArchive(support + "/_NoAccount/Server", Dictionary{{"preferredDeviceIdentifier", Value(kDeviceIdentifier)},
                                                                {"preferredDeviceConnectionSelectionOptions", Value(int64_t(0))}});
    }

    void launch(std::vector<std::string> arguments) {
        mediaPort_ = vorn::test::closedPort();
        const uint16_t webPort = vorn::test::closedPort();
        ASSERT_NE(mediaPort_, webPort);
        app_ = std::make_unique<AppProcess>(sandbox_->path, mediaPort_, webPort, std::move(arguments));
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app_->errors();
    }

    std::string serverLog() const {
        return vorn::test::readWholeFile(sandbox_->path + "/Library/Application Support/Vorn Media Server/Logs/Vorn Media Server.log");
    }
    // The embedded server was asked for exactly this path (the kit adds its own query).
    bool serverWasAskedFor(const std::string& path) const {
        const std::string log = serverLog();
        return log.find("] GET " + path + "?") != std::string::npos || log.find("] GET " + path + " ") != std::string::npos;
    }
    ::testing::AssertionResult waitForEmbeddedConnection() { return app_->reachesEmbeddedServer(); }

    // The window tree as SIGHUP prints it now. The app writes a tree in one go, but a read racing
    // that write may see only its first lines (the menu and the home screen cut off): a tree is
    // whole once the next one has begun, so two are asked for and the first taken. The embedded
    // server ignores the signal as it starts and the app takes it back within a second, so the
    // signal is repeated until heard.
    std::string windowTree() {
        const auto treeStarts = [](const std::string& errors) {
            std::vector<size_t> starts;
            for (size_t at = errors.find("\nWindow ("); at != std::string::npos; at = errors.find("\nWindow (", at + 1))
                starts.push_back(at + 1);
            return starts;
        };
        const size_t before = treeStarts(app_->errors()).size();
        std::string errors;
        std::vector<size_t> starts(before);
        for (int attempt = 0; attempt < 40 && starts.size() < before + 2; ++attempt) {
            const size_t heard = starts.size();
            app_->signal(SIGHUP);
            waitUntil(
                [&] {
                    errors = app_->errors();
                    starts = treeStarts(errors);
                    return starts.size() > heard;
                },
                std::chrono::seconds(1));
        }
        if (starts.size() < before + 2) return std::string();
        const size_t last = starts[starts.size() - 2];
        return errors.substr(last, starts.back() - last);
    }

    std::unique_ptr<vorn::test::TempDir> sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-launch");
    std::unique_ptr<AppProcess> app_;
    uint16_t mediaPort_ = 0;
};

TEST_F(VornMobileLaunch, ALinkOfEitherSchemeAsksTheSelectedServerForTheItemItNames) {
    struct Case {
        const char* url;
        const char* requested;
    };
    for (const Case& c :
         {Case{"vornextension://preplay/library/metadata/7", "/library/metadata/7"},
          // Schemes know no case.
          Case{"VornExtension://play/library/metadata/9/children", "/library/metadata/9/children"},
          Case{"vorn://preplay?metadataKey=%2Flibrary%2Fmetadata%2F8&metadataType=1", "/library/metadata/8"},
          // This device's own server, named by its identifier: it is not among the listed servers.
          Case{"vorn://play?metadataKey=%2Flibrary%2Fmetadata%2F6&server=5E1D0A7B-2C4F-4A8E-9B3D-6F0E1A2B3C4D", "/library/metadata/6"}}) {
        SCOPED_TRACE(c.url);
        replaceDevice();
        seedDevice(true);
        launch({"--url", c.url});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitUntil([&] { return serverWasAskedFor(c.requested); }, std::chrono::seconds(30))) << serverLog() << "\n"
                                                                                                         << app_->errors();
    }
}

TEST_F(VornMobileLaunch, ALinkToAPathThatIsNotAnItemIsRefusedUnrequested) {
    struct Case {
        const char* url;
        const char* notRequested;
    };
    // The app lists the server's sections on its own at every launch: only the link's path
    // tells whether the link was followed.
    for (const Case& c : {Case{"vornextension://preplay/library/sections/1/all", "/library/sections/1/all"},
                          Case{"vorn://preplay?metadataKey=%2Flibrary%2Fmetadata%2F7%2F..%2F..%2F..%2F%3A%2Fprefs", "/:/prefs"},
                          Case{"vornextension://play/library/metadata/7%3FX-Vorn-Token=stolen", "X-Vorn-Token=stolen"}}) {
        SCOPED_TRACE(c.url);
        replaceDevice();
        seedDevice(true);
        launch({"--url", c.url});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(app_->waitForError("ignoring a link to a path that is not an item", std::chrono::seconds(30))) << app_->errors();
        EXPECT_EQ(serverLog().find(c.notRequested), std::string::npos) << serverLog();
        EXPECT_FALSE(serverWasAskedFor("/library/metadata/7")) << serverLog();
    }
}

// Links and the quick action ask a first run that is not over for nothing: both are dropped
// for good rather than kept for later.
TEST_F(VornMobileLaunch, DuringTheFirstRunNeitherALinkNorTheQuickActionIsTaken) {
    seedDevice(false);
    launch({"--url", "vornextension://preplay/library/metadata/7", "--shortcut", "com.vornapp.search"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForEmbeddedConnection());
    std::string tree = windowTree();
    EXPECT_NE(tree.find("Your media. Everywhere."), std::string::npos) << tree;
    // What a taken link asks for follows the server's connection at once; the quick action's
    // menu would be on its way in. Neither comes within a couple of seconds.
    EXPECT_FALSE(waitUntil([&] { return serverWasAskedFor("/library/metadata/7"); }, std::chrono::seconds(2))) << serverLog();
    tree = windowTree();
    EXPECT_TRUE(menuIn(tree).closed()) << tree;
}

TEST_F(VornMobileLaunch, TheSearchQuickActionOpensTheSideMenuAndLeavesItOpen) {
    seedDevice(true);
    launch({"--shortcut", "com.vornapp.search"});
    ASSERT_FALSE(HasFatalFailure());
    // The action waits for the server's connection; the home screen arrives at the same moment,
    // and the menu's hide that brings must not close the menu the action opened after it.
    std::string tree;
    ASSERT_TRUE(waitUntil(
        [&] {
            tree = windowTree();
            const MenuState menu = menuIn(tree);
            return menu.found && menu.x < 375;
        },
        std::chrono::seconds(30)))
        << tree << app_->errors();
    // The menu's moves take half a second: it is still open and visible well after both ended.
    const auto settled = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < settled) {
        tree = windowTree();
        ASSERT_TRUE(menuIn(tree).open()) << tree;
    }
    EXPECT_NE(tree.find("VNVornSearchBar"), std::string::npos) << tree;
}

// A push the system delivers reaches the app's push handlers: a sync job's payload starts a sync.
TEST_F(VornMobileLaunch, ASyncJobPushStartsASync) {
    seedDevice(true);
    launch({"--background", "--push", R"({"action":"syncJobProcessing","aps":{"content-available":1}})"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(app_->waitForError("Starting sync in response to a remote notification", std::chrono::seconds(30))) << app_->errors();
}

TEST(VornMobileLaunchOptions, APushThatIsNotAJSONObjectIsRefused) {
    vorn::test::TempDir sandbox("vorn-mobile-push-usage");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {"--push", "[1,2]"});
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2);
    EXPECT_NE(app.errors().find("--push needs a JSON object"), std::string::npos) << app.errors();
}

// An option that takes a value given twice would drop the first value without a word (a link
// never opened, a push never delivered): the launch is refused with the option's name, as
// another option it cannot take would be.
TEST(VornMobileLaunchOptions, AnOptionGivenTwiceIsRefused) {
    const std::vector<std::vector<std::string>> lines = {{"--url", "vorn://a", "--url", "vorn://b"},
                                                         {"--shortcut", "com.vornapp.search", "--shortcut", "other"},
                                                         {"--push", "{}", "--push", "{\"action\":\"syncJobProcessing\"}"},
                                                         {"--dump-ui=text", "--dump-ui=json"}};
    for (const auto& arguments : lines) {
        SCOPED_TRACE(arguments[0]);
        vorn::test::TempDir sandbox("vorn-mobile-twice");
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), arguments);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2) << app.errors();
        const std::string option = arguments[0].substr(0, arguments[0].find('='));
        EXPECT_NE(app.errors().find(option + " given twice"), std::string::npos) << app.errors();
        EXPECT_NE(app.errors().find("Usage: VornMobile"), std::string::npos) << app.errors();
    }
}

// A port variable that is not a port stops the launch with its name and value: the default in
// its place would put a server where the user did not ask and give no sign of it.
TEST(VornMobileLaunchOptions, APortVariableThatIsNotAPortIsRefused) {
    for (const char* variable : {"VORN_LOCAL_WEB_SERVER_PORT", "VORN_MEDIA_SERVER_PORT"}) {
        for (const char* value : {"80x", "abc", "-1", "+80", " 8080", "70000", "65536", "99999999999999999999"}) {
            SCOPED_TRACE(std::string(variable) + "=" + value);
            vorn::test::TempDir sandbox("vorn-mobile-port-variable");
            AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {std::string(variable) + "=" + value});
            EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2) << app.errors();
            EXPECT_NE(app.errors().find(std::string(variable) + " is not a port number: \"" + value + "\""), std::string::npos)
                << app.errors();
        }
    }
}

// Both servers on one port cannot be: the web server would take it and the embedded server run
// without a listener, its port line naming the web server. The launch stops and says so.
TEST(VornMobileLaunchOptions, OnePortForBothServersIsRefused) {
    vorn::test::TempDir sandbox("vorn-mobile-one-port");
    const uint16_t port = vorn::test::closedPort();
    AppProcess app(sandbox.path, port, port);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2) << app.errors();
    EXPECT_NE(app.errors().find("name the same port " + std::to_string(port)), std::string::npos) << app.errors();
    EXPECT_EQ(app.allOutput(std::chrono::seconds(5)).find("server port:"), std::string::npos);
}

// A sandbox whose folders cannot be made stops the launch with the folder and the reason.
TEST(VornMobileLaunchOptions, ASandboxWhoseFoldersCannotBeMadeIsRefusedWithTheReason) {
    {
        vorn::test::TempDir sandbox("vorn-mobile-library-file");
        std::ofstream(sandbox.path + "/Library") << "not a folder";
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 1) << app.errors();
        EXPECT_NE(app.errors().find("Cannot make the app's folders under " + sandbox.path + " (" + sandbox.path + "/Library/"),
                  std::string::npos)
            << app.errors();
        EXPECT_NE(app.errors().find("Not a directory)"), std::string::npos) << app.errors();
    }
    vorn::test::TempDir sandbox("vorn-mobile-sandbox-rights");
    if (!vorn::test::permissionsAreEnforced(sandbox.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    // The app's standard error goes to a file in the sandbox, opened before the app runs: made
    // now, while the folder can still be written, it can be opened by a user that is not root too.
    std::ofstream(sandbox.path + "/app-stderr.txt");
    ASSERT_EQ(::chmod(sandbox.path.c_str(), 0555), 0);
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {}, true);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 1) << app.errors();
    EXPECT_NE(app.errors().find("Permission denied)"), std::string::npos) << app.errors();
    ASSERT_EQ(::chmod(sandbox.path.c_str(), 0755), 0);
}

// A vendor identifier the app may not read (its permissions) is kept: made anew over it, the app
// would be a new client for good, and the server it chose would not know it again.
TEST(VornMobileLaunchOptions, AVendorIdentifierThatMayNotBeReadIsKept) {
    vorn::test::TempDir sandbox("vorn-mobile-vendor-rights");
    if (!vorn::test::permissionsAreEnforced(sandbox.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    const std::string path = sandbox.path + "/.identifierForVendor";
    const std::string identifier = "0C7A3B8E-5D1F-4A2B-9E6C-7F8A9B0C1D2E";
    std::ofstream(path) << identifier;
    vorn::test::giveToUnprivilegedUser(sandbox.path);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    {
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {}, true);
        EXPECT_TRUE(app.waitForError("Application did become active", std::chrono::seconds(60))) << app.errors();
        EXPECT_NE(app.errors().find("The vendor identifier at " + path + " may not be read"), std::string::npos) << app.errors();
        app.signal(SIGINT);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(platform::readFileContents(path).value_or(""), identifier);
}

// Nor is one whose read fails for another reason than its absence (an I/O error, no descriptor
// left; here a link that resolves to no file): the next launch that reads it keeps the client.
TEST(VornMobileLaunchOptions, AVendorIdentifierThatCannotBeReadIsNotMadeAnew) {
    vorn::test::TempDir sandbox("vorn-mobile-vendor-unreadable");
    const std::string path = sandbox.path + "/.identifierForVendor";
    ASSERT_EQ(::symlink(".identifierForVendor", path.c_str()), 0);
    {
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
        EXPECT_TRUE(app.waitForError("Application did become active", std::chrono::seconds(60))) << app.errors();
        app.signal(SIGINT);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
}

// Nor is one behind a link that leads to no file for now (a disk not mounted): made anew, it would
// take the link's place, and the app would be a new client once the disk is back.
TEST(VornMobileLaunchOptions, AVendorIdentifierBehindALinkToNoFileIsNotMadeAnew) {
    vorn::test::TempDir sandbox("vorn-mobile-vendor-link");
    const std::string path = sandbox.path + "/.identifierForVendor";
    ASSERT_EQ(::symlink((sandbox.path + "/unmounted/identifier").c_str(), path.c_str()), 0);
    {
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
        EXPECT_TRUE(app.waitForError("Application did become active", std::chrono::seconds(60))) << app.errors();
        EXPECT_NE(app.errors().find("The vendor identifier at " + path + " is a link to no file"), std::string::npos) << app.errors();
        app.signal(SIGINT);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
}

// A data root exported for the standalone server, as its instructions show, is not the app's: the
// embedded server keeps to the sandbox, where the kit seeded the library it reads and syncs into,
// and leaves that folder (perhaps a running standalone server's) alone.
TEST(VornMobileLaunchOptions, TheEmbeddedServerKeepsToTheSandboxWhateverDataRootIsExported) {
    vorn::test::TempDir sandbox("vorn-mobile-data-root");
    vorn::test::TempDir exported("vorn-mobile-exported-data-root");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {},
                   {"VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR=" + exported.path});
    ASSERT_TRUE(app.reachesEmbeddedServer());
    EXPECT_TRUE(std::filesystem::is_empty(exported.path));
    EXPECT_TRUE(std::filesystem::exists(sandbox.path + "/Library/Application Support/Vorn Media Server/Preferences.dat"));
    app.signal(SIGINT);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
}

// The embedded server's resources named by a relative path are those of the folder the app
// started in: the server reads them long after the app has moved into its Application Support.
TEST(VornMobileLaunchOptions, TheEmbeddedServerFindsResourcesNamedByARelativePath) {
    vorn::test::TempDir sandbox("vorn-mobile-relative-resources");
    const uint16_t mediaPort = vorn::test::closedPort();
    const std::string relative = std::filesystem::relative(VORN_SERVER_RESOURCES_DIR).string();
    ASSERT_FALSE(relative.empty() || relative.front() == '/');
    AppProcess app(sandbox.path, mediaPort, vorn::test::closedPort(), {}, {"VORN_MEDIA_SERVER_RESOURCES_DIR=" + relative});
    ASSERT_TRUE(app.reachesEmbeddedServer());
    EXPECT_EQ(vorn::test::exchange("127.0.0.1", mediaPort, "GET", "/favicon.ico").status, 200);
    app.signal(SIGINT);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    EXPECT_EQ(vorn::test::readWholeFile(sandbox.path + "/Library/Application Support/Vorn Media Server/Logs/Vorn Media Server.log")
                  .find("unable to enumerate message files"),
              std::string::npos);
}

// The embedded server's data folder is claimed as the standalone server claims its own: one
// started on it (to look into the app's library) would rotate the running server's log away and
// write its own view of the preferences and the library over it. Whichever comes second is
// turned away before it touches anything.
TEST(VornMobileLaunchOptions, AStandaloneServerAndTheAppNeverShareTheEmbeddedServersDataFolder) {
    vorn::test::TempDir sandbox("vorn-mobile-shared-data");
    const std::string dataRoot = sandbox.path + "/Library/Application Support";
    const std::string standaloneErrors = sandbox.path + "/standalone-stderr.txt";
    {
        AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
        ASSERT_TRUE(app.reachesEmbeddedServer());
        vorn::test::ServerProcess standalone(dataRoot, VORN_SERVER_RESOURCES_DIR, 0, standaloneErrors);
        EXPECT_EQ(standalone.waitForExit(), 1);
        EXPECT_NE(vorn::test::readWholeFile(standaloneErrors).find("Not starting: another Vorn Media Server"), std::string::npos)
            << vorn::test::readWholeFile(standaloneErrors);
        app.signal(SIGINT);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    }
    vorn::test::ServerProcess standalone(dataRoot, VORN_SERVER_RESOURCES_DIR, 0, standaloneErrors);
    ASSERT_TRUE(standalone.waitForLog("Starting HTTP server")) << vorn::test::readWholeFile(standaloneErrors);
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 1) << app.errors();
    EXPECT_NE(app.errors().find("Not starting: another Vorn Media Server"), std::string::npos) << app.errors();
    standalone.signal(SIGTERM);
    EXPECT_EQ(standalone.waitForExit(), 0);
}

// Without the seed library no embedded server ever runs: a stop signal ends the app as promptly
// as with one, instead of waiting out the bound it gives a running server to finish.
TEST(VornMobileLaunchOptions, WithoutItsSeedLibraryAStopSignalEndsItAtOnce) {
    vorn::test::TempDir sandbox("vorn-mobile-no-seed");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {"VORN_RESOURCES_DIR="});
    ASSERT_TRUE(app.waitForError("Application did become active", std::chrono::seconds(60))) << app.errors();
    EXPECT_NE(app.errors().find("The seed library database is missing"), std::string::npos) << app.errors();
    const auto start = Clock::now();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    // Well below the 5 s a running server is given, with room for a loaded machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

// A console whose reader went away (a pipe to `head`) ends no app, also one whose embedded server
// never started (which ignores SIGPIPE once it runs): the app's next console lines fail unread,
// and it goes on to the background and ends as ever.
TEST(VornMobileLaunchOptions, AConsoleWhoseReaderWentAwayEndsNoApp) {
    vorn::test::TempDir sandbox("vorn-mobile-no-reader");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {"VORN_RESOURCES_DIR="});
    ASSERT_TRUE(app.waitForError("Application did become active", std::chrono::seconds(60))) << app.errors();
    app.closeOutput();
    app.signal(SIGUSR1);
    EXPECT_TRUE(app.waitForError("Application did enter background")) << app.errors();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
}

TEST_F(VornMobileLaunch, InTheBackgroundItServesWithoutBecomingActiveAndEndsOnTerm) {
    launch({"--background"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(app_->waitForError("Application is launching in the background.")) << app_->errors();
    EXPECT_EQ(firstAnswer(mediaPort_, "/identity").status, 200) << app_->errors();
    EXPECT_NE(windowTree().find("controller=VNAppViewController"), std::string::npos) << app_->errors();
    EXPECT_EQ(app_->errors().find("Application did become active"), std::string::npos) << app_->errors();
    // The user opens it: it comes to the foreground as any app the system woke.
    app_->signal(SIGUSR2);
    EXPECT_TRUE(app_->waitForError("Application did become active")) << app_->errors();
}

// The client identifier is kept under the device's vendor identifier: a second launch of the
// same installation is the same client (and so finds the server it chose under that name).
TEST_F(VornMobileLaunch, IsTheSameClientAtEveryLaunch) {
    std::vector<std::string> identifiers;
    for (int run = 0; run < 2; ++run) {
        launch({});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(app_->waitForError("Client Identifier: ")) << app_->errors();
        const std::string errors = app_->errors();
        const size_t at = errors.find("Client Identifier: ") + std::string("Client Identifier: ").size();
        identifiers.push_back(errors.substr(at, errors.find('\n', at) - at));
        end();
    }
    ASSERT_EQ(identifiers.size(), 2u);
    EXPECT_EQ(identifiers[0].size(), 36u) << identifiers[0];
    EXPECT_EQ(identifiers[0], identifiers[1]);
}

}  // namespace
