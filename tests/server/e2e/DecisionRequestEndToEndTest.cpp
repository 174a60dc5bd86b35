// Universal decision requests read the item they name from the real server over loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "server/base/UrlCoding.h"
#include "server/base/UrlSplitting.h"
#include "server/decision/ClientProfileManager.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/http/AuthenticationFilter.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/remote/RemoteDocument.h"
#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/LibraryServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerTestSupport.h"
#include "tests/support/services/FakeService.h"

namespace vorn::test {
namespace {

class DecisionRequestEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = closedPort();
        // Listening on IPv6 as well, so a server can be named by its IPv6 loopback address.
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_, LibraryScale::Small, {{"EnableIPv6", "true"}});
        started_ = server_->waitUntilStarted();
        setLocalServerBaseUrl(origin() + "/");
    }
    static void TearDownTestSuite() {
        setLocalServerBaseUrl("");
        setKnownDecisionServers({});
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << server_->process().log();
        if (filmKey_.empty()) {
            const std::vector<std::string> films = column(
                "select metadata_items.id from metadata_items join media_items on media_items.metadata_item_id=metadata_items.id "
                "where metadata_type=1 and metadata_items.library_section_id=1 order by metadata_items.id limit 2");
            ASSERT_EQ(films.size(), 2u);
            filmKey_ = films[0];
            secondFilmKey_ = films[1];
            filmMedia_ = std::stoul(column("select count(*) from media_items where metadata_item_id=" + filmKey_).at(0));
        }
        ASSERT_FALSE(filmKey_.empty());
    }

    static std::vector<std::string> column(const std::string& sql) { return readFirstColumn(server_->fixture().file(), sql); }

    static std::string origin() { return "http://127.0.0.1:" + std::to_string(port_); }

    // A decision request as the HTTP layer hands it over: the query split into parameters.
    TranscodeUniversalRequest decide(const std::string& query, const HttpRequest::HeaderList& headers = {}) {
        HttpRequest request;
        request.method = "GET";
        request.uri = "/video/:/transcode/universal/decision?" + query;
        request.headers = headers;
        request.headers.emplace_back("X-Vorn-Client-Profile-Name", "Generic");
        request.prepare(nullptr);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        return TranscodeUniversalRequest(request, &profiles_);
    }
    // The same from a peer off this network, let in by the filters only because the decision
    // path is open to everyone.
    TranscodeUniversalRequest decideAsRemotePeer(const std::string& query, const HttpRequest::HeaderList& headers = {}) {
        HttpRequest request;
        request.method = "GET";
        request.uri = "/video/:/transcode/universal/decision?" + query;
        request.headers = headers;
        request.headers.emplace_back("X-Vorn-Client-Profile-Name", "Generic");
        const RequestEndpoints endpoints{"192.0.2.7", "127.0.0.1", 32400, true};
        request.prepare(&endpoints);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        request.passedSecurityFilters = request.admittedForPathOnly = true;
        return TranscodeUniversalRequest(request, &profiles_);
    }
    std::string filmPath() const { return "path=" + urlEncode("/library/metadata/" + filmKey_); }

    static inline LibraryServer* server_ = nullptr;
    static inline int port_ = 0;
    static inline bool started_ = false;
    static inline std::string filmKey_;
    static inline std::string secondFilmKey_;
    static inline std::size_t filmMedia_ = 0;
    TempDir userProfiles_;
    ClientProfileManager profiles_{userProfiles_.path, std::string(VORN_RESOURCES_DIR) + "/Profiles"};
};

TEST_F(DecisionRequestEndToEnd, LocalPathFetchesTheItemWithDefaults) {
    TranscodeUniversalRequest request = decide(filmPath());
    ASSERT_TRUE(request.isValid);
    ASSERT_TRUE(request.item);
    EXPECT_EQ(request.item->getRatingKey(), std::stoi(filmKey_));
    EXPECT_EQ(request.source.serverIdentifier, kLocalServerIdentifier);
    EXPECT_EQ(request.profile->name, "Generic");
    EXPECT_EQ(request.protocol, "http");
    EXPECT_EQ(request.context, 1);
    EXPECT_EQ(request.mediaIndex, -1);
    EXPECT_EQ(request.partIndex, 0);
    const MediaSettings& s = *request.settings;
    EXPECT_EQ(s.videoQuality, 99);
    EXPECT_EQ(s.musicBitrate, 192);
    EXPECT_TRUE(s.directStream);
    EXPECT_TRUE(s.directPlay);
    EXPECT_EQ(s.subtitles, kSubtitlesAuto);
    EXPECT_EQ(s.advancedSubtitles, kAdvancedSubtitlesBurn);
}

