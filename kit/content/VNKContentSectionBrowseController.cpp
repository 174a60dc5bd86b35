/*
 * Lists the items of one content section under a chosen pivot, sort and filter, and keeps that
 * choice in storage. The stored choice is read at init; loadFiltersAndSortsWithCompletionHandler
 * then fetches the pivots, matches the choice against them and announces one configuration change.
 * The hook for such a change saves the choice and reloads the list. A request takes its path from
 * the pivot's key and its parameters from the sort, the filter and the query part of that key.
 * Until a pivot is set the path is empty and loadContent ends without a request.
 */
#include "kit/content/VNKContentSectionBrowseController.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKContentSection.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/content/VNKSortDirectionObservation.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t kSectionTypeMixed = 19;
constexpr int64_t kSectionTypeTrack = 10;
constexpr int64_t kSectionTypePhotoAlbum = 14;

const char* const kStoredFilterKey = "currentFilter";
const char* const kStoredSortKey = "currentSort";
const char* const kStoredPivotKey = "currentPivotKey";
const char* const kStoredPivotMetadataTypeKey = "currentPivotMetadataType";
const char* const kStoredPivotTitleKey = "currentPivotTitle";
const char* const kStoredUnwatchedKey = "includeUnwatchedContentOnly";

// An entry replaces one of the same name already in the target, so the order of merges decides
// which value wins.
void mergeParametersInto(Dictionary& target, const Dictionary& entries) {
    for (auto& [key, value] : entries) target.setObjectForKey(value, key);
}

}  // namespace

// Both checks concern what the section declares: a provider section passes them when its model has
// a key, while a library section inherits supportsAdvancedInfo as false and trips the first.
VNKContentSectionInfoController::VNKContentSectionInfoController(std::shared_ptr<VNKContentSection> contentSection)
    : contentSection_(std::move(contentSection)) {
    if (!contentSection_ || !contentSection_->supportsAdvancedInfo()) VNK_ASSERT(false, "contentSection.supportsAdvancedInfo");
    if (!contentSection_ || !contentSection_->supportsBrowsing()) VNK_ASSERT(false, "contentSection.supportsBrowsing");
}

// Fetches the container at the browsing path and keeps its pivot children. A failure resets the
// list, so an unset list means that no pivots are known, while an empty one means the section has
// none. Without a source or a path the completion runs before this method returns.
void VNKContentSectionInfoController::updateWithCompletionHandler(std::function<void(const ErrorPtr&)> completion) {
    auto source = contentSection_ ? contentSection_->contentSource() : nullptr;
    auto path = contentSection_ ? contentSection_->browsingPath() : std::nullopt;
    if (!source || !path) {
        pivots_.reset();
        if (completion) completion(platform::Error::make("VNKContentSectionInfoController", -1));
        return;
    }
    std::weak_ptr<VNKContentSectionInfoController> weakSelf = std::static_pointer_cast<VNKContentSectionInfoController>(shared_from_this());
    // Numbers the request so that only the newest may write the pivots. With two calls in flight,
    // numbered 1 and 2, answer 1 finds the counter at 2 and is dropped whatever the order of
    // arrival.
    const uint64_t update = ++updates_;
    source->containerWithPathCompletionHandler(
        *path, [weakSelf, completion, update](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                              const ErrorPtr& error) {
            auto self = weakSelf.lock();
            // When the controller is gone the completion is not called, so callers must not rely
            // on it for cleanup.
            if (!self) return;
            // Asked again meanwhile: this answer, however late, lists the section as it was.
            if (update != self->updates_) {
                // The caller of an overtaken request still gets its completion, but the pivots it
                // then reads are not from its own answer.
                if (completion) completion(error);
                return;
            }
            if (container && !error)
                self->pivots_ = container->childrenOfKind<VNKPivotModel>();
            else
                self->pivots_.reset();
            if (completion) completion(error);
        });
}

VNKContentSectionBrowseController::VNKContentSectionBrowseController(std::shared_ptr<VNKContentSection> contentSection,
                                                                     std::shared_ptr<VNKStorageController> storageController)
    : VNKContentController(contentSection ? contentSection->contentSource() : nullptr),
      contentSection_(std::move(contentSection)),
      storageController_(std::move(storageController)) {
    const std::string identifier = contentSection_ ? contentSection_->identifier() : std::string("(null)");
    // A serial queue runs its work one piece at a time and in order, so an older save cannot land
    // after a newer one.
    saveQueue_ = platform::dispatch::DispatchQueue::createSerial("VNKContentSectionBrowseController-" + identifier);
}

// The info controller comes first because pivots() reads from it. The stored configuration is
// loaded here and not in the constructor, since restoring a sort observes it through a weak self,
// which exists only once the object is owned by a shared pointer.
void VNKContentSectionBrowseController::init() {
    infoController_ = vn::make<VNKContentSectionInfoController>(contentSection_);
    VNKContentController::init();
    loadConfigurationData();
}

