#pragma once
// The staged features the account service switches on for the signed-in account, as a list of
// feature UUIDs kept per account. Participants ask for one flag per known feature through their
// remote-feature assistant; the list also travels with every metrics event as its experiments.

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Object.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKCloud;

inline const std::string VNKRemoteFeatureManagerDidChangeNotification = "VNKRemoteFeatureManagerDidChangeNotification";
inline const std::string VNKApplicationDidFinishLaunchingNotification = platform::foundation::ApplicationDidFinishLaunchingNotification;
inline const std::string VNKEnabledFeatureUUIDsArchiveName = "EnabledFeatureUUIDs";

inline const std::string VNKFeatureUUIDFederatedAuth = "5d819d02-5d04-4116-8eec-f49def4e2d6f";
inline const std::string VNKFeatureUUIDPodcastsMediaProvider = "1841971c-6be5-40e6-a211-7e189d767a78";
inline const std::string VNKFeatureUUIDNewsMediaProvider = "8f94a403-5133-4241-9a94-1b78b07935c2";
inline const std::string VNKFeatureUUIDLiveTV = "de789b83-9c5e-4472-bccf-791c69e67500";
inline const std::string VNKFeatureUUIDPhotosV5 = "0a348865-4f87-46dc-8bb2-f37637975724";
inline const std::string VNKFeatureUUIDPhotosAlbumsOnTV = "3a2b0cb6-1519-4431-98e2-823c248c70eb";
inline const std::string VNKFeatureUUIDPhotosEditAlbums = "850f3d1e-3f38-44c1-9c0c-e3c9127b8b5a";
inline const std::string VNKFeatureUUIDItemClusters = "b58d7f28-7b4a-49bb-97a7-152645505f28";

class VNKRemoteFeatureManager : public platform::runtime::Object, public VNKStorageControllerDelegate {
    VN_CLASS(VNKRemoteFeatureManager, Object)

    VNKRemoteFeatureManager(std::shared_ptr<VNKCloud> cloud, std::shared_ptr<VNKStorageController> storageController)
        : cloud_(std::move(cloud)), storageController_(std::move(storageController)) {}
    // Becomes the storage controller's delegate, reads the stored list and observes the launch
    // and every return to the foreground.
    void init() override;

    std::vector<std::string> enabledFeatureUUIDs() const;
    void setEnabledFeatureUUIDs(std::vector<std::string> uuids);
    // Exact, case-sensitive comparison.
    bool hasEnabledFeatureWithUUID(const std::string& uuid) const;
    // Asks the account service now, every time.
    void updateEnabledFeaturesIfNeeded();
    void loadStoredData();
    std::vector<std::string> unarchiveStoredData() const;
    void storeData();
    void notifyChange();

    void storageControllerDidLoadUserData(VNKStorageController&) override;
    void storageControllerWillUnloadUserData(VNKStorageController&) override;

    // The answer of "/api/v2/features" as the account service sends it; true when it gave the list.
    bool handleFeaturesResponse(const platform::foundation::Value& responseObject, const platform::ErrorPtr& error);

private:
    const std::shared_ptr<VNKCloud> cloud_;
    const std::shared_ptr<VNKStorageController> storageController_;
    mutable std::mutex m_;
    std::vector<std::string> enabledFeatureUUIDs_;
    // Counts the unloads of user data, so an answer asked for before one is known to be stale.
    uint64_t userDataUnloads_ = 0;
    // Requests overlap (launch, account load, every return to the foreground); an answer is taken
    // only when no request sent after it has given its list.
    uint64_t requestsSent_ = 0;
    uint64_t newestAnsweredRequest_ = 0;
};

class VNKRemoteFeatureManagerAssistant : public VNKFeatureAssistant {
    VN_CLASS(VNKRemoteFeatureManagerAssistant, VNKFeatureAssistant)

    VNKRemoteFeatureManagerAssistant(const VNKParticipantPtr& participant, std::shared_ptr<VNKRemoteFeatureManager> manager)
        : VNKFeatureAssistant(participant), remoteFeatureManager_(std::move(manager)) {}

    std::vector<std::string> enabledFeatureUUIDs() const { return remoteFeatureManager_->enabledFeatureUUIDs(); }
    bool isFederatedAuthEnabled() const { return has(VNKFeatureUUIDFederatedAuth); }
    bool isPodcastsMediaProviderEnabled() const { return has(VNKFeatureUUIDPodcastsMediaProvider); }
    bool isNewsMediaProviderEnabled() const { return has(VNKFeatureUUIDNewsMediaProvider); }
    bool isLiveTVFeatureEnabled() const { return has(VNKFeatureUUIDLiveTV); }
    bool isPhotosV5Enabled() const { return has(VNKFeatureUUIDPhotosV5); }
    bool isPhotosAlbumsOnTVEnabled() const { return has(VNKFeatureUUIDPhotosAlbumsOnTV); }
    bool isPhotosEditAlbumsEnabled() const { return has(VNKFeatureUUIDPhotosEditAlbums); }
    bool isItemClustersFeatureEnabled() const { return has(VNKFeatureUUIDItemClusters); }
    bool isAnyVornTVMediaProviderEnabled() const { return isPodcastsMediaProviderEnabled() || isNewsMediaProviderEnabled(); }
    const std::shared_ptr<VNKRemoteFeatureManager>& remoteFeatureManager() const { return remoteFeatureManager_; }

private:
    bool has(const std::string& uuid) const { return remoteFeatureManager_ && remoteFeatureManager_->hasEnabledFeatureWithUUID(uuid); }
    std::shared_ptr<VNKRemoteFeatureManager> remoteFeatureManager_;
};

// A class takes the feature flags by deriving from this; each flag comes from its assistant.
class VNKRemoteFeatureManagerParticipant : public virtual VNKFeatureParticipant {
public:
    virtual std::vector<std::string> enabledFeatureUUIDs() {
        auto a = remoteFeatureAssistant();
        return a ? a->enabledFeatureUUIDs() : std::vector<std::string>{};
    }
    virtual bool isFederatedAuthEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isFederatedAuthEnabled); }
    virtual bool isPodcastsMediaProviderEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isPodcastsMediaProviderEnabled); }
    virtual bool isNewsMediaProviderEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isNewsMediaProviderEnabled); }
    virtual bool isLiveTVFeatureEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isLiveTVFeatureEnabled); }
    virtual bool isPhotosV5Enabled() { return flag(&VNKRemoteFeatureManagerAssistant::isPhotosV5Enabled); }
    virtual bool isPhotosAlbumsOnTVEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isPhotosAlbumsOnTVEnabled); }
    virtual bool isPhotosEditAlbumsEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isPhotosEditAlbumsEnabled); }
    virtual bool isAnyVornTVMediaProviderEnabled() { return flag(&VNKRemoteFeatureManagerAssistant::isAnyVornTVMediaProviderEnabled); }

protected:
    std::shared_ptr<VNKRemoteFeatureManagerAssistant> remoteFeatureAssistant() {
        return assistantOfKind<VNKRemoteFeatureManagerAssistant>();
    }

private:
    bool flag(bool (VNKRemoteFeatureManagerAssistant::*read)() const) {
        auto a = remoteFeatureAssistant();
        return a && ((*a).*read)();
    }
};
