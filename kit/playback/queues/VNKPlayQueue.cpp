/*
 * Keeps the play queue of one content type and hands its work to a replaceable strategy: server,
 * virtual or live. Loading or populating attaches a new strategy first, and entries are then read
 * from that strategy, so the old content is gone before a server answers. Edits are forwarded to
 * the strategy, or answered with a not-loaded error when there is none. Navigation, Up Next and
 * the description are worked out here from the strategy's entries and the current one, while
 * capabilities come mostly from the container. A generation counter, raised at each change of
 * strategy, lets a slow copy from another queue notice that it has been overtaken.
 */
#include "kit/playback/queues/VNKPlayQueue.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/playback/queues/VNKPlayQueueLiveStrategy.h"
#include "kit/playback/queues/VNKPlayQueueServerStrategy.h"
#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <cstdio>
#include <limits>

using platform::NotFound;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Returns the position of the first entry that passes the test. Null entries are skipped but still
// counted: in {null, A, B} a search for B gives 2. NotFound is a huge positive number and not -1,
// so callers must compare with it before they use the result as an index; a check for >= 0 would
// let it through.
int64_t firstIndex(const std::vector<VNKPlayQueueMetadataPtr>& entries, const std::function<bool(const VNKPlayQueueMetadata&)>& test) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] && test(*entries[i])) return int64_t(i);
    return NotFound;
}

}  // namespace

// The type is fixed here for the queue's life as far as this code goes: it selects the item types
// that metadataHasValidType accepts and the kind sent to the server in loadFromPlayQueue. Both
// know just these three values, hence the assertion.
VNKPlayQueue::VNKPlayQueue(int64_t contentType, std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKURIGenerator> URIGenerator)
    : contentType_(contentType), appSettings_(std::move(appSettings)), URIGenerator_(std::move(URIGenerator)) {
    VNK_PARAMETER_ASSERT_TEXT(
        contentType == VNKContentTypeAudio || contentType == VNKContentTypeImage || contentType == VNKContentTypeVideo,
        "contentType == VNKContentTypeAudio || contentType == VNKContentTypeImage || contentType == VNKContentTypeVideo");
}

// MARK: Strategy

void VNKPlayQueueStrategy::changeQueueValueForKey(const std::string& key, const std::function<void()>& change) {
    // The queue is fetched once and held, so both notices reach the same object even if the change
    // detaches the strategy. Without a queue the change still runs, just unannounced.
    auto queue = playQueue();
    if (queue) queue->willChangeValueForKey(key);
    change();
    if (queue) queue->didChangeValueForKey(key);
}

// Setting the strategy already in place does nothing: no notice goes out and the generation stays
// as it is. The queue must already be owned by a shared_ptr, because shared_from_this is used to
// attach the new strategy, so this can't be called from the constructor.
void VNKPlayQueue::setStrategy(std::shared_ptr<VNKPlayQueueStrategy> strategy) {
    if (strategy == strategy_) return;
    // The queue's current entry is its strategy's: replacing the strategy changes it.
    willChangeValueForKey("currentObject");
    // A detached strategy drops the answers of the calls it still has running.
    if (strategy_) strategy_->setPlayQueue(nullptr);
    // The swap and the count come before the new strategy is attached, so code run by setPlayQueue
    // already sees the new strategy and generation. The closing notice waits until the strategy
    // knows its queue.
    strategy_ = std::move(strategy);
    ++strategyGeneration_;
    if (strategy_) strategy_->setPlayQueue(std::static_pointer_cast<VNKPlayQueue>(shared_from_this()));
    didChangeValueForKey("currentObject");
}

std::shared_ptr<VNKPlayQueueServerStrategy> VNKPlayQueue::newServerStrategy() const {
    return vn::make<VNKPlayQueueServerStrategy>(appSettings_, URIGenerator_);
}

std::shared_ptr<VNKPlayQueueVirtualStrategy> VNKPlayQueue::newVirtualStrategy() const { return vn::make<VNKPlayQueueVirtualStrategy>(); }

