/*
 * Drives one Cast receiver as a player connection. Commands go straight to castController_, while
 * a load first passes the security question for its server, the building of the server
 * dictionaries on a background scheduler and the search for a transcoding server, then returns to
 * the main thread to be sent. In the other direction, cast states from the controller are turned
 * into timeline containers for timelineManager_. loadGeneration_ ties the waiting loads together:
 * a newer load or leaving the connection makes older ones void. Without a receiver in the
 * descriptor there is no controller, and the methods answer accordingly.
 */
#include "kit/remote/cast/VNKCastPlayerConnection.h"

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "kit/remote/cast/VNKCastDeviceScanner.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <functional>

using platform::ErrorPtr;
using platform::foundation::Dictionary;

namespace {

// Null stands for a missing source as well as for a server that is not a VNKServerDevice. The
// security check reads null as nothing to downgrade, so such loads go on without a question.
std::shared_ptr<VNKServerDevice> serverOfSource(const std::shared_ptr<VNKContentSource>& source) {
    return source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
}

// A content type the receiver does not play: its type and state, nothing else.
std::shared_ptr<VNKTimeline> stoppedTimeline(int64_t contentType) {
    auto timeline = VNKTimeline::create();
    timeline->contentType = contentType;
    timeline->state = VNKPlayerState::Stopped;
    return timeline;
}

}  // namespace

std::shared_ptr<VNKCastPlayerConnection> VNKCastPlayerConnection::initWithAccountController(
    std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKServerManager> serverManager,
    std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider, std::weak_ptr<VNKConnectionDevice> device,
    VNKConnectionDescriptorPtr descriptor) {
    // The object has to be created under a shared pointer, because init() hands shared pointers to
    // itself to its controller and its timeline manager.
    return vn::make<VNKCastPlayerConnection>(std::move(accountController), std::move(serverManager), std::move(playbackOptionsProvider),
                                             std::move(device), std::move(descriptor));
}

VNKCastPlayerConnection::VNKCastPlayerConnection(std::shared_ptr<VNKAccountController> accountController,
                                                 std::shared_ptr<VNKServerManager> serverManager,
                                                 std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                                 std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor)
    : VNKConnection(std::move(device), std::move(descriptor)),
      accountController_(std::move(accountController)),
      serverManager_(std::move(serverManager)),
      playbackOptionsProvider_(std::move(playbackOptionsProvider)) {}

void VNKCastPlayerConnection::init() {
    const auto& connection = descriptor();
    VNK_ASSERT(connection && connection->kind() == VNKConnectionKind::GoogleCast, "descriptor.kind == VNKConnectionKindGoogleCast");
    // The receiver was put here by VNKCastDeviceDescriptor::descriptorWithCastDevice(). With no
    // user info, castDevice_ stays null.
    if (connection && connection->userInfo())
        castDevice_ = connection->userInfo()->objectForKey(VNKCastDeviceUserInfoKey).objectAs<platform::cast::Device>();
    VNK_ASSERT(castDevice_, "_castDevice");
    // If the asserts let execution continue, a connection without a receiver stays usable as an
    // object: commands complete with a send error, product() is empty and loads are abandoned.
    if (castDevice_) {
        castController_ = VNKVornCastController::initWithDevice(castDevice_);
        castController_->setDelegate(std::static_pointer_cast<VNKVornCastControllerDelegate>(self()));
    }
    timelineManager_ = vn::make<VNKRemoteTimelineManager>();
    timelineManager_->setDelegate(std::static_pointer_cast<VNKRemoteTimelineManagerDelegate>(self()));
    configureSchedulerProperties();
}

void VNKCastPlayerConnection::declareSchedulerProperties(VNKSchedulerPropertyList& list) {
    list.concurrent("serverInfoScheduler", serverInfoScheduler_);
}

// One object serves as both delegates, the player one kept here and the plain one kept by the base
// class. Setting just one of them would split the reports, so they change together; an expired
// pointer clears the base one too.
void VNKCastPlayerConnection::setPlayerDelegate(std::weak_ptr<VNKVornPlayerConnectionDelegate> delegate) {
    playerDelegate_ = delegate;
    setDelegate(std::weak_ptr<VNKConnectionDelegate>(delegate.lock()));
}

