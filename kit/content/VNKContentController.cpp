/*
 * Loads the items of one server path into a container, whole or page by page, and reports progress
 * to a delegate. loadContent() clears the old state and starts one of the two loads. A paged load
 * fills the unloaded positions with placeholders, which later range requests replace with real
 * items. At most one task is current: callbacks compare their task with currentTask_ and ignore an
 * answer to another one, so a task has to be cleared before it is cancelled. keys_ maps item keys
 * to list positions and must follow changes of the list, because deletions are looked up there.
 */
#include "kit/content/VNKContentController.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSource.h"
#include "kit/network/VNKHTTPHeaderNames.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <atomic>
#include <charconv>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The totals come from a server header, and each announced item takes a slot in the list, so a
// huge number must not be believed without a limit. The first page applies it to the placeholders
// added, fitToTotalOf() to the length of the whole list.
std::atomic<uint64_t> gMaximumNumberOfPlaceholders{1'000'000};
// From this many items a dying controller frees its list on a worker.
constexpr size_t kItemsReleasedInBackground = 1000;

constexpr int64_t kShowMetadataType = 2;
constexpr int64_t kMixedMetadataType = 19;

// The size test comes first because the subtraction is unsigned and would wrap around for a text
// shorter than the suffix.
bool pathEndsWithText(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A null child, or one that is not metadata, counts as loaded and is not asked for again.
bool isPlaceholder(const std::shared_ptr<VNKModel>& child) {
    auto* metadata = dynamic_cast<const VNKMetadata*>(child.get());
    return metadata && metadata->isPlaceholder();
}

std::optional<std::string> totalSizeHeaderOf(const std::shared_ptr<VNKNetworkTask>& task) {
    auto response = task ? task->response() : std::nullopt;
    if (!response) return std::nullopt;
    return response->allHeaderFields.valueForField(VNKHTTPHeaderNameXVornContainerTotalSize);
}

// The total-size header as a signed number; 0 when it is missing or not a number.
int64_t totalSizeOf(const std::shared_ptr<VNKNetworkTask>& task) {
    auto text = totalSizeHeaderOf(task);
    if (!text) return 0;
    int64_t value = 0;
    // Leading digits are enough here: "12x" gives 12, while announcedTotalOf() refuses it. A
    // number too large for the type gives 0, which the first page takes as a list that is already
    // complete.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc() ? value : 0;
}

// The total-size header when an answer carries one that is a number.
std::optional<int64_t> announcedTotalOf(const std::shared_ptr<VNKNetworkTask>& task) {
    auto text = totalSizeHeaderOf(task);
    if (!text) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number and not negative, because the result may cut or extend a
    // list on show. Without a value the list keeps its length.
    if (ec != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

VNKContentController::VNKContentController(std::shared_ptr<VNKContentSource> contentSource) : contentSource_(std::move(contentSource)) {
    VNKContainerResponseSerializer::installServerContentSourceReader();
}

// The weak pointers held by the callbacks have expired by now, so an answer delivered by this
// cancel finds no controller. The delegate hears of a cancel only if a task was running.
VNKContentController::~VNKContentController() {
    if (currentTask_) {
        auto task = std::exchange(currentTask_, nullptr);
        task->cancel();
        if (auto d = delegate()) d->contentControllerDidCancelLoadingContent(*this);
    }
    if (!container_) return;
    // Taking the items out of the container lets this code decide where they are freed: 999 are
    // released here as the vector goes out of scope, 1000 are moved to the worker.
    std::vector<ModelPtr> released = container_->allChildren();
    container_->setChildren(std::vector<ModelPtr>());
    // Freeing a long list's items (each with its versions, parts and streams) takes tens of
    // milliseconds: the thread leaving the list, commonly the main thread, does not wait for it.
    if (released.size() >= kItemsReleasedInBackground)
        platform::dispatch::DispatchQueue::global()->async([released = std::move(released)]() mutable { released.clear(); });
}

// Must run once the object has a shared owner: the observation needs a weak pointer to it, which a
// constructor cannot provide yet.
void VNKContentController::init() {
    pagingEnabled_ = supportsPaging();
    configureObservations();
}

void VNKContentController::setMaximumNumberOfPlaceholders(uint64_t maximum) { gMaximumNumberOfPlaceholders = maximum; }
uint64_t VNKContentController::maximumNumberOfPlaceholders() { return gMaximumNumberOfPlaceholders; }

// The early return spares a reload when nothing changed. The flag itself is read by
// contentParameters(), so it takes effect with the next request.
void VNKContentController::setIncludeUnwatchedContentOnly(bool value) {
    if (value == includeUnwatchedContentOnly_) return;
    includeUnwatchedContentOnly_ = value;
    didChangeConfiguration();
}

std::shared_ptr<VNKServer> VNKContentController::device() const {
    auto source = contentSource();
    return source ? source->server() : nullptr;
}

// The theme is given relative to the container, so it is resolved against the container's own URL.
std::optional<std::string> VNKContentController::theme() const {
    if (!container_ || !container_->theme()) return std::nullopt;
    return container_->URLStringWithRelativePath(*container_->theme());
}

// Starts no load: needsUpdate() holds afterwards, and the caller has to call loadContent(). The
// old container is emptied as well as dropped, so whoever still holds it no longer sees items of
// the old path.
void VNKContentController::setPathParameters(std::optional<std::string> path, std::optional<Dictionary> parameters) {
    path_ = std::move(path);
    parameters_ = std::move(parameters);
    cancelLoadingContent();
    if (container_) container_->setChildren(std::vector<ModelPtr>());
    setContainer(nullptr);
}

void VNKContentController::didChangeConfiguration() {
    if (!ignoreConfigurationChanges_) didChangeConfigurationHook();
}

// Changes made inside the block are dropped, not postponed, so the caller reloads afterwards if it
// needs to. The earlier flag is restored instead of plain false: when calls are nested, the end of
// the inner one leaves the outer one still ignoring changes.
void VNKContentController::withoutConfigurationChanges(const std::function<void()>& block) {
    const bool remembered = ignoreConfigurationChanges_;
    ignoreConfigurationChanges_ = true;
    if (block) block();
    ignoreConfigurationChanges_ = remembered;
}

// The order matters. The old task goes first so its answer cannot fill the new state, and the keys
// go because their positions belong to the old list. The delegate hears of the beginning before
// the request, since a request that cannot be made reports its finish at once.
void VNKContentController::loadContent() {
    cancelLoadingContent();
    setContainer(nullptr);
    loaded_ = false;
    keys_.clear();
    if (auto d = delegate()) d->contentControllerWillBeginLoadingContent(*this);
    performContentLoad();
}

// Silent when nothing is loading. The local copy keeps the task alive after the member is cleared.
// The delegate hears of a cancel here, not of a finish.
void VNKContentController::cancelLoadingContent() {
    if (!currentTask_) return;
    auto task = currentTask_;
    // Ended first, so an answer the cancel delivers at once is ignored like any stale one.
    currentTaskDidEnd();
    task->cancel();
    VN_LOG_DEBUG("Cancelled loading content from " + path_.value_or("(null)"));
    if (auto d = delegate()) d->contentControllerDidCancelLoadingContent(*this);
}

void VNKContentController::performContentLoad() {
    if (shouldUsePaging())
        performPagedContentLoad();
    else
        performStandardContentLoad();
}

// Works on a copy, so the additions don't pile up in parameters_. Both kinds of load take their
// parameters from here: pages asked for with different filters would count positions in different
// lists.
Dictionary VNKContentController::contentParameters() const {
    Dictionary parameters = parameters_.value_or(Dictionary());
    if (path_ && pathEndsWithText(*path_, "/children"))
        parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameExcludeAllLeaves);
    if (supportsFiltering() && includeUnwatchedContentOnly_) {
        parameters.setObjectForKey(Value(int64_t(1)), metadataType() == kShowMetadataType ? VNKRequestParameterNameUnwatchedLeaves
                                                                                          : VNKRequestParameterNameUnwatched);
    }
    return parameters;
}

void VNKContentController::performStandardContentLoad() {
    VNK_ASSERT(!shouldUsePaging(), "Shouldn't perform standard content load when we support paging & have it enabled.");
    loaded_ = false;
    auto source = contentSource();
    if (!source) return finishedLoadingContent();
    Dictionary parameters = contentParameters();
    VN_LOG_DEBUG("Loading content from " + path_.value_or("(null)") + " (" + Value(parameters).description() + ")");
    std::weak_ptr<VNKContentController> weakSelf = self();
    auto holder = std::make_shared<TaskPtr>();
    auto task = source->containerWithPathParametersCompletionHandler(
        path_.value_or(""), &parameters, [weakSelf](const TaskPtr& task, const ContainerPtr& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            // The null test is needed by itself: after a cancel currentTask_ is null too, and a
            // null task would pass as the current one.
            if (!self || !task || task != self->currentTask_) return;
            if (error || !container) {
                self->handleError(error);
                return self->finishedLoadingContent();
            }
            // The keys come before the container is announced, so an observer that reacts to the
            // change finds them in place.
            self->addKeysFromContainerWithOffset(*container, 0);
            self->setContainer(container);
            self->loaded_ = true;
            self->loadedContentInRangeSection({0, container->numberOfChildren()}, 0);
            self->finishedLoadingContent();
            self->checkContainerForMessage();
        });
    // Set only after the request call returns, so the callback counts on its answer arriving later
    // than that. A null task is taken as a request that was not made; the load ends here, or the
    // delegate would wait for a finish that never comes.
    currentTask_ = task;
    if (!task) finishedLoadingContent();
}

// The position and size travel as request headers, not as parameters, so the path and filters are
// the same for each page. Returns null without a source and does not call the completion then; the
// callers end their load on null.
VNKContentController::TaskPtr VNKContentController::loadPageFromIndexWithSize(uint64_t index, uint64_t size,
                                                                              VNKContentSource::ContainerCompletion completion) {
    VNK_ASSERT(shouldUsePaging(), "This shouldn't be called in cases where paging isn't supported & enabled.");
    auto source = contentSource();
    if (!source) return nullptr;
    Dictionary parameters = contentParameters();
    VN_LOG_DEBUG("Loading content from " + path_.value_or("(null)") + " (" + Value(parameters).description() + ") (index " +
                 std::to_string(index) + ", page size " + std::to_string(size) + ")");
    const std::string start = std::to_string(index), count = std::to_string(size);
    return source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "GET", path_.value_or(""), &parameters,
        [start, count](Dictionary& request) {
            vnk_setRequestHeaderValue(request, start, VNKHTTPHeaderNameXVornContainerStart);
            vnk_setRequestHeaderValue(request, count, "X-Vorn-Container-Size");
        },
        std::move(completion));
}

void VNKContentController::performPagedContentLoad() {
    VNK_ASSERT(shouldUsePaging(), "Shouldn't perform paged content load when we don't support paging or it isn't enabled.");
    loaded_ = false;
    std::weak_ptr<VNKContentController> weakSelf = self();
    auto task =
        loadPageFromIndexWithSize(0, pageSize_, [weakSelf](const TaskPtr& task, const ContainerPtr& container, const ErrorPtr& error) {
            if (auto self = weakSelf.lock()) self->didLoadFirstPage(task, container, error);
        });
    currentTask_ = task;
    if (!task) finishedLoadingContent();
}

// With 50 items received and a total of 120, the container gets 70 placeholders behind them and
// observers see a list of 120. A total that is missing or not above the received count means the
// page was the whole list.
void VNKContentController::didLoadFirstPage(const TaskPtr& task, const ContainerPtr& container, const ErrorPtr& error) {
    if (!task || task != currentTask_) return;
    if (error || !container) {
        handleError(error);
        return finishedLoadingContent();
    }
    const uint64_t received = container->numberOfChildren();
    // From here on this class sets the parents itself: makePlaceholder() does it once for the
    // shared placeholder, and the page fill does it for each item it brings in.
    container->setShouldSetParentForChildren(false);
    addKeysFromContainerWithOffset(*container, 0);
    setContainer(container);
    loaded_ = true;
    int64_t total = totalSizeOf(task);
    const uint64_t maximum = gMaximumNumberOfPlaceholders.load();
    // The signed comparison comes first, so the unsigned subtraction cannot wrap. With 50
    // received, 5,000,000 announced and the limit at 1,000,000, the list ends at 1,000,050.
    if (total > int64_t(received) && uint64_t(total) - received > maximum) {
        VN_LOG_WARNING("The server announced " + std::to_string(total) + " items in " + path_.value_or("(null)") + "; listing at most " +
                       std::to_string(maximum) + " placeholders");
        total = int64_t(received + maximum);
    }
    if (int64_t(received) < total) {
        // An empty range at the end appends. The slots all share one placeholder object, so it
        // must not be changed for a single position. The container has to be set before this, as
        // the placeholder takes its type and parent from it.
        replaceChildrenInRange({received, 0}, std::vector<ModelPtr>(uint64_t(total) - received, makePlaceholder()));
        loadedContentInRangeSection({0, received}, 0);
        // Too short a first page goes on loading before the finish is reported. With 20 received,
        // a minimum of 50, pages of 20 and 120 items in the list, the range {20, 30} is widened to
        // {20, 40}.
        if (received < minimumNumberOfPagedItems_)
            fillPagedContentInRange(clampRange({received, minimumNumberOfPagedItems_ - received}));
        else
            finishedLoadingContent();
    } else {
        loadedContentInRangeSection({0, received}, 0);
        finishedLoadingContent();
    }
    checkContainerForMessage();
}

// Widens a range to whole pages, then cuts it at the end of the list. With pages of 50 and 120
// items, {60, 50} starts at 50 and would end at 150, so it becomes {50, 70}. A page size of 0, or
// a start past the end, gives an empty range, which callers take as nothing to load.
VNKRange VNKContentController::clampRange(VNKRange range) const {
    const uint64_t count = container_ ? container_->numberOfChildren() : 0;
    const uint64_t page = pageSize_;
    if (page == 0) return {range.location, 0};
    const uint64_t start = page * (range.location / page);
    const uint64_t end = page * ((range.end() + page - 1) / page);
    if (start >= count) return {start, 0};
    return {start, std::min(end, count) - start};
}

bool VNKContentController::hasPlaceholdersInRangeSection(VNKRange range, int64_t section) const {
    VNK_ASSERT(section == 0, "section == 0");
    if (!container_ || !container_->children()) return false;
    const auto& children = *container_->children();
    for (uint64_t i = range.location; i < range.end() && i < children.size(); ++i)
        if (isPlaceholder(children[i])) return true;
    return false;
}

// Asks for one page of placeholders and, when it arrives, calls itself again until the range has
// none left. For {50, 70} with pages of 50 it loads 50 to 99, then skips those and loads 100 to
// 119; the third call finds nothing and finishes.
void VNKContentController::fillPagedContentInRange(VNKRange range) {
    VNK_ASSERT(shouldUsePaging(), "This shouldn't be called in cases where paging isn't both supported & enabled.");
    if (!container_ || container_->numberOfChildren() == 0) return finishedLoadingContent();
    range = clampRange(range);
    const auto& children = *container_->children();
    uint64_t start = range.location, length = range.length;
    if (length == 0) return finishedLoadingContent();
    if (!isPlaceholder(children[start])) {
        uint64_t first = start;
        while (first < range.end() && !isPlaceholder(children[first])) ++first;
        if (first >= range.end()) return finishedLoadingContent();
        length -= first - start;
        start = first;
    }
    uint64_t pageLength = 0;
    // The page also stops at the first loaded item, so items already shown are not requested or
    // replaced.
    while (pageLength < pageSize_ && pageLength < length && start + pageLength < children.size() &&
           isPlaceholder(children[start + pageLength]))
        ++pageLength;
    // Covers all that is still to be filled, not just this page.
    // loadMetadataForPlaceholdersInSectionRange() compares new requests with it and may widen it
    // while the task runs.
    currentlyLoadingRange_ = {start, length};
    std::weak_ptr<VNKContentController> weakSelf = self();
    auto task = loadPageFromIndexWithSize(
        start, pageLength, [weakSelf, start, pageLength](const TaskPtr& task, const ContainerPtr& page, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self || !task || task != self->currentTask_) return;
            if (error || !page) {
                // The placeholders stay; a later range request asks for them again.
                self->handleError(error);
                return self->finishedLoadingContent();
            }
            // A page without items (the list shrank on the server) would be asked for again and
            // again; this fill ends here and a new range request may try once more.
            if (page->numberOfChildren() == 0 || !self->container_) {
                self->fitToTotalOf(task);
                return self->finishedLoadingContent();
            }
            // Has to precede the emptying of the page below, since the keys are read from its
            // children.
            self->addKeysFromContainerWithOffset(*page, start);
            std::vector<ModelPtr> received = page->allChildren();
            // The items move to the list's container: the page gives them up first, then they get
            // their new parent.
            page->setChildren(std::vector<ModelPtr>());
            for (auto& child : received)
                if (child) child->setParent(self->container_);
            // Cuts an answer longer than requested, or one reaching past the end. If 20 items were
            // asked for at 100 in a list of 120 and 25 arrive, {100, 20} is replaced. If fewer
            // arrive, the remaining placeholders are asked for in the next round.
            VNKRange replaced =
                VNKRange{0, self->container_->numberOfChildren()}.intersection({start, std::min<uint64_t>(received.size(), pageLength)});
            // Both sides must have the same count, or the replacement would lengthen the list and
            // shift the items behind it.
            received.resize(replaced.length);
            self->replaceChildrenInRange(replaced, std::move(received));
            self->loadedContentInRangeSection(replaced, 0);
            self->fitToTotalOf(task);
            // Uses the member, not the range this call began with, because a request made in the
            // meantime may have widened it.
            self->fillPagedContentInRange(self->currentlyLoadingRange_);
        });
    currentTask_ = task;
    if (!task) finishedLoadingContent();
}