TEST_F(DecisionRequestEndToEnd, ParametersShapeTheSettings) {
    struct Case {
        std::string query;
        HttpRequest::HeaderList headers;
        bool valid;
        std::function<bool(const TranscodeUniversalRequest&)> holds;
    };
    const auto settings = [](auto check) { return [check](const TranscodeUniversalRequest& r) { return check(*r.settings); }; };
    const std::vector<Case> cases = {
        {"directStream=0", {}, true, settings([](const MediaSettings& s) { return !s.directStream && !s.directPlay; })},
        {"directStream=0&directPlay=1", {}, true, settings([](const MediaSettings& s) { return !s.directStream && s.directPlay; })},
        {"directPlay=true", {}, true, settings([](const MediaSettings& s) { return s.directStream && !s.directPlay; })},
        {"videoQuality=abc&maxVideoBitrate=%2B4000", {}, true, settings([](const MediaSettings& s) {
             return s.videoQuality == 99 && s.maxVideoBitrate == 4000;
         })},
        {"skipSubtitles=1&subtitles=nonsense", {}, true, settings([](const MediaSettings& s) { return s.subtitles == kSubtitlesNone; })},
        {"subtitles=muxed", {{"X-Vorn-Platform", "Samsung"}}, true, settings([](const MediaSettings& s) {
             return s.subtitles == kSubtitlesNone;
         })},
        {"subtitles=muxed", {}, false, nullptr},
        {"advancedSubtitles=text", {}, true, settings([](const MediaSettings& s) {
             return s.advancedSubtitles == kAdvancedSubtitlesText;
         })},
        {"advancedSubtitles=Text", {}, false, nullptr},
        {"videoResolution=1280x720", {}, true, settings([](const MediaSettings& s) { return s.videoResolution.text() == "1280x720"; })},
        {"videoResolution=1280x720x1", {}, true, settings([](const MediaSettings& s) { return !s.videoResolution.isSet(); })},
        {"videoResolution=1280xx720", {}, true, settings([](const MediaSettings& s) { return !s.videoResolution.isSet(); })},
        {"videoResolution=0x720", {}, true, settings([](const MediaSettings& s) { return !s.videoResolution.isSet(); })},
        {"context=static", {}, true, [](const TranscodeUniversalRequest& r) { return r.context == 2; }},
        {"context=Static", {}, false, nullptr},
        {"protocol=SLSS", {}, true, [](const TranscodeUniversalRequest& r) { return !r.settings->directStream && r.settings->directPlay; }},
        {"mediaIndex=0&partIndex=7", {}, true, [](const TranscodeUniversalRequest& r) { return r.mediaIndex == 0 && r.partIndex == 7; }},
        {"mediaIndex=-2", {}, false, nullptr},
        {"X-Vorn-Client-Profile-Extra=add-settings(TimelineBufferOffset%3D5)",
         {},
         true,
         [](const TranscodeUniversalRequest& r) { return r.profile->timelineBufferOffset == 5; }},
    };
    for (const Case& c : cases) {
        TranscodeUniversalRequest request = decide(filmPath() + "&" + c.query, c.headers);
        EXPECT_EQ(request.isValid, c.valid) << c.query;
        if (c.valid && c.holds) {
            EXPECT_TRUE(c.holds(request)) << c.query;
        }
    }
    EXPECT_FALSE(decide(filmPath() + "&mediaIndex=" + std::to_string(filmMedia_)).isValid);
}

TEST_F(DecisionRequestEndToEnd, ProfileAndPathChecks) {
    CapturedLog log;
    EXPECT_FALSE(decide("videoQuality=50").isValid);
    EXPECT_TRUE(log.contains("[TranscodeUniversalRequest] Missing path argument"));
    EXPECT_FALSE(decide("path=" + urlEncode("/library/metadata/" + filmKey_ + "," + secondFilmKey_)).isValid);
    EXPECT_TRUE(log.contains("[TranscodeUniversalRequest] Unexpected number of child items: "));
    EXPECT_FALSE(decide("path=" + urlEncode("/library/metadata/999999")).isValid);
    EXPECT_TRUE(log.contains("[TranscodeUniversalRequest] Unable to get container: /library/metadata/999999"));

    // The iOS profile turns on the client switches whatever the request says.
    HttpRequest request;
    request.uri = "/video/:/transcode/universal/decision?dpss=0&suias=0&" + filmPath();
    request.headers = {{"X-Vorn-Platform", "iOS"}};
    request.prepare(nullptr);
    splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    TranscodeUniversalRequest ios(request, &profiles_);
    ASSERT_TRUE(ios.isValid);
    EXPECT_EQ(ios.profile->name, "iOS");
    EXPECT_TRUE(ios.settings->dpss && ios.settings->suias);
}

