#include "kit/servermanager/VNKContentSourceListController.h"
#include "tests/kit/servers/ServerTestSupport.h"

using namespace vorn::test;

namespace {

struct SourcesDelegate : VNKContentSourceListControllerDelegate {
    void contentSourceListControllerDidUpdateContentSources(VNKContentSourceListController&) override { ++updates; }
    int updates = 0;
};

// The server of each listed source, in order.
std::vector<std::shared_ptr<VNKServerDevice>> serversOf(const VNKContentSourceListController& list) {
    std::vector<std::shared_ptr<VNKServerDevice>> servers;
    for (const auto& source : list.contentSources()) {
        auto serverSource = std::dynamic_pointer_cast<VNKServerContentSource>(source);
        servers.push_back(serverSource ? serverSource->serverDevice() : nullptr);
    }
    return servers;
}

}  // namespace

// One source per listed server, in the list's order, rebuilt with new objects at every change of
// the server list; providers stay out while they are not enabled.
TEST_F(ServerTest, TheContentSourceListFollowsTheServerList) {
    auto manager = vn::make<VNKServerManager>(
        "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
        std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    auto add = [&](const std::string& identifier) {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        manager->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", 9, false), descriptor);
        return std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(identifier));
    };
    auto den = add("den");
    auto list = vn::make<VNKContentSourceListController>(nullptr, vn::make<VNKServerListController>(manager));
    auto delegate = std::make_shared<SourcesDelegate>();
    list->setDelegate(delegate);
    EXPECT_EQ(serversOf(*list), (std::vector<std::shared_ptr<VNKServerDevice>>{den}));
    auto before = list->contentSources();

    auto attic = add("attic");
    ASSERT_TRUE(pumpUntil([&] { return list->contentSources().size() == 2; }));
    EXPECT_EQ(serversOf(*list), (std::vector<std::shared_ptr<VNKServerDevice>>{den, attic}));
    EXPECT_GE(delegate->updates, 1);
    EXPECT_NE(list->contentSources()[0], before[0]);

    list->setMediaProvidersEnabled(true);
    list->updateContentSources();
    EXPECT_EQ(list->contentSources().size(), 2u);
    manager->saveScheduler()->scheduleSync([] {});
}
