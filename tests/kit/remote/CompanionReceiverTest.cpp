// This device as a companion player on the real local web server: a controller (a Python HTTP
// server on loopback, started by the test) subscribes and receives the player's timelines,
// drives the player, polls, and is refused where it must be; the resources answer lists what
// the settings allow.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/remote/receiver/VNKRemoteControlCommandHandlers.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/base/Clock.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <future>
#include <map>
#include <thread>

namespace vorn::test {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);

bool pump(const std::function<bool()>& predicate) { return platform::dispatch::RunLoop::main().runUntil(predicate, kLimit); }

// A player whose state the test sets; its transport commands act on the content type that has
// something loaded and fail for the others, as the local player's engines would.
class ControlledPlayer : public VNKPlayer {
public:
    VN_CLASS(ControlledPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    static std::shared_ptr<ControlledPlayer> make() {
        auto player = std::make_shared<ControlledPlayer>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("receiver-id", "Living Room", VNKDeviceKind::Player, VNKDeviceType::Standard),
            nullptr, plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }
    bool isLocalPlayer() const override { return true; }
    uint64_t capabilities() const override { return 22; }
    std::optional<std::string> deviceClass() const override { return "phone"; }
    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto it = states.find(type);
        return it == states.end() ? VNKPlayerState::Stopped : it->second;
    }
    double progressWithContentType(int64_t type) const override { return progress.count(type) ? progress.at(type) : 0; }
    double durationWithContentType(int64_t type) const override { return states.count(type) ? 600 : 0; }

    void resumeWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        transition(type, VNKPlayerState::Playing, std::move(completion));
    }
    void pauseWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        transition(type, VNKPlayerState::Paused, std::move(completion));
    }
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t type, Completion completion) override {
        commands.push_back("seek " + std::to_string(type));
        if (!states.count(type)) return completion(platform::Error::make("test", 1));
        progress[type] = seconds;
        progressDidChangeWithContentType(type);
        completion(nullptr);
    }
    void setPlaying(int64_t type) {
        states[type] = VNKPlayerState::Playing;
        stateDidChangeWithContentType(type);
    }

    std::map<int64_t, VNKPlayerState> states;
    std::map<int64_t, double> progress;
    std::vector<std::string> commands;

private:
    void transition(int64_t type, VNKPlayerState state, const Completion& completion) {
        commands.push_back(std::string(state == VNKPlayerState::Paused ? "pause " : "play ") + std::to_string(type));
        if (!states.count(type)) return completion(platform::Error::make("test", 1));
        states[type] = state;
        stateDidChangeWithContentType(type);
        completion(nullptr);
    }
};

struct Settings : VNKDeviceManagerSettings {
    std::map<std::string, bool> values{{VNKAllowRemoteControlSettingKeyPath, true}};
    std::mutex mutex;
    void set(const std::string& keyPath, bool value) {
        std::lock_guard lock(mutex);
        values[keyPath] = value;
    }
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override {
        std::lock_guard lock(mutex);
        return platform::foundation::Value(values[keyPath]);
    }
    void observeSettingsWithKeyPaths(const std::vector<std::string>&, std::function<void()> block) override { block(); }
};

// The controller: Python's HTTP server on a free loopback port, printing every POST it gets.
class PythonController {
public:
    PythonController() {
        static const char* script = R"PY(
import http.server, sys, time
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0)).decode()
        print('POST ' + self.path + ' ' + body.replace('\n', ' '), flush=True)
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
    def do_GET(self):
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
        if self.path == '/quit': self.server.done = True
    def log_message(self, *args): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
s.done = False
s.timeout = 0.5
print('PORT %d' % s.server_address[1], flush=True)
end = time.time() + 300
while not s.done and time.time() < end: s.handle_request()
)PY";
        std::string command = "python3 -c \"$VORN_TEST_SCRIPT\"";
        setenv("VORN_TEST_SCRIPT", script, 1);
        pipe_ = popen(command.c_str(), "r");
        if (!pipe_) return;
        reader_ = std::thread([this] {
            char line[65536];
            while (fgets(line, sizeof line, pipe_)) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                std::lock_guard lock(mutex_);
                if (text.rfind("PORT ", 0) == 0) {
                    port_ = std::stoi(text.substr(5));
                } else if (text.rfind("POST ", 0) == 0) {
                    posts_.push_back(text.substr(5));
                }
            }
        });
    }
    ~PythonController() {
        if (int p = port()) {
            httplib::Client client("127.0.0.1", p);
            client.set_connection_timeout(5, 0);
            client.Get("/quit");
        }
        if (reader_.joinable()) reader_.join();
        if (pipe_) pclose(pipe_);
    }
    int port() {
        std::lock_guard lock(mutex_);
        return port_;
    }
    std::vector<std::string> posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    FILE* pipe_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    int port_ = 0;
    std::vector<std::string> posts_;
};

