/*
 * Turns the current type, sort, filter and switches into the path and parameters of a list
 * request, and asks for the first-character index ahead of the list. Every setter ends by
 * reporting a configuration change, and the hook for that change archives the whole choice.
 * Methods that call several setters wrap them and report once at the end. Answers hold the
 * controller weakly and are checked against the newest request before they store anything. The
 * order of the setters matters, because changing the type or the synced-only switch drops the sort
 * and filter.
 */
#include "kit/content/VNKLibraryBrowseController.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/content/VNKSortDirectionObservation.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t kBrowseTypeShow = int64_t(VNKMetadataType::Show);
constexpr int64_t kBrowseTypeEpisode = int64_t(VNKMetadataType::Episode);
constexpr int64_t kBrowseTypeArtist = int64_t(VNKMetadataType::Artist);
constexpr int64_t kBrowseTypeAlbum = int64_t(VNKMetadataType::Album);
constexpr int64_t kBrowseTypeTrack = int64_t(VNKMetadataType::Track);
constexpr int64_t kBrowseTypePhotoAlbum = int64_t(VNKMetadataType::PhotoAlbum);

// Keys of the archived dictionary. A choice stored under an old key is no longer found once the
// key is renamed here.
const char* const kStoredFilterKey = "filter";
const char* const kStoredSortKey = "sort";
const char* const kStoredMetadataTypeKey = "metadataType";
const char* const kStoredUnwatchedKey = "includeUnwatchedOnly";
const char* const kStoredSyncedKey = "includeSyncedContentOnly";

std::string browsePathAppending(std::string path, const std::string& component) {
    // Adds a slash only where one is missing: "/library/sections/3" and "/library/sections/3/"
    // both give "/library/sections/3/all" for "all".
    if (path.empty() || path.back() != '/') path += '/';
    return path + component;
}

// A category without a name equals neither string and so counts as an ordinary one.
bool isUnwatchedFilterCategory(const std::optional<std::string>& name) { return name == "unwatched" || name == "unwatchedLeaves"; }

void mergeParametersInto(Dictionary& target, const Dictionary& entries) {
    for (auto& [key, value] : entries) target.setObjectForKey(value, key);
}

}  // namespace

std::string VNKStorageNameForIdentifier(const std::string& identifier) {
    // Dots pass the character test, so "." and ".." have to be ruled out by name. "a/b", an empty
    // identifier and one of 129 characters all go to the hash.
    const bool plain =
        !identifier.empty() && identifier.size() <= 128 && identifier != "." && identifier != ".." &&
        std::all_of(identifier.begin(), identifier.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        });
    return plain ? identifier : vnk_sha1(identifier);
}

// The base class is initialized before the members, so it reads the content source before
// `library` is moved from. The body has to use library_, as the parameter is empty by then.
VNKLibraryBrowseController::VNKLibraryBrowseController(std::shared_ptr<VNKLibrary> library,
                                                       std::shared_ptr<VNKStorageController> storageController,
                                                       std::shared_ptr<VNKSyncController> syncController)
    : VNKContentController(library ? library->contentSource() : nullptr),
      library_(std::move(library)),
      storageController_(std::move(storageController)),
      syncController_(std::move(syncController)) {
    // A serial queue writes the saved choices in the order they were made, so the latest one is
    // what stays stored.
    saveQueue_ = platform::dispatch::DispatchQueue::createSerial("VNKLibraryBrowseController-" +
                                                                 (library_ ? library_->uuid.value_or("(null)") : std::string("(null)")));
}

VNKLibraryBrowseController::VNKLibraryBrowseController(std::shared_ptr<VNKLibrary> library)
    : VNKLibraryBrowseController(std::move(library), nullptr, nullptr) {
    VN_LOG_WARNING("Initializing a library controller with no storage controller. Filters/sorts will not work.");
}

// Kept apart from the constructor because restoring a sort reaches browseSelf(), and
// shared_from_this() needs a shared pointer that already owns the object.
void VNKLibraryBrowseController::init() {
    VNKContentController::init();
    // The section's list is kept alive as long as this controller browses it.
    if (library_) {
        if (auto container = library_->container()) vnk_beginUsage(*this, container);
    }
    const auto& types = validMetadataTypes();
    // Set before the stored choice is read, which leaves this type in place when it has no valid
    // one of its own.
    metadataType_ = types.empty() ? 0 : types.front();
    loadConfigurationData();
    // The stored choice may still say synced-only although the library's synced content has gone
    // since; basePath() would then assert.
    if (hasInvalidConfiguration()) resetFiltersAndSorts();
}

