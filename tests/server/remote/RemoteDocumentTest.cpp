/*
 * Tests the client that downloads XML from media servers: how it joins and resolves URLs, which
 * headers it sends, what it caches, and how it follows deferred and indirect items. Most tests use
 * a loopback server: they register answers by path, drive a RemoteDocument, then examine the
 * recorded requests and the captured log. The handler runs on the server's threads, so answers and
 * records are shared under a mutex. Cache, clock, local base URL and preferences are process-wide;
 * the fixture resets the cache and base URL around each test, while tests that set the account
 * token clear it themselves.
 */
#include "server/remote/RemoteDocument.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/XmlDocument.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {
namespace {

// Runs at load time, before main: the preferences of this program live below a private root.
ProgramDataRoot gRemoteDataRoot("vorn-remote");

// The base that local documents resolve to while setLocalServerBaseUrl holds no address. The
// fixture's TearDown clears that address, so the tests without a fixture can rely on this one in
// any order.
constexpr const char* kLoopback = "http://127.0.0.1:32400/";

// The base URL given here must never show up in a result: for the local identifier the address
// comes from setLocalServerBaseUrl or is kLoopback.
VornServerInfo localServer(const std::string& token = "") { return {kLocalServerIdentifier, "http://ignored:1/", token}; }

TEST(RemoteUrls, JoinIsAbsoluteAndQueryParameter) {
    struct Join {
        const char* base;
        const char* key;
        const char* joined;
    };
    // A key with a leading slash replaces the whole path and query of the base, while other keys
    // are appended after exactly one slash, so "/a" and "/a/" give the same result. An absolute
    // key wins outright, and an empty side yields the other side.
    const Join joins[] = {
        {"", "/k", "/k"},
        {"http://h:1/a", "", "http://h:1/a"},
        {"http://h:1/library/metadata/7", "/library/parts/5/file", "http://h:1/library/parts/5/file"},
        {"https://h/library/metadata/7?x=1", "/p", "https://h/p"},
        {"http://h:1/a", "children", "http://h:1/a/children"},
        {"http://h:1/a/", "children", "http://h:1/a/children"},
        {"http://h:1/a", "rtmp://r/s", "rtmp://r/s"},
        {"/relative/base", "/k", "/k"},
        {"/relative/base", "k", "/relative/base/k"},
        {"http://[::1]:32400/library/metadata/7", "/library/parts/5/file", "http://[::1]:32400/library/parts/5/file"},
        // Capability texts leave braces in a query, which a strict URI reading refuses.
        {"http://h:1/library/metadata/7?caps=h264{profile:high}", "/p", "http://h:1/p"},
    };
    for (const Join& j : joins) EXPECT_EQ(joinUrl(j.base, j.key), j.joined) << j.base << " + " << j.key;

    for (const char* url : {"http://h", "https://h", "vorn://h", "rtmp://h", "rtmpe://h"}) EXPECT_TRUE(isAbsoluteUrl(url)) << url;
    for (const char* url : {"HTTP://h", "ftp://h", "/http://h", "file:///x"}) EXPECT_FALSE(isAbsoluteUrl(url)) << url;

    // The value comes back still percent-encoded, and the name must match as a whole: "myurl" is
    // not taken for "url". A missing parameter and an empty one both give an empty string, so
    // callers cannot tell them apart.
    EXPECT_EQ(queryParameter("a=1&url=x%2Fy&b=2", "url"), "x%2Fy");
    EXPECT_EQ(queryParameter("myurl=first&url=second", "url"), "first");
    EXPECT_EQ(queryParameter("a=1", "url"), "");
    EXPECT_EQ(queryParameter("url=", "url"), "");
}

TEST(RemoteUrls, ResolveAgainstTheDocumentsServer) {
    // Set so that the account case has a token to find, and so that a token borrowed by the
    // document named by an answer would be visible.
    Preferences::instance()->platformSetString("VornOnlineToken", "account-token");
    auto local = RemoteDocument::create(localServer("tok"), nullptr, 60, 0);
    auto remote = RemoteDocument::create({"abc", "http://r:9/a/", "rt"}, nullptr, 60, 0);
    auto account = RemoteDocument::create({kAccountServerIdentifier, "https://cloud.example/", ""}, nullptr, 60, 0);
    // The same identifier taken from an answer must not borrow the account's token.
    auto named = RemoteDocument::createNamedByAnswer(kAccountServerIdentifier, "elsewhere.example", "80", "");
    struct Case {
        std::shared_ptr<RemoteDocument> document;
        const char* url;
        bool addToken;
        std::string resolved;
    };
    // The token is appended with "?" or, when a query exists, with "&", and only to URLs built on
    // the document's own server: absolute ones stay bare even with addToken set. A vorn URL is
    // replaced by its decoded url parameter, its scheme matched in any case, but is returned
    // unchanged when the parameter is absent or names a file URL.
    const Case cases[] = {
        {local, "/x", true, std::string(kLoopback) + "x?X-Vorn-Token=tok"},
        {local, "/x?a=1", true, std::string(kLoopback) + "x?a=1&X-Vorn-Token=tok"},
        {local, "/x", false, std::string(kLoopback) + "x"},
        {local, "http://h/x", true, "http://h/x"},
        {local, "http://h/a|b", true, "http://h/a|b"},
        {local, "VoRn://h/?url=http%3A%2F%2Fh%2Fv", true, "http://h/v"},
        {local, "vorn://h/?a=1", true, "vorn://h/?a=1"},
        {local, "vorn://h/?url=file%3A%2F%2F%2Fetc%2Fpasswd", true, "vorn://h/?url=file%3A%2F%2F%2Fetc%2Fpasswd"},
        {local, "rtmp://h/x", true, "rtmp://h/x"},
        {remote, "b", true, "http://r:9/a/b?X-Vorn-Token=rt"},
        {account, "/devices", true, "https://cloud.example/devices?X-Vorn-Token=account-token"},
        {named, "/devices", true, "http://elsewhere.example:80/devices"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.document->resolveUrl(c.url, c.addToken), c.resolved) << c.url;
    // Preferences outlive the test, so a token left here would leak into the URLs and headers of
    // later ones.
    Preferences::instance()->platformSetString("VornOnlineToken", "");
}

struct Reply {
    // Not explicit, so the case tables and answer() can write a reply as a plain braced list. An
    // empty body or redirect means that answer() sends no content or no Location header.
    Reply(int status = 200, std::string body = "", std::string redirect = "")
        : status(status), body(std::move(body)), redirect(std::move(redirect)) {}
    int status;
    std::string body;
    std::string redirect;
};

// A copy of what arrived, since the request object belongs to the server and is gone once the
// handler returns. The target includes the query string.
struct Seen {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

// A fixed text, so that the capabilities header can be compared exactly.
class RemoteCapabilities : public CapabilityProfile {
public:
    std::string buildClientCapabilities() const override { return "protocols=http-live-streaming"; }
};

// A media server on loopback that answers from a table of targets and records every request.
class RemoteDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        // Binding happens before the thread starts, so the port is known to base() and url() as
        // soon as this returns. The system picks a free port, which lets several test programs run
        // side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most about a second, 500 times 2 ms, in real time; the manual clock installed
        // below moves only when a test advances it.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        setLocalServerBaseUrl(base());
        DocumentCache::instance().clear();
        // Cache lifetimes are measured against this clock, so a test can let 31 seconds pass
        // without waiting.
        clock_ = std::make_shared<platform::dispatch::ManualClock>();
        platform::dispatch::Clock::setShared(clock_);
    }

    void TearDown() override {
        // listen_after_bind() returns only after the stop, so joining first would hang.
        server_.stop();
        thread_.join();
        setLocalServerBaseUrl("");
        DocumentCache::instance().clear();
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::string target = req.target;
        Reply reply;
        {
            // Held over both the record and the lookup, because handlers run on the server's
            // threads while the test thread reads and changes the same members.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({req.method, target, req.headers, req.body});
            // Answers are looked up by path alone, while the record keeps the full target. One
            // registered answer therefore serves every query string on its path.
            auto found = replies_.find(req.path);
            if (found != replies_.end()) {
                // A registered answer takes precedence over the generated hops; a path that is
                // neither gets an empty 404.
                reply = found->second;
            } else if (req.path.rfind("/indirect/", 0) == 0) {
                // The prefix "/indirect/" is ten characters long, so "/indirect/7" leaves "7".
                reply = indirectHop(std::stoi(req.path.substr(10)));
            } else {
                reply = {404, ""};
            }
        }
        res.status = reply.status;
        if (!reply.redirect.empty()) res.set_header("Location", reply.redirect);
        // A marker on every answer: the post URL test looks for it to see whether an answer's
        // headers were passed on.
        res.set_header("X-Page", "p");
        if (!reply.body.empty()) res.set_content(reply.body, "text/xml");
    }

    // Hop n leads to hop n + 1 until directAt_, whose media is the real one (never when 0).
    Reply indirectHop(int n) const {
        // With directAt_ at 3, hops 1 and 2 point onward and hop 3 names the real file, so three
        // requests are made. Hops are numbered from 1, so 0 never matches and the chain has no
        // end.
        if (n == directAt_) return {200, "<MediaContainer><Video><Media><Part key='/file'/></Media></Video></MediaContainer>"};
        return {200, "<MediaContainer><Video><Media indirect='1'><Part key='/indirect/" + std::to_string(n + 1) +
                         "'/></Media></Video></MediaContainer>"};
    }

    void reply(const std::string& path, Reply r) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[path] = std::move(r);
    }
    // Returns a copy, so callers can walk it without the lock while the server goes on appending.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Counts by prefix of the target, so requests with a query are included. It would also count
    // "/answer/10" for "/answer/1", so test paths must not be prefixes of one another where counts
    // matter.
    int requestsTo(const std::string& prefix) {
        int n = 0;
        for (const Seen& s : seen()) n += s.target.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Seen> seen_;
    int directAt_ = 0;
    std::shared_ptr<platform::dispatch::ManualClock> clock_;
};

// The second item has no type attribute and is expected to get its type from its tag name.
const char* kTwoItems = "<MediaContainer size='2' title1='Films'><Video type='movie' title='A'/><Directory key='d'/></MediaContainer>";

TEST_F(RemoteDocumentTest, LocalContainerIsReadWithTheServerHeadersAndCachedForThirtySeconds) {
    reply("/library/sections/1/all", {200, kTwoItems});
    CapturedLog log;
    auto document = RemoteDocument::create(localServer("tok"), std::make_shared<RemoteCapabilities>(), 60, 0);
    VornContainerPtr container = document->downloadContainer("/library/sections/1/all");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->url, url("/library/sections/1/all"));
    EXPECT_EQ(container->getPropertyOr("title1", ""), "Films");
    ASSERT_EQ(container->items.size(), 2u);
    EXPECT_EQ(container->items[0]->type(), VornItemType::Movie);
    EXPECT_EQ(container->items[1]->type(), VornItemType::Directory);
    // An item that names no server of its own belongs to the document that listed it.
    EXPECT_EQ(container->items[1]->document(), document);
    // A relative key is joined to the URL of the container, not to the root of the server.
    EXPECT_EQ(container->items[1]->getAbsoluteUrl("d", true), url("/library/sections/1/all/d"));

