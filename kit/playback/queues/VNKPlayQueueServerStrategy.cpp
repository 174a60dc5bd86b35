#include "kit/playback/queues/VNKPlayQueueServerStrategy.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <charconv>

using platform::NotFound;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

platform::ErrorPtr strategyError(int64_t code, const std::string& description) {
    Dictionary userInfo;
    userInfo.setObjectForKey(Value(description), platform::LocalizedDescriptionKey);
    return platform::Error::make(VNKPlayQueueServerStrategyErrorDomain, code, std::move(userInfo));
}

std::string sourceDescription(const std::shared_ptr<VNKContentSource>& source) {
    return source ? source->identifier() : std::string("(null)");
}

std::string serverDescription(const std::shared_ptr<VNKContentSource>& source) {
    auto server = source ? source->server() : nullptr;
    return server ? server->description() : std::string("(null)");
}

// A companion names the queue by its container key's last component, which carries the key's
// query ("12?own=1&window=200"): the queue is the part before it, and of the query only the
// ownership and window a controller asks for travel on, as numbers.
std::string splitIdentifierQuery(const std::string& identifier, Dictionary& parameters) {
    const size_t end = identifier.find_first_of("?#");
    if (end == std::string::npos) return identifier;
    const std::string query = identifier[end] == '?' ? identifier.substr(end + 1, identifier.find('#', end) - end - 1) : std::string();
    size_t start = 0;
    while (start < query.size()) {
        size_t stop = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, stop - start);
        start = stop + 1;
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = pair.substr(0, equals);
        const std::string text = pair.substr(equals + 1);
        if (name != "own" && name != "window") continue;
        int64_t number = 0;
        auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || last != text.data() + text.size() || text.empty()) continue;
        parameters.setObjectForKey(Value(number), name);
    }
    return identifier.substr(0, end);
}

// Answers of the play-queue paths are play-queue containers; a source that routes its answers
// otherwise still gets its entries read as queue entries.
VNKPlayQueueContainerPtr asPlayQueueContainer(const std::shared_ptr<VNKContainer>& container) {
    if (!container) return nullptr;
    if (auto pq = std::dynamic_pointer_cast<VNKPlayQueueContainer>(container)) return pq;
    auto pq = VNKModel::createWithModel<VNKPlayQueueContainer>(*container);
    std::vector<VNKModelPtr> entries;
    for (auto& child : container->allChildren())
        if (child) entries.push_back(VNKModel::createWithModel<VNKPlayQueueMetadata>(*child));
    pq->setChildren(std::move(entries));
    pq->setContentSource(container->contentSource());
    return pq;
}

}  // namespace

VNKPlayQueueServerStrategy::VNKPlayQueueServerStrategy(std::shared_ptr<VNKAppSettings> appSettings,
                                                       std::shared_ptr<VNKURIGenerator> URIGenerator)
    : appSettings_(std::move(appSettings)), URIGenerator_(std::move(URIGenerator)) {}

std::shared_ptr<VNKContentSource> VNKPlayQueueServerStrategy::contentSource() const {
    return container_ ? container_->contentSource() : nullptr;
}

int64_t VNKPlayQueueServerStrategy::contentType() const {
    auto queue = playQueue();
    return queue ? queue->contentType() : VNKContentTypeUnknown;
}

std::string VNKPlayQueueServerStrategy::contentTypeString() const {
    switch (contentType()) {
        case VNKContentTypeVideo: return "video";
        case VNKContentTypeAudio: return "audio";
        case VNKContentTypeImage: return "photo";
        default: return "unknown";
    }
}

// MARK: Paths

std::string VNKPlayQueueServerStrategy::playQueuePathForIdentifierInContentSource(const std::string& identifier,
                                                                                  const VNKContentSource& contentSource) {
    return contentSource.pathForFeature(VNKContentSourceFeaturePlayQueues) + "/" + vnk_URLPathSegment(identifier);
}

std::optional<std::string> VNKPlayQueueServerStrategy::path() const {
    auto source = contentSource();
    if (!iden_ || !source) return std::nullopt;
    return playQueuePathForIdentifierInContentSource(*iden_, *source);
}

