/*
 * Turns play requests into a loaded play queue, keeps a loading record per content type and
 * reports through notifications and a delegate. Requests of a queue kind go straight to their
 * handler; others pass through an evaluator, whose answer is played in turn. The handlers that
 * load share one order: cancel the type's running load, read the new load number, park the
 * caller's completion, load, and finish if the number is still current. A failed load stops the
 * type, which resets its queue. Starting playback asserts here, and much of the control interface
 * logs a warning.
 */
#include "kit/playback/queues/VNKPlayer.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cctype>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t kCancelledErrorCode = -999;

// The code alone is compared, not the domain, so -999 from another domain counts as cancelled as
// well; a null error does not. Load handlers use this to keep a cancelled load from being reported
// as a failure, while the caller's completion still receives the error.
bool isCancelled(const platform::ErrorPtr& error) { return error && error->code() == kCancelledErrorCode; }

// A queue that loaded without a current entry (a server's selected entry missing from the entries
// it sent, a list of which nothing can be played) has nothing to start: starting it would report a
// play while nothing plays.
platform::ErrorPtr nothingCurrentError(const std::shared_ptr<VNKPlayQueue>& queue) {
    // Null means there is something to start, so callers can use the answer directly as their
    // failure. A null queue is treated like a queue without a current entry.
    if (queue && queue->currentObject()) return nullptr;
    return VNKPlayerError(VNKPlayerErrorCodeGeneric, "Nothing in the play queue can be played");
}

}  // namespace

// Built in the URL loading domain with its cancelled code, so a replaced play looks to its caller
// like a cancelled network request, and one test for cancellation can cover both.
platform::ErrorPtr VNKPlayerCancelledPlayError(const std::string& description) {
    return platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value(description)}});
}

platform::ErrorPtr VNKPlayerError(int64_t code, const std::optional<std::string>& description, platform::ErrorPtr underlying) {
    Dictionary userInfo;
    // Without a description the key is left out altogether, so a reader of the error finds no text
    // rather than a blank one.
    if (description) userInfo.setObjectForKey(Value(*description), platform::LocalizedDescriptionKey);
    return platform::Error::make(VNKPlayerErrorDomain, code, std::move(userInfo), std::move(underlying));
}

VNKPlayer::VNKPlayer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                     std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                     std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory)
    : VNKDeviceBase(std::move(accountController), std::move(descriptor), std::move(info)),
      playQueueGroup_(std::move(playQueueGroup)),
      playRequestEvaluatorFactory_(std::move(playRequestEvaluatorFactory)) {
    // Loading records exist for these three types and no others. For another type
    // loadingInfoWithContentType gives null, so its loads are never shown as loading and their
    // tasks are not kept; load numbers and pending completions still work for it, since those maps
    // take any type.
    for (int64_t type : {VNKContentTypeImage, VNKContentTypeAudio, VNKContentTypeVideo})
        loadingContentInfo_[type] = vn::make<VNKPlayerLoadingContentInfo>(type);
}

VNKPlayer::~VNKPlayer() {
    // Weak references to the player no longer lock at this point, so an answer that still arrives
    // is ignored by the evaluation callback. Cancelling tells the evaluator that its work is no
    // longer wanted.
    if (playRequestEvaluator_) playRequestEvaluator_->cancel();
}

// The second step of construction. It needs a shared pointer to the player, which does not exist
// yet while the constructor runs, so it has to be called once the player is owned by one.
void VNKPlayer::initPlayer(const std::shared_ptr<VNKPlayer>& self, const std::shared_ptr<VNKConnectionManagerProvider>& provider) {
    initDevice(self, provider);
}

std::shared_ptr<VNKConnectionDescriptor> VNKPlayer::connectionDescriptor() const {
    // The active connection is fetched once and held, so the null test and the use see the same
    // connection. Without one the descriptor is null, and the route below is Unknown.
    auto active = activeConnection();
    return active ? active->descriptor() : nullptr;
}

VNKConnectionRoute VNKPlayer::connectionRoute() const {
    auto active = activeConnection();
    return active ? active->route() : VNKConnectionRoute::Unknown;
}

// Player connections do not carry a product or device class yet; remote players bring them.
std::optional<std::string> VNKPlayer::product() const { return std::nullopt; }
std::optional<std::string> VNKPlayer::deviceClass() const { return std::nullopt; }

// Logs the selector with the class name of the object at hand, then returns normally. Callers
// therefore carry on and must give back a neutral value or call their completion themselves.
void VNKPlayer::notImplemented(const char* selector) const {
    VN_LOG_WARNING(std::string(selector) + " is not implemented in " + className());
}

// The dictionary is taken by value, so adding to it leaves the caller's copy alone. The content
// type is written last and replaces an entry the caller may have put under the same key. Posting
// needs shared_from_this, so this cannot be used from the constructor or destructor.
void VNKPlayer::postPlayerNotification(const std::string& name, int64_t contentType, Dictionary userInfo) {
    userInfo.setObjectForKey(Value(contentType), VNKPlayerContentTypeUserInfoKey);
    platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
}

// The one place where an evaluator is replaced or dropped. Passing the evaluator already held does
// not cancel it, but its stored completion is cleared all the same, so a new completion has to be
// stored after this call and not before.
void VNKPlayer::setPlayRequestEvaluator(std::shared_ptr<VNKPlayRequestEvaluator> evaluator) {
    if (playRequestEvaluator_ && playRequestEvaluator_ != evaluator) {
        playRequestEvaluator_->cancel();
        // A cancelled evaluator answers nobody, so its caller hears here that the play ended.
        if (auto completion = std::move(evaluationCompletion_)) {
            // Sent through the main queue rather than called here, so a completion that starts
            // another play does not run while this swap is half done.
            platform::dispatch::DispatchQueue::main()->async(
                [completion] { completion(nullptr, VNKPlayerCancelledPlayError("The play was replaced")); });
        }
    }
    // Also needed after the move above, because a moved-from std::function has no guaranteed state
    // and could otherwise be taken for a waiting completion.
    evaluationCompletion_ = nullptr;
    playRequestEvaluator_ = std::move(evaluator);
}

std::shared_ptr<VNKPlayQueue> VNKPlayer::playQueueWithContentType(int64_t contentType) const {
    // Both a missing group and a type the group has no queue for can end in null, so callers here
    // test the queue before they use it.
    return playQueueGroup_ ? playQueueGroup_->playQueueWithContentType(contentType) : nullptr;
}

// MARK: Playing

