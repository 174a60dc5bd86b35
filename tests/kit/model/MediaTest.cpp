/*
 * Covers a media version with its parts and streams: which stream is selected, which part an
 * offset falls in, how headers merge, what airing text is shown, and how an indirect version is
 * resolved. The fixture test data serves the first group, a manual clock the airing texts.
 * Resolution runs on IndirectSetup, where a fake server answers page fetches and a recording
 * content source answers container requests, so tests can count both kinds of traffic. A direct
 * version completes with itself; an indirect one asks the server, perhaps after fetching and
 * posting a page, and ends in one completion with a version or an error.
 */
#include "kit/Foundation/VNKDates.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"

#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContainerItem.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include "platform/base/Clock.h"

#include <gtest/gtest.h>

#include <string>

using platform::ErrorPtr;
using platform::foundation::Data;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;

using metadata_test::fixtureText;

namespace {

VNKMediaPtr versionsFixture() { return VNKModel::modelWithXMLString<VNKMedia>(fixtureText("media_versions.xml")); }

// Runs request modifiers the way a session would, so the test sees the body that would be sent.
class RecordingContentSource : public FakeContentSource {
public:
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& path, const Dictionary* parameters, RequestModifier requestModifier,
        ContainerCompletion completion) override {
        // The modifier is run on an empty dictionary, so what is recorded is exactly what it adds.
        // A call without a modifier still records an empty entry, which keeps the list in step
        // with the calls.
        Dictionary request;
        if (requestModifier) requestModifier(request);
        modifiedRequests.push_back(request);
        // The modifier is passed on as well, so it can run more than once per request and must not
        // depend on running a single time. Recording comes first because the base may complete the
        // request within this call.
        return FakeContentSource::containerWithMethodPathParametersRequestModifierCompletionHandler(method, path, parameters,
                                                                                                    requestModifier, std::move(completion));
    }
    std::vector<Dictionary> modifiedRequests;
};

// An item on a reachable server whose one version is indirect and has one part.
struct IndirectSetup {
    std::shared_ptr<FakeServer> server = FakeServer::withBaseURL("http://127.0.0.1:32400");
    std::shared_ptr<RecordingContentSource> source = std::make_shared<RecordingContentSource>();
    std::shared_ptr<FakeContainerItem> item = vn::make<FakeContainerItem>();
    VNKMediaPtr media = VNKMedia::create();
    VNKPartPtr part = VNKPart::create();

    // Builds the chain that resolution walks: part below media, media below item, item to its
    // content source, and source to the server. A test breaks one link, or scripts one answer, to
    // reach a given outcome. Nothing is scripted here, so tests that expect an answer set it
    // themselves.
    IndirectSetup() {
        source->server_ = server;
        // Answers arrive during the request itself, so tests need not wait and can check the
        // outcome on the next line.
        source->answersAtOnce = true;
        item->ownContentSource = source;
        item->ownContainerPath = "/library/sections/1/all";
        media->indirect = true;
        part->key = "/library/parts/1/file.mkv";
        media->setChildren(std::vector<VNKModelPtr>{part});
        item->setChildren(std::vector<VNKModelPtr>{media});
    }

    // The server's answer: one item with one version, under headers of its own.
    static VNKContainerPtr answer(bool indirect) {
        // ID 99, the other part key and the User-Agent all differ from the setup's values, so a
        // test can tell a resolved version from the one it started with. Passing true makes the
        // answer indirect again, which forces another round.
        auto container = VNKContainer::create();
        container->setHttpHeaders(Dictionary{{"User-Agent", Value("Resolved/1.0")}});
        auto answerItem = vn::make<FakeContainerItem>();
        auto resolved = VNKMedia::create();
        resolved->iden = 99;
        resolved->indirect = indirect;
        auto resolvedPart = VNKPart::create();
        resolvedPart->key = "/library/parts/99/file.mkv";
        resolved->setChildren(std::vector<VNKModelPtr>{resolvedPart});
        answerItem->setChildren(std::vector<VNKModelPtr>{resolved});
        container->setChildren(std::vector<VNKModelPtr>{answerItem});
        return container;
    }

