// VornMobile as a user starts it: a child process on a fresh sandbox, both servers on loopback
// ports free at test time, signals for the app's lifecycle, and the window tree on request; and
// as a companion player, told by a controller to play a film from a media server of its own.

#include "tests/app/shell/VornMobileProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/WithoutFileRights.h"

#include "platform/foundation/XMLDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vornmobile;

// The local addresses of the UDP sockets a process holds, as "a.b.c.d:port".
std::vector<std::string> udpAddressesOf(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> addresses;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (field.size() < 10 || std::find(inodes.begin(), inodes.end(), field[9]) == inodes.end()) continue;
        const auto& local = field[1];  // the address in host order as hex, a colon, the port as hex
        in_addr address{static_cast<in_addr_t>(std::stoul(local.substr(0, 8), nullptr, 16))};
        addresses.push_back(std::string(inet_ntoa(address)) + ":" + std::to_string(std::stoul(local.substr(9), nullptr, 16)));
    }
    return addresses;
}

// Run beside other copies, as the tests run, discovery stays on loopback and off the app's ports.
TEST(VornMobileProcess, DiscoveryListensOnLoopbackPortsOfItsOwn) {
    vorn::test::TempDir sandbox("vorn-mobile");
    const uint16_t webPort = vorn::test::closedPort();
    AppProcess app(sandbox.path, vorn::test::closedPort(), webPort);
    ASSERT_TRUE(app.lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app.errors();
    std::vector<std::string> addresses;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Each look waits for one answer of the app, so that the finders have had their turn.
    for (int look = 0; look < 2000 && addresses.size() < 2 && Clock::now() < deadline; ++look) {
        addresses = udpAddressesOf(app.pid());
        if (addresses.size() < 2) vorn::test::exchange("127.0.0.1", webPort, "GET", "/identity");
    }
    ASSERT_GE(addresses.size(), 2u) << "the finders listen for answers";
    for (const auto& address : addresses) {
        EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
        for (int fixed : {32412, 32413, 32414, 32415}) EXPECT_NE(address, "127.0.0.1:" + std::to_string(fixed));
    }
}

TEST(VornMobileProcess, LaunchesBothServersFollowsTheLifecycleSignalsAndExitsOnTerm) {
    vorn::test::TempDir sandbox("vorn-mobile");
    uint16_t mediaPort = vorn::test::closedPort();
    uint16_t webPort = vorn::test::closedPort();
    ASSERT_NE(mediaPort, webPort);
    AppProcess app(sandbox.path, mediaPort, webPort);

    EXPECT_EQ(app.lineStartingWith("Embedded media server port:", std::chrono::seconds(60)),
              "Embedded media server port: " + std::to_string(mediaPort))
        << app.errors();
    EXPECT_EQ(app.lineStartingWith("Local web server port:", std::chrono::seconds(5)), "Local web server port: " + std::to_string(webPort))
        << app.errors();

    auto identity = firstAnswer(mediaPort, "/identity");
    EXPECT_EQ(identity.status, 200) << app.errors();
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.path + "/Library/Application Support/Vorn Media Server/Plug-in Support/Databases/"
                                                                "com.vornapp.plugins.library.db"));
    // A fresh sandbox gets the folders every app container starts with.
    for (const char* folder : {"/Documents", "/Library/Caches", "/Library/Preferences", "/tmp"})
        EXPECT_TRUE(std::filesystem::is_directory(sandbox.path + folder)) << folder;

    auto root = firstAnswer(webPort, "/");
    ASSERT_EQ(root.status, 200) << root.body;
    auto document = platform::foundation::XMLDocument::documentWithXMLString(root.body);
    ASSERT_TRUE(document);
    auto clientIdentifier = root.headers.valueForField("X-Vorn-Client-Identifier");
    ASSERT_TRUE(clientIdentifier);
    EXPECT_EQ(document.rootElement().attributeForName("machineIdentifier"), *clientIdentifier);

    EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort, "GET", "/serverproxy/0000-abcd//library/parts/1/file.mp4").status, 400);

    // The window tree on standard error, its root the app's controller. The embedded server
    // ignores SIGHUP as it starts and the app takes it back within a second, so the signal is
    // repeated until it is heard.
    bool dumped = false;
    for (int attempt = 0; attempt < 20 && !dumped; ++attempt) {
        app.signal(SIGHUP);
        dumped = app.waitForError("controller=VNAppViewController", std::chrono::seconds(1));
    }
    EXPECT_TRUE(dumped);

    // Two signals sent together may reach the watcher in either order: the second waits.
    app.signal(SIGUSR1);
    EXPECT_TRUE(app.waitForError("Application did enter background"));
    app.signal(SIGUSR2);
    EXPECT_TRUE(app.waitForError("Restarting Vorn Media Server"));
    EXPECT_TRUE(app.waitForError("Web server already running, stopping first"));
    EXPECT_EQ(firstAnswer(webPort, "/").status, 200);

    // Bounded generously: an instrumented build on a busy machine takes seconds to wind down.
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    // The console log on standard output (a pipe here) keeps its last lines.
    EXPECT_NE(app.allOutput(std::chrono::seconds(5)).find("Application will terminate"), std::string::npos);

    // The app's own log files, and a clean end leaves no crash to report.
    bool logged = false;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path + "/Library/Logs")) {
        logged = logged || std::filesystem::file_size(entry.path()) > 0;
    }
    EXPECT_TRUE(logged);
    // SQLite took the embedded server's configuration before the kit opened its own databases.
    std::ifstream serverLog(sandbox.path + "/Library/Application Support/Vorn Media Server/Logs/Vorn Media Server.log");
    std::string serverLines((std::istreambuf_iterator<char>(serverLog)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(serverLines.empty());
    EXPECT_EQ(serverLines.find("for SQLite3 ("), std::string::npos) << serverLines.substr(0, 2000);
    EXPECT_FALSE(std::filesystem::exists(sandbox.path + "/Library/CrashReports/session.running"));
    // The launch's clean-up of stale downloads could list the temporary folder (and went on to
    // the background downloads' folder, which a fresh device does not have yet).
    EXPECT_EQ(app.errors().find("Error enumerating directory at path " + sandbox.path + "/tmp"), std::string::npos) << app.errors();
}

TEST(VornMobileProcess, AnswersAsACompanionPlayerOnTheLocalWebServer) {
    vorn::test::TempDir sandbox("vorn-mobile-companion");
    uint16_t webPort = vorn::test::closedPort();
    AppProcess app(sandbox.path, vorn::test::closedPort(), webPort);
    ASSERT_TRUE(app.lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app.errors();

    auto resources = firstAnswer(webPort, "/resources");
    ASSERT_EQ(resources.status, 200) << app.errors();
    auto document = platform::foundation::XMLDocument::documentWithXMLString(resources.body);
    ASSERT_TRUE(document) << resources.body;
    auto players = document.rootElement().elementsForName("Player");
    ASSERT_EQ(players.size(), 1u) << resources.body;
    EXPECT_EQ(players[0].attributeForName("protocol"), std::optional<std::string>("vorn"));
    auto identifier = players[0].attributeForName("machineIdentifier");
    ASSERT_TRUE(identifier);

    const std::vector<std::pair<std::string, std::string>> controller = {
        {"X-Vorn-Target-Client-Identifier", *identifier}, {"X-Vorn-Client-Identifier", "controller-1"}, {"X-Vorn-Device-Name", "Phone"}};
    auto poll = answerAcrossRestarts(webPort, "/player/timeline/poll?commandID=2", controller);
    ASSERT_EQ(poll.status, 200) << poll.body << app.errors();
    auto timelines = platform::foundation::XMLDocument::documentWithXMLString(poll.body);
    ASSERT_TRUE(timelines) << poll.body;
    EXPECT_EQ(timelines.rootElement().elementsForName("Timeline").size(), 3u) << poll.body;
    EXPECT_EQ(timelines.rootElement().attributeForName("commandID"), std::optional<std::string>("2"));

    auto elsewhere = answerAcrossRestarts(webPort, "/player/timeline/poll", {{"X-Vorn-Target-Client-Identifier", "another-device"}});
    EXPECT_EQ(elsewhere.status, 400);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
}

TEST(VornMobileProcess, PlaysWhatAControllerNamesOnAMediaServerAndFollowsItsCommands) {
    if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    vorn::test::MediaPartServer media(vorn::test::MediaFixtures::shared().film(),
                                      vorn::test::MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(media.ready()) << media.error() << media.server().process().log();
    const std::string serverIdentifier = vorn::test::XmlAnswer(media.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    ASSERT_FALSE(serverIdentifier.empty());

    vorn::test::TempDir sandbox("vorn-mobile-play");
    uint16_t mediaPort = vorn::test::closedPort();
    uint16_t webPort = vorn::test::closedPort();
    ASSERT_NE(mediaPort, webPort);
    ASSERT_NE(int(mediaPort), media.port());
    ASSERT_NE(int(webPort), media.port());
    AppProcess app(sandbox.path, mediaPort, webPort);
    ASSERT_TRUE(app.lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app.errors();
    auto resources = firstAnswer(webPort, "/resources");
    ASSERT_EQ(resources.status, 200) << app.errors();
    const std::string player = vorn::test::XmlAnswer(resources.body).value("/MediaContainer/Player/@machineIdentifier");
    ASSERT_FALSE(player.empty()) << resources.body;

    const std::vector<std::pair<std::string, std::string>> controller = {
        {"X-Vorn-Target-Client-Identifier", player}, {"X-Vorn-Client-Identifier", "controller-1"}, {"X-Vorn-Device-Name", "Phone"}};
    int commandID = 0;
    auto command = [&](const std::string& path) {
        return answerAcrossRestarts(webPort, path + "&commandID=" + std::to_string(++commandID), controller);
    };
    TimelineListener listener;
    ASSERT_EQ(command("/player/timeline/subscribe?port=" + std::to_string(listener.port())).status, 200) << app.errors();

    // The controller names the server by its identifier and where it heard of it, and the film by
    // its key, as a controller browsing that server would.
    auto playMedia = [&](const std::string& containerKey, int offset) {
        return command(
            "/player/playback/playMedia?machineIdentifier=" + serverIdentifier + "&address=127.0.0.1&port=" + std::to_string(media.port()) +
            "&protocol=http&key=%2Flibrary%2Fmetadata%2F9700&containerKey=" + containerKey + "&offset=" + std::to_string(offset));
    };
    auto play = playMedia("%2Flibrary%2Fmetadata%2F9700", 0);
    ASSERT_EQ(play.status, 200) << play.body << app.errors();
    std::string timelines = pollVideoTimelineUntil(webPort, controller, commandID, videoState("playing"));
    vorn::test::XmlAnswer playing(timelines);
    ASSERT_EQ(videoAttribute(playing, "state"), "playing") << timelines << app.errors();
    EXPECT_EQ(videoAttribute(playing, "key"), "/library/metadata/9700") << timelines;
    EXPECT_EQ(videoAttribute(playing, "ratingKey"), "9700") << timelines;
    EXPECT_EQ(videoAttribute(playing, "machineIdentifier"), serverIdentifier) << timelines;
    EXPECT_EQ(videoAttribute(playing, "port"), std::to_string(media.port())) << timelines;
    EXPECT_EQ(videoAttribute(playing, "duration"), "90000") << timelines;
    EXPECT_EQ(playing.value("/MediaContainer/Timeline[@type='music']/@state"), "stopped") << timelines;

    EXPECT_EQ(command("/player/playback/pause?type=video").status, 200);
    timelines = pollVideoTimelineUntil(webPort, controller, commandID, videoState("paused"));
    EXPECT_EQ(videoAttribute(vorn::test::XmlAnswer(timelines), "state"), "paused") << timelines << app.errors();

    // A seek while paused moves the position without playing, and a subscribed controller hears
    // of it at once rather than at the next change of state.
    EXPECT_EQ(command("/player/playback/seekTo?type=video&offset=60000").status, 200);
    timelines = listener.nextWhere([](const vorn::test::XmlAnswer& posted) { return videoAttribute(posted, "time") == "60000"; });
    vorn::test::XmlAnswer sought(timelines);
    EXPECT_EQ(videoAttribute(sought, "time"), "60000") << app.errors();
    EXPECT_EQ(videoAttribute(sought, "state"), "paused") << timelines;

    EXPECT_EQ(command("/player/playback/stop?type=video").status, 200);
    timelines = pollVideoTimelineUntil(webPort, controller, commandID, videoState("stopped"));
    vorn::test::XmlAnswer stopped(timelines);
    EXPECT_EQ(videoAttribute(stopped, "state"), "stopped") << timelines << app.errors();
    EXPECT_EQ(videoAttribute(stopped, "key"), "") << timelines;

    // A controller that made a play queue on the server names the queue; the player takes the
    // server's queue up rather than building one of its own.
    auto made =
        media.server().request("POST", "/playQueues?type=video&uri=library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F9700",
                               {"X-Vorn-Client-Identifier: controller-1"});
    const std::string queueID = vorn::test::XmlAnswer(made.body).value("/MediaContainer/@playQueueID");
    ASSERT_FALSE(queueID.empty()) << made.body;
    auto queued = playMedia("%2FplayQueues%2F" + queueID, 30000);
    ASSERT_EQ(queued.status, 200) << queued.body << app.errors();
    timelines = pollVideoTimelineUntil(webPort, controller, commandID, videoState("playing"));
    vorn::test::XmlAnswer fromQueue(timelines);
    EXPECT_EQ(videoAttribute(fromQueue, "state"), "playing") << timelines << app.errors();
    EXPECT_EQ(videoAttribute(fromQueue, "playQueueID"), queueID) << timelines;
    EXPECT_EQ(videoAttribute(fromQueue, "containerKey"), "/playQueues/" + queueID) << timelines;
    EXPECT_EQ(videoAttribute(fromQueue, "key"), "/library/metadata/9700") << timelines;
    EXPECT_GE(std::atoi(videoAttribute(fromQueue, "time").c_str()), 30000) << timelines;
    EXPECT_EQ(command("/player/playback/stop?type=video").status, 200);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
}

// Whether a thread of the process waits to write to a full pipe.
bool writingToAFullPipe(pid_t pid) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
        if (vorn::test::readWholeFile((it->path() / "wchan").string()).find("pipe_write") != std::string::npos) return true;
    }
    return false;
}

// The console log goes to standard output. Its reader may stop reading (a pager held, a starter
// that hangs), and the pipe fills: the app's writes wait there, but a termination still ends it.
TEST(VornMobileProcess, ATerminationEndsTheAppWhoseConsoleNoOneReads) {
#ifdef VORN_THREAD_SANITIZER
    // ThreadSanitizer's own _exit flushes standard output first, and so waits on the full pipe.
    GTEST_SKIP() << "the sanitizer's exit waits on the console";
#endif
    vorn::test::TempDir sandbox("vorn-mobile-console");
    uint16_t webPort = vorn::test::closedPort();
    AppProcess app(sandbox.path, vorn::test::closedPort(), webPort);
    ASSERT_TRUE(app.lineStartingWith("Local web server port:", std::chrono::seconds(60))) << app.errors();
    ASSERT_EQ(firstAnswer(webPort, "/resources").status, 200) << app.errors();
    // From here on nobody reads standard output. Each of these requests logs a line there.
    const std::string request = "GET /player/timeline/poll?commandID=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool full = false;
    for (int i = 0; i < 5000 && !full; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        timeval patience{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(webPort);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char answer[4096];
            ::recv(fd, answer, sizeof answer, 0);
        }
        ::close(fd);
        if (i % 10 == 9) full = writingToAFullPipe(app.pid());
    }
    ASSERT_TRUE(full) << "standard output never filled";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 0);
}

// Started with standard input, output and error closed (by a launcher that needs none of them),
// the app runs and stops as ever, and what it prints (its port lines, the console log) goes
// nowhere: not into the files it opens first, its lock files among them.
TEST(VornMobileProcess, StartedWithItsStandardStreamsClosedItWritesIntoNoFileOfItsOwn) {
    vorn::test::TempDir sandbox("vorn-mobile-closed");
    uint16_t webPort = vorn::test::closedPort();
    AppProcess app(sandbox.path, vorn::test::closedPort(), webPort, {}, {}, false, true);
    ASSERT_EQ(firstAnswer(webPort, "/resources", std::chrono::seconds(60)).status, 200);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 0);
    const std::string pidLine = std::to_string(app.pid()) + "\n";
    for (const std::string& lock :
         {sandbox.path + "/.VornMobile.lock", sandbox.path + "/Library/Application Support/Vorn Media Server/.VornMediaServer.lock"}) {
        const std::string held = vorn::test::readWholeFile(lock);
        EXPECT_TRUE(held == pidLine) << lock << " holds, where only \"" << pidLine << "\" belongs:\n" << held.substr(0, 400);
    }
}

TEST(VornMobileProcess, DumpUiPrintsTheWindowTreeAloneAndExitsZero) {
    vorn::test::TempDir sandbox("vorn-mobile-dump");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {"--dump-ui=json"});
    std::string output = app.allOutput(std::chrono::seconds(60));
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    auto tree = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(tree.is_discarded()) << output;
    ASSERT_TRUE(tree["windows"].is_array());
    ASSERT_EQ(tree["windows"].size(), 1u) << output;
    const std::string window = tree["windows"][0].dump();
    // The app's controller holds the content root, which holds the main stack showing its state.
    for (const char* controller : {"\"VNAppViewController\"", "\"VNRootViewController\"", "\"VNNavigationController\""})
        EXPECT_NE(window.find(controller), std::string::npos) << controller << "\n" << output;
    // Which state text shows depends on how far the search for servers has come.
    EXPECT_NE(window.find("\"placeholder.text\""), std::string::npos) << output;
    // A fresh device has the first run over all of it.
    EXPECT_NE(window.find("Your media. Everywhere."), std::string::npos) << output;
    // The side menu waits off the right edge, offering sign-in to a device nobody signed in on.
    EXPECT_NE(window.find("\"VNNavigationMenuViewController\""), std::string::npos) << output;
    EXPECT_NE(window.find("navMenu"), std::string::npos) << output;
    EXPECT_NE(window.find("\"Sign In\""), std::string::npos) << output;
}

