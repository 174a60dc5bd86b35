// Pre-roll ad documents from a loopback ad server: wrapper chains and the report addresses they
// hand down, the server's template filters, what an ad document may not make the client do, the
// error codes reported back, and the reading of skip offsets and media files.

#include "kit/model/VNKPlaybackServices.h"
#include "kit/playback/engines/VNKVASTAdController.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/XMLDocument.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/services/FakeAdServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vorn::test {
// Named, so that a unity build's other test files keep their own helpers.
namespace vast_ads {
namespace {

// What one load delivered. The handler counts its calls and does not merely set a flag, so a test
// can tell one completion from a repeated one. The list is replaced on each call, so it holds what
// the latest completion brought. A count still at 0 after load() means that the wait ran out.
struct Loaded {
    int calls = 0;
    VNKVASTLinearAdList ads;
};

// The fixture owns the ad server that serves the documents and receives the reports. Tests lay out
// documents by path first, then load, then compare what was parsed or reported with addresses
// built from the same server.
class VASTAdControllerTest : public ::testing::Test {
protected:
    ~VASTAdControllerTest() override { server.stop(); }

    // Loads from the URL and waits for the completion.
    Loaded load(const std::shared_ptr<VNKVASTAdController>& controller) {
        Loaded loaded;
        controller->loadAdsWithCompletionHandler([&loaded](const VNKVASTLinearAdList& ads) {
            ++loaded.calls;
            loaded.ads = ads;
        });
        // A wait that runs out is recorded with EXPECT because ASSERT macros return without a
        // value and cannot stand in a function that returns one. The caller then gets a count of 0
        // and an empty list, and its own checks fail too.
        EXPECT_TRUE(pumpUntil([&] { return loaded.calls > 0; }));
        return loaded;
    }
    // Makes a fresh controller for the load. Tests that read the controller afterwards, such as
    // its request count, create it themselves and use the other overload.
    Loaded load(const std::string& path) { return load(VNKVASTAdController::initWithVASTURL(server.url(path))); }
    // Waits until the reports hold every expected one (in any order: they are sent side by side).
    bool reported(const std::vector<std::string>& expected) {
        // The list is read again on every poll because reports arrive while the loop is pumped.
        // This proves presence only: unexpected reports pass, and an address expected twice is
        // satisfied by one arrival. A test that needs silence has to look at server.reports()
        // itself.
        return pumpUntil([&] {
            auto got = server.reports();
            return std::all_of(expected.begin(), expected.end(), [&](const auto& e) { return std::count(got.begin(), got.end(), e) > 0; });
        });
    }
    // Keeps the order of the paths, so comparing the result with a parsed list checks the order of
    // the addresses and not just their presence.
    std::vector<std::string> urls(const std::vector<std::string>& paths) const {
        std::vector<std::string> out;
        for (const auto& path : paths) out.push_back(server.url(path));
        return out;
    }
    // The type is fixed and the height is the caller's. The address does not come from
    // server.url(), as these tests only read the media file's description.
    static std::string mp4(int height, const std::string& name = "ad.mp4") {
        return "<MediaFile type=\"video/mp4\" height=\"" + std::to_string(height) + "\">http://127.0.0.1:9/" + name + "</MediaFile>";
    }

