/*
 * Pins down the metrics name each kind of app context reports, the text it describes itself with,
 * and when two contexts count as equal. Contexts are built by static factory methods, some of them
 * from a content type, a hub or a metadata item, and LogCapture counts the messages that accompany
 * names not meant for metrics. The two helpers fill hubs and items with just enough fields for
 * contexts to be told apart.
 */
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Items made with the default key differ in type alone, so an equality test can vary the type or
// the key separately.
std::shared_ptr<VNKMetadata> itemOfType(VNKMetadataType type, const char* key = "/library/metadata/1") {
    auto item = VNKMetadata::create();
    item->setType(type);
    item->key = key;
    return item;
}

std::shared_ptr<VNKHub> hubWithIdentifier(const char* identifier) {
    auto hub = VNKHub::create();
    hub->hubIdentifier = identifier;
    return hub;
}

}  // namespace

TEST(AppContext, StaticContextsReportTheirIdentifierAndTheDisabledOnesAssertEachTime) {
    struct Case {
        std::shared_ptr<VNKAppContext> context;
        const char* identifier;
        bool metrics;
    };
    const std::vector<Case> cases = {
        {VNKAppContext::autoPlayQueueContext(), "auto-playqueue", true},
        {VNKAppContext::companionContext(), "companion", true},
        {VNKAppContext::deepLinkContext(), "deeplink", true},
        {VNKAppContext::discoverContext(), "discover", false},
        {VNKAppContext::fallbackContext(), "fallback", true},
        {VNKAppContext::gridContext(), "grid", true},
        {VNKAppContext::homeContext(), "home", false},
        {VNKAppContext::playlistListContext(), "playlist", true},
        {VNKAppContext::playQueueContext(), "playqueue", true},
        {VNKAppContext::postPlayContext(), "postplay", true},
        {VNKAppContext::recordingScheduleContext(), "recordingschedule", false},
        {VNKAppContext::searchContext(), "search", true},
    };
    for (const auto& k : cases) {
        // A fresh capture per case keeps counts from adding up across contexts. The name is asked
        // for twice on purpose: a disabled context must log both times (2 messages) and still
        // return its identifier, while an enabled one logs nothing.
        vorn::test::LogCapture log;
        EXPECT_EQ(k.context->metricsContext(), k.identifier);
        EXPECT_EQ(k.context->metricsContext(), k.identifier);
        EXPECT_EQ(log.count("Metrics are not enabled for this context."), k.metrics ? 0u : 2u) << k.identifier;
    }
    // Two calls give two distinct objects, so contexts have to be compared with isEqual and not by
    // pointer.
    EXPECT_NE(VNKAppContext::homeContext(), VNKAppContext::homeContext());
    EXPECT_NE(VNKAppContext::gridContext()->description().find("identifier=grid>"), std::string::npos);
}

TEST(AppContext, EqualityByClassThenByWhatEachContextHolds) {
    auto home = VNKAppContext::homeContext();
    // Any two static contexts are equal, whatever their identifiers.
    EXPECT_TRUE(home->isEqual(*VNKAppContext::gridContext()));
    auto video = VNKAppContext::nowPlayingContextWithContentType(1);
    auto unknown = VNKAppContext::nowPlayingContextWithContentType(0);
    EXPECT_TRUE(video->isEqual(*VNKAppContext::nowPlayingContextWithContentType(1)));
    EXPECT_FALSE(video->isEqual(*VNKAppContext::nowPlayingContextWithContentType(2)));
    // Checked in both directions, since each side may run a different class's comparison and the
    // answers must agree.
    EXPECT_FALSE(unknown->isEqual(*home));
    EXPECT_FALSE(home->isEqual(*unknown));
    auto onDeck = hubWithIdentifier("home.ondeck");
    auto hub = VNKAppContext::contextForHub(onDeck);
    EXPECT_TRUE(hub->isEqual(*VNKAppContext::contextForHub(onDeck)));
    EXPECT_FALSE(hub->isEqual(*home));
    // The two movie contexts hold separate item objects with the same type and key, so equality
    // here cannot rest on the item's address. Changing the key alone makes them differ.
    auto movie = VNKAppContext::contextForMetadata(itemOfType(VNKMetadataType::Movie));
    EXPECT_TRUE(movie->isEqual(*VNKAppContext::contextForMetadata(itemOfType(VNKMetadataType::Movie))));
    EXPECT_FALSE(movie->isEqual(*VNKAppContext::contextForMetadata(itemOfType(VNKMetadataType::Movie, "/library/metadata/2"))));
    EXPECT_FALSE(movie->isEqual(*hub));
    EXPECT_EQ(video->metricsContext(), "nowplaying");
    EXPECT_NE(video->description().find("contentType=video>"), std::string::npos) << video->description();
}

TEST(AppContext, HubsReportTheirIdentifierAndAutoTagHubsTheTagSet) {
    // The auto-tag rule needs something after the prefix: "photo.same.autotag.beach" becomes
    // "tagset", while the bare "photo.same.autotag" is reported unchanged, like an ordinary hub
    // identifier.
    EXPECT_EQ(VNKAppContext::contextForHub(hubWithIdentifier("photo.same.autotag.beach"))->metricsContext(), "tagset");
    EXPECT_EQ(VNKAppContext::contextForHub(hubWithIdentifier("home.ondeck"))->metricsContext(), "home.ondeck");
    EXPECT_EQ(VNKAppContext::contextForHub(hubWithIdentifier("photo.same.autotag"))->metricsContext(), "photo.same.autotag");
}

TEST(AppContext, MetadataContextsByType) {
    using T = VNKMetadataType;
    const std::vector<std::pair<T, const char*>> table = {
        {T::Movie, "preplay"},     {T::Episode, "preplay"},
        {T::Trailer, "preplay"},   {T::Track, "preplay"},
        {T::Clip, "preplay"},      {T::Photo, "preplay"},
        {T::Podcast, "preplay"},   {T::MovieVariant, "preplay"},
        {T::Station, "preplay"},   {T::Show, "show"},
        {T::Season, "season"},     {T::Artist, "artist"},
        {T::Album, "album"},       {T::PhotoAlbum, "photoalbum"},
        {T::Playlist, "playlist"}, {T::PlaylistFolder, "playlist"},
        {T::Folder, "folder"},     {T::AutoTag, "autotag"},
        {T::Tag, "tag"},
    };
    for (const auto& [type, context] : table) {
        EXPECT_EQ(VNKAppContext::contextForMetadata(itemOfType(type))->metricsContext(), context) << int(type);
    }
    // Types without a metrics name still yield a usable string, "invalid", and log one message
    // that carries the type's number. Both counts look at the same message, first by its end and
    // then by its beginning.
    for (T type : {T::Unknown, T::Person, T::Mixed}) {
        vorn::test::LogCapture log;
        EXPECT_EQ(VNKAppContext::contextForMetadata(itemOfType(type))->metricsContext(), "invalid");
        EXPECT_EQ(log.count(") has no metrics context."), 1u) << int(type);
        EXPECT_EQ(log.count("Metadata type " + std::to_string(int(type)) + " ("), 1u);
    }
}

TEST(AppContext, TheBaseIsAbstract) {
    // The base can be constructed, so nothing stops this at compile time; the failure comes when
    // the name is asked for.
    VNKAppContext base;
    EXPECT_THROW(base.metricsContext(), std::invalid_argument);
}