void VNKPlayer::playWithRequestCompletionHandler(const std::shared_ptr<VNKPlayRequest>& request, PlayCompletion completion) {
    // A new play ends an evaluation that is still running, before the request is even looked at.
    // The caller of that older play is told it was replaced, also when the new request turns out
    // to be unknown.
    setPlayRequestEvaluator(nullptr);
    // The tests run in order and the first matching type wins. These five kinds can be handled
    // without an evaluator; a null request fails each cast and ends in the unknown request branch
    // below.
    if (auto r = std::dynamic_pointer_cast<VNKPlayQueuePlayRequest>(request))
        return playWithNewPlayQueueRequestCompletionHandler(r, std::move(completion));
    if (auto r = std::dynamic_pointer_cast<VNKVirtualPlayQueuePlayRequest>(request))
        return playWithVirtualPlayQueueRequestCompletionHandler(r, std::move(completion));
    if (auto r = std::dynamic_pointer_cast<VNKLivePlayQueuePlayRequest>(request))
        return playWithLivePlayQueueRequestCompletionHandler(r, std::move(completion));
    if (auto r = std::dynamic_pointer_cast<VNKRestorePlayQueuePlayRequest>(request))
        return playWithRestoredPlayQueueRequestCompletionHandler(r, std::move(completion));
    if (auto r = std::dynamic_pointer_cast<VNKPlayerContentPlayRequest>(request))
        return playWithPlayerContentRequestCompletionHandler(r, std::move(completion));

    auto evaluator = playRequestEvaluatorFactory_ && request ? playRequestEvaluatorFactory_->evaluatorForPlayRequest(request) : nullptr;
    if (!evaluator) {
        VNK_ASSERT(false, "Unknown play request: " + (request ? request->description() : std::string("(null)")));
        if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Unknown play request"));
        return;
    }
    // The evaluator is stored before it starts, because its delegate reports and its answer are
    // compared with the stored one. An evaluator that answers within the call would otherwise be
    // ignored.
    setPlayRequestEvaluator(evaluator);
    // Has to follow the setter, which clears the stored completion. While it is stored, a
    // replacing play or a stop can tell this caller that the play was cancelled.
    evaluationCompletion_ = completion;
    evaluator->setDelegate(std::static_pointer_cast<VNKPlayRequestEvaluatorDelegate>(selfPlayer()));
    // The player owns the evaluator, and the evaluator may hold on to this callback. Strong
    // captures of either one could keep them alive through each other.
    std::weak_ptr<VNKPlayer> weakSelf = selfPlayer();
    std::weak_ptr<VNKPlayRequestEvaluator> weakEvaluator = evaluator;
    evaluator->evaluateWithCompletionHandler(
        [weakSelf, weakEvaluator, completion](const std::shared_ptr<VNKPlayRequest>& evaluated, const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            // An evaluator that answers after it was replaced or cancelled is not listened to: its
            // answer would otherwise end the evaluation that replaced it.
            if (!self || !self->playRequestEvaluator_ || self->playRequestEvaluator_ != weakEvaluator.lock()) return;
            // Its caller hears of it below, not as a cancelled play.
            self->evaluationCompletion_ = nullptr;
            // Dropped before the answer is acted on, so the play started below finds no evaluator
            // to cancel.
            self->setPlayRequestEvaluator(nullptr);
            if (error) {
                // The evaluator's own error is kept as the underlying one, so the caller sees a
                // player error without losing the cause.
                if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Error evaluating play request", error));
                return;
            }
            // The evaluated request enters at the top again: a queue kind now reaches its handler,
            // and a kind that needs more evaluation gets another evaluator. The same completion
            // travels along, so the caller is answered once the final request is dealt with.
            if (evaluated) return self->playWithRequestCompletionHandler(evaluated, completion);
            // Neither a request nor an error means there is nothing to play and nothing went
            // wrong, and the caller gets just that.
            if (completion) completion(nullptr, nullptr);
        });
}

// The number of the type's latest load, or 0 if none was ever started or cancelled. A load reads
// it right after its start and compares it when the answer comes in. Looking it up with find keeps
// a mere query from adding an entry.
uint64_t VNKPlayer::currentLoadWithContentType(int64_t contentType) const {
    auto it = loadGenerations_.find(contentType);
    return it == loadGenerations_.end() ? 0 : it->second;
}

// Call this after the step that cancels the previous load, or that cancellation would pick up the
// new completion and report it as cancelled. An empty completion is not stored, so the cancelling
// code can call what it finds without a test.
void VNKPlayer::awaitLoadWithContentType(int64_t contentType, const PlayCompletion& completion) {
    // Called once: by the cancellation that replaces the load, or else by the load's end (a load
    // that ends after its replacement is no longer the current one and calls nothing).
    if (completion) pendingLoads_[contentType] = completion;
}

// More than a question: when the load is still current it also takes the completion out of
// pendingLoads_, and from then on the asking code must answer the caller itself. Example: play A
// gets number 1, play B raises it to 2; A's answer compares 1 with 2 and is dropped, B's compares
// 2 with 2 and goes on.
bool VNKPlayer::loadWasReplaced(int64_t contentType, uint64_t load) {
    if (load != currentLoadWithContentType(contentType)) return true;
    pendingLoads_.erase(contentType);
    return false;
}

// The shared ending for a new queue and for one taken over from another player. It settles who
// answers the caller, clears the loading flag, then either starts playback or reports the failure,
// and calls the completion last with the same error.
void VNKPlayer::finishPlayQueueLoad(int64_t contentType, uint64_t load, const std::shared_ptr<VNKPlayQueue>& queue,
                                    const std::shared_ptr<VNKPlayRequest>& request, const std::shared_ptr<VNKNetworkTask>& task,
                                    const platform::ErrorPtr& error, const PlayCompletion& completion) {
    // This has to come before the failure report. That report stops the type, which cancels its
    // load once more, and a completion still pending then would be told of a cancelled play in
    // addition to the real error.
    if (loadWasReplaced(contentType, load)) return;
    didLoadContentWithType(contentType);
    // A load error goes first, since a queue that failed to load need not have a current entry and
    // the cause would be hidden behind the more general message.
    auto failure = error ? error : nothingCurrentError(queue);
    // A cancelled load does not stop the type or alert the delegate; the completion below is the
    // one place that passes it on.
    if (failure && !isCancelled(failure)) didFailToRetrievePlayQueueWithContentTypeError(contentType, failure);
    if (!failure) startPlayingWithPlayQueuePlayRequest(queue, request);
    if (completion) completion(task, failure);
}

