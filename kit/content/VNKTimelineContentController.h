#pragma once
// A photo library as a timeline: the server's cluster answer names one span of time per
// section (its photo count, dates and the path of its photos), and each section shows
// placeholders sized by that count until the screen reaches it. Every span then gets a paged
// controller of its own; while the user flings through years of photos only the newest few
// span loads go on and the older ones are cancelled. Main thread only.

#include "kit/content/VNKPathBrowseController.h"
#include "kit/model/VNKMetadata.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKLibrary;
class VNKLibraryBrowseController;

// One span of the cluster answer.
class VNKTimelineDirectory : public VNKMetadata {
    VNK_MODEL(VNKTimelineDirectory, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Directory"; }
    // The span's identifier also serves as its key.
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;

    OptString iden;
    uint64_t size = 0;
    std::optional<platform::foundation::Date> startsAt;
    std::optional<platform::foundation::Date> endsAt;
    double avgAR = 0;
    // Where the span's photos are listed; the span's identity in the timeline's maps.
    OptString fastKey;
};

// The paged list of one span's photos.
class VNKTimelineDirectoryContentController : public VNKPathBrowseController {
    VN_CLASS(VNKTimelineDirectoryContentController, VNKPathBrowseController)

    using VNKPathBrowseController::VNKPathBrowseController;

    const std::shared_ptr<VNKTimelineDirectory>& timelineDirectory() const { return timelineDirectory_; }
    void setTimelineDirectory(std::shared_ptr<VNKTimelineDirectory> directory) { timelineDirectory_ = std::move(directory); }
    // What the span shows while it has no photos: the span's count of one shared placeholder.
    const std::optional<std::vector<ModelPtr>>& placeholderContent() const { return placeholderContent_; }
    void setPlaceholderContent(std::optional<std::vector<ModelPtr>> content) { placeholderContent_ = std::move(content); }

    bool supportsSectionIndexes() const override { return false; }
    // Before its first page the span's own count says whether anything is still to come.
    bool hasPlaceholdersInRangeSection(VNKRange range, int64_t section) const override;

private:
    std::shared_ptr<VNKTimelineDirectory> timelineDirectory_;
    std::optional<std::vector<ModelPtr>> placeholderContent_;
};

class VNKTimelineContentControllerDelegate : public VNKContentControllerDelegate {};

class VNKTimelineContentController : public VNKContentController, public VNKContentControllerDelegate {
    VN_CLASS(VNKTimelineContentController, VNKContentController)

    using DirectoryPtr = std::shared_ptr<VNKTimelineDirectory>;
    using DirectoryControllerPtr = std::shared_ptr<VNKTimelineDirectoryContentController>;

    VNKTimelineContentController(std::shared_ptr<VNKContentSource> contentSource, std::string path);
    ~VNKTimelineContentController() override;

    // The library's cluster path at the coarsest zoom level; nothing without a key.
    static std::optional<std::string> clusterPathForLibrary(const VNKLibrary& library);
    // At most this many span loads run before older ones are weighed for cancelling.
    static constexpr size_t kMaximumLoadingControllers = 20;
    // The newest loads that together reach this many items go on; older ones are cancelled.
    static constexpr uint64_t kLoadingItemsKept = 500;

    std::optional<std::string> path() const override { return clusterPath_; }
    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    void setLibrary(std::shared_ptr<VNKLibrary> library) { library_ = std::move(library); }
    const std::shared_ptr<VNKLibraryBrowseController>& libraryController() const { return libraryController_; }
    void setLibraryController(std::shared_ptr<VNKLibraryBrowseController> controller) { libraryController_ = std::move(controller); }
    const ContainerPtr& parentContainer() const { return parentContainer_; }
    ContainerPtr container() const override { return parentContainer_; }
    const std::vector<DirectoryPtr>& sectionDirectories() const { return sectionDirectories_; }
    const std::optional<std::string>& clusterZoomLevel() const { return clusterZoomLevel_; }
    const TaskPtr& sectionLoadNetworkTask() const { return sectionLoadNetworkTask_; }
    const std::map<std::string, DirectoryControllerPtr>& directoryKeyToContentProviderMap() const { return directoryControllers_; }
    // Span controllers with loads in flight, oldest first.
    const std::vector<DirectoryControllerPtr>& loadingControllers() const { return loadingControllers_; }
    const std::map<std::string, VNKRange>& controllerKeyToAfterLoadRangeLoadMapping() const { return afterLoadRanges_; }