std::string VNKPlayQueueServerStrategy::itemsPath() const { return path().value_or("") + "/items"; }
std::string VNKPlayQueueServerStrategy::pathForItemWithID(const std::string& playQueueItemID) const {
    return itemsPath() + "/" + playQueueItemID;
}
std::string VNKPlayQueueServerStrategy::movePathForItemWithID(const std::string& playQueueItemID) const {
    return pathForItemWithID(playQueueItemID) + "/move";
}

// MARK: Loading

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::loadWithContentSourceParameters(const std::shared_ptr<VNKContentSource>& contentSource,
                                                                                const std::optional<Dictionary>& parameters,
                                                                                VNKPlayQueueCompletion completion) {
    allObjects_.clear();
    container_.reset();
    const std::string base = contentSource ? contentSource->pathForFeature(VNKContentSourceFeaturePlayQueues) : std::string();
    return updateWithContentSource(contentSource, "POST", base, parameters.value_or(Dictionary()), false, std::move(completion));
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::loadWithContentSourceIdentifier(const std::shared_ptr<VNKContentSource>& contentSource,
                                                                                const std::optional<std::string>& identifier,
                                                                                VNKPlayQueueCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(identifier, "identifier != nil");
    allObjects_.clear();
    container_.reset();
    if (!identifier || !contentSource) {
        if (completion) completion(nullptr, strategyError(VNKPlayQueueServerStrategyErrorEmptyPlayQueue, "Received empty Play Queue"));
        return nullptr;
    }
    Dictionary parameters;
    const std::string queue = splitIdentifierQuery(*identifier, parameters);
    return updateWithContentSource(contentSource, "GET", playQueuePathForIdentifierInContentSource(queue, *contentSource),
                                   std::move(parameters), true, std::move(completion));
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::refreshWithCompletionHandler(VNKPlayQueueCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(iden_, "identifier != nil");
    auto queuePath = path();
    if (!queuePath) {
        if (completion) completion(nullptr, strategyError(VNKPlayQueueServerStrategyErrorEmptyPlayQueue, "Received empty Play Queue"));
        return nullptr;
    }
    return updateWithContentSource(contentSource(), "GET", *queuePath, Dictionary(), true, std::move(completion));
}

// MARK: Update procedure

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::updateWithContentSource(const std::shared_ptr<VNKContentSource>& contentSource,
                                                                        const std::string& method, const std::string& path,
                                                                        std::optional<Dictionary> parameters, bool forceNew,
                                                                        VNKPlayQueueCompletion completion, FollowPlaying follow) {
    VN_LOG_DEBUG("Updating PQ from content source " + sourceDescription(contentSource) + ", server " + serverDescription(contentSource));
    auto server = contentSource ? contentSource->server() : nullptr;
    std::vector<std::shared_ptr<VNKDeviceBase>> devices;
    if (auto device = std::dynamic_pointer_cast<VNKDeviceBase>(server)) devices.push_back(device);
    deviceActivator_.setDevices(std::move(devices));
    cancelPageLoads();
    if (repeat_ == VNKPlayQueueRepeatModeAll && parameters) parameters->setObjectForKey(Value(int64_t(1)), "repeat");
    if (!contentSource) {
        if (completion) completion(nullptr, strategyError(VNKPlayQueueServerStrategyErrorEmptyPlayQueue, "Received empty Play Queue"));
        return nullptr;
    }
    std::weak_ptr<VNKPlayQueueServerStrategy> weakSelf = self();
    const uint64_t sent = updates_.start();
    const uint64_t choicesAtSend = currentChoices_;
    return contentSource->containerWithMethodPathParametersRequestModifierCompletionHandler(
        method, path, parameters ? &*parameters : nullptr, nullptr,
        [weakSelf, forceNew, sent, choicesAtSend, completion, follow](
            const std::shared_ptr<VNKNetworkTask>& task, const std::shared_ptr<VNKContainer>& answer, const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self || !self->playQueue()) return;
            if (error) {
                if (completion) completion(task, error);
                return;
            }
            auto container = asPlayQueueContainer(answer);
            if (!container || container->entries().empty()) {
                if (completion) completion(task, strategyError(VNKPlayQueueServerStrategyErrorEmptyPlayQueue, "Received empty Play Queue"));
                return;
            }
            // A later call's window is already applied: this older one would take back what the
            // later call changed. The call itself was made. Unless it brings a later version of
            // the same queue: the server made this call's change after it answered the later one.
            const bool laterVersion = container->playQueueID == self->iden_ && container->playQueueVersion > self->version_;
            if (self->updates_.isOlder(sent) && !laterVersion) {
                if (completion) completion(task, nullptr);
                return;
            }
            self->updates_.take(sent);
            // An entry made current (a skip) after this was sent is not known to the server's
            // selection in it: the queue keeps the entry, as for any answer of the same queue.
            const bool takeSelection = forceNew && (self->currentChoices_ == choicesAtSend || container->playQueueID != self->iden_);
            if (follow != FollowPlaying::No && !takeSelection && self->answerMissesPlayingEntry(*container)) {
                self->findPlayingEntry(container, task, follow, completion);
                return;
            }
            self->updateWithContainer(container, takeSelection);
            if (completion) completion(task, nullptr);
        });
}

// An edit is answered with the window around the entry the server last heard was playing, and
// a shuffle refills the queue around it. When the player moved on before the server heard of it,
// the entry that plays can lie outside that window, and with none of it the queue would have no
// current entry.
bool VNKPlayQueueServerStrategy::answerMissesPlayingEntry(const VNKPlayQueueContainer& container) const {
    if (container.playQueueID != iden_ || !currentObject_ || (!currentObject_->key && !currentObject_->playQueueItemID())) return false;
    auto entries = container.entries();
    for (auto& entry : entries) {
        if (currentObject_->playQueueItemID() && entry->playQueueItemID() == currentObject_->playQueueItemID()) return false;
        if (currentObject_->key && entry->key == currentObject_->key) return false;
    }
    return !entries.empty() && int64_t(entries.size()) < container.playQueueTotalCount;
}

// Takes the window around the entry that plays, as a skip to it would: at once when the edit
// kept the identifiers, else once the entry is found in the rest of the server's queue, page by
// page from the answer's edges. The answer stays unapplied meanwhile, so the entry playing stays
// current throughout; an answer or a choice of entry made meanwhile supersedes it. Found nowhere,
// the answer is taken as it is.
void VNKPlayQueueServerStrategy::findPlayingEntry(const VNKPlayQueueContainerPtr& answer, const VNKPlayQueueTaskPtr& answerTask,
                                                  FollowPlaying follow, VNKPlayQueueCompletion completion) {
    struct Search {
        std::string key;
        std::optional<std::string> after, before;
        int64_t pagesLeft = 0;
        uint64_t generation = 0, choices = 0;
    };
    auto search = std::make_shared<Search>();
    search->key = currentObject_->key.value_or("");
    auto entries = answer->entries();
    search->after = entries.back()->playQueueItemID();
    search->before = entries.front()->playQueueItemID();
    search->pagesLeft = answer->playQueueTotalCount / windowSize + 2;
    search->generation = windowGeneration_;
    search->choices = currentChoices_;
    auto source = contentSource();
    const std::optional<std::string> queuePath =
        iden_ && source ? std::optional(playQueuePathForIdentifierInContentSource(*iden_, *source)) : std::nullopt;
    std::weak_ptr<VNKPlayQueueServerStrategy> weakSelf = self();
    auto step = std::make_shared<std::function<void()>>();
    auto takeAnswer = [weakSelf, search, answer, answerTask, completion] {
        auto me = weakSelf.lock();
        if (!me || !me->playQueue()) return;
        if (me->windowGeneration_ == search->generation && me->currentChoices_ == search->choices) me->updateWithContainer(answer, false);
        if (completion) completion(answerTask, nullptr);
    };
    auto centreOn = [weakSelf, source, queuePath, takeAnswer, completion](const std::string& playQueueItemID) {
        auto me = weakSelf.lock();
        if (!me || !source || !queuePath) return takeAnswer();
        Dictionary centred;
        centred.setObjectForKey(Value(playQueueItemID), "center");
        centred.setObjectForKey(Value(windowSize), "window");
        // Unanswered, the edit's own answer is still the queue as the server keeps it.
        me->updateWithContentSource(source, "GET", *queuePath, std::move(centred), false,
                                    [takeAnswer, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
                                        if (error) return takeAnswer();
                                        if (completion) completion(task, nullptr);
                                    });
    };
    if (follow == FollowPlaying::SameIdentifiers) {
        if (auto iden = currentObject_->playQueueItemID()) return centreOn(*iden);
        return takeAnswer();
    }
    if (search->key.empty()) return takeAnswer();
    // Each page's answer holds the search; it ends with the last of them.
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [weakSelf, search, source, queuePath, takeAnswer, centreOn, weakStep] {
        auto me = weakSelf.lock();
        if (!me || !me->playQueue()) return;
        const bool forward = bool(search->after);
        const auto centre = forward ? search->after : search->before;
        if (!centre || !source || !queuePath || search->pagesLeft-- <= 0) return takeAnswer();
        Dictionary parameters;
        parameters.setObjectForKey(Value(*centre), "center");
        parameters.setObjectForKey(Value(int64_t(0)), forward ? "includeBefore" : "includeAfter");
        parameters.setObjectForKey(Value(windowSize), "window");
        auto next = weakStep.lock();
        source->containerWithMethodPathParametersRequestModifierCompletionHandler(
            "GET", *queuePath, &parameters, nullptr,
            [weakSelf, search, takeAnswer, centreOn, next, forward](
                const std::shared_ptr<VNKNetworkTask>& task, const std::shared_ptr<VNKContainer>& reply, const platform::ErrorPtr& error) {
                auto me = weakSelf.lock();
                if (!me || !me->playQueue()) return;
                auto page = error ? nullptr : asPlayQueueContainer(reply);
                if (!page || me->windowGeneration_ != search->generation || me->currentChoices_ != search->choices) return takeAnswer();
                auto entries = page->entries();
                for (auto& entry : entries)
                    if (entry->key == search->key && entry->playQueueItemID()) return centreOn(*entry->playQueueItemID());
                auto& edge = forward ? search->after : search->before;
                edge =
                    int64_t(entries.size()) < windowSize ? std::nullopt : (forward ? entries.back() : entries.front())->playQueueItemID();
                (*next)();
            });
    };
    (*step)();
}

void VNKPlayQueueServerStrategy::copyQueueInformation(const VNKPlayQueueContainer& container) {
    iden_ = container.playQueueID;
    lastAddedItemIden_ = container.playQueueLastAddedItemID;
    totalCount_ = container.playQueueTotalCount;
    version_ = container.playQueueVersion;
    if (shuffle_ != container.playQueueShuffled) changeQueueValueForKey("shuffle", [&] { shuffle_ = container.playQueueShuffled; });
}

void VNKPlayQueueServerStrategy::updateWithContainer(const VNKPlayQueueContainerPtr& container, bool forceNew) {
    ++windowGeneration_;
    allObjects_ = container->entries();
    std::optional<std::string> selected = container->playQueueSelectedItemID;
    const bool keeping = !forceNew && container->playQueueID == iden_;
    if (keeping) selected = currentObject_ ? currentObject_->playQueueItemID() : std::nullopt;
    container_ = container;
    copyQueueInformation(*container);
    auto entryWithID = [&](const std::optional<std::string>& iden) -> VNKPlayQueueMetadataPtr {
        for (auto& entry : allObjects_)
            if (iden && entry->playQueueItemID() == iden) return entry;
        return nullptr;
    };
    VNKPlayQueueMetadataPtr current = entryWithID(selected);
    // A shuffle or unshuffle fills the queue anew, every entry under a new identifier: the entry
    // playing stays current under its new one (the server's selection when that is the same
    // item, as it is once the server has heard where playback is).
    if (!current && keeping && currentObject_ && currentObject_->key) {
        const auto& key = currentObject_->key;
        if (auto chosen = entryWithID(container->playQueueSelectedItemID); chosen && chosen->key == key) current = chosen;
        for (size_t i = 0; !current && i < allObjects_.size(); ++i)
            if (allObjects_[i]->key == key) current = allObjects_[i];
    }
    takingAnswer_ = true;
    setCurrentObjectNotifyingServerWithCompletionHandler(current, false, nullptr);
    takingAnswer_ = false;
    hasPreviousPage_ = hasNextPage_ = false;
    if (currentObject_ && currentObject_->playQueueItemID()) {
        auto children = container->allChildren();
        for (size_t i = 0; i < children.size(); ++i) {
            auto entry = std::dynamic_pointer_cast<VNKPlayQueueMetadata>(children[i]);
            if (!entry || entry->playQueueItemID() != currentObject_->playQueueItemID()) continue;
            // A whole-queue answer is the selected entry with up to 20 on each side: a full side
            // means more may follow.
            hasPreviousPage_ = int64_t(i) == windowSize;
            hasNextPage_ = int64_t(children.size() - i) == windowSize + 1;
            break;
        }
    }
    didUpdate();
    auto queue = playQueue();
    VN_LOG_INFO("New play queue: \n " + (queue ? queue->description() : std::string("(null)")));
}

// MARK: Pages

void VNKPlayQueueServerStrategy::cancelPageLoads() {
    if (auto task = loadPreviousPageTask_.lock()) task->cancel();
    if (auto task = loadNextPageTask_.lock()) task->cancel();
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::loadPreviousPageWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return loadPage(false, std::move(completion));
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::loadNextPageWithCompletionHandler(VNKPlayQueueCompletion completion) {
    return loadPage(true, std::move(completion));
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::loadPage(bool isNextPage, VNKPlayQueueCompletion completion) {
    auto& running = isNextPage ? loadNextPageTask_ : loadPreviousPageTask_;
    if (auto task = running.lock()) task->cancel();
    auto source = contentSource();
    auto queuePath = path();
    auto centre = allObjects_.empty() ? nullptr : (isNextPage ? allObjects_.back() : allObjects_.front());
    if (!centre || !centre->playQueueItemID() || !source || !queuePath) {
        // Nothing to centre the page on: nothing is sent.
        if (completion)
            completion(nullptr, strategyError(VNKPlayQueueServerStrategyErrorNothingToPageFrom, "No loaded play queue entry to page from"));
        return nullptr;
    }
    Dictionary parameters;
    parameters.setObjectForKey(Value(*centre->playQueueItemID()), "center");
    parameters.setObjectForKey(Value(int64_t(0)), isNextPage ? "includeBefore" : "includeAfter");
    parameters.setObjectForKey(Value(windowSize), "window");
    std::weak_ptr<VNKPlayQueueServerStrategy> weakSelf = self();
    const uint64_t generation = windowGeneration_;
    auto task = source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "GET", *queuePath, &parameters, nullptr,
        [weakSelf, isNextPage, generation, completion](const std::shared_ptr<VNKNetworkTask>& task,
                                                       const std::shared_ptr<VNKContainer>& answer, const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self || !self->playQueue()) return;
            // An update answered while the page was on its way replaced the window the page
            // continues: put behind the new one it would repeat or skip entries, so it ends as a
            // page the update cancelled.
            if (generation != self->windowGeneration_) {
                if (completion) completion(task, platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled));
                return;
            }
            if (auto page = asPlayQueueContainer(answer)) self->addPageFromContainer(page, isNextPage);
            if (completion) completion(task, error);
        });
    running = task;
    return task;
}