VNKPlayQueueTaskPtr VNKPlayQueue::loadWithContentSourceIdentifier(const std::shared_ptr<VNKContentSource>& contentSource,
                                                                  const std::optional<std::string>& identifier,
                                                                  VNKPlayQueueCompletion completion) {
    // The strategy is attached before its load begins, so that it has a queue to report to when
    // the answer comes. The local pointer also keeps it alive through the call below, should an
    // observer of currentObject replace it at once.
    auto strategy = newServerStrategy();
    setStrategy(strategy);
    return strategy->loadWithContentSourceIdentifier(contentSource, identifier, std::move(completion));
}

VNKPlayQueueTaskPtr VNKPlayQueue::loadWithContentSourceParameters(const std::shared_ptr<VNKContentSource>& contentSource,
                                                                  const std::optional<Dictionary>& parameters,
                                                                  VNKPlayQueueCompletion completion) {
    auto strategy = newServerStrategy();
    setStrategy(strategy);
    return strategy->loadWithContentSourceParameters(contentSource, parameters, std::move(completion));
}

// Works without a server request: the queue is filled by the time this returns. Observers hear of
// currentObject when the still unfilled strategy is attached, before the container is handed over.
void VNKPlayQueue::populateVirtuallyWithContainerMetadata(const std::shared_ptr<VNKContainer>& container, const VNKMetadataPtr& metadata) {
    auto strategy = newVirtualStrategy();
    setStrategy(strategy);
    strategy->populateWithContainerMetadata(container, metadata);
}

void VNKPlayQueue::populateLiveWithContentSourceDVRChannelIdentifierMediaSubscriptionMediaSelectionOptions(
    const std::shared_ptr<VNKContentSource>& contentSource, const std::shared_ptr<VNKDVRModel>& DVR, const std::string& channelIdentifier,
    const std::shared_ptr<VNKMediaSubscriptionModel>& mediaSubscription,
    const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions) {
    // Nothing is requested here and no completion is taken: the live strategy gets all it needs in
    // its constructor, and attaching it is the whole step.
    setStrategy(vn::make<VNKPlayQueueLiveStrategy>(contentSource, DVR, channelIdentifier, mediaSubscription, mediaSelectionOptions));
}