    bool supportsPaging() const override { return false; }
    bool supportsSectionIndexes() const { return false; }
    bool supportsFiltering() const override { return false; }
    int64_t contentType() const override { return 3; }
    int64_t metadataType() const override { return 13; }

    bool needsUpdate() const override { return !parentContainer_; }
    // Only the cluster request counts; span loads do not.
    bool isLoadingContent() const override { return sectionLoadNetworkTask_ != nullptr; }
    bool isLoadingIntialData() const { return isLoadingContent(); }

    int64_t numberOfSections() const override { return int64_t(sectionDirectories_.size()); }
    uint64_t numberOfItemsInAllSections() const override;
    DirectoryPtr timelineDirectoryForSection(int64_t section) const;
    std::optional<std::vector<ModelPtr>> contentInSection(int64_t section) const override;
    bool isAnyMetadataLoadedInSection(int64_t section) const;
    bool hasPlaceholdersInRangeSection(VNKRange range, int64_t section) const override;

    void loadContent() override;
    void cancelLoadingContent() override;
    void loadMetadataForPlaceholdersInSectionRange(int64_t section, VNKRange range) override;
    void reloadMetadataInSectionRange(int64_t section, VNKRange range) override;

    // The span's controller, made on first use.
    DirectoryControllerPtr controllerForDirectory(const DirectoryPtr& directory) const;
    // A range without a length stores no range to fill after the span's first page.
    void trackLoadingControllerAfterLoadRequestRange(const DirectoryControllerPtr& controller, std::optional<VNKRange> range);
    void validateStateWithTimelineDirectoryController(VNKTimelineDirectoryContentController& controller);

    VNKContentController* contentControllerForSync() override;
    std::optional<std::string> containerKey() const override;
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator& generator) const override;
    std::optional<std::string> rootTitle() const override;

    // What the span controllers report.
    void contentControllerDidFinishLoadingContent(VNKContentController& controller) override;
    void contentControllerDidLoadContentInSectionRange(VNKContentController& controller, int64_t section, VNKRange range) override;
    void contentControllerDidStopLoadingContentWithError(VNKContentController& controller, const platform::ErrorPtr& error) override;
    void contentControllerDidCancelLoadingContent(VNKContentController& controller) override;

private:
    std::shared_ptr<VNKTimelineContentController> timelineSelf() {
        return std::static_pointer_cast<VNKTimelineContentController>(shared_from_this());
    }
    bool sectionInRange(int64_t section) const;
    void didLoadClusterContainer(const TaskPtr& task, const ContainerPtr& container, const platform::ErrorPtr& error);
    // The reporting controller when it is the current one of its span, else null.
    DirectoryControllerPtr currentControllerFor(VNKContentController& controller) const;
    void stopTracking(const VNKTimelineDirectoryContentController& controller);
    // Cancels the span loads and stops listening to every span controller.
    void detachDirectoryControllers();
    void makeRoomForPlaceholders(uint64_t count) const;

    std::string clusterPath_;
    std::shared_ptr<VNKLibrary> library_;
    std::shared_ptr<VNKLibraryBrowseController> libraryController_;
    ContainerPtr parentContainer_;
    std::vector<DirectoryPtr> sectionDirectories_;
    std::optional<std::string> clusterZoomLevel_;
    TaskPtr sectionLoadNetworkTask_;
    mutable std::map<std::string, DirectoryControllerPtr> directoryControllers_;
    // Span controllers holding placeholders, in the order they made them.
    mutable std::deque<std::weak_ptr<VNKTimelineDirectoryContentController>> placeholderHolders_;
    std::vector<DirectoryControllerPtr> loadingControllers_;
    std::map<std::string, VNKRange> afterLoadRanges_;
};
