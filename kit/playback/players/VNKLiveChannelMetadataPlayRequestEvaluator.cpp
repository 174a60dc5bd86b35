/*
 * Turns a request to play a live channel into a request for a live play queue, by way of two
 * server calls: one for the list of DVRs, then one that tunes the channel on the first of them.
 * The tune's answer decides the outcome: an error, a ready subscription, or a list of grab
 * operations in conflict. Conflicts go to a resolver, which counts down to the next recording and
 * reports one decision back; a cancelled recording sends the evaluator through the whole sequence
 * again. The completion is handed from step to step and is held back while a conflict is open.
 * Cancelling the evaluator ends the sequence at the next answer without a call to the completion.
 */
#include "kit/playback/players/VNKLiveChannelMetadataPlayRequestEvaluator.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueueLiveStrategy.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Gives the failures found on this side one error domain, with the text under the key that
// user-facing code reads. Errors that come from the network calls are passed on as they are, so a
// receiver can meet other domains too.
platform::ErrorPtr liveTuningError(int64_t code, const std::string& description) {
    return platform::Error::make(VNKLiveChannelMetadataPlayRequestEvaluatorErrorDomain, code,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value(description)}});
}

// Both overloads turn a null pointer into the text "(null)", so the log lines below can be joined
// without testing the source or the error first.
std::string liveTuningText(const std::shared_ptr<VNKContentSource>& source) {
    return source ? source->identifier() : std::string("(null)");
}

std::string liveTuningText(const platform::ErrorPtr& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

// MARK: Conflict resolver

VNKLiveChannelPlaybackConflictResolver::VNKLiveChannelPlaybackConflictResolver(std::shared_ptr<VNKContentSource> contentSource,
                                                                               Operations conflictingOperations,
                                                                               ResolutionHandler resolutionHandler)
    : contentSource_(std::move(contentSource)),
      conflictingOperations_(std::move(conflictingOperations)),
      resolutionHandler_(std::move(resolutionHandler)) {}

// Runs apart from the constructor because configureTimer calls shared_from_this, which works only
// once a shared pointer owns the object. Only the first operation is looked at for the container
// to hold.
void VNKLiveChannelPlaybackConflictResolver::init() {
    // The answer that holds the operations stays whole while the resolver lives. Parents are held
    // weakly, so it is the answer's container that is kept: the item's parent is the operation the
    // resolver holds anyway, and above it the tree would go with the answer.
    if (!conflictingOperations_.empty() && conflictingOperations_.front()) {
        auto item = conflictingOperations_.front()->metadata();
        if (auto holder = item ? item->container() : nullptr) vnk_beginUsage(*this, holder);
    }
    configureTimer();
}

VNKLiveChannelPlaybackConflictResolver::~VNKLiveChannelPlaybackConflictResolver() { invalidateTimer(); }

// Picks the earliest begin that is still ahead. At 20:00, with operations beginning at 19:30,
// 21:00 and 20:30, the first is skipped as past and the date ends as 20:30. Operations without
// media or without a begin are skipped too. If none is ahead there is no date and no timer, and
// the conflict then waits for the user alone.
void VNKLiveChannelPlaybackConflictResolver::configureTimer() {
    Date now = Date::now();
    for (const auto& operation : conflictingOperations_) {
        auto media = operation ? operation->media() : nullptr;
        auto begins = media ? media->beginsAtWithOffset() : std::nullopt;
        if (!begins || !(*begins > now)) continue;
        if (!timeoutDate_ || *begins < *timeoutDate_) timeoutDate_ = *begins;
    }
    if (!timeoutDate_) return;
    std::weak_ptr<VNKLiveChannelPlaybackConflictResolver> weak =
        std::static_pointer_cast<VNKLiveChannelPlaybackConflictResolver>(shared_from_this());
    // The timer fires every second and belongs to the resolver, so its block holds the resolver
    // weakly. A strong capture would form a cycle, and the destructor that stops the timer would
    // not run.
    timer_ = platform::dispatch::Timer::scheduledTimer(1, true, [weak](platform::dispatch::Timer&) {
        if (auto resolver = weak.lock()) resolver->notifyDelegate();
    });
}

// Zero means either that the date has passed or that there was none; isFuture tells the two apart,
// since the date stays set after the timeout.
double VNKLiveChannelPlaybackConflictResolver::timeRemainingUntilTimeout() const {
    if (!timeoutDate_) return 0;
    return std::max(0.0, timeoutDate_->timeIntervalSinceDate(Date::now()));
}

// Can be called repeatedly: a decision, the timeout and the destructor all come through here, and
// the reset pointer makes later calls do nothing.
void VNKLiveChannelPlaybackConflictResolver::invalidateTimer() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
}

