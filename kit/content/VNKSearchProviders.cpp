/*
 * Sends a search string to one content source and turns the answers into sections of results,
 * joining items that look like the same work. The base provider lists its requests in
 * networkTasks_; an answer goes to processContainer, where the provider's kind builds sections and
 * may send follow-up requests. The search ends when the last task leaves that list. Sections merge
 * a new result into a listed one by comparing type, guid and descriptive fields. A cancel keeps
 * the tasks listed so their answers can end the search, while a reset drops them.
 */
#include "kit/content/VNKSearchProviders.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cstdio>
#include <limits>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// These are the types with a matching rule of their own in shouldContainMetadata. The section
// table below is a different set: it has no row for 23, and its types 7, 8 and 12 are matched by
// title alone.
constexpr int64_t kSearchTypeMovie = 1, kSearchTypeShow = 2, kSearchTypeEpisode = 4, kSearchTypeAlbum = 9, kSearchTypeTrack = 10,
                  kSearchTypeTag = 23;

// Must agree with the controller's test for blank. A string that passed there but was blank here
// would only reset the provider, and the controller would go on waiting for its end.
bool isBlankSearchText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Two missing texts are not equal, so items that both lack a title don't match because of it.
bool searchTextsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

// The model reads a missing index as 0; the largest value is the other spelling of unknown.
bool searchIndexKnown(uint64_t index) { return index != 0 && index != std::numeric_limits<uint64_t>::max(); }
bool searchYearKnown(int64_t year) { return year > 0 && year != std::numeric_limits<int64_t>::max(); }

struct SearchSectionInfo {
    int64_t type;
    const char* identifier;
    const char* title;
    const char* context;
};

// The order of the rows is the order in which the faux sections are created and handed on.
const std::vector<SearchSectionInfo>& searchSectionTable() {
    static const std::vector<SearchSectionInfo> table = {
        {1, "movies", "Movies", "Movie search results hub title"},       {2, "shows", "Shows", "Show search results hub title"},
        {4, "episodes", "Episodes", "Episode search results hub title"}, {8, "artists", "Artists", "Artist search results hub title"},
        {9, "albums", "Albums", "Album search results hub title"},       {10, "tracks", "Tracks", "Track search results hub title"},
        {7, "people", "People", "Person search results hub title"},      {12, "clips", "Clips", "Clip search results hub title"},
    };
    return table;
}

}  // namespace

bool vnk_titleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) { return searchTextsEqual(item.title(), other.title()); }
bool vnk_parentTitleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return searchTextsEqual(item.parentTitle(), other.parentTitle());
}
bool vnk_grandparentTitleMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return searchTextsEqual(item.grandparentTitle(), other.grandparentTitle());
}
// An unknown year matches whatever the other one is: 1999 against 0 passes, 1999 against 2003 does
// not.
bool vnk_yearMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return item.year == other.year || !searchYearKnown(item.year) || !searchYearKnown(other.year);
}
// Stricter than the year: an unknown index on either side is no match, even if both are unknown.
bool vnk_indexMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return searchIndexKnown(item.index) && searchIndexKnown(other.index) && item.index == other.index;
}
bool vnk_parentIndexMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return searchIndexKnown(item.parentIndex()) && searchIndexKnown(other.parentIndex()) && item.parentIndex() == other.parentIndex();
}
bool vnk_originallyAvailableAtMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return item.originallyAvailableAt && other.originallyAvailableAt && *item.originallyAvailableAt == *other.originallyAvailableAt;
}
// Both fields must be present on both items; a missing reason is a mismatch.
bool vnk_reasonMatchesMetadata(const VNKMetadata& item, const VNKMetadata& other) {
    return searchTextsEqual(item.reason, other.reason) && searchTextsEqual(item.reasonTitle, other.reasonTitle);
}

// ---- result

int64_t VNKSearchResult::type() const { return metadata_.empty() ? 0 : int64_t(metadata_.front()->type()); }