// Worked out on the first call and kept, so a later change of the library's type goes unnoticed.
// The list has at least one entry, and the first is the section's own type, which serves as the
// default: it is neither stored nor sent when filters and sorts are loaded.
const std::vector<int64_t>& VNKLibraryBrowseController::validMetadataTypes() const {
    if (!validMetadataTypes_) {
        const int64_t type = library_ ? int64_t(library_->type()) : 0;
        if (type == kBrowseTypeArtist)
            validMetadataTypes_ = std::vector<int64_t>{kBrowseTypeArtist, kBrowseTypeAlbum, kBrowseTypeTrack};
        else if (type == kBrowseTypeShow)
            validMetadataTypes_ = std::vector<int64_t>{kBrowseTypeShow, kBrowseTypeEpisode};
        else
            validMetadataTypes_ = std::vector<int64_t>{type};
    }
    return *validMetadataTypes_;
}

std::shared_ptr<VNKSort> VNKLibraryBrowseController::defaultSort() const {
    // The key has to match as a whole, commas included. The choice depends on metadataType_, so a
    // type change must set that before it asks for the default.
    const std::string wanted = metadataType_ == kBrowseTypeEpisode ? "show.titleSort,season.index,episode.index" : "titleSort";
    for (auto& entry : sorts_) {
        // sorts_ may hold models that are not sorts, and it is empty until a load has finished;
        // the result is null then.
        auto sort = std::dynamic_pointer_cast<VNKSort>(entry);
        if (sort && sort->key() == wanted) return sort;
    }
    return nullptr;
}

bool VNKLibraryBrowseController::hasSyncedContent() const {
    if (!library_ || !syncController_) return false;
    auto device = library_->device();
    auto descriptor = device ? device->descriptor() : nullptr;
    // Only a library on a device of the standard type counts, and only when the sync controller
    // holds something from it.
    return descriptor && descriptor->type() == VNKDeviceType::Standard && syncController_->hasContentFromLibrary(*library_);
}

int64_t VNKLibraryBrowseController::contentType() const { return int64_t(VNKContentTypeForMetadataType(metadataType_)); }

std::optional<std::string> VNKLibraryBrowseController::rootTitle() const { return library_ ? library_->title() : std::nullopt; }

std::optional<std::string> VNKLibraryBrowseController::contentTitle() const {
    if (currentFilter_) return currentFilter_->title();
    return VNKContentController::contentTitle();
}

std::shared_ptr<VNKContentSource> VNKLibraryBrowseController::contentSource() const {
    if (includeSyncedContentOnly_ && syncController_) {
        // Without a local server the synced-only mode falls through to the library's ordinary
        // source.
        if (auto local = syncController_->localServer()) return local->defaultContentSource();
    }
    return VNKContentController::contentSource();
}

// setMetadataType() clears the loaded flag, so after a type change no update is due until the flag
// is set again.
bool VNKLibraryBrowseController::needsUpdate() const { return filtersAndSortsLoaded() && VNKContentController::needsUpdate(); }

std::vector<std::shared_ptr<VNKHub>> VNKLibraryBrowseController::hubs() const {
    std::vector<std::shared_ptr<VNKHub>> out;
    if (!hubsContainer_) return out;
    for (auto& hub : hubsContainer_->childrenOfKind<VNKHub>())
        if (!hub->isEmpty()) out.push_back(hub);
    return out;
}

std::string VNKLibraryBrowseController::librarySectionPath() const {
    if (!library_) return "";
    const std::string key = library_->key.value_or("");
    auto container = std::dynamic_pointer_cast<VNKContainer>(library_->container());
    auto listPath = container ? container->path() : std::nullopt;
    // A section's key is relative to the list that named it: "/library/sections" and "3" make
    // "/library/sections/3". An absolute key or URL stands on its own.
    if (!key.empty() && (key.front() == '/' || key.find("://") != std::string::npos)) {
        if (container) return container->URLStringWithRelativePath(key);
        return key;
    }
    // The list's query is cut before the key is added: "/library/sections?a=1" and "3" give
    // "/library/sections/3". Without a '?' find() returns npos and substr() keeps the whole path.
    if (listPath) return browsePathAppending(listPath->substr(0, listPath->find('?')), key);
    // With no list path to build on, the library's own path is used, and its bare key as the last
    // resort.
    return library_->path().value_or(key);
}