// Started as the host of a test bundle, the program runs none of the app: no window, no service
// (so no request leaves and nothing is stored), only the idle loop, which --dump-ui then ends.
TEST(VornMobileProcess, AsATestHostItMakesNothing) {
    vorn::test::TempDir sandbox("vorn-mobile-test-host");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {"--dump-ui=json"},
                   {"XCInjectBundle=/x/Tests.xctest"});
    std::string output = app.allOutput(std::chrono::seconds(60));
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << app.errors();
    auto tree = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(tree.is_discarded()) << output;
    EXPECT_TRUE(tree["windows"].empty()) << output;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.path))
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), sandbox.path).string());
    std::sort(files.begin(), files.end());
    // The vendor identifier is the system's, kept beside the app; the other is this test's.
    EXPECT_EQ(files, (std::vector<std::string>{".identifierForVendor", "app-stderr.txt"})) << app.errors();
}

// Another program already listens on the embedded server's port: the app says so and ends,
// rather than announcing that port as its own server's and sending its requests to the other
// program.
TEST(VornMobileProcess, AnEmbeddedServerPortThatIsTakenIsRefusedAtStart) {
    vorn::test::TempDir sandbox("vorn-mobile-port-taken");
    uint16_t taken = 0;
    const int holder = vorn::test::loopbackListener(taken, 4);
    ASSERT_GE(holder, 0);
    AppProcess app(sandbox.path, taken, vorn::test::closedPort());
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 1);
    const std::string errors = app.errors();
    EXPECT_NE(errors.find("port " + std::to_string(taken) + " is in use"), std::string::npos) << errors;
    EXPECT_EQ(app.allOutput(std::chrono::seconds(5)).find("Embedded media server port:"), std::string::npos);
    ::close(holder);
}