// Copies another queue into this one by the first way that fits: by identifier if the other is not
// virtual, else by fetching its container's path again, else by a new server queue from the
// container's library URI, else by reusing the container as it stands. Each way ends in the same
// closing step, which carries the playback position over. The other queue is only read.
VNKPlayQueueTaskPtr VNKPlayQueue::loadFromPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue, VNKPlayQueueCompletion completion) {
    // Nothing to copy counts as success: the completion hears neither task nor error, and this
    // queue keeps what it had.
    if (!playQueue) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    auto otherCurrent = playQueue->currentObject();
    // Read now and captured by value, since the other player may move on while the request runs.
    // With no current entry over there the offset is 0, and the closing step then applies that 0
    // to whatever entry is current here.
    const double viewOffset = otherCurrent ? otherCurrent->viewOffset : 0;
    std::weak_ptr<VNKPlayQueue> weakSelf = std::static_pointer_cast<VNKPlayQueue>(shared_from_this());
    // The position the other player had reached wins over what the new queue's entry says, when
    // that entry is the item it was reached in: the server may name another entry as current (it
    // had not heard of the last skip yet), which would otherwise resume at a foreign position.
    auto finish = [weakSelf, otherCurrent, viewOffset, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
        // The queue is held weakly, so a pending request doesn't keep it alive. If it is gone, the
        // position is skipped but the caller's completion still runs. Example: the other queue was
        // at 1200 in item A. If A is current here after the load, it gets 1200; if the server
        // names B instead, B keeps its own offset. The qualified call picks the base class
        // comparison of the items, whatever the queue entry class defines for itself.
        auto self = weakSelf.lock();
        if (self && !error)
            if (auto current = self->currentObject(); current && (!otherCurrent || current->VNKMetadata::isEqualToMetadata(*otherCurrent)))
                current->setViewOffset(viewOffset);
        if (completion) completion(task, error);
    };
    auto otherStrategy = playQueue->strategy();
    const bool isVirtual = otherStrategy && otherStrategy->isVirtual();
    // A queue with no strategy counts as not virtual and goes this way too.
    if (!isVirtual) {
        VNK_PARAMETER_ASSERT_TEXT(!isVirtual, "!playQueue.strategy.virtual");
        return loadWithContentSourceIdentifier(playQueue->contentSource(), playQueue->iden(), finish);
    }
    auto container = playQueue->container();
    auto source = playQueue->contentSource();
    std::optional<std::string> URI;
    // Worked out up front but used only if the path can't be: a virtual queue has no server
    // identifier to load by, so its container has to describe the content.
    if (container && URIGenerator_) URI = URIGenerator_->libraryURIForContainer(*container);
    auto path = container ? container->path() : std::nullopt;
    if (path && source) {
        // Remembered to detect a newer strategy when the list arrives. If it is 4 here and a load
        // starts meanwhile, the counter stands at 5, the comparison fails and the fetched list is
        // dropped.
        const uint64_t generation = strategyGeneration_;
        return source->containerWithPathCompletionHandler(
            *path,
            [weakSelf, otherCurrent, generation, finish](const std::shared_ptr<VNKNetworkTask>& task,
                                                         const std::shared_ptr<VNKContainer>& fetched, const platform::ErrorPtr& error) {
                auto self = weakSelf.lock();
                // A load or reset while the list was on its way is newer than this copy: the list
                // would replace the queue it loaded.
                if (self && self->strategyGeneration_ != generation) {
                    // Passing an error through the closing step has a second use: it keeps the old
                    // position from being written to the newer queue's current entry.
                    finish(task, platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled));
                    return;
                }
                // The fetched list replaces the content only if there is one, so a fetch that
                // brings no list leaves the present strategy in place. The other queue's entry
                // marks where to start, and the position is applied afterwards, once a current
                // entry exists.
                if (self && fetched) self->populateVirtuallyWithContainerMetadata(fetched, otherCurrent);
                finish(task, error);
            });
    }
    if (URI && source) {
        // The list has no path to fetch, so the server is asked to build a queue from the URI.
        // Shuffle is taken over from the other queue, while the type is this queue's own.
        Dictionary parameters;
        parameters.setObjectForKey(Value(*URI), "uri");
        parameters.setObjectForKey(Value(playQueue->shuffle()), "shuffle");
        parameters.setObjectForKey(Value(true), "continuous");
        // The server makes no queue without being told its kind, as a play request tells it.
        parameters.setObjectForKey(Value(VNKStringFromContentType(contentType_).value_or("unknown")), "type");
        // Names the item that was current in the other queue; left out when that queue had no
        // current entry or the entry has no key.
        if (otherCurrent && otherCurrent->key) parameters.setObjectForKey(Value(*otherCurrent->key), "key");
        return loadWithContentSourceParameters(source, parameters, finish);
    }
    // Last way, taken when there is no content source or neither path nor URI. The completion runs
    // inside this call, before it returns, and the null result means there is no task to cancel.
    // Callers must not count on having the returned task when their completion is called.
    populateVirtuallyWithContainerMetadata(container, otherCurrent);
    finish(nullptr, nullptr);
    return nullptr;
}

// MARK: Forwarding

