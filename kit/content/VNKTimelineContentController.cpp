/*
 * Presents a photo timeline as sections, one per span, whose photos load on demand. loadContent()
 * fetches the list of spans, didLoadClusterContainer() puts it in sectionDirectories_, and
 * controllerForDirectory() makes a child controller for a span when it is first needed, cached by
 * fastKey. Until a span's photos arrive, its announced size is filled with placeholders. The
 * children report back through the delegate methods near the end, which correct a span's size or
 * remove an empty span, so a section index holds only until the next such change. Running child
 * loads are kept oldest first in loadingControllers_, which is trimmed when it grows too long.
 */
#include "kit/content/VNKTimelineContentController.h"

#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/network/VNKNetworkTask.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t kPhotoMetadataType = 13;
const char* const kSectionAssertion = "section >= 0 && section < self.sectionDirectories.count";

// Accepts an attribute stored as text or as a number, so 1 and "1" both give "1". Numbers pass
// through intValue() and come out as whole numbers; a missing attribute or another kind of value
// gives nullopt.
std::optional<std::string> attributeText(const VNKModel& model, const std::string& name) {
    auto value = model.extraData().objectForKey(name);
    if (auto text = value.string()) return std::string(*text);
    if (value.isNumber()) return std::to_string(value.intValue());
    return std::nullopt;
}

// Treats absent content and an empty list alike: neither gives the caller anything to show.
bool holdsContent(const std::optional<std::vector<VNKModelPtr>>& content) { return content && !content->empty(); }

}  // namespace

// MARK: - Spans

void VNKTimelineDirectory::declareProperties(VNKModelPropertyList& list) {
    using D = VNKTimelineDirectory;
    list.add("iden", &D::iden);
    list.add("size", &D::size);
    list.add("startsAt", &D::startsAt);
    list.add("endsAt", &D::endsAt);
    list.add("avgAR", &D::avgAR);
    list.add("fastKey", &D::fastKey);
}

bool VNKTimelineDirectory::initWithXMLElement(const platform::foundation::XMLElement& element) {
    if (!VNKMetadata::initWithXMLElement(element)) return false;
    // Has to follow the base class's parsing, so that iden replaces whatever key was read there.
    // Without an iden that key stays.
    if (iden) key = iden;
    return true;
}

VNK_MODEL_REGISTER_BY_NAME(VNKTimelineDirectory);

bool VNKTimelineDirectoryContentController::hasPlaceholdersInRangeSection(VNKRange range, int64_t) const {
    // Once the list has been loaded the base class can judge the range itself, in section 0, the
    // one section a span controller is asked about. Before that, any span with a size other than 0
    // counts as all placeholders, whatever the range.
    if (!VNKContentController::needsUpdate()) return VNKContentController::hasPlaceholdersInRangeSection(range, 0);
    return timelineDirectory_ && timelineDirectory_->size != 0;
}

// MARK: - Timeline

VNKTimelineContentController::VNKTimelineContentController(std::shared_ptr<VNKContentSource> contentSource, std::string path)
    : VNKContentController(std::move(contentSource)), clusterPath_(std::move(path)) {}

VNKTimelineContentController::~VNKTimelineContentController() {
    // The span controllers may outlive this one in a screen's hands; they report to no one now.
    for (auto& [key, controller] : directoryControllers_) controller->setDelegate({});
    // The completion handler holds just a weak pointer, so a late answer would find nobody;
    // cancelling spares the request.
    if (sectionLoadNetworkTask_) sectionLoadNetworkTask_->cancel();
}