    struct Outcome {
        int calls = 0;
        VNKMediaPtr media;
        ErrorPtr error;
    };
    Outcome resolve(const VNKMediaPtr& target) {
        Outcome outcome;
        // The handler writes to a local variable by reference, so it has to run before this method
        // returns. Counting the calls, and not just noting one, lets tests detect a second
        // completion.
        target->resolveWithCompletionHandler([&outcome](const VNKMediaPtr& m, const ErrorPtr& e) {
            ++outcome.calls;
            outcome.media = m;
            outcome.error = e;
        });
        return outcome;
    }
    Outcome resolve() { return resolve(media); }
};

}  // namespace

TEST(PartsAndStreams, SelectionFallsBackToTheDefaultOnlyForKindsThatMustPlay) {
    auto media = versionsFixture();
    ASSERT_TRUE(media);
    auto part = media->firstPart();
    ASSERT_TRUE(part);
    // Audio stream 3 is marked as selected and wins over the default. Subtitles and lyrics get no
    // fallback: without a selection the answer is none, because playback works without them.
    EXPECT_EQ(part->selectedStreamWithType(VNKStreamType::Video)->iden, 1);
    EXPECT_EQ(part->selectedStreamWithType(VNKStreamType::Audio)->iden, 3);
    EXPECT_FALSE(part->selectedStreamWithType(VNKStreamType::Subtitle));
    EXPECT_FALSE(part->selectedStreamWithType(VNKStreamType::Lyric));
    auto audio = part->streamsWithType(VNKStreamType::Audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0]->iden, 2);
    EXPECT_EQ(audio[1]->iden, 3);
    // With its selection cleared, audio falls back to stream 2, since some audio has to play.
    audio[1]->selected = false;
    EXPECT_EQ(part->selectedStreamWithType(VNKStreamType::Audio)->iden, 2);
    EXPECT_EQ(media->selectedStreamWithType(VNKStreamType::Video)->iden, 1);

    auto streams = part->streams();
    EXPECT_EQ(streams[0]->index, 0);
    // A stream without a position in the XML reads as -1, so it cannot be mistaken for the first
    // one at 0.
    EXPECT_EQ(streams[1]->index, -1);
    EXPECT_TRUE(streams[1]->defaultSelected);
    // The attribute was consumed by defaultSelected, so it must not remain in the extra data as a
    // second copy.
    EXPECT_FALSE(streams[1]->extraData().contains("default"));
    EXPECT_EQ(streams[4]->decision, VNKStreamDecision::Empty);
    // An empty decision is a value of its own: it is written as an empty attribute and not left
    // out.
    EXPECT_EQ(streams[4]->XMLElement().attributeForName("decision"), "");
    EXPECT_EQ(part->decision, VNKPartDecision::DirectPlay);
    EXPECT_EQ(part->XMLElement().attributeForName("decision"), "directplay");
    EXPECT_EQ(part->duration, 600);
    // The part states no container format of its own and does not borrow the one its media has.
    EXPECT_EQ(part->container(), std::nullopt);
    EXPECT_EQ(media->container(), "mkv");
    EXPECT_NE(streams[0]->description().find("iden=1 type=1"), std::string::npos);

    auto bare = VNKPart::create();
    // A part without streams gives an empty list and no selection, even for video, where a
    // fallback would otherwise apply.
    EXPECT_TRUE(bare->streamsWithType(VNKStreamType::Audio).empty());
    EXPECT_FALSE(bare->selectedStreamWithType(VNKStreamType::Video));
}