void VNKPlayer::playWithNewPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKPlayQueuePlayRequest>& request,
                                                             PlayCompletion completion) {
    auto source = request->contentSource();
    // A request without a content source is not refused here. The null source is logged and handed
    // to the queue, which has to deal with it.
    auto server = source ? source->server() : nullptr;
    VN_LOG_DEBUG("Creating PQ from request with content source " + (source ? source->identifier() : std::string("(null)")) + ", server " +
                 (server ? server->description() : std::string("(null)")));
    int64_t type = request->contentType();
    auto queue = playQueueWithContentType(type);
    auto info = loadingInfoWithContentType(type);
    // Must run before the load number is read below, because it cancels the older load and raises
    // the number. No item is known yet, so the load is announced with null metadata.
    willLoadContentWithTypeMetadata(type, nullptr);
    if (!queue) {
        // No queue of that type: nothing can load, which is a failure to retrieve one.
        auto error = VNKPlayerError(VNKPlayerErrorCodeGeneric, "Unknown play request");
        // Clears the loading flag set by the announcement just above; without it the type would
        // stay marked as loading although no load was started.
        didLoadContentWithType(type);
        if (completion) completion(nullptr, error);
        return;
    }
    // The callback holds the queue strongly but the player weakly, so a running load does not keep
    // the player alive. If the player is gone when the answer comes, nothing is called.
    std::weak_ptr<VNKPlayer> weakSelf = selfPlayer();
    const uint64_t load = currentLoadWithContentType(type);
    awaitLoadWithContentType(type, completion);
    auto task = queue->loadWithContentSourceParameters(
        source, request->playQueueRequestParameters(),
        [weakSelf, type, load, queue, request, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
            if (auto self = weakSelf.lock()) self->finishPlayQueueLoad(type, load, queue, request, task, error, completion);
        });
    // Keeps the task so that a later cancellation can reach it. There may be no record for the
    // type, and the queue may have returned no task.
    if (info && task) info->setTask(task);
}

void VNKPlayer::playWithVirtualPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKVirtualPlayQueuePlayRequest>& request,
                                                                 PlayCompletion completion) {
    // Filling and starting happen within this one call, so no load number is taken and no
    // completion is parked. Nor is a load announced. The cancellation below runs only if the type
    // is loading, which spares observers a cancel notification when there was nothing to cancel.
    auto queue = playQueueWithContentType(request->contentType());
    // Filling the queue replaces the strategy a running load of this type would answer to: that
    // answer is dropped, so the load ends here or it would read as loading for good.
    if (isLoadingContentWithType(request->contentType())) cancelLoadingContentWithType(request->contentType());
    if (!queue) {
        // A list of no known type (a directory that turned out empty, say) has no queue to fill:
        // nothing will play.
        if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Unknown play request"));
        return;
    }
    // The queue is filled before it is checked, because the check looks at the current entry that
    // the filling is expected to set.
    queue->populateVirtuallyWithContainerMetadata(request->container(), request->metadata());
    if (auto nothing = nothingCurrentError(queue)) {
        // As for a server's empty queue, the play fails and the type stops, rather than a start
        // reported while what played before goes on.
        didFailToRetrievePlayQueueWithContentTypeError(request->contentType(), nothing);
        if (completion) completion(nullptr, nothing);
        return;
    }
    // The start comes before the completion, so the caller is answered when playback has already
    // been asked for. The task it receives is null, as no load took place.
    startPlayingWithPlayQueuePlayRequest(queue, request);
    if (completion) completion(nullptr, nullptr);
}

void VNKPlayer::playWithLivePlayQueueRequestCompletionHandler(const std::shared_ptr<VNKLivePlayQueuePlayRequest>& request,
                                                              PlayCompletion completion) {
    auto queue = playQueueWithContentType(request->contentType());
    // As for a virtual queue: the load this replaces would never end.
    if (isLoadingContentWithType(request->contentType())) cancelLoadingContentWithType(request->contentType());
    if (queue) {
        // The source, DVR, channel, subscription and media selection options go from the request
        // to the queue unchanged. Like the virtual path, this starts at once and takes no load
        // number.
        queue->populateLiveWithContentSourceDVRChannelIdentifierMediaSubscriptionMediaSelectionOptions(
            request->contentSource(), request->DVR(), request->channelIdentifier(), request->mediaSubscription(),
            request->mediaSelectionOptions());
        startPlayingWithPlayQueuePlayRequest(queue, request);
    }
    if (completion) completion(nullptr, nullptr);
}

void VNKPlayer::playWithRestoredPlayQueueRequestCompletionHandler(const std::shared_ptr<VNKRestorePlayQueuePlayRequest>& request,
                                                                  PlayCompletion completion) {
    int64_t type = request->contentType();
    auto queue = playQueueWithContentType(type);
    auto info = loadingInfoWithContentType(type);
    // As with a new queue, the announcement raises the load number and so has to precede the
    // reading of it.
    willLoadContentWithTypeMetadata(type, nullptr);
    if (!queue) {
        didLoadContentWithType(type);
        if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Unknown play request"));
        return;
    }
    std::weak_ptr<VNKPlayer> weakSelf = selfPlayer();
    const uint64_t load = currentLoadWithContentType(type);
    awaitLoadWithContentType(type, completion);
    // Loads a queue that already exists under the request's ID. The ending is written out here
    // rather than left to finishPlayQueueLoad, because the wanted item must be selected between
    // the load and the check for a current entry.
    auto task = queue->loadWithContentSourceIdentifier(
        request->contentSource(), request->playQueueID(),
        [weakSelf, type, load, queue, request, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            // Passing this test also takes the completion out of the pending ones, so each way out
            // below has to call it.
            if (!self || self->loadWasReplaced(type, load)) return;
            self->didLoadContentWithType(type);
            if (error) {
                if (!isCancelled(error)) self->didFailToRetrievePlayQueueWithContentTypeError(type, error);
                if (completion) completion(task, error);
                return;
            }
            // Moves the queue to the first entry whose key matches, and stops there when a key
            // occurs twice. If no key is given or none matches, the entry the queue loaded with
            // stays current.
            if (request->key()) {
                for (auto& item : queue->content()) {
                    if (item->key == request->key()) {
                        queue->setCurrentObject(item);
                        break;
                    }
                }
            }
            // Checked after the selection, because a queue that came without a current entry may
            // have gained one from the key. Checking earlier would refuse a queue that can be
            // played.
            if (auto nothing = nothingCurrentError(queue)) {
                self->didFailToRetrievePlayQueueWithContentTypeError(type, nothing);
                if (completion) completion(task, nothing);
                return;
            }
            self->startPlayingWithPlayQueuePlayRequest(queue, request);
            if (completion) completion(task, nullptr);
        });
    if (info && task) info->setTask(task);
}

