// This device as a companion player on the real local web server: a controller (a Python HTTP
// server on loopback, started by the test) subscribes and receives the player's timelines,
// drives the player, polls, and is refused where it must be; the resources answer lists what
// the settings allow.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "tests/kit/remote/CompanionTestSupport.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <thread>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// An upper bound for a wait, not a delay. A pump that runs into it returns false, which fails the
// ASSERT_TRUE around it or makes awaitPost return null.
constexpr auto kLimit = std::chrono::seconds(60);

// Waits by running the main run loop, so work queued there goes on while the test waits. The
// predicate is evaluated again and again on the calling thread, so it may keep state of its own,
// as awaitPost does with its index.
bool pump(const std::function<bool()>& predicate) { return platform::dispatch::RunLoop::main().runUntil(predicate, kLimit); }

// The controller: Python's HTTP server on a free loopback port, printing every POST it gets.
class PythonController {
public:
    // Returns as soon as the process and its reader thread are started, when the port is still 0.
    // A test must wait until port() is nonzero before it subscribes with it.
    PythonController() {
        // Standard output is a pipe here, which Python buffers in blocks, so each print flushes or
        // the test would not see it in time. Newlines in a body become spaces because the reader
        // takes one line for one post. The 0.5 second timeout lets handle_request return without a
        // request, so the loop sees both the quit flag and its 300 second end.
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
        // The script holds quotes and newlines of its own. Expanded from a variable inside double
        // quotes it reaches Python as one argument, and the shell does not interpret what it
        // contains.
        std::string command = "python3 -c \"$VORN_TEST_SCRIPT\"";
        // This has to come before popen, since the child process takes its copy of the environment
        // when it is started.
        setenv("VORN_TEST_SCRIPT", script, 1);
        pipe_ = popen(command.c_str(), "r");
        // Without a process there is no reader thread and the port stays 0. The destructor copes
        // with that state by testing the port, joinable() and the pipe one by one.
        if (!pipe_) return;
        // The thread lives as long as the pipe: fgets blocks until there is a line and returns
        // null once Python has exited and its end is closed.
        reader_ = std::thread([this] {
            // fgets hands over at most 65535 characters at a time. The rest of a longer line would
            // arrive as a piece without the POST prefix and be dropped, leaving the post cut
            // short.
            char line[65536];
            while (fgets(line, sizeof line, pipe_)) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                // The lock is taken only after the blocking read, so port() and posts() never wait
                // for Python to print something.
                std::lock_guard lock(mutex_);
                if (text.rfind("PORT ", 0) == 0) {
                    // Both prefixes are five characters long: "PORT 54321" leaves "54321", and
                    // "POST /:/timeline <xml>" leaves "/:/timeline <xml>", the form
                    // containerOfPost expects.
                    port_ = std::stoi(text.substr(5));
                } else if (text.rfind("POST ", 0) == 0) {
                    posts_.push_back(text.substr(5));
                }
            }
        });
    }
    // The order matters. The quit request ends Python's loop, its exit closes the pipe, and that
    // ends the reader's fgets so that the join returns. Only then may pclose release the stream
    // the reader was using.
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
    // Returns a copy made under the lock, so a caller can walk the posts while the reader thread
    // appends more.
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
    // The trailing space is the separator the script prints between path and body, so the
    // remainder starts at the body's first character. A post to another path gives null, which
    // awaitPost skips.
    const std::string prefix = "/:/timeline ";
    if (post.rfind(prefix, 0) != 0) return nullptr;
    return VNKTimelineContainer::containerWithXMLString(post.substr(prefix.size()));
}

// Each test gets its own player, receiver and manual clock. A request goes through the receiver's
// web server, and the test then looks at the answer, at the commands the player recorded, or at
// the registries of subscribers and generators behind it.
class CompanionReceiverTest : public StorageTest {
protected:
    // The body of this destructor runs before the members are destroyed, so whatever is still
    // queued on the main queue finds the receiver, the player and the clock alive.
    ~CompanionReceiverTest() override { drainMainQueue(); }