    // Copied, because seen() returns a temporary vector and a reference into it would dangle.
    const Seen first = seen().at(0);
    EXPECT_EQ(first.headers.find("X-Vorn-Token")->second, "tok");
    EXPECT_EQ(first.headers.find("X-Vorn-Internal-Request")->second, "1");
    EXPECT_EQ(first.headers.find("X-Vorn-Client-Capabilities")->second, "protocols=http-live-streaming");
    EXPECT_EQ(first.headers.count("X-Vorn-Container-Start"), 0u);

    // The lifetime slides with each hit: 30 s after the last use still counts, 31 s does not.
    for (double wait : {0.0, 30.0, 30.0}) {
        clock_->advance(wait);
        // The third hit comes 60 s after the download but only 30 s after the previous hit, so a
        // lifetime counted from the download would fail here.
        ASSERT_TRUE(document->downloadContainer("/library/sections/1/all"));
    }
    EXPECT_EQ(log.count("Cache hit for document " + url("/library/sections/1/all")), 3);
    EXPECT_EQ(requestsTo("/library/sections/1/all"), 1);
    // One second beyond the lifetime since the last hit, so the same path is requested a second
    // time.
    clock_->advance(31.0);
    ASSERT_TRUE(document->downloadContainer("/library/sections/1/all"));
    EXPECT_EQ(requestsTo("/library/sections/1/all"), 2);
}