void VNKPlayer::playWithPlayerContentRequestCompletionHandler(const std::shared_ptr<VNKPlayerContentPlayRequest>& request,
                                                              PlayCompletion completion) {
    int64_t type = request->contentType();
    // The other player's queue of the same type is the source to load from. A null player in the
    // request is treated like a player without such a queue.
    auto other = request->player() ? request->player()->playQueueWithContentType(type) : nullptr;
    auto queue = playQueueWithContentType(type);
    auto info = loadingInfoWithContentType(type);
    // Unlike the other loads, this one knows its item in advance: the entry current in the other
    // player. It is announced so that observers can show it while the load runs.
    willLoadContentWithTypeMetadata(type, other ? other->currentObject() : nullptr);
    if (!queue || !other) {
        didLoadContentWithType(type);
        if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Unknown play request"));
        return;
    }
    std::weak_ptr<VNKPlayer> weakSelf = selfPlayer();
    const uint64_t load = currentLoadWithContentType(type);
    awaitLoadWithContentType(type, completion);
    // Both queues have been tested above, the one to fill and the one to read. The callback holds
    // the filled one, and the rest is the same ending as for a new queue.
    auto task = queue->loadFromPlayQueue(
        other, [weakSelf, type, load, queue, request, completion](const VNKPlayQueueTaskPtr& task, const platform::ErrorPtr& error) {
            if (auto self = weakSelf.lock()) self->finishPlayQueueLoad(type, load, queue, request, task, error, completion);
        });
    if (info && task) info->setTask(task);
}

void VNKPlayer::prepareToPlayWithPlayQueueIDContentTypeRepeatModeContentSourceAppContextCompletionHandler(
    const std::string& playQueueID, int64_t contentType, int64_t repeatMode, const std::shared_ptr<VNKContentSource>& contentSource,
    const std::shared_ptr<VNKAppContext>& appContext, PlayCompletion completion) {
    // Cancels directly instead of announcing a load, so the delegate and observers get no
    // will-load report for a preparation. The flag is therefore set by hand below.
    cancelLoadingContentWithType(contentType);
    auto info = loadingInfoWithContentType(contentType);
    if (info) info->setLoading(true);
    auto queue = playQueueWithContentType(contentType);
    if (!queue) {
        // Takes back the loading flag set just above, as nothing will come along later to clear
        // it.
        didLoadContentWithType(contentType);
        if (completion) completion(nullptr, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Couldn't retrieve the Play Queue"));
        return;
    }
    std::weak_ptr<VNKPlayer> weakSelf = selfPlayer();
    // Both steps hold the queue weakly, since the queue itself may keep the callbacks. The first
    // step, which sets the second going, locks it again before use.
    std::weak_ptr<VNKPlayQueue> weakQueue = queue;
    // A newer load or a stop of the type drops the queue's answers with its strategy: the caller
    // hears from that cancellation instead, as for a play's load.
    const uint64_t load = currentLoadWithContentType(contentType);
    awaitLoadWithContentType(contentType, completion);
    // The second of two steps, defined first because the first one captures it. It runs when the
    // repeat mode has been set, and it ends the load: clears the flag, prepares the current entry
    // if there is one, and answers the caller.
    auto repeatSet = [weakSelf, weakQueue, contentType, load, appContext, completion](const VNKPlayQueueTaskPtr& task,
                                                                                      const platform::ErrorPtr& error) {
        auto self = weakSelf.lock();
        auto queue = weakQueue.lock();
        if (!self || !queue || self->loadWasReplaced(contentType, load)) return;
        self->didLoadContentWithType(contentType);
        // As for a play: a queue with no current entry has nothing to prepare, and is no success.
        auto failure = error ? error : nothingCurrentError(queue);
        if (!failure)
            self->prepareToPlayMetadataInPlayQueueWithMediaSelectionOptionsAppContext(queue->currentObject(), queue, nullptr, appContext);
        if (completion) completion(task, failure);
    };
    // The first step: once the queue is loaded it asks for the repeat mode. The load number and
    // the parked completion stay the same across both steps, so a cancellation between them still
    // reaches the caller.
    auto loaded = [weakSelf, weakQueue, contentType, repeatMode, load, repeatSet, completion](const VNKPlayQueueTaskPtr& task,
                                                                                              const platform::ErrorPtr& error) {
        auto self = weakSelf.lock();
        auto queue = weakQueue.lock();
        // Compares the number directly instead of calling loadWasReplaced, which would take the
        // completion out of the pending ones. The repeat step is still to come, and a cancellation
        // during it must find that completion.
        if (!self || !queue || self->currentLoadWithContentType(contentType) != load) return;
        if (error) {
            // Called here for its side effect: the load ends with this error, so the completion is
            // withdrawn before it is called below and a later cancellation cannot call it again.
            self->loadWasReplaced(contentType, load);
            self->didLoadContentWithType(contentType);
            if (completion) completion(task, error);
            return;
        }
        auto repeatTask = queue->setRepeatNotifyingServerWithCompletionHandler(repeatMode, true, repeatSet);
        // From now on a cancellation has to stop the repeat request, so its task takes the place
        // of the finished load's task.
        if (auto info = self->loadingInfoWithContentType(contentType); info && repeatTask) info->setTask(repeatTask);
    };
    auto task = queue->loadWithContentSourceIdentifier(contentSource, playQueueID, loaded);
    if (info && task) info->setTask(task);
}

// The load handlers end here when a queue is ready. A class that really plays has to override it;
// this one has no way to start anything and asserts.
void VNKPlayer::startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>&, const std::shared_ptr<VNKPlayRequest>&) {
    VNK_ASSERT(false, std::string(className()) + " doesn't implement this required method.");
}

// MARK: Loading record

std::shared_ptr<VNKPlayerLoadingContentInfo> VNKPlayer::loadingInfoWithContentType(int64_t contentType) const {
    // Null for a type outside the three set up in the constructor. A lookup with find does not add
    // empty records for such types.
    auto it = loadingContentInfo_.find(contentType);
    return it == loadingContentInfo_.end() ? nullptr : it->second;
}

// A type without a record reads as not loading. The virtual and live handlers use this to decide
// whether there is a load to cancel.
bool VNKPlayer::isLoadingContentWithType(int64_t contentType) const {
    auto info = loadingInfoWithContentType(contentType);
    return info && info->loading();
}

std::shared_ptr<VNKMetadata> VNKPlayer::loadingMetadataWithContentType(int64_t contentType) const {
    auto info = loadingInfoWithContentType(contentType);
    return info ? info->metadata() : nullptr;
}

// Opens a load. The cancellation comes first, so observers see a cancel notification before the
// will-load one, even when nothing was loading. The record is filled before anyone is told, so a
// listener that asks the player finds the new state.
void VNKPlayer::willLoadContentWithTypeMetadata(int64_t contentType, const std::shared_ptr<VNKMetadata>& metadata) {
    cancelLoadingContentWithType(contentType);
    if (auto info = loadingInfoWithContentType(contentType)) {
        info->setLoading(true);
        // Written even when null, so the item of the previous load is not shown for this one.
        info->setMetadata(metadata);
    }
    postPlayerNotification(VNKPlayerWillLoadContent, contentType);
    if (auto d = delegate()) d->playerWillLoadContentWithTypeMetadata(*this, contentType, metadata);
}

