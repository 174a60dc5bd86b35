/*
 * Puts two objects around one shared engine. The facade keeps no upload state of its own: its
 * getters and setters pass straight through, so a change made through one controller shows in the
 * others. Events come back the other way, as notifications, to one weakly held delegate per
 * controller. The assets controller stands on both sides, as the delegate of a facade that tells
 * it when to clean up and as the data source the engine asks for counts, assets and files. Both
 * are made by static factories, because a shared_ptr must own them before they can be wired up.
 */
#pragma once
// What screens hold of camera upload: a thin facade over the one engine that forwards each
// operation and turns the engine's notifications into delegate calls on the main thread. Every
// consumer gets its own controller; each forwards every engine event to its own delegate.
// VNKCameraUploadAssetsController is the engine's view of the camera roll, over an assets
// processor that follows the camera-upload settings, and removes temporary asset files when
// uploads finish, fail, stop or are switched off.

#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Declared ahead because the delegate's methods take the controller, and the controller in turn
// holds the delegate.
class VNKCameraUploadController;

// Every method is optional.
class VNKCameraUploadControllerDelegate {
public:
    virtual ~VNKCameraUploadControllerDelegate() = default;
    virtual void cameraUploadControllerCameraUploadDidEnable(VNKCameraUploadController&) {}
    virtual void cameraUploadControllerCameraUploadDidDisable(VNKCameraUploadController&) {}
    virtual void cameraUploadControllerDidEncounterAnError(VNKCameraUploadController&, const platform::ErrorPtr&) {}
    // The number is one of the engine's status constants, such as VNKCameraUploadEngineStatusIdle.
    virtual void cameraUploadControllerDidChangeStatus(VNKCameraUploadController&, int64_t /*status*/) {}
    virtual void cameraUploadControllerWillUploadAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&) {}
    virtual void cameraUploadControllerDidUploadAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&) {}
    // Not always the last word on the asset: the same run may retry it, so its exported files can
    // still be needed after this call.
    virtual void cameraUploadControllerFailedToUploadAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&) {}
    virtual void cameraUploadControllerWillDownloadDataForAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&) {}
    virtual void cameraUploadControllerIsUploadingAssetProgress(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&, double) {}
    virtual void cameraUploadControllerIsDownloadingDataForAssetProgress(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>&,
                                                                         double) {}
    virtual void cameraUploadControllerDidUpdateAvailableLibraries(VNKCameraUploadController&) {}
    virtual void cameraUploadControllerFailedToUpdateAvailableLibrariesWithError(VNKCameraUploadController&, const platform::ErrorPtr&) {}
    // The library is the one the controller reports when the call is made. It is not taken from
    // the notification.
    virtual void cameraUploadControllerDidUpdateAvailableAlbumsForLibrary(VNKCameraUploadController&, const VNKCameraUploadLibraryPtr&) {}
    virtual void cameraUploadControllerFailedToUpdateAvailableAlbumsForLibraryWithError(VNKCameraUploadController&,
                                                                                        const VNKCameraUploadLibraryPtr&,
                                                                                        const platform::ErrorPtr&) {}
};

// The engine must not be null, because the forwarding methods use it unchecked. They run on the
// caller's thread, and only the delegate calls are moved to the main thread.
class VNKCameraUploadController : public platform::runtime::Object {
    VN_CLASS(VNKCameraUploadController, Object)

public:
    // Observations are in place when this returns. If a caller on the main thread also sets the
    // delegate in the same turn, no event posted in between is lost, since delivery is queued
    // behind that turn.
    static std::shared_ptr<VNKCameraUploadController> initWithCameraUploadEngine(std::shared_ptr<VNKCameraUploadEngine> engine);
    // A new controller over the same engine, with observations of its own and no delegate.
    std::shared_ptr<VNKCameraUploadController> copy() const { return initWithCameraUploadEngine(engine_); }