TEST_F(RemoteDocumentTest, FlagsSelectCacheHeadersAndLogLines) {
    reply("/c", {200, kTwoItems});
    auto capabilities = std::make_shared<RemoteCapabilities>();
    struct Case {
        int flags;
        const char* path;
        PageRequest page;
        int requests;  // of two downloads
        bool internalHeader, capabilitiesHeader, downloadLine;
    };
    // In the third case the internal header is missing because of the flag, but the capabilities
    // header is missing because the path already carries that parameter in its query. kQuiet drops
    // only the log line: caching still works, so its two downloads make one request.
    const Case cases[] = {
        {RemoteDocument::kNoCache, "/c", {}, 2, true, true, true},
        {RemoteDocument::kQuiet, "/c", {}, 1, true, true, false},
        {RemoteDocument::kNoInternalHeader | RemoteDocument::kNoCache, "/c?X-Vorn-Client-Capabilities=mine", {}, 2, false, false, true},
        {RemoteDocument::kNoCache, "/c", {5, 10}, 2, true, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty cache, or the answer stored by the quiet case could serve
        // a later one. The record of requests is not cleared, hence the count taken before.
        DocumentCache::instance().clear();
        const size_t before = seen().size();
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), capabilities, 60, c.flags);
        ASSERT_TRUE(document->downloadContainer(c.path, c.page));
        ASSERT_TRUE(document->downloadContainer(c.path, c.page));
        const std::vector<Seen> all = seen();
        ASSERT_EQ(all.size() - before, static_cast<size_t>(c.requests)) << c.flags;
        const httplib::Headers& headers = all.back().headers;
        // The local server is given an empty token here, and an empty token sends no header at all
        // rather than an empty one.
        EXPECT_EQ(headers.count("X-Vorn-Token"), 0u);
        EXPECT_EQ(headers.count("X-Vorn-Internal-Request"), c.internalHeader ? 1u : 0u) << c.flags;
        EXPECT_EQ(headers.count("X-Vorn-Client-Capabilities"), c.capabilitiesHeader ? 1u : 0u) << c.flags;
        // A page of size 0, as {} gives, means no paging. For {5, 10} the line names start and
        // size, and the two container headers carry the same numbers.
        const std::string line =
            c.page.size ? "Downloading document " + url(c.path) + ", paging as 5 + 10" : "Downloading document " + url(c.path);
        EXPECT_EQ(log.count(line), c.downloadLine ? 2 : 0) << c.flags;
        if (c.page.size) {
            EXPECT_EQ(headers.find("X-Vorn-Container-Start")->second, "5");
            EXPECT_EQ(headers.find("X-Vorn-Container-Size")->second, "10");
        }
    }
}

