#include "kit/accounts/VNKConnectionPublisher.h"

#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

const std::vector<std::string>& VNKConnectionPublisher::publishingSettingKeyPaths() {
    static const std::vector<std::string> keyPaths{"localPlayer.allowRemoteControl", "localServer.shareLocalAssets",
                                                   "localServer.shareSyncedContent"};
    return keyPaths;
}

std::shared_ptr<VNKConnectionPublisher> VNKConnectionPublisher::create(std::shared_ptr<VNKAccountController> accountController) {
    auto publisher = std::make_shared<VNKConnectionPublisher>(std::move(accountController));
    if (publisher->accountController_) publisher->accountController_->setDelegate(publisher);
    std::weak_ptr<VNKConnectionPublisher> weak = publisher;
    publisher->observations_.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationDidBecomeActiveNotification, nullptr, [weak](const auto&) {
            if (auto self = weak.lock()) self->publishConnection();
        }));
    // Changes made anywhere else, never at registration; a switch of user is a change of account,
    // which publishes already.
    publisher->observeSettingsWithKeyPaths(
        publishingSettingKeyPaths(), VNKSettingsObservingOptionOtherChanges,
        [weak](const std::string&, const platform::foundation::Value&, const platform::foundation::Value&) {
            if (auto self = weak.lock()) self->publishConnection();
        });
    return publisher;
}

std::shared_ptr<VNKCloudDevice> VNKConnectionPublisher::cloud() const {
    VNK_ASSERT(cloud_ != nullptr, "Cloud is not set yet");
    return cloud_;
}

void VNKConnectionPublisher::publishConnection() {
    if (!accountController_ || !accountController_->account()) {
        VN_LOG_VERBOSE("Not signed in, not publishing connections…");
        return;
    }
    auto delegate = this->delegate();
    auto URI = delegate ? delegate->connectionURIForPublisher(*this) : std::nullopt;
    if (!URI) {
        VN_LOG_ERROR("No connections to publish");
        return;
    }
    auto clientIdentifier = delegate->clientIdentifierForConnectionPublisher(*this);
    VNK_PARAMETER_ASSERT_TEXT(clientIdentifier.has_value(), "clientIdentifier");
    auto cloud = this->cloud();
    if (!cloud) return;
    platform::foundation::Dictionary parameters{{"Connection[][uri]", platform::foundation::Value(*URI)}};
    cloud->PUT("/devices/" + clientIdentifier.value_or(""), std::move(parameters),
               [URI](const VNKNetworkTaskPtr& task, const VNKResponseObject&, const platform::ErrorPtr& error) {
                   auto response = task ? task->response() : std::nullopt;
                   int64_t status = response ? response->statusCode : 0;
                   if (error || status != 200) {
                       VN_LOG_ERROR("Couldn't publish connection " + *URI + ": " + std::to_string(status) + " - " +
                                    (error ? error->description() : std::string("(null)")));
                       return;
                   }
                   VN_LOG_INFO("Connection published: " + *URI);
               });
}
