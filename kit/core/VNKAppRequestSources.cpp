#include "kit/core/VNKAppRequestSources.h"

#include "kit/servers/VNKDeviceBase.h"

VNKAppRequestSources::VNKAppRequestSources(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKTokenManager> tokenManager,
                                           std::shared_ptr<VNKAccountControllerProvider> accounts)
    : appInfo_(std::move(appInfo)), tokenManager_(std::move(tokenManager)), accounts_(std::move(accounts)) {}

platform::foundation::Dictionary VNKAppRequestSources::HTTPHeaderDictionary() const {
    return appInfo_ ? appInfo_->HTTPHeaderDictionary() : platform::foundation::Dictionary();
}

platform::foundation::Dictionary VNKAppRequestSources::advertisingHTTPHeaderDictionary() const {
    return appInfo_ ? appInfo_->advertisingHTTPHeaderDictionary() : platform::foundation::Dictionary();
}

std::optional<std::string> VNKAppRequestSources::tokenForDevice(const VNKConnectionDevice& device, bool transient) const {
    auto owner = dynamic_cast<const VNKDeviceBase*>(&device);
    if (!tokenManager_ || !owner) return std::nullopt;
    return tokenManager_->tokenForDeviceWithDescriptorTransient(owner->deviceDescriptor(), transient);
}

std::optional<std::string> VNKAppRequestSources::currentAccountUserName() const {
    auto controller = accounts_ ? accounts_->accountController() : nullptr;
    auto account = controller ? controller->account() : nullptr;
    return account ? account->username : std::nullopt;
}
