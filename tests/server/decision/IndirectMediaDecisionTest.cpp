/*
 * Runs the decision engine against a local HTTP server to check how indirect media, whose part key
 * names another document, is resolved and decided again. Each test fills a table of replies by
 * path, then has the engine or a TranscodeUniversalRequest read "/start" and follow the addresses
 * found there. The server records each request before answering it, so a test can compare the
 * result, the log and the requests made. The server's base URL and the list of known servers are
 * set process-wide before each test and cleared after it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/decision/ClientProfileManager.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/http/HttpRequest.h"
#include "server/remote/RemoteDocument.h"
#include "tests/server/decision/DecisionTestSupport.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

// Direct play is possible for mp4 only, so with the same streams an mp4 version plays as it is and
// an avi version needs a transcode. The choice between two versions below rests on that difference
// in container.
const char* const kPlayMp4Body = R"(<DirectPlayProfiles>
    <VideoProfile container="mp4" videoCodec="h264" audioCodec="aac"/>
  </DirectPlayProfiles>
  <TranscodeTargets>
    <VideoProfile container="mp4" codec="h264" audioCodec="aac"/>
  </TranscodeTargets>)";

// Has to stay above kRealDocument, which is built from it: strings at this level are initialised
// in the order they stand in the file.
const std::string kStreams = "<Stream streamType='1' codec='h264' width='1280' height='720'/><Stream streamType='2' codec='aac'/>";

std::string videoWith(const std::string& media) { return "<Video type='movie' title='M'>" + media + "</Video>"; }

// The media an indirect chain ends in: the real file, a different container from the indirect one.
const std::string kRealDocument = "<MediaContainer userAgent='UA' httpCookies='c=1'>" +
                                  videoWith("<Media id='9'><Part key='/file' container='mp4'>" + kStreams + "</Part></Media>") +
                                  "</MediaContainer>";

// What one request looked like when it arrived. A header that was not sent is stored as an empty
// string, so an empty token means that none came.
struct Seen {
    std::string method;
    std::string host;
    std::string path;
    std::string token;
    std::string body;
    httplib::Headers headers;
};

// The server that answers the request's document and every document its indirect media names.
class IndirectMediaDecision : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the request before looking for a reply, so a request for an unknown path counts
        // too, although it gets a 404. The lock is needed because this runs on the server's
        // threads while the test reads the list on its own.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(
                {req.method, req.get_header_value("Host"), req.path, req.get_header_value("X-Vorn-Token"), req.body, req.headers});
            auto found = replies_.find(req.path);
            if (found == replies_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "text/xml");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        // Binding comes before the thread starts, so the port is known here and can go into the
        // addresses below.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests, at most 500 x 2 ms, about one second.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        setLocalServerBaseUrl(origin("127.0.0.1") + "/");
        // Both names reach the same server, but they are different origins. That lets one server
        // play the request's own server and a second known one that must not receive the client's
        // token.
        setKnownDecisionServers({origin("127.0.0.1"), origin("localhost")});
    }

    void TearDown() override {
        // Listening blocks the thread, so the server must be stopped before the join or the join
        // would never return.
        server_.stop();
        thread_.join();
        setLocalServerBaseUrl("");
        setKnownDecisionServers({});
    }

    std::string origin(const std::string& host) const { return "http://" + host + ":" + std::to_string(port_); }

    // The engine run over "/start" read as the request's document, with the client token "tok".
    MetadataItemDecisionInfoPtr decide(const std::string& startMedia, VornItemPtr& item) {
        {
            // The lock ends with this block, before the download. Held any longer, it would block
            // the handler that has to answer "/start". Clearing the list makes seen() start with
            // the request for "/start" of this call.
            std::lock_guard<std::mutex> lock(mutex_);
            replies_["/start"] = "<MediaContainer userAgent='first'>" + videoWith(startMedia) + "</MediaContainer>";
            seen_.clear();
        }
        // Caching is off because one test serves different documents under the same "/start" path,
        // one per case.
        auto document = RemoteDocument::create({kLocalServerIdentifier, "", "tok"}, nullptr, 10, RemoteDocument::kNoCache);
        VornContainerPtr container = document->downloadContainer("/start");
        if (!container) return nullptr;
        // Handed back to the caller because the engine changes this very item: it replaces the
        // parts and drops the versions that lost.
        item = container->items.at(0);
        DecisionRequest request;
        request.profile = readClientBody(kPlayMp4Body);
        request.settings = std::make_shared<MediaSettings>();
        request.protocol = "http";
        request.container = container;
        request.item = item;
        return MediaDecisionEngine::decide(request);
    }

    std::vector<Seen> seen() {
        // Copies the list under the lock, so the caller can walk it while the server goes on
        // recording.
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    std::vector<Seen> seen_;
};

// An indirect media whose own part still describes a film the client plays, so that it passes
// the first run and wins over a version that needs a transcode.
std::string indirectMedia(const std::string& partAttributes) {
    return "<Media id='1' indirect='1'><Part container='mp4' " + partAttributes + ">" + kStreams + "</Part></Media>";
}

TEST_F(IndirectMediaDecision, ResolvedMediaIsDecidedAgainWithTheResolvedContainer) {
    replies_["/real"] = kRealDocument;
    replies_["/posted"] = "answer-bytes";
    // Two items leave open which one is meant, so the media keeps its own parts and stays
    // indirect. The container and its user agent are still taken from this document.
    replies_["/two"] =
        "<MediaContainer userAgent='two'>" + videoWith("<Media id='7'/>") + videoWith("<Media id='8'/>") + "</MediaContainer>";
    replies_["/chain"] = "<MediaContainer>" + videoWith(indirectMedia("key='" + origin("localhost") + "/real'")) + "</MediaContainer>";
    struct Case {
        std::string label;
        std::string partAttributes;
        // The container the answer names, the parts the media plays, and the requests for documents.
        std::string containerPath;
        std::string partKey;
        bool stillIndirect;
        std::string userAgent;
        std::vector<std::string> fetched;
    };
    // With a postURL there are two requests in a fixed order: the post URL is fetched first, then
    // its answer is posted to the key. The container's URL then carries a postURL parameter after
    // the key's path. In the chain case just the last document counts, so the answer names "/real"
    // and not "/chain".
    const Case cases[] = {
        {"one hop", "key='/real'", "/real", "/file", false, "UA", {"GET /real"}},
        {"two items keep the own parts", "key='/two'", "/two", "/two", true, "two", {"GET /two"}},
        {"chain through a second known server", "key='/chain'", "/real", "/file", false, "UA", {"GET /chain", "GET /real"}},
        {"posted answer",
         "key='/real' postURL='" + origin("localhost") + "/posted'",
         "/real?postURL=",
         "/file",
         false,
         "UA",
         {"GET /posted", "POST /real"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CapturedLog log;
        VornItemPtr item;
        auto result = decide("<Media id='0'><Part container='avi'>" + kStreams + "</Part></Media>" + indirectMedia(c.partAttributes), item);
        ASSERT_TRUE(result);
        // The indirect version won over the one that needs a transcode, and now stands alone.
        ASSERT_EQ(item->media.size(), 1u);
        const VornMediaPtr& media = item->media.front();
        EXPECT_EQ(result->chosenMediaDecision->media, media);
        // The media keeps its own id 1 and takes over the parts of the real one, whose id is 9.
        EXPECT_EQ(media->getPropertyOr("id", ""), "1");
        EXPECT_EQ(media->isIndirect(), c.stillIndirect);
        EXPECT_EQ(media->parts.at(0)->getPropertyOr("key", ""), c.partKey);
        // It stood second in "/start", but the avi version is gone from the item, so its index is
        // now 0.
        EXPECT_EQ(result->mediaIndex, 0);
        ASSERT_TRUE(result->container);
        const std::string& url = result->container->url;
        EXPECT_EQ(url.substr(url.find('/', 8)).rfind(c.containerPath, 0), 0u) << url;
        EXPECT_EQ(result->userAgent, c.userAgent);

        std::vector<std::string> fetched;
        for (const Seen& s : seen()) {
            // This request was made by decide itself to read the item, not by the engine.
            if (s.path == "/start") continue;
            fetched.push_back(s.method + " " + s.path);
            // The client's token stays with the server of the request's own document.
            EXPECT_EQ(s.token, s.host.rfind("127.0.0.1:", 0) == 0 ? "tok" : "") << s.path;
            if (s.method == "POST") {
                EXPECT_NE(s.body.find("answer-bytes"), std::string::npos);
            }
        }
        EXPECT_EQ(fetched, c.fetched);
    }
}

// Each case ends without a decision, either before any request goes out or after the number of
// requests given. An unknown server is refused on its address alone, and for a postURL on such a
// server the allowed key is not fetched either.
TEST_F(IndirectMediaDecision, UnreadableOrRefusedChainsGiveNoDecision) {
    // Names itself as the next document, so only the limit on the chain ends it: eight documents
    // are fetched and the ninth is refused.
    replies_["/loop"] = "<MediaContainer>" + videoWith(indirectMedia("key='/loop'")) + "</MediaContainer>";
    replies_["/real"] = kRealDocument;
    struct Case {
        std::string partAttributes;
        std::string reason;
        int requests;
    };
    const Case cases[] = {
        {"key='http://127.0.0.2:9/real'", "MDE: refusing indirect media on an unknown server: http://127.0.0.2:9/real", 0},
        {"key='/real' postURL='http://127.0.0.2:9/p'", "MDE: refusing indirect post URL on an unknown server: http://127.0.0.2:9/p", 0},
        {"key='/missing'", "HTTP 404 downloading url", 1},
        {"key='/loop'", "MDE: indirect media leads through more than 8 documents", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partAttributes);
        CapturedLog log;
        VornItemPtr item;
        EXPECT_FALSE(decide(indirectMedia(c.partAttributes), item));
        // One is taken off for the "/start" request that decide makes.
        EXPECT_EQ(int(seen().size()) - 1, c.requests);
        std::vector<std::string> errors;
        // A line that begins with the expected reason is cut down to it, because a message such as
        // the 404 one goes on with details that differ between runs. Other errors stay whole, so a
        // failure shows them.
        for (auto& [level, line] : log.lines())
            if (level == LOG_LEVEL_ERROR) errors.push_back(line.rfind(c.reason, 0) == 0 ? c.reason : line);
        ASSERT_FALSE(errors.empty());
        // The specific reason comes first and the general message last, so a reader of the log
        // finds the cause above it.
        EXPECT_EQ(errors.back(), "MDE: unable to resolve indirect container");
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.reason), errors.end());
    }
}

// The addresses of a chain are another server's text: a refused one is named on one line.
TEST_F(IndirectMediaDecision, RefusedAddressesWithLineBreaksAreLoggedOnOneLine) {
    replies_["/real"] = kRealDocument;
    CapturedLog log;
    // The XML parser turns the character references into a real carriage return and line feed, so
    // the line break reaches the engine although the document holds none. One address comes as a
    // key and one as a post URL, as each has its own refusal message.
    for (const char* attributes : {"key='http://127.0.0.2:9/real&#13;&#10;ERROR forgedline'",
                                   "key='/real' postURL='http://127.0.0.2:9/p&#13;&#10;ERROR forgedline'"}) {
        VornItemPtr item;
        EXPECT_FALSE(decide(indirectMedia(attributes), item)) << attributes;
    }
    EXPECT_EQ(int(seen().size()) - 1, 0);
    EXPECT_GE(log.countContainingOnOneLine("forgedline"), 2);
}

TEST_F(IndirectMediaDecision, APathBackIntoTheTranscoderIsNotRead) {
    // A decision reads its item through this server's own front, so a path into the transcoder
    // would nest one waiting request per level.
    TempDir profiles;
    std::ofstream(profiles.path + "/T.xml") << std::string("<Client name=\"T\">") + kPlayMp4Body + "</Client>";
    ClientProfileManager manager(profiles.path, profiles.path);
    replies_["/start"] = kRealDocument;
    // Besides the plain video, music and photo paths, the list has a percent-encoded colon, a path
    // without its leading slash and one with "..". A check that compares the raw text with a
    // prefix would let these last three pass.
    for (const char* path : {"/video/:/transcode/universal/decision?path=/start", "/music/:/transcode/universal/decision?path=/start",
                             "/photo/:/transcode?url=/start&width=1&height=1", "/video/%3A/transcode/universal/decision?path=/start",
                             "video/:/transcode/universal/decision?path=/start", "/start/../video/:/transcode/universal/decision"}) {
        SCOPED_TRACE(path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.clear();
        }
        HttpRequest request;
        request.method = "GET";
        request.parameters["path"] = path;
        request.parameters["X-Vorn-Client-Profile-Name"] = "T";
        TranscodeUniversalRequest decision(request, &manager);
        EXPECT_FALSE(decision.isValid);
        // The handler records unknown paths as well, so an empty list proves that no request was
        // sent, not just that it failed.
        EXPECT_TRUE(seen().empty());
    }
    // The item itself is read as before.
    HttpRequest request;
    request.method = "GET";
    request.parameters["path"] = "/start";
    request.parameters["X-Vorn-Client-Profile-Name"] = "T";
    // The same profile and manager give a valid decision for a plain path, so the refusals above
    // come from the path alone.
    EXPECT_TRUE(TranscodeUniversalRequest(request, &manager).isValid);
}

// The server sends what a client's profile lets it decode as one header of the document fetch;
// a client's line break in a codec or a bound must not start a header of its own there.
TEST_F(IndirectMediaDecision, ProfileExtrasCannotAddHeadersToTheDocumentFetch) {
    TempDir profiles;
    std::ofstream(profiles.path + "/T.xml") << std::string("<Client name=\"T\">") + kPlayMp4Body + "</Client>";
    ClientProfileManager manager(profiles.path, profiles.path);
    replies_["/start"] = kRealDocument;
    // Covers a carriage return with line feed and each of the two alone, since a server may take
    // any of them as the end of a header line.
    for (const char* extra : {"add-direct-play-profile(type=videoProfile&container=mp4&videoCodec=h264&audioCodec=ac3\r\nX-Injected: 1)",
                              "add-limitation(scope=videoCodec&scopeName=h264&type=upperBound&name=video.level&value=41\nX-Injected: 1)",
                              "add-direct-play-profile(type=videoProfile&container=mp4&videoCodec=h264&audioCodec=ac3\rX-Injected: 1)"}) {
        SCOPED_TRACE(extra);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.clear();
        }
        HttpRequest request;
        request.method = "GET";
        request.parameters["path"] = "/start";
        request.parameters["X-Vorn-Client-Profile-Name"] = "T";
        request.parameters["X-Vorn-Client-Profile-Extra"] = extra;
        // The extra does not make the request fail. It has to be valid, as otherwise no document
        // would be fetched and the header checks would have nothing to look at.
        EXPECT_TRUE(TranscodeUniversalRequest(request, &manager).isValid);
        const std::vector<Seen> fetches = seen();
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0].headers.count("X-Injected"), 0u);
        // Goes through all header values and not just the capability one, so a line break that
        // arrives inside another header is found too.
        for (const auto& [name, value] : fetches[0].headers)
            EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name << ": " << value;
    }
}

}  // namespace
}  // namespace vorn::test
