// Timelines as they travel between companion players and controllers: what each attribute reads
// as, what is written back, and the container around them.

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/remote/VNKTimelineContainer.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Checks the timeline model in both directions, from XML text to fields and from fields back to
// attributes. One helper wraps attributes and children in a container document, parses it and
// returns the first timeline, or null when parsing gives none; the other serializes a model and
// looks up one attribute. Tests either parse and compare fields, or create a model, set fields and
// compare what is written. The last test does the same for the container and its children.
std::shared_ptr<VNKTimeline> timelineFrom(const std::string& attributes, const std::string& children = "") {
    auto container = VNKTimelineContainer::containerWithXMLString("<MediaContainer><Timeline " + attributes + ">" + children +
                                                                  "</Timeline></MediaContainer>");
    if (!container || container->timelines().empty()) return nullptr;
    return container->timelines().front();
}

// The element is produced from the model at the time of the call, so changes to fields show up in
// the next lookup. An empty optional means the attribute was not written at all.
std::optional<std::string> writtenAttribute(const VNKModel& model, const std::string& name) {
    return model.XMLElement().attributeForName(name);
}

TEST(TimelineModel, AttributesReadAsTheirWireEncodings) {
    auto t = timelineFrom(
        "time=\"90500\" duration=\"120000\" type=\"music\" state=\"paused\" shuffle=\"1\" repeat=\"2\" volume=\"80\" port=\"32400\" "
        "controllable=\"playPause,seekTo,volume,bogus\" key=\"/library/metadata/5\" playQueueVersion=\"3\" extra=\"kept\"");
    ASSERT_TRUE(t);
    // The wire carries milliseconds and the model holds seconds: 90500 / 1000 = 90.5.
    EXPECT_DOUBLE_EQ(t->progress, 90.5);
    EXPECT_DOUBLE_EQ(t->duration, 120.0);
    EXPECT_EQ(t->contentType, 2);
    EXPECT_EQ(t->state, VNKPlayerState::Paused);
    EXPECT_TRUE(t->shuffle);
    EXPECT_EQ(t->repeat, 2);
    EXPECT_EQ(t->volume, 80u);
    EXPECT_EQ(t->port, 32400);
    // Each known name contributes one bit, giving 4096 + 256 + 1 = 4353; "bogus" contributes
    // nothing.
    EXPECT_EQ(t->controllable, 4096u + 256u + 1u);
    EXPECT_EQ(t->key, std::optional<std::string>("/library/metadata/5"));
    EXPECT_EQ(t->playQueueVersion, 3);
    // An attribute of no property survives a round trip.
    EXPECT_EQ(writtenAttribute(*t, "extra"), std::optional<std::string>("kept"));
    // The text is rebuilt from the bits, so names come out in the model's own order rather than
    // the order they arrived in, and the unknown name is gone.
    EXPECT_EQ(writtenAttribute(*t, "controllable"), std::optional<std::string>("volume,seekTo,playPause"));
    EXPECT_EQ(writtenAttribute(*t, "time"), std::optional<std::string>("90500"));
    EXPECT_EQ(writtenAttribute(*t, "type"), std::optional<std::string>("music"));
}

TEST(TimelineModel, TextsMatchExactlyOrReadAsNothing) {
    struct Case {
        const char* attributes;
        VNKPlayerState state;
        int64_t type;
        bool shuffle;
    };
    // A near miss gives the default, not an error: "Playing" with a capital is Unknown and "audio"
    // is type 0. For shuffle neither "true" nor "2" counts as on; "1" does, as the test above
    // shows.
    const Case cases[] = {
        {"state=\"Playing\" type=\"video\"", VNKPlayerState::Unknown, 1, false},
        {"state=\"buffering\" type=\"audio\"", VNKPlayerState::Buffering, 0, false},
        {"state=\"error\" type=\"photo\" shuffle=\"true\"", VNKPlayerState::Error, 3, false},
        {"shuffle=\"2\"", VNKPlayerState::Unknown, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = timelineFrom(c.attributes);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->state, c.state);
        EXPECT_EQ(t->contentType, c.type);
        EXPECT_EQ(t->shuffle, c.shuffle);
    }
}

