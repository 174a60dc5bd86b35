#pragma once
// The client profile the account service publishes for this platform: downloaded at start and
// on every return to the foreground, the last good copy kept in the user defaults so it is at
// hand at once on the next start, and read by key path.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::dispatch {
class DispatchQueue;
}
namespace platform::foundation {
class UserDefaults;
}

inline const std::string VNKRemoteConfigurationHelperErrorDomain = "VNKRemoteConfigurationHelperErrorDomain";
inline const std::string VNKProfileErrorDomain = "ProfileErrorDomain";
inline const std::string VNKRemoteProfileDidUpdateNotification = "VNKRemoteProfileDidUpdateNotification";
inline const std::string VNKRemoteProfileStorageProfileDictionaryKey = "VNKRemoteProfileStorageProfileDictionaryKey";
// The account service; tests point it at a loopback answerer.
inline const std::string VNKDefaultAccountServiceBaseURL = "https://accounts.vorn.tv";

using VNKRemoteConfigurationCompletion = std::function<void(platform::ErrorPtr)>;

class VNKRemoteConfigurationHelper {
public:
    // The body of a successful GET (status 200), else nothing and the error.
    static std::optional<platform::foundation::Data> dataWithContentsOfURL(const std::string& url, double timeoutSeconds,
                                                                           platform::ErrorPtr* outError);
};

class VNKRemoteProfileStorageProtocol {
public:
    virtual ~VNKRemoteProfileStorageProtocol() = default;
    virtual std::optional<platform::foundation::Dictionary> profileDictionary() const = 0;
    // False when the defaults cannot hold the value (it is then not stored).
    virtual bool setProfileDictionary(const std::optional<platform::foundation::Dictionary>& profile) = 0;
    virtual void synchronize() = 0;
};

class VNKRemoteProfileStorage : public VNKRemoteProfileStorageProtocol {
public:
    explicit VNKRemoteProfileStorage(std::shared_ptr<platform::foundation::UserDefaults> userDefaults)
        : userDefaults_(std::move(userDefaults)) {}
    std::optional<platform::foundation::Dictionary> profileDictionary() const override;
    bool setProfileDictionary(const std::optional<platform::foundation::Dictionary>& profile) override;
    void synchronize() override;

private:
    std::shared_ptr<platform::foundation::UserDefaults> userDefaults_;
};

class VNKRemoteProfile : public platform::runtime::Object {
    VN_CLASS(VNKRemoteProfile, Object)

    explicit VNKRemoteProfile(std::shared_ptr<VNKRemoteProfileStorageProtocol> storage);

    void clearProfile();
    void loadProfile();
    // False, with the profile unchanged, when the storage cannot hold it.
    bool updateProfileWithDictionary(const std::optional<platform::foundation::Dictionary>& profile);
    // Nil for a missing path and before the first load.
    platform::foundation::Value objectForKeyPath(const std::string& keyPath) const;

private:
    std::shared_ptr<VNKRemoteProfileStorageProtocol> remoteProfileStorage_;
    std::shared_ptr<platform::dispatch::DispatchQueue> remoteProfileQueue_;
    std::optional<platform::foundation::Dictionary> profileDictionary_;
};

class VNKRemoteProfileUpdater : public platform::runtime::Object {
    VN_CLASS(VNKRemoteProfileUpdater, Object)

    explicit VNKRemoteProfileUpdater(std::shared_ptr<VNKRemoteProfile> profile,
                                     std::string accountServiceBaseURL = VNKDefaultAccountServiceBaseURL)
        : remoteProfile_(std::move(profile)), baseURL_(std::move(accountServiceBaseURL)) {}

    void clearStoredProfile() { remoteProfile_->clearProfile(); }
    void loadStoredProfile() { remoteProfile_->loadProfile(); }
    bool updateProfileWithError(platform::ErrorPtr* outError) { return updateProfileWithTimeoutError(5.0, outError); }
    bool updateProfileWithTimeoutError(double timeoutSeconds, platform::ErrorPtr* outError);
    // Downloads on a background queue with 15 s; the completion runs on the main thread.
    void updateProfileWithCompletionHandler(VNKRemoteConfigurationCompletion completion);
    std::string profileURL() const { return baseURL_ + "/api/ios/profile"; }
    const std::shared_ptr<VNKRemoteProfile>& remoteProfile() const { return remoteProfile_; }

private:
    bool _updateProfileWithTimeoutError(double timeoutSeconds, platform::ErrorPtr* outError);

    std::shared_ptr<VNKRemoteProfile> remoteProfile_;
    std::string baseURL_;
    // Downloads overlap (one per return to the foreground); a profile is applied only when no
    // download started after it has applied its own.
    std::atomic<uint64_t> downloadsStarted_{0};
    std::mutex applyMutex_;
    uint64_t newestAppliedDownload_ = 0;
};

// Where the remote configuration itself would be kept; nothing reads or writes it yet.
class VNKRemoteConfigurationStorage {
public:
    explicit VNKRemoteConfigurationStorage(std::shared_ptr<platform::foundation::UserDefaults> userDefaults)
        : userDefaults_(std::move(userDefaults)) {}
    const std::shared_ptr<platform::foundation::UserDefaults>& userDefaults() const { return userDefaults_; }

private:
    std::shared_ptr<platform::foundation::UserDefaults> userDefaults_;
};

class VNKRemoteConfigurationManager : public platform::runtime::Object {
    VN_CLASS(VNKRemoteConfigurationManager, Object)

    explicit VNKRemoteConfigurationManager(std::shared_ptr<VNKRemoteProfileUpdater> updater) : remoteProfileUpdater_(std::move(updater)) {}
    VNKRemoteConfigurationManager(std::shared_ptr<VNKRemoteConfigurationStorage> storage, std::shared_ptr<VNKRemoteProfileUpdater> updater)
        : remoteConfigurationStorage_(std::move(storage)), remoteProfileUpdater_(std::move(updater)) {}
    const std::shared_ptr<VNKRemoteConfigurationStorage>& remoteConfigurationStorage() const { return remoteConfigurationStorage_; }
    const std::shared_ptr<VNKRemoteProfileUpdater>& remoteProfileUpdater() const { return remoteProfileUpdater_; }

    void startInBackground(bool background) { background ? startInBackground() : startInForeground(); }
    // Waits for the first return to the foreground, which loads the stored profile first.
    void startInBackground();
    // Loads the stored profile and downloads at once; observes the foreground afterwards.
    void startInForeground();
    void observeNotifications();
    bool isObservingNotifications() const { return observing_.load(); }
    void clearStoredRemoteConfiguration() { remoteProfileUpdater_->clearStoredProfile(); }
    void loadStoredRemoteConfiguration() { remoteProfileUpdater_->loadStoredProfile(); }
    // Blocks up to the 5-second time-out.
    bool updateRemoteConfigurationWithError(platform::ErrorPtr* outError);
    void updateRemoteConfigurationWithCompletionHandler(VNKRemoteConfigurationCompletion completion);

private:
    std::shared_ptr<VNKRemoteConfigurationStorage> remoteConfigurationStorage_;
    std::shared_ptr<VNKRemoteProfileUpdater> remoteProfileUpdater_;
    std::atomic<bool> observing_{false};
    // A background start loads nothing; the first return to the foreground loads the stored copy.
    std::atomic<bool> storedProfileWanted_{false};
};