    using Answer = CompanionAnswer;
    // The default headers name the controller "ctl", the identifier the tests then look up in the
    // registry. A nonempty `from` is the loopback address the request comes from, which the
    // receiver sees as the sender.
    Answer get(const std::string& target, httplib::Headers headers = companionControllerHeaders(), const std::string& from = "") {
        return companionGet(server->port(), target, std::move(headers), from);
    }
    // For requests that stay unanswered for a while, such as a waiting poll: the test keeps the
    // future and goes on pumping, advancing the clock or sending other requests.
    std::future<Answer> sendAsync(const std::string& target, httplib::Headers headers = companionControllerHeaders()) {
        return sendCompanionRequest(server->port(), target, std::move(headers));
    }
    // The first post from index `from` on whose container satisfies `accept`.
    std::shared_ptr<VNKTimelineContainer> awaitPost(PythonController& controller, size_t& from,
                                                    const std::function<bool(const VNKTimelineContainer&)>& accept) {
        std::shared_ptr<VNKTimelineContainer> found;
        // `from` belongs to the caller and only moves forward, past posts that do not match as
        // well. Successive calls therefore look for states in the order they were posted, and a
        // match can't come from before the previous one.
        pump([&] {
            auto posts = controller.posts();
            for (; from < posts.size(); ++from) {
                auto container = containerOfPost(posts[from]);
                if (container && accept(*container)) {
                    found = container;
                    // The return skips the loop's own increment. Without this one the next call
                    // would begin with the post just found and could accept it again.
                    ++from;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    ScopedFeatureAssistantProvider assistants_;
    // Subscription lifetimes are measured on this clock, so a test lets 90 seconds pass with one
    // advance() instead of waiting for them.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Members are built in the order they are declared: the manual clock is in place before the
    // player and the receiver are made, and is taken away only after both are gone.
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<ControlledPlayer> player = ControlledPlayer::make();
    CompanionReceiver receiver{player,
                               VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center)};
    // These references are short names for the receiver's own members. They have to be declared
    // after it, since they bind to a receiver that is already built.
    std::shared_ptr<Settings>& settings = receiver.settings;
    std::shared_ptr<VNKTimelineGenerationManager>& generation = receiver.generation;
    std::shared_ptr<VNKRemoteControllerManager>& controllers = receiver.controllers;
    std::shared_ptr<VNKWebServer>& server = receiver.server;
};

TEST_F(CompanionReceiverTest, ASubscriberReceivesTimelinesFollowsCommandsAndIsDroppedWithoutRenewal) {
    PythonController python;
    ASSERT_TRUE(pump([&] { return python.port() != 0; }));
    const std::string port = std::to_string(python.port());
    EXPECT_EQ(get("/player/timeline/subscribe?port=" + port + "&commandID=1").status, 200);

    size_t next = 0;
    // Any container will do: nothing has changed on the player yet, so this post comes from the
    // subscription itself.
    auto initial = awaitPost(python, next, [](const VNKTimelineContainer&) { return true; });
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->XMLElement().attributeForName("size"), std::optional<std::string>("3"));
    // One timeline for each content type. In the numbers used throughout, 1 is video, 2 is music
    // and 3 is photo.
    ASSERT_EQ(initial->timelines().size(), 3u);
    for (auto& timeline : initial->timelines()) EXPECT_EQ(timeline->state, VNKPlayerState::Stopped);
    EXPECT_EQ(initial->location, VNKTimelineLocationUnknown);
    EXPECT_EQ(initial->commandID, std::optional<std::string>("1"));

    player->setPlaying(1);
    // The predicate looks for the state instead of taking the next post, because posts that still
    // carry the earlier state may come in between.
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
    // The timeline names the latest command the controller sent, here 7 instead of the 1 it
    // subscribed with, so the controller can tell that this state already includes its pause.
    EXPECT_EQ(paused->commandID, std::optional<std::string>("7"));
    for (auto& timeline : paused->timelines()) EXPECT_FALSE(timeline->token) << "no server token in a companion timeline";
    // A player waiting for data still has its item on the screen.
    player->states[1] = VNKPlayerState::Buffering;
    player->stateDidChangeWithContentType(1);
    auto buffering = awaitPost(python, next, [](const VNKTimelineContainer& c) {
        auto video = c.timelineWithContentType(1);
        return video && video->state == VNKPlayerState::Buffering;
    });
    ASSERT_TRUE(buffering);
    EXPECT_EQ(buffering->location, VNKTimelineLocationFullScreenVideo);
    player->states[1] = VNKPlayerState::Paused;
    player->stateDidChangeWithContentType(1);

    EXPECT_EQ(get("/player/playback/seekTo?type=video&offset=-5000").status, 200);
    EXPECT_DOUBLE_EQ(player->progress[1], 0) << "a position before the start is the start";
    // Offsets are in milliseconds and the player's progress is in seconds, so 90500 becomes 90.5.
    EXPECT_EQ(get("/player/playback/seekTo?type=video&offset=90500&commandID=8").status, 200);
    EXPECT_DOUBLE_EQ(player->progress[1], 90.5);
    auto sought = awaitPost(python, next, [](const VNKTimelineContainer& c) {
        auto video = c.timelineWithContentType(1);
        // Exact comparison works here because 90.5 has an exact binary representation and is
        // expected back unchanged.
        return video && video->progress == 90.5;
    });
    ASSERT_TRUE(sought);
    EXPECT_EQ(sought->commandID, std::optional<std::string>("8"));

    // A renewal within 90 seconds keeps the subscription; 90 seconds without one end it.
    clock->advance(80.0);
    EXPECT_EQ(get("/player/timeline/subscribe?port=" + port).status, 200);
    // This is 160 seconds after the first subscription but only 80 after the renewal, so the
    // subscriber must still be there. The 11 seconds added below make it 91, past the limit.
    clock->advance(80.0);
    // Runs what the advance made due. Otherwise the check below could pass merely because an
    // expiry had not been carried out yet.
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(controllers->subscriberForClientIdentifier("ctl"));
    clock->advance(11.0);
    EXPECT_TRUE(pump([&] { return !controllers->subscriberForClientIdentifier("ctl"); }));
    EXPECT_TRUE(generation->allGenerators().empty());
}

// A controller that is slow to take a post gets the newest timelines once it answers, not one
// post for every change it missed: a controller whose listener hangs would otherwise pile up a
// delivery a second for as long as it kept its subscription.
TEST_F(CompanionReceiverTest, ASlowSubscriberGetsTheNewestTimelinesNotABacklog) {
    httplib::Server listener;
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler runs on the listener's own threads. It notes the body and then holds back only
    // the first answer, which leaves the receiver with a delivery under way while the player
    // changes.
    listener.Post("/:/timeline", [&](const httplib::Request& request, httplib::Response&) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            bodies.push_back(request.body);
            first = bodies.size() == 1;
        }
        // The wait is outside the locked block. With the mutex held, received() would block the
        // main thread, and the release that ends this wait would never come.
        if (first) released.wait();
    });
    // Binding apart from listening gives the test the port before the serving thread starts.
    const int port = listener.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { listener.listen_after_bind(); });
    auto received = [&] {
        std::lock_guard lock(mutex);
        return bodies.size();
    };