void VNKContentSectionBrowseController::configureObservations() {
    // Deleted items are not watched here: a section's list comes from a provider that reports its
    // own changes through airing events.
    auto source = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource());
    // Only a server source that offers live TV has airing events to follow; for other sources no
    // observation is set up.
    if (!source || !source->providesProtocol(VNKContentSourceProtocolLiveTV)) return;
    std::weak_ptr<VNKContentSectionBrowseController> weakSelf = sectionSelf();
    source->observeAiringStartedOrStoppedEventWithOwner(*this, [weakSelf] {
        if (auto self = weakSelf.lock()) self->reloadAfterAiringChange();
    });
    // What is airing can change while the application is in the background, so a return to the
    // foreground counts as an airing change too.
    foregroundObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, [weakSelf](const platform::foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->reloadAfterAiringChange();
        });
}

void VNKContentSectionBrowseController::reloadAfterAiringChange() {
    // An empty list has no items that could be out of date, so nothing is loaded for it.
    if (numberOfItemsInAllSections() == 0) return;
    VN_LOG_DEBUG("Reloading content section browsing data after a change to currently airing content.");
    loadContent();
}

std::vector<std::shared_ptr<VNKPivotModel>> VNKContentSectionBrowseController::pivots() const {
    if (!infoController_ || !infoController_->pivots()) return {};
    return *infoController_->pivots();
}

// The pivot's type wins over the section's, and a negative result becomes the mixed type: pivot 0
// and section -1 give 19. If both are 0 the result is 0, which the request parameters treat as no
// type.
int64_t VNKContentSectionBrowseController::metadataType() const {
    int64_t type = currentPivotMetadataType_ != 0 ? currentPivotMetadataType_ : (contentSection_ ? contentSection_->metadataType() : 0);
    return type < 0 ? kSectionTypeMixed : type;
}

int64_t VNKContentSectionBrowseController::contentType() const { return int64_t(VNKContentTypeForMetadataType(metadataType())); }

// Returns a reference to a member that each call rewrites, so copy it if it must outlast a change
// of pivot.
const std::vector<int64_t>& VNKContentSectionBrowseController::validMetadataTypes() const {
    validMetadataTypes_ = {metadataType()};
    return validMetadataTypes_;
}

std::shared_ptr<VNKSort> VNKContentSectionBrowseController::defaultSort() const { return defaultSort_; }

// Clears everything before looking at the pivot, so without a pivot the lists are empty and there
// is no default sort. The current sort and filter are left as they are; the callers replace or
// rematch them.
void VNKContentSectionBrowseController::adoptListsOfCurrentPivot() {
    filterCategories_.clear();
    filters_.clear();
    sorts_.clear();
    defaultSort_.reset();
    if (!currentPivot_) return;
    filterCategories_ = currentPivot_->filterCategories();
    filters_ = currentPivot_->filters();
    for (auto& sort : currentPivot_->sorts()) sorts_.push_back(sort);
    defaultSort_ = currentPivot_->defaultSort();
}

// Stays false while the pivots are being fetched, since the fetch ends with a configuration change
// that reloads the list anyway.
bool VNKContentSectionBrowseController::needsUpdate() const { return filtersAndSortsLoaded_ && VNKContentController::needsUpdate(); }

// Splits the pivot's key at its question marks: "/a/all?type=2" gives "/a/all" and "type=2", and a
// key without one gives a single component. No pivot, or a pivot without a key, gives an empty
// list.
std::vector<std::string> VNKContentSectionBrowseController::keyComponents() const {
    std::vector<std::string> components;
    if (!currentPivot_ || !currentPivot_->key()) return components;
    const std::string& key = *currentPivot_->key();
    size_t at = 0;
    while (true) {
        size_t mark = key.find('?', at);
        components.push_back(key.substr(at, mark == std::string::npos ? std::string::npos : mark - at));
        if (mark == std::string::npos) break;
        at = mark + 1;
    }
    return components;
}

std::string VNKContentSectionBrowseController::pathForCurrentConfiguration() const {
    auto components = keyComponents();
    return components.empty() ? std::string() : components.front();
}