// Clears the flag and nothing more: no notification is posted, and success or failure is reported
// elsewhere. It is called on both outcomes.
void VNKPlayer::didLoadContentWithType(int64_t contentType) {
    if (auto info = loadingInfoWithContentType(contentType)) info->setLoading(false);
}

// Ends whatever load the type has and is harmless without one, though the number still rises and
// the notification is still posted. Every new load that takes a number passes through here first,
// as does a stop.
void VNKPlayer::cancelLoadingContentWithType(int64_t contentType) {
    // Raised before the task is cancelled below. Should that make the task answer at once, the
    // answer carries an old number and is dropped, so the caller is not told twice.
    ++loadGenerations_[contentType];
    // The caller of the load this ends hears of it even when the queue drops the load's answer
    // (a newer load replaced its strategy), as a cancelled load tells its completion.
    if (auto pending = pendingLoads_.find(contentType); pending != pendingLoads_.end()) {
        auto completion = std::move(pending->second);
        // Removed before the completion is sent off, so a second cancellation finds nothing left
        // to report.
        pendingLoads_.erase(pending);
        // Delivered later on the main queue, so a completion that starts a new play meets a
        // finished cancellation rather than one in progress.
        platform::dispatch::DispatchQueue::main()->async(
            [completion] { completion(nullptr, VNKPlayerCancelledPlayError("The play queue load was cancelled")); });
    }
    if (auto info = loadingInfoWithContentType(contentType)) {
        if (info->task()) info->task()->cancel();
        info->setLoading(false);
    }
    postPlayerNotification(VNKPlayerDidCancelContentLoad, contentType);
}

// MARK: Reports

void VNKPlayer::willStartPlayingContentWithType(int64_t contentType) {
    // The coming start is told to the delegate alone, whereas the start itself, further down, goes
    // out as a notification that any number of observers can receive.
    if (auto d = delegate()) d->playerWillStartPlayingContentWithType(*this, contentType);
}

void VNKPlayer::didStartPlayingWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType) {
    // A start without an item still tells observers which content type started.
    Dictionary userInfo;
    if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
    postPlayerNotification(VNKPlayerDidStartPlaying, contentType, std::move(userInfo));
}

void VNKPlayer::didStopPlayingWithContentTypeReasonContinuing(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                              VNKPlaybackStopReason reason, bool continuing) {
    // The reason travels as a plain integer, so observers have to convert it back to the
    // enumeration. It and the continuing flag are present in each stop notification, while the
    // item is added only if there is one.
    Dictionary userInfo{{VNKPlayerContinuingUserInfoKey, Value(continuing)}, {VNKPlayerStopReasonUserInfoKey, Value(int64_t(reason))}};
    if (metadata) userInfo.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
    postPlayerNotification(VNKPlayerDidStopPlaying, contentType, std::move(userInfo));
}

// Carries the target in seconds beside the content type.
void VNKPlayer::playerDidSeekToWithContentType(double seconds, int64_t contentType) {
    postPlayerNotification(VNKPlayerDidSeekNotification, contentType, {{VNKPlayerSeekToUserInfoKey, Value(seconds)}});
}

// This and the four reports after it carry the content type but not the new value, so an observer
// asks the player for the progress, state or volume it needs.
void VNKPlayer::progressDidChangeWithContentType(int64_t contentType) { postPlayerNotification(VNKPlayerProgressDidChange, contentType); }
void VNKPlayer::bufferedTimeDidChangeWithContentType(int64_t contentType) {
    postPlayerNotification(VNKPlayerBufferedTimeDidChange, contentType);
}
void VNKPlayer::stateDidChangeWithContentType(int64_t contentType) { postPlayerNotification(VNKPlayerStateDidChange, contentType); }
void VNKPlayer::volumeDidChangeWithContentType(int64_t contentType) { postPlayerNotification(VNKPlayerVolumeDidChange, contentType); }
void VNKPlayer::streamsDidChangeWithContentType(int64_t contentType) { postPlayerNotification(VNKPlayerStreamsDidChange, contentType); }

void VNKPlayer::didChangeToTimelineLocation(int64_t location) {
    if (auto d = delegate()) d->playerDidChangeToTimelineLocation(*this, location);
}

void VNKPlayer::didFailToRetrievePlayQueueWithContentTypeError(int64_t contentType, const platform::ErrorPtr& error) {
    // Stops before the delegate is told, so the delegate meets a player whose queue has been reset
    // and whose load is over. The stop also cancels the type's load, so a caller must have
    // withdrawn its own pending completion by now.
    stopWithContentTypeReasonCompletionHandler(contentType, VNKPlaybackStopReason::Failed, nullptr);
    // The delegate gets one general message for each failed retrieval, with the actual error
    // underneath it.
    if (auto d = delegate())
        d->playerDidFailToLoadPlayQueueWithErrorContentType(
            *this, VNKPlayerError(VNKPlayerErrorCodeGeneric, "Couldn't retrieve the Play Queue", error), contentType);
}

void VNKPlayer::playRequestEvaluatorWillBeginEvaluation(VNKPlayRequestEvaluator& evaluator) {
    // A report from an evaluator that is no longer the current one is dropped, so the delegate
    // does not hear of an evaluation that has been replaced.
    if (&evaluator != playRequestEvaluator_.get()) return;
    if (auto d = delegate()) d->playerWillEvaluatePlayRequestWithEvaluator(*this, evaluator);
}

void VNKPlayer::playRequestEvaluatorDidEndEvaluationWithPlayRequestError(VNKPlayRequestEvaluator& evaluator,
                                                                         const std::shared_ptr<VNKPlayRequest>& request,
                                                                         const platform::ErrorPtr& error) {
    // The same identity test as at the beginning. The evaluation callback lets go of its
    // evaluator, so a report reaches the delegate only if it is sent before that callback runs.
    if (&evaluator != playRequestEvaluator_.get()) return;
    if (auto d = delegate()) d->playerDidEvaluatePlayRequestWithEvaluatorError(*this, request, evaluator, error);
}

void VNKPlayer::playerConnectionWantsToDowngradeSecurityForServerWithResponseHandler(const std::shared_ptr<VNKServer>& server,
                                                                                     std::function<void(bool)> handler) {
    // The player decides nothing here: the delegate is asked, and it answers through the handler,
    // which is moved on to it.
    if (auto d = delegate()) d->playerWantsToDowngradeSecurityForServerWithResponseHandler(*this, server, std::move(handler));
}

void VNKPlayer::playerConnectionIsUnableToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server) {
    if (auto d = delegate()) d->playerIsUnableToDowngradeSecurityForServer(*this, server);
}

