/*
 * Carries the engine's events out to delegates and the camera roll's assets in to the engine. The
 * upload controller subscribes to the engine's notifications when it is made, and each one waits
 * for the main queue before it reaches the delegate, so the engine may have moved on by then. The
 * assets controller is such a delegate and also answers the engine's data-source calls from its
 * assets processor. Because of that delay, its clean-up after a run or an asset goes back to the
 * engine's upload scheduler and looks at the engine again before it deletes anything.
 */
#include "kit/camera-upload/VNKCameraUploadController.h"

#include "platform/dispatch/DispatchQueue.h"

using platform::ErrorPtr;
using platform::foundation::Notification;

std::shared_ptr<VNKCameraUploadController> VNKCameraUploadController::initWithCameraUploadEngine(
    std::shared_ptr<VNKCameraUploadEngine> engine) {
    // Made in two steps because setupObservations calls shared_from_this, which needs a shared_ptr
    // to own the object already. The same call from the constructor would fail.
    auto controller = std::shared_ptr<VNKCameraUploadController>(new VNKCameraUploadController(std::move(engine)));
    controller->setupObservations();
    return controller;
}

std::shared_ptr<VNKCameraUploadControllerDelegate> VNKCameraUploadController::delegate() const {
    std::lock_guard g(m_);
    // The caller gets a strong pointer, so the delegate stays alive for the whole of the call made
    // on it. Null means that none was set or that it has gone.
    return delegate_.lock();
}

void VNKCameraUploadController::setDelegate(std::weak_ptr<VNKCameraUploadControllerDelegate> delegate) {
    std::lock_guard g(m_);
    delegate_ = std::move(delegate);
}

void VNKCameraUploadController::reset() {
    // Cellular data and automatic uploading go off and iCloud photos go on. These are written
    // first, so they hold whatever the engine then does with its own reset.
    setUploadAutomatically(false);
    setUseCellularData(false);
    setIncludeiCloudPhotos(true);
    engine_->reset();
}