// Items that joined the list after its first page sort in among those not yet loaded, and the
// server's later pages count them: without room for them at the end, as many items of the list
// would never be reached. Items that left it leave placeholders past its new end, which no page
// can fill: those cells would show as loading for good.
void VNKContentController::fitToTotalOf(const TaskPtr& task) {
    if (!container_ || !container_->children()) return;
    const auto total = announcedTotalOf(task);
    if (!total) return;
    const uint64_t count = container_->numberOfChildren();
    if (*total > int64_t(count)) {
        // A list already longer than the limit is neither cut nor extended. Below it, a count of
        // 120 and a new total of 125 add five placeholders at 120 to 124.
        const uint64_t most = std::max<uint64_t>(count, gMaximumNumberOfPlaceholders.load());
        const uint64_t grown = std::min<uint64_t>(uint64_t(*total), most);
        if (grown <= count) return;
        replaceChildrenInRange({count, 0}, std::vector<ModelPtr>(grown - count, makePlaceholder()));
        return loadedContentInRangeSection({count, grown - count}, 0);
    }
    // Only placeholders go: an item already shown stays, wherever the server now counts it.
    const auto& children = *container_->children();
    // Walks back from the end. With 120 slots and a total of 110, trailing placeholders go down to
    // 110; if the item at 115 is loaded, the walk stops there and 116 slots stay.
    uint64_t end = count;
    while (end > uint64_t(*total) && isPlaceholder(children[end - 1])) --end;
    if (end == count) return;
    replaceChildrenInRange({end, count - end}, {});
    // The removed slots have no range left to report, so the whole remaining list is announced.
    loadedContentInRangeSection({0, end}, 0);
}