// Synced items and served answers are the version's own written XML read back: a stream's
// position must survive it, the first one (0) as much as a missing one (-1).
TEST(PartsAndStreams, StreamPositionsSurviveWritingAndReadingBack) {
    auto media = versionsFixture();
    ASSERT_TRUE(media);
    auto again = VNKModel::modelWithXMLString<VNKMedia>(media->XMLString());
    ASSERT_TRUE(again);
    auto before = media->firstPart()->streams();
    auto after = again->firstPart()->streams();
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i]->index, before[i]->index) << "stream " << i;
    EXPECT_EQ(after[0]->index, 0);
}
TEST(PartsAndStreams, SeekThumbnailPathsStepByTwoSeconds) {
    auto part = versionsFixture()->firstPart();
    struct Case {
        double offset;
        const char* path;
    } cases[] = {{0, "/library/parts/42/indexes/sd/0"},
                 {5.9, "/library/parts/42/indexes/sd/4000"},
                 {1.999, "/library/parts/42/indexes/sd/0"},
                 {61, "/library/parts/42/indexes/sd/60000"}};
    // The offset in seconds is rounded down to an even number and written in milliseconds: 5.9
    // becomes 4 and then 4000, 61 becomes 60 and then 60000, and 1.999 stays in the first step at
    // 0.
    for (const auto& c : cases) EXPECT_EQ(part->mediaIndexThumbURLWithOffset(c.offset), c.path) << c.offset;
    EXPECT_EQ(part->mediaIndexThumbURLWithOffset(1e300), "/library/parts/42/indexes/sd/0");  // absurd offsets stay defined
    auto second = versionsFixture()->parts()[1];
    // Not every part offers thumbnails; the second one gives no path, so callers have to handle
    // its absence.
    EXPECT_FALSE(second->mediaIndexThumbURLWithOffset(10));
}

TEST(MediaVersions, OffsetsMapOntoParts) {
    auto media = versionsFixture();
    struct Case {
        double offset;
        int64_t index;
    } cases[] = {{0, 0}, {599.9, 0}, {600, 1}, {1799, 1}, {1800, 2}, {2100, 0}, {-5, 0}};
    // The parts cover 0 to 600, 600 to 1800 and 1800 to 2100 seconds. A boundary belongs to the
    // part that starts there, so 600 gives index 1 and 1800 gives index 2. Offsets outside that
    // range, such as 2100 or -5, go to the first part.
    for (const auto& c : cases) EXPECT_EQ(media->partIndexWithOffset(c.offset), c.index) << c.offset;
    // The length of the parts before the index is subtracted: 1700 minus 600 leaves 1100. Index 9
    // lies past the last part, so all three lengths count and 2200 minus 2100 leaves 100.
    EXPECT_DOUBLE_EQ(media->adjustedOffsetForPartAtIndex(1700, 1), 1100);
    EXPECT_DOUBLE_EQ(media->adjustedOffsetForPartAtIndex(2200, 9), 100);

    auto empty = VNKMedia::create();
    // With no parts there is no index to give, so the result is NotFound and not 0, and an offset
    // comes back unadjusted.
    EXPECT_EQ(empty->partIndexWithOffset(10), platform::NotFound);
    EXPECT_DOUBLE_EQ(empty->adjustedOffsetForPartAtIndex(10, 1), 10);
    // Media without parts gives no list at all, unlike a bare part, which gives an empty one.
    EXPECT_FALSE(empty->streamsWithType(VNKStreamType::Audio));
}

TEST(MediaVersions, OwnHeadersWinOverTheAnswersAndAreWrittenTogether) {
    auto media = versionsFixture();
    EXPECT_FALSE(media->extraData().contains("airingNow"));
    EXPECT_EQ(media->protocol, VNKMediaProtocol::HLS);
    EXPECT_EQ(media->startOffsetSeconds, 60);

    auto container = VNKContainer::create();
    // User-Agent is set on both levels and Referer on the container alone, so the merged result
    // shows both the override and the inheritance.
    container->setHttpHeaders(Dictionary{{"User-Agent", Value("Container")}, {"Referer", Value("r")}});
    auto item = vn::make<FakeContainerItem>();
    container->setChildren(std::vector<VNKModelPtr>{item});
    item->setChildren(std::vector<VNKModelPtr>{media});
    auto headers = *media->httpHeaders();
    EXPECT_EQ(headers.objectForKey("User-Agent"), Value("Version"));
    EXPECT_EQ(headers.objectForKey("Referer"), Value("r"));
    // Writing uses the merged headers, so the inherited Referer goes into the XML along with the
    // version's own values.
    auto written = *media->XMLElement().attributeForName("httpHeaders");
    EXPECT_NE(written.find("Referer=r"), std::string::npos);

    // Clearing the version's headers uncovers the container's; it does not leave the version
    // without any.
    media->setHttpHeaders(std::nullopt);
    EXPECT_EQ(media->httpHeaders()->objectForKey("User-Agent"), Value("Container"));
}