// Decides whether an item is the same work as the ones held. Only the first held item is the
// reference, so the item that opens a result fixes what may join it later.
bool VNKSearchResult::shouldContainMetadata(const std::shared_ptr<VNKMetadata>& item) const {
    if (!item) return false;
    if (metadata_.empty()) return true;
    // Such an item can open a result, but it doesn't join one that already holds something.
    if (item->isFromNewsProvider()) return false;
    const VNKMetadata& reference = *metadata_.front();
    if (reference.type() != item->type()) return false;
    // An equal guid settles it within the same type; the looser comparisons below serve items
    // whose guids are missing or differ.
    if (searchTextsEqual(reference.guid, item->guid)) return true;
    switch (int64_t(item->type())) {
        case kSearchTypeMovie:
        case kSearchTypeShow:
        case kSearchTypeAlbum: return vnk_titleMatchesMetadata(*item, reference) && vnk_yearMatchesMetadata(*item, reference);
        case kSearchTypeEpisode:
            if (!vnk_grandparentTitleMatchesMetadata(*item, reference)) return false;
            // The episode's own title plays no part. With the same show title, season 2 episode 5
            // on both sides matches; if one side has season 0, which means unknown, the air date
            // has to decide.
            if (vnk_parentIndexMatchesMetadata(*item, reference) && vnk_indexMatchesMetadata(*item, reference)) return true;
            return vnk_originallyAvailableAtMatchesMetadata(*item, reference);
        case kSearchTypeTrack:
            if (!vnk_titleMatchesMetadata(*item, reference)) return false;
            // The title alone is not enough for a track, since the same one can occur on many
            // albums.
            return vnk_parentTitleMatchesMetadata(*item, reference) && vnk_grandparentTitleMatchesMetadata(*item, reference);
        case kSearchTypeTag: return vnk_titleMatchesMetadata(*item, reference) && vnk_reasonMatchesMetadata(*item, reference);
        default: return vnk_titleMatchesMetadata(*item, reference);
    }
}

// Leaves out, without telling the caller, an item that is already held or doesn't belong here.
// Containers are gathered without duplicates, and only for items that were accepted.
void VNKSearchResult::addMetadata(const std::shared_ptr<VNKMetadata>& item) {
    VNK_PARAMETER_ASSERT_TEXT(item != nullptr, "metadata");
    if (!item) return;
    for (auto& held : metadata_)
        if (held == item || held->isEqual(*item)) return;
    if (!shouldContainMetadata(item)) return;
    metadata_.push_back(item);
    if (auto container = std::dynamic_pointer_cast<VNKContainer>(item->container())) {
        if (std::find(containers_.begin(), containers_.end(), container) == containers_.end()) containers_.push_back(container);
    }
}

// Each item is tested anew against this result's first item, not just the one that led to the
// merge.
void VNKSearchResult::addMetadataFromResult(const VNKSearchResult& result) {
    for (auto& item : result.metadata()) addMetadata(item);
}

// ---- section

bool VNKSearchSection::shouldContainResult(const std::shared_ptr<VNKSearchResult>& result) const {
    if (!result) return false;
    // The first result fixes the section's type; later ones must share it. A result without
    // metadata has type 0.
    if (results_.empty()) return true;
    if (std::find(results_.begin(), results_.end(), result) != results_.end()) return false;
    return result->type() == results_.front()->type();
}

void VNKSearchSection::addResult(const std::shared_ptr<VNKSearchResult>& result) {
    VNK_PARAMETER_ASSERT_TEXT(result != nullptr, "result");
    if (!shouldContainResult(result)) return;
    auto items = result->metadata();
    if (!items.empty()) {
        for (auto& listed : results_) {
            // Only the first item of the new result is compared. On a match its metadata moves
            // into the listed result and the new object itself is not listed, so two servers
            // holding the same film give one entry with two items.
            if (listed->shouldContainMetadata(items.front())) {
                listed->addMetadataFromResult(*result);
                return;
            }
        }
    }
    // The object itself is shared, not copied: a later merge into it shows in each section that
    // lists it.
    results_.push_back(result);
}

void VNKSearchSection::addResultsFromSection(const VNKSearchSection& section) {
    for (auto& result : section.results()) addResult(result);
}

