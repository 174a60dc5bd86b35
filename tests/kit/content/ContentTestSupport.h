/*
 * Gives content tests a server device with its default content source, both backed by a fake media
 * server, along with ways to observe them. Controllers report to a delegate that only records, and
 * requests are read back from the server by path. The waiting helpers pump until a counter moves,
 * so callbacks write into objects that must outlive them.
 */
#pragma once
// A server content source on a fake media server over loopback, and a delegate that records
// what a content controller reports.

#include "kit/content/VNKContentController.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServerContentSource.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace vorn::test {

// Keeps what it is told and never reacts, so tests can compare counts from before and after an
// action. Nothing is reset between loads.
struct RecordingContentDelegate : VNKContentControllerDelegate {
    void contentControllerDidLoadContentInSectionRange(VNKContentController&, int64_t, VNKRange range) override { loaded.push_back(range); }
    void contentControllerDidStopLoadingContentWithError(VNKContentController&, const platform::ErrorPtr& error) override {
        errors.push_back(error);
    }
    void contentControllerDidCancelLoadingContent(VNKContentController&) override { ++cancels; }
    void contentControllerDidFinishLoadingContent(VNKContentController&) override { ++finishes; }
    void contentControllerWillBeginLoadingContent(VNKContentController&) override { ++begins; }
    void contentControllerDidReceiveMessageWithTitleBody(VNKContentController&, const std::optional<std::string>& title,
                                                         const std::optional<std::string>& body) override {
        // A missing title or body is recorded as an empty string, so the two cases look the same
        // here.
        messages.emplace_back(title.value_or(""), body.value_or(""));
    }
    std::vector<VNKRange> loaded;
    std::vector<platform::ErrorPtr> errors;
    std::vector<std::pair<std::string, std::string>> messages;
    int cancels = 0, finishes = 0, begins = 0;
};

struct ContainerAnswer {
    int calls = 0;
    std::shared_ptr<VNKContainer> container;
    platform::ErrorPtr error;
};

// The completion holds a reference to the answer, which therefore has to outlive the request.
inline VNKContentSource::ContainerCompletion collect(ContainerAnswer& answer) {
    return
        [&answer](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            answer.container = container;
            answer.error = error;
            // Raised last, so a wait on calls finds the container and the error already filled in.
            // A value above 1 shows a completion that ran twice.
            ++answer.calls;
        };
}

class ContentTest : public ServerTest {
protected:
    ContentTest() {
        server = serverFor(media);
        source = server->defaultContentSource();
    }
    ~ContentTest() override {
        // The source goes before the server it was taken from, and both go before the fake server,
        // which is a member and is destroyed after this body.
        source.reset();
        server.reset();
    }

    // The requests of that path, in order.
    std::vector<RecordedRequest> requestsFor(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& request : media.requests())
            if (request.path == path) out.push_back(request);
        return out;
    }
    // Items of the container's children that are real (not placeholders), as rating keys.
    static std::vector<std::string> ratingKeys(const VNKContainer& container, size_t from, size_t count) {
        std::vector<std::string> keys;
        auto children = container.allChildren();
        // Stops at the end of the children, so a range that reaches too far gives fewer keys: from
        // 28 with count 5 on 30 children yields two.
        for (size_t i = from; i < from + count && i < children.size(); ++i) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(children[i]);
            // Keeps one entry per child so positions still match: "?" for a child that is not
            // metadata, "_" for a placeholder, and an empty string for an item without a key.
            keys.push_back(!item ? "?" : item->isPlaceholder() ? "_" : item->ratingKey.value_or(""));
        }
        return keys;
    }
    static size_t placeholders(const VNKContainer& container) {
        size_t n = 0;
        for (auto& child : container.allChildren()) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
            // The condition adds 1 or 0; children that are not metadata do not count.
            n += item && item->isPlaceholder();
        }
        return n;
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKServerContentSource> source;
};

// Starts a request through `start`, which is handed the completion, and waits for its one answer.
template <class F>
platform::ErrorPtr waitForAnswer(F start) {
    int calls = 0;
    platform::ErrorPtr error;
    // The completion refers to locals of this function, so it must not be called after the wait
    // has ended.
    start([&](const platform::ErrorPtr& e) {
        error = e;
        ++calls;
    });
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    // After a timeout the returned error is the initial, empty one.
    EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
    return error;
}

inline std::string percentDecodedQueryText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign, which have to be hex digits: "%3A" becomes
        // ":", while a "%" too close to the end is copied as it is. A plus sign stays a plus sign.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A request's query entries without their order, decoded. Every request of the kit names the
// device; that is left out, being no controller's business.
inline std::map<std::string, std::string> requestQueryOf(const RecordedRequest& request) {
    std::map<std::string, std::string> entries;
    const std::string& query = request.query;
    size_t at = 0;
    // The bound includes the end position, so a trailing "&" yields one empty pair, which is
    // skipped.
    while (!query.empty() && at <= query.size()) {
        size_t end = query.find('&', at);
        std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Splits at the first "=" before decoding, so an encoded "=" or "&" stays inside its
        // value. An entry without "=" gets an empty value, and of repeated names the last one
        // wins.
        size_t equals = pair.find('=');
        if (!pair.empty())
            entries[percentDecodedQueryText(pair.substr(0, equals))] =
                equals == std::string::npos ? "" : percentDecodedQueryText(pair.substr(equals + 1));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    entries.erase("X-Vorn-Device-Name");
    return entries;
}

}  // namespace vorn::test