void VNKCameraUploadController::setupObservations() {
    using Call = std::function<void(VNKCameraUploadController&, VNKCameraUploadControllerDelegate&, const Notification&)>;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // The controller owns its observations, so a strong pointer captured in their blocks would
    // keep it alive through itself.
    std::weak_ptr<VNKCameraUploadController> weak = std::static_pointer_cast<VNKCameraUploadController>(shared_from_this());
    // Controller and delegate are looked up when the main-queue block runs, not when the
    // notification is posted. If the delegate is changed from A to B between the two, B gets the
    // event and A does not. If either has gone by then, the event is dropped.
    auto observe = [&](const std::string& name, Call call) {
        observations_.push_back(center->addObserver(name, nullptr, [weak, call](const Notification& notification) {
            // Never inside the engine's step: the call comes on the main thread, later.
            platform::dispatch::DispatchQueue::main()->async([weak, call, notification] {
                auto controller = weak.lock();
                if (!controller) return;
                if (auto delegate = controller->delegate()) call(*controller, *delegate, notification);
            });
        }));
    };
    auto asset = [](const Notification& n) {
        return n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyAsset).objectAs<VNKAsset>();
    };
    auto error = [](const Notification& n) -> ErrorPtr {
        return VNKCameraUploadErrorFromValue(n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyError));
    };
    auto progress = [](const Notification& n) {
        return n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyProgress).doubleValue();
    };
    // The state is read from the notification, so it is the one that was posted. The controller's
    // status() may already give a later one when the delegate asks.
    observe(VNKCameraUploadEngineDidChangeStateNotification, [](auto& c, auto& d, const Notification& n) {
        d.cameraUploadControllerDidChangeStatus(c, n.userInfo.objectForKey(VNKCameraUploadEngineNotificationInfoKeyState).intValue());
    });
    observe(VNKCameraUploadEngineDidEncounterErrorNotification,
            [error](auto& c, auto& d, const Notification& n) { d.cameraUploadControllerDidEncounterAnError(c, error(n)); });
    observe(VNKCameraUploadEngineDidUploadAssetNotification,
            [asset](auto& c, auto& d, const Notification& n) { d.cameraUploadControllerDidUploadAsset(c, asset(n)); });
    observe(VNKCameraUploadEngineFailedToUploadAssetNotification,
            [asset](auto& c, auto& d, const Notification& n) { d.cameraUploadControllerFailedToUploadAsset(c, asset(n)); });
    observe(VNKCameraUploadEngineWillUploadAssetNotification,
            [asset](auto& c, auto& d, const Notification& n) { d.cameraUploadControllerWillUploadAsset(c, asset(n)); });
    // One notification reports both outcomes: an error in its user info makes it a failure, and no
    // error makes it a success. The albums notification below works the same way.
    observe(VNKCameraUploadEngineDidUpdateAvailableLibrariesNotification, [error](auto& c, auto& d, const Notification& n) {
        if (auto e = error(n))
            d.cameraUploadControllerFailedToUpdateAvailableLibrariesWithError(c, e);
        else
            d.cameraUploadControllerDidUpdateAvailableLibraries(c);
    });
    observe(VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification, [error](auto& c, auto& d, const Notification& n) {
        if (auto e = error(n))
            d.cameraUploadControllerFailedToUpdateAvailableAlbumsForLibraryWithError(c, c.library(), e);
        else
            d.cameraUploadControllerDidUpdateAvailableAlbumsForLibrary(c, c.library());
    });
    observe(VNKCameraUploadEngineDidEnableNotification,
            [](auto& c, auto& d, const Notification&) { d.cameraUploadControllerCameraUploadDidEnable(c); });
    observe(VNKCameraUploadEngineDidDisableNotification,
            [](auto& c, auto& d, const Notification&) { d.cameraUploadControllerCameraUploadDidDisable(c); });
    observe(VNKCameraUploadEngineUploadAssetProgressNotification, [asset, progress](auto& c, auto& d, const Notification& n) {
        d.cameraUploadControllerIsUploadingAssetProgress(c, asset(n), progress(n));
    });
    observe(VNKCameraUploadEngineWillDownloadDataForAssetNotification,
            [asset](auto& c, auto& d, const Notification& n) { d.cameraUploadControllerWillDownloadDataForAsset(c, asset(n)); });
    observe(VNKCameraUploadEngineDownloadAssetDataProgressNotification, [asset, progress](auto& c, auto& d, const Notification& n) {
        d.cameraUploadControllerIsDownloadingDataForAssetProgress(c, asset(n), progress(n));
    });
}

// ---- The assets controller -----------------------------------------------------------------

std::shared_ptr<VNKCameraUploadAssetsController> VNKCameraUploadAssetsController::initWithCameraRollAssetProcessorProvider(
    const std::shared_ptr<VNKCameraRollAssetsProcessorProvider>& processorProvider,
    const std::shared_ptr<VNKCameraUploadControllerProvider>& controllerProvider,
    const std::shared_ptr<VNKCameraUploadEnvironment>& settings) {
    // A shared_ptr must own the object before it is handed out as a weak delegate and before
    // configureObservations calls shared_from_this, so the wiring happens here and not in the
    // constructor.
    auto controller = std::shared_ptr<VNKCameraUploadAssetsController>(new VNKCameraUploadAssetsController());
    // Starts with photos and videos, 1 | 2 = 3. When the settings have videos switched off,
    // configureObservations narrows this to 1 before the factory returns.
    controller->assetsProcessor_ = processorProvider->assetsProcessorWithAssetType(VNKCameraRollAssetsProcessorAssetTypePhoto |
                                                                                   VNKCameraRollAssetsProcessorAssetTypeVideo);
    if (controller->assetsProcessor_)
        controller->assetsProcessor_->setDelegate(std::weak_ptr<VNKCameraRollAssetsProcessorDelegate>(controller));
    controller->cameraUploadController_ = controllerProvider->cameraUploadController();
    if (controller->cameraUploadController_)
        controller->cameraUploadController_->setDelegate(std::weak_ptr<VNKCameraUploadControllerDelegate>(controller));
    controller->configureObservations(settings);
    return controller;
}

