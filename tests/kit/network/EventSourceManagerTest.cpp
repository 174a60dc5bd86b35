#include "kit/model/VNKEventSourceMessages.h"
#include "kit/servers/VNKEventSourceManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"
#include "tests/support/kitfakes/FakeServer.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

TEST(EventSourceHandlers, JSONAndXMLHandlersTakeOnlyTheirOwnMessages) {
    std::vector<std::string> taken;
    VNKEventSourceJSONMessageHandler json("ActivityNotification",
                                          [&](const Dictionary& d) { taken.push_back(d.objectForKey("uuid").stringValue()); });
    const std::pair<const char*, bool> jsonCases[] = {
        {R"({"ActivityNotification":{"uuid":"a1"}})", true},
        {R"({"ActivityNotification":"a2"})", false},
        {R"({"ActivityNotification":[1]})", false},
        {R"({"Other":{"uuid":"a3"}})", false},
        {"<Message/>", false},
        {"[]", false},
    };
    for (const auto& [data, consumed] : jsonCases) EXPECT_EQ(json.processMessageData(data), consumed) << data;
    EXPECT_EQ(taken, std::vector<std::string>{"a1"});

    std::shared_ptr<VNKCompanionEventSourceMessageModel> got;
    VNKEventSourceXMLMessageHandler xml(
        "processRemoteControlCommand", VNKCompanionEventSourceMessageModel::staticModelClass(),
        [&](const VNKModelPtr& m) { got = std::dynamic_pointer_cast<VNKCompanionEventSourceMessageModel>(m); });
    EXPECT_FALSE(xml.processMessageData("<Message command='other'/>"));
    EXPECT_FALSE(xml.processMessageData("<Note command='processRemoteControlCommand'/>"));
    EXPECT_FALSE(xml.processMessageData("<Message command="));
    ASSERT_TRUE(
        xml.processMessageData("<Message command='processRemoteControlCommand' replyEndpoint='https://127.0.0.1:1/reply'>"
                               "<Command path='/player/playback/play' commandID='17' clientIdentifier='c1' deviceName='Phone' queryKey='k' "
                               "type='video' query='q'/>"
                               "</Message>"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->replyEndpoint, "https://127.0.0.1:1/reply");
    auto command = got->companionCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->path, "/player/playback/play");
    EXPECT_EQ(command->commandParameters(),
              (Dictionary{{"key", Value("k")}, {"type", Value("video")}, {"", Value("q")}, {"commandID", Value("17")}}));
}

class RequestDelegate : public VNKEventSourceManagerDelegate {
public:
    std::optional<platform::net::URLRequest> request;
    std::atomic<int> asked{0};
    // Set: requests are answered only when the test calls the kept completions.
    bool holdAnswers = false;
    std::vector<std::function<void(std::optional<platform::net::URLRequest>)>> held;
    void generateURLRequestForEventSourceManager(VNKEventSourceManager&,
                                                 std::function<void(std::optional<platform::net::URLRequest>)> completion) override {
        ++asked;
        if (holdAnswers) return held.push_back(std::move(completion));
        completion(request);
    }
};

// Counts the opens the manager heard of: a stream reads open a moment before its report reaches
// the manager on the stream's queue.
struct HeardOpensManager : VNKEventSourceManager {
    using VNKEventSourceManager::VNKEventSourceManager;
    void eventSourceDidOpen(platform::net::EventSource& source) override {
        VNKEventSourceManager::eventSourceDidOpen(source);
        ++heardOpens;
    }
    std::atomic<int> heardOpens{0};
};

class EventSourceManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    vorn::test::FakeMediaServer media;
    std::shared_ptr<FakeAccountManager> accounts = std::make_shared<FakeAccountManager>();
    std::shared_ptr<FakeServer> server = FakeServer::withBaseURL(media.baseURL());
    std::shared_ptr<RequestDelegate> delegate = std::make_shared<RequestDelegate>();
    std::shared_ptr<HeardOpensManager> manager;
    std::vector<std::string> events;
    std::mutex eventsMutex;

    void SetUp() override {
        media.script(
            "/:/eventsource/notifications",
            {200,
             "id: 1\ndata: {\"ActivityNotification\":{\"uuid\":\"u1\"}}\n\nid: 2\ndata: {\"ActivityNotification\":{\"uuid\":\"u2\"}}\n\n",
             "text/event-stream"});
        delegate->request.emplace();
        delegate->request->URL = media.baseURL() + "/:/eventsource/notifications";
        manager = vn::make<HeardOpensManager>(vn::make<FakeAccountController>(accounts), server);
        manager->addMessageHandler(std::make_shared<VNKEventSourceJSONMessageHandler>("ActivityNotification", [this](const Dictionary& d) {
            std::lock_guard g(eventsMutex);
            events.push_back(d.objectForKey("uuid").stringValue());
        }));
        manager->setDelegate(delegate);
    }
    void TearDown() override {
        manager->closeChannel();
        platform::dispatch::RunLoop::main().discardPending();
    }
    void signIn() {
        auto account = std::make_shared<VNKAccount>();
        account->iden = 5;
        accounts->setAccount(account);
    }
    bool pumpUntil(const std::function<bool()>& done) { return platform::dispatch::RunLoop::main().runUntil(done); }
    size_t eventCount() {
        std::lock_guard g(eventsMutex);
        return events.size();
    }
    static void post(const std::string& name) { platform::foundation::NotificationCenter::defaultCenter()->post(name); }
};