TEST_F(RemoteDocumentTest, FailedAndErrorAnswers) {
    struct Case {
        Reply reply;
        bool document;   // fetch gives a document
        bool container;  // downloadContainer gives a container
        int requests;    // of two downloads
        const char* logged;
    };
    // An error status with a readable body still yields a document, while an empty body or broken
    // XML yields none. One child of unknown kind makes the whole container fail, yet its document
    // was read with status 200 and is cached, so that case needs only one request.
    const Case cases[] = {
        {{404, ""}, false, false, 2, "HTTP 404 downloading url "},
        {{404, "<Error code='404'/>"}, true, false, 2, "downloadContainer: expected MediaContainer element, found Error"},
        // An error page is handed over but never stands in for a later answer.
        {{401, "<MediaContainer/>"}, true, true, 2, nullptr},
        {{200, "<MediaContainer"}, false, false, 2, "Unable to parse downloaded XML document: "},
        {{200, "<MediaContainer><Unknown/></MediaContainer>"}, true, false, 1, "downloadContainer - unable to make item for node Unknown"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own for each case keeps cached answers and request counts from carrying
        // over.
        const std::string path = "/answer/" + std::to_string(++n);
        reply(path, c.reply);
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), nullptr, 60, 0);
        EXPECT_EQ(document->fetch(url(path), {}, "", nullptr) != nullptr, c.document) << path;
        // Asks for the same URL as the fetch above, so the two calls share a cache entry whenever
        // the first answer was stored.
        EXPECT_EQ(document->downloadContainer(path) != nullptr, c.container) << path;
        EXPECT_EQ(requestsTo(path), c.requests) << path;
        if (c.logged) {
            EXPECT_GE(log.countContaining(c.logged), 1) << path;
        }
    }
}

TEST_F(RemoteDocumentTest, AnswerWhoseEntitiesMultiplyItsAttributesIsRefused) {
    // About 70 kB of text whose titles would read back as 2000 copies of 100 letters.
    std::string body = "<!DOCTYPE MediaContainer [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]><MediaContainer>";
    // Each &b; stands for ten &a; of ten letters, so a title of four characters reads back as 100,
    // and 2000 of them as 200,000 letters.
    for (int i = 0; i < 2000; ++i) body += "<Video type='movie' title='&b;'/>";
    reply("/entities", {200, body + "</MediaContainer>"});
    CapturedLog log;
    auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
    VornContainerPtr container = document->downloadContainer("/entities");
    EXPECT_FALSE(container) << (container ? container->items.at(0)->getPropertyOr("title", "").size() : 0);
    EXPECT_EQ(log.countContaining("Unable to parse downloaded XML document: "), 1);
}