    FakeAdServer server;
};

TEST_F(VASTAdControllerTest, AWrapperChainYieldsOneAdReportingToEveryServerOutermostFirst) {
    // Three wrappers and the inline ad make four documents, which is why four impression and four
    // error addresses are expected below. The inline ad has the only start address in the chain,
    // so that list stays at one.
    server.serveWrapperChain("/vast", 3, FakeAdServer::document(server.inlineAd("inline", mp4(720))));
    auto loaded = load("/vast");
    EXPECT_EQ(loaded.calls, 1);
    ASSERT_EQ(loaded.ads.size(), 1u);
    const auto& ad = *loaded.ads.front();
    EXPECT_EQ(ad.impressionURLs(),
              urls({"/track/impression/wrapper0", "/track/impression/wrapper1", "/track/impression/wrapper2", "/track/impression/inline"}));
    EXPECT_EQ(ad.errorURLs().size(), 4u);
    // The placeholder is still in the parsed address. It is filled in when a report is sent,
    // because the code is not known while the document is read.
    EXPECT_EQ(ad.errorURLs().back(), server.url("/track/error/inline?code=[ERRORCODE]"));
    EXPECT_EQ(ad.trackingEventURLsForEvent(VNKVASTEventStart), urls({"/track/start/inline"}));
    EXPECT_EQ(ad.title(), "inline");
    EXPECT_DOUBLE_EQ(ad.duration(), 15.5);
    ASSERT_TRUE(ad.bestMediaFile());

    // Sending is a static call on a list of addresses and needs no controller. The four requests
    // may arrive in any order, so the order is checked on the parsed list above and only the
    // arrival here.
    VNKVASTAdController::callTrackingURLs(ad.impressionURLs());
    EXPECT_TRUE(
        reported({"/track/impression/wrapper0", "/track/impression/wrapper1", "/track/impression/wrapper2", "/track/impression/inline"}));
}

TEST_F(VASTAdControllerTest, TemplateFiltersFillTheFirstDocumentOnly) {
    // The first document names the wrapper with the template; the wrapper's own text keeps it.
    server.serveDocument("/first",
                         FakeAdServer::document("<Ad><Wrapper><VASTAdTagURI>" + server.url("/second") + "</VASTAdTagURI><Impression>" +
                                                server.url("/track/first/{SLOT}") + "</Impression></Wrapper></Ad>"));
    // An empty Linear element is enough for this ad to count as linear, so the document needs no
    // media files to be accepted.
    server.serveDocument("/second",
                         FakeAdServer::document("<Ad><InLine><Impression>" + server.url("/track/second/{SLOT}") +
                                                "</Impression><Creatives><Creative><Linear/></Creative></Creatives></InLine></Ad>"));
    // Starts from the model element instead of a bare address, because the template filters are
    // its children. Here {SLOT} is to become slot-7.
    auto vast = VNKModel::modelWithXMLString<VNKVast>("<Vast url=\"" + server.url("/first") +
                                                      "\"><UrlTemplateFilter template=\"{SLOT}\" value=\"slot-7\"/></Vast>");
    ASSERT_TRUE(vast);
    // Makes sure that the filter was parsed at all. Otherwise a failure further down could not be
    // told from a filter that was read but not applied.
    ASSERT_EQ(vast->urlTemplateFilters().size(), 1u);
    auto loaded = load(VNKVASTAdController::initWithVASTElement(vast));
    // A set over all the ads leaves their number and the order of their addresses out of this
    // test, which is only about the text of the addresses.
    std::set<std::string> impressions;
    for (const auto& ad : loaded.ads)
        for (const auto& url : ad->impressionURLs()) impressions.insert(url);
    EXPECT_TRUE(impressions.count(server.url("/track/first/slot-7")));
    // The second document keeps its literal {SLOT}, which shows that the filter was not applied to
    // documents reached through a wrapper.
    EXPECT_TRUE(impressions.count(server.url("/track/second/{SLOT}")));
    // The unfilled address must be gone too: the filter replaces the address and does not add a
    // second one beside it.
    EXPECT_FALSE(impressions.count(server.url("/track/first/{SLOT}")));
}

TEST_F(VASTAdControllerTest, AdsOfOneDocumentShareWhatCameBeforeThemAndUnusableAddressesAreDropped) {
    // The second ad offers a blank address, one without a scheme, a file address and one good
    // address with spaces around it. It has no Error element, and its two tracking entries are
    // unusable, so any error or tracking address found on it must have come from the first ad.
    const std::string second =
        "<Ad><InLine><Impression>   \n </Impression><Impression>no-scheme/at/all</Impression>"
        "<Impression>file:///etc/passwd</Impression><Impression> " +
        server.url("/track/impression/second") + " </Impression><Creatives><Creative><Linear><TrackingEvents><Tracking>" +
        server.url("/track/no-event") +
        "</Tracking><Tracking event=\"start\">ftp://127.0.0.1/start</Tracking></TrackingEvents>"
        "<MediaFiles><MediaFile type=\"video/mp4\">file:///tmp/ad.mp4</MediaFile>" +
        mp4(480) + "</MediaFiles></Linear></Creative></Creatives></InLine></Ad>";
    server.serveDocument("/two", FakeAdServer::document(server.inlineAd("first") + second));
    auto loaded = load("/two");
    ASSERT_EQ(loaded.ads.size(), 2u);
    const auto& ad = *loaded.ads[1];
    // Of the second ad's four impressions one is left, without its surrounding spaces. The first
    // ad's address stands before it, as an outer wrapper's would.
    EXPECT_EQ(ad.impressionURLs(), urls({"/track/impression/first", "/track/impression/second"}));
    EXPECT_EQ(ad.errorURLs(), urls({"/track/error/first?code=[ERRORCODE]"}));
    EXPECT_EQ(ad.trackingEvents().size(), 1u) << "the start of the first ad only; no event name and ftp are dropped";
    EXPECT_EQ(ad.trackingEventURLsForEvent("start"), urls({"/track/start/first"}));
    ASSERT_EQ(ad.mediaFiles().size(), 1u) << "a file address is never handed to the ad player";
    // The second ad has no duration. It reads as -1, which keeps an unknown length apart from a
    // length of zero.
    EXPECT_EQ(ad.duration(), -1);
}

// Every case puts a good wrapper in front of a failing target. The failing document offers no
// usable error address, so the report can only go to the address inherited from the wrapper.
TEST_F(VASTAdControllerTest, FailedDocumentsReportTheirErrorCodeToTheServersAbove) {
    struct Case {
        const char* name;
        std::string body;
        double delay;
        std::string code;
    };
    // Broken text that names VAST gives 100, while text that does not gives 303, the same as a
    // proper document without an ad. The last body is a good ad, so only its delay can lead to
    // 301; the extra 1.5 seconds put the answer clearly past the time-out.
    const std::vector<Case> cases = {
        {"not well-formed, names VAST", "<VAST version=\"3.0\"><Ad>", 0, "100"},
        {"not XML at all", "<html><body>busy", 0, "303"},
        {"no Ad element", "<VAST version=\"3.0\"></VAST>", 0, "303"},
        {"an Ad of neither kind", FakeAdServer::document("<Ad id=\"odd\"/>"), 0, "101"},
        {"not linear", FakeAdServer::document("<Ad><InLine><Creatives><Creative/></Creatives></InLine></Ad>"), 0, "204"},
        {"later than the time-out", FakeAdServer::document(server.inlineAd("late")), VNKVASTAdController::kRequestTimeout + 1.5, "301"},
    };
    // The number goes into the path and the wrapper's name, because the server keeps its reports
    // across the cases. The third case, for instance, waits for /track/error/w3?code=303, which
    // the second case's 303 to w2 cannot satisfy.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/case" + std::to_string(++n);
        server.serveDocument(path, FakeAdServer::document(server.wrapperAd("w" + std::to_string(n), server.url(path + "/target"))));
        server.serveDocument(path + "/target", c.body, c.delay);
        auto loaded = load(path);
        // EXPECT and not ASSERT, so that one failing case does not hide the ones after it.
        EXPECT_TRUE(loaded.ads.empty());
        EXPECT_TRUE(reported({"/track/error/w" + std::to_string(n) + "?code=" + c.code}));
    }
}

// Ad servers write the same ad in more than one valid way; each reads as the plain one.
TEST_F(VASTAdControllerTest, AnAdWrittenAnotherValidWayReadsAsThePlainOne) {
    // Every form below wraps this same ad text, so a difference in the result can only come from
    // what surrounds it.
    const std::string ad = server.inlineAd("same", mp4(720));
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"plain", FakeAdServer::document(ad)},
        {"a default namespace", "<VAST version=\"4.1\" xmlns=\"http://www.iab.com/VAST\">" + ad + "</VAST>"},
        {"a prefixed namespace elsewhere", "<VAST version=\"4.1\" xmlns:x=\"urn:x\"><x:Note/>" + ad + "</VAST>"},
        {"a declaration, comments and instructions between elements",
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- served -->\n<VAST version='3.0'><?trace id?><!-- one -->" + ad + "</VAST>\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/form" + std::to_string(++n);
        server.serveDocument(path, c.body);
        auto loaded = load(path);
        // Has to be fatal, since front() on an empty list is undefined. A failure here also ends
        // the test for the forms not yet tried.
        ASSERT_EQ(loaded.ads.size(), 1u);
        const auto& read = *loaded.ads.front();
        EXPECT_EQ(read.title(), "same");
        EXPECT_DOUBLE_EQ(read.duration(), 15.5);
        EXPECT_EQ(read.impressionURLs(), urls({"/track/impression/same"}));
        EXPECT_EQ(read.trackingEventURLsForEvent(VNKVASTEventStart), urls({"/track/start/same"}));
        EXPECT_EQ(read.mediaFiles().size(), 1u);
    }
}