// An idle controller starts a fill, a range apart from the running one replaces it, and an
// overlapping one is joined to it. While the first page is loading there is no container, so the
// placeholder test ends the call.
void VNKContentController::loadMetadataForPlaceholdersInSectionRange(int64_t section, VNKRange range) {
    VNK_ASSERT(section == 0, "section == 0");
    if (!shouldUsePaging()) return;
    VNKRange clamped = clampRange(range);
    if (!hasPlaceholdersInRangeSection(clamped, 0)) return;
    if (!currentTask_) {
        VN_LOG_DEBUG("Metadata load requested for placeholders in range " + clamped.description());
        if (auto d = delegate()) d->contentControllerWillContinueLoadingContent(*this);
        return fillPagedContentInRange(clamped);
    }
    if (!clamped.intersects(currentlyLoadingRange_)) {
        VN_LOG_DEBUG("Range has changed from " + currentlyLoadingRange_.description() + " to " + clamped.description() +
                     "; cancelled loading content from " + path_.value_or("(null)") + " " +
                     Value(parameters_.value_or(Dictionary())).description());
        // Not ended and the delegate not told: the fill goes on elsewhere at once.
        auto task = std::exchange(currentTask_, nullptr);
        // The member is already null here, so an answer this cancel delivers is not taken for the
        // new fill's.
        task->cancel();
        return fillPagedContentInRange(clamped);
    }
    if (currentlyLoadingRange_.contains(clamped)) return;
    VNKRange joined = currentlyLoadingRange_.unionWith(clamped);
    VN_LOG_DEBUG("Range has changed from " + currentlyLoadingRange_.description() + " to " + clamped.description() +
                 "; set next requested range to " + joined.description());
    // The running request is left alone. With {0, 100} loading and {50, 100} wanted, the range
    // becomes {0, 150}, and the next round of the fill picks up the rest.
    currentlyLoadingRange_ = joined;
}