// A caller waiting on an operation of an empty queue must hear that nothing happened: otherwise
// an edit issued before the first load would leave it waiting for ever, or take it for done.
VNKPlayQueueTaskPtr VNKPlayQueueCompleteNotLoaded(const VNKPlayQueueCompletion& completion) {
    // With no completion nobody is waiting, so the error isn't built at all. Otherwise it is
    // delivered during the call itself, and the null returned tells the caller that no request is
    // under way.
    if (!completion) return nullptr;
    Dictionary userInfo;
    userInfo.setObjectForKey(Value(std::string("The play queue has nothing loaded")), platform::LocalizedDescriptionKey);
    completion(nullptr, platform::Error::make(VNKPlayQueueErrorDomain, VNKPlayQueueErrorNotLoaded, std::move(userInfo)));
    return nullptr;
}

// This and the forwarding methods below share one pattern: the conditional evaluates one branch
// only, so the completion is either moved into the strategy or still intact for the not-loaded
// answer.
VNKPlayQueueTaskPtr VNKPlayQueue::refreshWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->refreshWithCompletionHandler(std::move(completion)) : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->loadPreviousPageWithCompletionHandler(std::move(completion)) : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->loadNextPageWithCompletionHandler(std::move(completion)) : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                               VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->addPlayNextCompletionHandler(metadata, playNext, std::move(completion))
                     : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry, const VNKPlayQueueMetadataPtr& after,
                                                             VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->moveAfterCompletionHandler(entry, after, std::move(completion))
                     : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry, VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->removeCompletionHandler(entry, std::move(completion)) : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::clearWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->clearWithCompletionHandler(std::move(completion)) : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                        VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->setCurrentObjectWithCompletionHandler(entry, std::move(completion))
                     : VNKPlayQueueCompleteNotLoaded(completion);
}
// The flag for telling the server is passed through untouched; what it means is up to the
// strategy. On an empty queue neither shuffle nor repeat is remembered for a later load, the
// caller just gets the error.
VNKPlayQueueTaskPtr VNKPlayQueue::setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                                 VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->setShuffleNotifyingServerWithCompletionHandler(shuffle, notifyingServer, std::move(completion))
                     : VNKPlayQueueCompleteNotLoaded(completion);
}
VNKPlayQueueTaskPtr VNKPlayQueue::setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                                VNKPlayQueueCompletion completion) {
    return strategy_ ? strategy_->setRepeatNotifyingServerWithCompletionHandler(repeat, notifyingServer, std::move(completion))
                     : VNKPlayQueueCompleteNotLoaded(completion);
}

// The source is that of the container, so a queue without a container has none, and device then
// gives null as well.
std::shared_ptr<VNKContentSource> VNKPlayQueue::contentSource() const {
    auto c = container();
    return c ? c->contentSource() : nullptr;
}

std::shared_ptr<VNKServer> VNKPlayQueue::device() const {
    auto source = contentSource();
    return source ? source->server() : nullptr;
}

// MARK: Entries

std::vector<VNKPlayQueueMetadataPtr> VNKPlayQueue::allObjects() const {
    return strategy_ ? strategy_->allObjects() : std::vector<VNKPlayQueueMetadataPtr>();
}

// Finds the current entry by equality and not by pointer, and the first match wins. The result is
// NotFound both when nothing is current and when the current entry isn't among those listed.
int64_t VNKPlayQueue::indexOfNowPlayingObject() const {
    auto current = currentObject();
    if (!current) return NotFound;
    return firstIndex(allObjects(), [&](const VNKPlayQueueMetadata& entry) { return entry.isEqualToMetadata(*current); });
}

int64_t VNKPlayQueue::indexOfMetadata(const VNKMetadataPtr& metadata) const {
    if (!metadata) return NotFound;
    return firstIndex(allObjects(), [&](const VNKPlayQueueMetadata& entry) { return entry.isEqualToMetadata(*metadata); });
}

// Entries without a key are passed over.
int64_t VNKPlayQueue::indexOfMetadataWithKey(const std::string& key) const {
    return firstIndex(allObjects(), [&](const VNKPlayQueueMetadata& entry) { return entry.key && *entry.key == key; });
}