// The inner document's Error element sits directly under the root with no ad around it. It still
// gets the code, together with the address handed down by the wrapper.
TEST_F(VASTAdControllerTest, ADocumentWithoutAdsReportsItsOwnErrorsWithTheInheritedOnes) {
    server.serveDocument("/outer", FakeAdServer::document(server.wrapperAd("outer", server.url("/empty"))));
    server.serveDocument("/empty", "<VAST><Error>" + server.url("/track/error/root?code=[ERRORCODE]") + "</Error></VAST>");
    EXPECT_TRUE(load("/outer").ads.empty());
    EXPECT_TRUE(reported({"/track/error/outer?code=303", "/track/error/root?code=303"}));
}

TEST_F(VASTAdControllerTest, ErrorCodesBelowOneAreSentAs900) {
    // Two placeholders in one address check that every occurrence is replaced. A code of 0 goes
    // out as 900 in both places.
    VNKVASTAdController::callErrorURLsWithErrorCode(urls({"/track/e?c=[ERRORCODE]&again=[ERRORCODE]"}), 0);
    EXPECT_TRUE(reported({"/track/e?c=900&again=900"}));
}

TEST_F(VASTAdControllerTest, SkipOffsetsAreTimesOrPercentagesAndNothingElse) {
    struct Case {
        const char* attribute;
        double time, percentage;
    };
    // The marker for a value that was not given. A time leaves the percentage at this marker and a
    // percentage leaves the time at it, so a caller can tell which kind it has.
    const double none = VNKVASTLinearAd::kNoSkipOffset;
    // The second time is 1 x 3600 + 2 x 60 + 3.5 = 3723.5 seconds, and 25% is kept as the fraction
    // 0.25. A bare 5 has neither colons nor a percent sign, so it counts as no offset, just like
    // an absent attribute.
    const std::vector<Case> cases = {{"skipoffset=\"00:00:05\"", 5, none},
                                     {"skipoffset=\"01:02:03.5\"", 3723.5, none},
                                     {"skipoffset=\"25%\"", none, 0.25},
                                     {"skipoffset=\"5\"", none, none},
                                     {"", none, none}};
    std::string ads;
    // All cases travel in one document. The ads come back in document order, so ad i belongs to
    // case i.
    for (size_t i = 0; i < cases.size(); ++i) ads += server.inlineAd("s" + std::to_string(i), "", cases[i].attribute);
    server.serveDocument("/skips", FakeAdServer::document(ads));
    auto loaded = load("/skips");
    // Fatal, because the loop below indexes the ads by case number.
    ASSERT_EQ(loaded.ads.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].attribute);
        EXPECT_DOUBLE_EQ(loaded.ads[i]->skipOffsetTime(), cases[i].time);
        EXPECT_DOUBLE_EQ(loaded.ads[i]->skipOffsetPercentage(), cases[i].percentage);
    }
}