// MARK: Control interface

#define VNK_PLAYER_ABSTRACT_BLOCK(selector, completion) \
    do { \
        notImplemented(selector); \
        if (completion) completion(nullptr); \
    } while (0)

// Actions built on this macro log their selector and then complete with a null error, so a waiting
// caller can go on. The answer says that the call has returned, not that playback changed. An
// empty completion is allowed.
void VNKPlayer::resumeWithContentTypeCompletionHandler(int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("resumeWithContentType:completionHandler:", completion);
}
void VNKPlayer::pauseWithContentTypeCompletionHandler(int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("pauseWithContentType:completionHandler:", completion);
}

// The evaluator goes first, so that it cannot bring in a new queue after the reset. There is one
// evaluator for the whole player, so stopping one type also ends an evaluation for another. The
// reason is not used here, and the callers of the cancelled plays are told separately through the
// main queue.
void VNKPlayer::stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason, Completion completion) {
    setPlayRequestEvaluator(nullptr);
    cancelLoadingContentWithType(contentType);
    if (auto queue = playQueueWithContentType(contentType)) queue->reset();
    if (completion) completion(nullptr);
}

// Moves no playback position itself; it tells observers where the seek goes. Both step methods
// come through here with a target they have already limited.
void VNKPlayer::seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion) {
    playerDidSeekToWithContentType(seconds, contentType);
}

void VNKPlayer::stepBackWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    // Goes back 10 seconds but not before the start: from 95 the target is 85, and from 4 it is 0
    // rather than -6.
    seekToWithContentTypeCompletionHandler(std::max(progressWithContentType(contentType) - 10, 0.0), contentType, std::move(completion));
}

void VNKPlayer::stepForwardWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    // Progress and duration are read once each, so the limit and the fallback below work with the
    // same figures. From 50 of 200 seconds the target is 80; from 190 it is 200, not 220.
    const double progress = progressWithContentType(contentType);
    const double duration = durationWithContentType(contentType);
    // Without a known length there is no end to stop at, and capping at 0 would go back to the
    // start: the step stays where it is, and its caller still hears the seek's answer.
    const double target = duration > 0 ? std::min(progress + 30, duration) : progress;
    seekToWithContentTypeCompletionHandler(target, contentType, std::move(completion));
}

void VNKPlayer::skipNextWithContentTypeCompletionHandler(int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("skipNextWithContentType:completionHandler:", completion);
}
void VNKPlayer::skipPreviousWithContentTypeCompletionHandler(int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("skipPreviousWithContentType:completionHandler:", completion);
}
void VNKPlayer::skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>&, int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("skipTo:withContentType:completionHandler:", completion);
}
// The 0 given here is what the forward step takes as an unknown length, so with this version it
// stays where it is.
double VNKPlayer::durationWithContentType(int64_t) const {
    notImplemented("durationWithContentType:");
    return 0;
}
double VNKPlayer::progressWithContentType(int64_t) const {
    notImplemented("progressWithContentType:");
    return 0;
}
// Unknown is not among the states bestAutomaticContentType accepts, so a player that does not
// override this has no automatic type.
VNKPlayerState VNKPlayer::stateWithContentType(int64_t) const {
    notImplemented("stateWithContentType:");
    return VNKPlayerState::Unknown;
}
// Unlike its neighbours this needs no override, as the queue knows its current entry. Without a
// queue for the type the answer is null.
std::shared_ptr<VNKPlayQueueMetadata> VNKPlayer::currentObjectWithContentType(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    return queue ? queue->currentObject() : nullptr;
}
uint64_t VNKPlayer::controllableOptionsWithContentType(int64_t) const {
    notImplemented("controllableOptionsWithContentType:");
    return 0;
}

// Returns the first active type in the order video, audio, image. With a paused video and playing
// music the answer is video, because paused and buffering count as active just as playing does.
int64_t VNKPlayer::bestAutomaticContentType() const {
    for (int64_t type : {VNKContentTypeVideo, VNKContentTypeAudio, VNKContentTypeImage}) {
        auto state = stateWithContentType(type);
        if (state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering) return type;
    }
    return VNKContentTypeUnknown;
}

void VNKPlayer::seekToDateWithContentType(const platform::foundation::Date&, int64_t) { notImplemented("seekToDate:withContentType:"); }

uint64_t VNKPlayer::volumeWithContentType(int64_t) const {
    notImplemented("volumeWithContentType:");
    return 0;
}
void VNKPlayer::setVolumeWithContentType(uint64_t, int64_t) { notImplemented("setVolume:withContentType:"); }
// Repeat and shuffle are read from the type's queue and work without an override; changing them
// through the player does not. With no queue the answers are 0 and false.
int64_t VNKPlayer::repeatWithContentType(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    return queue ? queue->repeat() : 0;
}
void VNKPlayer::setRepeatWithContentType(int64_t, int64_t) { notImplemented("setRepeat:withContentType:"); }
bool VNKPlayer::shuffleWithContentType(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    return queue && queue->shuffle();
}
void VNKPlayer::setShuffleWithContentType(bool, int64_t) { notImplemented("setShuffle:withContentType:"); }

// An empty list, so callers can loop over the result without a test of their own.
std::vector<std::shared_ptr<VNKStream>> VNKPlayer::availableStreamsWithTypeContentType(int64_t, int64_t) const {
    notImplemented("availableStreamsWithType:contentType:");
    return {};
}
int64_t VNKPlayer::selectedStreamIDWithTypeContentType(int64_t, int64_t) const {
    notImplemented("selectedStreamIDWithType:contentType:");
    return 0;
}
// Calls its block like its twin does, so a caller waiting on either is never left hanging.
void VNKPlayer::selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t, int64_t, int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("selectStreamWithID:withType:contentType:completionHandler:", completion);
}
void VNKPlayer::selectStreamWithTypeContentTypeCompletionHandler(const std::shared_ptr<VNKStream>&, int64_t, int64_t,
                                                                 Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("selectStream:withType:contentType:completionHandler:", completion);
}
std::vector<std::shared_ptr<platform::av::MediaSelectionOption>> VNKPlayer::embeddedMediaSelectionOptionsWithTypeContentType(
    int64_t, int64_t) const {
    notImplemented("embeddedMediaSelectionOptionsWithType:contentType:");
    return {};
}
std::shared_ptr<platform::av::MediaSelectionOption> VNKPlayer::selectedEmbeddedMediaSelectionOptionWithTypeContentType(int64_t,
                                                                                                                       int64_t) const {
    notImplemented("selectedEmbeddedMediaSelectionOptionWithType:contentType:");
    return nullptr;
}
void VNKPlayer::selectEmbeddedMediaSelectionOptionWithTypeContentType(const std::shared_ptr<platform::av::MediaSelectionOption>&, int64_t,
                                                                      int64_t) {
    notImplemented("selectEmbeddedMediaSelectionOption:withType:contentType:");
}