// Turns loaded items back into placeholders, because the fill requests nothing else. The range is
// cut to the list first, so the replacement cannot add slots.
void VNKContentController::reloadMetadataInSectionRange(int64_t section, VNKRange range) {
    VNK_ASSERT(section == 0, "section == 0");
    if (!container_) return;
    const VNKRange replaced = VNKRange{0, container_->numberOfChildren()}.intersection(range);
    replaceChildrenInRange(replaced, std::vector<ModelPtr>(replaced.length, makePlaceholder()));
    loadMetadataForPlaceholdersInSectionRange(section, range);
}

std::optional<std::vector<VNKContentController::ModelPtr>> VNKContentController::contentInSection(int64_t section) const {
    VNK_ASSERT(section == 0, "section == 0");
    if (section != 0 || !container_) return std::nullopt;
    return container_->children();
}

// Both read the children in place: section 0's content is the container's children.
uint64_t VNKContentController::numberOfItemsInAllSections() const { return container_ ? container_->numberOfChildren() : 0; }

// An empty list that was received needs no update; only a missing container or missing children
// do.
bool VNKContentController::needsUpdate() const { return !container_ || !container_->children().has_value(); }

bool VNKContentController::allowsSync() const { return container_ && container_->allowSync(); }

std::optional<std::string> VNKContentController::URIWithGenerator(const VNKURIGenerator& generator) const {
    return container_ ? generator.containerURIForContainer(*container_) : std::nullopt;
}

