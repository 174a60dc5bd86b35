#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKProxiedDeviceRecord.h"
#include "kit/model/VNKUserServerRecord.h"

#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;

using metadata_test::containerFromText;
using metadata_test::fixtureText;

namespace {

// The text an archive of the model holds: what reaches storage files.
std::string archivedText(const VNKModelPtr& model) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(model));
    return data ? data->toString() : std::string();
}

}  // namespace

TEST(MediaProvider, ReadsFieldsAndStoresFeaturesByTypeWithoutChildren) {
    auto source = FakeContentSource::serverLibrary();
    auto container = containerFromText(fixtureText("media_provider.xml"), source);
    auto providers = container->childrenOfKind<VNKMediaProviderModel>();
    ASSERT_EQ(providers.size(), 1u);
    auto& provider = *providers[0];

    EXPECT_EQ(provider.identifier, "tv.vorn.provider.music");
    EXPECT_TRUE(provider.providesContentType(1));
    EXPECT_TRUE(provider.providesContentType(2));
    EXPECT_FALSE(provider.providesContentType(3));
    EXPECT_TRUE(provider.providesProtocol(3));
    EXPECT_FALSE(provider.providesProtocol(2));
    EXPECT_TRUE(provider.extraData().empty());  // "id" and unknown attributes are dropped
    EXPECT_EQ(provider.numberOfChildren(), 0u);
    EXPECT_EQ(provider.parentContentSource(), source);
    EXPECT_FALSE(VNKModel::modelWithXMLString<VNKMediaProviderModel>("<MediaProvider/>")->parentContentSource());

    ASSERT_TRUE(provider.contentFeature());
    auto sections = provider.contentFeature()->sections();
    ASSERT_EQ(sections.size(), 2u);
    auto browse = std::static_pointer_cast<VNKMediaProviderContentSectionModel>(sections[0]);
    auto discover = std::static_pointer_cast<VNKMediaProviderContentSectionModel>(sections[1]);
    EXPECT_EQ(browse->metadataType, VNKMetadataType::Artist);
    EXPECT_TRUE(browse->supportsBrowsing());
    EXPECT_FALSE(browse->supportsDiscovery());
    EXPECT_FALSE(discover->supportsBrowsing());
    EXPECT_TRUE(discover->supportsDiscovery());

    ASSERT_TRUE(provider.playQueueFeature());
    EXPECT_EQ(provider.playQueueFeature()->flavor, 2);
    EXPECT_EQ(provider.timelineFeature()->unscrobbleKey, "/unscrobble");
    ASSERT_TRUE(provider.followFeature());
    EXPECT_EQ(provider.followFeature()->reverseKey, "/unfollow");
    ASSERT_TRUE(provider.muteFeature());
    EXPECT_EQ(provider.muteFeature()->key, "/mute");
    EXPECT_FALSE(provider.searchFeature());

    auto written = provider.XMLElement();
    EXPECT_FALSE(written.firstChild());
    EXPECT_EQ(written.attributeForName("types"), "video,audio");
}

TEST(MediaProvider, PlayQueueFlavorDependsOnTheAttribute) {
    struct Case {
        const char* attribute;
        int64_t flavor;
    } cases[] = {{R"(flavor="universal")", 2}, {R"(flavor="classic")", 1}, {"", 0}};
    for (auto& c : cases) {
        auto provider = VNKModel::modelWithXMLString<VNKMediaProviderModel>(std::string(R"(<MediaProvider><Feature type="playqueue" )") +
                                                                            c.attribute + "/></MediaProvider>");
        ASSERT_TRUE(provider->playQueueFeature()) << c.attribute;
        EXPECT_EQ(provider->playQueueFeature()->flavor, c.flavor) << c.attribute;
    }
}

