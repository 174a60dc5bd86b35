#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"

#include "kit/Foundation/VNKAppVersionRecorder.h"
#include "kit/Foundation/VNKDates.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/Settings/VNKSettingsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <condition_variable>
#include <limits>

using platform::photos::AssetPtr;
using platform::photos::AuthorizationStatus;
using platform::photos::MediaType;

namespace {

bool onMainThread() { return platform::dispatch::RunLoop::main().isCurrent(); }

void assertNotOnMainThread() {
    if (onMainThread()) VN_LOG_ERROR("[NSThread isMainThread] == NO");
}

}  // namespace

std::string VNKStringFromCameraRollRange(const VNKCameraRollRange& range) {
    return "{" + std::to_string(range.location) + ", " + std::to_string(range.length) + "}";
}

// MARK: - Authorization

void VNKPhotosAuthorizationHelper::setDelegate(std::weak_ptr<VNKPhotosAuthorizationHelperDelegate> delegate) {
    std::lock_guard lock(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VNKPhotosAuthorizationHelperDelegate> VNKPhotosAuthorizationHelper::delegate() const {
    std::lock_guard lock(m_);
    return delegate_.lock();
}

int64_t VNKPhotosAuthorizationHelper::authorizationStatus() const {
    return static_cast<int64_t>(platform::photos::PhotoLibrary::shared()->authorizationStatus());
}

void VNKPhotosAuthorizationHelper::tellDelegateOfGrant() {
    if (auto d = delegate()) d->photoAuthorizationHelperDidAuthorize(*this);
}

bool VNKPhotosAuthorizationHelper::requestAuthorizationIfNecessary() {
    auto status = authorizationStatus();
    if (status == 3) return true;
    if (status != 0) return false;

    auto self = std::static_pointer_cast<VNKPhotosAuthorizationHelper>(shared_from_this());
    if (onMainThread()) {
        // The main thread never waits for the user: it hears "not yet", and a grant that comes
        // later still makes the delegate's fetch.
        platform::photos::PhotoLibrary::shared()->requestAuthorization([self](AuthorizationStatus answer) {
            if (answer == AuthorizationStatus::Authorized) self->tellDelegateOfGrant();
        });
        return false;
    }
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        std::optional<AuthorizationStatus> answer;
    };
    auto wait = std::make_shared<Wait>();
    platform::photos::PhotoLibrary::shared()->requestAuthorization([wait](AuthorizationStatus answer) {
        std::lock_guard lock(wait->m);
        wait->answer = answer;
        wait->cv.notify_all();
    });
    std::optional<AuthorizationStatus> answer;
    {
        std::unique_lock lock(wait->m);
        wait->cv.wait_for(lock, waitBound_, [&] { return wait->answer.has_value(); });
        answer = wait->answer;
    }
    if (!answer) {
        VN_LOG_WARNING("No answer to the Photos permission request in time; treating the camera roll as not authorized.");
        return false;
    }
    if (*answer != AuthorizationStatus::Authorized) return false;
    tellDelegateOfGrant();
    return true;
}

// MARK: - Processor

std::shared_ptr<VNKCameraRollAssetsProcessor> VNKCameraRollAssetsProcessor::create(int64_t assetType,
                                                                                   std::shared_ptr<VNKAssetControllerProvider> provider,
                                                                                   std::shared_ptr<VNKAppVersionRecorder> recorder,
                                                                                   std::shared_ptr<VNKPhotosAuthorizationHelper> helper,
                                                                                   std::shared_ptr<VNKSettingsController> settings) {
    auto processor = std::shared_ptr<VNKCameraRollAssetsProcessor>(
        new VNKCameraRollAssetsProcessor(assetType, std::move(provider), std::move(recorder), std::move(helper), std::move(settings)));
    processor->start();
    return processor;
}

VNKCameraRollAssetsProcessor::VNKCameraRollAssetsProcessor(int64_t assetType, std::shared_ptr<VNKAssetControllerProvider> provider,
                                                           std::shared_ptr<VNKAppVersionRecorder> recorder,
                                                           std::shared_ptr<VNKPhotosAuthorizationHelper> helper,
                                                           std::shared_ptr<VNKSettingsController> settings)
    : provider_(std::move(provider)),
      recorder_(std::move(recorder)),
      helper_(helper ? std::move(helper) : std::make_shared<VNKPhotosAuthorizationHelper>()),
      settings_(std::move(settings)),
      enumerationScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKCameraRollAssetsProcessor.enumeration")),
      backgroundScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKCameraRollAssetsProcessor.background")),
      assetType_(assetType) {
    if (!provider_) provider_ = std::make_shared<VNKDefaultAssetControllerProvider>();
}

void VNKCameraRollAssetsProcessor::start() {
    // A later processor replaces an earlier one as the shared helper's delegate.
    helper_->setDelegate(std::static_pointer_cast<VNKCameraRollAssetsProcessor>(shared_from_this()));
    if (!helper_->isAuthorized()) return;
    createNewFetchResults();
    startLibraryMonitoring();
}

VNKCameraRollAssetsProcessor::~VNKCameraRollAssetsProcessor() {
    if (observedLibrary_) observedLibrary_->removeChangeObserver(observerToken_);
    cancelAssetRequests();
}

void VNKCameraRollAssetsProcessor::setDelegate(std::weak_ptr<VNKCameraRollAssetsProcessorDelegate> delegate) {
    std::lock_guard lock(m_);
    delegate_ = std::move(delegate);
}

int64_t VNKCameraRollAssetsProcessor::assetType() const {
    std::lock_guard lock(m_);
    return assetType_;
}
int64_t VNKCameraRollAssetsProcessor::order() const {
    std::lock_guard lock(m_);
    return order_;
}
int64_t VNKCameraRollAssetsProcessor::scope() const {
    std::lock_guard lock(m_);
    return scope_;
}
bool VNKCameraRollAssetsProcessor::networkAccessAllowed() const {
    std::lock_guard lock(m_);
    return networkAccessAllowed_;
}
void VNKCameraRollAssetsProcessor::setNetworkAccessAllowed(bool allowed) {
    std::lock_guard lock(m_);
    networkAccessAllowed_ = allowed;
}

// A new value of type, order or scope is a new fetch, made at once while access is granted.
#define VNK_PROCESSOR_SETTER(setter, field) \
    void VNKCameraRollAssetsProcessor::setter(int64_t value) { \
        { \
            std::lock_guard lock(m_); \
            if (field == value) return; \
            field = value; \
        } \
        if (helper_->isAuthorized()) createNewFetchResults(); \
    }
VNK_PROCESSOR_SETTER(setAssetType, assetType_)
VNK_PROCESSOR_SETTER(setOrder, order_)
VNK_PROCESSOR_SETTER(setScope, scope_)
#undef VNK_PROCESSOR_SETTER

std::shared_ptr<const platform::photos::FetchResult> VNKCameraRollAssetsProcessor::fetchResults() const {
    std::lock_guard lock(m_);
    return fetchResults_;
}

uint64_t VNKCameraRollAssetsProcessor::assetCount() const {
    auto results = fetchResults();
    if (!results) {
        VN_LOG_ERROR("self.fetchResults");
        return 0;
    }
    return results->count();
}

bool VNKCameraRollAssetsProcessor::requestAuthorizationAndGoLive() {
    if (!helper_->requestAuthorizationIfNecessary()) return false;
    // The helper tells only its delegate, the processor made last, of a grant; every other one
    // that learns of it here fetches the roll and follows its changes now.
    if (!fetchResults()) {
        createNewFetchResults();
        startLibraryMonitoring();
    }
    return true;
}

uint64_t VNKCameraRollAssetsProcessor::totalNumberOfAssets() { return requestAuthorizationAndGoLive() ? assetCount() : 0; }

int64_t VNKCameraRollAssetsProcessor::serviceCodeForCurrentEnvironment() {
    if (requestAuthorizationAndGoLive()) return assetCount() != 0 ? VNKCameraRollServiceCodeReady : VNKCameraRollServiceCodeEmpty;
    return serviceCodeForAuthorizationStatus(helper_->authorizationStatus());
}

int64_t VNKCameraRollAssetsProcessor::serviceCodeForAuthorizationStatus(int64_t status) {
    switch (status) {
        case 3: return VNKCameraRollServiceCodeReady;
        case 2: return VNKCameraRollServiceCodeDenied;
        // Still undetermined only when the user left the prompt unanswered past the wait, or the
        // main thread did not wait: not allowed, for now.
        case 0: return VNKCameraRollServiceCodeDenied;
        default: return VNKCameraRollServiceCodeRestricted;
    }
}

uint64_t VNKCameraRollAssetsProcessor::indexOfAsset(const VNKAsset& asset) {
    if (asset.uniqueID().empty()) return VNKCameraRollNotFound;
    auto system = systemAssetWithUniqueID(asset.uniqueID());
    auto results = fetchResults();
    if (!system || !results) return VNKCameraRollNotFound;
    auto index = results->indexOfIdentifier(system->localIdentifier);
    return index == platform::photos::NotFound ? VNKCameraRollNotFound : index;
}

std::set<MediaType> VNKCameraRollAssetsProcessor::fetchMediaTypes() const {
    auto type = assetType();
    std::set<MediaType> types;
    if (type & VNKCameraRollAssetsProcessorAssetTypePhoto) types.insert(MediaType::Image);
    if (type & VNKCameraRollAssetsProcessorAssetTypeVideo) types.insert(MediaType::Video);
    // No bit: no media-type filter.
    if (types.empty()) types = {MediaType::Unknown, MediaType::Image, MediaType::Video, MediaType::Audio};
    return types;
}

bool VNKCameraRollAssetsProcessor::fetchSortAscending() const {
    auto o = order();
    if (o != VNKCameraRollAssetsProcessorOrderOldestFirst && o != VNKCameraRollAssetsProcessorOrderNewestFirst)
        VN_LOG_ERROR("Unreachable code");
    return o != VNKCameraRollAssetsProcessorOrderNewestFirst;
}

int64_t VNKCameraRollAssetsProcessor::systemAssetCollectionSubtype() const {
    switch (scope()) {
        case VNKCameraRollAssetsProcessorScopeCameraRoll: return 209;
        case VNKCameraRollAssetsProcessorScopeAnySmartAlbum: return std::numeric_limits<int64_t>::max();
        default: VN_LOG_ERROR("Unreachable code"); return 209;
    }
}

std::shared_ptr<const platform::photos::FetchResult> VNKCameraRollAssetsProcessor::fetch() const {
    // The folder library keeps one smart album, the user's library, which both scopes find.
    systemAssetCollectionSubtype();
    return std::make_shared<const platform::photos::FetchResult>(photoLibrary()->fetchAssets(fetchMediaTypes(), fetchSortAscending()));
}

void VNKCameraRollAssetsProcessor::createNewFetchResults() {
    if (!helper_->isAuthorized()) VN_LOG_ERROR("[self.photosAuthorizationHelper isAuthorized]");
    rebuildFetchResults();
}

void VNKCameraRollAssetsProcessor::rebuildFetchResults() {
    // A library change and a new type, order or scope rebuild the fetch on different threads: one
    // at a time, so the last rebuild, which read the latest kinds and library, is the one kept.
    std::lock_guard rebuilding(rebuildMutex_);
    auto results = fetch();
    std::lock_guard lock(m_);
    fetchResults_ = std::move(results);
}

void VNKCameraRollAssetsProcessor::startLibraryMonitoring() {
    auto library = photoLibrary();
    std::weak_ptr<VNKCameraRollAssetsProcessor> weak = std::static_pointer_cast<VNKCameraRollAssetsProcessor>(shared_from_this());
    std::lock_guard lock(m_);
    if (observedLibrary_) return;
    observedLibrary_ = library;
    observerToken_ = library->addChangeObserver([weak] {
        if (auto strong = weak.lock()) strong->photoLibraryDidChange();
    });
}

void VNKCameraRollAssetsProcessor::photoLibraryDidChange() {
    if (!helper_->isAuthorized()) VN_LOG_ERROR("[self.photosAuthorizationHelper isAuthorized]");
    auto before = fetchResults();
    auto after = fetch();
    std::optional<platform::photos::FetchResultChangeDetails> details;
    if (before && after) details = platform::photos::changeDetailsForFetchResult(*before, *after);
    std::shared_ptr<VNKCameraRollAssetsProcessorDelegate> delegate;
    {
        std::lock_guard lock(m_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->cameraRollAssetsProcessorPhotoLibraryDidUpdateWithDetails(*this, details);
    // Made again rather than taking the fetch of the details: the kinds fetched may have changed
    // since it was made.
    rebuildFetchResults();
}

void VNKCameraRollAssetsProcessor::photoAuthorizationHelperDidAuthorize(VNKPhotosAuthorizationHelper&) {
    createNewFetchResults();
    startLibraryMonitoring();
}

void VNKCameraRollAssetsProcessor::processAssetsInRange(VNKCameraRollRange range, RangeCompletion completion, StopCheck stopEarlyCheck) {
    assertNotOnMainThread();
    if (!requestAuthorizationAndGoLive()) {
        completion(std::nullopt);
        return;
    }
    auto results = fetchResults();
    if (!results) results = std::make_shared<const platform::photos::FetchResult>();
    uint64_t count = results->count();
    if (count == 0) VN_LOG_ERROR("self.assetCount > 0");
    if (range.location > count) {
        range = {count, 0};
        VN_LOG_DEBUG("Range location exceeded bounds, changed to: " + VNKStringFromCameraRollRange(range));
    } else if (range.location + range.length > count || range.location + range.length < range.location) {
        range.length = count - range.location;
        VN_LOG_DEBUG("Range length exceeded of bounds, changed to: " + VNKStringFromCameraRollRange(range));
    }
    std::vector<AssetPtr> items(results->assets().begin() + static_cast<std::ptrdiff_t>(range.location),
                                results->assets().begin() + static_cast<std::ptrdiff_t>(range.location + range.length));
    auto self = std::static_pointer_cast<VNKCameraRollAssetsProcessor>(shared_from_this());
    enumerationScheduler_->async([self, items = std::move(items), completion = std::move(completion), stopEarlyCheck] {
        std::optional<Assets> assets = Assets();
        for (const auto& item : items) {
            bool stop = false;
            self->backgroundScheduler_->sync([&] {
                if (stopEarlyCheck) stopEarlyCheck(&stop);
            });
            if (stop) {
                VN_LOG_DEBUG("Stopping PHAsset enumeration early.");
                assets.reset();
                break;
            }
            std::shared_ptr<VNKAsset> asset;
            self->backgroundScheduler_->sync([&] { asset = self->createAssetFromSystemAsset(item); });
            if (!asset) continue;
            bool known = std::any_of(assets->begin(), assets->end(), [&](const auto& a) { return a->isEqualToAsset(*asset); });
            if (!known) assets->push_back(std::move(asset));
        }
        completion(std::move(assets));
    });
}

std::shared_ptr<VNKAsset> VNKCameraRollAssetsProcessor::assetWithUniqueID(const std::string& uniqueID) {
    assertNotOnMainThread();
    return createAssetFromSystemAsset(systemAssetWithUniqueID(uniqueID));
}

AssetPtr VNKCameraRollAssetsProcessor::systemAssetWithUniqueID(const std::string& uniqueID) {
    assertNotOnMainThread();
    if (!helper_->requestAuthorizationIfNecessary()) {
        VN_LOG_WARNING("Not yet authorized.");
        return nullptr;
    }
    // Only items of the enabled media types are found.
    auto found = photoLibrary()->fetchAssetsWithLocalIdentifiers({uniqueID});
    auto types = fetchMediaTypes();
    for (const auto& item : found.assets())
        if (types.count(item->mediaType)) return item;
    return nullptr;
}

std::shared_ptr<VNKAsset> VNKCameraRollAssetsProcessor::createAssetFromSystemAsset(const AssetPtr& systemAsset) {
    assertNotOnMainThread();
    if (!systemAsset || (systemAsset->mediaType != MediaType::Image && systemAsset->mediaType != MediaType::Video)) {
        VN_LOG_ERROR("Unreachable code");
        return nullptr;
    }
    // Made on the calling thread: an asset touches nothing of the main thread, and a hop there
    // while a reader on the main thread waits for this queue would never return.
    const int64_t format = fileNameFormatForSystemAssetWithCreationDate(systemAsset->creationDate);
    const uint64_t rank = format == VNKAssetFileNameFormatCreationDate ? creationDateNameRank(*systemAsset) : 0;
    return VNKAsset::assetWithSystemAsset(systemAsset, format, rank);
}

uint64_t VNKCameraRollAssetsProcessor::creationDateNameRank(const platform::photos::Asset& systemAsset) const {
    // The rank counts items of the asset's own kind only, which any fetch that holds the asset
    // holds all of; the decoding of a stored asset ranks it among the same items.
    if (auto results = fetchResults()) {
        auto index = results->indexOfIdentifier(systemAsset.localIdentifier);
        if (index != platform::photos::NotFound) return VNKAssetUtils::creationDateNameRank(*results, index);
    }
    auto ofItsKind = photoLibrary()->fetchAssets({systemAsset.mediaType});
    return VNKAssetUtils::creationDateNameRank(ofItsKind, ofItsKind.indexOfIdentifier(systemAsset.localIdentifier));
}

bool VNKCameraRollAssetsProcessor::legacyLibraryWithServerSideTracking() const {
    return settings_ && settings_->objectForSettingWithKeyPath("cameraUpload.legacyLibraryWithServerSideTracking").boolValue();
}

int64_t VNKCameraRollAssetsProcessor::fileNameFormatForSystemAssetWithCreationDate(const std::optional<double>& creationDate) {
    if (!legacyLibraryWithServerSideTracking()) return VNKAssetFileNameFormatCreationDate;
    static std::mutex restrictorMutex;
    static std::shared_ptr<VNKDateRestrictor> restrictor;
    std::shared_ptr<VNKDateRestrictor> current;
    {
        std::lock_guard lock(restrictorMutex);
        if (!restrictor) {
            // Items from before the first run of the release nearest to 4.6 were uploaded under
            // their own names, and the server still knows them by those.
            platform::foundation::Date reference;
            if (recorder_)
                if (auto version = recorder_->recordedVersionClosestToVersion(VNKVersion::versionWithString("4.6")))
                    if (auto date = recorder_->dateOfUpdateForVersion(*version)) reference = *date;
            restrictor = VNKDateRestrictor::restrictorWithReferenceDate(reference);
        }
        current = restrictor;
    }
    platform::foundation::Date created(creationDate.value_or(0));
    return current->shouldRestrictForDate(created) ? VNKAssetFileNameFormatOriginal : VNKAssetFileNameFormatCreationDate;
}

// MARK: - Requests

void VNKCameraRollAssetsProcessor::beginRequestForAsset(
    const std::shared_ptr<VNKAsset>& asset,
    const std::function<void(std::shared_ptr<VNKAssetController>, std::function<void()> finish)>& givenController) {
    if (!asset || asset->uniqueID().empty()) {
        VN_LOG_ERROR("asset.uniqueID");
        return;
    }
    auto controller = provider_->assetControllerForAsset(asset);
    if (!controller) return;
    controller->setNetworkAccessAllowed(networkAccessAllowed());
    std::string uniqueID = asset->uniqueID();
    {
        std::lock_guard lock(loadingMutex_);
        loadingAssetsMapping_[uniqueID] = controller;
    }
    std::weak_ptr<VNKCameraRollAssetsProcessor> weak = std::static_pointer_cast<VNKCameraRollAssetsProcessor>(shared_from_this());
    std::weak_ptr<VNKAssetController> weakController = controller;
    givenController(controller, [weak, uniqueID, weakController] {
        auto strong = weak.lock();
        if (!strong) return;
        std::lock_guard lock(strong->loadingMutex_);
        // A later request for the same item may have taken the entry over; that one stays.
        auto it = strong->loadingAssetsMapping_.find(uniqueID);
        if (it != strong->loadingAssetsMapping_.end() && it->second == weakController.lock()) strong->loadingAssetsMapping_.erase(it);
    });
}

size_t VNKCameraRollAssetsProcessor::loadingAssetCount() const {
    std::lock_guard lock(loadingMutex_);
    return loadingAssetsMapping_.size();
}

void VNKCameraRollAssetsProcessor::loadFullDataForAsset(const std::shared_ptr<VNKAsset>& asset, std::function<void(double)> progress,
                                                        std::function<void()> completion) {
    assertNotOnMainThread();
    beginRequestForAsset(asset, [&](std::shared_ptr<VNKAssetController> controller, std::function<void()> finish) {
        controller->writeAssetDataToTemporaryFileWithProgressHandler(std::move(progress), [finish, completion](std::shared_ptr<VNKAsset>) {
            finish();
            if (completion) completion();
        });
    });
}

void VNKCameraRollAssetsProcessor::retrieveFileURLForAssetFromByteOffset(const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                                                         std::function<void(std::optional<std::string>)> completion) {
    assertNotOnMainThread();
    beginRequestForAsset(asset, [&](std::shared_ptr<VNKAssetController> controller, std::function<void()> finish) {
        controller->generateFileURLForDataFromByteOffset(offset, [finish, completion](std::optional<std::string> url) {
            finish();
            if (completion) completion(std::move(url));
        });
    });
}

void VNKCameraRollAssetsProcessor::retrieveImageDataForAssetWithUniqueID(const std::string& uniqueID, const platform::graphics::Size& size,
                                                                         VNKAsset::DataCompletion completion) {
    assertNotOnMainThread();
    auto asset = assetWithUniqueID(uniqueID);
    if (!asset) return completion(std::nullopt);
    beginRequestForAsset(asset, [&](std::shared_ptr<VNKAssetController> controller, std::function<void()> finish) {
        controller->retrieveImageDataForAssetWithSize(size, [&](std::optional<std::vector<uint8_t>> data) {
            finish();
            completion(std::move(data));
        });
    });
}

void VNKCameraRollAssetsProcessor::retrieveVideoAssetURLWithUniqueID(
    const std::string& uniqueID, std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
    assertNotOnMainThread();
    if (!(assetType() & VNKCameraRollAssetsProcessorAssetTypeVideo))
        VN_LOG_ERROR("VNK_OPTION_ENABLED(self.assetType, VNKCameraRollAssetsProcessorAssetTypeVideo)");
    auto asset = assetWithUniqueID(uniqueID);
    if (!asset) {
        VN_LOG_ERROR("Could not find asset with unique ID: " + uniqueID);
        return completion(std::nullopt, std::nullopt);
    }
    // A photo has no video MIME type to hand on.
    auto video = std::dynamic_pointer_cast<VNKVideoAsset>(asset);
    std::optional<std::string> mime = video ? video->contentType() : std::nullopt;
    beginRequestForAsset(asset, [&](std::shared_ptr<VNKAssetController> controller, std::function<void()> finish) {
        controller->retrieveFileURLForAssetWithCompletionHandler([&](std::optional<std::string> url) {
            finish();
            completion(std::move(url), mime);
        });
    });
}

void VNKCameraRollAssetsProcessor::cancelAssetRequests() {
    std::vector<std::shared_ptr<VNKAssetController>> controllers;
    {
        std::lock_guard lock(loadingMutex_);
        for (const auto& [id, controller] : loadingAssetsMapping_) controllers.push_back(controller);
    }
    // Each controller's finish step removes its own entry.
    for (const auto& controller : controllers) controller->cancelAllRequests();
}

void VNKCameraRollAssetsProcessor::removeTemporaryFilesForAsset(const std::shared_ptr<VNKAsset>& asset) {
    if (!asset) return;
    if (auto controller = provider_->assetControllerForAsset(asset)) controller->removeTemporaryFiles();
}