TEST_F(RemoteDocumentTest, DeferredElementsAreReplacedByTheirSingleChild) {
    reply("/deferred/one", {200, "<MediaContainer><Video type='movie' title='Real'/></MediaContainer>"});
    reply("/deferred/two", {200, "<MediaContainer><Video title='a'/><Video title='b'/></MediaContainer>"});
    struct Case {
        const char* child;
        const char* title;  // null: no container
        std::vector<std::string> logged;
    };
    // Only an answer with exactly one child can replace the deferred element, and that child
    // replaces it entirely, the title included. If a single deferred element cannot be resolved,
    // the whole container is given up.
    const Case cases[] = {
        {"<Video deferred='1' key='/deferred/one' title='ignored'/>", "Real", {}},
        {"<Video deferred='1' key='/deferred/two'/>",
         nullptr,
         {"getDeferredItem - wrong number of children found in deferred element /deferred/two: 2",
          "downloadContainer: unable to get deferred element in container /list"}},
        {"<Video deferred='1'/>", nullptr, {"downloadContainer: deferred element in container /list has no key"}},
        {"<Video deferred='1' key='/deferred/missing'/>",
         nullptr,
         {"downloadContainer: unable to get deferred element in container /list"}},
    };
    for (const Case& c : cases) {
        // The Track in front shows that the replacement takes the place of the deferred element,
        // at index 1. All cases reuse this path, which works because kNoCache makes each one read
        // the new answer.
        reply("/list", {200, std::string("<MediaContainer><Track title='first'/>") + c.child + "</MediaContainer>"});
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
        VornContainerPtr container = document->downloadContainer("/list");
        ASSERT_EQ(container != nullptr, c.title != nullptr) << c.child;
        if (container) {
            EXPECT_EQ(container->items.at(1)->getPropertyOr("title", ""), c.title);
        }
        for (const std::string& line : c.logged) EXPECT_EQ(log.count(line), 1) << line;
    }
}

TEST_F(RemoteDocumentTest, DirectoryNamingAServerLivesOnIt) {
    // Present so that the last directory, which brings no accessToken, would show it if its
    // document borrowed the account's token.
    Preferences::instance()->platformSetString("VornOnlineToken", "account-token");
    reply("/servers", {200,
                       "<MediaContainer>"
                       "<Directory key='/a' host='10.0.0.5' port='32400' machineIdentifier='m1' accessToken='t1'/>"
                       "<Directory key='/b' host='10.0.0.5' port='' machineIdentifier='m1'/>"
                       "<Directory key='/c' host='evil.example' port='80' machineIdentifier='ffffffffffffffffefffffffffffffffffffffff'/>"
                       "</MediaContainer>"});
    auto document = RemoteDocument::create(localServer(), nullptr, 60, 0);
    VornContainerPtr container = document->downloadContainer("/servers");
    ASSERT_TRUE(container);
    ASSERT_EQ(container->items.size(), 3u);
    // Host and port together give the item a document of its own, which takes its token from
    // accessToken and its timeout from the listing's document.
    const RemoteDocumentPtr& named = container->items[0]->document();
    ASSERT_NE(named, document);
    EXPECT_EQ(named->server().baseUrl, "http://10.0.0.5:32400/");
    EXPECT_EQ(named->token(), "t1");
    EXPECT_EQ(named->timeout(), 60);
    EXPECT_EQ(named->resolveUrl("/library", true), "http://10.0.0.5:32400/library?X-Vorn-Token=t1");
    // Keys join the container's own absolute URL first, so they stay on the server that listed them.
    EXPECT_EQ(container->items[0]->getAbsoluteUrl("/library", true), url("/library"));
    // With an empty port there is no complete address, so the item stays with the document that
    // listed it.
    EXPECT_EQ(container->items[1]->document(), document);
    EXPECT_EQ(container->items[2]->document()->token(), "");
    EXPECT_EQ(container->items[2]->document()->resolveUrl("/x", true), "http://evil.example:80/x");
    Preferences::instance()->platformSetString("VornOnlineToken", "");
}

TEST_F(RemoteDocumentTest, TokenHeaderGoesOnlyToTheDocumentsServer) {
    reply("/list", {200, "<MediaContainer><Video deferred='1' key='http://localhost:" + std::to_string(port_) +
                             "/deferred/one'/></MediaContainer>"});
    reply("/deferred/one", {200, "<MediaContainer><Video type='movie' title='Real'/></MediaContainer>"});
    auto document = RemoteDocument::create(localServer("tok"), nullptr, 60, 0);
    ASSERT_TRUE(document->downloadContainer("/list"));
    const std::vector<Seen> all = seen();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].headers.count("X-Vorn-Token"), 1u);
    EXPECT_EQ(all[1].headers.count("X-Vorn-Token"), 0u);

    // The universal decision copies the client's capabilities, braces and all, into the path.
    reply("/caps", {200, kTwoItems});
    // The braces stay unencoded in this query. The URL must still be recognised as one on the
    // document's server, or the token would be left out.
    ASSERT_TRUE(document->downloadContainer("/caps?X-Vorn-Client-Capabilities=videoDecoders%3Dh264{profile%3Ahigh}"));
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[2].headers.count("X-Vorn-Token"), 1u);
}

