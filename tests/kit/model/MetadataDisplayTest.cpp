/*
 * Checks what a metadata item shows to the user: flag image paths, ratings, aspect ratios, sync
 * titles, playback parameters, subscription kind and live airing texts. Each test parses a fixture
 * or inline XML into a container or a single model, then compares getters with literal values,
 * often from a table. Items of a container are fetched by position, so the order of entries in
 * display_items.xml matters here. Some answers depend on what surrounds the item, such as the
 * container's flag prefix or the server behind its content source, so that is built before the
 * getters are read.
 */
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKRecordingSchedule.h"

#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using DisplayAspectRatio = VNKMetadataAspectRatioType;

using metadata_test::containerFromText;
using metadata_test::fixtureText;

namespace {

std::shared_ptr<VNKMetadata> itemAt(const VNKContainerPtr& container, size_t index) {
    return std::static_pointer_cast<VNKMetadata>(container->metadata().at(index));
}

// A fake server that is also its own schedule manager. A test fills the list, and an item reaches
// it through its content source's server.
class ScheduledServer : public FakeServer, public VNKMediaSubscriptionScheduleManager {
public:
    std::shared_ptr<VNKMediaSubscriptionScheduleManager> mediaSubscriptionScheduleManager() const override {
        // This shared_ptr shares ownership with the server but points at its manager base, so no
        // second owner is created that would delete the object twice. It needs a server already
        // held by a shared_ptr, since shared_from_this() throws otherwise. The const_cast is there
        // because the getter is const while the result is not.
        return std::shared_ptr<VNKMediaSubscriptionScheduleManager>(
            std::const_pointer_cast<FakeServer>(std::static_pointer_cast<const FakeServer>(shared_from_this())),
            const_cast<ScheduledServer*>(this));
    }
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> operations() const override { return scheduled; }
    // operations() returns a copy of this list on each call, so assigning a new list changes the
    // next answer.
    std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> scheduled;
};

}  // namespace

TEST(MetadataDisplay, MediaFlagsAndRatings) {
    auto container = containerFromText(fixtureText("display_items.xml"));
    auto movie = itemAt(container, 0);
    auto episode = itemAt(container, 1);
    // The expected paths are this prefix, the kind of flag, the percent-encoded value and the tag
    // version as t. A space becomes %20, while the slash in de/12 is kept and adds a path level;
    // for display the same rating is just 12.
    const std::string base = "/system/bundle/media/flags/";
    struct Case {
        OptString actual;
        OptString expected;
    } cases[] = {
        {movie->contentRatingFlagURL(), base + "contentRating/de/12?t=1700%201"},
        {movie->studioFlagURL(), base + "studio/Pixar%20Studio?t=1700%201"},
        {movie->videoResolutionFlagURL(), base + "videoResolution/1080i?t=1700%201"},
        {episode->videoResolutionFlagURL(), base + "videoResolution/720?t=1700%201"},  // only 1080, 576 and 480 gain the "i"
        {movie->audioCodecFlagURL(), base + "audioCodec/aac?t=1700%201"},
        {movie->audioChannelsFlagURL(), base + "audioChannels/6?t=1700%201"},
        {episode->audioCodecFlagURL(), std::nullopt},
        {movie->contentRatingForDisplay(), "12"},
        {episode->contentRatingForDisplay(), "PG"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].actual, cases[i].expected) << i;

    // This container has a prefix but no mediaTagVersion, so no flag can be built and a warning is
    // logged instead.
    auto noVersion = containerFromText(R"(<MediaContainer mediaTagPrefix="/flags/"><Video key="/k" studio="S"/></MediaContainer>)");
    // The sink has to be registered before the getter runs, and flushed before it is removed, or
    // the warning might not have reached it. It is removed before the ASSERT below, because a
    // failing ASSERT leaves the test at once and would leave the sink in the shared log.
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    EXPECT_FALSE(itemAt(noVersion, 0)->studioFlagURL());
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);
    ASSERT_FALSE(sink->messages().empty());
    EXPECT_EQ(sink->messages().back().flag, platform::log::LogFlagWarning);
    // The missing version is printed as (null), next to the values that were present.
    EXPECT_NE(sink->messages().back().message.find("Keypath: studio, value: S, mediaTagPrefix: /flags/, mediaTagVersion: (null)"),
              std::string::npos);
}