TEST_F(DecisionRequestEndToEnd, ServerUrlsOnlyFromKnownServersAndWithoutTheClientsToken) {
    const std::string url = origin() + "/library/metadata/" + filmKey_;
    const HttpRequest::HeaderList token = {{"X-Vorn-Token", "client-secret"}};
    setKnownDecisionServers({});
    CapturedLog log;
    EXPECT_FALSE(decide("path=" + urlEncode(url), token).isValid);
    EXPECT_TRUE(log.contains("Refusing path on an unknown server"));
    EXPECT_FALSE(decide("path=" + urlEncode("file:///etc/passwd")).isValid);
    // This server's port named in the query, or before an "@", makes no other port this server.
    for (const std::string& other :
         {url + "?next=:32400/", "http://u:32400@127.0.0.1:" + std::to_string(port_) + "/library/metadata/" + filmKey_ + "?at=:32400/"}) {
        TranscodeUniversalRequest request = decide("path=" + urlEncode(other), token);
        EXPECT_FALSE(request.isValid) << other;
        EXPECT_EQ(request.source.token, "") << other;
    }

    setKnownDecisionServers({origin()});
    TranscodeUniversalRequest known = decide("path=" + urlEncode(url + "#frag"), token);
    ASSERT_TRUE(known.isValid);
    EXPECT_EQ(known.source.baseUrl, origin());
    EXPECT_EQ(known.source.token, "");  // not this machine's server port: the client's token stays home
    EXPECT_EQ(known.path, "/library/metadata/" + filmKey_ + "#frag");
    TranscodeUniversalRequest withToken = decide("path=" + urlEncode(url + "?X-Vorn-Token=own&a=b"), token);
    ASSERT_TRUE(withToken.isValid);
    EXPECT_EQ(withToken.source.token, "own");
    EXPECT_EQ(withToken.path, "/library/metadata/" + filmKey_ + "?a=b&X-Vorn-Token=own");
    setKnownDecisionServers({});
}

// The item's address on another server reaches it asking for the same values: escapes the
// client wrote are not escaped a second time, and no value turns into parameters of its own.
TEST_F(DecisionRequestEndToEnd, AnotherServersQueryReachesItWithItsValuesUnchanged) {
    FakeService other;
    other.scriptDefault(ScriptedAnswer(200,
                                       "<MediaContainer size='1'><Video ratingKey='1' type='movie' title='T'><Media id='1'>"
                                       "<Part id='1' key='/p'/></Media></Video></MediaContainer>",
                                       "application/xml"));
    setKnownDecisionServers({other.baseURL()});
    const std::string query = "title=Caf%C3%A9&lower=caf%c3%a9&words=a+b&plus=1%2B1&filter=b%26X-Vorn-Token%3Dstolen&slash=a%2Fb";
    TranscodeUniversalRequest request = decide("path=" + urlEncode(other.baseURL() + "/library/metadata/1?" + query));
    setKnownDecisionServers({});
    ASSERT_TRUE(request.isValid);
    ASSERT_EQ(other.requestCount(), 1u);
    const RecordedRequest asked = other.requests().front();
    EXPECT_EQ(asked.path, "/library/metadata/1");
    // Read as the other server reads its parameters.
    std::map<std::string, std::string> read;
    ASSERT_TRUE(parseUrlParameters(asked.query, read)) << asked.query;
    const std::map<std::string, std::string> expected = {{"filter", "b&X-Vorn-Token=stolen"},
                                                         {"lower", "caf\xc3\xa9"},
                                                         {"plus", "1+1"},
                                                         {"slash", "a/b"},
                                                         {"title", "Caf\xc3\xa9"},
                                                         {"words", "a b"}};
    EXPECT_EQ(read, expected) << asked.target;
}

// An address the URI reading refuses (a "|" or a space in it) is still an address of another
// server: it is no path of this one, and the server it names is asked nothing unless known.
TEST_F(DecisionRequestEndToEnd, AnUnreadableAddressOfAnUnknownServerIsRefused) {
    FakeService unknown;
    unknown.scriptDefault(ScriptedAnswer(200,
                                         "<MediaContainer size='1'><Video ratingKey='1' type='movie' title='T'><Media id='1'>"
                                         "<Part id='1' key='/p'/></Media></Video></MediaContainer>",
                                         "application/xml"));
    setKnownDecisionServers({});
    const HttpRequest::HeaderList token = {{"X-Vorn-Token", "client-secret"}};
    for (const std::string& address : {unknown.baseURL() + "/library/metadata/1|x", unknown.baseURL() + "/library/metadata/1?a=b c"}) {
        CapturedLog log;
        EXPECT_FALSE(decide("path=" + urlEncode(address), token).isValid) << address;
        EXPECT_TRUE(log.contains("Refusing path on an unknown server")) << address;
    }
    EXPECT_EQ(unknown.requestCount(), 0u);
}

