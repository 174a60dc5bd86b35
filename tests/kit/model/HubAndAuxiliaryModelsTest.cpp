/*
 * Reads hubs, photo details, channels, related directories and sync items from XML and checks the
 * fields, the derived values and the XML written back. Most models come from a shared fixture or a
 * short inline string, so each test runs the attribute mapping as a real answer would. The
 * write-back checks matter as much as the reads: a mapped field has to return under its XML name,
 * and nested objects or internal lists must not appear as attributes.
 */
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKHub.h"

#include "tests/kit/model/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::Value;

using metadata_test::containerFromText;
using metadata_test::fixtureText;

TEST(Hub, SyntheticKeyNamesTheKeyedItemsAndEmptyHubsHaveNone) {
    auto container = containerFromText(fixtureText("hubs_and_auxiliary.xml"));
    auto hubs = container->childrenOfKind<VNKHub>();
    ASSERT_EQ(hubs.size(), 2u);

    auto& full = *hubs[0];
    // One key stands for several items: the IDs of the hub's keyed children, joined by commas
    // behind their common path. With no children there is nothing to join, so the empty hub below
    // has no key at all, not an empty string.
    EXPECT_EQ(full.syntheticHubKey(), "/library/metadata/11,12,13");
    EXPECT_FALSE(full.isEmpty());
    EXPECT_EQ(full.type(), VNKMetadataType::Episode);
    EXPECT_TRUE(full.more);
    EXPECT_EQ(full.hubKey, "/hubs/ondeck");
    EXPECT_NE(full.description().find("hubIdentifier=home.ondeck>"), std::string::npos);

    auto& empty = *hubs[1];
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.syntheticHubKey());
    EXPECT_EQ(empty.type(), VNKMetadataType::Episode);  // from viewGroup
    EXPECT_FALSE(VNKHub::create()->more);

    auto written = full.XMLElement();
    EXPECT_EQ(written.name(), "Hub");
    EXPECT_EQ(written.attributeForName("hubIdentifier"), "home.ondeck");
    EXPECT_EQ(written.attributeForName("more"), "1");
}

TEST(AuxiliaryModels, GeolocationOverlayAndLocationOfAnItemReadAndWriteBack) {
    auto container = containerFromText(fixtureText("hubs_and_auxiliary.xml"));
    // The photo is found by position, as the last metadata child, so the fixture has to keep it at
    // the end.
    auto photo = container->childrenOfKind<VNKMetadata>().back();
    auto geolocation = photo->geolocation();
    ASSERT_TRUE(geolocation);
    ASSERT_EQ(geolocation->places().size(), 2u);
    EXPECT_EQ(geolocation->places()[0]->tag, "Wellington");
    EXPECT_EQ(geolocation->places()[1]->iden, "p2");
    // The expected number comes from the same transformer that reads the attribute, so this test
    // does not fix its value. The check against 0 that follows is needed because two failed
    // conversions could also be equal.
    EXPECT_EQ(geolocation->places()[0]->placeType,
              VNKValueTransformers::transform(VNKStringToPlaceTypeTransformer, Value("city")).intValue());
    EXPECT_NE(geolocation->places()[0]->placeType, 0);
    ASSERT_TRUE(geolocation->coordinates());
    EXPECT_DOUBLE_EQ(geolocation->coordinates()->latitude, -41.5);

    auto written = geolocation->XMLElement();
    // Places and coordinates are models of their own. Places are written as child elements, so
    // neither name may also show up as an attribute of the geolocation.
    EXPECT_FALSE(written.attributeForName("places"));
    EXPECT_FALSE(written.attributeForName("coordinates"));
    EXPECT_EQ(written.attributeForName("country"), "NZ");
    EXPECT_EQ(written.elementsForName("Place").size(), 2u);
    EXPECT_EQ(written.elementsForName("Place")[0].attributeForName("type"), "city");
    EXPECT_EQ(written.elementsForName("Place")[0].attributeForName("id"), "p1");

    ASSERT_TRUE(photo->hasOverlay());
    EXPECT_EQ(photo->overlay()->width, 120);
    EXPECT_EQ(photo->overlay()->alignHorizontal, "right");
    auto locations = photo->childrenOfKind<VNKLocation>();
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0]->iden, 4);
    EXPECT_NE(locations[0]->description().find("iden=4 path=/photos/a.jpg>"), std::string::npos);
}