TEST_F(RemoteDocumentTest, DocumentCachePurgesExpiredEntriesEveryFiftiethLookup) {
    // A period of 50 purges on every fiftieth lookup; 0 turns purging off, so the expired entry
    // stays in the count.
    for (int period : {50, 0}) {
        DocumentCache& cache = DocumentCache::instance();
        cache.clear();
        cache.setPurgePeriod(period);
        cache.store("old", std::make_shared<XmlDocument>("<a/>", false));
        clock_->advance(31.0);
        cache.store("fresh", std::make_shared<XmlDocument>("<b/>", false));
        // An expired entry is not handed out, but it is not removed by the lookup either. This is
        // lookup 1, the loop below makes it 49, and the lookup of "fresh" is the fiftieth, which
        // purges "old" and brings the size from 2 to 1.
        EXPECT_FALSE(cache.lookup("old"));
        for (int i = 2; i < 50; ++i) cache.lookup("missing");
        EXPECT_EQ(cache.size(), 2u) << period;
        EXPECT_TRUE(cache.lookup("fresh"));
        EXPECT_EQ(cache.size(), period ? 1u : 2u) << period;
        // Two more full periods pass without the clock moving, so "fresh" has to survive them.
        for (int i = 0; i < 100; ++i) cache.lookup("missing");
        EXPECT_EQ(cache.size(), period ? 1u : 2u) << period;
    }
    // The cache is shared by the whole process and the loop ends with purging turned off.
    DocumentCache::instance().setPurgePeriod(50);
}

TEST_F(RemoteDocumentTest, IndirectMediaIsFollowedForAtMostTwentyFiveHops) {
    reply("/start", {200, "<MediaContainer><Video><Media indirect='1'><Part key='/indirect/1'/></Media></Video></MediaContainer>"});
    // The three rounds are a chain that ends exactly at the limit, one that never ends, and a
    // short one.
    for (int directAt : {25, 0, 3}) {
        directAt_ = directAt;
        // The hop paths are the same in each round but their answers depend on directAt_, and this
        // document does use the cache. Without clearing, a round could be served the hops of the
        // one before.
        DocumentCache::instance().clear();
        const int before = requestsTo("/indirect/");
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), nullptr, 60, 0);
        VornContainerPtr start = document->downloadContainer("/start");
        ASSERT_TRUE(start);
        const VornItemPtr& item = start->items.at(0);
        VornContainerPtr resolved = document->resolveIndirectItem(item, item->media.at(0)->parts.at(0));
        EXPECT_EQ(resolved != nullptr, directAt != 0) << directAt;
        // An endless chain costs exactly 25 requests before it is given up.
        EXPECT_EQ(requestsTo("/indirect/") - before, directAt ? directAt : 25) << directAt;
        // Running out of hops gives a null result but must not be logged as an error.
        for (auto& [level, line] : log.lines()) EXPECT_NE(level, LOG_LEVEL_ERROR) << line;
        if (resolved) {
            EXPECT_EQ(resolved->url, url("/indirect/" + std::to_string(directAt)));
        }
    }
}

TEST_F(RemoteDocumentTest, IndirectAnswersThatDescribeNoSingleMediaFail) {
    reply("/two", {200, "<MediaContainer><Video/><Video/></MediaContainer>"});
    reply("/twomedia", {200, "<MediaContainer><Video><Media/><Media/></Video></MediaContainer>"});
    reply("/noparts", {200, "<MediaContainer><Video><Media/></Video></MediaContainer>"});
    struct Case {
        const char* key;
        const char* logged;
    };
    // Each answer fails one level deeper than the one before: no container, not exactly one item,
    // not exactly one media element, and finally media without parts.
    const Case cases[] = {
        {"/missing", "Unable to obtain indirect container: /missing"},
        {"/two", "Indirect container does not contain single item: /two"},
        {"/twomedia", "Indirect item does not contain single media element: /twomedia"},
        {"/noparts", "Indirect media has no parts: /noparts"},
    };
    for (const Case& c : cases) {
        // The starting container is well formed in every case, so the failure belongs to
        // resolveIndirectItem and not to the first download.
        reply("/start", {200, std::string("<MediaContainer><Video><Media indirect='1'><Part key='") + c.key +
                                  "'/></Media></Video></MediaContainer>"});
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
        VornContainerPtr start = document->downloadContainer("/start");
        ASSERT_TRUE(start);
        EXPECT_FALSE(document->resolveIndirectItem(start->items[0], start->items[0]->media[0]->parts[0]));
        EXPECT_EQ(log.count(c.logged), 1) << c.key;
    }
}