TEST_F(EventSourceManagerTest, OpensOnlyForASignedInAccountAndResumesAfterADrop) {
    manager->openChannelIfNeeded();
    server->willChangeValueForKey("connectionRoute");
    server->didChangeValueForKey("connectionRoute");
    EXPECT_EQ(delegate->asked, 0);  // nobody signed in

    signIn();  // the account change opens the channel
    ASSERT_TRUE(pumpUntil([&] { return eventCount() == 2; }));
    // The server ended the stream: a failure, retried after 0.1 s with the last event id.
    ASSERT_TRUE(pumpUntil([&] { return manager->retryController()->numberOfAttempts() == 1; }));
    EXPECT_EQ(media.requestCount(), 1u);
    clock->advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return media.requestCount() == 2; }));
    EXPECT_EQ(media.requests()[1].header("Last-Event-ID"), "2");
    EXPECT_FALSE(media.requests()[0].hasHeader("Last-Event-ID"));
    ASSERT_TRUE(pumpUntil([&] { return eventCount() == 4; }));
}

// The account service's channel carries the token in its query: a failed channel is logged
// without it.
TEST_F(EventSourceManagerTest, AFailureIsLoggedWithoutTheTokenOfTheChannelsURL) {
    vorn::test::LogCapture log;
    delegate->request->URL += "?X-Vorn-Client-Identifier=c1&X-Vorn-Token=channel-secret";
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return manager->retryController()->numberOfAttempts() == 1; }));
    EXPECT_EQ(log.count("Channel connection to"), 2u);  // opened, then failed
    EXPECT_EQ(log.count("channel-secret"), 0u);
    EXPECT_EQ(log.count("X-Vorn-Token=xxxxx"), 1u);
}

// A channel request built for the account that was signed in before (its identifier in the
// account service's channel path, its token) and answered late never becomes the next account's channel.
TEST_F(EventSourceManagerTest, AChannelRequestAnsweredAfterTheAccountChangedIsDropped) {
    media.script("/:/eventsource/notifications", {200, "data: {}\n\n", "text/event-stream", {}, 30.0});  // stays connecting
    delegate->holdAnswers = true;
    signIn();
    ASSERT_EQ(delegate->held.size(), 1u);
    auto next = std::make_shared<VNKAccount>();
    next->iden = 6;
    accounts->setAccount(next);
    ASSERT_EQ(delegate->held.size(), 2u);

    auto requestFor = [&](const std::string& who) {
        platform::net::URLRequest request;
        request.URL = media.baseURL() + "/:/eventsource/notifications?account=" + who;
        return request;
    };
    delegate->held[1](requestFor("next"));
    ASSERT_TRUE(manager->eventSource());
    auto channel = manager->eventSource();
    delegate->held[0](requestFor("before"));
    EXPECT_EQ(manager->eventSource().get(), channel.get());
    ASSERT_TRUE(manager->eventSource());
    EXPECT_NE(manager->eventSource()->request().URL.find("account=next"), std::string::npos) << manager->eventSource()->request().URL;
}

// An event the old account's stream was already delivering when the account changed (its
// report past the stream's own close check) must not set where the next account's stream resumes.
TEST_F(EventSourceManagerTest, AnEventFromTheStreamBeforeTheAccountChangeIsDropped) {
    media.script("/:/eventsource/notifications", {200, "data: {}\n\n", "text/event-stream", {}, 30.0});  // stays connecting
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return manager->eventSource() != nullptr; }));
    auto before = manager->eventSource();

    delegate->holdAnswers = true;
    auto next = std::make_shared<VNKAccount>();
    next->iden = 6;
    accounts->setAccount(next);
    ASSERT_EQ(delegate->held.size(), 1u);

    manager->eventSourceDidReceiveEvent(*before, {"7", "message", R"({"ActivityNotification":{"uuid":"old"}})"});
    EXPECT_EQ(eventCount(), 0u);

    delegate->held[0](delegate->request);
    ASSERT_TRUE(manager->eventSource());
    EXPECT_NE(manager->eventSource().get(), before.get());
    EXPECT_FALSE(manager->eventSource()->request().valueForHTTPHeaderField("Last-Event-ID"));
}