// A port this user may not take fails the embedded server's bind as a taken one does: the app
// would announce it and send its requests where nothing answers. It says why and ends.
TEST(VornMobileProcess, AnEmbeddedServerPortThisUserMayNotTakeIsRefusedAtStart) {
    const uint16_t port = vorn::test::privilegedPort();
    if (port == 0) GTEST_SKIP() << "every port may be taken by every user here";
    vorn::test::TempDir sandbox("vorn-mobile-port-refused");
    vorn::test::giveToUnprivilegedUser(sandbox.path);
    AppProcess app(sandbox.path, port, vorn::test::closedPort(), {}, {}, true);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 1);
    const std::string errors = app.errors();
    EXPECT_NE(errors.find("may not listen on its port " + std::to_string(port) + " ("), std::string::npos) << errors;
    EXPECT_EQ(errors.find("in use"), std::string::npos) << errors;
    EXPECT_EQ(app.allOutput(std::chrono::seconds(5)).find("Embedded media server port:"), std::string::npos);
}

// Two copies on one sandbox would each write their own view of every store over the other's, and
// the second would rotate the first one's server log away. The second is turned away before it
// touches anything, saying which sandbox; the first goes on; a killed holder keeps no one out.
TEST(VornMobileProcess, ASecondCopyOnASandboxInUseIsTurnedAway) {
    vorn::test::TempDir sandbox("vorn-mobile-twice");
    const std::string log = sandbox.path + "/Library/Application Support/Vorn Media Server/Logs/Vorn Media Server.log";
    AppProcess first(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
    auto port = first.lineStartingWith("Embedded media server port: ", std::chrono::seconds(60));
    ASSERT_TRUE(port) << first.errors();
    const uint16_t mediaPort = uint16_t(std::stoul(port->substr(port->rfind(' ') + 1)));
    ASSERT_EQ(firstAnswer(mediaPort, "/identity").status, 200) << first.errors();
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    {
        AppProcess second(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
        EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 1);
        const std::string errors = second.errors();
        EXPECT_NE(errors.find("another VornMobile (process " + std::to_string(first.pid()) + ") runs on the sandbox " + sandbox.path),
                  std::string::npos)
            << errors;
    }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(firstAnswer(mediaPort, "/identity").status, 200);
    first.signal(SIGKILL);
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(20)), -1);
    AppProcess next(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort());
    EXPECT_TRUE(next.lineStartingWith("Embedded media server port: ", std::chrono::seconds(60))) << next.errors();
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(std::chrono::seconds(30)), 0) << next.errors();
}