std::optional<std::string> VNKContentController::sourceURI() const {
    if (!container_) return std::nullopt;
    auto source = VNKSource::sourceFromContainer(*container_);
    return source ? source->URI() : std::nullopt;
}

// Types outside these groups have no title, so callers must cope with an empty result.
std::optional<std::string> VNKContentController::contentTitle() const {
    switch (metadataType()) {
        case 1: return VNKLocalizedString("All Movies", "Sync item containing all movies");
        case 2:
        case 3:
        case 4: return VNKLocalizedString("All Episodes", "Sync item containing all episodes");
        case 8:
        case 9:
        case 10: return VNKLocalizedString("All Tracks", "Sync item containing all tracks");
        case 13:
        case 14: return VNKLocalizedString("All Photos", "Sync item containing all photos");
        default: return std::nullopt;
    }
}

// Listens to any sender, which is why the handler checks the server itself. The weak pointer keeps
// the observation from holding the controller alive.
void VNKContentController::configureObservations() {
    std::weak_ptr<VNKContentController> weakSelf = self();
    deleteObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetadataControllerDidDeleteMetadata, nullptr, [weakSelf](const platform::foundation::Notification& notification) {
            if (auto self = weakSelf.lock()) self->metadataWasDeleted(notification);
        });
}

void VNKContentController::metadataWasDeleted(const platform::foundation::Notification& notification) {
    auto metadata =
        notification.userInfo.objectForKey(VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey).objectAs<VNKMetadata>();
    if (!metadata || !metadata->key) return;
    // A key identifies an item only within its server, so the same key deleted on another one must
    // not touch this list.
    auto own = device(), theirs = metadata->device();
    if (!own || !theirs || !(own == theirs || own->isEqual(*theirs))) return;
    // Placeholders have no entry, so the deletion of an item not yet loaded is ignored.
    auto found = keys_.find(*metadata->key);
    if (found == keys_.end()) return;
    if (loaded_) {
        // The list is loaded again; the old container stays alive while items of it are shown.
        if (container_) vnk_beginUsage(*this, container_);
        return loadContent();
    }
    // Copied out before the erase below, which invalidates the iterator.
    const uint64_t index = found->second;
    const uint64_t count = container_ ? container_->numberOfChildren() : 0;
    VNK_ASSERT(index < count, "metadataIndex < self.container.children.count");
    if (index >= count) return;
    keys_.erase(found);
    // The positions behind it move up by one; the keys say so before observers hear of the change.
    const auto& children = *container_->children();
    // Removing index 3 of 10 gives the items at 4 to 9 the positions 3 to 8. Placeholders are
    // skipped, as they have no entry to move.
    for (uint64_t i = index + 1; i < count; ++i) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(children[i]);
        if (item && item->key && !item->isPlaceholder()) keys_[*item->key] = i - 1;
    }
    replaceChildrenInRange({index, 1}, {});
    loadedContentInRangeSection({0, count - 1}, 0);
}