void VNKCameraUploadAssetsController::configureObservations(const std::shared_ptr<VNKCameraUploadEnvironment>& settings) {
    // Without settings the processor keeps the asset type it was created with, and later changes
    // are not followed.
    if (!settings || !assetsProcessor_) return;
    std::weak_ptr<VNKCameraUploadAssetsController> weak = std::static_pointer_cast<VNKCameraUploadAssetsController>(shared_from_this());
    // This block and the next run once directly and again on changes, possibly after this
    // controller has gone, hence the weak pointer. They use assetsProcessor_ unchecked because the
    // test above has already ruled out null.
    auto applyCloud = [weak](bool value) {
        if (auto self = weak.lock()) self->assetsProcessor_->setNetworkAccessAllowed(value);
    };
    auto applyVideos = [weak](bool value) {
        if (auto self = weak.lock())
            self->assetsProcessor_->setAssetType(
                value ? (VNKCameraRollAssetsProcessorAssetTypePhoto | VNKCameraRollAssetsProcessorAssetTypeVideo)
                      : VNKCameraRollAssetsProcessorAssetTypePhoto);
    };
    // The current values at once, then every change.
    applyCloud(settings->boolSetting("includeiCloudPhotos"));
    applyVideos(settings->boolSetting("includeVideos"));
    settings->observeBoolSetting("includeiCloudPhotos", weak, applyCloud);
    settings->observeBoolSetting("includeVideos", weak, applyVideos);
}

int64_t VNKCameraUploadAssetsController::currentServiceCode() {
    // Without a processor the roll counts as empty: the answer is 2001, which the upload reports
    // as its error, since only 2000 means ready.
    return assetsProcessor_ ? assetsProcessor_->serviceCodeForCurrentEnvironment() : VNKCameraRollServiceCodeEmpty;
}

uint64_t VNKCameraUploadAssetsController::cameraUploadEngineTotalNumberOfAssets(VNKCameraUploadEngine&) {
    return assetsProcessor_ ? assetsProcessor_->totalNumberOfAssets() : 0;
}

uint64_t VNKCameraUploadAssetsController::cameraUploadEngineIndexOfAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset) {
    // A missing asset or processor has to read as "not in the roll". Zero would not do, because it
    // is the position of the first asset.
    if (!asset || !assetsProcessor_) return VNKCameraUploadNotFound;
    return assetsProcessor_->indexOfAsset(*asset);
}

void VNKCameraUploadAssetsController::cameraUploadEngineLoadDataForAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset,
                                                                         std::function<void(double)> downloadProgressHandler,
                                                                         std::function<void()> completion) {
    assetsProcessor_->loadFullDataForAsset(asset, std::move(downloadProgressHandler), std::move(completion));
}

void VNKCameraUploadAssetsController::cameraUploadEngineProcessAssetsInRange(
    VNKCameraUploadEngine&, uint64_t location, uint64_t length, std::function<void(std::vector<std::shared_ptr<VNKAsset>>)> completion) {
    // The processor answers with nothing when access is not granted, but the engine's completion
    // takes a plain list, so it hears an empty one. A refusal and an empty range look alike there,
    // and it is currentServiceCode that tells them apart.
    assetsProcessor_->processAssetsInRange({location, length}, [completion](std::optional<VNKCameraRollAssetsProcessor::Assets> assets) {
        completion(assets.value_or(VNKCameraRollAssetsProcessor::Assets{}));
    });
}

