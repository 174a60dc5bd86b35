#include "platform/transfer/HttpTransfer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using platform::transfer::HttpRequest;
using platform::transfer::performHttpRequest;
using vorn::test::ScriptedAnswer;

// The remote profile and the metrics batch reach a service that moved, as the platform's own
// fetches do: the same redirect rule as every other client (the caller's credentials only to the
// origin it named, a POST turned GET on 301/302/303 and kept on 307/308, at most eight hops).
TEST(HttpTransfer, FollowsRedirectsUnderTheSharedRule) {
    vorn::test::FakeService home;
    vorn::test::FakeService other;
    auto moved = [](int status, std::string to) { return ScriptedAnswer(status, "moved", "text/plain", {{"Location", std::move(to)}}); };
    home.script("/profile", moved(302, other.baseURL() + "/profile.json"));
    other.script("/profile.json", {200, "{\"a\":1}", "application/json"});
    home.script("/collect", moved(307, "/collect/v2"));
    home.script("/collect/v2", {200, "taken", "text/plain"});
    home.script("/submit", moved(303, "/done"));
    home.script("/done", {200, "done", "text/plain"});
    for (int i = 1; i <= 9; ++i) home.script("/hops/" + std::to_string(i), moved(302, "/hops/" + std::to_string(i - 1)));

    HttpRequest get;
    get.url = home.baseURL() + "/profile";
    get.headers = {{"X-Vorn-Token", "secret"}, {"Accept", "application/json"}};
    auto profile = performHttpRequest(get);
    EXPECT_EQ(profile.transportError, "");
    EXPECT_EQ(profile.statusCode, 200);
    EXPECT_EQ(profile.body, "{\"a\":1}");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests().front().hasHeader("X-Vorn-Token"));
    EXPECT_EQ(other.requests().front().header("Accept"), "application/json");

    HttpRequest post;
    post.method = "POST";
    post.url = home.baseURL() + "/collect";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = "[1,2]";
    auto collected = performHttpRequest(post);
    EXPECT_EQ(collected.statusCode, 200);
    EXPECT_EQ(collected.body, "taken");
    post.url = home.baseURL() + "/submit";
    EXPECT_EQ(performHttpRequest(post).body, "done");
    auto sent = home.requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].method, "POST");  // 307 keeps the method and the body
    EXPECT_EQ(sent[2].body, "[1,2]");
    EXPECT_EQ(sent[4].method, "GET");  // 303 turns it into a GET without one
    EXPECT_EQ(sent[4].body, "");

    HttpRequest endless;
    endless.url = home.baseURL() + "/hops/9";
    auto tooMany = performHttpRequest(endless);
    EXPECT_NE(tooMany.transportError, "");
    EXPECT_EQ(home.requestCount(), 5u + 9u);
}

// A service that drops the connection before its answer's head ends has not answered: the caller
// must not take the status it saw for a reply with an empty body.
TEST(HttpTransfer, AConnectionClosedWithinTheHeadIsNoAnswer) {
    for (std::string cut : {std::string("HTTP/1.1 200 OK\r\nContent-Le"), std::string("HTTP/1.1 302 Found\r\nLocation: /again\r\n")}) {
        uint16_t port = 0;
        int listener = vorn::test::loopbackListener(port);
        ASSERT_GE(listener, 0);
        std::thread server([listener, cut] {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            (void)::send(client, cut.data(), cut.size(), MSG_NOSIGNAL);
            ::close(client);
        });
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/profile";
        request.timeoutSeconds = 10;
        auto response = performHttpRequest(request);
        ::shutdown(listener, SHUT_RDWR);
        server.join();
        ::close(listener);
        EXPECT_NE(response.transportError, "") << cut;
        EXPECT_FALSE(response.timedOut) << cut;
    }
}

// A request without "Accept-Encoding" leaves the service free to pick a coding (a CDN that
// compresses JSON does): the caller is handed the profile, not the compressed bytes of it.
TEST(HttpTransfer, AnEncodedAnswerIsHandedOverDecoded) {
    vorn::test::FakeService service;
    service.script("/gzip",
                   ScriptedAnswer(200,
                                  std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x28\xca\x4f\xcb\xcc\x49\x55\xb2"
                                              "\x52\x4a\xaf\xca\x2c\x50\xaa\x05\x00\xad\x60\x41\xa9\x12\x00\x00\x00",
                                              38),
                                  "application/json", {{"Content-Encoding", "gzip"}}));
    service.script("/deflate", ScriptedAnswer(200,
                                              std::string("\x78\x9c\xab\x56\x2a\x28\xca\x4f\xcb\xcc\x49\x55\xb2\x52\x4a\x49\x4d\xcb\x49"
                                                          "\x2c\x49\x55\xaa\x05\x00\x53\x24\x07\x81",
                                                          29),
                                              "application/json", {{"Content-Encoding", "deflate"}}));
    for (const std::string coding : {"gzip", "deflate"}) {
        HttpRequest request;
        request.url = service.baseURL() + "/" + coding;
        auto response = performHttpRequest(request);
        EXPECT_EQ(response.transportError, "") << coding;
        EXPECT_EQ(response.statusCode, 200) << coding;
        EXPECT_EQ(response.body, "{\"profile\":\"" + coding + "\"}") << coding;
    }
    // The request itself still names no coding the caller did not ask for.
    for (const auto& seen : service.requests()) EXPECT_FALSE(seen.hasHeader("Accept-Encoding"));
}

}  // namespace