// A flag is an image request on the item's server with the user's token; the texts it is made
// of (a studio, a rating) come from metadata agents, not from the server's own paths.
TEST(MetadataDisplay, FlagValuesThatClimbOutOfTheFlagsFolderGiveNoFlag) {
    const std::string folder = "/system/bundle/media/flags/studio/";
    // Only a whole segment equal to one or two dots is refused, even where the result would stay
    // in the folder, as A/./B would. Dots inside a longer segment are ordinary text, so "..." and
    // "..A/B.." still give a flag.
    struct Case {
        const char* studio;
        bool flagged;
    } cases[] = {
        {"..", false},
        {".", false},
        {"../../../../library/sections/1/refresh", false},
        {"A/../../../../:/prefs", false},
        {"A/./B", false},
        {"A/..", false},
        {"...", true},
        {"Mr. Smith..", true},
        {"..A/B..", true},
    };
    const auto server = platform::foundation::URL::URLWithString("http://127.0.0.1:32400/");
    ASSERT_TRUE(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.studio);
        // The studio is pasted into the attribute unescaped, so a new case must not contain a
        // double quote, an ampersand or a less-than sign.
        auto container = containerFromText(std::string(R"(<MediaContainer mediaTagPrefix="/system/bundle/media/flags/" )") +
                                           R"(mediaTagVersion="1700"><Video key="/k" studio=")" + c.studio + R"("/></MediaContainer>)");
        auto flag = itemAt(container, 0)->studioFlagURL();
        EXPECT_EQ(bool(flag), c.flagged);
        if (!flag) continue;
        // The flag is resolved against the server first, so the check looks at the path a request
        // would use and not at the flag's own text.
        auto resolved = platform::foundation::URL::URLWithStringRelativeToURL(*flag, *server);
        ASSERT_TRUE(resolved);
        // rfind with position 0 can match only at the start, so 0 means the path begins with the
        // folder.
        EXPECT_EQ(resolved->absoluteURL()->percentEncodedPath().rfind(folder, 0), 0u) << *flag;
    }
}

TEST(MetadataDisplay, AspectRatiosDefaultByTypeAndAreWrittenBack) {
    auto container = containerFromText(fixtureText("display_items.xml"));
    struct Case {
        size_t index;
        DisplayAspectRatio thumb, parent, grandparent;
    } cases[] = {
        {0, DisplayAspectRatio::Poster, DisplayAspectRatio::None, DisplayAspectRatio::None},
        {1, DisplayAspectRatio::Wide, DisplayAspectRatio::Poster, DisplayAspectRatio::Poster},
        {2, DisplayAspectRatio::Square, DisplayAspectRatio::Square, DisplayAspectRatio::Square},
    };
    for (auto& c : cases) {
        auto item = itemAt(container, c.index);
        EXPECT_EQ(item->thumbAspectRatio(), c.thumb) << c.index;
        EXPECT_EQ(item->parentThumbAspectRatio(), c.parent) << c.index;
        EXPECT_EQ(item->grandparentThumbAspectRatio(), c.grandparent) << c.index;
    }
    // A value that was set wins over the default of the type: this item answered Wide in the loop
    // and answers Square now.
    auto stored = itemAt(container, 1);
    stored->setThumbAspectRatio(DisplayAspectRatio::Square);
    EXPECT_EQ(stored->thumbAspectRatio(), DisplayAspectRatio::Square);
    // Item 0 was only read, not set, and its element carries the Poster ratio as "2:3".
    EXPECT_EQ(itemAt(container, 0)->XMLElement().attributeForName("thumbAspectRatio"), "2:3");

    auto extras = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/e" type="clip" title="T"/>)");
    EXPECT_EQ(extras->thumbAspectRatio(), DisplayAspectRatio::Wide);
    // The trailer has the same clip type as the item above, yet answers Poster, so the extra type
    // counts before the metadata type.
    auto trailer = vn::make<VNKExtraMetadata>();
    trailer->extraType = VNKExtraTypeTrailer;
    trailer->setType(VNKMetadataType::Clip);
    EXPECT_EQ(trailer->thumbAspectRatio(), DisplayAspectRatio::Poster);
}