// The list, the first-character index, the filters and the sorts are all requested below this
// path, so the synced-only switch moves them together. In that mode the library must have synced
// content.
std::string VNKLibraryBrowseController::basePath() const {
    if (includeSyncedContentOnly_ && syncController_ && library_) {
        VNK_ASSERT(hasSyncedContent(), "Library must have synced content");
        return syncController_->basePathForSyncedLibrary(*library_);
    }
    return librarySectionPath();
}

std::string VNKLibraryBrowseController::pathForCurrentConfiguration() const { return browsePathAppending(basePath(), "all"); }

Dictionary VNKLibraryBrowseController::parametersForCurrentConfiguration() const {
    Dictionary parameters;
    if (currentSort_) mergeParametersInto(parameters, currentSort_->parameters());
    // Merged after the sort, so the filter's value stands where both set the same parameter. The
    // entries set below override both in turn.
    if (currentFilter_) mergeParametersInto(parameters, currentFilter_->parameters());
    if (metadataType_ != kBrowseTypePhotoAlbum) {
        parameters.setObjectForKey(Value(metadataType_), VNKRequestParameterNameType);
        parameters.setObjectForKey(Value("summary"), VNKRequestParameterNameExcludeFields);
    }
    // Sorts compare by identity: the default sort flipped to descending is still not a change.
    const bool sortChanged = currentSort_ && currentSort_ != defaultSort();
    // An episode list with the default sort and no filter sends its type but no source type;
    // choosing a filter or another sort adds it. Type 0, used when there is no library, never gets
    // one.
    if ((sortChanged || currentFilter_) && metadataType_ != 0 && metadataType_ != kBrowseTypePhotoAlbum)
        parameters.setObjectForKey(Value(metadataType_), VNKRequestParameterNameSourceType);
    if (metadataType_ == kBrowseTypeTrack) parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameIncludeRelated);
    return parameters;
}

void VNKLibraryBrowseController::loadContent() {
    // Rebuilt at each load, so changes made since the last one count. It has to come before the
    // base call, as performContentLoad() reads these parameters back.
    setPathParameters(pathForCurrentConfiguration(), parametersForCurrentConfiguration());
    VNKContentController::loadContent();
}

// Loads in two steps: the index request goes out first, and its handler starts the list. Without
// index support or a source, the list is loaded directly.
void VNKLibraryBrowseController::performContentLoad() {
    if (!supportsSectionIndexes()) return VNKContentController::performContentLoad();
    // The old offsets belong to the list being replaced.
    sectionIndexes_.reset();
    // The field is emptied before the cancel, so a handler called by the cancel no longer finds
    // its own task there and cannot start a second list.
    if (auto running = std::exchange(firstCharacterLoadTask_, nullptr)) running->cancel();
    auto source = contentSource();
    if (!source) return VNKContentController::performContentLoad();
    // The index gets the same parameters as the list, filter included, so that its sections
    // describe the same items.
    Dictionary parameters = contentParameters();
    std::weak_ptr<VNKLibraryBrowseController> weakSelf = browseSelf();
    // The handler must compare itself with the current task, which is known only once the call
    // returns. It reads the task through this holder, filled in below.
    auto holder = std::make_shared<TaskPtr>();
    auto task = source->containerWithPathParametersCompletionHandler(
        browsePathAppending(basePath(), "firstCharacter"), &parameters,
        [weakSelf, holder](const TaskPtr&, const ContainerPtr& container, const ErrorPtr&) {
            auto self = weakSelf.lock();
            // A newer list load replaced this index request.
            if (!self || self->firstCharacterLoadTask_ != *holder) return;
            self->firstCharacterLoadTask_ = nullptr;
            std::vector<std::shared_ptr<VNKSection>> sections;
            // A failed index is not fatal: the sections stay empty and the list is loaded all the
            // same.
            if (container) sections = container->childrenOfKind<VNKSection>();
            // Offsets are assigned over the whole row of sections before it is stored, so readers
            // of sectionIndexes() do not see it half done.
            VNKAssignSectionIndexOffsets(sections);
            self->sectionIndexes_ = std::move(sections);
            self->VNKContentController::performContentLoad();
        });
    *holder = task;
    firstCharacterLoadTask_ = task;
    // Without a task there is no index to wait for, so the list is asked for here.
    if (!task) VNKContentController::performContentLoad();
}