// An entry without an ID can't match, because an empty optional is unequal to every string, the
// empty one included.
int64_t VNKPlayQueue::indexOfMetadataWithPlayQueueItemID(const std::string& playQueueItemID) const {
    return firstIndex(allObjects(), [&](const VNKPlayQueueMetadata& entry) { return entry.playQueueItemID() == playQueueItemID; });
}

VNKPlayQueueMetadataPtr VNKPlayQueue::metadataWithPlayQueueItemID(const std::string& playQueueItemID) const {
    // Searches and indexes the same list, so the position found is sure to fit it.
    auto entries = allObjects();
    auto index = firstIndex(entries, [&](const VNKPlayQueueMetadata& entry) { return entry.playQueueItemID() == playQueueItemID; });
    return index == NotFound ? nullptr : entries[size_t(index)];
}

std::vector<VNKPlayQueueMetadataPtr> VNKPlayQueue::previousContent() const {
    auto entries = allObjects();
    auto index = indexOfNowPlayingObject();
    // This return must come before the iterator arithmetic: adding NotFound to begin() would run
    // far past the end.
    if (index == NotFound) return {};
    return std::vector<VNKPlayQueueMetadataPtr>(entries.begin(), entries.begin() + index);
}

std::vector<VNKPlayQueueMetadataPtr> VNKPlayQueue::nextContent() const {
    auto entries = allObjects();
    auto index = indexOfNowPlayingObject();
    if (index == NotFound) return {};
    // Of five entries with the third current, index 2, this gives those at 3 and 4, and
    // previousContent gives 0 and 1. With the last entry current both iterators equal end(), which
    // makes a valid empty list. Repeat isn't considered here.
    return std::vector<VNKPlayQueueMetadataPtr>(entries.begin() + index + 1, entries.end());
}

// Up Next runs from the first listed entry through the last added one, so it can include the
// current entry and those before it. With IDs 11, 12, 13, 14 and 12 added last, the result is 11
// and 12.
std::vector<VNKPlayQueueMetadataPtr> VNKPlayQueue::upNextContent() const {
    auto lastAdded = lastAddedItemIden();
    // Also guards the search below: two empty optionals compare equal, so without this return an
    // entry lacking an ID would pass for the last added one.
    if (!lastAdded) return {};
    auto entries = allObjects();
    auto index = firstIndex(entries, [&](const VNKPlayQueueMetadata& entry) { return entry.playQueueItemID() == lastAdded; });
    // A last added entry that isn't in the list makes the whole list count as Up Next.
    if (index == NotFound) return entries;
    return std::vector<VNKPlayQueueMetadataPtr>(entries.begin(), entries.begin() + index + 1);
}

// MARK: Navigation

VNKPlayQueueMetadataPtr VNKPlayQueue::nextObject() const {
    if (!currentObject()) return nullptr;
    auto entries = allObjects();
    auto i = indexOfNowPlayingObject();
    if (i == NotFound) return nullptr;
    const int64_t n = int64_t(entries.size());
    if (i < n - 1) return entries[size_t(i + 1)];
    return repeat() == VNKPlayQueueRepeatModeAll && n > 0 ? entries[0] : nullptr;
}

VNKPlayQueueMetadataPtr VNKPlayQueue::previousObject() const {
    if (!currentObject()) return nullptr;
    auto entries = allObjects();
    auto i = indexOfNowPlayingObject();
    if (i == NotFound) return nullptr;
    const int64_t n = int64_t(entries.size());
    if (i > 0) return entries[size_t(i - 1)];
    // Wrapping backwards needs the real last entry, so the list must hold at least the total
    // count. With 50 entries listed of 200, the last one listed is not the end of the queue and
    // the result is null.
    if (repeat() == VNKPlayQueueRepeatModeAll && n > 0 && n >= totalCount()) return entries[size_t(n - 1)];
    return nullptr;
}