// Building a server dictionary can wait for the server's token, so it has to stay off the main
// thread. The global queue steps in when there is no scheduler.
void VNKCastPlayerConnection::onServerInfoScheduler(std::function<void()> job) {
    if (auto scheduler = serverInfoScheduler()) return scheduler->scheduleAsync(std::move(job));
    platform::dispatch::DispatchQueue::global()->async(std::move(job));
}

// The job is queued even if the caller is already on the main thread, so it runs after the
// caller's current work and not inside it.
void VNKCastPlayerConnection::onMainThread(std::function<void()> job) { platform::dispatch::DispatchQueue::main()->async(std::move(job)); }

// MARK: Connection

bool VNKCastPlayerConnection::isEqual(const platform::runtime::Object& other) const {
    // Two connections to the same receiver are equal even when their addresses differ, as the
    // device ID alone counts. Without a receiver on either side just the identical object is
    // equal.
    auto cast = dynamic_cast<const VNKCastPlayerConnection*>(&other);
    if (!cast) return false;
    if (!castDevice_ || !cast->castDevice_) return this == cast;
    return castDevice_->deviceID() == cast->castDevice_->deviceID();
}

size_t VNKCastPlayerConnection::hash() const {
    // Has to stay in step with isEqual(): equal device IDs must give equal hashes. Connections
    // without a receiver all share the "(null)" text, which is a permitted collision, since
    // isEqual() still tells them apart.
    return std::hash<std::string>()(std::string(className()) + "-" + (castDevice_ ? castDevice_->deviceID() : std::string("(null)")));
}

std::optional<std::string> VNKCastPlayerConnection::product() const {
    return castDevice_ ? std::optional<std::string>(castDevice_->modelName()) : std::nullopt;
}

void VNKCastPlayerConnection::becomeSelectedConnection() {
    VNKConnection::becomeSelectedConnection();
    auto me = self();
    // The job holds a strong reference, so the connection lives at least until the connect call
    // has been made.
    onMainThread([me] {
        if (me->castController_) me->castController_->connect();
    });
}

void VNKCastPlayerConnection::resignSelectedConnection() {
    auto me = self();
    // Being queued, this runs after the base class has resigned when the caller is on the main
    // thread, although it stands before that call. The strong reference keeps the controller
    // reachable for the disconnect even if the owner lets go of the connection at once.
    onMainThread([me] {
        // A load still waiting for its server's token belongs to the session being left: sent
        // later, it would wait for the next join and start an item chosen long before.
        ++me->loadGeneration_;
        if (me->castController_) me->castController_->disconnect();
    });
    VNKConnection::resignSelectedConnection();
}

// A null error is a valid argument: the timeline manager's disconnect arrives here without one.
// The base class is told first, then the player delegate.
void VNKCastPlayerConnection::didDisconnectWithError(const ErrorPtr& error) {
    VNKConnection::didDisconnectWithError(error);
    if (auto d = playerDelegate()) d->connectionDidDisconnectWithError(error);
}

// MARK: Commands

