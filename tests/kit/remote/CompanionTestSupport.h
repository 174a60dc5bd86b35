/*
 * Lets a test send real HTTP requests to a receiver in its own process and see what reaches the
 * player. A request leaves from a worker thread, goes over loopback to the web server and on
 * through the router and command handlers to the player, while the calling thread runs the main
 * loop those handlers wait for. ControlledPlayer keeps the commands as text, to be compared once
 * the answer is in. The receiver starts its server last and stops it first, so requests arrive
 * only while its parts are wired together.
 */
#pragma once
// The receiving side of the companion protocol for tests: a player whose state the test sets,
// settings the test flips, and one whole receiver (router, command handlers, controller manager,
// resources, player manager and its own local web server on a free loopback port).

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/playback/manager/VNKPlayerManager.h"
#include "kit/remote/receiver/VNKRemoteControlCommandHandlers.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/remote/receiver/VNKResourcePublisher.h"
#include "kit/webserver/VNKWebServer.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <map>
#include <mutex>

namespace vorn::test {

// A player whose state the test sets; its transport commands act on the content type that has
// something loaded and fail for the others, as the local player's engines would.
class ControlledPlayer : public VNKPlayer {
public:
    VN_CLASS(ControlledPlayer, VNKPlayer)
    using VNKPlayer::VNKPlayer;
    // The type is a parameter so that a subclass is built by the same two steps. initPlayer is
    // handed the shared pointer to the object itself, which does not exist yet inside a
    // constructor.
    template <class Player = ControlledPlayer>
    static std::shared_ptr<Player> make() {
        auto player = std::make_shared<Player>(
            nullptr, std::make_shared<VNKDeviceDescriptor>("receiver-id", "Living Room", VNKDeviceKind::Player, VNKDeviceType::Standard),
            nullptr, plainQueueGroup(), nullptr);
        player->initPlayer(player, nullptr);
        return player;
    }
    bool isLocalPlayer() const override { return true; }
    uint64_t capabilities() const override { return 22; }
    std::optional<std::string> deviceClass() const override { return "phone"; }
    // A type without an entry reads as Stopped, yet an entry that holds Stopped still counts as
    // loaded: it has a duration of 600 and takes transport commands.
    VNKPlayerState stateWithContentType(int64_t type) const override {
        auto it = states.find(type);
        return it == states.end() ? VNKPlayerState::Stopped : it->second;
    }
    // Independent of `states`: a position the test stores is reported even for a type with nothing
    // loaded.
    double progressWithContentType(int64_t type) const override { return progress.count(type) ? progress.at(type) : 0; }
    double durationWithContentType(int64_t type) const override { return states.count(type) ? 600 : 0; }

    void resumeWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        transition(type, VNKPlayerState::Playing, std::move(completion));
    }
    void pauseWithContentTypeCompletionHandler(int64_t type, Completion completion) override {
        transition(type, VNKPlayerState::Paused, std::move(completion));
    }
    // The text holds the type but not the position, which is read from `progress`. With type 1
    // loaded, a seek to 30 adds "seek 1", stores 30, tells the listeners and completes with null.
    // The position is not limited to the duration.
    void seekToWithContentTypeCompletionHandler(double seconds, int64_t type, Completion completion) override {
        commands.push_back("seek " + std::to_string(type));
        if (!states.count(type)) return completion(platform::Error::make("test", 1));
        progress[type] = seconds;
        progressDidChangeWithContentType(type);
        completion(nullptr);
    }
    // Succeeds without looking at `states` and changes no state, so a test can only see it in
    // `commands`. The item must not be null; one without a key is noted as "?".
    void skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t type,
                                                Completion completion) override {
        commands.push_back("skipTo " + item->key.value_or("?") + " " + std::to_string(type));
        completion(nullptr);
    }
    void setVolumeWithContentType(uint64_t volume, int64_t type) override {
        commands.push_back("volume " + std::to_string(volume) + " " + std::to_string(type));
    }
    void setRepeatWithContentType(int64_t repeat, int64_t type) override {
        commands.push_back("repeat " + std::to_string(repeat) + " " + std::to_string(type));
    }
    void refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t type, Completion completion) override {
        commands.push_back("refresh " + playQueueID + " " + std::to_string(type));
        completion(nullptr);
    }
    // Makes a type loaded, which resume cannot do, and leaves `commands` untouched, so preparing a
    // test adds nothing to what it checks later.
    void setPlaying(int64_t type) {
        states[type] = VNKPlayerState::Playing;
        stateDidChangeWithContentType(type);
    }

    // Having a key here is what "loaded" means to the methods above; look it up with find or
    // count, since operator[] would load the type.
    std::map<int64_t, VNKPlayerState> states;
    std::map<int64_t, double> progress;
    // In order of arrival, refused commands included.
    std::vector<std::string> commands;

