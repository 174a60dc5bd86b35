#pragma once
// The loader of one list of items (one media container) from a content source: in one request,
// or page by page with placeholder items that are filled when the screen scrolls to them. It
// keeps an index from item key to position, reloads ranges, drops items deleted elsewhere and
// reports server messages. Subclasses say what to load and whether paging is supported.
// Everything runs on the main thread.

#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKModel;
class VNKNetworkTask;
class VNKServer;
class VNKURIGenerator;
class VNKSection;

// Posted by a metadata controller when an item was deleted on its server; the item is under the
// user-info key below.
inline const std::string VNKMetadataControllerDidDeleteMetadata = "VNKMetadataControllerDidDeleteMetadata";
inline const std::string VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey =
    "VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey";

struct VNKRange {
    uint64_t location = 0;
    uint64_t length = 0;

    uint64_t end() const { return location + length; }
    bool operator==(const VNKRange&) const = default;
    bool intersects(const VNKRange& other) const { return length && other.length && location < other.end() && other.location < end(); }
    bool contains(const VNKRange& other) const { return other.location >= location && other.end() <= end(); }
    VNKRange unionWith(const VNKRange& other) const {
        uint64_t start = std::min(location, other.location);
        return {start, std::max(end(), other.end()) - start};
    }
    VNKRange intersection(const VNKRange& other) const {
        uint64_t start = std::max(location, other.location), stop = std::min(end(), other.end());
        return stop > start ? VNKRange{start, stop - start} : VNKRange{start, 0};
    }
    std::string description() const { return "{" + std::to_string(location) + ", " + std::to_string(length) + "}"; }
};

class VNKContentController;

class VNKContentControllerDelegate {
public:
    virtual ~VNKContentControllerDelegate() = default;
    virtual void contentControllerDidLoadContentInSectionRange(VNKContentController&, int64_t section, VNKRange range) {}
    virtual void contentControllerDidStopLoadingContentWithError(VNKContentController&, const platform::ErrorPtr& error) {}
    virtual void contentControllerDidCancelLoadingContent(VNKContentController&) {}
    virtual void contentControllerDidFinishLoadingContent(VNKContentController&) {}
    virtual void contentControllerWillBeginLoadingContent(VNKContentController&) {}
    virtual void contentControllerWillContinueLoadingContent(VNKContentController&) {}
    virtual void contentControllerDidReceiveMessageWithTitleBody(VNKContentController&, const std::optional<std::string>& title,
                                                                 const std::optional<std::string>& body) {}
    virtual void contentControllerDidFinishLoadingSectionData(VNKContentController&) {}
};

class VNKContentController : public platform::runtime::Object {
    VN_CLASS(VNKContentController, Object)

    using ModelPtr = std::shared_ptr<VNKModel>;
    using ContainerPtr = std::shared_ptr<VNKContainer>;
    using TaskPtr = std::shared_ptr<VNKNetworkTask>;

    explicit VNKContentController(std::shared_ptr<VNKContentSource> contentSource);
    ~VNKContentController() override;
    // Second phase of construction: the observations need a weak self.
    void init() override;

    // Placeholders made from a server's total-size header are capped at this many (a wrong
    // header would otherwise fill memory); the default is 1,000,000.
    static void setMaximumNumberOfPlaceholders(uint64_t maximum);
    static uint64_t maximumNumberOfPlaceholders();

    virtual std::shared_ptr<VNKContentSource> contentSource() const { return contentSource_; }
    std::shared_ptr<VNKContentControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKContentControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    virtual std::optional<std::string> path() const { return path_; }
    const std::optional<platform::foundation::Dictionary>& parameters() const { return parameters_; }
    // A controller that builds its sections itself answers its own envelope.
    virtual ContainerPtr container() const { return container_; }
    const std::map<std::string, uint64_t>& keys() const { return keys_; }
    TaskPtr currentTask() const { return currentTask_; }
    VNKRange currentlyLoadingRange() const { return currentlyLoadingRange_; }
    bool loaded() const { return loaded_; }
    bool pagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    uint64_t pageSize() const { return pageSize_; }
    void setPageSize(uint64_t size) { pageSize_ = size; }
    uint64_t minimumNumberOfPagedItems() const { return minimumNumberOfPagedItems_; }
    void setMinimumNumberOfPagedItems(uint64_t count) { minimumNumberOfPagedItems_ = count; }
    bool includeUnwatchedContentOnly() const { return includeUnwatchedContentOnly_; }
    void setIncludeUnwatchedContentOnly(bool value);
    bool ignoreConfigurationChanges() const { return ignoreConfigurationChanges_; }
    void setIgnoreConfigurationChanges(bool value) { ignoreConfigurationChanges_ = value; }
    // The first-character index of the list; nothing in the base class.
    virtual std::optional<std::vector<std::shared_ptr<VNKSection>>> sectionIndexes() const { return std::nullopt; }