// Merges in the order sort, filter, query of the pivot's key, so the query wins where names
// collide. The entries set after these replace merged ones of the same name.
Dictionary VNKContentSectionBrowseController::parametersForCurrentConfiguration() const {
    Dictionary parameters;
    if (currentSort_) mergeParametersInto(parameters, currentSort_->parameters());
    if (currentFilter_) mergeParametersInto(parameters, currentFilter_->parameters());
    auto components = keyComponents();
    if (components.size() > 1) mergeParametersInto(parameters, vnk_URLQueryParameters(components.back()));
    const int64_t type = metadataType();
    if (type != kSectionTypePhotoAlbum) parameters.setObjectForKey(Value("summary"), VNKRequestParameterNameExcludeFields);
    // Sorts compare by identity: the default sort flipped to descending is still no change.
    const bool sortChanged = currentSort_ && currentSort_ != defaultSort();
    // The type is sent only when the list departs from the pivot's defaults. With type 2 and a
    // filter it is 2; with the default sort and no filter it is left out.
    if ((sortChanged || currentFilter_) && type != 0 && type != kSectionTypePhotoAlbum)
        parameters.setObjectForKey(Value(type), VNKRequestParameterNameSourceType);
    if (type == kSectionTypeTrack) parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameIncludeRelated);
    return parameters;
}

void VNKContentSectionBrowseController::loadContent() {
    const std::string path = pathForCurrentConfiguration();
    if (path.empty()) {
        // No pivot, no list: an empty path would name the source's root and list that instead.
        setPathParameters(std::nullopt, std::nullopt);
        if (auto d = delegate()) d->contentControllerWillBeginLoadingContent(*this);
        finishedLoadingContent();
        return;
    }
    // Setting the path drops the old content but starts no load, so the base class call has to
    // follow it.
    setPathParameters(path, parametersForCurrentConfiguration());
    VNKContentController::loadContent();
}

// Fetches the pivots and carries the present selection over to them. The selection must be matched
// by keys, because the answer brings new pivot and sort objects.
void VNKContentSectionBrowseController::loadFiltersAndSortsWithCompletionHandler(std::function<void()> completion) {
    filtersAndSortsLoaded_ = false;
    // Stops listening to the old sort while its list is being replaced; a successful answer
    // observes the newly selected sort instead.
    sortDirectionObservation_.invalidate();
    std::weak_ptr<VNKContentSectionBrowseController> weakSelf = sectionSelf();
    infoController_->updateWithCompletionHandler([weakSelf, completion](const ErrorPtr& error) {
        auto self = weakSelf.lock();
        if (self && !error && self->infoController_->pivots()) {
            const auto pivots = self->pivots();
            std::shared_ptr<VNKPivotModel> restored;
            for (auto& pivot : pivots)
                if (pivot->key() && pivot->key() == self->currentPivotKey_) restored = pivot;
            if (restored) {
                // Assigned directly, because setCurrentPivot would clear the filter and the sort
                // that are to survive the refresh.
                self->currentPivot_ = restored;
                self->adoptListsOfCurrentPivot();
            } else {
                // The old pivot is no longer offered, so the first one takes over and its defaults
                // replace the filter and sort.
                self->withoutConfigurationChanges([&] { self->setCurrentPivot(pivots.empty() ? nullptr : pivots.front()); });
            }
            std::shared_ptr<VNKSort> selected;
            if (auto current = self->currentSort_) {
                for (auto& entry : self->sorts_) {
                    auto sort = std::dynamic_pointer_cast<VNKSort>(entry);
                    if (sort && sort->descKey() == current->descKey() && sort->key() == current->key()) {
                        // The direction moves to the new object before that object is observed, so
                        // copying it is not taken for a change by the user.
                        sort->setDirection(current->direction());
                        selected = sort;
                        break;
                    }
                }
            }
            // With no match the selection is null, and setCurrentSort falls back to the pivot's
            // default sort, ascending.
            self->withoutConfigurationChanges([&] { self->setCurrentSort(selected); });
            self->filtersAndSortsLoaded_ = true;
            // The steps above were kept quiet, so this one announcement stands for all of them and
            // leads to a single save and load.
            self->didChangeConfiguration();
        } else if (self) {
            // The previous selection keeps answering to direction flips.
            self->observeSortDirection();
        }
        if (completion) completion();
    });
}

// Takes only an object from the current pivots(), compared by pointer: one kept from before a
// refresh does not qualify even if its key is the same. The filter and sort go back to their
// defaults.
void VNKContentSectionBrowseController::setCurrentPivot(std::shared_ptr<VNKPivotModel> pivot) {
    const auto known = pivots();
    if (std::find(known.begin(), known.end(), pivot) == known.end()) VNK_ASSERT(false, "[self.pivots containsObject:currentPivot]");
    currentPivot_ = std::move(pivot);
    // Must come before the sort is reset below, since setCurrentSort(nullptr) picks the default
    // sort of the lists adopted here.
    adoptListsOfCurrentPivot();
    withoutConfigurationChanges([&] {
        // The key is kept apart from the pivot so that the choice can be found again among the new
        // objects of the next fetch.
        currentPivotKey_ = currentPivot_ ? currentPivot_->key() : std::nullopt;
        currentPivotMetadataType_ = currentPivot_ ? int64_t(currentPivot_->metadataType) : 0;
        currentPivotTitle_ = currentPivot_ ? currentPivot_->title : std::nullopt;
        setCurrentFilter(nullptr);
        setCurrentSort(nullptr);
    });
    didChangeConfiguration();
}