// A lock this user may not open (another user's file, one left by a run as root) is no free
// sandbox or server folder: going on without the claim would let a second copy in. The app is
// turned away, naming the lock and the reason, for the sandbox's lock and the server's alike.
TEST(VornMobileProcess, ALockThisUserMayNotOpenIsRefused) {
    for (const std::string lock : {"/.VornMobile.lock", "/Library/Application Support/Vorn Media Server/.VornMediaServer.lock"}) {
        SCOPED_TRACE(lock);
        vorn::test::TempDir sandbox("vorn-mobile-lock-rights");
        if (!vorn::test::permissionsAreEnforced(sandbox.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
        const std::string path = sandbox.path + lock;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "1\n";
        vorn::test::giveToUnprivilegedUser(sandbox.path);
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        {
            AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {}, {}, true);
            EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 1) << app.errors();
            EXPECT_NE(app.errors().find("cannot be claimed: its lock " + path + " cannot be taken (Permission denied)"), std::string::npos)
                << app.errors();
        }
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        EXPECT_FALSE(std::filesystem::exists(sandbox.path + "/Library/Application Support/Vorn Media Server/Logs"));
    }
}

// A launcher's umask that takes the owner's own rights (0777) would leave the app folders it
// cannot enter, now or at any later launch: it launches and serves, and what it makes stays closed
// to everyone else, as that umask asks.
TEST(VornMobileProcess, AUmaskThatDeniesTheOwnerStillLeavesItsFilesToIt) {
    vorn::test::TempDir sandbox("vorn-mobile-umask");
    if (!vorn::test::permissionsAreEnforced(sandbox.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    vorn::test::giveToUnprivilegedUser(sandbox.path);
    const uint16_t webPort = vorn::test::closedPort();
    {
        // The child takes this process's umask with it; this test program gets its own back at once.
        const mode_t previous = ::umask(0777);
        AppProcess app(sandbox.path, vorn::test::closedPort(), webPort, {}, {}, true);
        ::umask(previous);
        ASSERT_EQ(firstAnswer(webPort, "/resources", std::chrono::seconds(60)).status, 200) << app.errors();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(std::chrono::seconds(20)), 0);
    }
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sandbox.path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == "app-stderr.txt") continue;  // made by this test's child
        struct stat info {};
        ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
        const mode_t owner = S_ISDIR(info.st_mode) ? 0700 : 0600;
        EXPECT_EQ(info.st_mode & 0777, owner) << it->path();
    }
}

TEST(VornMobileProcess, AnUnknownOptionIsRefused) {
    vorn::test::TempDir sandbox("vorn-mobile-usage");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {"--dump-ui=xml"});
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2);
    EXPECT_NE(app.errors().find("Usage: VornMobile"), std::string::npos);
}

}  // namespace
