#include "kit/servermanager/VNKTransientServerFactory.h"

#include "kit/servermanager/VNKServerManager.h"
#include "kit/servermanager/VNKTransientResourceManager.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

VNKTransientServerFactory::VNKTransientServerFactory(std::shared_ptr<VNKServerManager> serverManager,
                                                     std::shared_ptr<VNKTokenManager> tokenManager,
                                                     std::shared_ptr<VNKTransientResourceManager> transientResourceManager)
    : serverManager_(std::move(serverManager)),
      tokenManager_(std::move(tokenManager)),
      resourceManager_(std::move(transientResourceManager)) {}

std::shared_ptr<VNKServerDevice> VNKTransientServerFactory::transientServerWithIdentifier(const std::string& identifier) const {
    if (!serverManager_) return nullptr;
    return std::dynamic_pointer_cast<VNKServerDevice>(serverManager_->deviceWithIdentifierTransient(identifier, true));
}

void VNKTransientServerFactory::transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
    const std::string& identifier, const std::optional<std::string>& name, const std::string& host, const std::string& URI, int64_t port,
    bool secure, const std::optional<std::string>& token, ServerCompletion completion) {
    // A known server keeps the host it was made with. The token is the latest one named: a later
    // command may come from another user, or with a fresh token for one that has expired, and
    // must not be carried out with the first one's.
    if (auto known = transientServerWithIdentifier(identifier)) {
        auto descriptor = known->deviceDescriptor();
        if (token && tokenManager_ && descriptor && tokenManager_->tokenForDeviceWithDescriptorTransient(descriptor, true) != token &&
            !tokenManager_->setTokenForDeviceWithDescriptorTransient(token, descriptor, true)) {
            VN_LOG_ERROR("Unable to store the token of transient server " + identifier);
            if (completion) completion(nullptr);
            return;
        }
        if (completion) completion(known);
        return;
    }
    auto device = std::make_shared<VNKDeviceDescriptor>(identifier, name && !name->empty() ? *name : identifier, VNKDeviceKind::Server,
                                                        VNKDeviceType::Standard, 0);
    auto connection = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Transient, VNKConnectionMethod::Direct,
                                                      VNKConnectionAvailability::Any, host, port,
                                                      URI.empty() ? std::nullopt : std::optional(URI), secure);
    // A server made without the token it was named with would be refused everything it is asked.
    if (token && tokenManager_ && !tokenManager_->setTokenForDeviceWithDescriptorTransient(token, device, true)) {
        VN_LOG_ERROR("Unable to store the token of transient server " + identifier);
        if (completion) completion(nullptr);
        return;
    }
    std::shared_ptr<VNKServerDevice> server;
    if (resourceManager_)
        resourceManager_->registerTransientResourceWithDeviceDescriptorConnectionDescriptorCompletionHandler(
            device, connection, [&] { server = transientServerWithIdentifier(identifier); });
    VNK_ASSERT(server, "Registering a transient resource should create a corresponding server object");
    // Called here rather than inside the registration, so the caller's block never runs on the
    // transient manager's scheduler.
    if (completion) completion(server);
}

void VNKTransientServerFactory::forgetTransientServerWithIdentifier(const std::string& identifier) {
    auto server = transientServerWithIdentifier(identifier);
    auto descriptor = server ? server->deviceDescriptor() : nullptr;
    if (!descriptor) return;
    if (resourceManager_) resourceManager_->unregisterTransientResourceWithDeviceDescriptor(descriptor);
    if (tokenManager_ && tokenManager_->tokenForDeviceWithDescriptorTransient(descriptor, true))
        tokenManager_->setTokenForDeviceWithDescriptorTransient(std::nullopt, descriptor, true);
}