void VNKLibraryBrowseController::cancelLoadingContent() {
    // The list is asked for only once its index has answered: cancelling the index is cancelling the load.
    if (auto index = std::exchange(firstCharacterLoadTask_, nullptr)) {
        // The field is already empty, so a late answer of this request fails the handler's check
        // and does not start the list after all.
        index->cancel();
        if (auto d = delegate()) d->contentControllerDidCancelLoadingContent(*this);
    }
    VNKContentController::cancelLoadingContent();
}

void VNKLibraryBrowseController::loadFiltersAndSortsWithCompletionHandler(std::function<void()> completion) {
    // Stays false when loading is not supported, although the completion is still called; callers
    // have to read the flag to tell the two apart.
    filtersAndSortsLoaded_ = false;
    if (!shouldLoadFiltersAndSorts()) {
        if (completion) completion();
        return;
    }
    // Direction changes of the current sort go unobserved from here until setCurrentSort()
    // observes again.
    sortDirectionObservation_.invalidate();
    std::optional<Dictionary> typeParameter;
    const auto& types = validMetadataTypes();
    // The section's own type is left out: a show section sends no type for shows but does for
    // episodes.
    if (types.empty() || metadataType_ != types.front()) typeParameter = Dictionary{{VNKRequestParameterNameType, Value(metadataType_)}};
    auto source = contentSource();
    if (!source) {
        // No source counts as loaded, with the lists left as they were.
        filtersAndSortsLoaded_ = true;
        if (completion) completion();
        return;
    }

    // Shared by the handlers of both requests. The count starts at 2 before either is sent, so a
    // first answer that comes at once cannot finish the load alone. It is a plain int, so the two
    // handlers must not run at the same time.
    struct Join {
        int pending = 2;
        ContainerPtr filters, sorts;
    };
    auto join = std::make_shared<Join>();
    // Each load takes the next number. If load 1 is still out when load 2 starts, the member is 2
    // and the answers of load 1 store nothing.
    const uint64_t generation = ++filtersAndSortsGeneration_;
    const std::string sortsPath = browsePathAppending(basePath(), "sorts");
    std::weak_ptr<VNKLibraryBrowseController> weakSelf = browseSelf();
    auto finish = [weakSelf, join, generation, sortsPath, typeParameter, completion]() {
        if (--join->pending > 0) return;
        auto self = weakSelf.lock();
        // Once the controller is gone the completion is not called, unlike for an outdated load.
        if (!self) return;
        // A newer load (after a type change) owns the lists now; its caller is still told, as it
        // waits for this answer.
        if (generation != self->filtersAndSortsGeneration_) {
            if (completion) completion();
            return;
        }
        std::vector<std::shared_ptr<VNKFilterCategory>> categories;
        std::vector<std::shared_ptr<VNKFilter>> filters;
        if (join->filters) {
            for (auto& category : join->filters->childrenOfKind<VNKFilterCategory>()) {
                const bool unwatched = isUnwatchedFilterCategory(category->name);
                // A Boolean category offers no values to pick from, so it becomes one ready filter
                // with the key "1" under the category's own name and title.
                if (category->filterType == VNKFilterType::Boolean && !unwatched)
                    filters.push_back(VNKFilter::createWithCategoryNameKeyTitle(category->name, "1", category->title));
                // Unwatched categories are dropped from both lists, as that choice has a switch of
                // its own. What remains are categories with values to choose among.
                if (category->filterType == VNKFilterType::Unknown || category->filterType == VNKFilterType::Boolean || unwatched) continue;
                categories.push_back(category);
            }
        }
        std::vector<std::shared_ptr<VNKModel>> sorts;
        if (join->sorts) {
            // Children that are not sorts are logged but kept, which is why readers of sorts_ cast
            // each entry and test for null.
            sorts = join->sorts->allChildren();
            const size_t typed = join->sorts->childrenOfKind<VNKSort>().size();
            if (typed != sorts.size()) {
                auto server = self->contentSource() ? self->contentSource()->server() : nullptr;
                VN_LOG_ERROR("Received bad sort data. Server: " + (server ? server->identifier().value_or("(null)") : "(null)") +
                             " | Path: " + sortsPath + " | params: " + (typeParameter ? Value(*typeParameter).description() : "(null)") +
                             " | XML: " + join->sorts->description());
            }
        }
        self->filterCategories_ = std::move(categories);
        self->filters_ = std::move(filters);
        self->sorts_ = std::move(sorts);
        // The current sort is an object from an older list or from storage. Its counterpart in the
        // new list takes its place and its direction, so a descending choice survives. The swap
        // also matters because parametersForCurrentConfiguration() compares by identity: an old
        // object for the default sort would count as a change.
        std::shared_ptr<VNKSort> selected;
        if (auto current = self->currentSort_) {
            for (auto& entry : self->sorts_) {
                auto sort = std::dynamic_pointer_cast<VNKSort>(entry);
                if (!sort || !sort->key() || !sort->descKey()) continue;
                if (sort->key() == current->key() && sort->descKey() == current->descKey()) {
                    sort->setDirection(current->direction());
                    selected = sort;
                }
            }
        }
        // The new lists must be in place by now, since a null `selected` makes setCurrentSort()
        // look for the default in sorts_. Replacing the object is no choice of the user, so it is
        // not reported as one.
        self->withoutConfigurationChanges([&] { self->setCurrentSort(selected); });
        // Set before the completion runs, so the caller finds the flag and the lists in agreement.
        self->filtersAndSortsLoaded_ = true;
        if (completion) completion();
    };
    const Dictionary* parameters = typeParameter ? &*typeParameter : nullptr;
    // A failed request counts as an empty list.
    source->containerWithPathParametersCompletionHandler(browsePathAppending(basePath(), "filters"), parameters,
                                                         [join, finish](const TaskPtr&, const ContainerPtr& container, const ErrorPtr&) {
                                                             join->filters = container;
                                                             finish();
                                                         });
    source->containerWithPathParametersCompletionHandler(sortsPath, parameters,
                                                         [join, finish](const TaskPtr&, const ContainerPtr& container, const ErrorPtr&) {
                                                             join->sorts = container;
                                                             finish();
                                                         });
}