    ASSERT_EQ(get("/player/timeline/subscribe?port=" + std::to_string(port)).status, 200);
    ASSERT_TRUE(pump([&] { return received() == 1; })) << "the initial timelines are held by the controller";
    player->states[1] = VNKPlayerState::Paused;
    // All thirty changes fall into the time the first post is held. They may lead to one further
    // post only, the second body, which must say Paused where the initial timelines said Stopped.
    for (int change = 0; change < 30; ++change) player->stateDidChangeWithContentType(1);
    release.set_value();

    ASSERT_TRUE(pump([&] { return received() >= 2; }));
    {
        std::lock_guard lock(mutex);
        auto newest = VNKTimelineContainer::containerWithXMLString(bodies[1]);
        ASSERT_TRUE(newest);
        auto video = newest->timelineWithContentType(1);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->state, VNKPlayerState::Paused);
    }
    // Loopback posts follow one another within milliseconds: a backlog would be here long before.
    EXPECT_FALSE(platform::dispatch::RunLoop::main().runUntil([&] { return received() > 2; }, std::chrono::seconds(2)));
    EXPECT_EQ(received(), 2u);

    // The subscriber goes first, so that later changes have nobody to be posted to. Then stop()
    // makes listen_after_bind return, which lets the join finish; a thread still joinable at its
    // destruction would end the program.
    controllers->unsubscribeRemoteControllerWithIdentifier("ctl");
    listener.stop();
    serving.join();
}