void VNKPlayQueueServerStrategy::addPageFromContainer(const VNKPlayQueueContainerPtr& page, bool isNextPage) {
    auto old = container_ ? container_->allChildren() : std::vector<VNKModelPtr>();
    auto added = page->allChildren();
    const int64_t n = int64_t(added.size());
    std::vector<VNKModelPtr> children;
    if (isNextPage) {
        children = old;
        children.insert(children.end(), added.begin(), added.end());
        hasNextPage_ = n == windowSize;
    } else {
        children = added;
        children.insert(children.end(), old.begin(), old.end());
        hasPreviousPage_ = n == windowSize;
    }
    // Every entry, the old ones too, now belongs to the page.
    page->setChildren(std::move(children));
    container_ = page;
    copyQueueInformation(*page);
    allObjects_ = page->entries();
    didUpdate();
    VN_LOG_INFO("Play queue updated: \n " + description());
}

// MARK: Current entry, repeat and shuffle

bool VNKPlayQueueServerStrategy::contains(const VNKPlayQueueMetadataPtr& entry) const {
    if (!entry) return false;
    for (auto& candidate : allObjects_)
        if (candidate == entry || (candidate && candidate->isEqualToMetadata(*entry))) return true;
    return false;
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::setCurrentObjectNotifyingServerWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                                                     bool notifyingServer,
                                                                                                     VNKPlayQueueCompletion completion) {
    if (entry == currentObject_) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    VNK_PARAMETER_ASSERT_TEXT(!entry || contains(entry), "currentObject == nil || [self.allObjects containsObject:currentObject]");
    const bool sameItem =
        currentObject_ && currentObject_->playQueueItemID() && entry && entry->playQueueItemID() == currentObject_->playQueueItemID();
    changeQueueValueForKey("currentObject", [&] { currentObject_ = entry; });
    if (!takingAnswer_) ++currentChoices_;
    if (!sameItem)
        if (auto queue = playQueue()) queue->notifyCurrentObjectDidChange();
    if (entry && notifyingServer && entry->playQueueItemID()) {
        if (auto queuePath = path()) {
            Dictionary parameters;
            parameters.setObjectForKey(Value(*entry->playQueueItemID()), "center");
            parameters.setObjectForKey(Value(windowSize), "window");
            return updateWithContentSource(contentSource(), "GET", *queuePath, std::move(parameters), false, std::move(completion));
        }
    }
    if (completion) completion(nullptr, nullptr);
    return nullptr;
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::setRepeatNotifyingServerWithCompletionHandler(int64_t repeat, bool notifyingServer,
                                                                                              VNKPlayQueueCompletion completion) {
    if (repeat == repeat_) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    changeQueueValueForKey("repeat", [&] { repeat_ = repeat; });
    // The server learns repeat only from the parameter of later calls, this refresh among them.
    // Its selection is the entry it last heard was playing: the entry that plays stays current.
    if (notifyingServer) {
        auto queuePath = path();
        if (!queuePath) return refreshWithCompletionHandler(std::move(completion));
        return updateWithContentSource(contentSource(), "GET", *queuePath, Dictionary(), false, std::move(completion),
                                       FollowPlaying::SameIdentifiers);
    }
    didUpdate();
    if (completion) completion(nullptr, nullptr);
    return nullptr;
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::setShuffleNotifyingServerWithCompletionHandler(bool shuffle, bool notifyingServer,
                                                                                               VNKPlayQueueCompletion completion) {
    // Callers must not wait for a completion when they set the current value.
    if (shuffle == shuffle_) return nullptr;
    changeQueueValueForKey("shuffle", [&] { shuffle_ = shuffle; });
    if (notifyingServer) {
        if (auto queuePath = path()) {
            // Until the answer the flag shows what was asked for. When the server refused, and no
            // answer since told the queue's real order, the order is as it was: so is the flag,
            // or it would show a shuffle never made and the next tap would send the opposite.
            std::weak_ptr<VNKPlayQueueServerStrategy> weakSelf = self();
            const uint64_t generation = windowGeneration_;
            auto refused = [weakSelf, shuffle, generation, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
                auto me = weakSelf.lock();
                if (me && error && me->windowGeneration_ == generation && me->shuffle_ == shuffle) {
                    me->changeQueueValueForKey("shuffle", [&] { me->shuffle_ = !shuffle; });
                    me->didUpdate();
                }
                if (completion) completion(task, error);
            };
            return updateWithContentSource(contentSource(), "PUT", *queuePath + (shuffle ? "/shuffle" : "/unshuffle"), Dictionary(), false,
                                           std::move(refused), FollowPlaying::NewIdentifiers);
        }
    }
    didUpdate();
    if (completion) completion(nullptr, nullptr);
    return nullptr;
}

// MARK: Edits

bool VNKPlayQueueServerStrategy::canAdd(const VNKMetadata& metadata) const {
    auto queue = playQueue();
    auto mine = container_ ? container_->device() : nullptr;
    auto theirs = metadata.device();
    const bool sameServer = mine && theirs && (mine == theirs || mine->identifier() == theirs->identifier());
    return sameServer && queue && queue->metadataHasValidType(metadata);
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::addPlayNextCompletionHandler(const VNKMetadataPtr& metadata, bool playNext,
                                                                             VNKPlayQueueCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(metadata && canAdd(*metadata), "[self canAdd:metadata]");
    auto URI = metadata && URIGenerator_ ? URIGenerator_->URIForMetadata(*metadata) : std::nullopt;
    auto queuePath = path();
    if (!URI || !queuePath) {
        // An item that no library URI names cannot be added to a server's queue.
        if (completion)
            completion(nullptr, strategyError(VNKPlayQueueServerStrategyErrorCannotAdd, "Item cannot be added to the play queue"));
        return nullptr;
    }
    Dictionary parameters;
    parameters.setObjectForKey(Value(*URI), "uri");
    parameters.setObjectForKey(Value(contentTypeString()), "type");
    parameters.setObjectForKey(Value(int64_t(playNext ? 1 : 0)), "next");
    return updateWithContentSource(contentSource(), "PUT", *queuePath, std::move(parameters), false, std::move(completion),
                                   FollowPlaying::SameIdentifiers);
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::moveAfterCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                           const VNKPlayQueueMetadataPtr& after,
                                                                           VNKPlayQueueCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(contains(entry), "[self.allObjects containsObject:metadata]");
    VNK_PARAMETER_ASSERT_TEXT(!after || contains(after), "afterMetadata == nil || [self.allObjects containsObject:afterMetadata]");
    // Until an answer has loaded the queue there is no queue to name.
    if (!path()) return VNKPlayQueueCompleteNotLoaded(completion);
    if (!entry || !entry->playQueueItemID()) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    std::optional<Dictionary> parameters;
    if (after) {
        parameters.emplace();
        parameters->setObjectForKey(after->playQueueItemID() ? Value(*after->playQueueItemID()) : Value(), "after");
    }
    return updateWithContentSource(contentSource(), "PUT", movePathForItemWithID(*entry->playQueueItemID()), std::move(parameters), false,
                                   std::move(completion), FollowPlaying::SameIdentifiers);
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::removeCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                                        VNKPlayQueueCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(contains(entry), "[self.allObjects containsObject:metadata]");
    // Until an answer has loaded the queue there is no queue to name.
    if (!path()) return VNKPlayQueueCompleteNotLoaded(completion);
    if (!entry || !entry->playQueueItemID()) {
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    // The entry that plays, once removed, is nowhere to follow and cannot be kept: the server
    // plays on from the entry after it, its selection in the answer, and the queue takes that one.
    // Kept, the queue would have no current entry, and so no next one to play.
    const bool playing = currentObject_ && currentObject_->playQueueItemID() == entry->playQueueItemID();
    const auto follow = playing ? FollowPlaying::No : FollowPlaying::SameIdentifiers;
    return updateWithContentSource(contentSource(), "DELETE", pathForItemWithID(*entry->playQueueItemID()), Dictionary(), playing,
                                   std::move(completion), follow);
}

VNKPlayQueueTaskPtr VNKPlayQueueServerStrategy::clearWithCompletionHandler(VNKPlayQueueCompletion completion) {
    // Until an answer has loaded the queue there is no queue to name.
    if (!path()) return VNKPlayQueueCompleteNotLoaded(completion);
    return updateWithContentSource(contentSource(), "DELETE", itemsPath(), Dictionary(), false, std::move(completion));
}

void VNKPlayQueueServerStrategy::setTimelineOffset(double) {
    VNK_ASSERT(false, "Server play queue strategies do not support timeline offsets.");
}

void VNKPlayQueueServerStrategy::didUpdate() {
    if (auto queue = playQueue()) queue->notifyDidUpdate();
}

std::string VNKPlayQueueServerStrategy::description() const {
    return Object::description() + " ID: " + iden_.value_or("N/A") + ", " + std::to_string(allObjects_.size()) + " of " +
           std::to_string(totalCount_) + " entries loaded";
}