// Ad servers write times and percentages with a decimal point, whatever locale this process has.
TEST_F(VASTAdControllerTest, FractionsOfOffsetsSurviveADecimalCommaLocale) {
    vorn::test::ScopedProcessNumericLocale german("de_DE.UTF-8");
    // The locale has to be installed on the machine. Without it the process would keep a decimal
    // point and the test would pass without proving anything.
    if (!german.available()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    server.serveDocument("/skips", FakeAdServer::document(server.inlineAd("t", "", "skipoffset=\"01:02:03.5\"") +
                                                          server.inlineAd("p", "", "skipoffset=\"12.5%\"")));
    auto loaded = load("/skips");
    ASSERT_EQ(loaded.ads.size(), 2u);
    // A parser that follows the locale would stop at the point, giving 3723 here and 0.12 for the
    // percentage below.
    EXPECT_DOUBLE_EQ(loaded.ads[0]->skipOffsetTime(), 3723.5);
    EXPECT_DOUBLE_EQ(loaded.ads[1]->skipOffsetPercentage(), 0.125);
}

TEST(VASTLinearAd, TheBestMediaFileIsTheFirstToPassTheFirstTestAnyFilePasses) {
    // Width and bitrate are the same for every file, so only the type, the height and the position
    // in the list can decide.
    auto file = [](const std::string& type, int height, const std::string& name) {
        return vn::make<VNKVASTMediaFile>(
            platform::foundation::XMLElement::elementWithXMLString("<MediaFile type=\"" + type + "\" height=\"" + std::to_string(height) +
                                                                   "\" width=\"1\" bitrate=\"9000\">http://a/" + name + "</MediaFile>"));
    };
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<VNKVASTMediaFile>> files;
        std::string best;
    };
    // The rows fix the order of preference: HLS, then an mp4 of 720 lines, then a larger mp4, then
    // QuickTime. In each row with two files the winner stands second, so simply taking the first
    // file would fail.
    const std::vector<Case> cases = {
        {"HLS over a 1080-line mp4", {file("video/mp4", 1080, "big"), file("application/x-mpegURL", 0, "hls")}, "http://a/hls"},
        {"a 720-line mp4 over a larger one", {file("video/mp4", 1080, "big"), file("video/mp4", 720, "small")}, "http://a/small"},
        {"a 1080-line mp4 alone", {file("video/mp4", 1080, "big")}, "http://a/big"},
        {"the other HLS type", {file("video/quicktime", 0, "mov"), file("vnd.apple.mpegURL", 0, "hls2")}, "http://a/hls2"},
        {"QuickTime last", {file("video/webm", 0, "webm"), file("video/quicktime", 0, "mov")}, "http://a/mov"},
        {"nothing playable", {file("video/webm", 0, "webm")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = vn::make<VNKVASTLinearAd>();
        ad->setMediaFiles(c.files);
        auto best = ad->bestMediaFile();
        // With no playable file the result is null, which is compared as an empty address.
        EXPECT_EQ(best ? best->url() : "", c.best);
    }
}

TEST(VASTLinearAd, MediaFilesReadTheirAttributesOnce) {
    auto file = vn::make<VNKVASTMediaFile>(platform::foundation::XMLElement::elementWithXMLString(
        "<MediaFile delivery=\"streaming\" type=\"video/mp4\" width=\"1280\" height=\"720\" id=\"m1\" codec=\"avc1\" bitrate=\"2000\" "
        "minBitrate=\"1000\" maxBitrate=\"3000\" scalable=\"false\" maintainAspectRatio=\"no\" apiFramework=\"x\"> http://a/b "
        "</MediaFile>"));
    // The media file keeps its text as written, with the spaces, unlike the report addresses,
    // which are trimmed.
    EXPECT_EQ(file->url(), " http://a/b ");
    // The delivery attribute is turned into a number, and streaming reads as 1.
    EXPECT_EQ(file->delivery(), 1);
    EXPECT_EQ(file->width(), 1280);
    EXPECT_EQ(file->height(), 720);
    EXPECT_EQ(file->minBitrate(), 1000);
    EXPECT_EQ(file->maxBitrate(), 3000);
    EXPECT_FALSE(file->scalable());
    EXPECT_TRUE(file->maintainAspectRatio()) << "only the exact text \"false\" turns it off";
}

TEST(VASTAd, CollapsingReportsItsOwnThenExitFullscreenThenCollapse) {
    auto ad = vn::make<VNKVASTAd>();
    // The events are given in a different order from the one expected, so the result has to follow
    // the rule for playerCollapse: its own address p, then e1 and e2 of exitFullscreen, then c.
    ad->setTrackingEvents({{"collapse", {"c"}}, {"exitFullscreen", {"e1", "e2"}}, {"playerCollapse", {"p"}}, {"fullscreen", {"f"}}});
    EXPECT_EQ(ad->trackingEventURLsForEvent("playerCollapse"), (std::vector<std::string>{"p", "e1", "e2", "c"}));
    // There is no entry named playerExpanded, so its list consists of the fullscreen address
    // alone.
    EXPECT_EQ(ad->trackingEventURLsForEvent("playerExpanded"), (std::vector<std::string>{"f"}));
    EXPECT_TRUE(ad->trackingEventURLsForEvent("midpoint").empty());
}

TEST(VASTAdControllerHeaders, IdentityHeadersGoOnlyToSecureHostsOfTheAccountServiceDomain) {
    // The domain is a static setting shared by the whole process. It is saved here and put back at
    // the end, so that later tests see the value they started with.
    const auto saved = VNKVASTAdController::accountServiceDomain();
    VNKVASTAdController::setAccountServiceDomain("vorn.tv");
    // The host must equal the domain or end in a dot and the domain, whatever its letter case. So
    // evilvorn.tv is refused although its text ends in vorn.tv. A matching host is not enough
    // without https.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://vorn.tv/ads", true},
        {"https://ads.vorn.tv/vast", true},
        {"https://ADS.Vorn.TV/vast", true},
        {"http://ads.vorn.tv/vast", false},
        {"https://evilvorn.tv/vast", false},
        {"https://vorn.tv.example.com/vast", false},
        {"https://ads.vorn.tv.evil/vast", false},
        {"ftp://ads.vorn.tv/vast", false},
        {"not a url", false},
    };
    // EXPECT lets the loop run to its end even after a failed row, so the domain is restored in
    // any case.
    for (const auto& [url, expected] : cases) EXPECT_EQ(VNKVASTAdController::shouldSendIdentityHeadersToURL(url), expected) << url;
    VNKVASTAdController::setAccountServiceDomain(saved);
}

TEST_F(VASTAdControllerTest, ABoundedNumberOfDocumentsIsFetched) {
    // One document that fans out into more wrappers than the cap: every one points at itself.
    std::string ads;
    // The first document asks for 40 more, and those would ask for 40 each, 1600 in all. Without a
    // cap the requests would multiply and the load would not end.
    for (int i = 0; i < 40; ++i) ads += server.wrapperAd("fan" + std::to_string(i), server.url("/fan"));
    server.serveDocument("/fan", FakeAdServer::document(ads));
    auto controller = VNKVASTAdController::initWithVASTURL(server.url("/fan"));
    auto loaded = load(controller);
    EXPECT_EQ(loaded.calls, 1);
    // Equality checks both sides: the cap is not passed, and the load does not give up before
    // reaching it.
    EXPECT_EQ(controller->documentsRequested(), VNKVASTAdController::kMaximumDocuments);
    // Reports are looked at only once no load is running, since one still under way could send a
    // report after the check.
    EXPECT_TRUE(pumpUntil([&] { return controller->loadingCount() == 0; }));
    EXPECT_TRUE(server.reports().empty()) << "the refusals send no reports";
}

// Each ad carries the report addresses of the ads before it: a document of many small ads would
// otherwise grow the lists (and the reports sent) with the square of its length.
TEST_F(VASTAdControllerTest, ADocumentOfManyAdsOrAddressesIsReadUpToItsBounds) {
    // Three times the bound, so that the lists are certain to be cut.
    const size_t many = 3 * VNKVASTAdController::kMaximumReportURLs;
    std::string addresses, tracking;
    for (size_t i = 0; i < many; ++i) {
        const auto n = std::to_string(i);
        addresses +=
            "<Impression>" + server.url("/track/impression/" + n) + "</Impression><Error>" + server.url("/track/error/" + n) + "</Error>";
        // Every address gets an event name of its own. A bound kept per event would therefore cut
        // nothing here; the one tested counts addresses across all events.
        tracking += "<Tracking event=\"e" + n + "\">" + server.url("/track/event/" + n) + "</Tracking>";
    }
    std::string ads = "<Ad><InLine>" + addresses + "<Creatives><Creative><Linear><TrackingEvents>" + tracking +
                      "</TrackingEvents></Linear></Creative></Creatives></InLine></Ad>";
    const std::string small =
        "<Ad><InLine><Impression>http://127.0.0.1:9/i</Impression><Creatives><Creative><Linear/></Creative>"
        "</Creatives></InLine></Ad>";
    // Starts at 1 because the large ad is already in the text, which makes ten times the permitted
    // number of ads in total.
    for (size_t i = 1; i < 10 * VNKVASTAdController::kMaximumAdsPerDocument; ++i) ads += small;
    server.serveDocument("/many", FakeAdServer::document(ads));
    auto loaded = load("/many");
    ASSERT_EQ(loaded.ads.size(), VNKVASTAdController::kMaximumAdsPerDocument);
    const auto& first = *loaded.ads.front();
    EXPECT_EQ(first.impressionURLs().size(), VNKVASTAdController::kMaximumReportURLs);
    EXPECT_EQ(first.impressionURLs().front(), server.url("/track/impression/0")) << "the first addresses are the ones kept";
    EXPECT_EQ(first.errorURLs().size(), VNKVASTAdController::kMaximumReportURLs);
    size_t trackingURLs = 0;
    for (const auto& [event, URLs] : first.trackingEvents()) trackingURLs += URLs.size();
    EXPECT_EQ(trackingURLs, VNKVASTAdController::kMaximumReportURLs);
    // The last ad inherited a list that was already full, so its own impression did not make the
    // list longer.
    EXPECT_EQ(loaded.ads.back()->impressionURLs().size(), VNKVASTAdController::kMaximumReportURLs);
}

TEST_F(VASTAdControllerTest, AnOversizedDocumentIsRefused) {
    // The comment alone fills the permitted size, so the ad and the tags push the document over
    // it. The ad is complete and the XML well-formed, which leaves the size as the only reason for
    // an empty result.
    server.serveDocument("/huge", FakeAdServer::document(server.inlineAd("huge") + "<!--" +
                                                         std::string(VNKVASTAdController::kMaximumBodyBytes, 'x') + "-->"));
    EXPECT_TRUE(load("/huge").ads.empty());
}

TEST_F(VASTAdControllerTest, TheAdsFoundAreUsedWhenTheOverallDeadlinePasses) {
    // Time moves on this clock only when the test advances it, so the deadline passes at a chosen
    // moment. It is in place before the controller starts its load.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    // The document answers only once the deadline has given the caller what was found (nothing):
    // late for the deadline, yet well within the request's own time-out.
    server.serveDocument("/slow", FakeAdServer::document(server.inlineAd("slow")));
    // The answer is held before the load begins, so it cannot get in ahead of the deadline however
    // fast the machine is.
    server.holdAnswers("/slow");
    auto controller = VNKVASTAdController::initWithVASTURL(server.url("/slow"));
    Loaded loaded;
    // load() is not used here because it waits for the completion, and the completion comes only
    // after the clock has been advanced.
    controller->loadAdsWithCompletionHandler([&loaded](const VNKVASTLinearAdList& ads) {
        ++loaded.calls;
        loaded.ads = ads;
    });
    clock->advance(VNKVASTAdController::kOverallDeadline);
    ASSERT_TRUE(pumpUntil([&] { return loaded.calls == 1; }));
    // Let go only after the caller has had its completion, which fixes the order of the two
    // events.
    server.releaseAnswers("/slow");
    EXPECT_TRUE(loaded.ads.empty());
    // The document that answers later changes nothing for the caller.
    ASSERT_TRUE(pumpUntil([&] { return controller->loadingCount() == 0; }));
    // Runs whatever the late answer queued, so that a second completion would show in the count
    // below.
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(loaded.calls, 1);
    // The controller still recorded the late ad. The caller's list was handed over earlier and
    // stays empty.
    EXPECT_EQ(controller->ads().size(), 1u);
}

TEST_F(VASTAdControllerTest, NoIdentityHeadersGoToAPlainHost) {
    const auto saved = VNKVASTAdController::accountServiceDomain();
    // The domain is set to the loopback address, so that the host matches and cannot be the reason
    // for leaving the headers out.
    VNKVASTAdController::setAccountServiceDomain("127.0.0.1");
    server.serveDocument("/plain", FakeAdServer::document(server.inlineAd("plain")));
    EXPECT_EQ(load("/plain").ads.size(), 1u);
    // Put back before the fatal check below, which could leave the test early.
    VNKVASTAdController::setAccountServiceDomain(saved);
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests.front().hasHeader("X-Vorn-Client-Identifier"));
    EXPECT_FALSE(requests.front().hasHeader("X-Vorn-Advertising-DoNotTrack"));
}

}  // namespace
}  // namespace vast_ads
}  // namespace vorn::test