TEST_F(CompanionReceiverTest, PollsAnswerAtOnceOrAtTheNextTimelineAndASecondPollCancelsTheFirst) {
    auto now = get("/player/timeline/poll?wait=0&commandID=3");
    ASSERT_EQ(now.status, 200);
    auto container = VNKTimelineContainer::containerWithXMLString(now.body);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->timelines().size(), 3u);
    EXPECT_EQ(container->commandID, std::optional<std::string>("3"));
    EXPECT_TRUE(controllers->allSubscribers().empty()) << "an answered poll leaves the registry";

    // The state is set without an announcement, so it does not answer the polls below. It shows up
    // in the timeline that finally does, as the full screen music location.
    player->states[2] = VNKPlayerState::Playing;
    auto first = sendAsync("/player/timeline/poll?wait=1&commandID=4");
    // The second poll may be sent only when the first is registered. Requests are served on
    // several threads, and otherwise it would be open which of the two cancels the other.
    ASSERT_TRUE(pump([&] { return controllers->subscriberForClientIdentifier("ctl") != nullptr; }));
    auto second = sendAsync("/player/timeline/poll?wait=1&commandID=5");
    ASSERT_TRUE(pump([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto cancelled = first.get();
    EXPECT_EQ(cancelled.status, 400);
    EXPECT_NE(cancelled.body.find("Timeline polling failed"), std::string::npos);
    // Between the end of the first poll and the registration of the second there may be no
    // subscriber, or one without a poll generator, so both are tested before the command number 5
    // identifies the second poll.
    ASSERT_TRUE(pump([&] {
        auto subscriber = controllers->subscriberForClientIdentifier("ctl");
        return subscriber && subscriber->pollTimelineGenerator() && subscriber->pollTimelineGenerator()->commandID() == 5;
    }));
    EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a waiting poll skips its first timelines";

    clock->advance(1.0);
    player->progress[2] = 1;
    // This announced change, for music alone, is what the waiting poll is answered with: progress
    // 1.0 and the command number the poll came with.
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
    // The poll has to be registered before the clock moves, since its 90 seconds count from then.
    // Advancing too early would leave it waiting.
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
    auto wrongTarget = companionControllerHeaders();
    // httplib keeps headers in a multimap, so emplace alone would add a second value beside the
    // right one instead of replacing it.
    wrongTarget.erase("X-Vorn-Target-Client-Identifier");
    wrongTarget.emplace("X-Vorn-Target-Client-Identifier", "someone-else");
    // The rows go from the target check through unknown commands to missing parameters and
    // headers. The markup row sends %3Cscript%3E%22&, which decodes to <script>"& and must come
    // back as &lt;script&gt;&quot;&amp; in the HTML page. The last row is accepted: the target may
    // stand in the query instead of a header.
    const Case cases[] = {
        {"wrong target", "/player/playback/pause?type=video&commandID=7", wrongTarget, 400,
         "<h3>[kRemoteControlRouterErrorDomain] X-Vorn-Target-Client-Identifier header value and my client identifier don&#39;t match "
         "(1)</h3>"},
        {"unknown command", "/player/foo/play", companionControllerHeaders(), 400,
         "Unknown command &#39;play&#39; for controller &#39;foo&#39;"},
        {"markup in the command", "/player/playback/%3Cscript%3E%22&", companionControllerHeaders(), 400,
         "Unknown command &#39;&lt;script&gt;&quot;&amp;&#39; for controller &#39;playback&#39;"},
        {"seek without offset", "/player/playback/seekTo?type=video", companionControllerHeaders(), 400,
         "Parameter &#39;offset&#39; not found"},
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
    // This holds for the accepted row too, since its setParameters names no parameter to set.
    EXPECT_TRUE(player->commands.empty()) << "nothing refused reaches the player";

    // Switching remote control off is answered differently from a faulty command: 403 with an
    // empty body, where the cases above get 400 and an error page.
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
    // The Player entry depends on the remote control setting alone. The Server entry appears when
    // either kind of content is shared: the third row has only synced content on, the fourth only
    // local content.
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
        // The second spelling shows that the path is matched whatever its case and that a query
        // does not get in the way. Neither request carries controller headers.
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

// The device manager renames the player on its own scheduler while the web server's request
// threads read the name for the resources answer.
TEST_F(CompanionReceiverTest, ResourcesNameThePlayerWhileTheDeviceManagerRenamesIt) {
    // Names past the short-string buffer, so that a torn read would follow a freed pointer.
    const std::string names[] = {"Living Room Television Upstairs", "Kitchen Speaker By The Window Sill"};
    // Both descriptors carry the receiver's own identifier and differ only in the name, so
    // switching between them is a pure rename.
    const VNKDeviceDescriptor renamed[] = {{"receiver-id", names[0], VNKDeviceKind::Player, VNKDeviceType::Standard},
                                           {"receiver-id", names[1], VNKDeviceKind::Player, VNKDeviceType::Standard}};
    auto scheduler = receiver.manager->scheduler();
    // The first rename is finished before any request is sent. Otherwise an early answer could
    // still carry the player's initial name, which the check below does not accept.
    scheduler->scheduleSync([&] { player->updateInformationWithDescriptor(renamed[1]); });
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        // Ends at the flag or after 20000 renames, whichever comes first, so the thread ends by
        // itself even if the requests take long. Even rounds set the first name, odd ones the
        // second.
        for (int i = 0; i < 20000 && !done; ++i) scheduler->scheduleSync([&] { player->updateInformationWithDescriptor(renamed[i % 2]); });
    });
    for (int i = 0; i < 20; ++i) {
        auto answer = get("/resources", {});
        ASSERT_EQ(answer.status, 200);
        // The search includes the attribute's opening and closing quotes, so only a complete name
        // counts. Which of the two it is depends on timing, and either is right.
        const bool named = answer.body.find("title=\"" + names[0] + "\"") != std::string::npos ||
                           answer.body.find("title=\"" + names[1] + "\"") != std::string::npos;
        EXPECT_TRUE(named) << answer.body;
    }
    done = true;
    renamer.join();
}

TEST_F(CompanionReceiverTest, WaitingPollsLeaveRoomForEveryOtherRequest) {
    // More waiting polls than the web server once had threads for its handlers, from two peers.
    std::vector<std::future<Answer>> waiting;
    for (int i = 0; i < 8; ++i) {
        auto headers = companionControllerHeaders();
        headers.erase("X-Vorn-Client-Identifier");
        headers.emplace("X-Vorn-Client-Identifier", "waiting-" + std::to_string(i));
        waiting.push_back(sendCompanionRequest(server->port(), "/player/timeline/poll?wait=1", headers, i % 2 ? "127.0.0.2" : ""));
    }
    // Once all eight are registered they are known to be waiting at the same time, which is the
    // situation the requests below have to get through.
    ASSERT_TRUE(pump([&] { return controllers->allSubscribers().size() == 8; }));

    EXPECT_EQ(get("/resources", {}).status, 200);
    EXPECT_EQ(get("/player/timeline/poll?wait=0").status, 200);
    // The 400 is the expected answer of a command that was carried out and failed. What counts is
    // that it arrives while the polls are still open.
    EXPECT_EQ(get("/player/playback/pause?type=video").status, 400) << "nothing plays";
    for (auto& poll : waiting) EXPECT_NE(poll.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    clock->advance(90.0);
    for (auto& poll : waiting) {
        ASSERT_TRUE(pump([&] { return poll.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(poll.get().status, 400);
    }
}

// The standard controller headers under another identifier. The old entry is erased first because
// the headers are a multimap and would otherwise carry both.
httplib::Headers companionHeadersAs(const std::string& identifier) {
    auto headers = companionControllerHeaders();
    headers.erase("X-Vorn-Client-Identifier");
    headers.emplace("X-Vorn-Client-Identifier", identifier);
    return headers;
}

TEST_F(CompanionReceiverTest, TheRegistryAdmits32ControllersAndARenewalKeepsItsPlace) {
    // The outcome is read from the answers and the registry, not from received timelines, so no
    // listener is needed at this port.
    const std::string closed = std::to_string(closedPort());
    auto as = companionHeadersAs;
    // Four peers, each with its whole share.
    const size_t share = VNKRemoteControllerManager::kMaximumSubscribersPerAddress;
    for (size_t i = 0; i < VNKRemoteControllerManager::kMaximumSubscribers; ++i)
        ASSERT_EQ(
            get("/player/timeline/subscribe?port=" + closed, as("ctl-" + std::to_string(i)), "127.0.0." + std::to_string(1 + i / share))
                .status,
            200)
            << i;
    ASSERT_EQ(controllers->allSubscribers().size(), 32u);
    auto fifth = get("/player/timeline/subscribe?port=" + closed, as("ctl-new"), "127.0.0.5");
    EXPECT_EQ(fifth.status, 400) << "a peer of its own still meets the whole registry's bound";
    EXPECT_NE(fifth.body.find("Too many remote controllers"), std::string::npos) << fifth.body;
    // Gives null both for an unknown controller and for one that has no subscription, so the
    // callers test the result before they use it.
    auto generatorOf = [&](const std::string& identifier) {
        auto subscriber = controllers->subscriberForClientIdentifier(identifier);
        return subscriber ? subscriber->subscribeTimelineGenerator() : nullptr;
    };
    auto first = generatorOf("ctl-0");
    ASSERT_TRUE(first);

    struct Case {
        const char* what;
        std::string target, identifier;
        int status;
        std::string inBody;
    };
    const std::string other = std::to_string(closedPort());
    // The rows run in order on the same full registry. Newcomers are refused, while controllers
    // already in it may renew, poll and change their port, and after each row the count must still
    // be 32.
    const Case cases[] = {
        {"a 33rd controller", "/player/timeline/subscribe?port=" + closed, "ctl-new", 400, "Too many remote controllers"},
        {"a 33rd controller's waiting poll", "/player/timeline/poll?wait=1", "ctl-new", 400, "Timeline polling failed"},
        {"a renewal on the same port", "/player/timeline/subscribe?port=" + closed, "ctl-0", 200, ""},
        {"a known controller's poll", "/player/timeline/poll?wait=0", "ctl-1", 200, "<MediaContainer"},
        {"a renewal on another port", "/player/timeline/subscribe?port=" + other, "ctl-0", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = get(c.target, as(c.identifier));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.inBody), std::string::npos) << answer.body;
        EXPECT_EQ(controllers->allSubscribers().size(), 32u);
        EXPECT_FALSE(controllers->subscriberForClientIdentifier("ctl-new"));
        // The comparison has to be made right here, because the last row moves ctl-0 to another
        // port and thereby gives it a new generator.
        if (std::string(c.what) == "a renewal on the same port") {
            EXPECT_EQ(generatorOf("ctl-0"), first) << "the same subscription goes on";
        }
    }
    auto moved = generatorOf("ctl-0");
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, first);
    EXPECT_EQ(moved->descriptor()->port(), std::stoll(other));
    EXPECT_EQ(generation->allGenerators().size(), 32u) << "the old subscription left with its port";
}

// One peer naming identifier after identifier fills its own share of the registry, not the others'.
TEST_F(CompanionReceiverTest, APeerHoldsOnlyItsShareOfTheRegistry) {
    const std::string subscribe = "/player/timeline/subscribe?port=" + std::to_string(closedPort());
    const size_t share = VNKRemoteControllerManager::kMaximumSubscribersPerAddress;
    for (size_t i = 0; i < share; ++i)
        ASSERT_EQ(get(subscribe, companionHeadersAs("flood-" + std::to_string(i)), "127.0.0.2").status, 200) << i;
    auto subscriber = controllers->subscriberForClientIdentifier("flood-0");
    ASSERT_TRUE(subscriber);
    // The address is kept with the subscriber, and the share is counted by it. The identifier is
    // the sender's own choice and would not tell peers apart.
    EXPECT_EQ(subscriber->senderAddress(), std::optional<std::string>("127.0.0.2"));

    struct Case {
        const char* what;
        std::string target, identifier, from;
        int status;
    };
    const Case cases[] = {
        {"the flooding peer's next controller", subscribe, "flood-new", "127.0.0.2", 400},
        {"the flooding peer's next waiting poll", "/player/timeline/poll?wait=1", "flood-new", "127.0.0.2", 400},
        {"the flooding peer's renewal", subscribe, "flood-0", "127.0.0.2", 200},
        {"the flooding peer's poll of a known controller", "/player/timeline/poll?wait=0", "flood-1", "127.0.0.2", 200},
        {"another peer's controller", subscribe, "neighbour", "127.0.0.1", 200},
        {"another peer's poll", "/player/timeline/poll?wait=0", "neighbour-poll", "127.0.0.1", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(get(c.target, companionHeadersAs(c.identifier), c.from).status, c.status);
    }
    EXPECT_FALSE(controllers->subscriberForClientIdentifier("flood-new"));
    EXPECT_TRUE(controllers->subscriberForClientIdentifier("neighbour"));

    // A controller of the peer that leaves makes room for another of it.
    ASSERT_EQ(get("/player/timeline/unsubscribe", companionHeadersAs("flood-3"), "127.0.0.2").status, 200);
    EXPECT_EQ(get(subscribe, companionHeadersAs("flood-new"), "127.0.0.2").status, 200);
}

// Timelines go to the subscriber's own address: a port that is none, or a protocol that names an
// address of its own, is refused instead of a subscription that posts nowhere or elsewhere.
TEST_F(CompanionReceiverTest, ASubscriptionWithoutAPortOrToAnotherHostIsRefused) {
    const std::string closed = std::to_string(closedPort());
    struct Case {
        const char* what;
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"a port that is no number", "port=abc", 400},
        {"port 0", "port=0", 400},
        {"a negative port", "port=-80", 400},
        {"a port past 65535", "port=65616", 400},
        {"another scheme", "port=" + closed + "&protocol=file", 400},
        {"an empty protocol", "port=" + closed + "&protocol=", 400},
        {"a protocol with an address", "port=" + closed + "&protocol=http%3A%2F%2F127.0.0.9%3A80%2F%3A%2Ftimeline%23", 400},
        {"http followed by a NUL", "port=" + closed + "&protocol=http%00", 400},
        {"https followed by a NUL and an address", "port=" + closed + "&protocol=https%00%3A%2F%2F127.0.0.9%2F%23", 400},
        {"https in capitals", "port=" + closed + "&protocol=HTTPS", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = get("/player/timeline/subscribe?" + c.query);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // The accepted row has to stay last. Its subscription remains in the registry under "ctl",
        // and a refused row after it would find that subscriber and fail.
        EXPECT_EQ(bool(controllers->subscriberForClientIdentifier("ctl")), c.status == 200);
    }
}

TEST_F(CompanionReceiverTest, AnEventChannelSubscriptionHasNoHostToPostTo) {
    Dictionary query;
    query.setObjectForKey(Value(std::string("32400")), "port");
    query.setObjectForKey(Value(std::string("3")), "commandID");
    Dictionary headers;
    headers.setObjectForKey(Value(std::string("pubsub-ctl")), "X-Vorn-Client-Identifier");
    headers.setObjectForKey(Value(std::string("PubSub Controller")), "X-Vorn-Device-Name");
    headers.setObjectForKey(Value(std::string("receiver-id")), "X-Vorn-Target-Client-Identifier");
    VNKRemoteControlCommandResponse response;
    // The request goes straight to the router, past the web server, because a web request always
    // has a sender address and this subscription must have none.
    ASSERT_TRUE(receiver.router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
        {"/", "player", "timeline", "subscribe"}, query, headers, std::nullopt, response));
    auto subscriber = controllers->subscriberForClientIdentifier("pubsub-ctl");
    ASSERT_TRUE(subscriber && subscriber->subscribeTimelineGenerator());
    auto generator = subscriber->subscribeTimelineGenerator();
    EXPECT_FALSE(generator->descriptor()->host());
    // Without a host there is no URL. The subscription is accepted all the same, and the changes
    // made below must neither fail on the missing URL nor end it.
    EXPECT_FALSE(generator->timelinesURL());
    // Timelines come and go without anywhere to go to.
    player->setPlaying(1);
    player->progress[1] = 3;
    player->progressDidChangeWithContentType(1);
    // Lets the work these changes queued run to its end, so the check below sees the registry
    // after the attempted deliveries.
    drainMainQueue();
    EXPECT_TRUE(controllers->subscriberForClientIdentifier("pubsub-ctl"));
}

// A sender's IPv6 address is put in brackets, or its timelines would go to no valid URL.
TEST_F(CompanionReceiverTest, ASubscriptionPostsToItsSendersAddressOfEitherFamily) {
    const std::string port = std::to_string(closedPort());
    const std::pair<const char*, std::string> cases[] = {{"127.0.0.1", "http://127.0.0.1:" + port + "/:/timeline"},
                                                         {"::1", "http://[::1]:" + port + "/:/timeline"}};
    for (const auto& [sender, url] : cases) {
        SCOPED_TRACE(sender);
        Dictionary query;
        query.setObjectForKey(Value(port), "port");
        Dictionary headers;
        headers.setObjectForKey(Value(std::string("ctl")), "X-Vorn-Client-Identifier");
        headers.setObjectForKey(Value(std::string("Phone")), "X-Vorn-Device-Name");
        headers.setObjectForKey(Value(std::string("receiver-id")), "X-Vorn-Target-Client-Identifier");
        VNKRemoteControlCommandResponse response;
        // Calling the router directly lets the test name ::1 as the sender without the machine
        // having to offer an IPv6 connection.
        ASSERT_TRUE(receiver.router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
            {"/", "player", "timeline", "subscribe"}, query, headers, std::string(sender), response));
        auto subscriber = controllers->subscriberForClientIdentifier("ctl");
        ASSERT_TRUE(subscriber && subscriber->subscribeTimelineGenerator());
        EXPECT_EQ(subscriber->subscribeTimelineGenerator()->timelinesURL(), url);
        // Both rounds use the identifier "ctl". Leaving here makes the second one a new
        // subscription instead of a renewal of the first.
        controllers->unsubscribeRemoteControllerWithIdentifier("ctl");
    }
}

TEST_F(CompanionReceiverTest, SkipToAndRefreshReachThePlayerWithTheirParameters) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Video type="movie" key="/library/metadata/1" ratingKey="1"><Media><Part key="/p/1"/></Media></Video>)"
        R"(<Video type="movie" key="/library/metadata/2" ratingKey="2"><Media><Part key="/p/2"/></Media></Video></MediaContainer>)");
    container->updateParentReferencesForAllChildObjects();
    container->setContentSource(FakeContentSource::serverLibrary(receiver.localServer));
    auto items = container->metadata();
    // The queue is filled from the two parsed videos with the first as its current item, so the
    // skipTo below has a different item to go to.
    player->playQueueWithContentType(1)->populateVirtuallyWithContainerMetadata(container,
                                                                                std::dynamic_pointer_cast<VNKMetadata>(items.front()));
    ASSERT_EQ(player->playQueueWithContentType(1)->content().size(), 2u);
    player->states[1] = VNKPlayerState::Playing;

    struct Case {
        const char* what;
        std::string target;
        int status;
        std::vector<std::string> commands;
    };
    // A recorded command ends with the content type: "skipTo /library/metadata/2 1" is for video,
    // "refresh 9 2" for music. With no type in the request the refresh goes to 3, 2 and 1 in that
    // order. A key outside the queue is answered with 200 although the player is not called.
    const Case cases[] = {
        {"an item of the queue", "/player/playback/skipTo?type=video&key=/library/metadata/2", 200, {"skipTo /library/metadata/2 1"}},
        {"an item outside the queue counts as done", "/player/playback/skipTo?type=video&key=/library/metadata/7", 200, {}},
        {"skipTo without a key", "/player/playback/skipTo?type=video", 400, {}},
        {"refresh of one type", "/player/playback/refreshPlayQueue?type=music&playQueueID=9", 200, {"refresh 9 2"}},
        {"refresh of every type", "/player/playback/refreshPlayQueue?playQueueID=9", 200, {"refresh 9 3", "refresh 9 2", "refresh 9 1"}},
        {"refresh without an identifier", "/player/playback/refreshPlayQueue?type=music", 400, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share the fixture's player, so what the row before recorded has to go before
        // the lists are compared.
        player->commands.clear();
        auto answer = get(c.target);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(player->commands, c.commands);
    }
}

// Pausing photos never completes in time; its completion comes later, with an error, while the
// music's pause is handled; music and video fail too.
class LatePlayer : public ControlledPlayer {
public:
    VN_CLASS(LatePlayer, ControlledPlayer)
    using ControlledPlayer::ControlledPlayer;
    void pauseWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        // The photo completion is kept and not called, so whoever asked for the pause has to give
        // up on it by its own timeout.
        if (type == 3) {
            held = std::move(completion);
            return;
        }
        // exchange empties `held` before the call, so the late completion runs exactly once,
        // during the music pause and before music's own answer. When video is paused afterwards
        // there is nothing left to deliver.
        if (held) std::exchange(held, nullptr)(platform::Error::make("test", 3));
        completion(platform::Error::make("test", int(type)));
    }
    Completion held;
};

