// An item of the account service, in this device's timelines and in the commands it sends other
// players: both name the service's node endpoint, the one that serves its media, over https, and
// not the host the account service itself answers on.

#include "kit/model/VNKMetadata.h"
#include "kit/remote/controller/VNKVornPlayerConnection.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/remote/CompanionTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

class CompanionCloudTimelineTest : public CloudTest {};

TEST_F(CompanionCloudTimelineTest, AnItemOfTheAccountServiceNamesItsNodeEndpoint) {
    auto cloud = makeCloud();
    ASSERT_TRUE(cloud && cloud->defaultContentSource());
    auto activated = std::make_shared<std::atomic<bool>>(false);
    cloud->server()->whenActivationComplete([activated](const platform::ErrorPtr&) { *activated = true; });
    ASSERT_TRUE(pumpUntil([&] { return activated->load(); }));
    ASSERT_TRUE(cloud->server()->connectionDescriptor());

    auto player = ControlledPlayer::make();
    player->states[1] = VNKPlayerState::Playing;
    auto item = VNKMetadata::create();
    item->key = "/library/metadata/5";
    item->setContentSource(cloud->defaultContentSource());
    auto generator = vn::make<VNKRemoteControllerPollTimelineGenerator>(player, false, "ctl", "Phone", false);
    generator->prepareTimelineWithMetadataContentType(item, 1);

    auto timeline = generator->timelineWithContentType(1);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->state, VNKPlayerState::Playing);
    EXPECT_EQ(timeline->machineIdentifier, std::optional<std::string>("node"));
    EXPECT_EQ(timeline->address, std::optional<std::string>("node.vorn.test"));
    EXPECT_EQ(timeline->port, 443);
    EXPECT_EQ(timeline->protocol, std::optional<std::string>("https"));
}

// The player fetches the item where the command names it, with the token that comes along: told
// plain http, it would send that token in the clear.
TEST_F(CompanionCloudTimelineTest, APlayerIsSentToTheConfiguredNodeEndpointOverHttps) {
    auto cloud = makeCloud();
    ASSERT_TRUE(cloud && cloud->defaultContentSource());
    auto info = VNKVornPlayerConnection::infoFromContentSource(cloud->defaultContentSource());
    EXPECT_EQ(info.objectForKey("machineIdentifier").stringValue(), "node");
    EXPECT_EQ(info.objectForKey("address").stringValue(), "node.vorn.test");
    EXPECT_EQ(info.objectForKey("port").stringValue(), "32400");
    EXPECT_EQ(info.objectForKey("protocol").stringValue(), "https");
}

}  // namespace
}  // namespace vorn::test