std::string VNKSearchSection::description() const {
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
    return "<VNKSearchSection:" + std::string(address) + " title=" + title_.value_or("(null)") + ">";
}

// ---- base provider

std::optional<std::string> VNKContentSourceSearchProvider::title() const {
    if (!contentSource_) return std::nullopt;
    // Servers share one title, so sections from several of them count as one source when the
    // controller decides about subtitles.
    if (contentSource_->type() == VNKContentSourceTypeServer)
        return VNKLocalizedString("Library", "Source title for search results from standard libraries");
    return contentSource_->name();
}

std::string VNKContentSourceSearchProvider::sourceName() const {
    return contentSource_ ? contentSource_->name().value_or("(null)") : std::string("(null)");
}

// An empty path is turned into no value, which performSearchOnPath treats as a search that can't
// be sent.
std::optional<std::string> VNKContentSourceSearchProvider::searchPath() const {
    if (!contentSource_) return std::nullopt;
    std::string path = contentSource_->pathForFeature(VNKContentSourceFeatureSearch);
    if (path.empty()) return std::nullopt;
    return path;
}

// Tells whether answers are still welcome, not whether a request is running: it stays true after
// the last answer and turns false with a cancel.
bool VNKContentSourceSearchProvider::isSearching() const { return currentString_ && !isBlankSearchText(*currentString_) && !cancelled_; }

// The order matters: cancelSearch may set cancelled_, so the flag is cleared last, and it needs
// the task list, which is therefore emptied after it. Once the list is empty, a late answer finds
// its task missing and is dropped.
void VNKContentSourceSearchProvider::prepareForSearch() {
    cancelSearch();
    currentString_.reset();
    sections_.clear();
    networkTasks_.clear();
    cancelled_ = false;
}

void VNKContentSourceSearchProvider::beginSearchWithString(const std::string& string) {
    if (isBlankSearchText(string)) return reset();
    prepareForSearch();
    currentString_ = string;
    sections_.clear();
    VN_LOG_INFO("Search for \"" + string + "\" will begin on " + sourceName());
    // Told before the request goes out, so the start precedes an end that performSearchOnPath may
    // report at once.
    if (auto d = delegate()) d->searchProviderWillBeginSearchWithString(*this, string);
    performSearchOnPath(searchPath());
}

void VNKContentSourceSearchProvider::cancelSearch() {
    // With nothing running the flag stays as it was, and a finished search doesn't become a
    // cancelled one.
    if (networkTasks_.empty()) return;
    cancelled_ = true;
    // The tasks stay listed: their (cancelled) answers end the search.
    auto tasks = networkTasks_;
    // The loop runs over the copy, because an answer that arrives during cancel removes its task
    // from networkTasks_.
    for (auto& task : tasks)
        if (task) task->cancel();
}

void VNKContentSourceSearchProvider::reset() {
    prepareForSearch();
    if (auto d = delegate()) d->searchProviderDidReset(*this);
}

// Also used for follow-up requests within the same search. Their tasks join the same list, so the
// search lasts until the last of them has answered.
void VNKContentSourceSearchProvider::performSearchOnPath(const std::optional<std::string>& path) {
    VNK_PARAMETER_ASSERT_TEXT(path.has_value(), "path");
    if (!isSearching()) return;
    if (!contentSource_ || !path) return endSearchIfNothingIsRunning();
    Dictionary parameters{{VNKRequestParameterNameQuery, Value(*currentString_)}};
    const uint64_t limit = maxNumberOfResults();
    // Both 0 and the largest value mean no limit, and then the parameter is left out.
    if (limit != 0 && limit != std::numeric_limits<uint64_t>::max()) parameters.setObjectForKey(Value(limit), VNKRequestParameterNameLimit);
    // A weak reference, so a pending request doesn't keep a dropped provider alive.
    std::weak_ptr<VNKContentSourceSearchProvider> weakSelf = std::static_pointer_cast<VNKContentSourceSearchProvider>(shared_from_this());
    // The handler has to recognise its own task, which exists only once the call below has
    // returned; the holder passes it in afterwards.
    auto holder = std::make_shared<std::shared_ptr<VNKNetworkTask>>();
    auto task = contentSource_->containerWithPathParametersCompletionHandler(
        *path, &parameters,
        [weakSelf, holder](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            auto task = *holder;
            if (!self || !task) return;
            // A reset or a new search in between emptied the list: this answer is stale.
            if (std::find(self->networkTasks_.begin(), self->networkTasks_.end(), task) == self->networkTasks_.end()) return;
            if (error)
                VN_LOG_ERROR("Search for \"" + self->currentString_.value_or("") + "\" on " + self->sourceName() +
                             " returned an error: " + error->description());
            else if (container)
                self->processContainer(container);
            // Comes after processing, so that follow-up requests are listed before this task goes.
            // With one task and two follow-ups the list goes from 1 to 3 to 2; removing first
            // would empty it and end the search early. A failed answer ends its task here as well.
            self->endNetworkTask(task);
        });
    if (!task) return endSearchIfNothingIsRunning();
    *holder = task;
    networkTasks_.push_back(task);
}