// The keys of an indirect answer are the other server's text: a refused one is named on one line.
TEST_F(RemoteDocumentTest, RefusedIndirectKeysWithLineBreaksAreLoggedOnOneLine) {
    CapturedLog log;
    // The line breaks are written as character references, because an XML parser turns raw ones
    // inside an attribute into spaces. The first round is refused on its key, a 404, and the
    // second carries a post URL with a scheme other than http or https.
    for (const char* attributes : {"key='/missing&#13;&#10;ERROR forgedline'", "key='/two' postURL='ftp://h/&#13;&#10;ERROR forgedline'"}) {
        reply("/start",
              {200, std::string("<MediaContainer><Video><Media indirect='1'><Part ") + attributes + "/></Media></Video></MediaContainer>"});
        auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
        VornContainerPtr start = document->downloadContainer("/start");
        ASSERT_TRUE(start);
        EXPECT_FALSE(document->resolveIndirectItem(start->items[0], start->items[0]->media[0]->parts[0])) << attributes;
    }
    // The log is captured across both rounds, so three is the least expected of them together.
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 3);
}

TEST_F(RemoteDocumentTest, PostUrlAnswerIsForwardedToTheIndirectKey) {
    // A redirect within the same server is followed, so the page behind it is what gets posted.
    // The next test covers a redirect to another port.
    reply("/moved", {302, "", "/page"});
    reply("/page", {200, "<html>page</html>"});
    reply("/broken", {500, "oops"});
    reply("/empty", {200, ""});
    reply("/resolve", {200, "<MediaContainer><Video><Media><Part key='/file'/></Media></Video></MediaContainer>"});
    struct Case {
        std::string postUrl;
        bool resolved;
        std::string logged;
    };
    // A post URL is first fetched, then the headers and body of its answer are posted to the
    // part's key. An error status or a URL that is not on the web ends the resolving with a null
    // result.
    const Case cases[] = {
        {url("/moved"), true, ""},
        {url("/broken"), false, "Post URL download failed: HTTP 500 - " + url("/broken")},
        {"file:///etc/passwd", false, "Post URL is not a web address: file:///etc/passwd"},
        // Nothing to post: the key is asked for plainly, without the other host's answer headers.
        {url("/empty"), true, ""},
    };
    for (const Case& c : cases) {
        reply("/start", {200, "<MediaContainer><Video><Media indirect='1'><Part key='/resolve' postURL='" + c.postUrl +
                                  "'/></Media></Video></MediaContainer>"});
        const size_t before = seen().size();
        CapturedLog log;
        auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
        VornContainerPtr start = document->downloadContainer("/start");
        ASSERT_TRUE(start);
        EXPECT_EQ(document->resolveIndirectItem(start->items[0], start->items[0]->media[0]->parts[0]) != nullptr, c.resolved);
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1) << c.postUrl;
        }
        // When the post URL fails, nothing is sent to the key, so there is no final request to
        // examine.
        if (!c.resolved) continue;
        const Seen posted = seen().back();
        ASSERT_GT(seen().size(), before);
        // The key is requested with the post URL added as an encoded query parameter, in the plain
        // GET as well as in the POST.
        EXPECT_EQ(posted.target, "/resolve?postURL=" + urlEncode(c.postUrl));
        if (c.postUrl == url("/empty")) {
            EXPECT_EQ(posted.method, "GET");
            EXPECT_EQ(posted.headers.count("X-Page"), 0u);
            continue;
        }
        EXPECT_EQ(posted.method, "POST");
        // The X-Page line in the posted body shows that the headers of the post URL's answer were
        // forwarded along with its content.
        EXPECT_NE(posted.body.find("X-Page: p\r\n"), std::string::npos);
        // The last 21 characters are the blank line that ends the headers, 4 characters, and the
        // 17 of the page itself, so nothing may follow the page.
        EXPECT_EQ(posted.body.substr(posted.body.size() - 21), "\r\n\r\n<html>page</html>");
    }
}