TEST(MediaVersions, AiringTextsAndRefreshIntervals) {
    // The shared clock is global state, so the old one is kept and put back on the last line. The
    // checks in between use EXPECT because a failed ASSERT would leave the function before that
    // happens and hand the manual clock to later tests.
    auto previous = platform::dispatch::Clock::shared();
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    Date now = Date::now();
    auto media = VNKMedia::create();

    // Started 600 seconds ago with 30 left: the text counts down what remains and has to be
    // refreshed every second.
    media->beginsAt = now.dateByAddingTimeInterval(-600);
    media->endsAt = now.dateByAddingTimeInterval(30);
    EXPECT_TRUE(media->airingNow());
    EXPECT_EQ(media->scheduledTimeString(), VNKTimeIntervalString(30) + " left");
    EXPECT_EQ(media->scheduledTimeUpdateInterval(), 1);

    // A start 90 seconds away is still shown as a countdown, but a refresh every 30 seconds is
    // enough.
    media->beginsAt = now.dateByAddingTimeInterval(90);
    media->endsAt = now.dateByAddingTimeInterval(3600);
    EXPECT_FALSE(media->airingNow());
    EXPECT_EQ(media->scheduledTimeString(), "Starts in " + VNKTimeIntervalString(90));
    EXPECT_EQ(media->scheduledTimeUpdateInterval(), 30);

    // Two hours ahead the text is a fixed date, so the interval is 0 and no refresh is needed.
    media->beginsAt = now.dateByAddingTimeInterval(7200);
    media->endsAt = now.dateByAddingTimeInterval(9000);
    EXPECT_EQ(media->scheduledTimeString(), VNKAirDateString(*media->beginsAt));
    EXPECT_EQ(media->scheduledTimeUpdateInterval(), 0);

    // A start at exactly the current time does not count as airing yet; it has a text of its own
    // between the countdown and the time left.
    media->beginsAt = now;
    EXPECT_FALSE(media->airingNow());
    EXPECT_EQ(media->scheduledTimeString(), "Starting now");

    // Without a start there is neither a countdown nor an adjusted start, although the end date is
    // still set.
    media->beginsAt.reset();
    EXPECT_EQ(media->scheduledTimeString(), "No upcoming airings");
    EXPECT_EQ(media->scheduledTimeUpdateInterval(), 0);
    EXPECT_FALSE(media->beginsAtWithOffset());

    media->beginsAt = now;
    media->startOffsetSeconds = 60;
    media->endOffsetSeconds = 120;
    // The offsets widen the recording window on both sides: the start moves 60 seconds earlier and
    // the end 120 seconds later.
    EXPECT_EQ(media->beginsAtWithOffset()->timeIntervalSinceDate(now), -60);
    EXPECT_EQ(media->endsAtWithOffset()->timeIntervalSinceDate(*media->endsAt), 120);
    platform::dispatch::Clock::setShared(previous);
}

TEST(MediaResolution, DirectVersionCompletesAtOnceWithItself) {
    IndirectSetup s;
    // Only the flag changes; part, item and server stay in place. The empty request lists below
    // thus show that the flag alone decides whether anything is asked.
    s.media->indirect = false;
    auto outcome = s.resolve();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.media, s.media);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(s.source->requests.empty());
    EXPECT_TRUE(s.server->dataRequests.empty());
}