#define VNK_CAST_COMMAND(call) \
    if (castController_) { \
        castController_->call; \
    } else if (completion) { \
        completion(VNKCastCommandQueue::sendErrorWithTag(#call, 0)); \
    }

// For this and the following commands the content type is dropped, as the controller's calls take
// none. With no controller the completion gets a send error tagged with the text of the call, here
// "resumeWithCompletionHandler(completion)", so the caller is not left waiting.
void VNKCastPlayerConnection::resumeWithContentType(int64_t, Completion completion) {
    VNK_CAST_COMMAND(resumeWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::pauseWithContentType(int64_t, Completion completion) {
    VNK_CAST_COMMAND(pauseWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::stopWithContentType(int64_t, Completion completion) {
    VNK_CAST_COMMAND(stopWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::skipNextWithContentType(int64_t, Completion completion) {
    VNK_CAST_COMMAND(skipNextWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::skipPreviousWithContentType(int64_t, Completion completion) {
    VNK_CAST_COMMAND(skipPreviousWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::seekToWithContentType(double seconds, int64_t, Completion completion) {
    VNK_CAST_COMMAND(seekToWithCompletionHandler(seconds, completion))
}
void VNKCastPlayerConnection::setVolumeWithContentType(uint64_t volume, int64_t, Completion completion) {
    VNK_CAST_COMMAND(setVolumeWithCompletionHandler(volume, completion))
}
void VNKCastPlayerConnection::skipToWithContentType(const std::string& key, int64_t, Completion completion) {
    VNK_CAST_COMMAND(skipToCompletionHandler(key, completion))
}
// The queue ID is ignored along with the content type: the controller's refresh takes neither.
void VNKCastPlayerConnection::refreshPlayQueueWithIDContentType(const std::string&, int64_t, Completion completion) {
    VNK_CAST_COMMAND(refreshPlayQueueWithCompletionHandler(completion))
}
void VNKCastPlayerConnection::selectStreamWithIDTypeContentType(int64_t streamID, int64_t streamType, int64_t, Completion completion) {
    VNK_CAST_COMMAND(selectStreamWithIDTypeCompletionHandler(streamID, streamType, completion))
}

void VNKCastPlayerConnection::setVideoEncodingQualityWithContentType(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                     int64_t contentType, Completion completion) {
    auto video = std::dynamic_pointer_cast<VNKVideoEncodingQuality>(quality);
    // Only a video quality for video content can be sent. Any other combination completes at once
    // with a null error, so the caller sees it as done although the receiver was told nothing.
    if (contentType != VNKContentTypeVideo || !video) {
        if (completion) completion(nullptr);
        return;
    }
    VNK_CAST_COMMAND(setQualityWithBitrateCompletionHandler(int64_t(video->maxBitRate()), completion))
}

#undef VNK_CAST_COMMAND

// Completing with null lets callers that chain on the answer continue; the log warning is the sole
// sign that nothing happened.
void VNKCastPlayerConnection::notImplemented(const std::string& method, const Completion& completion) const {
    VN_LOG_WARNING(method + " is not implemented in " + className());
    if (completion) completion(nullptr);
}

void VNKCastPlayerConnection::setRepeatWithContentType(int64_t, int64_t, Completion completion) {
    notImplemented("setRepeat:withContentType:completionHandler:", completion);
}
void VNKCastPlayerConnection::setShuffleWithContentType(bool, int64_t, Completion completion) {
    notImplemented("setShuffle:withContentType:completionHandler:", completion);
}
void VNKCastPlayerConnection::setAudioBitrateWithContentType(int64_t, int64_t, Completion completion) {
    notImplemented("setAudioBitrate:withContentType:completionHandler:", completion);
}
int64_t VNKCastPlayerConnection::audioBitrateWithContentType(int64_t) const {
    VN_LOG_WARNING(std::string("audioBitrateWithContentType: is not implemented in ") + className());
    return 0;
}

void VNKCastPlayerConnection::pollMetadataWithContentType(int64_t, MetadataCompletion completion) {
    // There is nothing to poll: the controller pushes its states through
    // vornCastControllerDidUpdateWithState(). The caller gets an immediate answer with neither
    // metadata nor error.
    if (completion) completion(nullptr, nullptr);
}

// MARK: Security

bool VNKCastPlayerConnection::needToDowngradeSecurityForServer(const std::shared_ptr<VNKServerDevice>& server) {
    // A downgrade is needed only for a connection that is secure but not verified. A plain
    // connection, a verified one, a missing connection and a null server all give false.
    auto connection = server ? server->connectionDescriptor() : nullptr;
    return connection && connection->isSecure() && !connection->isVerified();
}

bool VNKCastPlayerConnection::canDowngradeSecurityForServer(const std::shared_ptr<VNKServerDevice>& server) {
    // Only the attribute on the server's descriptor forbids a downgrade; a server without a
    // descriptor counts as permitting it.
    auto descriptor = server ? server->descriptor() : nullptr;
    return !(descriptor && (descriptor->attributes() & VNKDeviceAttributeRequiresSecureConnections));
}

// Runs success when no downgrade is needed or it has been allowed, and failure when it is
// impossible or refused. Either can run before this method returns or later, from the delegate's
// answer, so callers must not rely on the timing.
void VNKCastPlayerConnection::downgradeSecurityIfNecessaryForServer(const std::shared_ptr<VNKServerDevice>& server,
                                                                    std::function<void()> success, std::function<void()> failure) {
    // Past this line the server is not null, since a null one needs no downgrade. The later calls
    // on it depend on this order.
    if (!needToDowngradeSecurityForServer(server)) return success();
    auto d = playerDelegate();
    // Tested before the stored permission, so a server that requires secure connections is refused
    // even if permission was granted earlier.
    if (!canDowngradeSecurityForServer(server)) {
        if (d) d->playerConnectionIsUnableToDowngradeSecurityForServer(server);
        return failure();
    }
    // An earlier yes is remembered on the server object, which spares the user the same question
    // on each load.
    if (server->hasPermissionToDowngradeSecurity()) return success();
    // With no delegate there is nobody to ask, and silence counts as a refusal.
    if (!d) return failure();
    d->playerConnectionWantsToDowngradeSecurityForServer(server, [server, success, failure](int64_t answer) {
        // 1 grants the downgrade and 0 refuses it. The permission is stored before success() runs,
        // so code started from there already finds it.
        if (answer == 1) {
            server->setHasPermissionToDowngradeSecurity();
            success();
        } else if (answer == 0) {
            failure();
        }
    });
}

void VNKCastPlayerConnection::findOptionalPrimaryServerInfoForServer(const std::shared_ptr<VNKServerDevice>& server,
                                                                     DictionaryCompletion completion, std::function<void()> failure) {
    // No second server is needed when the first can transcode video itself, and none can be sought
    // without a server or a server manager. These cases complete with no primary server, which
    // lets the load go on, unlike a call to failure.
    if (!server || server->supportsVideoTranscoding() || !serverManager_) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::weak_ptr<VNKCastPlayerConnection> weak = self();
    // A connection gone meanwhile still answers, with no primary server: its caller has its own
    // way of finding out that the connection went.
    serverManager_->findFallbackServerForTranscoding([weak, server, completion, failure](const VNKServerManager::ServerPtr& fallback) {
        // The thread on which the search answers is not relied upon; the security question and its
        // delegate call are moved to the main thread.
        onMainThread([weak, server, completion, failure, fallback] {
            auto me = weak.lock();
            if (!me) {
                if (completion) completion(std::nullopt);
                return;
            }
            // A search that found nothing passes through here as well: a null fallback needs no
            // downgrade and ends with empty info. If the user refuses the downgrade for a fallback
            // that was found, failure runs and the whole request ends, not just the use of the
            // fallback.
            me->downgradeSecurityIfNecessaryForServer(
                fallback,
                [weak, server, completion, fallback] {
                    auto me = weak.lock();
                    if (!me) {
                        if (completion) completion(std::nullopt);
                        return;
                    }
                    me->onServerInfoScheduler([server, completion, fallback] {
                        std::optional<Dictionary> info;
                        // The search may return the very server that was asked about; it is
                        // compared by identifier so that it is not sent a second time as the
                        // primary server.
                        if (fallback && fallback->identifier() != server->identifier())
                            info = VNKCastPlayerUtils::serverInfoWithContentSource(fallback->defaultContentSource());
                        if (completion) onMainThread([completion, info] { completion(info); });
                    });
                },
                failure);
        });
    });
}

// MARK: Loading

void VNKCastPlayerConnection::loadMetadataWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                          const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion) {
    // The load moves between threads: security question, server dictionary on the scheduler, back
    // to main for the fallback search, then the send on main. Queue, source and server are fixed
    // here, so a queue the delegate swaps in meanwhile does not affect this load.
    auto d = playerDelegate();
    auto queue = d ? d->playerConnectionPlayQueueWithContentType(contentType) : nullptr;
    auto source = queue ? queue->contentSource() : nullptr;
    auto server = serverOfSource(source);
    std::weak_ptr<VNKCastPlayerConnection> weak = self();
    // Nothing is loaded: the caller is done, and the player stops as the user did.
    auto failure = [weak, contentType, completion] {
        if (completion) completion(nullptr);
        auto me = weak.lock();
        if (auto player = me ? std::dynamic_pointer_cast<VNKPlayer>(me->device()) : nullptr)
            player->stopWithContentTypeReasonCompletionHandler(contentType, VNKPlaybackStopReason::Stopped, nullptr);
    };
    // The server dictionaries of an earlier load may come back after those of a later one (each
    // waits for its own server's token); sent then, its LOAD would replace what the user chose last.
    const uint64_t generation = ++loadGeneration_;
    // The connection went (the receiver moved or vanished) while the load waited: nothing was
    // sent, and the caller, who waits for the answer, hears so.
    auto abandon = [completion] {
        if (completion) completion(VNKCastCommandQueue::sendErrorWithTag("loadMedia", 0));
    };
    auto load = [weak, metadata, queue, server, options, completion, generation, abandon](const Dictionary& serverInfo,
                                                                                          const std::optional<Dictionary>& primary) {
        auto me = weak.lock();
        // A vanished connection and an overtaken load answer differently: the first gives an
        // error, the second null, because a newer choice by the user is not a failure.
        if (!me || !me->castController_) return abandon();
        // Load A takes generation 1 and load B takes 2. If A's dictionaries arrive last, 2 differs
        // from 1 and A ends without being sent. resignSelectedConnection() raises the number too,
        // which voids every load still waiting.
        if (me->loadGeneration_ != generation) {
            // Overtaken, as a command waiting for the receiver is by a LOAD: done, never sent.
            if (completion) completion(nullptr);
            return;
        }
        // Account and playback options are read at the moment of sending, so a change made while
        // the load waited still counts.
        auto account = me->accountController_ ? me->accountController_->account() : nullptr;
        auto playbackOptions = me->playbackOptionsProvider_ ? me->playbackOptionsProvider_->playbackOptions() : nullptr;
        // The primary dictionary is passed as a pointer into this call's argument. It is valid
        // only during the call, so whoever keeps it longer has to copy it.
        me->castController_->loadMetadata(metadata, queue, server, serverInfo, primary ? &*primary : nullptr, account, playbackOptions,
                                          options, completion);
    };
    // The same failure handler serves both security questions, the one for this server and the one
    // for the fallback; a refusal of either stops the player. The dictionary of the main server is
    // built only after its question is settled.
    downgradeSecurityIfNecessaryForServer(
        server,
        [weak, source, server, load, failure, abandon] {
            auto me = weak.lock();
            if (!me) return abandon();
            me->onServerInfoScheduler([weak, source, server, load, failure, abandon] {
                const Dictionary serverInfo = VNKCastPlayerUtils::serverInfoWithContentSource(source);
                onMainThread([weak, server, serverInfo, load, failure, abandon] {
                    auto me = weak.lock();
                    if (!me) return abandon();
                    me->findOptionalPrimaryServerInfoForServer(
                        server, [serverInfo, load](const std::optional<Dictionary>& primary) { load(serverInfo, primary); }, failure);
                });
            });
        },
        failure);
}

// Unlike a load, this takes no generation number: it neither voids a waiting load nor is voided by
// a later one.
void VNKCastPlayerConnection::showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) {
    auto source = metadata ? metadata->contentSource() : nullptr;
    auto server = serverOfSource(source);
    // The user is not asked about the item's own server here. An unverified secure server passes
    // only if a downgrade is possible and already allowed; otherwise the request completes with
    // null and nothing is shown. A question can still come up for the fallback server.
    if (needToDowngradeSecurityForServer(server) &&
        !(canDowngradeSecurityForServer(server) && server->hasPermissionToDowngradeSecurity())) {
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<VNKCastPlayerConnection> weak = self();
    onServerInfoScheduler([weak, source, server, metadata, completion] {
        auto me = weak.lock();
        if (!me) return;
        const Dictionary serverInfo = VNKCastPlayerUtils::serverInfoWithContentSource(source);
        auto show = [weak, server, metadata, serverInfo, completion](const std::optional<Dictionary>& primary) {
            onMainThread([weak, server, metadata, serverInfo, primary, completion] {
                auto me = weak.lock();
                if (!me || !me->castController_) return;
                auto account = me->accountController_ ? me->accountController_->account() : nullptr;
                // As in a load, the primary dictionary is lent for the duration of the call. The
                // lambda holds its own copy, because the optional it came from is gone by the time
                // this runs.
                me->castController_->showDetailsForMetadata(metadata, server, serverInfo, primary ? &*primary : nullptr, account,
                                                            completion);
            });
        };
        // The fallback search and its security questions belong on the main thread.
        onMainThread([weak, server, show, completion] {
            if (auto me = weak.lock())
                me->findOptionalPrimaryServerInfoForServer(server, show, [completion] {
                    if (completion) completion(nullptr);
                });
        });
    });
}

// MARK: State

std::shared_ptr<VNKMediaEncodingQuality> VNKCastPlayerConnection::currentVideoEncodingQualityWithContentType(int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return nullptr;
    auto t = timelineWithContentType(VNKContentTypeVideo);
    // The clamp comes before the conversion: a bitrate of -1 would otherwise become
    // 18446744073709551615 and select a quality near the top. A missing timeline counts as 0.
    return VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(t ? uint64_t(std::max<int64_t>(t->videoBitrate, 0)) : 0);
}

std::vector<std::shared_ptr<VNKMediaEncodingQuality>> VNKCastPlayerConnection::availableVideoEncodingQualitiesWithContentTypeInServer(
    int64_t, const std::shared_ptr<VNKServer>& server) const {
    // The content type passed in is ignored; the list is for video whatever the caller names.
    return VNKMediaEncodingQuality::availableEncodingQualitiesForContentTypeForServerConnectionRoute(VNKContentTypeVideo, server, 0);
}

// MARK: Timelines from cast states

std::shared_ptr<VNKTimelineContainer> VNKCastPlayerConnection::timelineContainerForState(const VNKVornCastState& state) const {
    // Combines three sources: what the receiver reports in the state, the local play queue for its
    // type, and the controller's clock. The queue and its current item may both be missing, so
    // each value taken from them has a fallback.
    const int64_t contentType = state.contentType();
    auto d = playerDelegate();
    auto queue = d ? d->playerConnectionPlayQueueWithContentType(contentType) : nullptr;
    std::shared_ptr<VNKMetadata> item = queue ? queue->currentObject() : nullptr;

    auto timeline = VNKTimeline::create();
    timeline->contentType = contentType;
    timeline->state = VNKPlayerState(state.playerState());
    timeline->volume = state.volume();
    // The item's own duration is preferred, and 0 there means unknown, in which case the
    // controller's value is used.
    const double duration = item && item->duration != 0 ? item->duration : (castController_ ? castController_->duration() : 0);
    timeline->duration = duration;
    const double position = castController_ ? castController_->approximateCurrentTime() : 0;
    // Keeps progress between 0 and the duration: position 130 of 120 gives 120, and -1 gives 0.
    // While the duration is unknown, and so 0, progress stays 0 too.
    timeline->progress = std::max(std::min(position, duration), 0.0);
    timeline->key = state.key() ? state.key() : item ? item->key : std::nullopt;
    // The receiver's own container key comes first, then one derived from the local queue, and
    // last the item's key, so that a single item acts as its own container. This has to be settled
    // before the play queue ID is read from the timeline below.
    if (state.containerKey()) {
        timeline->containerKey = state.containerKey();
    } else if (auto key = VNKRemotePlayerUtils::containerKeyForMetadataInPlayQueue(item, queue)) {
        timeline->containerKey = key;
    } else {
        timeline->containerKey = state.key() ? state.key() : item ? item->key : std::nullopt;
    }
    uint64_t controllable = 0;
    if (contentType == VNKContentTypeVideo || contentType == VNKContentTypeAudio) {
        // Skipping is left out here for audio and video because it depends on the queue's
        // neighbours, tested below. Images always get both skips, but neither seeking nor volume.
        controllable = VNKControllableOptionsPlayPause | VNKControllableOptionsSeekTo | VNKControllableOptionsStepBack |
                       VNKControllableOptionsStepForward | VNKControllableOptionsVolume;
    } else if (contentType == VNKContentTypeImage) {
        controllable = VNKControllableOptionsPlayPause | VNKControllableOptionsSkipPrevious | VNKControllableOptionsSkipNext;
    }
    // The local queue says something about next and previous only if the receiver is playing that
    // same queue. Testing that the ID exists first keeps a queue without one from matching a
    // container key that yields none.
    if (queue && queue->iden() && queue->iden() == timeline->playQueueIDFromContainerKey()) {
        if (queue->hasNextObject()) controllable |= VNKControllableOptionsSkipNext;
        if (queue->hasPreviousObject()) controllable |= VNKControllableOptionsSkipPrevious;
    }
    timeline->controllable = controllable;
    timeline->address = state.serverAddress();
    // The state's server wins over the local item's, since the receiver may be playing something
    // other than the local queue's current item.
    if (state.serverIdentifier()) {
        timeline->machineIdentifier = state.serverIdentifier();
    } else if (auto server = item ? item->device() : nullptr) {
        timeline->machineIdentifier = server->identifier();
    }
    timeline->port = int64_t(state.serverPort());
    timeline->protocol = state.serverProtocol();
    timeline->token = state.serverToken();
    timeline->videoStreamID = 0;
    timeline->audioStreamID = state.audioStreamID();
    timeline->subtitleStreamID = state.subtitleStreamID();
    timeline->videoBitrate = state.videoBitrate();

    std::vector<VNKModelPtr> children;
    // The container covers all three types, so a switch from music to video also ends the old
    // audio timeline. For video it holds stopped audio, stopped image and then the live video
    // timeline. A type outside the three is added after three stopped ones.
    for (int64_t other : {VNKContentTypeAudio, VNKContentTypeVideo, VNKContentTypeImage}) {
        if (other != contentType) children.push_back(stoppedTimeline(other));
    }
    children.push_back(timeline);
    auto container = VNKTimelineContainer::create();
    container->setChildren(std::move(children));
    return container;
}

// MARK: VNKVornCastControllerDelegate

void VNKCastPlayerConnection::vornCastControllerDidFailToConnectWithError(VNKVornCastController&, const ErrorPtr& error) {
    // A connect that fails is reported just like a connection that breaks, so delegates have one
    // path for both.
    didDisconnectWithError(error);
}

void VNKCastPlayerConnection::vornCastControllerDidDisconnectWithError(VNKVornCastController&, const ErrorPtr& error) {
    didDisconnectWithError(error);
}

void VNKCastPlayerConnection::vornCastControllerDidFailToLoadMediaWithError(VNKVornCastController&, const ErrorPtr& error,
                                                                            int64_t contentType) {
    // Only the load failed: the connection stays up, and the delegate learns which content type
    // was affected.
    if (auto d = playerDelegate()) d->playerConnectionDidFailToLoadMediaWithError(error, contentType);
}

void VNKCastPlayerConnection::vornCastControllerDidUpdateWithState(VNKVornCastController&, const std::shared_ptr<VNKVornCastState>& state) {
    if (!state || !timelineManager_) return;
    if (state->contentType() != 0) return timelineManager_->updateWithTimelineContainer(timelineContainerForState(*state));
    // A receiver with nothing loaded, or idle, names no content type: its application was closed
    // and launched again, or it was joined anew. What it played before has stopped, which the
    // last timelines would otherwise go on claiming.
    const uint64_t playerState = state->playerState();
    // Without a content type, just the unknown and stopped states are taken as the end of
    // playback. Any other state leaves the last timelines as they are.
    if (playerState != uint64_t(VNKPlayerState::Unknown) && playerState != uint64_t(VNKPlayerState::Stopped)) return;
    bool wasPlaying = false;
    // Stopped timelines are sent only if something was active, so idle states that repeat do not
    // send the same stop over and over.
    for (const auto& [contentType, timeline] : timelineManager_->timelines()) wasPlaying = wasPlaying || timeline.isActive();
    if (!wasPlaying) return;
    std::vector<VNKModelPtr> children;
    // The state does not say what was playing before, so all three types are marked stopped.
    for (int64_t contentType : {VNKContentTypeAudio, VNKContentTypeVideo, VNKContentTypeImage})
        children.push_back(stoppedTimeline(contentType));
    auto container = VNKTimelineContainer::create();
    container->setChildren(std::move(children));
    timelineManager_->updateWithTimelineContainer(container);
}

// MARK: VNKRemoteTimelineManagerDelegate

void VNKCastPlayerConnection::remoteTimelineManagerDidDisconnect(VNKRemoteTimelineManager&) { didDisconnectWithError(nullptr); }

// MARK: VNKCastPlayerComponents

VNKConnectionPtr VNKCastPlayerComponents::castPlayerConnection(std::shared_ptr<VNKAccountController> accountController,
                                                               std::shared_ptr<VNKServerManager> serverManager,
                                                               std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                                               std::weak_ptr<VNKConnectionDevice> device,
                                                               VNKConnectionDescriptorPtr descriptor) {
    // The device is locked before it is moved into the factory call, as a moved-from weak pointer
    // is empty. A device that is not a player delegate leaves the connection without one: loads
    // then find no play queue, and a needed security question counts as refused.
    auto owner = std::dynamic_pointer_cast<VNKVornPlayerConnectionDelegate>(device.lock());
    auto connection =
        VNKCastPlayerConnection::initWithAccountController(std::move(accountController), std::move(serverManager),
                                                           std::move(playbackOptionsProvider), std::move(device), std::move(descriptor));
    if (owner) connection->setPlayerDelegate(owner);
    return connection;
}
