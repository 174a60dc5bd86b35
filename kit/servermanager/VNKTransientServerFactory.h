#pragma once
// Finds or makes a transient server from what a caller was handed at run time. Runs on the
// caller's thread and waits for the server manager's and the transient manager's schedulers, so
// it must not be called on either.

#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKServerDevice;
class VNKServerManager;
class VNKTokenManager;
class VNKTransientResourceManager;

class VNKTransientServerProvider {
public:
    using ServerCompletion = std::function<void(const std::shared_ptr<VNKServerDevice>&)>;
    virtual ~VNKTransientServerProvider() = default;
    // The known transient server of that identifier as it is (the rest is not applied to it),
    // else a new one; the block gets nothing when none could be made.
    virtual void transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
        const std::string& identifier, const std::optional<std::string>& name, const std::string& host, const std::string& URI,
        int64_t port, bool secure, const std::optional<std::string>& token, ServerCompletion completion) = 0;
    // Lets go of the transient server of that identifier and of the token it was handed.
    virtual void forgetTransientServerWithIdentifier(const std::string& identifier) { (void)identifier; }
};

class VNKTransientServerFactory : public platform::runtime::Object, public VNKTransientServerProvider {
    VN_CLASS(VNKTransientServerFactory, Object)

public:
    VNKTransientServerFactory(std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNKTokenManager> tokenManager,
                              std::shared_ptr<VNKTransientResourceManager> transientResourceManager);

    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }
    const std::shared_ptr<VNKTokenManager>& tokenManager() const { return tokenManager_; }
    const std::shared_ptr<VNKTransientResourceManager>& resourceManager() const { return resourceManager_; }

    // The block runs on the caller's thread before this returns.
    void transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
        const std::string& identifier, const std::optional<std::string>& name, const std::string& host, const std::string& URI,
        int64_t port, bool secure, const std::optional<std::string>& token, ServerCompletion completion) override;
    // Waits as the above does.
    void forgetTransientServerWithIdentifier(const std::string& identifier) override;

private:
    std::shared_ptr<VNKServerDevice> transientServerWithIdentifier(const std::string& identifier) const;

    const std::shared_ptr<VNKServerManager> serverManager_;
    const std::shared_ptr<VNKTokenManager> tokenManager_;
    const std::shared_ptr<VNKTransientResourceManager> resourceManager_;
};