private:
    // The command is noted before the check, so a refused one shows too: pausing type 1 with
    // nothing loaded adds "pause 1", completes with an error and creates no entry. The new state
    // is stored before the listeners are told, so one that reads it back gets the new value.
    void transition(int64_t type, VNKPlayerState state, const Completion& completion) {
        commands.push_back(std::string(state == VNKPlayerState::Paused ? "pause " : "play ") + std::to_string(type));
        if (!states.count(type)) return completion(platform::Error::make("test", 1));
        states[type] = state;
        stateDidChangeWithContentType(type);
        completion(nullptr);
    }
};

struct Settings : VNKDeviceManagerSettings {
    std::map<std::string, bool> values{{VNKAllowRemoteControlSettingKeyPath, true}};
    std::mutex mutex;
    void set(const std::string& keyPath, bool value) {
        std::lock_guard lock(mutex);
        values[keyPath] = value;
    }
    // A key path that was never set reads as false. The lookup also inserts it, so even reading
    // changes the map and needs the lock.
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override {
        std::lock_guard lock(mutex);
        return platform::foundation::Value(values[keyPath]);
    }
    // The block runs once, at once, and is not kept: a later set() notifies nobody and is noticed
    // only by code that reads the setting again.
    void observeSettingsWithKeyPaths(const std::vector<std::string>&, std::function<void()> block) override { block(); }
};

// A controller's request as the receiver gets it.
struct CompanionAnswer {
    // The HTTP status, or -1 when no response came; the body then holds the client's error text.
    int status = 0;
    std::string body;
};

// The target is the default identifier of CompanionReceiver and the one ControlledPlayer::make
// uses; change them together.
inline httplib::Headers companionControllerHeaders() {
    return {{"X-Vorn-Client-Identifier", "ctl"}, {"X-Vorn-Device-Name", "Phone"}, {"X-Vorn-Target-Client-Identifier", "receiver-id"}};
}

// Sent from another thread: the handlers wait for the main thread, which the caller runs. A
// source address (another loopback address) makes the request come from another peer.
inline std::future<CompanionAnswer> sendCompanionRequest(int port, const std::string& target, httplib::Headers headers,
                                                         const std::string& sourceAddress = "") {
    // The async policy is required: a deferred task would never report ready, and companionGet
    // would wait out its whole limit. Everything is captured by copy, as the caller's arguments
    // may be gone before the request ends.
    return std::async(std::launch::async, [=] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(120, 0);
        if (!sourceAddress.empty()) client.set_interface(sourceAddress);
        auto result = client.Get(target.c_str(), headers);
        return result ? CompanionAnswer{result->status, result->body} : CompanionAnswer{-1, httplib::to_string(result.error())};
    });
}

