// A player command as arbitrary bytes (its target, then a "Name: value" header a line), handed to the router as the web server
// or the account service's channel ("!" first) does, over this device's player. No crash or hang; timelines go to the sender only.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/Foundation/VNKAppInfo.h"
#include "kit/playback/engines/VNKTimelineGenerator.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "kit/remote/receiver/VNKRemoteControlCommandHandlers.h"
#include "kit/remote/receiver/VNKRemoteControllerManager.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/net/WebServer.h"
#include "platform/runtime/Idioms.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kSender = "127.0.0.1";

struct PlainQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

// Posts nothing: the address a subscription names is checked instead, since a controller chooses its port.
class CheckedSubscription : public VNKRemoteControllerSubscribeTimelineGenerator {
public:
    using VNKRemoteControllerSubscribeTimelineGenerator::VNKRemoteControllerSubscribeTimelineGenerator;
    void sendTimelines() override {
        auto url = timelinesURL();
        if (!url) return;
        // Schemes are read without regard to case.
        std::string start = url->substr(0, url->find("://") + 3);
        for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string rest = url->substr(start.size());
        const bool toSender = (start == "http://" || start == "https://") && rest.rfind(kSender + ":", 0) == 0;
        if (!toSender) abort();
    }
};

struct Generators : VNKRemoteControllerTimelineGeneratorFactory {
    Generators(std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppInfo> appInfo)
        : player(player), appInfo(appInfo), real(player, appInfo) {}
    std::shared_ptr<VNKRemoteControllerSubscribeTimelineGenerator> remoteControllerSubscribeTimelineGeneratorWithDescriptor(
        const std::shared_ptr<VNKRemoteControllerSubscriptionDescriptor>& descriptor) override {
        return std::make_shared<CheckedSubscription>(player, appInfo, descriptor);
    }
    std::shared_ptr<VNKRemoteControllerPollTimelineGenerator>
    remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(bool includeMetadata, const std::string& identifier,
                                                                                       const std::string& name, bool wait) override {
        return real.remoteControllerPollTimelineGeneratorShouldIncludeMetadataIdentifierNameShouldWait(includeMetadata, identifier, name,
                                                                                                       wait);
    }
    std::shared_ptr<VNKPlayer> player;
    std::shared_ptr<VNKAppInfo> appInfo;
    VNKPlayerRemoteControllerTimelineGeneratorFactory real;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::foundation::Dictionary;
    using platform::foundation::Value;
    vorn::fuzz::quietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    std::string target = input.substr(0, cut);
    // A target led by "!" comes as the account service's channel hands one on: without a sender address.
    std::optional<std::string> sender = kSender;
    if (!target.empty() && target.front() == '!') {
        target.erase(0, 1);
        sender.reset();
    }
    const size_t mark = target.find('?');
    platform::net::HTTPHeaderFields fields;
    while (cut != std::string::npos) {
        const size_t start = cut + 1;
        cut = input.find('\n', start);
        const std::string line = input.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) fields.setValueForField(line.substr(colon + 2), line.substr(0, colon));
    }
    // As the local web server's player route hands a request on: its "X-Vorn-" parameters become headers.
    auto request = VNKWebServer::sanitizedRequestWithClass(
        platform::net::WebServerRequestKind::Plain, "GET", "http://127.0.0.1:32500" + target, fields,
        platform::net::WebServerUnescape(target.substr(0, mark)),
        mark == std::string::npos ? platform::net::WebServerQuery() : platform::net::WebServerParseQuery(target.substr(mark + 1)));
    Dictionary query;
    for (const auto& [name, value] : request->query()) query.setObjectForKey(Value(value), name);
    Dictionary headers;
    for (const auto& [name, value] : request->headers().fields()) headers.setObjectForKey(Value(value), name);

    // This device's player as the app makes it, with no engine yet: what a controller meets before anything plays.
    auto appInfo = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("receiver-id", "Vorn", "1.0");
    PlainQueues queues;
    std::shared_ptr<VNKPlayer> player =
        VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("receiver-id", "Living Room"), nullptr,
                               vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
    auto controllers =
        vn::make<VNKRemoteControllerManager>(vn::make<VNKTimelineGenerationManager>(), std::make_shared<Generators>(player, appInfo));
    // Without schedulers every player call runs inline: a wait that the player never ends is over at once.
    auto router = vn::make<VNKRemoteControlRouter>(nullptr, appInfo, controllers);
    router->registerCommandHandlers(
        VNKRemoteControlCommandHandlersForPlayer(nullptr, player, controllers, vn::make<VNKRemoteControlServerProvider>()));
    VNKRemoteControlCommandResponse response;
    const bool handled = router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(
        VNKRemoteControlRouterUtils::pathComponents(request->path()), query, headers, sender, response);
    if (!handled && !response.error) abort();
    for (auto& subscriber : controllers->allSubscribers())
        controllers->unsubscribeRemoteControllerWithIdentifier(subscriber->clientIdentifier());
    return 0;
}