// The offset is the page's place in the list: the third child of a page that starts at 50 is
// stored as 52. If a key occurs twice, the later position wins.
void VNKContentController::addKeysFromContainerWithOffset(const VNKContainer& container, uint64_t offset) {
    if (!container.children()) return;
    const auto& children = *container.children();
    for (uint64_t i = 0; i < children.size(); ++i) {
        auto metadata = std::dynamic_pointer_cast<VNKMetadata>(children[i]);
        VNK_ASSERT(metadata != nullptr, "metadata");
        if (metadata && metadata->key && !metadata->isPlaceholder()) keys_[*metadata->key] = i + offset;
    }
}

// Either a header or a message is enough, so the delegate must expect one of them to be missing.
void VNKContentController::checkContainerForMessage() {
    if (!container_ || (!container_->header() && !container_->message())) return;
    if (auto d = delegate()) d->contentControllerDidReceiveMessageWithTitleBody(*this, container_->header(), container_->message());
}

// The two are reset together because the range describes the running task and means nothing
// without one.
void VNKContentController::currentTaskDidEnd() {
    currentTask_ = nullptr;
    currentlyLoadingRange_ = {0, 0};
}

void VNKContentController::loadedContentInRangeSection(VNKRange range, int64_t section) {
    if (auto d = delegate()) d->contentControllerDidLoadContentInSectionRange(*this, section, range);
}

