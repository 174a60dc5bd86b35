#pragma once
// The camera roll as camera upload and the local web server see it: one fetch of the library,
// restricted to photos, videos or both and ordered by creation date, turned range by range into
// assets; requests for an asset's data and files through one export controller each; the
// library's state as a service code. The Photos authorization helper wraps the permission.

#include "kit/camera-upload/VNKAsset.h"
#include "kit/camera-upload/VNKAssetController.h"
#include "platform/base/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PhotoLibrary.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VNKAppVersionRecorder;
class VNKSettingsController;
class VNKPhotosAuthorizationHelper;

enum VNKCameraRollAssetsProcessorAssetType : int64_t {
    VNKCameraRollAssetsProcessorAssetTypePhoto = 1,
    VNKCameraRollAssetsProcessorAssetTypeVideo = 2,
};
enum VNKCameraRollAssetsProcessorOrder : int64_t {
    VNKCameraRollAssetsProcessorOrderOldestFirst = 0,
    VNKCameraRollAssetsProcessorOrderNewestFirst = 1,
};
enum VNKCameraRollAssetsProcessorScope : int64_t {
    VNKCameraRollAssetsProcessorScopeCameraRoll = 0,
    VNKCameraRollAssetsProcessorScopeAnySmartAlbum = 1,
};
// What the camera roll allows right now; the upload reports any code but 2000 as its error.
enum VNKCameraRollServiceCode : int64_t {
    VNKCameraRollServiceCodeReady = 2000,
    VNKCameraRollServiceCodeEmpty = 2001,
    VNKCameraRollServiceCodeDenied = 2002,
    VNKCameraRollServiceCodeRestricted = 2003,
};

// The kit's not-found index (the largest signed integer), which the upload engine looks for; the
// photo library's own is another value.
inline constexpr uint64_t VNKCameraRollNotFound = static_cast<uint64_t>(platform::NotFound);

struct VNKCameraRollRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const VNKCameraRollRange&) const = default;
};
// "{location, length}"
std::string VNKStringFromCameraRollRange(const VNKCameraRollRange& range);

class VNKPhotosAuthorizationHelperDelegate {
public:
    virtual ~VNKPhotosAuthorizationHelperDelegate() = default;
    virtual void photoAuthorizationHelperDidAuthorize(VNKPhotosAuthorizationHelper&) {}
};

class VNKPhotosAuthorizationHelper : public platform::runtime::Object {
    VN_CLASS(VNKPhotosAuthorizationHelper, Object)

public:
    // How long a background caller waits for the user to answer the prompt before it is told
    // "not authorized" for that call.
    static constexpr std::chrono::seconds kAuthorizationWaitBound{60};

    void setDelegate(std::weak_ptr<VNKPhotosAuthorizationHelperDelegate> delegate);
    std::shared_ptr<VNKPhotosAuthorizationHelperDelegate> delegate() const;

    // The library's status: 0 not determined, 1 restricted, 2 denied, 3 authorized.
    int64_t authorizationStatus() const;
    bool isAuthorized() const { return authorizationStatus() == 3; }
    // YES when authorized. Not determined: the user is asked; a background caller waits up to
    // the bound, the main thread never waits and hears the current status (a later grant still
    // tells the delegate).
    bool requestAuthorizationIfNecessary();

    void setAuthorizationWaitBound(std::chrono::milliseconds bound) { waitBound_ = bound; }

private:
    void tellDelegateOfGrant();
    mutable std::mutex m_;
    std::weak_ptr<VNKPhotosAuthorizationHelperDelegate> delegate_;
    std::chrono::milliseconds waitBound_ = kAuthorizationWaitBound;
};

class VNKAssetControllerProvider {
public:
    virtual ~VNKAssetControllerProvider() = default;
    virtual std::shared_ptr<VNKAssetController> assetControllerForAsset(const std::shared_ptr<VNKAsset>& asset) = 0;
};

// A new controller for every request.
class VNKDefaultAssetControllerProvider : public VNKAssetControllerProvider {
public:
    std::shared_ptr<VNKAssetController> assetControllerForAsset(const std::shared_ptr<VNKAsset>& asset) override {
        return VNKAssetController::createWithAsset(asset);
    }
};

class VNKCameraRollAssetsProcessor;

class VNKCameraRollAssetsProcessorDelegate {
public:
    virtual ~VNKCameraRollAssetsProcessorDelegate() = default;
    virtual void cameraRollAssetsProcessorPhotoLibraryDidUpdateWithDetails(
        VNKCameraRollAssetsProcessor&, const std::optional<platform::photos::FetchResultChangeDetails>&) {}
};

class VNKCameraRollAssetsProcessorProvider {
public:
    virtual ~VNKCameraRollAssetsProcessorProvider() = default;
    virtual std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithAssetType(int64_t assetType) = 0;
};

class VNKCameraRollAssetsProcessor : public platform::runtime::Object, public VNKPhotosAuthorizationHelperDelegate {
    VN_CLASS(VNKCameraRollAssetsProcessor, Object)

public:
    using Assets = std::vector<std::shared_ptr<VNKAsset>>;
    using RangeCompletion = std::function<void(std::optional<Assets>)>;
    using StopCheck = std::function<void(bool* stop)>;

    // The settings controller answers "cameraUpload.legacyLibraryWithServerSideTracking"; none
    // reads it as off.
    static std::shared_ptr<VNKCameraRollAssetsProcessor> create(int64_t assetType, std::shared_ptr<VNKAssetControllerProvider> provider,
                                                                std::shared_ptr<VNKAppVersionRecorder> recorder,
                                                                std::shared_ptr<VNKPhotosAuthorizationHelper> helper,
                                                                std::shared_ptr<VNKSettingsController> settings = nullptr);
    ~VNKCameraRollAssetsProcessor() override;

