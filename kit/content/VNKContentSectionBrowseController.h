#pragma once
// The list of one content section (a library, or a section a media provider declares), browsed
// through the section's pivots: each pivot is one view of the section with its own filters and
// sorts. The user's pivot, sort, filter and unwatched switch are archived per section, and a
// section whose source has live TV reloads when an airing starts or stops.

#include "kit/content/VNKContentController.h"
#include "kit/content/VNKLibraryBrowseController.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSection;
class VNKPivotModel;

// Loads a section's pivots from its browsing path.
class VNKContentSectionInfoController : public platform::runtime::Object {
    VN_CLASS(VNKContentSectionInfoController, Object)

    explicit VNKContentSectionInfoController(std::shared_ptr<VNKContentSection> contentSection);

    const std::shared_ptr<VNKContentSection>& contentSection() const { return contentSection_; }
    // Null until loaded, and after a failed load.
    const std::optional<std::vector<std::shared_ptr<VNKPivotModel>>>& pivots() const { return pivots_; }
    void updateWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> completion);

private:
    std::shared_ptr<VNKContentSection> contentSection_;
    std::optional<std::vector<std::shared_ptr<VNKPivotModel>>> pivots_;
    // Counts updates: only the latest one's answer gives the pivots.
    uint64_t updates_ = 0;
};

class VNKContentSectionBrowseController : public VNKContentController, public VNKFilterableContentController {
    VN_CLASS(VNKContentSectionBrowseController, VNKContentController)

    VNKContentSectionBrowseController(std::shared_ptr<VNKContentSection> contentSection,
                                      std::shared_ptr<VNKStorageController> storageController);
    void init() override;

    const std::shared_ptr<VNKContentSection>& contentSection() const { return contentSection_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::shared_ptr<VNKContentSectionInfoController>& infoController() const { return infoController_; }
    const std::shared_ptr<platform::dispatch::DispatchQueue>& saveQueue() const { return saveQueue_; }

    std::vector<std::shared_ptr<VNKPivotModel>> pivots() const;
    const std::shared_ptr<VNKPivotModel>& currentPivot() const { return currentPivot_; }
    void setCurrentPivot(std::shared_ptr<VNKPivotModel> pivot);
    const std::optional<std::string>& currentPivotKey() const { return currentPivotKey_; }
    const std::optional<std::string>& currentPivotTitle() const { return currentPivotTitle_; }
    int64_t currentPivotMetadataType() const { return currentPivotMetadataType_; }

    int64_t metadataType() const override;
    int64_t contentType() const override;
    int64_t filterableMetadataType() const override { return metadataType(); }
    // A section's type comes from its pivot; there is nothing to choose apart from it.
    void setMetadataType(int64_t) override {}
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
    void resetFiltersAndSorts() override;
    void loadFiltersAndSortsWithCompletionHandler(std::function<void()> completion) override;

    bool supportsPaging() const override { return true; }
    bool supportsFiltering() const override { return true; }
    bool supportsPivots() const override { return true; }
    bool supportsSyncedFilter() const override { return false; }
    bool supportsUnwatchedFilter() const override { return false; }
    bool includeSyncedContentOnly() const override { return false; }
    void setIncludeSyncedContentOnly(bool) override {}

    bool needsUpdate() const override;
    void loadContent() override;

    std::vector<std::string> keyComponents() const;
    std::string pathForCurrentConfiguration() const;
    platform::foundation::Dictionary parametersForCurrentConfiguration() const;

    std::string configurationFileName() const;
    void loadConfigurationData();
    void saveConfigurationData();

protected:
    void configureObservations() override;
    void didChangeConfigurationHook() override;

private:
    std::shared_ptr<VNKContentSectionBrowseController> sectionSelf() {
        return std::static_pointer_cast<VNKContentSectionBrowseController>(shared_from_this());
    }
    void observeSortDirection();
    // The pivot's lists, kept so that sorts compare by identity between calls.
    void adoptListsOfCurrentPivot();
    void reloadAfterAiringChange();

    std::shared_ptr<VNKContentSection> contentSection_;
    std::shared_ptr<VNKStorageController> storageController_;
    std::shared_ptr<VNKContentSectionInfoController> infoController_;
    std::shared_ptr<platform::dispatch::DispatchQueue> saveQueue_;
    std::shared_ptr<VNKPivotModel> currentPivot_;
    std::optional<std::string> currentPivotKey_;
    std::optional<std::string> currentPivotTitle_;
    int64_t currentPivotMetadataType_ = 0;
    std::shared_ptr<VNKFilter> currentFilter_;
    std::shared_ptr<VNKSort> currentSort_;
    std::vector<std::shared_ptr<VNKFilterCategory>> filterCategories_;
    std::vector<std::shared_ptr<VNKFilter>> filters_;
    std::vector<std::shared_ptr<VNKModel>> sorts_;
    std::shared_ptr<VNKSort> defaultSort_;
    mutable std::vector<int64_t> validMetadataTypes_;
    bool filtersAndSortsLoaded_ = false;
    platform::runtime::ObservationToken sortDirectionObservation_;
    platform::foundation::NotificationToken foregroundObservation_;
};