// Null selects the default sort and turns it back to ascending, even if it had been flipped
// before.
void VNKContentSectionBrowseController::setCurrentSort(std::shared_ptr<VNKSort> sort) {
    // Ends the observation before the direction is reset, as the default sort may be the very one
    // observed and would report a change of its own.
    sortDirectionObservation_.invalidate();
    if (!sort) {
        sort = defaultSort();
        if (sort) sort->setDirection(VNKSortDirection::Ascending);
    }
    currentSort_ = std::move(sort);
    observeSortDirection();
    didChangeConfiguration();
}

void VNKContentSectionBrowseController::observeSortDirection() {
    sortDirectionObservation_.invalidate();
    sortDirectionObservation_ = VNKObserveSortDirection(currentSort_, std::weak_ptr<VNKContentSectionBrowseController>(sectionSelf()));
}

void VNKContentSectionBrowseController::setCurrentFilter(std::shared_ptr<VNKFilter> filter) {
    currentFilter_ = std::move(filter);
    didChangeConfiguration();
}

// Goes back to the first pivot; setCurrentPivot clears the filter and sort even when that pivot is
// already the current one.
void VNKContentSectionBrowseController::resetFiltersAndSorts() {
    const auto known = pivots();
    setCurrentPivot(known.empty() ? nullptr : known.front());
}

// Saves before the base class starts the load, so the stored choice does not depend on how the
// load ends.
void VNKContentSectionBrowseController::didChangeConfigurationHook() {
    saveConfigurationData();
    VNKContentController::didChangeConfigurationHook();
}

std::string VNKContentSectionBrowseController::configurationFileName() const {
    return VNKStorageNameForIdentifier(contentSection_ ? contentSection_->identifier() : "");
}

// An unset filter, sort or pivot is left out of the dictionary, and loadConfigurationData reads a
// missing entry as none.
void VNKContentSectionBrowseController::saveConfigurationData() {
    if (!storageController_) return;
    Dictionary configuration;
    if (currentFilter_) configuration.setObjectForKey(Value(currentFilter_), kStoredFilterKey);
    if (currentSort_) configuration.setObjectForKey(Value(currentSort_), kStoredSortKey);
    if (currentPivot_ && currentPivot_->key()) configuration.setObjectForKey(Value(*currentPivot_->key()), kStoredPivotKey);
    configuration.setObjectForKey(Value(currentPivotMetadataType_), kStoredPivotMetadataTypeKey);
    if (currentPivot_ && currentPivot_->title) configuration.setObjectForKey(Value(*currentPivot_->title), kStoredPivotTitleKey);
    configuration.setObjectForKey(Value(includeUnwatchedContentOnly()), kStoredUnwatchedKey);
    VNKSaveBrowseConfiguration(storageController_, saveQueue_, configuration, configurationFileName());
}

void VNKContentSectionBrowseController::loadConfigurationData() {
    if (!storageController_) return;
    Value stored = storageController_->unarchiveObjectWithName(configurationFileName());
    const Dictionary* configuration = stored.dictionary();
    if (!configuration) return;
    // Restoring goes through the ordinary setters, which announce changes; they are silenced here
    // so that reading the configuration neither saves it again nor starts a load.
    withoutConfigurationChanges([&] {
        // An entry of another type than string counts as missing.
        auto text = [&](const char* key) -> std::optional<std::string> {
            Value value = configuration->objectForKey(key);
            if (value.isString()) return value.stringValue();
            return std::nullopt;
        };
        // Only the key is restored, not the pivot itself, so the list has no path until the pivots
        // are fetched and this key is found among them.
        currentPivotKey_ = text(kStoredPivotKey);
        // Lets metadataType() answer with the stored pivot's type before the pivots have arrived.
        currentPivotMetadataType_ = configuration->objectForKey(kStoredPivotMetadataTypeKey).intValue();
        currentPivotTitle_ = text(kStoredPivotTitleKey);
        setIncludeUnwatchedContentOnly(configuration->objectForKey(kStoredUnwatchedKey).boolValue());
        setCurrentFilter(configuration->objectForKey(kStoredFilterKey).objectAs<VNKFilter>());
        // This sort comes from storage and is not one of the pivot's own objects; the fetch later
        // swaps it for the pivot's sort with the same keys and keeps its direction.
        if (auto sort = configuration->objectForKey(kStoredSortKey).objectAs<VNKSort>()) setCurrentSort(sort);
    });
}
