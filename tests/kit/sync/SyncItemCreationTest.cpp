// Sync items built on the device from a library item or a list, with the user's default sync
// qualities and the playback options, and the qualities read back from an item's media settings.
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/sync/VNKMetadataNeedsUpdate.h"
#include "kit/sync/VNKSyncItem.h"
#include "kit/sync/items/VNKSyncableItems.h"
#include "tests/kit/Settings/SettingsTestSupport.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn::test;

namespace {

// A list as a content controller shows it, without loading anything.
class ShownList : public VNKContentController {
public:
    using VNKContentController::VNKContentController;
    int64_t contentType() const override { return VNKContentTypeAudio; }
    int64_t metadataType() const override { return 9; }
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator&) const override { return uri; }
    std::optional<std::string> rootTitle() const override { return std::string("Music"); }
    ContainerPtr container() const override { return shown; }

    std::optional<std::string> uri = std::string("library://U/directory/%2Flibrary%2Fsections%2F3%2Fall");
    ContainerPtr shown;
};

class SyncItemCreationTest : public ServerTest {
protected:
    SyncItemCreationTest() {
        server = serverFor(media);
        settings = VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
        options = VNKPlaybackOptions::initWithStorageController(
            VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
    }

    std::shared_ptr<VNKMetadata> metadataFromXML(const std::string& xml) {
        auto container = VNKModel::modelWithXMLString<VNKContainer>(xml);
        // Items read their section and type through their container, which they do not own.
        containers.push_back(container);
        auto items = container ? container->childrenOfKind<VNKMetadata>() : std::vector<std::shared_ptr<VNKMetadata>>{};
        if (items.empty()) return nullptr;
        items[0]->setContentSource(server->defaultContentSource());
        return items[0];
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    std::vector<std::shared_ptr<VNKContainer>> containers;
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<TestStorageControllerProvider> provider = std::make_shared<TestStorageControllerProvider>(factory, center);
    std::shared_ptr<VNKAppSettings> settings;
    std::shared_ptr<VNKPlaybackOptions> options;
    VNKURIGenerator generator{nullptr};
};

const std::string movieXML = R"(<MediaContainer librarySectionUUID="U" librarySectionTitle="Movies">)"
                             R"(<Video ratingKey="12" key="/library/metadata/12" type="movie" title="Film" allowSync="1"/>)"
                             R"(</MediaContainer>)";

}  // namespace

TEST_F(SyncItemCreationTest, ALibraryItemBecomesANewItemWithTheUsersQualitiesAndOptions) {
    auto video = VNKVideoEncodingQuality::availableEncodingQualities().back();
    settings->setSyncItemEncodingQuality(video);
    options->setAudioBoost(20);
    options->setSubtitleSize(150);
    auto metadata = metadataFromXML(movieXML);
    ASSERT_TRUE(metadata);

    auto item = VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(*metadata, generator, options, settings);
    EXPECT_TRUE(item->isNew());
    EXPECT_EQ(item->title, "Film");
    EXPECT_EQ(item->rootTitle, "Movies");
    EXPECT_EQ(item->contentType, VNKContentTypeVideo);
    EXPECT_EQ(item->metadataType, 1);
    EXPECT_EQ(item->location->uri, "library://U/item/%2Flibrary%2Fmetadata%2F12");
    EXPECT_EQ(item->server->machineIdentifier, "server-1");

    auto fields = item->parameters();
    EXPECT_EQ(fields["SyncItem[MediaSettings][audioBoost]"], "120");
    EXPECT_EQ(fields["SyncItem[MediaSettings][subtitleSize]"], "150");
    EXPECT_EQ(fields["SyncItem[MediaSettings][maxVideoBitrate]"], std::to_string(video->maxBitRate()));
    EXPECT_EQ(fields["SyncItem[MediaSettings][videoResolution]"], video->resolutionString());
    EXPECT_EQ(fields.count("SyncItem[version]"), 0u);
    // Kinds the user never chose take the built-in defaults.
    EXPECT_TRUE(
        item->encodingQualityForContentType(VNKContentTypeAudio)->isEqual(*VNKAudioEncodingQuality::defaultEncodingQualityForSync()));
    EXPECT_TRUE(
        item->encodingQualityForContentType(VNKContentTypeImage)->isEqual(*VNKPhotoEncodingQuality::defaultEncodingQualityForSync()));

    // Without playback options the boost is still counted from 100.
    auto plain = VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(*metadata, generator, nullptr, settings);
    EXPECT_EQ(plain->parameters()["SyncItem[MediaSettings][audioBoost]"], "100");
}

TEST_F(SyncItemCreationTest, AnItemThatCannotBeNamedIsStillBuiltWithoutItsURIOrServer) {
    auto metadata = metadataFromXML(R"(<MediaContainer><Video ratingKey="12" key="/library/metadata/12" title="Film"/></MediaContainer>)");
    ASSERT_TRUE(metadata);
    metadata->setContentSource(nullptr);
    auto item = VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(*metadata, generator, options, settings);
    auto fields = item->parameters();
    EXPECT_EQ(fields.count("SyncItem[Location][uri]"), 0u);
    EXPECT_EQ(fields.count("SyncItem[machineIdentifier]"), 0u);
    EXPECT_EQ(fields["SyncItem[title]"], "Film");
}

TEST_F(SyncItemCreationTest, AFolderIsSyncedAsWhatItsContainerLists) {
    auto metadata = metadataFromXML(R"(<MediaContainer librarySectionUUID="U" viewGroup="artist">)"
                                    R"(<Directory ratingKey="4" key="/library/sections/3/folder?parent=4" type="folder" title="Rock"/>)"
                                    R"(</MediaContainer>)");
    ASSERT_TRUE(metadata);
    auto container = std::dynamic_pointer_cast<VNKContainer>(metadata->container());
    ASSERT_TRUE(container);
    container->setType(VNKMetadataType(8));
    auto item = VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(*metadata, generator, options, settings);
    EXPECT_EQ(item->metadataType, 8);
}

TEST_F(SyncItemCreationTest, AListBecomesAnItemOfTheControllersContainer) {
    auto list = vn::make<ShownList>(server->defaultContentSource());
    auto item = VNKSyncItem::syncItemWithContentControllerURIGeneratorPlaybackOptionsAppSettings(*list, generator, options, settings);
    EXPECT_EQ(item->location->uri, list->uri);
    EXPECT_EQ(item->rootTitle, "Music");
    EXPECT_EQ(item->contentType, VNKContentTypeAudio);
    EXPECT_EQ(item->metadataType, 9);
    EXPECT_EQ(item->server->machineIdentifier, "server-1");
    EXPECT_TRUE(item->isDirectoryItem());
}

TEST(SyncItemQualities, EveryLadderEntryReadsBackAsItself) {
    for (int64_t type : {VNKContentTypeVideo, VNKContentTypeAudio, VNKContentTypeImage}) {
        for (const auto& quality : VNKMediaEncodingQuality::availableEncodingQualitiesForContentType(type)) {
            auto item = std::make_shared<VNKSyncItem>();
            item->setEncodingQuality(quality);
            auto back = item->encodingQualityForContentType(type);
            ASSERT_TRUE(back) << quality->description();
            EXPECT_TRUE(back->isEqual(*quality)) << quality->description() << " came back as " << back->description();
        }
    }
}

TEST(SyncItemQualities, TheOrderAndWhatUnknownContentDoes) {
    auto item = std::make_shared<VNKSyncItem>();
    item->mediaSettings->audioBitrate = 130;
    item->mediaSettings->imageQuality = 90;
    auto qualities = item->encodingQualities();
    ASSERT_EQ(qualities.size(), 3u);
    EXPECT_EQ(qualities[0]->contentType(), VNKContentTypeAudio);
    EXPECT_EQ(qualities[1]->contentType(), VNKContentTypeImage);
    EXPECT_EQ(qualities[2]->contentType(), VNKContentTypeVideo);
    // Settings between two entries read as the nearer one.
    EXPECT_EQ(std::static_pointer_cast<VNKAudioEncodingQuality>(qualities[0])->bitRate(), 128u);
    EXPECT_FALSE(item->encodingQualityForContentType(VNKContentTypeUnknown));

    auto before = item->XMLString();
    item->setEncodingQuality(std::make_shared<VNKMediaEncodingQuality>());
    EXPECT_EQ(item->XMLString(), before) << "a quality of no kind changes nothing";
}

TEST_F(SyncItemCreationTest, OnlyANewItemsChoiceBecomesTheDefault) {
    struct Case {
        int64_t version;
        bool becomesDefault;
    };
    for (const auto& c : std::vector<Case>{{0, true}, {3, false}}) {
        auto fresh = VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings" + std::to_string(c.version));
        auto item = std::make_shared<VNKSyncItem>();
        item->version = c.version;
        auto lowest = VNKAudioEncodingQuality::availableEncodingQualities().back();
        auto highest = VNKAudioEncodingQuality::availableEncodingQualities().front();
        auto chosen = lowest->isEqual(*VNKAudioEncodingQuality::defaultEncodingQualityForSync()) ? highest : lowest;
        item->setEncodingQualityWithAppSettings(chosen, fresh);
        EXPECT_EQ(item->mediaSettings->audioBitrate, int64_t(chosen->bitRate()));
        EXPECT_EQ(fresh->syncItemEncodingQualityForContentType(VNKContentTypeAudio)->isEqual(*chosen), c.becomesDefault) << c.version;
    }
}

TEST_F(SyncItemCreationTest, SyncableWrappersOfAnItemAndOfAList) {
    auto metadata = metadataFromXML(movieXML);
    ASSERT_TRUE(metadata);
    auto item = VNKSyncableItem::syncableItemWithMetadata(metadata);
    EXPECT_EQ(item->server(), server);
    EXPECT_TRUE(item->allowsSync());
    int updates = 0;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetadataControllerNeedsUpdate, metadata.get(), [&](const platform::foundation::Notification&) { ++updates; });
    item->setNeedsUpdate();
    EXPECT_EQ(updates, 1);

    auto list = vn::make<ShownList>(server->defaultContentSource());
    auto wrapped = VNKSyncableItem::syncableItemWithContentController(list);
    EXPECT_EQ(wrapped->server(), server);
    EXPECT_FALSE(wrapped->allowsSync()) << "nothing shown yet";
    EXPECT_FALSE(wrapped->containerIdentifier());
    list->shown = VNKModel::modelWithXMLString<VNKContainer>(R"(<MediaContainer identifier="tv.other" allowSync="1"/>)");
    EXPECT_TRUE(wrapped->allowsSync());
    EXPECT_EQ(wrapped->containerIdentifier(), "tv.other");
}