void VNKContentController::handleError(const ErrorPtr& error) {
    if (auto d = delegate()) d->contentControllerDidStopLoadingContentWithError(*this, error);
}

// The task is ended before the delegate is told, so a delegate that asks for more from its
// callback finds the controller idle. Failed loads come here too, right after handleError(), so
// the delegate hears of the error and then of the finish.
void VNKContentController::finishedLoadingContent() {
    currentTaskDidEnd();
    if (auto d = delegate()) d->contentControllerDidFinishLoadingContent(*this);
}

void VNKContentController::setContainer(ContainerPtr container) {
    willChangeValueForKey("container");
    // The cached placeholder carries the old container's type and parent, so it cannot serve a new
    // one.
    if (container != container_) placeholder_ = nullptr;
    container_ = std::move(container);
    didChangeValueForKey("container");
}

void VNKContentController::replaceChildren(std::vector<ModelPtr> children) {
    if (!container_) return;
    willChangeValueForKey("container");
    container_->setChildren(std::move(children));
    didChangeValueForKey("container");
}

// An empty range inserts and an empty replacement removes. The container object stays the same,
// but its key is announced as changed, because observers of that key would otherwise miss the new
// children.
void VNKContentController::replaceChildrenInRange(VNKRange range, std::vector<ModelPtr> replacement) {
    if (!container_) return;
    willChangeValueForKey("container");
    container_->replaceChildrenInRange(range.location, range.length, std::move(replacement));
    didChangeValueForKey("container");
}

// Made once per container and then shared, so a list of a million open positions needs one object
// and not a million.
VNKContentController::ModelPtr VNKContentController::makePlaceholder() const {
    if (placeholder_) return placeholder_;
    auto placeholder = vn::make<VNKPlaceholderMetadata>();
    if (container_) {
        // In a mixed list the container's type describes no single item, so the placeholder keeps
        // the type it was created with.
        if (int64_t(container_->type()) != kMixedMetadataType) placeholder->setType(container_->type());
        placeholder->setParent(container_);
    }
    placeholder_ = placeholder;
    return placeholder_;
}