// Settings are stricter than most queries here: after the warning the getter also asserts. The
// value-initialised result, 0 or false, serves where execution continues past the assertion. The
// type is a macro argument, so one with a comma outside parentheses would be split in two.
#define VNK_PLAYER_SETTING_GETTER(type, name, selector) \
    type VNKPlayer::name(int64_t) const { \
        notImplemented(selector); \
        VNK_ASSERT(false, "Unreachable code"); \
        return type{}; \
    }
// The setter does not assert. It logs and completes through the same macro as the control actions,
// and the new value is ignored.
#define VNK_PLAYER_SETTING_SETTER(type, name, selector) \
    void VNKPlayer::name(type, int64_t, Completion completion) { VNK_PLAYER_ABSTRACT_BLOCK(selector, completion); }

// Each setting takes one getter line and one setter line, and the methods must be declared in the
// class with the same types. The selector text serves the log alone, so a wrong one would compile
// unnoticed. The query macro further down logs without asserting and returns the neutral value
// written at the end of its line.
VNK_PLAYER_SETTING_GETTER(int64_t, audioBitrateWithContentType, "audioBitrateWithContentType:")
VNK_PLAYER_SETTING_SETTER(int64_t, setAudioBitrateWithContentTypeCompletionHandler, "setAudioBitrate:withContentType:completionHandler:")
VNK_PLAYER_SETTING_GETTER(int64_t, audioBoostWithContentType, "audioBoostWithContentType:")
VNK_PLAYER_SETTING_SETTER(int64_t, setAudioBoostWithContentTypeCompletionHandler, "setAudioBoost:withContentType:completionHandler:")
VNK_PLAYER_SETTING_GETTER(bool, autoAdjustQualityWithContentType, "autoAdjustQualityWithContentType:")
VNK_PLAYER_SETTING_SETTER(bool, setAutoAdjustQualityWithContentTypeCompletionHandler,
                          "setAutoAdjustQuality:withContentType:completionHandler:")
VNK_PLAYER_SETTING_GETTER(bool, directPlayWithContentType, "directPlayWithContentType:")
VNK_PLAYER_SETTING_SETTER(bool, setDirectPlayWithContentTypeCompletionHandler, "setDirectPlay:withContentType:completionHandler:")
VNK_PLAYER_SETTING_GETTER(bool, directStreamWithContentType, "directStreamWithContentType:")
VNK_PLAYER_SETTING_SETTER(bool, setDirectStreamWithContentTypeCompletionHandler, "setDirectStream:withContentType:completionHandler:")
VNK_PLAYER_SETTING_GETTER(int64_t, subtitleSizeWithContentType, "subtitleSizeWithContentType:")
VNK_PLAYER_SETTING_SETTER(int64_t, setSubtitleSizeWithContentTypeCompletionHandler, "setSubtitleSize:withContentType:completionHandler:")

#define VNK_PLAYER_ABSTRACT_QUERY(type, name, selector, zero) \
    type VNKPlayer::name(int64_t) const { \
        notImplemented(selector); \
        return zero; \
    }

VNK_PLAYER_ABSTRACT_QUERY(bool, canChangeVideoEncodingQualityWithContentType, "canChangeVideoEncodingQualityWithContentType:", false)
VNK_PLAYER_ABSTRACT_QUERY(std::vector<std::shared_ptr<VNKMediaEncodingQuality>>, availableVideoEncodingQualitiesWithContentType,
                          "availableVideoEncodingQualitiesWithContentType:", {})
VNK_PLAYER_ABSTRACT_QUERY(std::shared_ptr<VNKMediaEncodingQuality>, selectedVideoEncodingQualityWithContentType,
                          "selectedVideoEncodingQualityWithContentType:", nullptr)
