// The streamed reply that relays a loopback transfer to a client, driven as the web server and
// the URL session drive it: head, chunks, end, failure and the client going away.
#include "kit/webserver/VNKWebServerLocalResponse.h"
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Chunk {
    std::string data;
    platform::ErrorPtr error;
};

struct ClosedCounter : VNKWebServerLocalResponseDelegate {
    int closed = 0;
    void webServerLocalResponseDidClose(VNKWebServerLocalResponse&) override { ++closed; }
};

platform::net::HTTPURLResponse loopbackAnswer(std::vector<std::pair<std::string, std::string>> headers) {
    platform::net::HTTPURLResponse answer;
    answer.statusCode = 200;
    for (const auto& [name, value] : headers) answer.allHeaderFields.setValueForField(value, name);
    return answer;
}

// A loopback listener that takes connections and never answers: a transfer to it keeps running.
struct SilentListener {
    uint16_t port = 0;
    int fd = vorn::test::loopbackListener(port, 8);
    ~SilentListener() { ::close(fd); }
};

}  // namespace

TEST(LocalResponse, TheHeadTakesTheOriginalLengthAndDropsTheEncoding) {
    std::vector<platform::net::WebServerResponsePtr> heads;
    auto reply = VNKWebServerLocalResponse::create([&](platform::net::WebServerResponsePtr head) { heads.push_back(head); });
    reply->taskDidReceiveResponse(loopbackAnswer({{"X-Vorn-Content-Original-Length", "1000"},
                                                  {"Content-Length", "400"},
                                                  {"Content-Type", "video/mp4"},
                                                  {"Content-Encoding", "gzip"},
                                                  {"X-Other", "kept"}}));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].get(), reply.get());
    EXPECT_EQ(reply->contentLength(), 1000u);
    EXPECT_EQ(reply->contentType(), "video/mp4");
    EXPECT_FALSE(reply->additionalHeaders().valueForField("Content-Encoding"));
    EXPECT_EQ(reply->additionalHeaders().valueForField("X-Other"), "kept");

    auto plain = VNKWebServerLocalResponse::create([](platform::net::WebServerResponsePtr) {});
    plain->taskDidReceiveResponse(loopbackAnswer({{"Content-Length", "400"}, {"Content-Type", "text/xml"}}));
    EXPECT_EQ(plain->contentLength(), 400u);

    // A length sent beside a chunked coding is not the body's (the coding frames it): taken, it
    // would cut the body the session hands over.
    auto chunked = VNKWebServerLocalResponse::create([](platform::net::WebServerResponsePtr) {});
    chunked->taskDidReceiveResponse(loopbackAnswer({{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}}));
    EXPECT_FALSE(chunked->contentLength());
    EXPECT_FALSE(chunked->additionalHeaders().valueForField("Transfer-Encoding"));
}

TEST(LocalResponse, ChunksGoInOrderOnePerRequestThenTheEnd) {
    auto reply = VNKWebServerLocalResponse::create([](platform::net::WebServerResponsePtr) {});
    reply->taskDidReceiveResponse(loopbackAnswer({{"Content-Type", "text/plain"}}));
    for (const char* data : {"a", "", "b", "c"}) reply->taskDidReceiveData(data);
    std::vector<Chunk> written;
    auto ask = [&] { reply->readChunk([&](std::string data, platform::ErrorPtr error) { written.push_back({data, error}); }); };
    for (int i = 0; i < 3; ++i) ask();
    ask();
    ASSERT_EQ(written.size(), 3u) << "the fourth request waits for the end";
    EXPECT_EQ(written[0].data + written[1].data + written[2].data, "abc");
    reply->taskDidCompleteWithError(nullptr);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_TRUE(written[3].data.empty());
    EXPECT_FALSE(written[3].error);
}

TEST(LocalResponse, AFailureBeforeTheHeadIsOneServerError) {
    std::vector<platform::net::WebServerResponsePtr> heads;
    auto reply = VNKWebServerLocalResponse::create([&](platform::net::WebServerResponsePtr head) { heads.push_back(head); });
    reply->taskDidCompleteWithError(platform::Error::make("NSURLErrorDomain", -1004));
    reply->taskDidCompleteWithError(platform::Error::make("NSURLErrorDomain", -1004));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0]->statusCode(), 500);
    auto error = std::dynamic_pointer_cast<platform::net::WebServerErrorResponse>(heads[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Failed to forward request");
}

TEST(LocalResponse, AfterCloseNothingMoreIsWrittenAndTheDelegateHeardOnce) {
    auto reply = VNKWebServerLocalResponse::create([](platform::net::WebServerResponsePtr) {});
    auto delegate = std::make_shared<ClosedCounter>();
    reply->setDelegate(delegate);
    reply->taskDidReceiveResponse(loopbackAnswer({{"Content-Type", "text/plain"}}));
    int written = 0;
    reply->readChunk([&](std::string, platform::ErrorPtr) { ++written; });
    reply->close();
    reply->close();
    reply->taskDidReceiveData("late");
    reply->readChunk([&](std::string, platform::ErrorPtr) { ++written; });
    reply->taskDidCompleteWithError(nullptr);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(delegate->closed, 1);
    EXPECT_EQ(reply->queuedBytes(), 0u);
}

// A transfer that is retried (the server proxy's next attempt) hands the reply a new task: a slow
// client holds that one back too, however the previous attempt ended, and one that has gone ends it.
TEST(LocalResponse, EachTaskOfTheReplyIsHeldBackAboveTheHighMarkOrEndedOnceTheClientHasGone) {
    SilentListener listener;
    ASSERT_GT(listener.port, 0);
    auto session =
        platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto runningTask = [&] {
        platform::net::URLRequest request;
        request.URL = "http://127.0.0.1:" + std::to_string(listener.port) + "/media";
        auto task = session->dataTaskWithRequest(
            request, [](const std::string&, const std::optional<platform::net::HTTPURLResponse>&, platform::ErrorPtr) {});
        task->resume();
        return task;
    };
    auto reply = VNKWebServerLocalResponse::create([](platform::net::WebServerResponsePtr) {});
    reply->taskDidReceiveResponse(loopbackAnswer({{"Content-Type", "video/mp4"}}));
    const std::string over(VNKWebServerLocalResponse::kHighWaterBytes + 1, 'a');

    auto first = runningTask();
    reply->setTask(first);
    reply->taskDidReceiveData(over);
    EXPECT_TRUE(first->isSuspendedWhileRunning());
    first->cancel();

    auto second = runningTask();
    reply->setTask(second);
    reply->taskDidReceiveData("b");
    EXPECT_TRUE(second->isSuspendedWhileRunning()) << "the queue is above the high mark";
    // Drained below the low mark, the transfer flows again.
    reply->readChunk([](std::string, platform::ErrorPtr) {});
    EXPECT_FALSE(second->isSuspendedWhileRunning());
    second->cancel();

    // A task made for a reply whose client has gone already (a retry that was under way) is
    // cancelled rather than left fetching for nobody.
    reply->close();
    auto late = runningTask();
    reply->setTask(late);
    EXPECT_NE(late->state(), platform::net::URLSessionTaskState::Running);
    session->invalidateAndCancel();
}
