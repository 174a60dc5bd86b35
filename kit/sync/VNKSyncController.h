#pragma once
// The sync engine's face towards the screens: whether something may be synced and why not,
// changes of the sync list that start a sync, and the figures the sync screens show. Each screen
// holds its own controller; all share the one engine. The notifications VNKSyncEngineSyncDidEnd
// and VNKSyncEngineDidResetNotification tell that the embedded server's libraries changed.

#include "kit/sync/VNKSyncItem.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKAppSettings;
class VNKChangeStreamSyncEngine;
class VNKContentController;
class VNKPlaybackOptionsProvider;
class VNKURIGenerator;
class VNKLibrary;
class VNKLocalServer;
class VNKMetadata;
class VNKServer;
class VNKSyncListEntry;
class VNKSyncStorageManager;
class VNKSyncDownloadJob;
class VNKSyncTranscodeJob;

// A sync run ended.
inline const std::string VNKSyncEngineSyncDidEnd = "VNKSyncEngineSyncDidEnd";
// The sync data was reset.
inline const std::string VNKSyncEngineDidResetNotification = "VNKSyncEngineDidResetNotification";
inline const std::string VNKSourceIdentifierLibrary = "com.vornapp.plugins.library";

enum class VNKSyncFailureReason : int64_t {
    NotOwner = 0,
    NotLibraryContent = 1,
    NotAllowed = 3,
    SignedOut = 4,
    ServerDoesNotSupportSync = 5,
    NoStorageSpace = 6,
};

// What the user asks to sync: an item or a list, as validation sees it.
class VNKSyncableItem {
public:
    virtual ~VNKSyncableItem() = default;
    // The wrappers of one library item and of the list a controller shows (kit/sync/items).
    static std::shared_ptr<VNKSyncableItem> syncableItemWithMetadata(std::shared_ptr<VNKMetadata> metadata);
    static std::shared_ptr<VNKSyncableItem> syncableItemWithContentController(std::shared_ptr<VNKContentController> controller);
    virtual std::shared_ptr<VNKServer> server() const = 0;
    virtual std::optional<std::string> containerIdentifier() const = 0;
    virtual bool allowsSync() const = 0;
    virtual void setNeedsUpdate() {}
};

class VNKSyncControllerDelegate {
public:
    virtual ~VNKSyncControllerDelegate() = default;
    virtual void syncControllerActivityDidBegin(class VNKSyncController&) {}
    virtual void syncControllerActivityDidEnd(VNKSyncController&) {}
    virtual void syncControllerDidBeginSyncProcess(VNKSyncController&) {}
    virtual void syncControllerDidEndSyncProcess(VNKSyncController&) {}
    virtual void syncControllerProgressDidChange(VNKSyncController&) {}
    virtual void syncControllerWillAddNewItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerDidAddNewItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerFailedToAddNewItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) {}
    virtual void syncControllerWillDeleteItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerDidDeleteItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerFailedToDeleteItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) {}
    virtual void syncControllerWillUpdateItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerDidUpdateItem(VNKSyncController&, const VNKSyncItemPtr&) {}
    virtual void syncControllerFailedToUpdateItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) {}
    virtual void syncControllerWillDeleteAllContent(VNKSyncController&) {}
    virtual void syncControllerDidDeleteAllContent(VNKSyncController&) {}
    virtual void syncControllerFailedToDeleteAllContentWithError(VNKSyncController&, const platform::ErrorPtr&) {}
};

class VNKSyncController : public platform::runtime::Object {
    VN_CLASS(VNKSyncController, Object)
    using Completion = std::function<void(const platform::ErrorPtr& error)>;
    // Whether a server supports sync at all, and whether it permits sync of its content.
    struct ServerSyncSupport {
        bool supportsSync = true;
        bool allowsSync = true;
    };
    using ServerSyncSupportLookup = std::function<ServerSyncSupport(const VNKServer& server)>;

    static std::shared_ptr<VNKSyncController> initWithSyncEngine(std::shared_ptr<VNKChangeStreamSyncEngine> engine,
                                                                 std::shared_ptr<VNKLocalServer> localServer = nullptr,
                                                                 ServerSyncSupportLookup serverSyncSupport = nullptr);
    VNKSyncController() = default;
    ~VNKSyncController() override;

    // What new sync items are built with: the current playback options, the user's default
    // qualities and the library URIs.
    struct ItemSources {
        std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider;
        std::shared_ptr<VNKAppSettings> appSettings;
        std::shared_ptr<VNKURIGenerator> URIGenerator;
    };
    void setItemSources(ItemSources sources) { itemSources_ = std::move(sources); }
    const ItemSources& itemSources() const { return itemSources_; }
    // A new controller over the same engine and sources, with its own observations and no delegate.
    std::shared_ptr<VNKSyncController> copy() const;