bool VNKPlayQueue::hasNextObject() const {
    auto entries = allObjects();
    // Must come first: size() - 1 on an empty list would wrap to the largest unsigned value, and
    // the comparison below would mean nothing.
    if (entries.empty()) return false;
    if (repeat() == VNKPlayQueueRepeatModeAll) return true;
    // Compared unsigned, so that no current entry gives false.
    return uint64_t(indexOfNowPlayingObject()) < uint64_t(entries.size() - 1);
}

bool VNKPlayQueue::hasPreviousObject() const {
    if (allObjects().empty()) return false;
    if (repeat() == VNKPlayQueueRepeatModeAll) return true;
    // Compared signed, so that no current entry gives true.
    return indexOfNowPlayingObject() > 0;
}

// MARK: Capabilities

bool VNKPlayQueue::canShuffle() const {
    // Both must agree: the container has to permit shuffling and the strategy has to support it.
    // An empty queue can't shuffle.
    auto c = container();
    return c && c->allowShuffle() && strategy_ && strategy_->canShuffle();
}
bool VNKPlayQueue::canRepeat() const {
    auto c = container();
    return c && c->allowRepeat();
}
bool VNKPlayQueue::allowSeek() const {
    auto c = container();
    return c && c->allowSeek();
}
bool VNKPlayQueue::allowSkipPrevious() const {
    auto c = container();
    return c && c->allowSkipPrevious();
}
uint64_t VNKPlayQueue::stationSkipsPerHour() const {
    auto c = container();
    // Zero here means no skips, not no limit: the marker for unlimited is the largest uint64_t,
    // which hasStationSkipsLimitPerHour tests for. A queue without a container therefore reports a
    // limit.
    return c ? c->stationSkipsPerHour() : 0;
}
std::optional<std::string> VNKPlayQueue::stationService() const {
    auto c = container();
    return c ? c->stationService : std::nullopt;
}
std::optional<std::string> VNKPlayQueue::stationTitle() const {
    auto c = container();
    return c ? c->stationTitle : std::nullopt;
}
std::optional<std::string> VNKPlayQueue::stationThumb() const {
    auto c = container();
    return c ? c->stationThumb : std::nullopt;
}
bool VNKPlayQueue::hasStationSkipsLimitPerHour() const { return stationSkipsPerHour() != std::numeric_limits<uint64_t>::max(); }
// Free skipping needs both permission to go back and no hourly limit. An allowance of 6 per hour
// counts as a limitation even if going back is allowed, and so does having no container, where
// going back is refused and the allowance is 0.
bool VNKPlayQueue::hasSkipLimitations() const { return !(allowSkipPrevious() && !hasStationSkipsLimitPerHour()); }
bool VNKPlayQueue::isPlaylist() const {
    auto c = container();
    // Tells by the presence of a playlist ID on the container; its value doesn't matter.
    return c && c->playQueuePlaylistID;
}

// Accepts the playable types and also groupings such as shows, seasons, artists and albums. A clip
// is valid in both video and image queues, so an item's type alone doesn't settle which queue it
// belongs to.
bool VNKPlayQueue::metadataHasValidType(const VNKMetadata& metadata) const {
    using T = VNKMetadataType;
    const T type = metadata.type();
    switch (contentType_) {
        case VNKContentTypeVideo:
            return type == T::Movie || type == T::Show || type == T::Season || type == T::Episode || type == T::Trailer || type == T::Clip;
        case VNKContentTypeAudio: return type == T::Artist || type == T::Album || type == T::Track;
        case VNKContentTypeImage: return type == T::Photo || type == T::PhotoAlbum || type == T::Clip;
        default: return false;
    }
}

// MARK: Notifications

void VNKPlayQueue::notifyDidUpdate() {
    // The queue itself is sent as the notification's object, so observers can tell queues apart.
    // That takes shared_from_this, and so a queue owned by a shared_ptr.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueDidUpdate, shared_from_this());
}

void VNKPlayQueue::notifyCurrentObjectDidChange() {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueCurrentObjectDidChange, shared_from_this());
}

