#include "kit/servers/VNKEventSourceManager.h"

#include "kit/network/VNKURLRedaction.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKDeviceBase.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/JSON.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <limits>
#include <utility>

using platform::foundation::Value;

namespace {

// How long a stream that carried nothing must have stayed open for its end to start the retries
// again. Well under the shortest silence a channel's request allows (a quiet channel that times
// out is a working one), and far above the moment a server that refuses streams takes to end one.
constexpr double kSettledStreamSeconds = 5;

}  // namespace

bool VNKEventSourceJSONMessageHandler::processMessageData(const std::string& data) {
    Value object = platform::foundation::JSONObjectWithString(data);
    const auto* root = object.dictionary();
    if (!root) return false;
    const Value* member = root->find(eventName_);
    if (!member || !member->dictionary()) return false;
    if (processBlock_) processBlock_(*member->dictionary());
    return true;
}

VNKEventSourceManager::VNKEventSourceManager(std::shared_ptr<VNKAccountController> accountController, std::weak_ptr<VNKDevice> server)
    : accountController_(std::move(accountController)),
      server_(std::move(server)),
      retryController_(std::make_shared<VNKRetryController>("VNKEventSourceManager")) {
    retryController_->setMaximumNumberOfAttempts(std::numeric_limits<uint64_t>::max());
}

void VNKEventSourceManager::init() {
    auto self = std::static_pointer_cast<VNKEventSourceManager>(shared_from_this());
    std::weak_ptr<VNKEventSourceManager> weak = self;
    if (accountController_) accountController_->setDelegate(self);
    retryController_->setDelegate(self);
    // A manager made while the app runs in the background (woken for a fetch or a push) hears no
    // move into it: it starts from where the app is.
    if (auto application = platform::foundation::Application::sharedApplication()) {
        std::lock_guard g(mutex_);
        inBackground_ = application->applicationState() == platform::foundation::ApplicationState::Background;
    }
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto on = [&](const std::string& name, std::function<void(VNKEventSourceManager&)> step) {
        observations_.push_back(center->addObserver(name, nullptr, [weak, step](const platform::foundation::Notification&) {
            if (auto manager = weak.lock()) step(*manager);
        }));
    };
    on(platform::foundation::ApplicationDidEnterBackgroundNotification, [](VNKEventSourceManager& m) {
        {
            std::lock_guard g(m.mutex_);
            m.inBackground_ = true;
        }
        m.closeChannel();
    });
    on(platform::foundation::ApplicationWillEnterForegroundNotification, [](VNKEventSourceManager& m) {
        std::lock_guard g(m.mutex_);
        m.inBackground_ = false;
    });
    on(platform::foundation::ApplicationDidBecomeActiveNotification, [](VNKEventSourceManager& m) {
        {
            std::lock_guard g(m.mutex_);
            m.inBackground_ = false;
        }
        m.openChannelIfNeeded();
    });
    if (auto device = server()) {
        routeObservation_ = device->addObserverForKeyPath(
            "connectionRoute", platform::runtime::KeyValueObservingOptionNew,
            [weak](const platform::runtime::ObjectPtr&, const std::string&, const platform::foundation::Dictionary&) {
                auto manager = weak.lock();
                auto device = manager ? manager->server() : nullptr;
                if (!device) return;
                auto route = device->connectionRoute();
                // A channel on its way up keeps going; only a known route is worth a try.
                if (route != VNKConnectionRoute::Unknown && !manager->isOpen() && !manager->isConnecting()) manager->openChannelIfNeeded();
            });
    }
}

std::shared_ptr<VNKEventSourceManagerDelegate> VNKEventSourceManager::delegate() const {
    std::lock_guard g(mutex_);
    return delegate_.lock();
}

void VNKEventSourceManager::setDelegate(std::weak_ptr<VNKEventSourceManagerDelegate> delegate) {
    std::lock_guard g(mutex_);
    delegate_ = std::move(delegate);
}

std::vector<VNKEventSourceMessageHandlerPtr> VNKEventSourceManager::handlers() const {
    std::lock_guard g(mutex_);
    return handlers_;
}

platform::net::EventSourcePtr VNKEventSourceManager::eventSource() const {
    std::lock_guard g(mutex_);
    return eventSource_;
}

void VNKEventSourceManager::setStreamConfiguration(platform::net::URLSessionConfiguration configuration) {
    std::lock_guard g(mutex_);
    streamConfiguration_ = std::move(configuration);
}

bool VNKEventSourceManager::isOpen() const {
    auto source = eventSource();
    return source && source->isOpen();
}

bool VNKEventSourceManager::isConnecting() const {
    auto source = eventSource();
    return source && source->isConnecting();
}

bool VNKEventSourceManager::shouldOpenChannel() const {
    std::lock_guard g(mutex_);
    return accountController_ && accountController_->account() && delegate_.lock() && !inBackground_;
}

void VNKEventSourceManager::openChannelIfNeeded() {
    if (isOpen()) return;
    closeChannel();
    if (!shouldOpenChannel()) return;
    auto d = delegate();
    std::weak_ptr<VNKEventSourceManager> weak = std::static_pointer_cast<VNKEventSourceManager>(shared_from_this());
    const uint64_t generation = ++requestGeneration_;
    d->generateURLRequestForEventSourceManager(*this, [weak, generation](std::optional<platform::net::URLRequest> request) {
        auto manager = weak.lock();
        if (!manager || generation != manager->requestGeneration_) return;
        manager->closeChannel();
        // No request: no channel and no retry; the next trigger tries again.
        if (request && manager->shouldOpenChannel()) manager->startChannel(std::move(*request));
    });
}