TEST(MediaResolution, PostURLPageIsFetchedWithoutIdentityAndPostedBack) {
    IndirectSetup s;
    s.part->postURL = "https://provider.example/watch?v=1";
    // Two answers are scripted because resolution takes two steps: the server returns the page,
    // then the content source returns the container for the posted page.
    s.server->scriptedResponse = Value(Data::fromString("<html>page</html>"));
    s.server->scriptedHeaderFields = Dictionary{{"Content-Type", Value("text/html")}};
    s.source->scriptedContainer = IndirectSetup::answer(false);

    auto outcome = s.resolve();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(outcome.error) << outcome.error->description();

    ASSERT_EQ(s.server->dataRequests.size(), 1u);
    const auto& page = s.server->dataRequests[0];
    EXPECT_EQ(page.method, "GET");
    EXPECT_EQ(page.URLString, "https://provider.example/watch?v=1");
    // Only the user agent goes to the provider's host: the session's token and identity are gone.
    auto headers = *page.request.objectForKey(VNKURLRequestHTTPHeaderFieldsKey).dictionary();
    EXPECT_EQ(headers.count(), 1u);
    EXPECT_NE(headers.objectForKey("User-Agent").stringValue().find("Mozilla/5.0"), std::string::npos);

    ASSERT_EQ(s.source->requests.size(), 1u);
    EXPECT_EQ(s.source->requests[0].method, "POST");
    // The page's address is added to the part's key as a query value, with its slashes, colon,
    // question mark and equals sign percent-encoded so that they do not mix with the outer URL.
    EXPECT_EQ(s.source->requests[0].path, "/library/parts/1/file.mkv?postURL=https%3A%2F%2Fprovider.example%2Fwatch%3Fv%3D1");
    // The body is not an argument of the request; the modifier adds it, which is why it is read
    // from the recorded dictionary.
    auto body = s.source->modifiedRequests[0].objectForKey(VNKURLRequestHTTPBodyKey);
    ASSERT_TRUE(body.data());
    // The posted body looks like a small HTTP message: the page's header lines, an empty line,
    // then the page itself.
    EXPECT_EQ(body.data()->toString(), "Content-Type: text/html\r\n\r\n<html>page</html>");

    ASSERT_TRUE(outcome.media);
    EXPECT_EQ(outcome.media->iden, 99);
    // The resolved version is attached to the original item and not to the one in the answer, so
    // it finds its metadata there. The answer's headers still reach it although its parent has
    // changed.
    EXPECT_EQ(outcome.media->parent(), s.item);
    EXPECT_EQ(outcome.media->httpHeaders()->objectForKey("User-Agent"), Value("Resolved/1.0"));
    EXPECT_EQ(s.item->childrenOfKind<VNKMedia>().front(), s.media);  // the item keeps its indirect version
}

TEST(MediaResolution, VersionHeadersChooseThePageUserAgent) {
    IndirectSetup s;
    s.part->postURL = "http://provider.example/p";
    // A User-Agent set on the version replaces the browser-like default for the page fetch.
    s.media->setHttpHeaders(Dictionary{{"User-Agent", Value("Custom/2")}});
    s.server->scriptedResponse = Value(Data::fromString("x"));
    s.source->scriptedContainer = IndirectSetup::answer(false);
    s.resolve();
    ASSERT_EQ(s.server->dataRequests.size(), 1u);
    auto headers = *s.server->dataRequests[0].request.objectForKey(VNKURLRequestHTTPHeaderFieldsKey).dictionary();
    EXPECT_EQ(headers.objectForKey("User-Agent"), Value("Custom/2"));
}