// MARK: Description

Value VNKPlayQueue::valueForKey(const std::string& key) const {
    // These names must match the keys used in the change notices, such as the currentObject notice
    // in setStrategy; a key not handled here goes to the base class. No current entry gives an
    // empty value, not a value holding a null pointer.
    if (key == "currentObject") {
        auto current = currentObject();
        return current ? Value(current) : Value();
    }
    if (key == "shuffle") return Value(shuffle());
    if (key == "repeat") return Value(repeat());
    return platform::runtime::Object::valueForKey(key);
}

std::string VNKPlayQueue::description() const {
    char head[64];
    // snprintf is bounded by the buffer, so a long class name would be cut short, not written past
    // the end.
    std::snprintf(head, sizeof head, "<%s: %p>", className(), static_cast<const void*>(this));
    std::string out = head;
    auto current = currentObject();
    const int64_t v = version();
    const char* typeName = contentType_ == VNKContentTypeVideo   ? "Video"
                           : contentType_ == VNKContentTypeAudio ? "Audio"
                           : contentType_ == VNKContentTypeImage ? "Photo"
                                                                 : "N/A";
    out += "\n\nID: " + iden().value_or("N/A") + "\nversion: " + (v == NotFound ? std::string("N/A") : std::to_string(v)) +
           "\nselected item: " + (current ? current->playQueueItemID().value_or("N/A") : std::string("N/A")) +
           "\nlast added: " + lastAddedItemIden().value_or("N/A") + "\ntype: " + typeName;
    auto entries = allObjects();
    auto upNext = upNextContent();
    const int64_t currentIndex = indexOfNowPlayingObject();
    // Takes an index into the full list, which serves both sections below because Up Next is a
    // prefix of that list. Only the entry at the current index gets the > mark; with nothing
    // current, NotFound matches no index. A null entry prints placeholders.
    auto line = [&](size_t index) {
        const auto& entry = entries[index];
        std::string text = int64_t(index) == currentIndex ? "> " : "- ";
        auto title = entry ? entry->title() : std::nullopt;
        return text + title.value_or("(null)") + " (" + (entry ? entry->playQueueItemID().value_or("(null)") : "(null)") + ")\n";
    };
    out += "\n\nUp Next (" + std::to_string(upNext.size()) + " objects):\n";
    if (upNext.empty()) out += "(Empty)\n";
    for (size_t i = 0; i < upNext.size() && i < entries.size(); ++i) out += line(i);
    // The min keeps this unsigned subtraction from wrapping. Five entries with two in Up Next
    // leave 3: indexes 0 and 1 are printed above, 2 to 4 below.
    const size_t rest = entries.size() - std::min(upNext.size(), entries.size());
    out += std::string("\nPlay Queue ") + (upNext.empty() ? "" : "(not including Up Next) ") + "(" + std::to_string(rest) + " objects):\n";
    for (size_t i = upNext.size(); i < entries.size(); ++i) out += line(i);
    out += "\n";
    return out;
}

// MARK: Group

VNKPlayQueueGroup::VNKPlayQueueGroup(VNKPlayQueueProvider& provider) {
    audioPlayQueue_ = provider.playQueueWithContentType(VNKContentTypeAudio);
    imagePlayQueue_ = provider.playQueueWithContentType(VNKContentTypeImage);
    videoPlayQueue_ = provider.playQueueWithContentType(VNKContentTypeVideo);
}

// Returns the queue obtained at construction, with no new request to the provider. Types other
// than the three give null, so callers passing an arbitrary type must check.
VNKPlayQueuePtr VNKPlayQueueGroup::playQueueWithContentType(int64_t contentType) const {
    switch (contentType) {
        case VNKContentTypeVideo: return videoPlayQueue_;
        case VNKContentTypeAudio: return audioPlayQueue_;
        case VNKContentTypeImage: return imagePlayQueue_;
        default: return nullptr;
    }
}