// Called on every tick. While the date is ahead the delegate hears that the remaining time
// changed; from the date on it hears the timeout, after the timer has stopped, so the ticks report
// it once. A timeout neither marks the conflict as resolved nor calls the resolution handler: what
// follows is up to the delegate.
void VNKLiveChannelPlaybackConflictResolver::notifyDelegate() {
    if (!timeoutDate_) return;
    if (Date::now() < *timeoutDate_) {
        if (auto d = delegate()) d->liveChannelPlaybackConflictResolverDidUpdateTimeRemaining(*this);
        return;
    }
    invalidateTimer();
    if (auto d = delegate()) d->liveChannelPlaybackConflictResolverDidTimeOut(*this);
}

// Asks the server to delete one of the operations this resolver was made with, matched by pointer
// and not by key. The resolution handler runs before the completion, so the new evaluation has
// already started when the caller hears of the success.
void VNKLiveChannelPlaybackConflictResolver::resolveByCancellingOperationWithCompletionHandler(
    const std::shared_ptr<VNKMediaGrabOperationModel>& operation, std::function<void(const platform::ErrorPtr&)> completion) {
    VNK_PARAMETER_ASSERT(std::find(conflictingOperations_.begin(), conflictingOperations_.end(), operation) !=
                         conflictingOperations_.end());
    std::string key = operation && operation->key ? *operation->key : std::string();
    VN_LOG_DEBUG("Cancelling grab operation with key '" + key + "'");
    auto source = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource_);
    // Shared by the missing source and the failed request. It leaves resolved_, finished_ and the
    // timer alone, so after a failure the countdown goes on and the user can choose again or give
    // up.
    auto fail = [key, completion](const platform::ErrorPtr& error) {
        VN_LOG_ERROR("Error cancelling grab operation with key '" + key + "': " + liveTuningText(error));
        if (completion) completion(error);
    };
    if (!source) return fail(liveTuningError(-1, "No content source to cancel the grab operation on."));
    // Held until the server answers: the conflict screen may close as soon as the user has
    // chosen, and a cancelled recording must still lead to the tune it made room for.
    auto resolver = std::static_pointer_cast<VNKLiveChannelPlaybackConflictResolver>(shared_from_this());
    // The key is a path of the source that tuned: a provider served from its own host keeps the
    // operation there, and the server may hold another recording at the same path.
    VNKContentSourceSendRequest(source, "DELETE", key, std::nullopt, [resolver, key, fail, completion](const platform::ErrorPtr& error) {
        if (error) return fail(error);
        resolver->resolved_ = true;
        resolver->invalidateTimer();
        VN_LOG_DEBUG("Cancelled grab operation with key '" + key + "'");
        // The user may have given up while the request was under way. Then finished_ is already
        // set and the handler, which has heard false, must not hear true as well; the completion
        // still reports that the deletion worked. The flag is set before the call, so a handler
        // that comes back into the resolver finds it taken.
        if (!resolver->finished_ && resolver->resolutionHandler_) {
            resolver->finished_ = true;
            resolver->resolutionHandler_(true);
        }
        if (completion) completion(nullptr);
    });
}

// Gives up without touching the server. The handler hears false only if no decision was reported
// before, while the completion runs on every call.
void VNKLiveChannelPlaybackConflictResolver::ignoreConflictsWithCompletionHandler(std::function<void()> completion) {
    VN_LOG_DEBUG("Aborting conflict resolution");
    // The countdown means nothing once the user has decided.
    invalidateTimer();
    if (!finished_ && resolutionHandler_) {
        finished_ = true;
        resolutionHandler_(false);
    }
    if (completion) completion();
}