VNK_PLAYER_ABSTRACT_QUERY(bool, supportsAutomaticBitrateWithContentType, "supportsAutomaticBitrateWithContentType:", false)
VNK_PLAYER_ABSTRACT_QUERY(int64_t, currentPlaybackDecisionWithContentType, "currentPlaybackDecisionWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(int64_t, currentVideoDecisionWithContentType, "currentVideoDecisionWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(int64_t, currentAudioDecisionWithContentType, "currentAudioDecisionWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(VNKConnectionRoute, currentConnectionRouteWithContentType,
                          "currentConnectionRouteWithContentType:", VNKConnectionRoute::Unknown)
VNK_PLAYER_ABSTRACT_QUERY(std::optional<std::string>, currentVideoCodecWithContentType, "currentVideoCodecWithContentType:", std::nullopt)
VNK_PLAYER_ABSTRACT_QUERY(std::optional<std::string>, currentAudioCodecWithContentType, "currentAudioCodecWithContentType:", std::nullopt)
VNK_PLAYER_ABSTRACT_QUERY(VNKPlayerSize, currentSizeWithContentType, "currentSizeWithContentType:", {})
VNK_PLAYER_ABSTRACT_QUERY(VNKPlayerSize, originalSizeWithContentType, "originalSizeWithContentType:", {})
VNK_PLAYER_ABSTRACT_QUERY(int64_t, currentBitrateWithContentType, "currentBitrateWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(int64_t, originalBitrateWithContentType, "originalBitrateWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(std::optional<std::string>, currentResolutionDescriptionWithContentType,
                          "currentResolutionDescriptionWithContentType:", std::nullopt)
VNK_PLAYER_ABSTRACT_QUERY(std::optional<std::string>, originalResolutionDescriptionWithContentType,
                          "originalResolutionDescriptionWithContentType:", std::nullopt)
VNK_PLAYER_ABSTRACT_QUERY(float, currentEstimatedBitrateWithContentType, "currentEstimatedBitrateWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(float, currentFrameRateWithContentType, "currentFrameRateWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(int64_t, currentAudioChannelsWithContentType, "currentAudioChannelsWithContentType:", 0)
VNK_PLAYER_ABSTRACT_QUERY(std::shared_ptr<VNKServer>, currentServerWithContentType, "currentServerWithContentType:", nullptr)
VNK_PLAYER_ABSTRACT_QUERY(std::optional<std::string>, transcodeSessionKeyWithContentType,
                          "transcodeSessionKeyWithContentType:", std::nullopt)

void VNKPlayer::setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>&, int64_t,
                                                                        Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("setVideoEncodingQuality:withContentType:completionHandler:", completion);
}
void VNKPlayer::resetVideoEncodingQualityWithContentType(int64_t) { notImplemented("resetVideoEncodingQualityWithContentType:"); }
// The block with the changes is not run here; the call leaves just a warning.
void VNKPlayer::performBatchQualityChangesContentType(std::function<void()>, int64_t) {
    notImplemented("performBatchQualityChanges:contentType:");
}

// Finds the server's record of the transcode that belongs to this type. It takes the session key
// from the player and the content source from the queue, fetches the list of sessions and picks
// the one with that key.
void VNKPlayer::transcodeSessionWithContentTypeCompletionHandler(int64_t contentType, TranscodeSessionCompletion completion) {
    auto key = transcodeSessionKeyWithContentType(contentType);
    auto queue = playQueueWithContentType(contentType);
    auto source = queue ? queue->contentSource() : nullptr;
    // Without a key or a source there is no session to look for. That is answered as not found,
    // with null for both session and error, and no request is sent.
    if (!key || !source) {
        if (completion) completion(nullptr, nullptr);
        return;
    }
    // The callback captures the key and the completion but not the player, so the answer can
    // arrive after the player is gone.
    source->containerWithPathCompletionHandler(
        "/transcode/sessions", [key, completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                                 const platform::ErrorPtr& error) {
            if (!completion) return;
            if (error) return completion(nullptr, error);
            std::shared_ptr<VNKTranscodeSession> found;
            if (container) {
                for (auto& child : container->allChildren()) {
                    // The container can hold children of other kinds; the cast gives null for
                    // those and they are passed over.
                    auto session = std::dynamic_pointer_cast<VNKTranscodeSession>(child);
                    if (session && session->key == key) {
                        found = session;
                        break;
                    }
                }
            }
            // A list without the key is no error: the caller receives a null session and a null
            // error, the same as when there was nothing to look for.
            completion(found, nullptr);
        });
}

// MARK: Play-queue editing

namespace {
// Adapts a caller's completion, which takes an error, to the queue's, which also passes a task.
// The result can always be called, even when the caller gave no completion, so the queue need not
// be handed an empty function.
VNKPlayQueueCompletion errorOnly(VNKPlayer::Completion completion) {
    return [completion](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& error) {
        if (completion) completion(error);
    };
}
}  // namespace

void VNKPlayer::addPlayQueueMetadataPlayNextContentTypeCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, bool playNext,
                                                                         int64_t contentType, Completion completion) {
    // The queue does the edit and answers later through the adapter. The cast to void drops the
    // task it returns, so the call can stand in a return statement of a void method. The move,
    // remove and clear methods below follow the same form.
    if (auto queue = playQueueWithContentType(contentType))
        return (void)queue->addPlayNextCompletionHandler(metadata, playNext, errorOnly(completion));
    // Reached when the type has no queue: nothing is changed, and the caller is answered at once
    // with no error.
    if (completion) completion(nullptr);
}
void VNKPlayer::movePlayQueueMetadataAfterContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                       const std::shared_ptr<VNKPlayQueueMetadata>& after,
                                                                       int64_t contentType, Completion completion) {
    if (auto queue = playQueueWithContentType(contentType))
        return (void)queue->moveAfterCompletionHandler(item, after, errorOnly(completion));
    if (completion) completion(nullptr);
}
void VNKPlayer::removePlayQueueMetadataContentTypeWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                        int64_t contentType, Completion completion) {
    if (auto queue = playQueueWithContentType(contentType)) return (void)queue->removeCompletionHandler(item, errorOnly(completion));
    if (completion) completion(nullptr);
}
void VNKPlayer::clearPlayQueueWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    if (auto queue = playQueueWithContentType(contentType)) return (void)queue->clearWithCompletionHandler(errorOnly(completion));
    if (completion) completion(nullptr);
}
// The one queue operation in this group that is not passed on to the queue; it logs and completes.
void VNKPlayer::refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string&, int64_t, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("refreshPlayQueueWithID:contentType:completionHandler:", completion);
}

// MARK: Remote navigation, picture in picture and the rest

void VNKPlayer::moveUpWithCompletionHandler(Completion completion) {
    // The remote navigation actions from here on behave alike: a warning, then a completion with a
    // null error, so a caller that waits for each step is not held up.
    VNK_PLAYER_ABSTRACT_BLOCK("moveUpWithCompletionHandler:", completion);
}
void VNKPlayer::moveDownWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("moveDownWithCompletionHandler:", completion);
}
void VNKPlayer::moveLeftWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("moveLeftWithCompletionHandler:", completion);
}
void VNKPlayer::moveRightWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("moveRightWithCompletionHandler:", completion);
}
void VNKPlayer::goBackWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("goBackWithCompletionHandler:", completion);
}
void VNKPlayer::goHomeWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("goHomeWithCompletionHandler:", completion);
}
void VNKPlayer::selectWithCompletionHandler(Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("selectWithCompletionHandler:", completion);
}
void VNKPlayer::showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>&, Completion completion) {
    VNK_PLAYER_ABSTRACT_BLOCK("showDetailsForMetadata:withCompletionHandler:", completion);
}
// With support reported as false, a caller that asks first has no reason to use the start and stop
// calls below, which take no completion and just log.
bool VNKPlayer::isPictureInPictureSupported() const {
    notImplemented("isPictureInPictureSupported");
    return false;
}
bool VNKPlayer::isPictureInPictureActive() const {
    notImplemented("isPictureInPictureActive");
    return false;
}
void VNKPlayer::startPictureInPicture() { notImplemented("startPictureInPicture"); }
void VNKPlayer::stopPictureInPicture() { notImplemented("stopPictureInPicture"); }
void VNKPlayer::completedVASTAdPlaybackForContentType(const platform::foundation::Array&, int64_t) {
    notImplemented("completedVASTAdPlayback:forContentType:");
}
void VNKPlayer::handleTimelineResponseContentType(const std::shared_ptr<platform::runtime::Object>&, int64_t) {
    notImplemented("handleTimelineResponse:contentType:");
}
int64_t VNKPlayer::timelineLocation() const {
    notImplemented("timelineLocation");
    return 0;
}

// Sorts the free text of the device class into a small set of kinds, for example "Tablet" or
// "TABLET" into Tablet, and both "phone" and "mobile" into Phone. A missing or unfamiliar class
// ends up as Other.
VNKPlayerKind VNKPlayer::playerKind() const {
    auto deviceClassText = deviceClass().value_or("");
    // Lower-cased so that the comparisons below ignore case. The character is taken as unsigned,
    // because std::tolower is undefined for negative values, which a plain char can hold for bytes
    // above 127.
    std::transform(deviceClassText.begin(), deviceClassText.end(), deviceClassText.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (deviceClassText == "mobile" || deviceClassText == "phone") return VNKPlayerKind::Phone;
    if (deviceClassText == "tablet") return VNKPlayerKind::Tablet;
    if (deviceClassText == "htpc") return VNKPlayerKind::HTPC;
    return VNKPlayerKind::Other;
}