// The container a "POST /:/timeline <body>" line carries.
std::shared_ptr<VNKTimelineContainer> containerOfPost(const std::string& post) {
    const std::string prefix = "/:/timeline ";
    if (post.rfind(prefix, 0) != 0) return nullptr;
    return VNKTimelineContainer::containerWithXMLString(post.substr(prefix.size()));
}

class CompanionReceiverTest : public StorageTest {
protected:
    CompanionReceiverTest() {
        auto schedulers = std::make_shared<VNKGCDSchedulerFactory>();
        auto appInfo = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("receiver-id", "Vorn", "1.0");
        generation = vn::make<VNKTimelineGenerationManager>();
        controllers = vn::make<VNKRemoteControllerManager>(
            generation, std::make_shared<VNKPlayerRemoteControllerTimelineGeneratorFactory>(player, appInfo));
        router = vn::make<VNKRemoteControlRouter>(schedulers, appInfo, controllers);
        router->registerCommandHandlers(VNKRemoteControlCommandHandlersForPlayer(schedulers, player, controllers, nullptr));
        auto storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        manager = vn::make<VNKPlayerManager>("Player", storage, nullptr, router, std::vector<std::shared_ptr<VNKResourceController>>{},
                                             nullptr, player, nullptr, nullptr, nullptr);
        manager->setServiceAdvertizerSettings(settings);
        publisher = vn::make<VNKResourcePublisher>(
            appInfo, localServer, player, [this](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath); });
        VNKLocalPorts ports;
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        server = VNKWebServer::create(appInfo, nullptr, ports);
        server->addRequestHandler(manager->webRequestHandler());
        server->addRequestHandler(publisher);
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        platform::ErrorPtr error;
        EXPECT_TRUE(server->startWithOptions(options, &error));
    }
    ~CompanionReceiverTest() override {
        server->stop();
        for (auto& subscriber : controllers->allSubscribers())
            controllers->unsubscribeRemoteControllerWithIdentifier(subscriber->clientIdentifier());
        manager->scheduler()->scheduleSync([] {});
        drainMainQueue();
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    // Sent from another thread while the main loop runs: the handlers wait for the main thread.
    Answer get(const std::string& target, httplib::Headers headers = controllerHeaders()) {
        auto answer = sendAsync(target, std::move(headers));
        EXPECT_TRUE(pump([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }
    std::future<Answer> sendAsync(const std::string& target, httplib::Headers headers = controllerHeaders()) {
        const int port = server->port();
        return std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120, 0);
            auto result = client.Get(target.c_str(), headers);
            return result ? Answer{result->status, result->body} : Answer{-1, httplib::to_string(result.error())};
        });
    }
    static httplib::Headers controllerHeaders() {
        return {{"X-Vorn-Client-Identifier", "ctl"}, {"X-Vorn-Device-Name", "Phone"}, {"X-Vorn-Target-Client-Identifier", "receiver-id"}};
    }
    // The first post from index `from` on whose container satisfies `accept`.
    std::shared_ptr<VNKTimelineContainer> awaitPost(PythonController& controller, size_t& from,
                                                    const std::function<bool(const VNKTimelineContainer&)>& accept) {
        std::shared_ptr<VNKTimelineContainer> found;
        pump([&] {
            auto posts = controller.posts();
            for (; from < posts.size(); ++from) {
                auto container = containerOfPost(posts[from]);
                if (container && accept(*container)) {
                    found = container;
                    ++from;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<ControlledPlayer> player = ControlledPlayer::make();
    std::shared_ptr<FakeServer> localServer = FakeServer::withBaseURL("http://127.0.0.1:32400", "embedded-id");
    std::shared_ptr<VNKTimelineGenerationManager> generation;
    std::shared_ptr<VNKRemoteControllerManager> controllers;
    std::shared_ptr<VNKRemoteControlRouter> router;
    std::shared_ptr<VNKPlayerManager> manager;
    std::shared_ptr<VNKResourcePublisher> publisher;
    std::shared_ptr<VNKWebServer> server;
};

TEST_F(CompanionReceiverTest, ASubscriberReceivesTimelinesFollowsCommandsAndIsDroppedWithoutRenewal) {
    PythonController python;
    ASSERT_TRUE(pump([&] { return python.port() != 0; }));
    const std::string port = std::to_string(python.port());
    EXPECT_EQ(get("/player/timeline/subscribe?port=" + port + "&commandID=1").status, 200);

    size_t next = 0;
    auto initial = awaitPost(python, next, [](const VNKTimelineContainer&) { return true; });
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->XMLElement().attributeForName("size"), std::optional<std::string>("3"));
    ASSERT_EQ(initial->timelines().size(), 3u);
    for (auto& timeline : initial->timelines()) EXPECT_EQ(timeline->state, VNKPlayerState::Stopped);
    EXPECT_EQ(initial->location, VNKTimelineLocationUnknown);
    EXPECT_EQ(initial->commandID, std::optional<std::string>("1"));

    player->setPlaying(1);
    auto playing = awaitPost(python, next, [](const VNKTimelineContainer& c) {
        auto video = c.timelineWithContentType(1);
        return video && video->state == VNKPlayerState::Playing;
    });
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->location, VNKTimelineLocationFullScreenVideo);

    // Without a type the command goes to photo, audio and video; one success is enough.
    EXPECT_EQ(get("/player/playback/pause?commandID=7").status, 200);
    EXPECT_EQ(player->commands, (std::vector<std::string>{"pause 3", "pause 2", "pause 1"}));
    auto paused = awaitPost(python, next, [](const VNKTimelineContainer& c) {
        auto video = c.timelineWithContentType(1);
        return video && video->state == VNKPlayerState::Paused;
    });
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->commandID, std::optional<std::string>("7"));
    for (auto& timeline : paused->timelines()) EXPECT_FALSE(timeline->token) << "no server token in a companion timeline";

    EXPECT_EQ(get("/player/playback/seekTo?type=video&offset=90500&commandID=8").status, 200);
    EXPECT_DOUBLE_EQ(player->progress[1], 90.5);
    auto sought = awaitPost(python, next, [](const VNKTimelineContainer& c) {
        auto video = c.timelineWithContentType(1);
        return video && video->progress == 90.5;
    });
    ASSERT_TRUE(sought);
    EXPECT_EQ(sought->commandID, std::optional<std::string>("8"));

    // A renewal within 90 seconds keeps the subscription; 90 seconds without one end it.
    clock->advance(80.0);
    EXPECT_EQ(get("/player/timeline/subscribe?port=" + port).status, 200);
    clock->advance(80.0);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(controllers->subscriberForClientIdentifier("ctl"));
    clock->advance(11.0);
    EXPECT_TRUE(pump([&] { return !controllers->subscriberForClientIdentifier("ctl"); }));
    EXPECT_TRUE(generation->allGenerators().empty());
}

TEST_F(CompanionReceiverTest, PollsAnswerAtOnceOrAtTheNextTimelineAndASecondPollCancelsTheFirst) {
    auto now = get("/player/timeline/poll?wait=0&commandID=3");
    ASSERT_EQ(now.status, 200);
    auto container = VNKTimelineContainer::containerWithXMLString(now.body);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->timelines().size(), 3u);
    EXPECT_EQ(container->commandID, std::optional<std::string>("3"));
    EXPECT_TRUE(controllers->allSubscribers().empty()) << "an answered poll leaves the registry";

    player->states[2] = VNKPlayerState::Playing;
    auto first = sendAsync("/player/timeline/poll?wait=1&commandID=4");
    ASSERT_TRUE(pump([&] { return controllers->subscriberForClientIdentifier("ctl") != nullptr; }));
    auto second = sendAsync("/player/timeline/poll?wait=1&commandID=5");
    ASSERT_TRUE(pump([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto cancelled = first.get();
    EXPECT_EQ(cancelled.status, 400);
    EXPECT_NE(cancelled.body.find("Timeline polling failed"), std::string::npos);
    ASSERT_TRUE(pump([&] {
        auto subscriber = controllers->subscriberForClientIdentifier("ctl");
        return subscriber && subscriber->pollTimelineGenerator() && subscriber->pollTimelineGenerator()->commandID() == 5;
    }));
    EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a waiting poll skips its first timelines";

    clock->advance(1.0);
    player->progress[2] = 1;
    player->progressDidChangeWithContentType(2);
    ASSERT_TRUE(pump([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto answered = second.get();
    ASSERT_EQ(answered.status, 200);
    auto next = VNKTimelineContainer::containerWithXMLString(answered.body);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->commandID, std::optional<std::string>("5"));
    EXPECT_EQ(next->location, VNKTimelineLocationFullScreenMusic);
    ASSERT_TRUE(next->timelineWithContentType(2));
    EXPECT_DOUBLE_EQ(next->timelineWithContentType(2)->progress, 1.0);

    // A poll nothing answers ends with its subscription, 90 seconds on.
    auto forgotten = sendAsync("/player/timeline/poll?wait=1");
    ASSERT_TRUE(pump([&] { return controllers->subscriberForClientIdentifier("ctl") != nullptr; }));
    clock->advance(90.0);
    ASSERT_TRUE(pump([&] { return forgotten.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(forgotten.get().status, 400);
}

TEST_F(CompanionReceiverTest, RefusalsAnswerWithTheirStatusAndAnEscapedErrorPage) {
    struct Case {
        const char* what;
        std::string target;
        httplib::Headers headers;
        int status;
        std::string inBody;
    };
    auto wrongTarget = controllerHeaders();
    wrongTarget.erase("X-Vorn-Target-Client-Identifier");
    wrongTarget.emplace("X-Vorn-Target-Client-Identifier", "someone-else");
    const Case cases[] = {
        {"wrong target", "/player/playback/pause?type=video&commandID=7", wrongTarget, 400,
         "<h3>[kRemoteControlRouterErrorDomain] X-Vorn-Target-Client-Identifier header value and my client identifier don&#39;t match "
         "(1)</h3>"},
        {"unknown command", "/player/foo/play", controllerHeaders(), 400, "Unknown command &#39;play&#39; for controller &#39;foo&#39;"},
        {"markup in the command", "/player/playback/%3Cscript%3E%22&", controllerHeaders(), 400,
         "Unknown command &#39;&lt;script&gt;&quot;&amp;&#39; for controller &#39;playback&#39;"},
        {"seek without offset", "/player/playback/seekTo?type=video", controllerHeaders(), 400, "Parameter &#39;offset&#39; not found"},
        {"poll without a name",
         "/player/timeline/poll",
         {{"X-Vorn-Target-Client-Identifier", "receiver-id"}},
         400,
         "Header &#39;X-Vorn-Device-Name&#39; not found"},
        {"target as a query parameter", "/player/playback/setParameters?X-Vorn-Target-Client-Identifier=receiver-id", {}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = get(c.target, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << answer.body;
        if (c.status == 400) {
            EXPECT_NE(answer.body.find("<h1>HTTP Error 400: Error processing player command</h1>"), std::string::npos);
        }
    }
    EXPECT_TRUE(player->commands.empty()) << "nothing refused reaches the player";

    settings->set(VNKAllowRemoteControlSettingKeyPath, false);
    auto off = get("/player/playback/pause?type=video");
    EXPECT_EQ(off.status, 403);
    EXPECT_TRUE(off.body.empty());
}

TEST_F(CompanionReceiverTest, ResourcesListThePlayerAndTheServerAsTheSettingsAllow) {
    struct Case {
        bool remoteControl, shareLocal, shareSynced;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {false, false, false, {}},
        {true, false, false, {"Player"}},
        {false, false, true, {"Server"}},
        {true, true, false, {"Player", "Server"}},
    };
    for (const auto& c : cases) {
        settings->set(VNKAllowRemoteControlSettingKeyPath, c.remoteControl);
        settings->set(VNKShareLocalAssetsSettingKeyPath, c.shareLocal);
        settings->set(VNKShareSyncedContentSettingKeyPath, c.shareSynced);
        for (const char* path : {"/resources", "/RESOURCES?x=1"}) {
            auto answer = get(path, {});
            ASSERT_EQ(answer.status, 200) << path;
            platform::ErrorPtr error;
            auto document = platform::foundation::XMLDocument::documentWithXMLString(answer.body, &error);
            ASSERT_FALSE(error) << answer.body;
            auto root = document.rootElement();
            EXPECT_EQ(root.attributeForName("size"), std::optional<std::string>(std::to_string(c.children.size())));
            std::vector<std::string> names;
            for (auto& child : root.childElements()) names.push_back(child.name());
            EXPECT_EQ(names, c.children) << answer.body;
            if (c.remoteControl) {
                auto entry = root.elementsForName("Player").front();
                EXPECT_EQ(entry.attributeForName("protocol"), std::optional<std::string>("vorn"));
                EXPECT_EQ(entry.attributeForName("protocolCapabilities"), std::optional<std::string>("playback,playqueues,timeline"));
                EXPECT_EQ(entry.attributeForName("machineIdentifier"), std::optional<std::string>("receiver-id"));
                EXPECT_EQ(entry.attributeForName("deviceClass"), std::optional<std::string>("phone"));
                EXPECT_EQ(entry.attributeForName("protocolVersion"), std::optional<std::string>("1"));
            }
        }
    }
}

}  // namespace
}  // namespace vorn::test