// The post URL is another server's text: its answer is read here and posted back to that
// server, so a redirect onto another service of this machine (which trusts callers from here)
// must not hand that service's answer over.
TEST_F(RemoteDocumentTest, PostUrlRedirectOntoAnotherServiceOfThisMachineIsNotFollowed) {
    httplib::Server neighbour;
    // Atomic because the handler raises it on a thread of the second server while the test thread
    // reads it.
    std::atomic<int> neighbourRequests{0};
    neighbour.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++neighbourRequests;
        res.set_content("<secret/>", "text/xml");
    });
    const int neighbourPort = neighbour.bind_to_any_port("127.0.0.1");
    ASSERT_GT(neighbourPort, 0);
    std::thread neighbourThread([&] { neighbour.listen_after_bind(); });
    for (int i = 0; i < 500 && !neighbour.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // The host is the same as that of the post URL and only the port differs, so comparing hosts
    // alone would let this redirect through.
    reply("/away", {302, "", "http://127.0.0.1:" + std::to_string(neighbourPort) + "/cameraroll"});
    reply("/resolve", {200, "<MediaContainer><Video><Media><Part key='/file'/></Media></Video></MediaContainer>"});
    reply("/start", {200, "<MediaContainer><Video><Media indirect='1'><Part key='/resolve' postURL='" + url("/away") +
                              "'/></Media></Video></MediaContainer>"});
    auto document = RemoteDocument::create(localServer(), nullptr, 60, RemoteDocument::kNoCache);
    VornContainerPtr start = document->downloadContainer("/start");
    ASSERT_TRUE(start);
    EXPECT_FALSE(document->resolveIndirectItem(start->items[0], start->items[0]->media[0]->parts[0]));
    // The redirect target must not even be contacted; discarding its answer afterwards would not
    // be enough.
    EXPECT_EQ(neighbourRequests.load(), 0);
    for (const Seen& s : seen()) EXPECT_EQ(s.body.find("<secret/>"), std::string::npos) << s.target;

    // The thread uses the server and the counter by reference, so it has to be stopped and joined
    // before those locals go away.
    neighbour.stop();
    neighbourThread.join();
}

TEST(RemoteIndirect, AdoptTakesTheResolvedPartsAndMissingProperties) {
    // Builds a container straight from XML without any download. Each child of the root becomes a
    // movie item whatever its tag, and each container carries the same two properties, so the test
    // can see which of them are copied.
    auto readContainer = [](const std::string& xml, std::shared_ptr<XmlDocument>& keep) {
        keep = std::make_shared<XmlDocument>(xml, false);
        auto container = std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:1/");
        container->setProperty("identifier", "resolved");
        container->setProperty("title1", "from resolved");
        for (const XmlNodePtr& node : keep->getRootNode()->getChildElements())
            container->items.push_back(std::make_shared<VornItem>(nullptr, VornItemType::Movie, container->url, *node));
        return container;
    };
    // The parsed documents are declared before the containers and so are destroyed after them,
    // which keeps the nodes behind the items alive for the whole test.
    std::shared_ptr<XmlDocument> keepIndirect, keepResolved, keepTwo;
    VornContainerPtr indirect = readContainer("<M><Video><Media indirect='1' id='7'><Part key='/k'/></Media></Video></M>", keepIndirect);
    VornContainerPtr resolved = readContainer("<M><Video><Media id='9'><Part key='/a'/><Part key='/b'/></Media></Video></M>", keepResolved);
    VornContainerPtr two = readContainer("<M><Video><Media/></Video><Video><Media/></Video></M>", keepTwo);
    VornMediaPtr media = indirect->items[0]->media[0];
    PropertyContainer target;
    target.setProperty("title1", "mine");

    // Two items leave it open which media is meant, so the call is refused and the media stays
    // indirect.
    EXPECT_FALSE(adoptIndirectMedia(two, &target, media));
    EXPECT_TRUE(media->isIndirect());

    EXPECT_TRUE(adoptIndirectMedia(resolved, &target, media));
    EXPECT_FALSE(media->isIndirect());
    // The media keeps its own id of 7 rather than taking the 9 of the resolved one; only its parts
    // are exchanged.
    EXPECT_EQ(media->getPropertyOr("id", ""), "7");
    EXPECT_EQ(media->parts, resolved->items[0]->media[0]->parts);
    // Properties are only filled in where the target has none: identifier is copied, while title1
    // keeps its value.
    EXPECT_EQ(target.properties(), (std::map<std::string, std::string>{{"identifier", "resolved"}, {"title1", "mine"}}));

    VornMediaPtr own = resolved->items[0]->media[0];
    // Source and destination are the same media here, so emptying the parts before copying them
    // would lose both. The null target means that there are no properties to fill in.
    EXPECT_TRUE(adoptIndirectMedia(resolved, nullptr, own));
    EXPECT_EQ(own->parts.size(), 2u);
}

}  // namespace
}  // namespace vorn::test