// A search that could send nothing has no answer to end it, and its delegate would wait for good.
void VNKContentSourceSearchProvider::endSearchIfNothingIsRunning() {
    // While other tasks run, the last of them will report the end. This covers a follow-up without
    // a path: the answer being processed is still listed, so nothing is reported here.
    if (!networkTasks_.empty()) return;
    if (auto d = delegate()) d->searchProviderDidEndSearchWithStringWasCancelled(*this, currentString_.value_or(""), cancelled_);
}

// Reports the end once, when the last task goes; a task no longer listed changes nothing.
void VNKContentSourceSearchProvider::endNetworkTask(const std::shared_ptr<VNKNetworkTask>& task) {
    auto found = std::find(networkTasks_.begin(), networkTasks_.end(), task);
    if (found == networkTasks_.end()) return;
    networkTasks_.erase(found);
    if (!networkTasks_.empty()) return;
    if (auto d = delegate()) d->searchProviderDidEndSearchWithStringWasCancelled(*this, currentString_.value_or(""), cancelled_);
}

// The shared part only checks and logs. Its early return doesn't stop the overriding methods,
// which is why they repeat the same conditions after calling it.
void VNKContentSourceSearchProvider::processContainer(const std::shared_ptr<VNKContainer>& container) {
    VNK_PARAMETER_ASSERT_TEXT(container != nullptr, "container");
    if (!container || !isSearching()) return;
    VN_LOG_INFO("Processing container (" + container->path().value_or("(null)") + ") with " +
                std::to_string(container->numberOfChildren()) + " children for \"" + *currentString_ + "\" on " + sourceName());
}

void VNKContentSourceSearchProvider::processSections(const std::vector<VNKSearchSectionPtr>& sections) {
    if (sections.empty()) return;
    for (auto& incoming : sections) {
        if (!incoming) continue;
        // A section without an identifier can't be looked up and is added as a new one.
        auto listed = incoming->identifier() ? sectionWithIdentifier(*incoming->identifier()) : nullptr;
        if (!listed) {
            sections_.push_back(incoming);
            listed = incoming;
            if (auto d = delegate()) d->searchProviderDidAddSection(*this, incoming);
        } else if (listed != incoming) {
            listed->addResultsFromSection(*incoming);
        }
        if (auto d = delegate()) d->searchProviderDidUpdateSection(*this, listed);
    }
    // Sent once per batch, after the sections are complete; this is the callback on which the
    // controller merges.
    if (auto d = delegate()) d->searchProviderDidUpdateResults(*this);
}

VNKSearchSectionPtr VNKContentSourceSearchProvider::sectionWithIdentifier(const std::string& identifier) const {
    for (auto& section : sections_)
        if (section->identifier() == identifier) return section;
    return nullptr;
}

// Type 4 gives "episodes"; a type without a row, such as 23, gives no value.
std::optional<std::string> VNKContentSourceSearchProvider::sectionIdentifierForMetadataType(int64_t type) {
    for (auto& info : searchSectionTable())
        if (info.type == type) return std::string(info.identifier);
    return std::nullopt;
}