// MARK: Evaluator

VNKLiveChannelMetadataPlayRequestEvaluator::VNKLiveChannelMetadataPlayRequestEvaluator(std::shared_ptr<VNKMetadataPlayRequest> playRequest)
    : playRequest_(std::move(playRequest)) {
    // The preconditions of a live evaluation: metadata from a live TV provider, an airing with a
    // channel, and someone to take conflicts. The pointers are tested as they are read, so a
    // missing link fails the assertion that names it instead of being dereferenced.
    auto metadata = playRequest_ ? playRequest_->metadata() : nullptr;
    VNK_PARAMETER_ASSERT_TEXT(metadata && metadata->isFromLiveTVProvider(), "playRequest.metadata.isFromLiveTVProvider");
    auto airing = metadata ? metadata->firstAiringMedia() : nullptr;
    VNK_PARAMETER_ASSERT_TEXT(airing && airing->channelIdentifier, "playRequest.metadata.firstAiringMedia.channelIdentifier");
    auto options = playRequest_ ? playRequest_->mediaSelectionOptions() : nullptr;
    VNK_PARAMETER_ASSERT_TEXT(options && options->liveChannelPlaybackConflictHandler(),
                              "playRequest.mediaSelectionOptions.liveChannelPlaybackConflictHandler");
}

// Tells the delegate first and the completion second. Either may be absent; a null completion is
// how the conflict branch ends a round for the delegate while the caller goes on waiting.
void VNKLiveChannelMetadataPlayRequestEvaluator::endEvaluationWithPlayRequestErrorCompletionHandler(
    const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error, const Completion& completion) {
    if (auto d = delegate()) d->playRequestEvaluatorDidEndEvaluationWithPlayRequestError(*this, request, error);
    if (completion) completion(request, error);
}