    virtual bool isLoadingContent() const { return currentTask_ != nullptr; }
    std::shared_ptr<VNKServer> device() const;
    std::optional<std::string> theme() const;
    virtual int64_t contentType() const = 0;
    virtual int64_t metadataType() const = 0;
    virtual bool supportsPaging() const { return false; }
    virtual bool supportsFiltering() const { return false; }
    bool shouldUsePaging() const { return supportsPaging() && pagingEnabled_; }

    // Stores both, cancels a load and drops the content; it starts nothing.
    void setPathParameters(std::optional<std::string> path, std::optional<platform::foundation::Dictionary> parameters);
    void didChangeConfiguration();
    void withoutConfigurationChanges(const std::function<void()>& block);

    virtual void loadContent();
    virtual void cancelLoadingContent();
    // The section model below is one section by default; a controller of several sections
    // replaces all of it.
    virtual void loadMetadataForPlaceholdersInSectionRange(int64_t section, VNKRange range);
    virtual void reloadMetadataInSectionRange(int64_t section, VNKRange range);
    virtual bool hasPlaceholdersInRangeSection(VNKRange range, int64_t section) const;

    virtual int64_t numberOfSections() const { return 1; }
    virtual std::optional<std::vector<ModelPtr>> contentInSection(int64_t section) const;
    virtual uint64_t numberOfItemsInAllSections() const;
    virtual bool needsUpdate() const;

    virtual VNKContentController* contentControllerForSync() { return this; }
    bool allowsSync() const;
    virtual std::optional<std::string> URIWithGenerator(const VNKURIGenerator& generator) const;
    virtual std::optional<std::string> sourceURI() const;
    virtual std::optional<std::string> rootTitle() const { return std::nullopt; }
    virtual std::optional<std::string> containerKey() const { return std::nullopt; }
    virtual std::optional<std::string> contentTitle() const;

    // Widened to whole pages and cut at the end of the list; empty past the end or without a
    // page size.
    VNKRange clampRange(VNKRange range) const;
    virtual platform::foundation::Dictionary contentParameters() const;

protected:
    virtual void configureObservations();
    virtual void performContentLoad();
    virtual void didChangeConfigurationHook() { loadContent(); }
    virtual void loadedContentInRangeSection(VNKRange range, int64_t section);
    virtual void handleError(const platform::ErrorPtr& error);
    virtual void finishedLoadingContent();

    void performStandardContentLoad();
    void performPagedContentLoad();
    TaskPtr loadPageFromIndexWithSize(uint64_t index, uint64_t size, VNKContentSource::ContainerCompletion completion);
    void fillPagedContentInRange(VNKRange range);
    // The list's length brought to the total a later page's answer reports: placeholders added
    // at the end when it grew, trailing placeholders dropped when it shrank.
    void fitToTotalOf(const TaskPtr& task);
    void addKeysFromContainerWithOffset(const VNKContainer& container, uint64_t offset);
    void checkContainerForMessage();
    void currentTaskDidEnd();
    void setContainer(ContainerPtr container);
    // One replacement of the children list, announced as a change of "container".
    void replaceChildren(std::vector<ModelPtr> children);
    // One replacement of a range of the children, made in place and announced like replaceChildren.
    void replaceChildrenInRange(VNKRange range, std::vector<ModelPtr> replacement);
    // The placeholder of the current container. Every unloaded position holds this one object:
    // placeholders are alike (empty, the container's type, the container as parent), and a
    // model each would cost a full item's memory per position of a long list.
    ModelPtr makePlaceholder() const;
    void setContentSource(std::shared_ptr<VNKContentSource> source) { contentSource_ = std::move(source); }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    void clearKeys() { keys_.clear(); }
    void metadataWasDeleted(const platform::foundation::Notification& notification);

private:
    std::shared_ptr<VNKContentController> self() { return std::static_pointer_cast<VNKContentController>(shared_from_this()); }
    void didLoadFirstPage(const TaskPtr& task, const ContainerPtr& container, const platform::ErrorPtr& error);

    std::shared_ptr<VNKContentSource> contentSource_;
    std::weak_ptr<VNKContentControllerDelegate> delegate_;
    std::optional<std::string> path_;
    std::optional<platform::foundation::Dictionary> parameters_;
    ContainerPtr container_;
    mutable ModelPtr placeholder_;
    std::map<std::string, uint64_t> keys_;
    TaskPtr currentTask_;
    VNKRange currentlyLoadingRange_;
    bool loaded_ = false;
    bool pagingEnabled_ = false;
    uint64_t pageSize_ = 50;
    uint64_t minimumNumberOfPagedItems_ = 50;
    bool includeUnwatchedContentOnly_ = false;
    bool ignoreConfigurationChanges_ = false;
    platform::foundation::NotificationToken deleteObservation_;
};