TEST_F(EventSourceManagerTest, TheBackgroundClosesTheChannelAndBecomingActiveReopensIt) {
    media.script("/:/eventsource/notifications", {200, "data: {}\n\n", "text/event-stream", {}, 30.0});  // stays connecting
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return manager->eventSource() != nullptr; }));
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    EXPECT_FALSE(manager->eventSource());
    EXPECT_FALSE(manager->shouldOpenChannel());
    manager->retryControllerAttemptNumber(*manager->retryController(), 1);  // a retry due in the background opens nothing
    EXPECT_FALSE(manager->eventSource());
    int asked = delegate->asked;
    post(platform::foundation::ApplicationDidBecomeActiveNotification);
    EXPECT_EQ(delegate->asked, asked + 1);
    EXPECT_TRUE(manager->eventSource());

    // A known route while connecting leaves the channel alone.
    auto connecting = manager->eventSource();
    server->willChangeValueForKey("connectionRoute");
    server->didChangeValueForKey("connectionRoute");
    EXPECT_EQ(manager->eventSource(), connecting);

    vorn::test::LogCapture log;
    manager->removeMessageHandler(std::make_shared<VNKEventSourceJSONMessageHandler>("x", nullptr));
    EXPECT_EQ(log.count("[_handlers containsObject:handler]"), 1u);
    EXPECT_EQ(manager->handlers().size(), 1u);
}

// An app woken in the background (a fetch, a push) makes its servers' managers there: they have
// heard no move into the background, and still must not open a channel until the app is active.
TEST_F(EventSourceManagerTest, AManagerMadeInTheBackgroundWaitsForTheAppToBecomeActive) {
    media.script("/:/eventsource/notifications", {200, "data: {}\n\n", "text/event-stream", {}, 30.0});  // stays connecting
    auto application = platform::foundation::Application::resetSharedApplication();
    application->enterBackground();
    auto woken = vn::make<VNKEventSourceManager>(vn::make<FakeAccountController>(accounts), server);
    woken->setDelegate(delegate);
    signIn();
    woken->openChannelIfNeeded();
    server->willChangeValueForKey("connectionRoute");
    server->didChangeValueForKey("connectionRoute");
    EXPECT_FALSE(woken->shouldOpenChannel());
    EXPECT_FALSE(woken->eventSource());
    EXPECT_EQ(delegate->asked, 0);

    application->enterForeground();
    EXPECT_TRUE(woken->eventSource());
    woken->closeChannel();
}

}  // namespace

namespace {

// What the stream may carry besides the events a handler takes: broken JSON, another event's
// name, a message of the other kind, comments, CRLF line ends. None of it stops the channel or
// a later event, and an event whose data spans lines is joined before it is read.
TEST_F(EventSourceManagerTest, MessagesNoHandlerTakesLeaveTheChannelAndLaterEventsAlone) {
    media.script("/:/eventsource/notifications", {200,
                                                  ": keep-alive\n\n"
                                                  "data: {\"ActivityNotification\":{\"uuid\":\n\n"
                                                  "data: {\"MediaProviderNotification\":{\"uuid\":\"x1\"}}\n\n"
                                                  "data: <Message command='processRemoteControlCommand'/>\n\n"
                                                  "data: {\"ActivityNotification\":{\"uuid\":\"u1\"}}\r\n\r\n"
                                                  "event: activity\ndata: {\"ActivityNotification\":\ndata: {\"uuid\":\"u2\"}}\n\n"
                                                  "data: \xff\xfe\n\n"
                                                  "id: 9\ndata: {\"ActivityNotification\":{\"uuid\":\"u3\"}}\n\n",
                                                  "text/event-stream"});
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return eventCount() == 3; }));
    std::lock_guard g(eventsMutex);
    EXPECT_EQ(events, (std::vector<std::string>{"u1", "u2", "u3"}));
}

}  // namespace

namespace {

// A server that takes every stream and ends it at once is asked again after waits that grow
// (0.1 s, then 5 s, then 10 s), not every tenth of a second for good; a stream that carried an
// event, or stayed open a while, starts the count again.
TEST_F(EventSourceManagerTest, AServerThatEndsEveryStreamAtOnceIsAskedAgainAfterGrowingWaits) {
    const std::string path = "/:/eventsource/notifications";
    media.script(path, {200, "", "text/event-stream"});
    auto attempts = [&] { return manager->retryController()->numberOfAttempts(); };
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return attempts() == 1; }));
    clock->advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return media.requestCount() == 2 && attempts() == 2; })) << attempts();
    clock->advance(4.9);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(manager->retryController()->retryTimer());
    EXPECT_EQ(media.requestCount(), 2u);
    clock->advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return media.requestCount() == 3 && attempts() == 3; })) << attempts();

    // It carried an event before it ended: the next wait is the first one again.
    media.script(path, {200, "data: {}\n\n", "text/event-stream"});
    clock->advance(10);
    ASSERT_TRUE(pumpUntil([&] { return media.requestCount() == 4 && attempts() == 1; })) << attempts();

    // It stayed open for a few seconds, carrying nothing: so too.
    media.script(path, {200, "", "text/event-stream"});
    clock->advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return media.requestCount() == 5 && attempts() == 2; })) << attempts();
    vorn::test::FakeService quiet;
    quiet.serveEventStream(path);
    delegate->request->URL = quiet.baseURL() + path;
    clock->advance(5);
    int heardBefore = manager->heardOpens.load();
    // The time the stream stays open counts from when the manager hears of it.
    ASSERT_TRUE(pumpUntil([&] { return manager->heardOpens.load() > heardBefore && quiet.openEventStreams(path) == 1; }));
    clock->advance(5);
    quiet.stop();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isOpen() && attempts() == 1; })) << attempts();
}

}  // namespace