void VNKCameraUploadAssetsController::cameraUploadEngineRetrievefileURLForAsset(
    VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
    std::function<void(std::optional<std::string>)> completion) {
    assetsProcessor_->retrieveFileURLForAssetFromByteOffset(asset, offset, std::move(completion));
}

void VNKCameraUploadAssetsController::cameraUploadControllerDidChangeStatus(VNKCameraUploadController&, int64_t status) {
    auto ended = [](int64_t s) { return s == VNKCameraUploadEngineStatusIdle || s == VNKCameraUploadEngineStatusCancelling; };
    // Only idle and cancelling end a run. At any other status the exports are still in use, so
    // they are left alone.
    if (!ended(status)) return;
    auto processor = assetsProcessor_;
    // Holds the processor and not this controller, so the clean-up still runs if the controller is
    // released while the block waits. Requests are cancelled before the files go, since an export
    // still running could otherwise write a file after the sweep.
    auto cancel = [processor] {
        processor->cancelAssetRequests();
        processor->removeTemporaryFilesForAllAssets();
    };
    // The notice comes a main-thread hop after the change, and a new run may have begun exporting
    // since: cancelling then would fail its asset. The engine changes its status only on its upload
    // scheduler, so the status is judged there, and exports asked for later queue behind this.
    auto engine = cameraUploadController_ ? cameraUploadController_->cameraUploadEngine() : nullptr;
    // There is no queue on which to look at the status again, so the clean-up runs at once on the
    // calling thread.
    if (!engine || !engine->uploadScheduler()) {
        cancel();
        return;
    }
    std::weak_ptr<VNKCameraUploadEngine> weak = engine;
    engine->uploadScheduler()->async([weak, cancel, ended] {
        auto current = weak.lock();
        // Example: a run goes idle, and a new one starts before the notice reaches the main
        // thread. The status read here is then no longer an ended one, and the new run keeps its
        // exports. If the engine has gone, nothing is cancelled.
        if (current && ended(current->status())) cancel();
    });
}

void VNKCameraUploadAssetsController::removeTemporaryFilesUnlessAwaited(const std::shared_ptr<VNKAsset>& asset) {
    // Copied so that the block below can do its work without keeping this controller alive.
    auto processor = assetsProcessor_;
    // A failed asset that was the last of the walk is retried at once, reusing its export, before
    // this notice reaches the main thread: removing the files then would take them from under the
    // retry's upload. What the run still needs is judged on the upload scheduler; files kept here
    // go with the clean-up at the end of the run.
    auto engine = cameraUploadController_ ? cameraUploadController_->cameraUploadEngine() : nullptr;
    if (!engine || !engine->uploadScheduler() || !asset) {
        processor->removeTemporaryFilesForAsset(asset);
        return;
    }
    std::weak_ptr<VNKCameraUploadEngine> weak = engine;
    engine->uploadScheduler()->async([weak, processor, asset] {
        auto current = weak.lock();
        // Files stay only while a living engine still awaits the asset. An engine that has gone
        // awaits nothing, so the files are removed then, whereas the end-of-run clean-up does
        // nothing in that case.
        if (current && current->isAssetAwaitingUpload(*asset)) return;
        processor->removeTemporaryFilesForAsset(asset);
    });
}

void VNKCameraUploadAssetsController::cameraUploadControllerDidUploadAsset(VNKCameraUploadController&,
                                                                           const std::shared_ptr<VNKAsset>& asset) {
    removeTemporaryFilesUnlessAwaited(asset);
}

void VNKCameraUploadAssetsController::cameraUploadControllerFailedToUploadAsset(VNKCameraUploadController&,
                                                                                const std::shared_ptr<VNKAsset>& asset) {
    removeTemporaryFilesUnlessAwaited(asset);
}

void VNKCameraUploadAssetsController::cameraUploadControllerCameraUploadDidDisable(VNKCameraUploadController&) {
    // The sweep is static and takes the files of all assets, not just those exported through this
    // processor.
    assetsProcessor_->removeTemporaryFilesForAllAssets();
}
