#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/LibraryTimelineRecord.h"
#include "server/http/NotificationStreams.h"
#include "server/http/StreamSession.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ServerEventManager.h"
#include "tests/server/http/NotificationListener.h"
#include "tests/server/http/SocketTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

bool managerSubscribedTo(const char* event) {
    auto entry = ServerEventManager::GetSingleton()->getEntry(event);
    return entry && entry->sinks.count(NotificationStreamManager::GetSingleton()) > 0;
}

class NotificationStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_->addHandler(std::make_shared<WebSocketRequestHandler>());
        server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override { server_.stop(); }

    // Streams join inside their request but leave on their connection's thread after the
    // client saw the close; wait (bounded) for the count to settle.
    static bool waitForStreams(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (NotificationStreamManager::GetSingleton()->streamCount() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    AllowAll allow_;
    LoopbackServer server_;
    boost::asio::io_context io_;
};

const char* const kSignOut =
    R"({"_elementType":"NotificationContainer","type":"account","size":1,"_children":[{"_elementType":"AccountUpdateNotification","event":"signout"}]})";

}  // namespace

TEST_F(NotificationStreamsTest, OwnerStreamHearsEventsAsJsonAndTheLastStreamUnsubscribes) {
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));
    {
        Listener owner(io_, server_.port(), 1);
        ASSERT_TRUE(waitForStreams(1));
        for (const char* event : {ServerEvents::kPreferencesModified, ServerEvents::kStatus, ServerEvents::kProgress,
                                  ServerEvents::kReachability, ServerEvents::kMyVornAccountUpdated, ServerEvents::kMyVornSignIn,
                                  ServerEvents::kMyVornSignOut, ServerEvents::kPlaySessionStateUpdate})
            EXPECT_TRUE(managerSubscribedTo(event)) << event;

        ServerEventManager::GetSingleton()->fireMyVornSignOut();
        EXPECT_EQ(owner.next(), std::string(kSignOut));

        Preferences::instance()->platformSetBool("logDebug", false);
        auto preference = owner.next();
        ASSERT_TRUE(preference);
        EXPECT_EQ(preference->rfind(
                      R"({"_elementType":"NotificationContainer","type":"preference","size":1,"_children":[{"_elementType":"Setting")", 0),
                  0u)
            << *preference;
        EXPECT_NE(preference->find(R"("id":"logDebug")"), std::string::npos) << *preference;

        auto entry = std::make_shared<LibraryTimelineEntry>();
        entry->sectionID = 3;
        entry->itemID = 12;
        entry->metadataState = "created";
        NotificationStreamManager::GetSingleton()->onLibraryTimelineEntry(entry);
        auto timeline = owner.next();
        ASSERT_TRUE(timeline);
        EXPECT_NE(timeline->find(R"("type":"timeline","size":1,"_children":[{"_elementType":"TimelineEntry","sectionID":3,"itemID":12)"),
                  std::string::npos)
            << *timeline;

        // What the client says is dropped; the stream goes on.
        owner.ws().write(boost::asio::buffer(std::string("hello server")));
        NotificationStreamManager::GetSingleton()->onProgress("half way");
        auto progress = owner.next();
        ASSERT_TRUE(progress);
        EXPECT_NE(progress->find(R"({"_elementType":"ProgressNotification","message":"half way"})"), std::string::npos) << *progress;

        owner.ws().close(websocket::close_code::normal);
    }
    ASSERT_TRUE(waitForStreams(0));
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));
    // With nobody listening nothing is built or sent.
    ServerEventManager::GetSingleton()->fireMyVornSignOut();
}

TEST_F(NotificationStreamsTest, OtherAccountsHearOnlyTheirOwnPlaying) {
    Listener owner(io_, server_.port(), 1);
    Listener other(io_, server_.port(), 2);
    ASSERT_TRUE(waitForStreams(2));

    NotificationStreamManager* manager = NotificationStreamManager::GetSingleton();
    manager->onStatus("Scanning", "Movies", "LIBRARY_UPDATE");
    PlaySessionState session;
    session.guid = "local://7";
    session.ratingKey = "7";
    session.key = "/library/metadata/7";
    session.viewOffset = 61000;
    session.state = "playing";
    session.userId = "3";
    manager->postPlaySessionState(session);
    session.userId = "2";
    session.sessionKey = "5";
    manager->postPlaySessionState(session);

    auto status = owner.next();
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("title":"Scanning","description":"Movies","notificationName":"LIBRARY_UPDATE")"), std::string::npos);
    auto forThree = owner.next();
    ASSERT_TRUE(forThree);
    EXPECT_NE(
        forThree->find(
            R"({"_elementType":"PlaySessionStateNotification","guid":"local://7","ratingKey":"7","url":"","key":"/library/metadata/7","viewOffset":61000,"state":"playing"})"),
        std::string::npos)
        << *forThree;
    auto forTwo = owner.next();
    ASSERT_TRUE(forTwo);
    EXPECT_NE(forTwo->find(R"("_elementType":"PlaySessionStateNotification","sessionKey":"5",)"), std::string::npos) << *forTwo;
    // The second account's first message is its own session.
    EXPECT_EQ(other.next(), forTwo);
}

TEST_F(NotificationStreamsTest, PlainRequestsAreRefusedAndLeaveNoStream) {
    Client plain(server_.port());
    plain.send(get("/:/websockets/notifications"));
    auto refused = plain.read(true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    ASSERT_TRUE(waitForStreams(0));
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));

    Client other(server_.port());
    other.send(get("/:/websockets/other"));
    auto missing = other.read();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "");
}