TEST(MetadataDisplay, SyncTitlesAndPlaybackParameters) {
    auto server = FakeServer::withBaseURL("http://127.0.0.1:32400");
    auto container = containerFromText(fixtureText("display_items.xml"), FakeContentSource::serverLibrary(server));
    container->setPath("/library/sections/1/all");
    // An episode is named by show, season and episode number, a track by artist and title, and a
    // movie by its title alone.
    EXPECT_EQ(itemAt(container, 1)->titleForSyncItem(), "Foo - S2 E3");
    EXPECT_EQ(itemAt(container, 2)->titleForSyncItem(), "Band - Song");
    EXPECT_EQ(itemAt(container, 0)->titleForSyncItem(), "Up");

    // The root title is that of the hub holding the item. A playlist answers "Playlists" even
    // though it carries a section title of its own.
    auto hub = VNKModel::modelWithXMLString<VNKHub>(R"(<Hub title="Top Tracks"><Track key="/t" type="track" title="S"/></Hub>)");
    EXPECT_EQ(std::static_pointer_cast<VNKMetadata>(hub->metadata().at(0))->rootTitleForSyncItem(), "Top Tracks");
    auto playlist = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Playlist key="/p" type="playlist" librarySectionTitle="Music"/>)");
    EXPECT_EQ(playlist->rootTitleForSyncItem(), "Playlists");

    Dictionary expected{{"path", Value("/library/metadata/1")}, {"userAgent", Value("Vorn/1")}, {"httpCookies", Value("a=b")}};
    EXPECT_EQ(itemAt(container, 0)->playbackParameters(), expected);
    // The whole dictionary is compared, so a missing user agent or cookie must leave its key out,
    // not store an empty value.
    EXPECT_EQ(itemAt(container, 2)->playbackParameters(), Dictionary({{"path", Value("/library/metadata/3")}}));
    auto loose = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video key="/loose"/>)");
    EXPECT_EQ(loose->playbackParameters(), Dictionary({{"path", Value("/loose")}}));
}

TEST(MetadataDisplay, SubscriptionKindFromTheServersRecordingSchedule) {
    auto server = std::make_shared<ScheduledServer>();
    auto container = containerFromText(R"(<MediaContainer><Video key="/k" guid="show://1" type="episode"/></MediaContainer>)",
                                       FakeContentSource::serverLibrary(server));
    auto item = itemAt(container, 0);
    auto operation = [](const char* attributes, bool rolling) {
        auto op = VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>(std::string("<MediaGrabOperation><Video ") + attributes +
                                                                           "/></MediaGrabOperation>");
        op->setRolling(rolling);
        return op;
    };
    struct Case {
        const char* attributes;
        bool rolling;
        // 1 is a match on the item's own guid, 2 a match through the show above it, and 0 no
        // subscription.
        int64_t kind;
    } cases[] = {
        {R"(guid="show://1")", false, 1},
        {R"(grandparentRatingKey="show://1" grandparentSubscriptionType="show")", false, 2},
        {R"(parentRatingKey="show://1")", true, 0},
        {R"(guid="show://2")", false, 0},
    };
    EXPECT_EQ(item->subscriptionKind(), 0);
    for (auto& c : cases) {
        // The item stays the same while the list is replaced, so the kind must be worked out anew
        // on each call; a remembered answer would fail the next row.
        server->scheduled = {operation(c.attributes, c.rolling)};
        EXPECT_EQ(item->subscriptionKind(), c.kind) << c.attributes;
        EXPECT_EQ(item->hasSubscription(), c.kind != 0) << c.attributes;
    }
}

TEST(MetadataDisplay, LiveTVQualityAndAiringTexts) {
    struct Case {
        const char* media;
        const char* quality;
    } cases[] = {{R"(<Media videoResolution="4K"/>)", "HD"},
                 {R"(<Media videoResolution="sd"/>)", "SD"},
                 {R"(<Media videoResolution="480"/>)", "SD"},
                 {R"(<Media videoResolution="720"/>)", "HD"},
                 {"", "SD"}};
    // The last row has no Media element at all and must still answer SD.
    for (auto& c : cases) {
        auto item = VNKModel::modelWithXMLString<VNKMetadata>(std::string(R"(<Video key="/k">)") + c.media + "</Video>");
        EXPECT_EQ(item->shortVideoQualityDescription(), c.quality) << c.media;
    }

    auto live = VNKModel::modelWithXMLString<VNKMetadata>(
        R"(<Video key="/k"><Media beginsAt="4102444800" channelTitle="Later"/><Media beginsAt="1" endsAt="4102444800" channelTitle="News 1"/></Video>)");
    // The airing in progress is listed second, after one that begins far in the future, so the
    // choice follows the times and not the order in the document.
    EXPECT_EQ(live->airingNowMedia()->channelTitle, "News 1");
    EXPECT_EQ(live->firstAiringMedia(), live->airingNowMedia());
    EXPECT_EQ(live->airingNextMedia()->channelTitle, "Later");
    EXPECT_EQ(live->airingDescription(), "Now on News 1");
}
