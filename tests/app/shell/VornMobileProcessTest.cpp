// VornMobile as a user starts it: a child process on a fresh sandbox, both servers on loopback
// ports free at test time, signals for the app's lifecycle, and the window tree on request; and
// as a companion player, told by a controller to play a film from a media server of its own.

#include "tests/support/HttpExchange.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/ServerTestSupport.h"

#include "platform/foundation/XMLDocument.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class AppProcess {
public:
    AppProcess(const std::string& sandbox, uint16_t mediaServerPort, uint16_t webServerPort, std::vector<std::string> arguments = {})
        : errorPath_(sandbox + "/app-stderr.txt") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VORN_", 0) != 0 && entry.rfind("XCInjectBundle=", 0) != 0) env.push_back(entry);
        }
        env.push_back("VORN_SANDBOX=" + sandbox);
        // The build tree's resources hold the kit bundle with the seed library and the server's own.
        env.push_back("VORN_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_PORT=" + std::to_string(mediaServerPort));
        env.push_back("VORN_LOCAL_WEB_SERVER_PORT=" + std::to_string(webServerPort));
        env.push_back("VORN_LOCAL_BIND_ADDRESS=127.0.0.1");
        env.push_back("VORN_NET_LOOPBACK_ONLY=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvStrings{VORN_MOBILE_BINARY};
        argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argvStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            int err = ::open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~AppProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The next standard-output line that starts with the prefix (the console log shares the
    // stream), waiting for it until the deadline.
    std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            for (auto end = output_.find('\n'); end != std::string::npos; end = output_.find('\n')) {
                std::string line = output_.substr(0, end);
                output_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            if (!readMore(deadline)) return std::nullopt;
        }
    }
    // Everything on standard output until the process closes it.
    std::string allOutput(std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (readMore(deadline)) {
        }
        return output_;
    }

    bool waitForError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (errors().find(text) != std::string::npos) return true;
            if (reap()) return errors().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string errors() const { return vorn::test::readWholeFile(errorPath_); }

    // Exit status, or -1 when the process did not end normally within the deadline.
    int waitForExit(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (!reap() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped_ || !WIFEXITED(status_)) return -1;
        return WEXITSTATUS(status_);
    }
    void signal(int number) { kill(pid_, number); }

private:
    bool readMore(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{stdout_, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) return Clock::now() < deadline;
        char buffer[4096];
        ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }
    bool reap() {
        if (reaped_) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    std::string errorPath_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string output_;
    bool reaped_ = false;
    int status_ = 0;
};

// The answer once the server gives one, trying until the deadline (the embedded server opens its
// listener on its own queue after the launch).
vorn::test::Answer firstAnswer(uint16_t port, const std::string& target, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    vorn::test::Answer answer;
    while (Clock::now() < deadline) {
        answer = vorn::test::exchange("127.0.0.1", port, "GET", target);
        if (answer.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// The first answer of any status. While the embedded server is still starting, the app's test of
// its connection fails and the app restarts both servers, as it does on every such failure: a
// request in flight then loses its connection (no status) and is sent again.
vorn::test::Answer answerAcrossRestarts(uint16_t port, const std::string& target,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    vorn::test::Answer answer;
    while (Clock::now() < deadline) {
        answer = vorn::test::exchange("127.0.0.1", port, "GET", target, headers);
        if (answer.status != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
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

    // The app's own log files, and a clean end leaves no crash to report.
    bool logged = false;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path + "/Library/Logs")) {
        logged = logged || std::filesystem::file_size(entry.path()) > 0;
    }
    EXPECT_TRUE(logged);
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

// Polls the app's timelines as the controller until the video timeline satisfies `done` or the
// deadline passes; the last answer's body either way.
std::string pollVideoTimelineUntil(uint16_t port, const std::vector<std::pair<std::string, std::string>>& controller, int& commandID,
                                   const std::function<bool(const vorn::test::XmlAnswer&)>& done,
                                   std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto deadline = Clock::now() + timeout;
    std::string body;
    while (Clock::now() < deadline) {
        auto poll = vorn::test::exchange("127.0.0.1", port, "GET", "/player/timeline/poll?wait=0&commandID=" + std::to_string(++commandID),
                                         controller);
        if (poll.status == 200) {
            body = poll.body;
            if (done(vorn::test::XmlAnswer(body))) return body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return body;
}

std::string videoAttribute(const vorn::test::XmlAnswer& timelines, const std::string& name) {
    return timelines.value("/MediaContainer/Timeline[@type='video']/@" + name);
}

std::function<bool(const vorn::test::XmlAnswer&)> videoState(const std::string& state) {
    return [state](const vorn::test::XmlAnswer& timelines) { return videoAttribute(timelines, "state") == state; };
}

// A subscribed controller's own listener: the timelines the player posts to it.
class TimelineListener {
public:
    TimelineListener() {
        server_.Post("/:/timeline", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            posted_.push_back(request.body);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the listener runs would not end it.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~TimelineListener() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // The first timelines posted after the ones already seen for which `done` holds, waiting
    // until the deadline; empty when none came.
    std::string nextWhere(const std::function<bool(const vorn::test::XmlAnswer&)>& done,
                          std::chrono::seconds timeout = std::chrono::seconds(10)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (; seen_ < posted_.size(); ++seen_)
                    if (done(vorn::test::XmlAnswer(posted_[seen_]))) return posted_[seen_++];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> posted_;
    size_t seen_ = 0;
};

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

TEST(VornMobileProcess, AnUnknownOptionIsRefused) {
    vorn::test::TempDir sandbox("vorn-mobile-usage");
    AppProcess app(sandbox.path, vorn::test::closedPort(), vorn::test::closedPort(), {"--dump-ui=xml"});
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 2);
    EXPECT_NE(app.errors().find("Usage: VornMobile"), std::string::npos);
}

}  // namespace
