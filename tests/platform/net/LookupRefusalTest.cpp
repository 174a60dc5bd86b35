#include "platform/net/BackgroundURLSession.h"
#include "platform/net/EventSource.h"
#include "platform/net/URLSession.h"
#include "platform/transfer/HttpTransfer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <unistd.h>

using namespace platform::net;

namespace {

// What one outbound path answers for a URL: the error text its caller sees.
using Fetch = std::function<std::string(const std::string& url)>;

std::string dataTask(const std::string& url) {
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    auto done = std::make_shared<std::promise<std::string>>();
    URLRequest request;
    request.URL = url;
    session
        ->dataTaskWithRequest(request, [done](const auto&, const auto&,
                                              platform::ErrorPtr error) { done->set_value(error ? error->localizedDescription() : ""); })
        ->resume();
    auto future = done->get_future();
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? future.get() : "(no answer)";
}

struct Completion : BackgroundURLSessionDelegate {
    std::promise<std::string> done;
    void taskDidCompleteWithError(BackgroundURLSession&, const BackgroundSessionTaskPtr&, const platform::ErrorPtr& error) override {
        done.set_value(error ? error->localizedDescription() : "");
    }
};

std::string backgroundDownload(const std::string& url) {
    auto completion = std::make_shared<Completion>();
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "lookup-refusal";
    configuration.downloadDirectory = (std::filesystem::temp_directory_path() / ("lookup-refusal-" + std::to_string(::getpid()))).string();
    auto session = BackgroundURLSession::create(configuration, completion);
    URLRequest request;
    request.URL = url;
    session->downloadTaskWithRequest(request)->resume();
    auto future = completion->done.get_future();
    auto text = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? future.get() : "(no answer)";
    std::filesystem::remove_all(configuration.downloadDirectory);
    return text;
}

struct Failure : EventSourceDelegate {
    std::promise<std::string> done;
    void eventSourceDidOpen(EventSource&) override {}
    void eventSourceDidClose(EventSource&) override {}
    void eventSourceDidReceiveEvent(EventSource&, const ServerSentEvent&) override {}
    void eventSourceDidFail(EventSource&, const platform::ErrorPtr& error) override {
        done.set_value(error ? error->localizedDescription() : "");
    }
};

std::string eventStream(const std::string& url) {
    auto failure = std::make_shared<Failure>();
    URLRequest request;
    request.URL = url;
    auto source = EventSource::create(request);
    source->setDelegate(failure);
    source->open();
    auto future = failure->done.get_future();
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? future.get() : "(no answer)";
}

std::string transfer(const std::string& url) {
    platform::transfer::HttpRequest request;
    request.url = url;
    return platform::transfer::performHttpRequest(request).transportError;
}

}  // namespace

// Under the loopback-only rule an outside name fails at once, before any lookup (which would
// itself leave the machine), on every way out of the process and for every hop of a redirect.
TEST(LookupRefusal, EveryOutboundPathRefusesAnOutsideNameBeforeLookingItUp) {
    vorn::test::ScopedEnv loopbackOnly("VORN_NET_LOOPBACK_ONLY", "1");
    vorn::test::FakeService server;
    server.script("/outside", {302, "", "text/plain", {{"Location", "http://redirected.invalid/x"}}});
    const struct Case {
        const char* path;
        Fetch fetch;
        std::string url;
        const char* refused;
    } cases[] = {
        {"data task", dataTask, "http://example.invalid/", "example.invalid"},
        {"data task, redirected", dataTask, server.baseURL() + "/outside", "redirected.invalid"},
        {"background download", backgroundDownload, "https://example.invalid:8443/file", "example.invalid"},
        {"event stream", eventStream, "http://example.invalid/events", "example.invalid"},
        {"event stream, redirected", eventStream, server.baseURL() + "/outside", "redirected.invalid"},
        {"transfer", transfer, "http://Example.Invalid/profile", "Example.Invalid"},
        {"transfer, redirected", transfer, server.baseURL() + "/outside", "redirected.invalid"},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const std::string text = c.fetch(c.url);
        EXPECT_EQ(text, std::string("refused a lookup of ") + c.refused + ": only loopback is allowed (VORN_NET_LOOPBACK_ONLY=1)")
            << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.path;
    }
    // Loopback names and literals still go.
    server.script("/here", {200, "ok", "text/plain"});
    for (const std::string& host : {std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]")}) {
        const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/here";
        EXPECT_EQ(transfer(url).find("refused a lookup"), std::string::npos) << url;
    }
}

// A proxy named in the environment (a desktop's http_proxy, say) is for the network: one on
// another machine takes 127.0.0.1 for its own loopback, so the app could not reach its own
// servers, and it would be handed the tokens they are sent. Every outbound path goes straight to a
// loopback host, whichever variable names the proxy.
TEST(LookupRefusal, EveryOutboundPathGoesStraightToALoopbackHostWhateverProxyTheEnvironmentNames) {
    vorn::test::FakeService proxy;
    vorn::test::FakeService server;
    server.script("/here", {200, "ok", "text/plain"});
    const std::pair<const char*, Fetch> paths[] = {
        {"data task", dataTask}, {"background download", backgroundDownload}, {"event stream", eventStream}, {"transfer", transfer}};
    for (const char* variable : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        vorn::test::ScopedEnv named(variable, proxy.baseURL().c_str());
        for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
            for (const auto& [path, fetch] : paths) {
                const size_t before = server.requests().size();
                fetch("http://" + host + ":" + std::to_string(server.port()) + "/here");
                EXPECT_EQ(server.requests().size(), before + 1) << variable << ", " << host << ", " << path;
            }
        }
    }
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().size() << " requests went through the proxy, the first for "
                                          << proxy.requests().front().path;
}

// Under the loopback-only rule a proxy on loopback that the environment names (a developer's local
// forwarding proxy) is no way out: it would carry an outside address on to the network. The
// outside address fails at once, as without a proxy, and the proxy sees nothing.
TEST(LookupRefusal, AProxyOnLoopbackCarriesNoOutsideAddressUnderTheLoopbackRule) {
    vorn::test::ScopedEnv loopbackOnly("VORN_NET_LOOPBACK_ONLY", "1");
    vorn::test::FakeService proxy;
    vorn::test::ScopedEnv named("http_proxy", proxy.baseURL().c_str());
    vorn::test::ScopedEnv all("ALL_PROXY", proxy.baseURL().c_str());
    const std::pair<const char*, Fetch> paths[] = {
        {"data task", dataTask}, {"background download", backgroundDownload}, {"event stream", eventStream}, {"transfer", transfer}};
    for (const auto& [path, fetch] : paths) {
        EXPECT_FALSE(fetch("http://192.0.2.1/outside").empty()) << path << " reached the outside address";
    }
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().size() << " requests went through the proxy, the first for "
                                          << proxy.requests().front().path;
}