    // Lets a delegate reach the engine itself, as the assets controller does to run its clean-up
    // on the upload scheduler.
    const std::shared_ptr<VNKCameraUploadEngine>& cameraUploadEngine() const { return engine_; }
    std::shared_ptr<VNKCameraUploadControllerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKCameraUploadControllerDelegate> delegate);

    bool isEnabled() const { return engine_->isEnabled(); }
    void setEnabled(bool enabled) { engine_->setEnabled(enabled); }
    int64_t status() const { return engine_->status(); }
    // This count and the next come back signed, so a difference between them can go below zero
    // without wrapping round.
    int64_t numberOfAssetsRemaning() const { return int64_t(engine_->numberOfAssetsRemaining()); }
    int64_t totalNumberOfAssets() const { return int64_t(engine_->totalNumberOfAssets()); }
    VNKCameraUploadServerOpt activeServer() const { return engine_->activeServer(); }
    bool canToggleEnabledState() const { return engine_->canToggleEnabledState(); }
    bool canToggleEnabledStateWithError(platform::ErrorPtr* error) const { return engine_->canToggleEnabledStateWithError(error); }
    bool canUpload() const { return engine_->canUpload(); }
    int64_t disabledReason() const { return engine_->disabledReason(); }
    bool canCancelUpload() const { return engine_->canCancelUpload(); }
    bool canReset() const { return engine_->canReset(); }
    bool isOwnedByCurrentUser() const { return engine_->isOwnedByCurrentUser(); }
    bool hasAlreadyUploadedSomePhotos() const { return engine_->hasAlreadyUploadedSomePhotos(); }
    bool includeiCloudPhotos() const { return engine_->includeiCloudPhotos(); }
    void setIncludeiCloudPhotos(bool value) { engine_->setIncludeiCloudPhotos(value); }
    // Can only be read through this facade. The assets controller follows the environment's
    // "includeVideos" setting to choose what the processor fetches.
    bool includeVideos() const { return engine_->includeVideos(); }
    bool uploadAutomatically() const { return engine_->uploadAutomatically(); }
    void setUploadAutomatically(bool value) { engine_->setUploadAutomatically(value); }
    bool useCellularData() const { return engine_->useCellularData(); }
    void setUseCellularData(bool value) { engine_->setUseCellularData(value); }
    std::optional<std::string> album() const { return engine_->album(); }
    platform::ErrorPtr setAlbum(std::optional<std::string> album) { return engine_->setAlbum(std::move(album)); }
    VNKCameraUploadLibraryPtr library() const { return engine_->library(); }
    platform::ErrorPtr setLibrary(VNKCameraUploadLibraryPtr library) { return engine_->setLibrary(std::move(library)); }
    // A list returned by value, which does not change with later updates. Ask again after
    // cameraUploadControllerDidUpdateAvailableLibraries.
    std::vector<VNKCameraUploadLibrary> availableLibrariesForActiveServer() const { return engine_->availableLibrariesForActiveServer(); }
    std::vector<std::string> availableAlbumsForSelectedLibrary() const { return engine_->availableAlbumTitlesForSelectedLibrary(); }
    bool canReloadLibraryInformation() const { return engine_->canReloadLibraryInformation(); }
    void reloadLibraryInformation() { engine_->reloadLibraryInformation(); }
    bool canCreateNewLibrary() const { return engine_->canCreateNewLibrary(); }
    // The completion goes to the engine as it is, without the hop to the main thread that delegate
    // calls get, so a screen should not assume which thread it runs on. The same holds for
    // setPhotoAutoTaggingEnabled.
    void createLibraryWithName(const std::string& name, std::function<void(platform::ErrorPtr)> completion) {
        engine_->createLibraryWithName(name, std::move(completion));
    }
    void setPhotoAutoTaggingEnabled(bool enabled, std::function<void(platform::ErrorPtr)> completion) {
        engine_->setPhotoAutoTaggingEnabled(enabled, std::move(completion));
    }
    void upload() { engine_->upload(); }
    void cancelUpload() { engine_->cancelUpload(); }
    platform::ErrorPtr resetLibrary() { return engine_->resetLibrary(); }
    platform::ErrorPtr resetUploadedPhotos() { return engine_->resetUploadedPhotos(); }
    // The settings go back to their reset values even when the engine refuses to reset.
    void reset();