// Built on the first call and kept, so several answers add to the same section objects.
const std::vector<VNKSearchSectionPtr>& VNKContentSourceSearchProvider::fauxSections() const {
    if (fauxSections_.empty()) {
        for (auto& info : searchSectionTable())
            fauxSections_.push_back(vn::make<VNKSearchSection>(VNKLocalizedString(info.title, info.context), std::string(info.identifier)));
    }
    return fauxSections_;
}

VNKSearchSectionPtr VNKContentSourceSearchProvider::fauxSectionForMetadataType(int64_t type) const {
    auto identifier = sectionIdentifierForMetadataType(type);
    if (!identifier) return nullptr;
    for (auto& section : fauxSections())
        if (section->identifier() == identifier) return section;
    return nullptr;
}

void VNKContentSourceSearchProvider::processMetadataInContainer(const VNKContainer& container) {
    for (auto& child : container.metadata()) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
        if (!item) continue;
        // Plain metadata has no grouping of its own, so the type picks the section: an item of
        // type 10 goes to "tracks". Items of a type without a row are skipped.
        auto section = fauxSectionForMetadataType(int64_t(item->type()));
        VNK_PARAMETER_ASSERT_TEXT(section != nullptr, "identifier");
        if (!section) continue;
        auto result = vn::make<VNKSearchResult>();
        result->addMetadata(item);
        // Each item starts as a result of its own; addResult then joins it to a matching one.
        section->addResult(result);
    }
    // All eight sections are passed on, including empty ones, so the delegate hears of an update
    // even when the answer held no items.
    processSections(fauxSections());
}

// ---- kinds

void VNKHubSearchProvider::processContainer(const std::shared_ptr<VNKContainer>& container) {
    VNKContentSourceSearchProvider::processContainer(container);
    // Only the answer to the search request itself is read for hubs.
    if (!container || !isSearching() || container->path() != searchPath()) return;
    auto hubs = container->childrenOfKind<VNKHub>();
    if (hubs.empty()) return;
    std::vector<VNKSearchSectionPtr> sections;
    for (auto& hub : hubs) {
        VNKSearchSectionPtr section;
        // Hubs with the same identifier share one section, titled by the first of them.
        for (auto& made : sections)
            if (made->identifier() == hub->hubIdentifier) section = made;
        if (!section) {
            section = vn::make<VNKSearchSection>(hub->title, hub->hubIdentifier);
            sections.push_back(section);
        }
        for (auto& child : hub->metadata()) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
            if (!item) continue;
            auto result = vn::make<VNKSearchResult>();
            result->addMetadata(item);
            section->addResult(result);
        }
    }
    processSections(sections);
}

void VNKLegacySearchProvider::processContainer(const std::shared_ptr<VNKContainer>& container) {
    VNKContentSourceSearchProvider::processContainer(container);
    if (!container || !isSearching()) return;
    // Done before the path check, so that the answers of followed providers give their items too.
    processMetadataInContainer(*container);
    // A followed provider's answer that names providers again would be followed for as long as the
    // server keeps naming them.
    if (container->path() != searchPath()) return;
    for (auto& provider : container->childrenOfKind<VNKProvider>()) {
        if (provider->key == "/system/search") continue;
        // A provider that names a machine is not followed; a missing or empty identifier lets it
        // through.
        if (provider->machineIdentifier && !provider->machineIdentifier->empty()) continue;
        performSearchOnPath(provider->key);
    }
}

void VNKChannelSearchProvider::processContainer(const std::shared_ptr<VNKContainer>& container) {
    VNKContentSourceSearchProvider::processContainer(container);
    if (!container || !isSearching()) return;
    // The answer on this path names the providers to ask; their own answers come back through this
    // method with other paths and give the items below.
    if (container->path() == "/system/search") {
        for (auto& provider : container->childrenOfKind<VNKProvider>())
            if (!provider->machineIdentifier) performSearchOnPath(provider->key);
    }
    processMetadataInContainer(*container);
}