// Sends and runs the main loop until the answer is in.
inline CompanionAnswer companionGet(int port, const std::string& target, httplib::Headers headers = companionControllerHeaders(),
                                    const std::string& sourceAddress = "") {
    auto answer = sendCompanionRequest(port, target, std::move(headers), sourceAddress);
    // Asking with a zero wait keeps the main thread free to run the handlers' work.
    EXPECT_TRUE(platform::dispatch::RunLoop::main().runUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
    // After a timeout this still blocks until the client finishes or gives up.
    return answer.get();
}

// One receiver around `player`, listening on 127.0.0.1 from construction on.
struct CompanionReceiver {
    CompanionReceiver(std::shared_ptr<VNKPlayer> thePlayer, const std::shared_ptr<VNKStorageController>& storage,
                      std::shared_ptr<VNKRemoteControlServerProvider> serverProvider = nullptr,
                      const std::string& identifier = "receiver-id")
        : player(std::move(thePlayer)) {
        auto schedulers = std::make_shared<VNKGCDSchedulerFactory>();
        auto appInfo = VNKAppInfo::initWithClientIdentifierProductNameProductVersion(identifier, "Vorn", "1.0");
        // One `controllers` object serves the router, the command handlers and the destructor,
        // which ends the subscriptions it finds there.
        generation = vn::make<VNKTimelineGenerationManager>();
        controllers = vn::make<VNKRemoteControllerManager>(
            generation, std::make_shared<VNKPlayerRemoteControllerTimelineGeneratorFactory>(player, appInfo));
        router = vn::make<VNKRemoteControlRouter>(schedulers, appInfo, controllers);
        router->registerCommandHandlers(VNKRemoteControlCommandHandlersForPlayer(schedulers, player, controllers, serverProvider));
        manager =
            vn::make<VNKPlayerManager>("Player", storage, serverProvider, router, std::vector<std::shared_ptr<VNKResourceController>>{},
                                       nullptr, player, nullptr, nullptr, nullptr);
        manager->setServiceAdvertizerSettings(settings);
        // The lambda holds the settings themselves rather than the receiver and reads them at each
        // call, so a flipped value counts from the next call on.
        publisher = vn::make<VNKResourcePublisher>(
            appInfo, localServer, player, [s = settings](const std::string& keyPath) { return s->objectForSettingWithKeyPath(keyPath); });
        VNKLocalPorts ports;
        // Port 0 lets the system choose, so receivers can run side by side; tests ask
        // server->port() for the real number.
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        server = VNKWebServer::create(appInfo, nullptr, ports);
        // Both handlers are added before the start, so the first request already finds them.
        server->addRequestHandler(manager->webRequestHandler());
        server->addRequestHandler(publisher);
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        platform::ErrorPtr error;
        EXPECT_TRUE(server->startWithOptions(options, &error));
    }
    ~CompanionReceiver() {
        // Stopped before the subscribers are removed, so that no request can add another
        // meanwhile.
        server->stop();
        for (auto& subscriber : controllers->allSubscribers())
            controllers->unsubscribeRemoteControllerWithIdentifier(subscriber->clientIdentifier());
        // The empty block waits its turn behind work already queued on the manager's scheduler;
        // the main queue is drained after it, for whatever that work posted there.
        manager->scheduler()->scheduleSync([] {});
        drainMainQueue();
    }
    // A copy would share the server, and its destructor would stop it for the original.
    CompanionReceiver(const CompanionReceiver&) = delete;
    CompanionReceiver& operator=(const CompanionReceiver&) = delete;

    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<VNKPlayer> player;
    // Stands for the media server the publisher is given; requests arrive at `server` instead.
    std::shared_ptr<FakeServer> localServer = FakeServer::withBaseURL("http://127.0.0.1:32400", "embedded-id");
    std::shared_ptr<VNKTimelineGenerationManager> generation;
    std::shared_ptr<VNKRemoteControllerManager> controllers;
    std::shared_ptr<VNKRemoteControlRouter> router;
    std::shared_ptr<VNKPlayerManager> manager;
    std::shared_ptr<VNKResourcePublisher> publisher;
    std::shared_ptr<VNKWebServer> server;
};

}  // namespace vorn::test