TEST(AccessTokens, AreReadButNeverWrittenToXMLOrArchives) {
    auto provider = containerFromText(fixtureText("media_provider.xml"))->childrenOfKind<VNKMediaProviderModel>().at(0);
    auto reference =
        VNKModel::modelWithXMLString<VNKContentProviderReference>(R"(<content_provider id="3" key="/p/1" token="secret-token-123"/>)");
    ASSERT_TRUE(reference);
    EXPECT_EQ(provider->token, "secret-token-123");
    EXPECT_EQ(reference->token, "secret-token-123");
    EXPECT_EQ(reference->key, "/p/1");
    EXPECT_EQ(reference->extraData().objectForKey("iden"), Value("3"));

    for (const VNKModelPtr& model : {VNKModelPtr(provider), VNKModelPtr(reference)}) {
        SCOPED_TRACE(model->className());
        EXPECT_EQ(model->XMLString().find("secret-token-123"), std::string::npos);
        auto archive = archivedText(model);
        ASSERT_FALSE(archive.empty());
        EXPECT_EQ(archive.find("secret-token-123"), std::string::npos);
        EXPECT_TRUE(model->copy()->propertyValueForKey("token") == Value("secret-token-123"));
    }
}

TEST(ContentProviders, FeaturesAndExchangesByIdAndKind) {
    auto descriptor = containerFromText(R"(<MediaContainer><ContentProvider id="tv.vorn.news" types="video">
        <Feature id="search" key="/search"/><Feature id="hubs" key="/hubs"/>
        <Exchange key="/link" prebind="1"><Input type="code"/><Output type="token"/></Exchange>
        <Exchange key="/plain"/></ContentProvider></MediaContainer>)")
                          ->childrenOfKind<VNKContentProviderDescriptor>()
                          .at(0);
    EXPECT_EQ(descriptor->iden, "tv.vorn.news");
    ASSERT_TRUE(descriptor->types);
    EXPECT_EQ(descriptor->types->size(), 1u);
    ASSERT_TRUE(descriptor->featureWithID("hubs"));
    EXPECT_EQ(descriptor->featureWithID("hubs")->key, "/hubs");
    EXPECT_FALSE(descriptor->featureWithID("missing"));
    auto exchanges = descriptor->exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_TRUE(exchanges[0]->prebind);
    EXPECT_EQ(exchanges[0]->input()->type, "code");
    EXPECT_EQ(exchanges[0]->output()->type, "token");
    EXPECT_FALSE(exchanges[1]->input());
    EXPECT_FALSE(exchanges[1]->output());
}

TEST(Users, ReadTheirRenamedAttributesAndAreEqualById) {
    auto users = containerFromText(R"(<MediaContainer>
        <User id="7" protected="1" recommendationsPlaylistId="12" title="Ann"/>
        <User id="7" protected="true" title="Other"/><User id="8" title="Ann"/></MediaContainer>)")
                     ->childrenOfKind<VNKUser>();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0]->iden, 7);
    EXPECT_TRUE(users[0]->hasPIN);
    EXPECT_FALSE(users[1]->hasPIN);
    EXPECT_EQ(users[0]->recommendationsPlaylistID, "12");
    EXPECT_TRUE(users[0]->isEqual(*users[1]));
    EXPECT_EQ(users[0]->hash(), users[1]->hash());
    EXPECT_FALSE(users[0]->isEqual(*users[2]));
    EXPECT_EQ(users[0]->XMLElement().attributeForName("protected"), "1");
}