TEST(AuxiliaryModels, ChannelsReplaceTheAttributeTableSoIdStaysId) {
    auto channel = VNKModel::modelWithXMLString<VNKChannel>(
        R"(<Directory id="9" hasPrefs="1" thumb="/t.png" title="News" identifier="com.news" platforms="ios,tvos"/>)");
    ASSERT_TRUE(channel);
    // Three XML names differ from their fields: hasPrefs fills hasPreferences, thumb fills icon
    // and title fills name. The id has no field in this table and therefore lands in the extra
    // data under its XML name.
    EXPECT_TRUE(channel->hasPreferences);
    EXPECT_EQ(channel->icon, "/t.png");
    EXPECT_EQ(channel->name, "News");
    ASSERT_TRUE(channel->platforms);
    // The comma-separated text "ios,tvos" is split into two entries.
    EXPECT_EQ(channel->platforms->size(), 2u);
    EXPECT_EQ(channel->extraData().objectForKey("id"), Value("9"));
    auto written = channel->XMLElement();
    for (const char* name : {"hasPrefs", "thumb", "title"}) EXPECT_TRUE(written.attributeForName(name)) << name;
    EXPECT_FALSE(written.attributeForName("name"));

    auto read = VNKModel::modelWithXMLString<VNKChannelContainer>(
        R"(<MediaContainer><Directory title="A"/><Anything title="B"/></MediaContainer>)");
    // In this container the element's name plays no part: the child called "Anything" becomes a
    // channel just like the directory.
    EXPECT_EQ(read->childrenOfKind<VNKChannel>().size(), 2u);
}

TEST(AuxiliaryModels, RelatedDirectoriesAndGroupedSyncStates) {
    struct Case {
        const char* key;
        bool gracenote;
    } cases[] = {{"/services/gracenote/collection/1", true}, {"/services/gracenote", false}, {"/library/x", false}};
    // The key needs a further path behind "/services/gracenote"; the bare prefix does not count as
    // a collection.
    for (auto& c : cases) {
        auto directory = VNKModel::modelWithXMLString<VNKRelatedDirectory>(std::string("<Directory key=\"") + c.key + "\"/>");
        EXPECT_EQ(directory->isGracenoteCollection(), c.gracenote) << c.key;
    }

    // The state is written on the part, two levels below the item, so syncState() has to go down
    // through the media to find it.
    auto synced = [](const char* state) {
        return VNKModel::modelWithXMLString<VNKSyncMetadata>(std::string(R"(<Video key="/k"><Media><Part syncState=")") + state +
                                                             R"("/></Media></Video>)");
    };
    auto grouped = vn::make<VNKGroupedSyncMetadata>();
    // A group without children reports 0 and does not fail on the empty list.
    EXPECT_EQ(grouped->syncState(), 0);
    EXPECT_TRUE(grouped->isGrouped());
    // States 1, 3 and 2: the group shows the greatest.
    for (const char* state : {"completed", "pending", "processed"}) grouped->childMetadatas.push_back(synced(state));
    EXPECT_EQ(grouped->childMetadatas[1]->syncState(), 3);
    EXPECT_FALSE(grouped->childMetadatas[1]->isGrouped());
    EXPECT_EQ(grouped->syncState(), 3);
    // The child list belongs to the group in memory and is not written out as an attribute.
    EXPECT_FALSE(grouped->XMLElement().attributeForName("childMetadatas"));
}