// Reports a change even when the same filter is set again; null removes the filter.
void VNKLibraryBrowseController::setCurrentFilter(std::shared_ptr<VNKFilter> filter) {
    currentFilter_ = std::move(filter);
    didChangeConfiguration();
}

void VNKLibraryBrowseController::setCurrentSort(std::shared_ptr<VNKSort> sort) {
    // Ended first, because the default fetched below may be the very sort being observed, and
    // setting its direction would then be taken for a user's change.
    sortDirectionObservation_.invalidate();
    if (!sort) {
        // Null asks for the default sort, ascending. When the lists are not loaded there is none,
        // and the current sort becomes null.
        sort = defaultSort();
        if (sort) sort->setDirection(VNKSortDirection::Ascending);
    }
    currentSort_ = std::move(sort);
    // Has to follow the assignment, as it observes whatever currentSort_ holds.
    observeSortDirection();
    didChangeConfiguration();
}

void VNKLibraryBrowseController::observeSortDirection() {
    // The weak pointer keeps the observation, which the controller itself owns, from holding the
    // controller alive.
    sortDirectionObservation_ = VNKObserveSortDirection(currentSort_, std::weak_ptr<VNKLibraryBrowseController>(browseSelf()));
}

void VNKLibraryBrowseController::setMetadataType(int64_t metadataType) {
    const auto& types = validMetadataTypes();
    // Callers have to pass one of the valid types; loadConfigurationData() checks a stored type
    // first for that reason.
    if (std::find(types.begin(), types.end(), metadataType) == types.end())
        VNK_ASSERT(false, "[self.validMetadataTypes containsObject:@(metadataType)]");
    metadataType_ = metadataType;
    filtersAndSortsLoaded_ = false;
    // The sort and filter of the old type do not carry over. metadataType_ already holds the new
    // type here, because the default sort is chosen by it. Clearing the loaded flag and the lists
    // means they have to be loaded again.
    withoutConfigurationChanges([&] {
        setCurrentFilter(nullptr);
        setCurrentSort(nullptr);
        filterCategories_.clear();
        sorts_.clear();
    });
    didChangeConfiguration();
}

void VNKLibraryBrowseController::setIncludeSyncedContentOnly(bool value) {
    includeSyncedContentOnly_ = value;
    withoutConfigurationChanges([&] {
        // Passing the default sort itself keeps the direction it has now, whereas null would turn
        // it to ascending.
        setCurrentSort(defaultSort());
        setCurrentFilter(nullptr);
    });
    didChangeConfiguration();
}

void VNKLibraryBrowseController::resetFiltersAndSorts() {
    // The setters called here wrap and report changes of their own, so the suppression has to hold
    // across nested calls. The type comes last and also empties the lists, so filters and sorts
    // need a new load after a reset.
    withoutConfigurationChanges([&] {
        setIncludeSyncedContentOnly(false);
        setIncludeUnwatchedContentOnly(false);
        setCurrentFilter(nullptr);
        setCurrentSort(nullptr);
        const auto& types = validMetadataTypes();
        setMetadataType(types.empty() ? 0 : types.front());
    });
    didChangeConfiguration();
}

