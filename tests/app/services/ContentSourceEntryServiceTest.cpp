// The home screen's compact server entry over the kit's own server manager and a loopback
// server: it follows the selected server and hears of that server's state changes.

#include "app/services/VNContentSourceList.h"
#include "kit/servermanager/VNKServerManager.h"
#include "tests/app/services/LoopbackDevices.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

using vorn::test::FakeMediaServer;
using vorn::test::pumpUntil;

namespace {

class CountingEntryDelegate : public VNContentSourceEntryViewModelDelegate {
public:
    void contentSourceEntryViewModelDidUpdate(VNContentSourceEntryViewModel&) override { ++updates; }
    int updates = 0;
};

class ContentSourceEntryServiceTest : public ServicesSandbox {
protected:
    std::shared_ptr<VNKStorageController> userStorage() {
        return VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    vorn::test::LoopbackDevices devices{userStorage(), root};
};

TEST_F(ContentSourceEntryServiceTest, TheFollowingEntryHearsTheSelectedServersStateChanges) {
    signIn(1);
    auto server = devices.server(media, "Den");
    ASSERT_TRUE(server);
    auto servers = vn::make<VNKServerManager>("Server", userStorage(), std::vector<std::shared_ptr<VNKResourceController>>{}, nullptr,
                                              nullptr, nullptr, nullptr);
    bool selected = false;
    servers->selectContentSource(server->defaultContentSource(), [&] { selected = true; });
    ASSERT_TRUE(pumpUntil([&] { return selected && servers->selectedContentSource(); }));

    auto entry = VNMakeContentSourceEntryViewModel(servers, 1);
    auto delegate = std::make_shared<CountingEntryDelegate>();
    entry->setDelegate(delegate);
    EXPECT_EQ(entry->title(), "Den");

    // The server announces a new state, as its connection test does when it ends.
    server->willChangeValueForKey("state");
    server->didChangeValueForKey("state");
    EXPECT_TRUE(pumpUntil([&] { return delegate->updates > 0; })) << "the home entry never heard its server's state change";
    servers->saveScheduler()->scheduleSync([] {});
}

}  // namespace