    const std::shared_ptr<VNKChangeStreamSyncEngine>& syncEngine() const { return engine_; }
    void setDelegate(std::weak_ptr<VNKSyncControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Validation: false with the reason written when one is asked for; success leaves it alone.
    bool canSyncItemFailureReason(const VNKSyncableItem& item, VNKSyncFailureReason* reason) const;
    bool canSyncMetadataFailureReason(const std::shared_ptr<VNKMetadata>& metadata, VNKSyncFailureReason* reason = nullptr) const;
    bool canSyncContentFromControllerFailureReason(const std::shared_ptr<VNKContentController>& controller,
                                                   VNKSyncFailureReason* reason = nullptr) const;

    bool ownedByCurrentUser() const;
    bool currentUserCanBecomeOwner() const;
    bool currentUserCanSync() const;
    // The network as the engine's next run would find it.
    bool canSyncWithCurrentNetworkConditions() const;
    // Whether the account service is reachable; without a monitor the network is taken as there,
    // as the engine's runs take it.
    bool isOnline() const;
    // Data of the earlier sync format was taken over on this device.
    bool dataWasMigrated() const;
    // The device-wide setting the sync downloads follow (not one per user).
    bool downloadUsingCellularData() const;
    void setDownloadUsingCellularData(bool use);

    // A run that refreshes the sync list and asks the servers to refresh theirs.
    virtual bool sync();
    bool isSyncing() const;
    // Virtual, as are the errors below, so a screen's tests can stand in for a whole sync run.
    virtual bool isDownloading() const;
    virtual bool isTranscoding() const;
    bool metadataIsSynced(const VNKMetadata& metadata) const;
    std::optional<std::string> localServerKeyForMetadata(const VNKMetadata& metadata) const;
    // Whether synced items of that library section are held on this device.
    virtual bool hasContentFromLibrary(const VNKLibrary& library) const;
    // The server a library of the embedded server was synced from, or none.
    virtual std::shared_ptr<VNKServer> serverForSyncLibrary(const VNKLibrary& library) const;
    // "/library/sections/<id>" with the embedded server's own section identifier.
    virtual std::string basePathForSyncedLibrary(const VNKLibrary& library) const;
    // The embedded server, whose default content source reaches the synced copies.
    virtual std::shared_ptr<VNKLocalServer> localServer() const { return localServer_; }

    virtual bool hasErrors() const;
    size_t numberOfErrors() const;
    int64_t numberOfErrorsWithCode(int64_t code) const;
    std::vector<platform::ErrorPtr> errorsWithCode(int64_t code) const;
    std::vector<platform::ErrorPtr> allErrors() const;
    // The codes of the last run's errors, each once, in ascending order.
    std::vector<int64_t> allErrorCodes() const;
    std::vector<std::shared_ptr<VNKSyncListEntry>> allSyncListEntries() const;
    size_t numberOfSyncListEntries() const { return allSyncListEntries().size(); }
    std::shared_ptr<VNKSyncListEntry> syncListEntryForSyncItem(const VNKSyncItem& item) const;
    std::vector<std::shared_ptr<VNKSyncListEntry>> syncListEntriesWithCompletedState(bool completed) const;
    size_t numberOfDownloadJobs() const;
    std::vector<std::shared_ptr<VNKSyncDownloadJob>> allDownloadJobs() const;
    // The conversions the servers make for this device, all or those of one sync item.
    size_t numberOfTranscodeJobs() const;
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> allTranscodeJobs() const;
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> transcodeJobsForSyncItem(const VNKSyncItem& item) const;

    int64_t availableDiskSpace() const;
    int64_t freeDiskSpace() const;
    int64_t usedDiskSpace() const;
    int64_t totalDiskSpace() const;
    int64_t storageLimit() const;
    void setStorageLimit(int64_t limit);

    // A new item for the library item or list, or the listed item of the same location, so that
    // the options screen edits what is already synced.
    VNKSyncItemPtr syncItemWithMetadata(const VNKMetadata& metadata) const;
    VNKSyncItemPtr syncItemWithContentController(const VNKContentController& controller) const;
    VNKSyncItemPtr existingItemOrNewItem(const VNKSyncItemPtr& item) const;

    void addSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion);
    void updateSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion);
    void removeSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion);
    void moveSyncItemAfterItemWithCompletionHandler(const VNKSyncItemPtr& item, const VNKSyncItemPtr& afterItem, Completion completion);
    void refreshSyncItemsWithCompletionHandler(Completion completion);
    // Deletes all synced content (the engine's reset; only the owner may).
    void resetWithCompletionHandler(Completion completion);

private:
    void observe();
    std::shared_ptr<VNKSyncStorageManager> storage() const;
    // The follow-up of a successful change: the item's server reads its sync status again, then a sync.
    void afterChange(const VNKSyncItemPtr& item, const std::string& logText, Completion completion);
    void refuse(const Completion& completion, int64_t code) const;

    std::shared_ptr<VNKChangeStreamSyncEngine> engine_;
    std::shared_ptr<VNKLocalServer> localServer_;
    ServerSyncSupportLookup serverSyncSupport_;
    ItemSources itemSources_;
    std::weak_ptr<VNKSyncControllerDelegate> delegate_;
    std::vector<platform::foundation::NotificationToken> observations_;
};
