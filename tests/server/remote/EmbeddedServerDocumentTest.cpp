/*
 * Runs a real HttpServer and the RemoteDocument client in one process and checks that a listing
 * built by a handler comes back unchanged after being written as XML, sent over loopback and
 * parsed. The handler builds a MediaContainer tree, and the client turns the answer into items
 * with types and properties. The base URL of the local server and the document cache are
 * process-wide, so the test sets them up before the downloads and resets them afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"
#include "server/remote/RemoteDocument.h"
#include "server/serialization/MediaContainer.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {
namespace {

// The tag name is chosen per object, so one class serves for both the Video and the Directory
// children.
class ListedElement : public Serializable {
public:
    explicit ListedElement(std::string name) : name_(std::move(name)) {}
    std::string elementName() const override { return name_; }

private:
    std::string name_;
};

// A library listing of the server itself, as its own handlers write one.
class ListingHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.test.listing"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/library/listing"); }
    HttpReplyPtr handle(HttpRequest& request) override {
        ++served;
        internal = request.headerMap["X-Vorn-Internal-Request"];
        auto container = std::make_shared<MediaContainer>();
        // This title and the quoted one below hold characters that XML must escape. Comparing them
        // with the same plain text at the end shows that writing and parsing cancel out.
        container->setAttribute("title1", "Films & <Shows>");
        auto video = std::make_shared<ListedElement>("Video");
        video->setAttribute("type", "movie");
        video->setAttribute("title", "A \"quoted\" title");
        video->setAttribute("ratingKey", "12");
        container->addChild(video);
        auto season = std::make_shared<ListedElement>("Directory");
        season->setAttribute("type", "season");
        container->addChild(season);
        return createSerializedReply(container, request);
    }
    std::atomic<int> served{0};
    // Unlike the counter this is a plain string, so the test reads it only after finishServing()
    // has returned.
    std::string internal;
};

class LocalOnly : public SecurityFilter {
public:
    using SecurityFilter::check;
    // The override would hide the other check overloads of the base class; the using declaration
    // above keeps them visible.
    int check(HttpRequest&, bool isLocal) override { return isLocal ? kAllow : kRefuse; }
};

TEST(EmbeddedServerDocument, LocalDocumentReadsTheServersOwnListingAndCachesIt) {
    HttpServer server("127.0.0.1", "0", 2, false);
    ASSERT_TRUE(server.start());
    auto handler = std::make_shared<ListingHandler>();
    LocalOnly filter;
    server.addHandler(handler);
    server.addFilter(&filter);
    server.startServing();
    setLocalServerBaseUrl("http://127.0.0.1:" + std::to_string(server.boundPort()) + "/");
    DocumentCache::instance().clear();

    CapturedLog log;
    auto document = RemoteDocument::create({kLocalServerIdentifier, "", ""}, nullptr, 20, 0);
    VornContainerPtr first = document->downloadContainer("/library/listing");
    VornContainerPtr second = document->downloadContainer("/library/listing");

    // The server is finished and the process-wide settings are put back before the assertions
    // below, because a failed ASSERT leaves the test at once.
    server.finishServing();
    setLocalServerBaseUrl("");
    DocumentCache::instance().clear();

    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Two downloads but one handled request: the second container was built from the cached
    // document.
    EXPECT_EQ(handler->served.load(), 1);
    EXPECT_EQ(handler->internal, "1");
    EXPECT_TRUE(log.contains("Cache hit for document http://127.0.0.1:"));
    EXPECT_EQ(second->getPropertyOr("title1", ""), "Films & <Shows>");
    ASSERT_EQ(second->items.size(), 2u);
    EXPECT_EQ(second->items[0]->type(), VornItemType::Movie);
    EXPECT_EQ(second->items[0]->getRatingKey(), 12);
    EXPECT_EQ(second->items[0]->getPropertyOr("title", ""), "A \"quoted\" title");
    EXPECT_EQ(second->items[1]->type(), VornItemType::Season);
}

}  // namespace
}  // namespace vorn::test