TEST(MediaResolution, WithoutPostURLThePartIsAskedForDirectly) {
    IndirectSetup s;
    s.source->scriptedContainer = IndirectSetup::answer(false);
    auto outcome = s.resolve();
    ASSERT_EQ(s.source->requests.size(), 1u);
    // With no page to post, one GET for the part's key does the work and the server's data
    // interface is not used.
    EXPECT_EQ(s.source->requests[0].method, "GET");
    EXPECT_EQ(s.source->requests[0].path, "/library/parts/1/file.mkv");
    EXPECT_TRUE(s.server->dataRequests.empty());
    ASSERT_TRUE(outcome.media);
    EXPECT_EQ(outcome.media->iden, 99);
}

TEST(MediaResolution, EveryFailureCompletesOnceWithAnError) {
    struct Case {
        const char* name;
        std::function<void(IndirectSetup&)> arrange;
        std::string domain;
        int64_t code;
        size_t containerRequests;
        size_t pageRequests;
    };
    // One error object is shared by two cases, which expect its domain and code to arrive
    // unchanged and not wrapped in a resolution error.
    auto serverError = platform::Error::make("VNKHTTPResponseError", 503);
    // The two counts show how far each case got. An answer that stays indirect uses up the full
    // depth and then stops. A failed page fetch makes one page request and posts nothing. A
    // non-web address, a missing part, item or server is noticed before any request goes out.
    Case cases[] = {
        {"server keeps answering indirect", [](IndirectSetup& s) { s.source->scriptedContainer = IndirectSetup::answer(true); },
         VNKMediaResolutionErrorDomain, VNKMediaResolutionErrorTooManyRedirects, size_t(VNKMedia::kMaximumResolutionDepth), 0},
        {"answer without media", [](IndirectSetup& s) { s.source->scriptedContainer = VNKContainer::create(); },
         VNKMediaResolutionErrorDomain, VNKMediaResolutionErrorNoMedia, 1, 0},
        {"server error", [serverError](IndirectSetup& s) { s.source->scriptedError = serverError; }, "VNKHTTPResponseError", 503, 1, 0},
        {"page fetch fails",
         [serverError](IndirectSetup& s) {
             s.part->postURL = "https://provider.example/p";
             s.server->scriptedError = serverError;
         },
         "VNKHTTPResponseError", 503, 0, 1},
        {"page is not on the web", [](IndirectSetup& s) { s.part->postURL = "file:///etc/passwd"; }, VNKMediaResolutionErrorDomain,
         VNKMediaResolutionErrorUnsupportedURL, 0, 0},
        {"page too large",
         [](IndirectSetup& s) {
             s.part->postURL = "https://provider.example/p";
             // One byte over the limit is enough to fail. The size is known only after the fetch,
             // so one page request is counted, but the page is not posted.
             s.server->scriptedResponse = Value(Data(std::vector<uint8_t>(VNKMedia::kMaximumPostedPageBytes + 1, 'x')));
         },
         VNKMediaResolutionErrorDomain, VNKMediaResolutionErrorPageTooLarge, 0, 1},
        {"no parts", [](IndirectSetup& s) { s.media->setChildren(std::vector<VNKModelPtr>{}); }, VNKMediaResolutionErrorDomain,
         VNKMediaResolutionErrorMissingPart, 0, 0},
        {"no item", [](IndirectSetup& s) { s.media->setParent(nullptr); }, VNKMediaResolutionErrorDomain,
         VNKMediaResolutionErrorMissingMetadata, 0, 0},
        {"no server", [](IndirectSetup& s) { s.source->server_ = nullptr; }, VNKMediaResolutionErrorDomain,
         VNKMediaResolutionErrorMissingDevice, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own setup, so request counts start at zero and one case's changes
        // cannot reach the next.
        IndirectSetup s;
        c.arrange(s);
        auto outcome = s.resolve();
        EXPECT_EQ(outcome.calls, 1);
        // Version and error exclude each other: a failure must not also deliver a version, not
        // even an indirect one.
        EXPECT_FALSE(outcome.media);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), c.domain);
        EXPECT_EQ(outcome.error->code(), c.code);
        EXPECT_EQ(s.source->requests.size(), c.containerRequests);
        EXPECT_EQ(s.server->dataRequests.size(), c.pageRequests);
    }
}
