#pragma once
// The list behind a library browse screen: the items of one library section, page by page, with
// the user's metadata type, sort, filter and the unwatched-only and synced-only switches. Before
// every list it loads the first-character index for the screen's scrubber. The section's filter
// and sort lists are loaded on request, and the user's choice is archived per library so a new
// controller for the same library starts from it.

#include "kit/content/VNKContentController.h"
#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKFilter;
class VNKFilterCategory;
class VNKHub;
class VNKLibrary;
class VNKModel;
class VNKSort;
class VNKStorageController;
class VNKSyncController;
namespace platform::dispatch {
class DispatchQueue;
}

// What the sort and filter sheet works against.
class VNKFilterableContentController {
public:
    virtual ~VNKFilterableContentController() = default;
    virtual void loadFiltersAndSortsWithCompletionHandler(std::function<void()> completion) = 0;
    virtual void resetFiltersAndSorts() = 0;
    virtual int64_t filterableMetadataType() const = 0;
    virtual void setMetadataType(int64_t metadataType) = 0;
    virtual bool filtersAndSortsLoaded() const = 0;
    virtual std::shared_ptr<VNKFilter> currentFilter() const = 0;
    virtual void setCurrentFilter(std::shared_ptr<VNKFilter> filter) = 0;
    virtual const std::vector<std::shared_ptr<VNKFilterCategory>>& filterCategories() const = 0;
    virtual const std::vector<std::shared_ptr<VNKFilter>>& filters() const = 0;
    virtual std::shared_ptr<VNKSort> currentSort() const = 0;
    virtual void setCurrentSort(std::shared_ptr<VNKSort> sort) = 0;
    virtual std::shared_ptr<VNKSort> defaultSort() const = 0;
    virtual const std::vector<std::shared_ptr<VNKModel>>& sorts() const = 0;
    virtual bool supportsPivots() const = 0;
    virtual bool supportsSyncedFilter() const = 0;
    virtual bool supportsUnwatchedFilter() const = 0;
    virtual bool includeSyncedContentOnly() const = 0;
    virtual void setIncludeSyncedContentOnly(bool value) = 0;
    virtual const std::vector<int64_t>& validMetadataTypes() const = 0;
};

// Stores a browse configuration without blocking the screen. Its sort and filter are live objects
// the user keeps changing on the main thread, so they are archived here, on the caller's thread,
// and only the finished bytes travel to the save queue.
void VNKSaveBrowseConfiguration(const std::shared_ptr<VNKStorageController>& storage,
                                const std::shared_ptr<platform::dispatch::DispatchQueue>& queue,
                                const platform::foundation::Dictionary& configuration, const std::string& name);

// The storage name of a library's or section's stored configuration: the identifier itself when
// it is a plain file name, else its SHA-1 in hex (an identifier comes from a server).
std::string VNKStorageNameForIdentifier(const std::string& identifier);

class VNKLibraryBrowseController : public VNKContentController, public VNKFilterableContentController {
    VN_CLASS(VNKLibraryBrowseController, VNKContentController)

    // Without a storage controller nothing is stored or restored and filters and sorts are never
    // loaded.
    VNKLibraryBrowseController(std::shared_ptr<VNKLibrary> library, std::shared_ptr<VNKStorageController> storageController,
                               std::shared_ptr<VNKSyncController> syncController);
    explicit VNKLibraryBrowseController(std::shared_ptr<VNKLibrary> library);
    void init() override;

    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::shared_ptr<VNKSyncController>& syncController() const { return syncController_; }
    const std::shared_ptr<platform::dispatch::DispatchQueue>& saveQueue() const { return saveQueue_; }

    int64_t metadataType() const override { return metadataType_; }
    int64_t filterableMetadataType() const override { return metadataType_; }
    void setMetadataType(int64_t metadataType) override;
    const std::vector<int64_t>& validMetadataTypes() const override;