// The server closes the connection after a refused upgrade: a client that keeps connections
// must hear so, and that no body follows, or it sends its next request into the closed socket.
TEST_F(NotificationStreamsTest, ARefusedUpgradeSaysTheConnectionEndsWithNoBody) {
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    for (const Case& c :
         {Case{"plain", get("/:/websockets/notifications"), 400}, Case{"head", get("/:/websockets/notifications", "", "HEAD"), 400},
          Case{"old version", get("/:/websockets/notifications", upgrade + "Sec-WebSocket-Version: 9\r\n"), 426}}) {
        SCOPED_TRACE(c.name);
        Client client(server_.port());
        client.send(c.request);
        auto refused = client.read(true);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->header("Connection"), "close");
        EXPECT_EQ(refused->header("Content-Length"), "0");
        EXPECT_TRUE(client.closedByServer());
    }
    EXPECT_TRUE(waitForStreams(0));
}

TEST_F(NotificationStreamsTest, AHundredClientsEachHearEveryEventInOrder) {
    constexpr int kClients = 100;
    constexpr int kEvents = 20;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kClients; ++i) listeners.push_back(std::make_unique<Listener>(io_, server_.port(), 1));
    ASSERT_TRUE(waitForStreams(kClients));

    for (int event = 0; event < kEvents; ++event) NotificationStreamManager::GetSingleton()->onProgress("step " + std::to_string(event));
    for (int i = 0; i < kClients; ++i) {
        for (int event = 0; event < kEvents; ++event) {
            auto message = listeners[i]->next();
            ASSERT_TRUE(message) << "client " << i << " event " << event;
            ASSERT_NE(message->find("\"message\":\"step " + std::to_string(event) + "\""), std::string::npos) << *message;
        }
    }
    listeners.clear();
    EXPECT_TRUE(waitForStreams(0));
}

TEST_F(NotificationStreamsTest, AStoppedServerLeavesNoStreamBehind) {
    // The client stays connected through the stop: its stream ends with the server, not with
    // a close it never sends.
    Listener owner(io_, server_.port(), 1);
    ASSERT_TRUE(waitForStreams(1));
    server_.stop();
    EXPECT_EQ(NotificationStreamManager::GetSingleton()->streamCount(), 0u);
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));
    // Nothing is sent on a connection whose loop has gone.
    NotificationStreamManager::GetSingleton()->onProgress("after the stop");
    EXPECT_FALSE(owner.next());
}

TEST_F(NotificationStreamsTest, AStreamWhoseUpgradeAnswerCannotBeWrittenIsRemoved) {
    // The client is gone by the time its accepted upgrade is answered: nothing will ever read
    // from or close this stream, so it must not stay registered and collect every event.
    tcp::acceptor acceptor(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io_);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();

    HttpRequest request;
    request.headers = {{"Upgrade", "websocket"},
                       {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    HttpReply reply;
    auto stream = NotificationStreamManager::GetSingleton()->addStream(1);
    auto session = std::make_shared<StreamSession>(std::move(accepted), stream, nullptr, std::chrono::milliseconds(0), nullptr);
    session->begin(request, reply, [](StreamSession::Socket&, HttpReply&) { return false; });
    EXPECT_EQ(reply.status, 101);
    EXPECT_EQ(NotificationStreamManager::GetSingleton()->streamCount(), 0u);
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));
    EXPECT_FALSE(stream->connection());
}

TEST_F(NotificationStreamsTest, AnInternalRequestForAStreamLeavesNoStreamBehind) {
    // Parts of the server ask the server itself for paths a client named (the item of a play
    // report, a photo to transcode); such a request has no connection a stream could take over.
    for (int i = 0; i < 3; ++i) {
        HttpReplyPtr reply = server_->handleInternalRequest("GET", "/:/websockets/notifications",
                                                            {{"Upgrade", "websocket"},
                                                             {"Connection", "Upgrade"},
                                                             {"Sec-WebSocket-Version", "13"},
                                                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind(), ReplyKind::memory);
        EXPECT_EQ(reply->status, 501);
    }
    EXPECT_EQ(NotificationStreamManager::GetSingleton()->streamCount(), 0u);
    EXPECT_FALSE(managerSubscribedTo(ServerEvents::kPreferencesModified));
}

TEST_F(NotificationStreamsTest, ABurstLargerThanTheQueueReachesAClientThatReads) {
    // Five times the output bound goes through one stream. The broadcast never waits for a
    // client, so a producer left to run free outpaces the connection whenever its thread is
    // off the CPU and the stream is rightly dropped; the producer here stays at most a window
    // of messages (a quarter of the bound, framed) ahead of what the client has read.
    constexpr int kEvents = 20000;
    constexpr int kWindow = 1000;
    Listener owner(io_, server_.port(), 1);
    ASSERT_TRUE(waitForStreams(1));
    std::mutex lock;
    std::condition_variable progressed;
    int heard = 0;
    bool readerDone = false;
    std::thread reader([&] {
        for (int i = 0; i < kEvents; ++i) {
            auto message = owner.next();
            if (!message || message->find("\"step " + std::to_string(i) + " ") == std::string::npos) break;
            std::lock_guard<std::mutex> guard(lock);
            ++heard;
            progressed.notify_one();
        }
        std::lock_guard<std::mutex> guard(lock);
        readerDone = true;
        progressed.notify_one();
    });
    const std::string filler(200, 'f');
    for (int event = 0; event < kEvents; ++event) {
        {
            std::unique_lock<std::mutex> guard(lock);
            bool ready = progressed.wait_for(guard, std::chrono::seconds(10), [&] { return readerDone || event - heard < kWindow; });
            if (!ready || readerDone) break;
        }
        NotificationStreamManager::GetSingleton()->onProgress("step " + std::to_string(event) + " " + filler);
    }
    reader.join();
    EXPECT_EQ(heard, kEvents);
}