TEST_F(DecisionRequestEndToEnd, AKnownServerNamedByAnIPv6AddressIsReachedAtIt) {
    if (!hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const std::string v6Origin = "http://[::1]:" + std::to_string(port_);
    setKnownDecisionServers({v6Origin});
    TranscodeUniversalRequest known = decide("path=" + urlEncode(v6Origin + "/library/metadata/" + filmKey_));
    setKnownDecisionServers({});
    ASSERT_TRUE(known.isValid);
    EXPECT_EQ(known.source.baseUrl, v6Origin);
    EXPECT_EQ(known.path, "/library/metadata/" + filmKey_);
    ASSERT_TRUE(known.item);
    EXPECT_EQ(known.item->media.size(), filmMedia_);
}

TEST_F(DecisionRequestEndToEnd, TheItemCarriesTheViewStateOfTheAccountAsking) {
    const std::vector<std::string> watched = column(
        "select metadata_items.id from metadata_items join media_items on media_items.metadata_item_id=metadata_items.id join "
        "metadata_item_settings on metadata_item_settings.guid=metadata_items.guid where metadata_item_settings.account_id=2 and "
        "metadata_item_settings.view_offset>0 limit 1");
    ASSERT_EQ(watched.size(), 1u);
    auto storedOffset = [&](int account) {
        return column(
                   "select ifnull(max(view_offset), '') from metadata_item_settings join metadata_items on "
                   "metadata_items.guid=metadata_item_settings.guid where account_id=" +
                   std::to_string(account) + " and metadata_items.id=" + watched[0])
            .at(0);
    };
    HttpRequest request;
    request.uri = "/video/:/transcode/universal/decision?path=" + urlEncode("/library/metadata/" + watched[0]);
    request.headers = {{"X-Vorn-Client-Profile-Name", "Generic"}};
    request.prepare(nullptr);
    splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    auto viewOffset = [&](int account) {
        request.accountId = account;
        TranscodeUniversalRequest decided(request, &profiles_);
        EXPECT_TRUE(decided.isValid);
        return decided.item ? decided.item->getPropertyOr("viewOffset", "") : std::string("no item");
    };
    EXPECT_EQ(viewOffset(2), storedOffset(2));
    EXPECT_EQ(viewOffset(1), storedOffset(1));
}

class OwnerOnly : public AccountDirectory {
public:
    std::optional<AccountCredentials> find(int id) override { return id == 1 ? std::optional(owner) : std::nullopt; }
    std::optional<AccountCredentials> findByName(const std::string& name) override {
        return name == owner.name ? std::optional(owner) : std::nullopt;
    }
    AccountCredentials owner{1, "owner", "0123abcd"};
};

TEST_F(DecisionRequestEndToEnd, APeerLetInOnlyForTheDecisionPathReadsOnlyWhatItMayReadItself) {
    const std::string thisServerUrl = "path=" + urlEncode("http://127.0.0.1:32400/library/metadata/" + filmKey_);
    CapturedLog log;
    EXPECT_FALSE(decideAsRemotePeer(filmPath()).isValid);
    EXPECT_TRUE(log.contains("Refusing a path of this server to a peer not let in for it"));

    AuthenticationFilter filter(std::make_shared<OwnerOnly>());
    HttpServer server("127.0.0.1", "0", 1, false);
    server.addFilter(&filter);
    EXPECT_FALSE(decideAsRemotePeer(filmPath()).isValid);
    EXPECT_FALSE(decideAsRemotePeer(thisServerUrl).isValid);
    EXPECT_FALSE(decideAsRemotePeer(filmPath(), {{"X-Vorn-User", "owner"}, {"X-Vorn-Pass", "wrong"}}).isValid);
    TranscodeUniversalRequest signedIn = decideAsRemotePeer(filmPath(), {{"X-Vorn-User", "owner"}, {"X-Vorn-Pass", "0123abcd"}});
    ASSERT_TRUE(signedIn.isValid);
    EXPECT_EQ(signedIn.item->getRatingKey(), std::stoi(filmKey_));
    // A peer the filters trust for who it is keeps its decisions.
    EXPECT_TRUE(decide(filmPath()).isValid);
}

}  // namespace
}  // namespace vorn::test