    std::shared_ptr<VNKFilter> currentFilter() const override { return currentFilter_; }
    void setCurrentFilter(std::shared_ptr<VNKFilter> filter) override;
    std::shared_ptr<VNKSort> currentSort() const override { return currentSort_; }
    void setCurrentSort(std::shared_ptr<VNKSort> sort) override;
    std::shared_ptr<VNKSort> defaultSort() const override;
    const std::vector<std::shared_ptr<VNKFilterCategory>>& filterCategories() const override { return filterCategories_; }
    const std::vector<std::shared_ptr<VNKFilter>>& filters() const override { return filters_; }
    const std::vector<std::shared_ptr<VNKModel>>& sorts() const override { return sorts_; }
    bool filtersAndSortsLoaded() const override { return filtersAndSortsLoaded_; }
    bool includeSyncedContentOnly() const override { return includeSyncedContentOnly_; }
    void setIncludeSyncedContentOnly(bool value) override;
    void resetFiltersAndSorts() override;
    void loadFiltersAndSortsWithCompletionHandler(std::function<void()> completion) override;

    bool supportsFiltering() const override { return true; }
    bool supportsUnwatchedFilter() const override { return true; }
    bool supportsPivots() const override { return false; }
    bool supportsPaging() const override { return true; }
    virtual bool supportsSectionIndexes() const { return true; }
    bool supportsSyncedFilter() const override { return hasSyncedContent(); }
    virtual bool shouldLoadFiltersAndSorts() const { return storageController_ != nullptr; }
    bool hasSyncedContent() const;
    bool hasInvalidConfiguration() const { return includeSyncedContentOnly_ && !hasSyncedContent(); }

    int64_t contentType() const override;
    std::optional<std::string> rootTitle() const override;
    std::optional<std::string> contentTitle() const override;
    std::shared_ptr<VNKContentSource> contentSource() const override;
    bool needsUpdate() const override;

    std::optional<std::vector<std::shared_ptr<VNKSection>>> sectionIndexes() const override { return sectionIndexes_; }
    const TaskPtr& firstCharacterLoadTask() const { return firstCharacterLoadTask_; }
    const ContainerPtr& hubsContainer() const { return hubsContainer_; }
    void setHubsContainer(ContainerPtr container) { hubsContainer_ = std::move(container); }
    std::vector<std::shared_ptr<VNKHub>> hubs() const;

    std::string basePath() const;
    virtual std::string pathForCurrentConfiguration() const;
    platform::foundation::Dictionary parametersForCurrentConfiguration() const;

    void loadContent() override;
    void cancelLoadingContent() override;

    virtual std::string configurationFileName() const;
    void loadConfigurationData();
    void saveConfigurationData();

protected:
    void performContentLoad() override;
    void didChangeConfigurationHook() override;
    // The section path outside the synced-only mode.
    std::string librarySectionPath() const;
    void setFiltersAndSortsLoaded(bool loaded) { filtersAndSortsLoaded_ = loaded; }

private:
    std::shared_ptr<VNKLibraryBrowseController> browseSelf() {
        return std::static_pointer_cast<VNKLibraryBrowseController>(shared_from_this());
    }
    void observeSortDirection();

    std::shared_ptr<VNKLibrary> library_;
    std::shared_ptr<VNKStorageController> storageController_;
    std::shared_ptr<VNKSyncController> syncController_;
    std::shared_ptr<platform::dispatch::DispatchQueue> saveQueue_;
    int64_t metadataType_ = 0;
    mutable std::optional<std::vector<int64_t>> validMetadataTypes_;
    std::shared_ptr<VNKFilter> currentFilter_;
    std::shared_ptr<VNKSort> currentSort_;
    std::vector<std::shared_ptr<VNKFilterCategory>> filterCategories_;
    std::vector<std::shared_ptr<VNKFilter>> filters_;
    std::vector<std::shared_ptr<VNKModel>> sorts_;
    bool filtersAndSortsLoaded_ = false;
    bool includeSyncedContentOnly_ = false;
    std::optional<std::vector<std::shared_ptr<VNKSection>>> sectionIndexes_;
    TaskPtr firstCharacterLoadTask_;
    ContainerPtr hubsContainer_;
    platform::runtime::ObservationToken sortDirectionObservation_;
    // Only the newest filter and sort load may store its lists.
    uint64_t filtersAndSortsGeneration_ = 0;
};