void VNKEventSourceManager::startChannel(platform::net::URLRequest request) {
    // The stream trusts what the server's active connection trusts.
    std::weak_ptr<VNKDevice> weakServer = server_;
    auto trust = [weakServer](const platform::net::URLAuthenticationChallenge& challenge) {
        auto device = std::dynamic_pointer_cast<VNKDeviceBase>(weakServer.lock());
        auto connection = device ? std::dynamic_pointer_cast<VNKVornConnection>(device->activeConnection()) : nullptr;
        if (!connection) return platform::net::URLSessionTrustDecision{};
        return connection->validateTrustForAuthenticationChallenge(challenge);
    };
    auto source = [&] {
        std::lock_guard g(mutex_);
        if (!lastEventID_.empty() && !request.valueForHTTPHeaderField("Last-Event-ID"))
            request.setValueForHTTPHeaderField(lastEventID_, "Last-Event-ID");
        eventSource_ = platform::net::EventSource::create(std::move(request), streamConfiguration_, trust);
        streamOpenedAt_.reset();
        streamDelivered_ = false;
        return eventSource_;
    }();
    source->setDelegate(std::static_pointer_cast<VNKEventSourceManager>(shared_from_this()));
    source->open();
}

void VNKEventSourceManager::closeChannel() {
    platform::net::EventSourcePtr source;
    {
        std::lock_guard g(mutex_);
        source.swap(eventSource_);
    }
    if (source) source->close();
}

void VNKEventSourceManager::addMessageHandler(VNKEventSourceMessageHandlerPtr handler) {
    std::lock_guard g(mutex_);
    handlers_.push_back(std::move(handler));
}

void VNKEventSourceManager::removeMessageHandler(const VNKEventSourceMessageHandlerPtr& handler) {
    std::lock_guard g(mutex_);
    VNK_PARAMETER_ASSERT_TEXT(std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end(),
                              "[_handlers containsObject:handler]");
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void VNKEventSourceManager::accountControllerWillChangeAccount(VNKAccountController&) {
    ++requestGeneration_;
    closeChannel();
    // Another account's stream starts from its own beginning.
    std::lock_guard g(mutex_);
    lastEventID_.clear();
}

void VNKEventSourceManager::accountControllerDidChangeAccount(VNKAccountController&) { openChannelIfNeeded(); }

void VNKEventSourceManager::retryControllerAttemptNumber(VNKRetryController&, uint64_t) { openChannelIfNeeded(); }

std::string VNKEventSourceManager::serverDescription() const {
    auto device = server();
    auto descriptor = device ? device->descriptor() : nullptr;
    return descriptor ? descriptor->description() : std::string("(no server)");
}

void VNKEventSourceManager::eventSourceDidOpen(platform::net::EventSource& source) {
    {
        std::lock_guard g(mutex_);
        if (eventSource_.get() != &source) return;
        streamOpenedAt_ = platform::dispatch::Clock::shared()->monotonic();
    }
    VN_LOG_INFO("Channel connection to " + serverDescription() + " opened");
    // The count of attempts starts again only once the stream has proved itself (an event, or a
    // while open): a server that ends every stream at once would otherwise be asked again every
    // tenth of a second for as long as the app runs.
    auto retry = retryController_;
    platform::dispatch::DispatchQueue::main()->async([retry] { retry->cancelRetryTimer(); });
}

void VNKEventSourceManager::eventSourceDidClose(platform::net::EventSource&) {
    VN_LOG_INFO("Channel connection to " + serverDescription() + " closed");
    auto retry = retryController_;
    platform::dispatch::DispatchQueue::main()->async([retry] { retry->reset(); });
}

void VNKEventSourceManager::eventSourceDidFail(platform::net::EventSource& source, const platform::ErrorPtr& error) {
    bool settled = false;
    {
        // A report from a stream this manager already replaced is old news.
        std::lock_guard g(mutex_);
        if (eventSource_.get() != &source) return;
        settled = streamOpenedAt_ && !streamDelivered_ &&
                  platform::dispatch::Clock::seconds(platform::dispatch::Clock::shared()->monotonic() - *streamOpenedAt_) >=
                      kSettledStreamSeconds;
    }
    // The error names the channel's URL, whose query carries the account service's token.
    VN_LOG_ERROR("Channel connection to " + serverDescription() +
                 " failed with error: " + (error ? vnk_redactedURLString(error->description()) : "(none)"));
    auto retry = retryController_;
    platform::dispatch::DispatchQueue::main()->async([retry, settled] {
        if (settled) retry->reset();
        retry->handleFailure();
    });
}

void VNKEventSourceManager::eventSourceDidReceiveEvent(platform::net::EventSource& source, const platform::net::ServerSentEvent& event) {
    bool firstEvent = false;
    {
        // A replaced stream's position, or its payload, belongs to the account it was opened for.
        std::lock_guard g(mutex_);
        if (eventSource_.get() != &source) return;
        if (!event.lastEventID.empty()) lastEventID_ = event.lastEventID;
        firstEvent = !std::exchange(streamDelivered_, true);
    }
    if (firstEvent) {
        auto retry = retryController_;
        platform::dispatch::DispatchQueue::main()->async([retry] { retry->handleSuccess(); });
    }
    if (event.data.empty()) return;
    // Payloads can carry account and player details: only the name and size reach the log.
    VN_LOG_VERBOSE("Event received: " + event.event + " (" + std::to_string(event.data.size()) + " bytes)");
    for (const auto& handler : handlers()) handler->processMessageData(event.data);
}