private:
    explicit VNKCameraUploadController(std::shared_ptr<VNKCameraUploadEngine> engine) : engine_(std::move(engine)) {}
    // To be called once, by the factory. A second call would add a second set of observations, and
    // the delegate would hear each event twice.
    void setupObservations();

    // Set at construction and not replaced afterwards, so it is read without the lock.
    std::shared_ptr<VNKCameraUploadEngine> engine_;
    // Guards delegate_ alone. Mutable so that the const getter can lock it.
    mutable std::mutex m_;
    // Weak because a delegate may own its controller, as VNKCameraUploadAssetsController does, and
    // a strong pointer back would keep both alive for good.
    std::weak_ptr<VNKCameraUploadControllerDelegate> delegate_;
    // Filled before the factory hands the controller out, so it needs no lock.
    std::vector<platform::foundation::NotificationToken> observations_;
};

// The assets controller takes the delegate slot of the controller it gets from here, displacing
// any delegate already set. An implementation should therefore hand out one that no screen is
// using.
class VNKCameraUploadControllerProvider {
public:
    virtual ~VNKCameraUploadControllerProvider() = default;
    virtual std::shared_ptr<VNKCameraUploadController> cameraUploadController() = 0;
};

// Holds the processor and the upload controller strongly, while both know it only as a weak
// delegate, so its creator must keep it alive or the clean-up stops. The processor's notice of
// library changes is left at its empty default.
class VNKCameraUploadAssetsController : public platform::runtime::Object,
                                        public VNKCameraRollAssetsProcessorDelegate,
                                        public VNKCameraUploadControllerDelegate,
                                        public VNKCameraUploadEngineDataSource {
    VN_CLASS(VNKCameraUploadAssetsController, Object)

public:
    // The settings follow the environment's "includeiCloudPhotos" and "includeVideos".
    static std::shared_ptr<VNKCameraUploadAssetsController> initWithCameraRollAssetProcessorProvider(
        const std::shared_ptr<VNKCameraRollAssetsProcessorProvider>& processorProvider,
        const std::shared_ptr<VNKCameraUploadControllerProvider>& controllerProvider,
        const std::shared_ptr<VNKCameraUploadEnvironment>& settings);

    // Null when the provider gave none. Counts, indexes and the service code have an answer for
    // that case.
    const std::shared_ptr<VNKCameraRollAssetsProcessor>& assetsProcessor() const { return assetsProcessor_; }
    const std::shared_ptr<VNKCameraUploadController>& cameraUploadController() const { return cameraUploadController_; }

    // VNKCameraUploadEngineDataSource
    int64_t currentServiceCode() override;
    uint64_t cameraUploadEngineTotalNumberOfAssets(VNKCameraUploadEngine&) override;
    uint64_t cameraUploadEngineIndexOfAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset) override;
    void cameraUploadEngineLoadDataForAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset,
                                            std::function<void(double)> downloadProgressHandler, std::function<void()> completion) override;
    // Not to be called on the main thread, a rule that comes from the processor's
    // processAssetsInRange. The completion runs on the processor's enumeration queue, or at once
    // when access is not granted.
    void cameraUploadEngineProcessAssetsInRange(VNKCameraUploadEngine&, uint64_t location, uint64_t length,
                                                std::function<void(std::vector<std::shared_ptr<VNKAsset>>)> completion) override;
    void cameraUploadEngineRetrievefileURLForAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                                   std::function<void(std::optional<std::string>)> completion) override;

    // VNKCameraUploadControllerDelegate
    void cameraUploadControllerDidChangeStatus(VNKCameraUploadController&, int64_t status) override;
    void cameraUploadControllerDidUploadAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>& asset) override;
    void cameraUploadControllerFailedToUploadAsset(VNKCameraUploadController&, const std::shared_ptr<VNKAsset>& asset) override;
    void cameraUploadControllerCameraUploadDidDisable(VNKCameraUploadController&) override;

private:
    // Private, so that an instance comes only from the factory, already owned by a shared_ptr.
    VNKCameraUploadAssetsController() = default;
    // Must run after assetsProcessor_ is set, since it observes nothing when there is no
    // processor.
    void configureObservations(const std::shared_ptr<VNKCameraUploadEnvironment>& settings);
    // Usually only queues the work on the engine's upload scheduler, so the files may still exist
    // when it returns.
    void removeTemporaryFilesUnlessAwaited(const std::shared_ptr<VNKAsset>& asset);

    // Set only in the factory. Clean-up blocks copy this pointer, so the processor can outlive
    // this object until they have run.
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessor_;
    std::shared_ptr<VNKCameraUploadController> cameraUploadController_;
};