// A "Server" with a title is a server resource and one without a player the server knows; inside
// a "User" it is a server shared with that user.
TEST(ServerRecords, ClientsAndSharedServersReadTheirAttributes) {
    auto container = containerFromText(R"(<MediaContainer>
        <Server name="Den TV" address="10.0.0.2" port="32500" machineIdentifier="tv-1" product="Vorn Player" deviceClass="stb"
                protocol="vorn" protocolVersion="3" protocolCapabilities="timeline,playback,mirror" version="8.1.2"/>
        <Server title="Not a client" machineIdentifier="srv"/>
        <User id="7" title="Ann"><Server id="11" serverId="42" machineIdentifier="srv-1" name="Attic" numLibraries="3" owned="1"
                lastSeenAt="1700000000"/><Server id="12" serverId="43" owned="0"/></User></MediaContainer>)");
    ASSERT_TRUE(container);
    auto clients = container->childrenOfKind<VNKProxiedDeviceRecord>();
    ASSERT_EQ(clients.size(), 1u);
    const auto& client = *clients[0];
    EXPECT_EQ(client.machineIdentifier, "tv-1");
    EXPECT_EQ(client.name, "Den TV");
    EXPECT_EQ(client.address, "10.0.0.2");
    EXPECT_EQ(client.port, 32500);
    EXPECT_EQ(client.product, "Vorn Player");
    EXPECT_EQ(client.deviceClass, "stb");
    EXPECT_EQ(client.protocol, "vorn");
    EXPECT_EQ(client.protocolVersion, 3);
    EXPECT_EQ(client.protocolCapabilities,
              uint64_t(VNKPlayerCapabilitiesTimeline | VNKPlayerCapabilitiesPlayback | VNKPlayerCapabilitiesMirror));
    ASSERT_TRUE(client.version);
    EXPECT_EQ(client.version->stringValue(), "8.1.2");

    auto users = container->childrenOfKind<VNKUser>();
    ASSERT_EQ(users.size(), 1u);
    auto shared = users[0]->childrenOfKind<VNKUserServerRecord>();
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0]->iden, 11);
    EXPECT_EQ(shared[0]->serverID, 42);
    EXPECT_EQ(shared[0]->machineIdentifier, "srv-1");
    EXPECT_EQ(shared[0]->name, "Attic");
    EXPECT_EQ(shared[0]->numLibraries, 3);
    EXPECT_TRUE(shared[0]->owned);
    ASSERT_TRUE(shared[0]->lastSeenAt);
    EXPECT_EQ(shared[0]->lastSeenAt->timeIntervalSince1970(), 1700000000);
    EXPECT_FALSE(shared[1]->owned);
    EXPECT_FALSE(shared[1]->lastSeenAt);
    EXPECT_EQ(shared[1]->parent(), users[0]);
    auto written = shared[0]->XMLElement();
    EXPECT_EQ(written.name(), "Server");
    EXPECT_EQ(written.attributeForName("serverId"), "42");
    EXPECT_EQ(written.attributeForName("id"), "11");
}

TEST(TimelineAnswers, BandwidthSamplesAndTranscodeSessions) {
    auto container = containerFromText(R"(<MediaContainer>
        <Bandwidths><Bandwidth time="1500" bandwidth="4000" resolution="720"/><Bandwidth time="0" bandwidth="1"/><Bandwidth time="10" bandwidth="2"/></Bandwidths>
        <Bandwidths/>
        <TranscodeSession key="s1" videoDecision="transcode" audioDecision="copy" container="mkv" progress="42.5" throttled="1"/>
        </MediaContainer>)");
    auto lists = container->childrenOfKind<VNKBandwidthContainerModel>();
    ASSERT_EQ(lists.size(), 2u);
    auto samples = lists[0]->bandwidths();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_DOUBLE_EQ(samples[0]->offset, 1.5);
    EXPECT_EQ(samples[0]->bitrate, 4000u);
    EXPECT_EQ(samples[0]->resolution, "720");
    EXPECT_EQ(samples[2]->bitrate, 2u);
    EXPECT_TRUE(lists[1]->bandwidths().empty());
    EXPECT_EQ(samples[0]->XMLElement().attributeForName("time"), "1500");

    auto session = container->childrenOfKind<VNKTranscodeSession>().at(0);
    EXPECT_EQ(session->videoDecision, 2u);
    EXPECT_EQ(session->audioDecision, 1u);
    EXPECT_EQ(session->containerFormat, "mkv");
    EXPECT_FLOAT_EQ(session->progress, 42.5f);
    EXPECT_TRUE(session->throttled);
}