// Trims the slashes where the two parts meet so that exactly one remains: the container path
// "/library/sections/" and the key "/3" give "/library/sections/3/cluster?clusterZoomLevel=1". A
// missing container path counts as empty; a missing or empty key gives nullopt.
std::optional<std::string> VNKTimelineContentController::clusterPathForLibrary(const VNKLibrary& library) {
    if (!library.key || library.key->empty()) return std::nullopt;
    std::string base = library.containerPath().value_or("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string key = *library.key;
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    return base + "/" + key + "/cluster?clusterZoomLevel=1";
}

// An empty list returns false without asserting, because sections may be asked for before the
// spans have arrived. With spans present a bad index is a caller's mistake and trips the
// assertion: with three spans, 0 to 2 pass and 3 does not.
bool VNKTimelineContentController::sectionInRange(int64_t section) const {
    if (sectionDirectories_.empty()) return false;
    const bool inRange = section >= 0 && section < int64_t(sectionDirectories_.size());
    VNK_ASSERT(inRange, kSectionAssertion);
    return inRange;
}

// Counts photos that are still placeholders too: two spans announced with 120 and 30 photos give
// 150 before a single one is loaded. The total shifts when a span's size is corrected.
uint64_t VNKTimelineContentController::numberOfItemsInAllSections() const {
    uint64_t total = 0;
    for (auto& directory : sectionDirectories_) total += directory->size;
    return total;
}

VNKTimelineContentController::DirectoryPtr VNKTimelineContentController::timelineDirectoryForSection(int64_t section) const {
    return sectionInRange(section) ? sectionDirectories_[size_t(section)] : nullptr;
}

VNKTimelineContentController::DirectoryControllerPtr VNKTimelineContentController::controllerForDirectory(
    const DirectoryPtr& directory) const {
    if (!directory) return nullptr;
    const std::string key = directory->fastKey.value_or("");
    if (auto found = directoryControllers_.find(key); found != directoryControllers_.end()) return found->second;
    // The zoom level that came with the span list goes along with the span's own requests; if the
    // list named none, no parameters are passed.
    std::optional<Dictionary> parameters;
    if (clusterZoomLevel_) {
        parameters = Dictionary();
        parameters->setObjectForKey(Value(*clusterZoomLevel_), "clusterZoomLevel");
    }
    // A span without a source of its own is loaded from the timeline's source.
    auto source = directory->contentSource();
    if (!source) source = contentSource();
    auto controller = vn::make<VNKTimelineDirectoryContentController>(std::move(source), key, std::move(parameters));
    controller->setPagingEnabled(true);
    controller->setTimelineDirectory(directory);
    // This method is const, but the child needs a mutable delegate, hence the cast.
    // shared_from_this() requires that a shared_ptr already owns the timeline, so this path cannot
    // be used from its constructor or destructor.
    auto self = std::const_pointer_cast<VNKTimelineContentController>(
        std::static_pointer_cast<const VNKTimelineContentController>(shared_from_this()));
    controller->setDelegate(self);
    directoryControllers_[key] = controller;
    return controller;
}

std::optional<std::vector<VNKContentController::ModelPtr>> VNKTimelineContentController::contentInSection(int64_t section) const {
    if (!sectionInRange(section)) return std::nullopt;
    const auto& directory = sectionDirectories_[size_t(section)];
    auto controller = controllerForDirectory(directory);
    if (!controller) return std::nullopt;
    // Names the base implementation explicitly so that no override in the span controller has a
    // say; the same call in isAnyMetadataLoadedInSection() keeps the two answers consistent.
    auto content = controller->VNKContentController::contentInSection(0);
    if (!holdsContent(content) && directory->size != 0) {
        if (!controller->placeholderContent()) {
            // Room is made before this span joins the holders, so its own count is passed in and
            // not yet part of the sum. It then goes to the back of the queue as the newest.
            makeRoomForPlaceholders(directory->size);
            placeholderHolders_.push_back(controller);
            // One placeholder stands for every photo of the span until its pages arrive.
            auto placeholder = vn::make<VNKPlaceholderMetadata>();
            placeholder->setParent(parentContainer_);
            placeholder->setType(VNKMetadataType(kPhotoMetadataType));
            controller->setPlaceholderContent(std::vector<ModelPtr>(directory->size, placeholder));
        }
        return controller->placeholderContent();
    }
    // Real photos have arrived or the span is empty, so the placeholders can go. A valid section
    // returns at least an empty list from here; nullopt is kept for a section or controller that
    // does not exist.
    controller->setPlaceholderContent(std::nullopt);
    return content ? content : std::vector<ModelPtr>();
}

void VNKTimelineContentController::makeRoomForPlaceholders(uint64_t count) const {
    // Each span's count is capped, but an answer may hold any number of full spans: the spans
    // hold their placeholders together within the same cap, the longest-held giving theirs up
    // first. A span shown again makes new ones.
    uint64_t held = 0;
    std::deque<std::weak_ptr<VNKTimelineDirectoryContentController>> holding;
    for (auto& weak : placeholderHolders_) {
        auto holder = weak.lock();
        // Drops holders that are gone or have since swapped their placeholders for photos, so they
        // no longer count against the cap.
        if (!holder || !holder->placeholderContent()) continue;
        held += holder->placeholderContent()->size();
        holding.push_back(holder);
    }
    const uint64_t maximum = maximumNumberOfPlaceholders();
    // For example, with a cap of 1000, spans holding 400, 300 and 200 and a new one of 250 make
    // 1150. Releasing the oldest, 400, brings that to 750 and the loop stops.
    while (!holding.empty() && held + count > maximum) {
        auto holder = holding.front().lock();
        holding.pop_front();
        // The size has to be read before the next line clears the list it comes from.
        held -= holder->placeholderContent()->size();
        holder->setPlaceholderContent(std::nullopt);
    }
    placeholderHolders_ = std::move(holding);
}

// Looks the controller up without creating one, so asking about a span that was never shown costs
// nothing and leaves no trace.
bool VNKTimelineContentController::isAnyMetadataLoadedInSection(int64_t section) const {
    if (!sectionInRange(section)) return false;
    auto found = directoryControllers_.find(sectionDirectories_[size_t(section)]->fastKey.value_or(""));
    return found != directoryControllers_.end() && holdsContent(found->second->VNKContentController::contentInSection(0));
}

bool VNKTimelineContentController::hasPlaceholdersInRangeSection(VNKRange range, int64_t section) const {
    if (!sectionInRange(section)) return false;
    auto controller = controllerForDirectory(sectionDirectories_[size_t(section)]);
    return controller && controller->hasPlaceholdersInRangeSection(range, 0);
}

// MARK: Loading the spans

void VNKTimelineContentController::loadContent() {
    // Sections and parent are emptied at once, so nothing from the previous answer is shown while
    // the new one is awaited or if it fails.
    sectionDirectories_.clear();
    parentContainer_ = nullptr;
    // The member is cleared before the cancel, so if cancelling runs the completion handler
    // straight away, didLoadClusterContainer() no longer recognises the task and ignores it.
    if (auto running = std::exchange(sectionLoadNetworkTask_, nullptr)) running->cancel();
    auto source = contentSource();
    if (!source) return;
    Dictionary parameters = contentParameters();
    std::weak_ptr<VNKTimelineContentController> weakSelf = timelineSelf();
    sectionLoadNetworkTask_ = source->containerWithPathParametersCompletionHandler(
        clusterPath_, &parameters, [weakSelf](const TaskPtr& task, const ContainerPtr& container, const ErrorPtr& error) {
            if (auto self = weakSelf.lock()) self->didLoadClusterContainer(task, container, error);
        });
}

void VNKTimelineContentController::didLoadClusterContainer(const TaskPtr& task, const ContainerPtr& container, const ErrorPtr& error) {
    // Only the request now on record may fill the sections. The answer to one that was replaced or
    // cancelled carries a different task and is dropped.
    if (!task || task != sectionLoadNetworkTask_) return;
    sectionLoadNetworkTask_ = nullptr;
    if (error || !container) {
        VN_LOG_WARNING("Error fetching timeline sections at path " + clusterPath_ + ". " +
                       (error ? error->localizedDescription() : std::string("(null)")));
        return;
    }
    // Spans of the last answer may still be loading; their pages belong to sections that are gone.
    detachDirectoryControllers();
    parentContainer_ = container;
    clusterZoomLevel_ = attributeText(*container, "clusterZoomLevel");
    sectionDirectories_ = container->childrenOfKind<VNKTimelineDirectory>();
    const uint64_t maximum = maximumNumberOfPlaceholders();
    // The size is the server's word, and contentInSection() allocates a list of that length, so it
    // is capped before anyone can ask. A size equal to the maximum passes unchanged.
    for (auto& directory : sectionDirectories_) {
        if (directory->size <= maximum) continue;
        VN_LOG_WARNING("The server announced " + std::to_string(directory->size) + " photos in " + directory->fastKey.value_or("(null)") +
                       "; listing at most " + std::to_string(maximum) + " placeholders");
        directory->size = maximum;
    }
    if (auto d = delegate()) d->contentControllerDidFinishLoadingSectionData(*this);
}

// Child controllers are found by fastKey, so one left in the map would be handed out for a new
// span with the same key while still tied to the old directory. The map is emptied and each
// delegate removed before the cancel, which keeps the resulting reports from reaching this
// timeline.
void VNKTimelineContentController::detachDirectoryControllers() {
    auto controllers = std::exchange(directoryControllers_, {});
    loadingControllers_.clear();
    placeholderHolders_.clear();
    for (auto& [key, controller] : controllers) {
        controller->setDelegate({});
        controller->cancelLoadingContent();
    }
}

void VNKTimelineContentController::cancelLoadingContent() {
    // The sections' own request is a load as well: its answer must not bring sections after a cancel.
    if (auto running = std::exchange(sectionLoadNetworkTask_, nullptr)) running->cancel();
    // Cancelling a child can report back at once, and stopTracking() then erases from
    // loadingControllers_. Walking a separate list keeps that from invalidating the loop.
    auto loading = std::exchange(loadingControllers_, {});
    for (auto& controller : loading) controller->cancelLoadingContent();
    VNKContentController::cancelLoadingContent();
}

// A span that has no list yet must first load its opening page; only then can it fetch a range. A
// range that starts at 0 needs nothing further, while one at 150 with length 50 is remembered and
// requested in contentControllerDidFinishLoadingContent().
void VNKTimelineContentController::loadMetadataForPlaceholdersInSectionRange(int64_t section, VNKRange range) {
    if (!sectionInRange(section)) return;
    auto controller = controllerForDirectory(sectionDirectories_[size_t(section)]);
    if (!controller) return;
    if (controller->needsUpdate()) {
        // The first load is already running; starting it again would gain nothing.
        if (std::find(loadingControllers_.begin(), loadingControllers_.end(), controller) != loadingControllers_.end()) return;
        controller->loadContent();
        // The first page covers a range from the start.
        if (controller->isLoadingContent())
            trackLoadingControllerAfterLoadRequestRange(controller, range.location == 0 ? std::nullopt : std::optional(range));
        return;
    }
    controller->loadMetadataForPlaceholdersInSectionRange(0, range);
    // The call may have started no request, or one that is already over, and only a controller
    // still loading belongs in the list.
    if (controller->isLoadingContent()) trackLoadingControllerAfterLoadRequestRange(controller, std::nullopt);
}

void VNKTimelineContentController::reloadMetadataInSectionRange(int64_t section, VNKRange range) {
    if (!sectionInRange(section)) return;
    auto controller = controllerForDirectory(sectionDirectories_[size_t(section)]);
    if (!controller) return;
    controller->reloadMetadataInSectionRange(0, range);
    if (controller->isLoadingContent()) trackLoadingControllerAfterLoadRequestRange(controller, std::nullopt);
}

void VNKTimelineContentController::trackLoadingControllerAfterLoadRequestRange(const DirectoryControllerPtr& controller,
                                                                               std::optional<VNKRange> range) {
    if (!controller || !controller->timelineDirectory()) return;
    const std::string key = controller->timelineDirectory()->fastKey.value_or("");
    // A controller already in the list moves to the newest end, so a span asked for again is among
    // the last to be cancelled. Its remembered range is dropped too, and the new one, if there is
    // one, takes its place.
    if (auto found = std::find(loadingControllers_.begin(), loadingControllers_.end(), controller); found != loadingControllers_.end()) {
        loadingControllers_.erase(found);
        afterLoadRanges_.erase(key);
    }
    loadingControllers_.push_back(controller);
    if (range && range->length) afterLoadRanges_[key] = *range;
    if (loadingControllers_.size() <= kMaximumLoadingControllers) return;

    // The newest loads that fill about ten pages go on; everything older is cancelled.
    uint64_t items = 0;
    // Counts back from the newest load. If, say, kLoadingItemsKept were 500 and each span counted
    // 50, the tenth from the end would reach it and stay, and all those before it would be
    // cancelled. If the total never gets there, nothing is cancelled despite the length of the
    // list.
    for (size_t i = loadingControllers_.size(); i-- > 0;) {
        const auto& newer = loadingControllers_[i];
        const uint64_t size = newer->timelineDirectory() ? newer->timelineDirectory()->size : 0;
        // A span counts for one page at most, and for less if it is smaller: with pages of 50, a
        // span of 8 adds 8 and one of 3000 adds 50.
        items += std::min(size, newer->pageSize());
        if (items < kLoadingItemsKept) continue;
        // The older loads are copied out and erased before any is cancelled, since their cancel
        // reports come back to stopTracking() and change the same list.
        std::vector<DirectoryControllerPtr> older(loadingControllers_.begin(), loadingControllers_.begin() + ptrdiff_t(i));
        loadingControllers_.erase(loadingControllers_.begin(), loadingControllers_.begin() + ptrdiff_t(i));
        for (auto& old : older) old->cancelLoadingContent();
        return;
    }
}

void VNKTimelineContentController::stopTracking(const VNKTimelineDirectoryContentController& controller) {
    std::erase_if(loadingControllers_, [&](const DirectoryControllerPtr& loading) { return loading.get() == &controller; });
}

// Tells whether a report comes from the controller now registered for its span; one from a
// replaced controller gives null and is ignored. The returned shared pointer also keeps the child
// alive while the handler runs, even if the delegate reloads the timeline meanwhile.
VNKTimelineContentController::DirectoryControllerPtr VNKTimelineContentController::currentControllerFor(
    VNKContentController& controller) const {
    auto* span = dynamic_cast<VNKTimelineDirectoryContentController*>(&controller);
    if (!span || !span->timelineDirectory()) return nullptr;
    auto found = directoryControllers_.find(span->timelineDirectory()->fastKey.value_or(""));
    if (found == directoryControllers_.end() || found->second.get() != span) return nullptr;
    return found->second;
}

void VNKTimelineContentController::validateStateWithTimelineDirectoryController(VNKTimelineDirectoryContentController& controller) {
    // Only a list the server answered says how many photos the span holds; a failed or
    // cancelled load says nothing about it.
    if (!controller.loaded()) return;
    const auto& directory = controller.timelineDirectory();
    // Compares pointers, so a directory from an earlier answer is not found even if its contents
    // are the same.
    auto position = std::find(sectionDirectories_.begin(), sectionDirectories_.end(), directory);
    if (!directory || position == sectionDirectories_.end()) return;
    const uint64_t count = controller.numberOfItemsInAllSections();
    // When the count matches the announced size the layout still holds, and the delegate is spared
    // a reload.
    if (directory->size == count) return;
    if (count > 0) {
        // contentInSection() reuses placeholders it finds, so a list of the old length must go
        // along with the old size: a span announced with 120 photos that turns out to hold 118
        // would otherwise still show 120.
        controller.setPlaceholderContent(std::nullopt);
        directory->size = count;
    } else {
        // Removing the span moves every later section down by one; the notice below tells the
        // delegate to read the sections anew.
        sectionDirectories_.erase(position);
    }
    if (auto d = delegate()) d->contentControllerDidFinishLoadingSectionData(*this);
}

// MARK: Span reports

void VNKTimelineContentController::contentControllerDidFinishLoadingContent(VNKContentController& reporter) {
    auto controller = currentControllerFor(reporter);
    if (!controller) return;
    stopTracking(*controller);
    validateStateWithTimelineDirectoryController(*controller);
    const std::string key = controller->timelineDirectory()->fastKey.value_or("");
    auto pending = afterLoadRanges_.find(key);
    if (pending == afterLoadRanges_.end()) return;
    const VNKRange range = pending->second;
    // Taken out before the new load starts, so that a finish report from that load does not find
    // the range again and repeat it.
    afterLoadRanges_.erase(pending);
    // After a load that brought no list there is nothing to apply the range to, so it is given up.
    if (!controller->loaded()) return;
    controller->loadMetadataForPlaceholdersInSectionRange(0, range);
    if (controller->isLoadingContent()) trackLoadingControllerAfterLoadRequestRange(controller, std::nullopt);
}

void VNKTimelineContentController::contentControllerDidLoadContentInSectionRange(VNKContentController& reporter, int64_t, VNKRange range) {
    auto controller = currentControllerFor(reporter);
    if (!controller) return;
    // Other pages of the same span may still be on their way, in which case it stays in the list
    // and can still be cancelled.
    if (!controller->isLoadingContent()) stopTracking(*controller);
    validateStateWithTimelineDirectoryController(*controller);
    // Looked up only after the validation, which may have removed the span. The child knows just
    // its own section 0, so its place in the timeline is worked out here for the delegate.
    auto position = std::find(sectionDirectories_.begin(), sectionDirectories_.end(), controller->timelineDirectory());
    // An emptied span has left the sections; there is no section to report.
    if (position == sectionDirectories_.end()) return;
    if (auto d = delegate())
        d->contentControllerDidLoadContentInSectionRange(*this, int64_t(position - sectionDirectories_.begin()), range);
}

void VNKTimelineContentController::contentControllerDidStopLoadingContentWithError(VNKContentController& reporter, const ErrorPtr& error) {
    auto controller = currentControllerFor(reporter);
    if (!controller) return;
    // The span keeps its count and placeholders: a failed request says nothing about its photos.
    stopTracking(*controller);
    if (auto d = delegate()) d->contentControllerDidStopLoadingContentWithError(*this, error);
}

void VNKTimelineContentController::contentControllerDidCancelLoadingContent(VNKContentController& reporter) {
    if (auto controller = currentControllerFor(reporter)) stopTracking(*controller);
}

// MARK: Sync and naming

VNKContentController* VNKTimelineContentController::contentControllerForSync() {
    // With a library controller set, syncing goes through that one; otherwise the timeline stands
    // for itself.
    return libraryController_ ? static_cast<VNKContentController*>(libraryController_.get()) : this;
}

std::optional<std::string> VNKTimelineContentController::containerKey() const {
    return parentContainer_ ? parentContainer_->key() : std::nullopt;
}

// Needs both the library and the key of the loaded container, so there is no URI before the first
// answer or while a reload is running.
std::optional<std::string> VNKTimelineContentController::URIWithGenerator(const VNKURIGenerator&) const {
    if (!library_ || !parentContainer_ || !parentContainer_->key()) return std::nullopt;
    return VNKURIGenerator::URIForLibraryPathParams(*library_, *parentContainer_->key(), std::nullopt);
}

std::optional<std::string> VNKTimelineContentController::rootTitle() const {
    return parentContainer_ ? attributeText(*parentContainer_, "title1") : std::nullopt;
}