    void setDelegate(std::weak_ptr<VNKCameraRollAssetsProcessorDelegate> delegate);
    int64_t assetType() const;
    void setAssetType(int64_t type);
    int64_t order() const;
    void setOrder(int64_t order);
    int64_t scope() const;
    void setScope(int64_t scope);
    bool networkAccessAllowed() const;
    void setNetworkAccessAllowed(bool allowed);
    const std::shared_ptr<VNKPhotosAuthorizationHelper>& photosAuthorizationHelper() const { return helper_; }
    std::shared_ptr<platform::photos::PhotoLibrary> photoLibrary() const { return platform::photos::PhotoLibrary::shared(); }

    uint64_t assetCount() const;
    uint64_t totalNumberOfAssets();
    int64_t serviceCodeForCurrentEnvironment();
    static int64_t serviceCodeForAuthorizationStatus(int64_t status);
    uint64_t indexOfAsset(const VNKAsset& asset);

    // Not on the main thread. The completion runs on the enumeration queue (at once, with
    // nothing, when access is not granted).
    void processAssetsInRange(VNKCameraRollRange range, RangeCompletion completion, StopCheck stopEarlyCheck = nullptr);
    std::shared_ptr<VNKAsset> assetWithUniqueID(const std::string& uniqueID);
    platform::photos::AssetPtr systemAssetWithUniqueID(const std::string& uniqueID);
    std::shared_ptr<VNKAsset> createAssetFromSystemAsset(const platform::photos::AssetPtr& systemAsset);
    int64_t fileNameFormatForSystemAssetWithCreationDate(const std::optional<double>& creationDate);
    // Where the item stands among those taking its creation-date name (VNKAssetUtils).
    uint64_t creationDateNameRank(const platform::photos::Asset& systemAsset) const;

    void retrieveImageDataForAssetWithUniqueID(const std::string& uniqueID, const platform::graphics::Size& size,
                                               VNKAsset::DataCompletion completion);
    void retrieveVideoAssetURLWithUniqueID(
        const std::string& uniqueID,
        std::function<void(std::optional<std::string> fileURL, std::optional<std::string> mimeType)> completion);
    void loadFullDataForAsset(const std::shared_ptr<VNKAsset>& asset, std::function<void(double)> progress,
                              std::function<void()> completion);
    void retrieveFileURLForAssetFromByteOffset(const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                               std::function<void(std::optional<std::string>)> completion);
    void beginRequestForAsset(
        const std::shared_ptr<VNKAsset>& asset,
        const std::function<void(std::shared_ptr<VNKAssetController>, std::function<void()> finish)>& givenController);
    void cancelAssetRequests();
    void removeTemporaryFilesForAsset(const std::shared_ptr<VNKAsset>& asset);
    static void removeTemporaryFilesForAllAssets() { VNKAssetController::removeAllTemporaryFiles(); }
    size_t loadingAssetCount() const;

    std::set<platform::photos::MediaType> fetchMediaTypes() const;
    bool fetchSortAscending() const;
    int64_t systemAssetCollectionSubtype() const;
    void createNewFetchResults();
    void startLibraryMonitoring();
    void photoLibraryDidChange();
    void photoAuthorizationHelperDidAuthorize(VNKPhotosAuthorizationHelper& helper) override;

    // Shared, not copied: the upload asks for it at every step of its walk over the roll.
    std::shared_ptr<const platform::photos::FetchResult> fetchResults() const;

private:
    VNKCameraRollAssetsProcessor(int64_t assetType, std::shared_ptr<VNKAssetControllerProvider> provider,
                                 std::shared_ptr<VNKAppVersionRecorder> recorder, std::shared_ptr<VNKPhotosAuthorizationHelper> helper,
                                 std::shared_ptr<VNKSettingsController> settings);
    void start();
    std::shared_ptr<const platform::photos::FetchResult> fetch() const;
    void rebuildFetchResults();
    bool legacyLibraryWithServerSideTracking() const;
    // Asks for access when it is not determined yet; once granted, this processor is live.
    bool requestAuthorizationAndGoLive();

    std::shared_ptr<VNKAssetControllerProvider> provider_;
    std::shared_ptr<VNKAppVersionRecorder> recorder_;
    std::shared_ptr<VNKPhotosAuthorizationHelper> helper_;
    std::shared_ptr<VNKSettingsController> settings_;
    platform::dispatch::DispatchQueuePtr enumerationScheduler_;
    platform::dispatch::DispatchQueuePtr backgroundScheduler_;

    std::mutex rebuildMutex_;
    mutable std::mutex m_;
    std::weak_ptr<VNKCameraRollAssetsProcessorDelegate> delegate_;
    int64_t assetType_;
    int64_t order_ = VNKCameraRollAssetsProcessorOrderOldestFirst;
    int64_t scope_ = VNKCameraRollAssetsProcessorScopeCameraRoll;
    bool networkAccessAllowed_ = false;
    std::shared_ptr<const platform::photos::FetchResult> fetchResults_;
    int observerToken_ = 0;
    std::shared_ptr<platform::photos::PhotoLibrary> observedLibrary_;

    mutable std::mutex loadingMutex_;
    std::map<std::string, std::shared_ptr<VNKAssetController>> loadingAssetsMapping_;
};