TEST(TimelineModel, EmptyValuesAreWrittenAsZeroOnlyWhileNotStopped) {
    struct Case {
        VNKPlayerState state;
        double progress;
        std::optional<std::string> time, shuffle, state_;
    };
    // A progress of 0.4 counts as empty, so it is written as "0" and not "400" while playing, and
    // is left out when stopped. 12.3456 seconds is 12345.6 milliseconds, cut to 12345 and not
    // rounded. The Unknown state has no text of its own, yet it still counts as not stopped, so
    // the zeros are written.
    const Case cases[] = {
        {VNKPlayerState::Playing, 0.4, "0", "0", "playing"},
        {VNKPlayerState::Paused, 12.3456, "12345", "0", "paused"},
        {VNKPlayerState::Stopped, 0.4, std::nullopt, std::nullopt, "stopped"},
        {VNKPlayerState::Unknown, 0, "0", "0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = VNKTimeline::create();
        t->state = c.state;
        t->contentType = 1;
        t->progress = c.progress;
        EXPECT_EQ(writtenAttribute(*t, "time"), c.time);
        EXPECT_EQ(writtenAttribute(*t, "shuffle"), c.shuffle);
        EXPECT_EQ(writtenAttribute(*t, "state"), c.state_);
        EXPECT_EQ(writtenAttribute(*t, "key"), std::nullopt);  // not set: never written
    }
    auto unknownType = VNKTimeline::create();
    unknownType->contentType = 7;
    // A content type without a known text drops the attribute instead of writing the number.
    EXPECT_EQ(writtenAttribute(*unknownType, "type"), std::nullopt);
}

TEST(TimelineModel, PlayQueueIdentifierComesOnlyFromAPlayQueuePath) {
    // The identifier is the component after "/playQueues/" with the query cut off, so the first
    // row gives "1234". A path that ends before an identifier gives none.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/playQueues/1234?own=1&window=200", "1234"},
        {"/playQueues/77", "77"},
        {"/library/sections/2/all", std::nullopt},
        {"/playQueues", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        auto t = VNKTimeline::create();
        t->containerKey = key;
        EXPECT_EQ(t->playQueueIDFromContainerKey(), expected) << key;
    }
    // A timeline whose container key was never set must give none as well.
    EXPECT_EQ(VNKTimeline::create()->playQueueIDFromContainerKey(), std::nullopt);
}

TEST(TimelineModel, ContainerReadsEveryChildAsATimelineAndWritesItsSize) {
    auto container = VNKTimelineContainer::containerWithXMLString(
        "<MediaContainer location=\"fullScreenMusic\" commandID=\"7\" disconnected=\"true\">"
        "<Timeline type=\"music\" state=\"playing\"><Track key=\"/library/metadata/9\"/><Odd/></Timeline>"
        "<Player type=\"video\" state=\"paused\"/></MediaContainer>");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->location, VNKTimelineLocationFullScreenMusic);
    EXPECT_EQ(container->commandID, std::optional<std::string>("7"));
    // The word "true" does not read as set, just as with shuffle; the writing side below uses "1".
    EXPECT_FALSE(container->isDisconnected());
    auto timelines = container->timelines();
    // Position decides, not the element name: the Player child is read as a timeline too.
    ASSERT_EQ(timelines.size(), 2u);
    EXPECT_EQ(timelines[1]->state, VNKPlayerState::Paused);
    // The Track child becomes the timeline's metadata, while the unrecognized Odd element beside
    // it does not get in the way.
    ASSERT_TRUE(timelines[0]->metadata());
    EXPECT_EQ(timelines[0]->metadata()->key, std::optional<std::string>("/library/metadata/9"));
    EXPECT_EQ(timelines[0]->numberOfChildren(), 2u);  // the unknown child is kept too

    auto written = VNKTimelineContainer::create();
    written->location = VNKTimelineLocationNavigation;
    written->disconnected = true;
    written->textFieldFocused = std::string();
    // No size is assigned here; the "3" expected below has to come from counting these children
    // when the element is written.
    written->setChildren(std::vector<VNKModelPtr>{VNKTimeline::create(), VNKTimeline::create(), VNKTimeline::create()});
    auto element = written->XMLElement();
    EXPECT_EQ(element.attributeForName("size"), std::optional<std::string>("3"));
    EXPECT_EQ(element.attributeForName("location"), std::optional<std::string>("navigation"));
    EXPECT_EQ(element.attributeForName("disconnected"), std::optional<std::string>("1"));
    EXPECT_EQ(element.attributeForName("textFieldFocused"), std::nullopt);
    // A location number without a name is left out, so readers never receive a raw 9.
    written->location = 9;
    EXPECT_EQ(written->XMLElement().attributeForName("location"), std::nullopt);
}

}  // namespace
}  // namespace vorn::test
