#pragma once
// What every request serializer of the app adds to a request: the identity headers and the
// advertising headers of the app's identity, the token the token manager keeps for the device,
// and the signed-in user's name.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKTokenManager.h"

#include <memory>

class VNKAppRequestSources : public VNKHTTPRequestSerializerSources {
public:
    VNKAppRequestSources(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKTokenManager> tokenManager,
                         std::shared_ptr<VNKAccountControllerProvider> accounts);

    platform::foundation::Dictionary HTTPHeaderDictionary() const override;
    platform::foundation::Dictionary advertisingHTTPHeaderDictionary() const override;
    std::optional<std::string> tokenForDevice(const VNKConnectionDevice& device, bool transient) const override;
    std::optional<std::string> currentAccountUserName() const override;

private:
    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKTokenManager> tokenManager_;
    std::shared_ptr<VNKAccountControllerProvider> accounts_;
};