void VNKLibraryBrowseController::didChangeConfigurationHook() {
    // Stored before the base class reacts to the change.
    saveConfigurationData();
    VNKContentController::didChangeConfigurationHook();
}

std::string VNKLibraryBrowseController::configurationFileName() const {
    return VNKStorageNameForIdentifier(library_ ? library_->uuid.value_or("") : "");
}

void VNKSaveBrowseConfiguration(const std::shared_ptr<VNKStorageController>& storage,
                                const std::shared_ptr<platform::dispatch::DispatchQueue>& queue, const Dictionary& configuration,
                                const std::string& name) {
    platform::ErrorPtr error;
    auto bytes = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(configuration), &error);
    if (!bytes) {
        VN_LOG_ERROR("Could not archive " + name + ": " + (error ? error->localizedDescription() : std::string()));
        return;
    }
    // The entry is the one of the user who made the choice: a write still queued when another home
    // member comes in would otherwise land in that member's entry, and this user's choice be lost.
    auto location = storage->storage() ? storage->storage()->locationForScope(storage->scope()) : std::nullopt;
    // The closure owns the storage controller and the bytes, so a queued write does not depend on
    // the browse controller still being there.
    queue->async([storage, bytes = std::move(bytes), name, location = std::move(location)] {
        // With no location for the scope, the storage controller picks the place when the write
        // runs.
        if (!location) return (void)storage->writeDataWithName(bytes, name);
        storage->storage()->writeDataWithNameAtLocation(bytes, name, *location);
        // The write above goes straight to the storage, so the storage controller is told about it
        // separately.
        storage->didFinishWritingWithName(name);
    });
}

void VNKLibraryBrowseController::saveConfigurationData() {
    if (!storageController_) return;
    Dictionary configuration;
    // A missing filter or sort is left out of the dictionary and comes back as null, which for the
    // sort means the default.
    if (currentFilter_) configuration.setObjectForKey(Value(currentFilter_), kStoredFilterKey);
    if (currentSort_) configuration.setObjectForKey(Value(currentSort_), kStoredSortKey);
    const auto& types = validMetadataTypes();
    // Stored only when it differs from the default: a show section set to episodes stores its
    // type, one set to shows does not.
    if (types.empty() || metadataType_ != types.front()) configuration.setObjectForKey(Value(metadataType_), kStoredMetadataTypeKey);
    configuration.setObjectForKey(Value(includeUnwatchedContentOnly()), kStoredUnwatchedKey);
    configuration.setObjectForKey(Value(includeSyncedContentOnly_), kStoredSyncedKey);
    VNKSaveBrowseConfiguration(storageController_, saveQueue_, configuration, configurationFileName());
}

void VNKLibraryBrowseController::loadConfigurationData() {
    if (!storageController_) return;
    Value stored = storageController_->unarchiveObjectWithName(configurationFileName());
    const Dictionary* configuration = stored.dictionary();
    // With nothing stored, or something other than a dictionary, the values set by init() stand.
    if (!configuration) return;
    // The type and the synced-only switch each clear the sort and filter, so these two are
    // restored last; set earlier, they would be lost. Wrapping the calls keeps a half-restored
    // choice from being reported and written back.
    withoutConfigurationChanges([&] {
        const int64_t type = configuration->objectForKey(kStoredMetadataTypeKey).intValue();
        const auto& types = validMetadataTypes();
        // 0 means no type was stored. One that is not valid for this library is ignored, since
        // setMetadataType() would assert on it.
        if (type != 0 && std::find(types.begin(), types.end(), type) != types.end()) setMetadataType(type);
        setIncludeUnwatchedContentOnly(configuration->objectForKey(kStoredUnwatchedKey).boolValue());
        setIncludeSyncedContentOnly(configuration->objectForKey(kStoredSyncedKey).boolValue());
        setCurrentFilter(configuration->objectForKey(kStoredFilterKey).objectAs<VNKFilter>());
        // The unarchived sort is not an entry of sorts_. The next filter and sort load swaps it
        // for the entry with the same keys, or for the default if there is none.
        setCurrentSort(configuration->objectForKey(kStoredSortKey).objectAs<VNKSort>());
    });
}