// Also the way back in after a resolved conflict, so the delegate may hear several begin and end
// pairs for one play, while the completion is carried along to the last round.
void VNKLiveChannelMetadataPlayRequestEvaluator::evaluateWithCompletionHandler(Completion completion) {
    if (isCancelled()) return;
    if (auto d = delegate()) d->playRequestEvaluatorWillBeginEvaluation(*this);
    // The same content source in two forms: the cast one can make the server calls, the plain one
    // serves the logs and the objects built later. A source of another kind fails the cast and
    // ends with the error for a missing DVR.
    auto source = playRequest_ ? std::dynamic_pointer_cast<VNKServerContentSource>(playRequest_->contentSource()) : nullptr;
    auto S = playRequest_ ? playRequest_->contentSource() : nullptr;
    VN_LOG_DEBUG("Requesting available DVRs from " + liveTuningText(S));
    if (!source)
        return endEvaluationWithPlayRequestErrorCompletionHandler(nullptr, liveTuningError(-1, "A DVR could not be found on this server."),
                                                                  completion);
    // A strong reference, captured by both answers, keeps the evaluator alive until the server has
    // replied even if its owner lets go of it.
    auto me = self();
    source->containerWithPathCompletionHandler(
        "/livetv/dvrs",
        [me, source, S, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& dvrs, const platform::ErrorPtr& error) {
            if (me->isCancelled()) return;
            if (error || !dvrs) {
                VN_LOG_ERROR("Received error when requesting DVRs from " + liveTuningText(S) + ": " + liveTuningText(error));
                return me->endEvaluationWithPlayRequestErrorCompletionHandler(nullptr, error, completion);
            }
            auto found = dvrs->childrenOfKind<VNKDVRModel>();
            if (found.empty()) {
                VNK_ASSERT(false, "Server has no DVRs");
                VN_LOG_ERROR("No DVRs could were returned by " + liveTuningText(S));
                return me->endEvaluationWithPlayRequestErrorCompletionHandler(
                    nullptr, liveTuningError(-1, "A DVR could not be found on this server."), completion);
            }
            auto DVR = found.front();
            // The airing is looked up after the DVR answer, so it is the one on air at that moment
            // and not when the play was asked for. The first match in the order of the metadata's
            // media wins.
            std::shared_ptr<VNKMedia> airing;
            if (auto metadata = me->playRequest_->metadata()) {
                for (const auto& media : metadata->medias())
                    if (media && media->airingNow()) {
                        airing = media;
                        break;
                    }
            }
            if (!airing) {
                VNK_ASSERT(false, "No media found for currently airing channel");
                return me->endEvaluationWithPlayRequestErrorCompletionHandler(
                    nullptr, liveTuningError(-1, "No media found for currently airing channel."), completion);
            }
            std::string channel = airing->channelIdentifier.value_or("");
            std::string DVRKey = DVR->key.value_or("");
            source->tuneChannelOnDVRWithIdentifier(
                DVRKey, channel,
                [me, S, DVR, DVRKey, channel, completion](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& tuned,
                                                          const platform::ErrorPtr& error) {
                    // A cancel may come while the tune is under way, and by then the server has
                    // done its work. The branch comes before the error tests and ends silently,
                    // with no word to the delegate or the completion.
                    if (me->isCancelled()) {
                        // Nobody will play what the server tuned, yet its subscription holds a tuner.
                        auto made = !error && tuned ? tuned->childrenOfKind<VNKMediaSubscriptionModel>()
                                                    : std::vector<std::shared_ptr<VNKMediaSubscriptionModel>>{};
                        if (!made.empty()) VNKPlayQueueLiveStrategy::deleteSubscriptionUnlessHeld(S, made.front());
                        return;
                    }
                    std::string where = " on DVR with key " + DVRKey + " on " + liveTuningText(S);
                    if (error || !tuned) {
                        VN_LOG_ERROR("Error tuning to channel " + channel + where + ": " + liveTuningText(error));
                        return me->endEvaluationWithPlayRequestErrorCompletionHandler(nullptr, error, completion);
                    }
                    // A tune can be refused inside an answer that arrived without a network error.
                    // It takes both a negative status and a message: status -7 with a text ends
                    // with error code -7 and that text, while a negative status alone goes on to
                    // the subscription test below.
                    if (tuned->status() < 0 && tuned->message()) {
                        VN_LOG_ERROR("Error returned when tuning to channel " + channel + where + ": " + *tuned->message() + " (" +
                                     std::to_string(tuned->status()) + ")");
                        return me->endEvaluationWithPlayRequestErrorCompletionHandler(
                            nullptr, liveTuningError(tuned->status(), *tuned->message()), completion);
                    }
                    // The three checks from here on tell an incomplete answer by code: -2 for no
                    // subscription, -3 for no grab operation, and -2 again for an operation
                    // without metadata, so those two differ only in their description.
                    auto subscriptions = tuned->childrenOfKind<VNKMediaSubscriptionModel>();
                    if (subscriptions.empty()) {
                        VN_LOG_ERROR("Unable to find subscription after tuning to channel " + channel + where);
                        return me->endEvaluationWithPlayRequestErrorCompletionHandler(
                            nullptr, liveTuningError(-2, "No subscription returned."), completion);
                    }
                    auto subscription = subscriptions.front();
                    auto operation = subscription->grabOperation();
                    if (!operation) {
                        VN_LOG_ERROR("Unable to find grab operation for subscription " + subscription->key.value_or("") +
                                     " after tuning to channel " + channel + where);
                        return me->endEvaluationWithPlayRequestErrorCompletionHandler(
                            nullptr, liveTuningError(-3, "No grab operation returned."), completion);
                    }
                    // Tested before the metadata, so an operation in conflict goes to the resolver
                    // whether or not it carries any.
                    if (auto conflicts = operation->conflictingOperations()) {
                        VN_LOG_INFO("Detected conflicts with the following operations: " + std::to_string(conflicts->size()));
                        // Ends this round for the delegate with neither request nor error. The
                        // completion is withheld because the play is still undecided; the
                        // resolver's handler below carries it on.
                        me->endEvaluationWithPlayRequestErrorCompletionHandler(nullptr, nullptr, nullptr);
                        std::weak_ptr<VNKLiveChannelMetadataPlayRequestEvaluator> weak = me;
                        auto resolver = vn::make<VNKLiveChannelPlaybackConflictResolver>(S, *conflicts, [weak, completion](bool resolved) {
                            auto evaluator = weak.lock();
                            if (!evaluator) return;
                            // Starts again from the DVR list, since the earlier tune gave no
                            // session to play. If the channel is still in conflict, a new resolver
                            // is made for the new operations. Cancellation needs no test on this
                            // path, as the evaluation makes its own.
                            if (resolved) return evaluator->evaluateWithCompletionHandler(completion);
                            // Giving up still ends the play for whoever waits on it, once.
                            if (evaluator->isCancelled()) return;
                            evaluator->endEvaluationWithPlayRequestErrorCompletionHandler(
                                nullptr,
                                liveTuningError(VNKLiveChannelMetadataPlayRequestEvaluatorErrorConflictAbandoned,
                                                "The tuner conflict was not resolved."),
                                completion);
                        });
                        auto options = me->playRequest_->mediaSelectionOptions();
                        // The evaluator keeps no reference to the resolver, so the handler must
                        // hold it for as long as the choice is open; once released, the resolver
                        // stops its timer.
                        if (auto handler = options ? options->liveChannelPlaybackConflictHandler() : nullptr)
                            return handler->handleLiveChannelPlaybackConflictWithResolver(resolver);
                        // A play that came without anyone to show the conflict (a controller's
                        // command, say) would wait for good: it gives up as a user leaving the
                        // conflict screen does, and nothing the tuner holds is cancelled.
                        VN_LOG_INFO("No one to resolve the tuner conflict: the play gives up");
                        // Calls the handler above with false before it returns, so the completion
                        // gets the conflict-abandoned error, code -4, within this same call.
                        resolver->ignoreConflictsWithCompletionHandler(nullptr);
                        return;
                    }
                    if (!operation->metadata()) {
                        VN_LOG_ERROR("Unable to find metadata within grab operation for subscription " + subscription->key.value_or("") +
                                     " after tuning to channel " + channel + where);
                        return me->endEvaluationWithPlayRequestErrorCompletionHandler(nullptr, liveTuningError(-2, "No metadata returned."),
                                                                                      completion);
                    }
                    VN_LOG_DEBUG("Finished tuning to channel " + channel + where);
                    // The live request is built from the tuned subscription and not from the
                    // metadata. Besides the app context, the media selection and playback options
                    // are what it takes over from the original request.
                    auto request = vn::make<VNKLivePlayQueuePlayRequest>(S, DVR, channel, subscription, me->playRequest_->appContext());
                    request->setMediaSelectionOptions(me->playRequest_->mediaSelectionOptions());
                    request->setPlaybackOptions(me->playRequest_->playbackOptions());
                    me->endEvaluationWithPlayRequestErrorCompletionHandler(request, nullptr, completion);
                });
        });
}

// Fills the live-channel slot and hands the other makers back as they came. It also has an effect
// beyond its result: the resolver maker is set on the live strategy class itself, so it applies to
// queues however their requests were made.
VNKPlayRequestEvaluatorFactory::Makers VNKLiveChannelPlayRequestEvaluatorMakers(VNKPlayRequestEvaluatorFactory::Makers makers) {
    makers.liveChannel = [](const std::shared_ptr<VNKMetadataPlayRequest>& request) {
        return std::static_pointer_cast<VNKPlayRequestEvaluator>(vn::make<VNKLiveChannelMetadataPlayRequestEvaluator>(request));
    };
    // A channel that plays also meets conflicts later, reported by its tune activity.
    VNKPlayQueueLiveStrategy::setConflictResolverMaker([](const std::shared_ptr<VNKContentSource>& source,
                                                          const std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>& operations,
                                                          std::function<void(bool)> handler) {
        return vn::make<VNKLiveChannelPlaybackConflictResolver>(source, operations, std::move(handler));
    });
    return makers;
}
