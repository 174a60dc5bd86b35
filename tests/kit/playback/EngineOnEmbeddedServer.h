#pragma once
// A playback engine against the real embedded server (vorn-media-server on loopback): the server
// met as a device of the test's choice, selected for the sessions, with the playback options and
// components over it and a manual clock. A fixture derives from EngineOnEmbeddedServer, makes its
// engine (and local player) and stops the engine in its own destructor.

#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineTestParts.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/LibraryServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <memory>
#include <string>

namespace vorn::test {

// A phone's identity: the server picks its client profile by the platform.
struct PhoneIdentity : TestSources {
    explicit PhoneIdentity(std::string client) : client(std::move(client)) {}
    platform::foundation::Dictionary HTTPHeaderDictionary() const override {
        return {{"X-Vorn-Client-Identifier", client}, {"X-Vorn-Platform", "iOS"}, {"X-Vorn-Device-Name", "My Phone"}};
    }
    std::string client;
};

// The local player "Kitchen" of the phone `client`.
inline std::shared_ptr<VNKLocalPlayer> kitchenPlayer(const std::string& client) {
    return VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor(client, "Kitchen"), nullptr,
                                  plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
}

class EngineOnEmbeddedServer : public ServerTest {
protected:
    EngineOnEmbeddedServer() { platform::av::SimulatedMedia::removeAllScripts(); }
    ~EngineOnEmbeddedServer() override { VNKPlaybackOptions::closeSharedStores(); }

    // Devices are met as the phone `client`.
    void usePhone(const std::string& client) {
        components_ =
            vn::make<VNKDeviceComponentFactory>(controllers_, std::make_shared<PhoneIdentity>(client), infoManager_, reachability_, wifi_);
    }
    // The server `real` runs, as a device of that type reached over loopback; null when the type
    // makes no server device. Not yet active.
    template <class RealServer>
    std::shared_ptr<VNKServerDevice> deviceFor(RealServer& real, VNKDeviceType type) {
        const auto identifier = XmlAnswer(real.server().get("/").body).value("/MediaContainer/@machineIdentifier");
        auto device =
            components_->deviceWithDescriptor(std::make_shared<VNKDeviceDescriptor>(identifier, "Embedded", VNKDeviceKind::Server, type));
        auto made = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (!made) return nullptr;
        made->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", real.port()));
        servers_.push_back(made);
        return made;
    }
    // Activates the server and selects it for the sessions; answers the container at `path` on it,
    // null when either fails.
    std::shared_ptr<VNKContainer> activateAndLoad(const std::string& path) {
        if (activate(server)) return nullptr;
        servers->selected = server->defaultContentSource();
        ContainerAnswer answer;
        server->defaultContentSource()->containerWithPathCompletionHandler(path, collect(answer));
        if (!pumpUntil([&] { return answer.calls == 1; })) return nullptr;
        return answer.container;
    }
    // Another client takes `entry` out of the server's copy of the queue, then `player` reloads
    // the queue, as it does when a controller tells it the queue changed.
    template <class RealServer, class Entry>
    void takeOutOnTheServerAndRefresh(RealServer& real, VNKLocalPlayer& player, const Entry& entry, int64_t contentType) {
        const auto path = "/playQueues/" + *queue->iden() + "/items/" + *entry.playQueueItemID();
        ASSERT_EQ(real.server().request("DELETE", path, {"X-Vorn-Client-Identifier: other"}).status, 200);
        bool refreshed = false;
        player.refreshPlayQueueWithIDContentTypeCompletionHandler(*queue->iden(), contentType, [&](auto&&) { refreshed = true; });
        ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
    }
    // Moves virtual time on in steps of a tenth of a second, letting the player's ticks run.
    void advance(double seconds) {
        for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
            clock->advance(0.1);
            platform::dispatch::RunLoop::main().drain();
        }
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKPlayQueue> queue;
    std::shared_ptr<SelectedServers> servers = std::make_shared<SelectedServers>();
    std::shared_ptr<VNKPlaybackOptions> options = freshPlaybackOptions(factory, center);
    std::shared_ptr<VNKPlaybackComponentFactory> playback = playbackComponents(servers);
};

}  // namespace vorn::test
