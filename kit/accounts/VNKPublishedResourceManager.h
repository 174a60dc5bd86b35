#pragma once
// The devices the account service lists for the signed-in account: its own servers and
// players, those shared with it and the cloud-synced server, each with the connections it
// published and the token the account must send to it. The list is kept per user scope under
// "PublishedResources", so a returning account sees its devices before the service answers.
// Tokens go to the token manager and never into a log line; a plain connection is made from a
// published secure one only when its certificate name lies in the service's own connection
// domain, so a token never rides a downgrade the service did not vouch for.

#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKDeviceInfo.h"
#include "kit/servers/VNKResourceManager.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/foundation/XMLDocument.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One "Connection" element of the resources list.
struct VNKPublishedConnectionRecord {
    std::optional<std::string> protocol;
    std::optional<std::string> address;
    int64_t port = 0;
    std::optional<std::string> URI;
    bool relay = false;

    static VNKPublishedConnectionRecord recordWithXMLElement(const platform::foundation::XMLElement& element);
};

// One "Device" element of the resources list.
struct VNKPublishedDeviceRecord {
    std::optional<std::string> identifier;
    std::optional<std::string> name;
    std::optional<std::string> product;
    std::optional<std::string> productVersion;
    std::optional<std::string> platform;
    std::optional<std::string> platformVersion;
    std::vector<std::string> provides;
    bool owned = false;
    int64_t ownerId = 0;
    std::optional<std::string> sourceTitle;
    std::optional<std::string> accessToken;
    bool httpsRequired = false;
    bool synced = false;
    bool presence = false;
    std::vector<VNKPublishedConnectionRecord> connections;

    static VNKPublishedDeviceRecord recordWithXMLElement(const platform::foundation::XMLElement& element);
    // Folds a later entry of the same device into this one: the connections of both, and the
    // owned entry's token and owner when only the later one is owned.
    void mergeRecord(const VNKPublishedDeviceRecord& other);
    int64_t attributes() const;
    VNKDeviceDescriptorPtr deviceDescriptorOfKind(VNKDeviceKind kind) const;
    // The connections the record's "Connection" elements give, in document order.
    // `connectionDomain` is the service's domain of certificate names (without leading dot).
    std::vector<VNKConnectionDescriptorPtr> connectionDescriptors(const std::string& connectionDomain) const;
};

class VNKPublishedResourceManager : public VNKResourceManager {
    VN_CLASS(VNKPublishedResourceManager, VNKResourceManager)

public:
    // The device's stored facts (the device component factory answers them).
    using DeviceInfoProvider = std::function<std::shared_ptr<VNKDeviceInfo>(const VNKDeviceDescriptorPtr&)>;

    // Loads the stored list of the current scope and drops this app's own player from it.
    // `ownIdentifier` is this installation's client identifier. A given scheduler replaces the
    // manager's own.
    static std::shared_ptr<VNKPublishedResourceManager> create(std::shared_ptr<VNKAccountController> accountController,
                                                               DeviceInfoProvider deviceInfoProvider,
                                                               std::shared_ptr<VNKStorageController> storageController,
                                                               std::shared_ptr<VNKTokenManager> tokenManager, std::string ownIdentifier,
                                                               std::shared_ptr<VNKSerialScheduler> scheduler = nullptr);

    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    const std::shared_ptr<VNKTokenManager>& tokenManager() const { return tokenManager_; }
    std::shared_ptr<VNKCloudDevice> cloud() const;
    void setCloud(std::shared_ptr<VNKCloudDevice> cloud);

    // Fetches the list unless signed out or a fetch is running; returns at once.
    void refresh() override;
    bool isRefreshing() const override { return refreshing_.load(); }

    void storageControllerWillUnloadUserData(VNKStorageController& controller) override;
    void storageControllerDidLoadUserData(VNKStorageController& controller) override;

    // Made through create(); public only for the two-phase construction.
    explicit VNKPublishedResourceManager(std::shared_ptr<VNKStorageController> storageController);

private:
    std::shared_ptr<VNKPublishedResourceManager> publishedSelf() {
        return std::static_pointer_cast<VNKPublishedResourceManager>(shared_from_this());
    }
    void fetch();
    void applyList(const platform::foundation::XMLElement& root);
    void applyRecordToDescriptor(const VNKPublishedDeviceRecord& record, const VNKDeviceDescriptorPtr& device,
                                 const std::shared_ptr<VNKAccount>& account);

    std::shared_ptr<VNKAccountController> accountController_;
    DeviceInfoProvider deviceInfoProvider_;
    std::shared_ptr<VNKTokenManager> tokenManager_;
    std::string ownIdentifier_;
    mutable std::mutex cloudMutex_;
    std::shared_ptr<VNKCloudDevice> cloud_;
    std::atomic<bool> refreshing_{false};
    // Moves on when the user's data unloads; touched only on the scheduler.
    uint64_t generation_ = 0;
};
