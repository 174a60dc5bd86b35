// The streamed reply that relays a loopback transfer to a client, driven as the web server and
// the URL session drive it: head, chunks, end, failure and the client going away.
#include "kit/webserver/VNKWebServerLocalResponse.h"

#include <gtest/gtest.h>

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
