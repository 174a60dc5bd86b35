#include "kit/model/VNKSource.h"

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;

using metadata_test::containerFromText;
using metadata_test::ErrorLines;

TEST(Source, ParsesBothSchemesAndDropsTheQuery) {
    struct Case {
        const char* text;
        VNKSourceType type;
        std::optional<std::string> server, provider, path;
        const char* printed;
    } cases[] = {
        {"server://0a1b2c3d/com.vornapp.plugins.library/library/sections/1/all?type=1", VNKSourceType::Server, "0a1b2c3d",
         "com.vornapp.plugins.library", "/library/sections/1/all", "server://0a1b2c3d/com.vornapp.plugins.library/library/sections/1/all"},
        {"provider://tv.vorn.provider.news/hubs", VNKSourceType::Provider, std::nullopt, "tv.vorn.provider.news", "/hubs",
         "provider://tv.vorn.provider.news/hubs"},
        {"server://0a1b2c3d/com.vornapp.plugins.library", VNKSourceType::Server, "0a1b2c3d", "com.vornapp.plugins.library", std::nullopt,
         "server://0a1b2c3d/com.vornapp.plugins.library"},
        {"see: provider://tv.vorn.provider.news", VNKSourceType::Provider, std::nullopt, "tv.vorn.provider.news", std::nullopt,
         "provider://tv.vorn.provider.news"},
        // Identifiers are whole up to the next "/", whatever characters they hold.
        {"provider://deadbeef.example/x", VNKSourceType::Provider, std::nullopt, "deadbeef.example", "/x", "provider://deadbeef.example/x"},
        {"server://srv-xyz/abc.lib/p/q", VNKSourceType::Server, "srv-xyz", "abc.lib", "/p/q", "server://srv-xyz/abc.lib/p/q"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto source = VNKSource::sourceFromURI(c.text);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), c.type);
        EXPECT_EQ(source->serverIdentifier(), c.server);
        EXPECT_EQ(source->providerIdentifier(), c.provider);
        EXPECT_EQ(source->path(), c.path);
        EXPECT_EQ(source->URI(), c.printed);
    }
}

TEST(Source, TextWithoutASourceIsRejectedAndLogged) {
    for (const char* text : {"", "http://server/x", "server://", "provider:///x"}) {
        SCOPED_TRACE(text);
        ErrorLines errors;
        EXPECT_FALSE(VNKSource::sourceFromURI(text));
        EXPECT_TRUE(errors.contains("Couldn't find URI regexp match in '" + std::string(text) + "'"));
    }
}

TEST(Source, EqualityHashCopyArchiveAndPathReplacement) {
    auto parsed = VNKSource::sourceFromURI("server://ab12/com.vornapp.plugins.library/library/metadata/7?x=1");
    auto made = VNKSource::create(VNKSourceType::Server, "ab12", "com.vornapp.plugins.library", "/library/metadata/7");
    EXPECT_TRUE(parsed->isEqual(*made));
    EXPECT_EQ(parsed->hash(), made->hash());
    EXPECT_TRUE(made->copy()->isEqual(*made));
    EXPECT_FALSE(made->isEqual(*made->sourceByReplacingPath("/other")));

    auto base = made->sourceByReplacingPath(std::nullopt);
    EXPECT_EQ(base->URI(), "server://ab12/com.vornapp.plugins.library");
    EXPECT_EQ(base->sourceByReplacingPath("/x")->URI(), "server://ab12/com.vornapp.plugins.library/x");

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(made));
    ASSERT_TRUE(data);
    auto decoded = KeyedUnarchiver::unarchivedObjectFromData(*data).objectAs<VNKSource>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*made));
}

TEST(Source, UnknownTypeOrMissingProviderIsLoggedAndHasNoURI) {
    ErrorLines errors;
    auto unknown = VNKSource::create(VNKSourceType::Unknown, std::nullopt, "p");
    EXPECT_FALSE(unknown->URI());
    EXPECT_TRUE(errors.contains("Invalid parameter not satisfying: type != VNKSourceTypeUnknown"));
    EXPECT_TRUE(errors.contains("Unreachable!! :-|"));
    auto noProvider = VNKSource::create(VNKSourceType::Provider, std::nullopt, std::nullopt);
    EXPECT_FALSE(noProvider->URI());
    EXPECT_TRUE(errors.contains("Invalid parameter not satisfying: providerIdentifier"));
}

TEST(Source, DerivedFromContainersAndItemsByTheirContentSource) {
    auto library = metadata_test::sourceOnServer("ab12");
    auto onServerProvider = FakeContentSource::mediaProvider("tv.vorn.provider.music");
    onServerProvider->server_ = FakeServer::withBaseURL(std::nullopt, "ab12");
    auto cloud = FakeServer::withBaseURL(std::nullopt, "cloud-1");
    cloud->descriptor_ = std::make_shared<VNKDeviceDescriptor>("cloud-1", std::nullopt, VNKDeviceKind::Server, VNKDeviceType::CloudService);
    auto inCloud = FakeContentSource::mediaProvider("tv.vorn.provider.news");
    inCloud->server_ = cloud;

    const std::string text =
        R"(<MediaContainer identifier="com.vornapp.plugins.library"><Video key="/library/metadata/7"/></MediaContainer>)";
    struct Case {
        std::shared_ptr<FakeContentSource> contentSource;
        const char* container;
        const char* item;
    } cases[] = {
        {library, "server://ab12/com.vornapp.plugins.library/library/sections/1/all",
         "server://ab12/com.vornapp.plugins.library/library/metadata/7"},
        {onServerProvider, "server://ab12/tv.vorn.provider.music/library/sections/1/all",
         "server://ab12/tv.vorn.provider.music/library/metadata/7"},
        {inCloud, "provider://tv.vorn.provider.news/library/sections/1/all", "provider://tv.vorn.provider.news/library/metadata/7"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.container);
        auto container = containerFromText(text, c.contentSource);
        container->setPath("/library/sections/1/all");
        EXPECT_EQ(VNKSource::sourceFromContainer(*container)->URI(), c.container);
        auto item = std::static_pointer_cast<VNKMetadata>(container->metadata().at(0));
        EXPECT_EQ(VNKSource::sourceFromMetadata(*item)->URI(), c.item);
        EXPECT_EQ(item->source()->path(), std::nullopt);
    }
    // An item's own source attribute wins over the derived one and is written back.
    auto container =
        containerFromText(R"(<MediaContainer><Video key="/k" source="provider://tv.vorn.provider.news/hubs"/></MediaContainer>)", library);
    auto item = std::static_pointer_cast<VNKMetadata>(container->metadata().at(0));
    EXPECT_EQ(item->source()->URI(), "provider://tv.vorn.provider.news/hubs");
    EXPECT_EQ(item->XMLElement().attributeForName("source"), "provider://tv.vorn.provider.news/hubs");
    EXPECT_FALSE(VNKMetadata::create()->source());
}
