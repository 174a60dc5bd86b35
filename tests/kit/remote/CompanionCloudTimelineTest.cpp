// This device's timelines for an item of the account service: controllers are sent to the
// service's node endpoint, the one that serves its media, and not to the host the account
// service itself answers on.

#include "kit/model/VNKMetadata.h"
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

}  // namespace
}  // namespace vorn::test