TEST_F(CompanionReceiverTest, AVolumeReachesThePlayerAndOneBelowZeroIsSilence) {
    // The recorded command is the level followed by the content type, 1 for video. A negative
    // level and one that is no number both reach the player as 0 and are not refused.
    const std::pair<const char*, const char*> cases[] = {{"40", "volume 40 1"}, {"-5", "volume 0 1"}, {"loud", "volume 0 1"}};
    for (const auto& [level, command] : cases) {
        SCOPED_TRACE(level);
        player->commands.clear();
        EXPECT_EQ(get(std::string("/player/playback/setParameters?type=video&volume=") + level).status, 200);
        EXPECT_EQ(player->commands, std::vector<std::string>{command});
    }
}

// The player knows three repeat modes (none, one, all); any other number left its queue in a mode
// its own repeat button could not step out of. Such a request changes nothing, its volume neither.
TEST_F(CompanionReceiverTest, ARepeatModeReachesThePlayerAndOneItDoesNotKnowIsRefused) {
    struct Case {
        const char* repeat;
        int status;
        std::vector<std::string> commands;
    };
    // The volume stands in every request but is recorded only where the repeat mode is valid, so
    // the mode has to be checked before anything is applied. The last number exceeds even 64 bits,
    // and must be refused instead of wrapping or being cut to a valid mode.
    const Case cases[] = {
        {"0", 200, {"volume 40 1", "repeat 0 1"}}, {"2", 200, {"volume 40 1", "repeat 2 1"}}, {"3", 400, {}}, {"-1", 400, {}},
        {"99999999999999999999", 400, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeat);
        player->commands.clear();
        auto answer = get(std::string("/player/playback/setParameters?type=video&volume=40&repeat=") + c.repeat);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 400) {
            EXPECT_NE(answer.body.find("repeat"), std::string::npos) << answer.body;
        }
        EXPECT_EQ(player->commands, c.commands);
    }
}

