/*
 * Sends one set of header fields to a fake server over four outbound paths and checks which fields
 * arrive. The senders share one signature, so a single table drives them all. They report nothing
 * back: what the server recorded is the only evidence, and a request that never arrived shows as a
 * wrong count.
 */
#include "platform/net/BackgroundURLSession.h"
#include "platform/net/EventSource.h"
#include "platform/net/URLSession.h"
#include "platform/transfer/HttpTransfer.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <unistd.h>

using namespace platform::net;

namespace outbound_headers {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends one request with the given fields on one outbound path and waits (bounded) for its end.
using Send = std::function<void(const std::string& url, const Fields& fields)>;

// The setter takes the value first and the name second, the reverse of the order within each pair.
URLRequest requestWith(const std::string& url, const Fields& fields) {
    URLRequest request;
    request.URL = url;
    request.timeoutInterval = 10;
    for (const auto& [name, value] : fields) request.setValueForHTTPHeaderField(value, name);
    return request;
}

void dataTask(const std::string& url, const Fields& fields) {
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    // Shared with the completion, which may still run after the wait below has given up; its copy
    // keeps the promise alive until then.
    auto done = std::make_shared<std::promise<void>>();
    session->dataTaskWithRequest(requestWith(url, fields), [done](const auto&, const auto&, const auto&) { done->set_value(); })->resume();
    done->get_future().wait_for(std::chrono::seconds(20));
}

// Turns the end of a background task into a future. The error is not looked at, so a failed
// download ends the wait just as a finished one does.
struct Completion : BackgroundURLSessionDelegate {
    std::promise<void> done;
    void taskDidCompleteWithError(BackgroundURLSession&, const BackgroundSessionTaskPtr&, const platform::ErrorPtr&) override {
        done.set_value();
    }
};

void backgroundDownload(const std::string& url, const Fields& fields) {
    auto completion = std::make_shared<Completion>();
    BackgroundSessionConfiguration configuration;
    configuration.identifier = "outbound-headers";
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    configuration.downloadDirectory =
        (std::filesystem::temp_directory_path() / ("outbound-headers-" + std::to_string(::getpid()))).string();
    auto session = BackgroundURLSession::create(configuration, completion);
    session->downloadTaskWithRequest(requestWith(url, fields))->resume();
    completion->done.get_future().wait_for(std::chrono::seconds(20));
    std::filesystem::remove_all(configuration.downloadDirectory);
}

// Only a failure fulfils the promise. Opening, closing and events leave it unset, so a stream that
// never fails holds eventStream for its full 20 seconds.
struct Ending : EventSourceDelegate {
    std::promise<void> done;
    void eventSourceDidOpen(EventSource&) override {}
    void eventSourceDidClose(EventSource&) override {}
    void eventSourceDidReceiveEvent(EventSource&, const ServerSentEvent&) override {}
    void eventSourceDidFail(EventSource&, const platform::ErrorPtr&) override { done.set_value(); }
};

void eventStream(const std::string& url, const Fields& fields) {
    auto ending = std::make_shared<Ending>();
    auto source = EventSource::create(requestWith(url, fields));
    source->setDelegate(ending);
    source->open();
    ending->done.get_future().wait_for(std::chrono::seconds(20));
    source->close();
}

void transfer(const std::string& url, const Fields& fields) {
    platform::transfer::HttpRequest request;
    request.url = url;
    // The pairs go in as they are, not through setValueForHTTPHeaderField, so this path meets the
    // raw line breaks without that setter in between.
    for (const auto& field : fields) request.headers.push_back(field);
    (void)platform::transfer::performHttpRequest(request);
}

}  // namespace outbound_headers

// A field's name or value comes from callers and, through them, from users and servers (a device
// name, a token an answer handed out). A line break in one must not end it early and start a
// field, or a whole request, of the sender's choosing: such a field is not sent, the others are.
TEST(OutboundHeaders, AFieldWithALineBreakIsNotSentOnAnyPath) {
    using namespace outbound_headers;
    vorn::test::FakeService server;
    server.script("/x", {200, "ok", "text/plain"});
    // Written out verbatim, the first field would become two lines, "X-Device: phone" and
    // "X-Injected: value". The others try a bare line feed and a break inside the name; the last
    // is well formed.
    const outbound_headers::Fields fields = {
        {"X-Device", "phone\r\nX-Injected: value"},
        {"X-Bare-Feed", "phone\nX-Injected: feed"},
        {"X-Name\r\nX-Injected", "name"},
        {"X-Kept", "kept"},
    };
    const struct {
        const char* path;
        outbound_headers::Send send;
    } paths[] = {
        {"data task", outbound_headers::dataTask},
        {"background download", outbound_headers::backgroundDownload},
        {"event stream", outbound_headers::eventStream},
        {"transfer", outbound_headers::transfer},
    };
    for (const auto& path : paths) {
        // Without this the second path would find two requests recorded, and the count of one
        // below would fail.
        server.clearRequests();
        path.send(server.baseURL() + "/x", fields);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << path.path;
        const auto& seen = requests.front();
        EXPECT_FALSE(seen.hasHeader("X-Injected")) << path.path;
        // Absence is required, not a shortened value: a field cut at its break to "phone" would
        // fail here too.
        EXPECT_FALSE(seen.hasHeader("X-Device")) << path.path;
        EXPECT_FALSE(seen.hasHeader("X-Bare-Feed")) << path.path;
        EXPECT_EQ(seen.header("X-Kept"), "kept") << path.path;
    }
}