TEST_F(CompanionReceiverTest, ALateCompletionIsNotCountedForAnotherContentType) {
    auto late = ControlledPlayer::make<LatePlayer>();
    auto schedulers = std::make_shared<VNKGCDSchedulerFactory>();
    auto handler = vn::make<VNKRemoteControlBasicPlaybackCommandHandler>(schedulers, late);
    // The short timeout belongs to this handler alone and ends the wait for photos. The test never
    // advances the clock for it.
    handler->setCommandTimeout(0.2);
    // The handler's call returns only after all three types are dealt with, so it runs on a thread
    // of its own while the main thread pumps.
    auto outcome = std::async(std::launch::async, [&] {
        VNKRemoteControlCommandResponse response;
        const bool handled = handler->processCommandWithQueryParametersHeadersSenderAddressResponse("pause", Dictionary(), Dictionary(),
                                                                                                    std::nullopt, response);
        return std::make_pair(handled, response.error);
    });
    ASSERT_TRUE(pump([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto [handled, error] = outcome.get();
    EXPECT_FALSE(handled) << "every content type failed";
    ASSERT_TRUE(error);
    // The photo error arrives while music is being handled. It must not be taken for music's
    // answer, and each type appears in the message exactly once, in the order it was tried.
    EXPECT_EQ(error->localizedDescription(), "Error processing 'pause' command on content types (3, 2, 1)");
}

// The length of the item playing comes from its server or its media, and a hostile server may
// name any number: the seekable range a timeline gives stays a number of milliseconds, the
// largest one past their range and none for a length that is no number (as its duration reads).
class LengthyPlayer : public ControlledPlayer {
public:
    VN_CLASS(LengthyPlayer, ControlledPlayer)
    using ControlledPlayer::ControlledPlayer;
    // The same length for every content type, set by the test between requests; the test reads
    // back the range for video only.
    double durationWithContentType(int64_t) const override { return length; }
    double length = 0;
};

TEST_F(CompanionReceiverTest, TheSeekRangeOfAnItemOfAnyLengthIsANumberOfMilliseconds) {
    auto lengthy = ControlledPlayer::make<LengthyPlayer>();
    lengthy->states[1] = VNKPlayerState::Playing;
    // The fixture's receiver is bound to its own player, so this one needs a second receiver with
    // a web server and port of its own.
    CompanionReceiver other(lengthy,
                            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
    // 90.5 seconds become 90500 milliseconds. 1e300 is finite but far past the largest 64-bit
    // number, 18446744073709551615, and ends there. A negative length, NaN and infinity give an
    // empty range. Converting such a double to an integer unchecked is undefined in C++, so the
    // limits have to be applied first.
    const std::pair<double, const char*> cases[] = {{90.5, "0-90500"},
                                                    {-5, "0-0"},
                                                    {std::nan(""), "0-0"},
                                                    {1e300, "0-18446744073709551615"},
                                                    {std::numeric_limits<double>::infinity(), "0-0"}};
    for (const auto& [length, range] : cases) {
        SCOPED_TRACE(length);
        lengthy->length = length;
        auto answer = companionGet(other.server->port(), "/player/timeline/poll?wait=0&type=video");
        ASSERT_EQ(answer.status, 200);
        auto container = VNKTimelineContainer::containerWithXMLString(answer.body);
        ASSERT_TRUE(container && container->timelineWithContentType(1));
        EXPECT_EQ(container->timelineWithContentType(1)->seekRange, std::optional<std::string>(range)) << answer.body;
    }
}

// Controllers subscribe, poll, command and leave on the web server's threads while the player's
// changes go out to whoever is subscribed (bounded rounds; the thread build checks the sharing).
TEST_F(CompanionReceiverTest, ControllersComingAndGoingWhileThePlayerChangesLeaveNothingBehind) {
    const std::string closed = std::to_string(closedPort());
    // Video has to be playing from the start, since pausing a type that does not play is refused
    // and would be counted below.
    player->setPlaying(1);
    // Six controllers with eight rounds of six requests make 288 requests, enough for the
    // different kinds to overlap and still a fixed number.
    constexpr int kControllers = 6, kRounds = 8;
    std::atomic<int> finished{0}, refused{0};
    std::vector<std::thread> controllersThreads;
    for (int i = 0; i < kControllers; ++i) {
        controllersThreads.emplace_back([&, i] {
            auto headers = companionControllerHeaders();
            headers.erase("X-Vorn-Client-Identifier");
            headers.emplace("X-Vorn-Client-Identifier", "ctl-" + std::to_string(i));
            httplib::Client client("127.0.0.1", server->port());
            client.set_read_timeout(60, 0);
            for (int round = 0; round < kRounds; ++round) {
                const std::string id = "&commandID=" + std::to_string(round);
                // The order is a whole visit: subscribe, pause, poll at once, poll and wait, play,
                // leave. Every round ends by unsubscribing, so a controller that has finished
                // should have nothing registered any more.
                for (const std::string& target :
                     {"/player/timeline/subscribe?port=" + closed + id, "/player/playback/pause?type=video" + id,
                      "/player/timeline/poll?wait=0" + id, "/player/timeline/poll?wait=1" + id, "/player/playback/play?type=video" + id,
                      "/player/timeline/unsubscribe?" + id}) {
                    auto result = client.Get(target, headers);
                    // A request that got no answer at all counts as well; the missing result is
                    // tested first because there would be no status to read.
                    if (!result || result->status != 200) ++refused;
                }
            }
            ++finished;
        });
    }
    // This predicate does work besides testing: each evaluation moves the clock and the video by
    // one second and announces it. Those changes are what answers the polls with wait=1, and
    // without them the controllers would hang there.
    ASSERT_TRUE(pump([&] {
        // The player moves by itself too, a second at a time.
        clock->advance(1.0);
        player->progress[1] += 1;
        player->progressDidChangeWithContentType(1);
        return finished.load() == kControllers;
    }));
    for (auto& thread : controllersThreads) thread.join();
    // Removals and deliveries may still be queued after the last answer. They have to run before
    // the registries are expected to be empty.
    drainMainQueue();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(controllers->allSubscribers().empty());
    EXPECT_TRUE(generation->allGenerators().empty());
    // In each thread the last playback command is a play, so the last one overall is a play too,
    // however the threads interleave.
    EXPECT_EQ(player->states[1], VNKPlayerState::Playing);
}

}  // namespace
}  // namespace vorn::test
