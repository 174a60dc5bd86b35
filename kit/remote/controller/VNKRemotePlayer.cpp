/*
 * Drives a playing device through whichever connection is active and mirrors what that device
 * reports into local play queues. Commands and state questions go outward through
 * playerConnection(), which is looked up again for each call, so every path copes with there being
 * none. Reports come inward through the playerConnection... methods, which load the reported queue
 * or container from its server, pick the current item and announce the start of playback. When the
 * server cannot be reached or the load fails, a virtual queue is filled from the device's own
 * answer or from a made-up item. Loads that choose an item carry a report number per content type,
 * so an answer overtaken by a newer report is dropped.
 */
#include "kit/remote/controller/VNKRemotePlayer.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKCloud.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"

using platform::ErrorPtr;

namespace {

// Paused and buffering count as active, stopped and unknown do not. Without a connection
// stateWithContentType answers Unknown, so a disconnected player is not taken for a playing one.
bool isActiveState(VNKPlayerState state) {
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
}

// For the methods that are written out by hand; the forwarding macro below builds the same error
// itself.
ErrorPtr notConnectedError() { return VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected"); }

// The casts accept a null device and give null for it, so callers may pass on whatever server the
// connection reported, even none.
std::shared_ptr<VNKContentSource> defaultContentSourceOf(const std::shared_ptr<VNKServer>& device) {
    if (auto server = std::dynamic_pointer_cast<VNKServerDevice>(device)) return server->defaultContentSource();
    // A player playing the account service's items names it "node", which resolves to the cloud:
    // its own source reaches them.
    if (auto cloud = std::dynamic_pointer_cast<VNKCloudDevice>(device)) return cloud->defaultContentSource();
    // Null sends the methods that load a queue or container to the virtual play queue, and leaves
    // the item's source untouched when that queue is filled.
    return nullptr;
}

}  // namespace

// MARK: VNKRemotePlayerUtils

std::optional<std::string> VNKRemotePlayerUtils::containerKeyForMetadataInPlayQueue(const std::shared_ptr<VNKMetadata>& metadata,
                                                                                    const std::shared_ptr<VNKPlayQueue>& playQueue) {
    // A queue known to the server wins over the item: a path of "/playQueues/12" becomes
    // "/playQueues/12?own=1&window=200". The path must not carry a query of its own, since the
    // question mark is simply appended. A queue without an ID or a path, such as one not yet
    // loaded, falls through to the item.
    if (playQueue && playQueue->iden() && playQueue->path()) return *playQueue->path() + "?own=1&window=200";
    if (!metadata) return std::nullopt;
    // The account service's items come from its own server device, not from the cloud object.
    auto source = metadata->contentSource();
    // Source, server and descriptor may each be missing. An item without them is not treated as a
    // cloud item and still answers with its container path.
    auto server = source ? source->server() : nullptr;
    auto descriptor = server ? server->descriptor() : nullptr;
    if (std::dynamic_pointer_cast<VNKCloud>(server) || (descriptor && descriptor->type() == VNKDeviceType::CloudService))
        return std::nullopt;
    return metadata->containerPath();
}

// MARK: VNKRemotePlayer

std::shared_ptr<VNKRemotePlayer> VNKRemotePlayer::create(std::shared_ptr<VNKAccountController> accountController,
                                                         const std::shared_ptr<VNKConnectionManagerProvider>& connectionManagerProvider,
                                                         VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                         std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                         std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory) {
    // Built in two steps because a constructor has no shared pointer to its own object yet, and
    // initPlayer needs one. Make players only through here, or that second step is skipped.
    auto player = std::make_shared<VNKRemotePlayer>(std::move(accountController), std::move(descriptor), std::move(info),
                                                    std::move(playQueueGroup), std::move(playRequestEvaluatorFactory));
    player->initPlayer(player, connectionManagerProvider);
    return player;
}

// Null when nothing is connected and also when the active connection is of another kind, such as a
// cast connection. Code that works with either kind uses playerConnection() instead.
std::shared_ptr<VNKVornPlayerConnection> VNKRemotePlayer::activePlayerConnection() const {
    return std::dynamic_pointer_cast<VNKVornPlayerConnection>(activeConnection());
}

// The one way from the player to its device for commands and state. The caller gets a strong
// pointer, so the connection outlives the call it is used for even if the player switches
// connections meanwhile. Do not keep it longer: a stored pointer would go on talking to the old
// connection.
std::shared_ptr<VNKPlayerConnection> VNKRemotePlayer::playerConnection() const {
    return std::dynamic_pointer_cast<VNKPlayerConnection>(activeConnection());
}

// 0 reads as a device that can do nothing, so a disconnected player offers no capabilities rather
// than the last ones known.
uint64_t VNKRemotePlayer::capabilities() const {
    auto c = playerConnection();
    return c ? c->capabilities() : 0;
}

std::optional<std::string> VNKRemotePlayer::product() const {
    auto c = playerConnection();
    return c ? c->product() : std::nullopt;
}

std::optional<std::string> VNKRemotePlayer::deviceClass() const {
    auto c = playerConnection();
    return c ? c->deviceClass() : std::nullopt;
}

// The streams come from the current item of the local queue, not from the device, so they are only
// as fresh as the last report mirrored into that queue. A missing queue, item or stream list all
// give an empty vector.
std::vector<std::shared_ptr<VNKStream>> VNKRemotePlayer::availableStreamsWithTypeContentType(int64_t streamType,
                                                                                             int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    auto item = queue ? queue->currentObject() : nullptr;
    auto streams = item ? item->streamsWithType(VNKStreamType(streamType)) : std::nullopt;
    return streams.value_or(std::vector<std::shared_ptr<VNKStream>>{});
}

// Tries photo (3), audio (2) and video (1). One active type is enough, so music that is paused
// behind stopped photos still counts.
bool VNKRemotePlayer::isPlayingAnyContentType() const {
    for (int64_t contentType : {3, 2, 1})
        if (isActiveState(stateWithContentType(contentType))) return true;
    return false;
}

// MARK: Forwarded

#define VNK_FORWARD(call) \
    if (auto c = playerConnection()) { \
        c->call; \
    } else if (completion) { \
        completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected")); \
    }

// The macro picks up the variable called completion from the method around it, so a method that
// uses it must name its parameter so. Without a connection the completion is called with an error
// before the method returns; without a completion as well, the command is dropped silently.
void VNKRemotePlayer::resumeWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    VNK_FORWARD(resumeWithContentType(contentType, completion))
}
void VNKRemotePlayer::pauseWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    VNK_FORWARD(pauseWithContentType(contentType, completion))
}
void VNKRemotePlayer::skipNextWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    VNK_FORWARD(skipNextWithContentType(contentType, completion))
}
void VNKRemotePlayer::skipPreviousWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    VNK_FORWARD(skipPreviousWithContentType(contentType, completion))
}
void VNKRemotePlayer::skipToWithContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item, int64_t contentType,
                                                             Completion completion) {
    // A missing item or one without a key is sent as an empty key; it is not refused here.
    const std::string key = item && item->key ? *item->key : std::string();
    VNK_FORWARD(skipToWithContentType(key, contentType, completion))
}
// Asks the device, not the local queue, to reload. refreshingAfterEdit calls it after each queue
// edit so that the device learns of changes made on the server.
void VNKRemotePlayer::refreshPlayQueueWithIDContentTypeCompletionHandler(const std::string& playQueueID, int64_t contentType,
                                                                         Completion completion) {
    VNK_FORWARD(refreshPlayQueueWithIDContentType(playQueueID, contentType, completion))
}
void VNKRemotePlayer::selectStreamWithIDWithTypeContentTypeCompletionHandler(int64_t streamID, int64_t streamType, int64_t contentType,
                                                                             Completion completion) {
    VNK_FORWARD(selectStreamWithIDTypeContentType(streamID, streamType, contentType, completion))
}
void VNKRemotePlayer::moveUpWithCompletionHandler(Completion completion) { VNK_FORWARD(moveUpWithCompletionHandler(completion)) }
void VNKRemotePlayer::moveDownWithCompletionHandler(Completion completion) { VNK_FORWARD(moveDownWithCompletionHandler(completion)) }
void VNKRemotePlayer::moveLeftWithCompletionHandler(Completion completion) { VNK_FORWARD(moveLeftWithCompletionHandler(completion)) }
void VNKRemotePlayer::moveRightWithCompletionHandler(Completion completion) { VNK_FORWARD(moveRightWithCompletionHandler(completion)) }
void VNKRemotePlayer::goBackWithCompletionHandler(Completion completion) { VNK_FORWARD(goBackWithCompletionHandler(completion)) }
void VNKRemotePlayer::goHomeWithCompletionHandler(Completion completion) { VNK_FORWARD(goHomeWithCompletionHandler(completion)) }
void VNKRemotePlayer::selectWithCompletionHandler(Completion completion) { VNK_FORWARD(selectWithCompletionHandler(completion)) }

#undef VNK_FORWARD

// This and the getters below read the last state the device reported; they send no request. Zero
// can therefore mean a real zero, no timeline yet or no connection, and callers cannot tell these
// apart.
double VNKRemotePlayer::durationWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->durationWithContentType(contentType) : 0;
}
double VNKRemotePlayer::progressWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->progressWithContentType(contentType) : 0;
}
// The connection hands over a plain number that is cast as it stands, so the enum's values must
// match the numbers in the timelines. Only a missing connection gives Unknown explicitly; a
// missing timeline gives whichever state has the value 0.
VNKPlayerState VNKRemotePlayer::stateWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? VNKPlayerState(c->stateWithContentType(contentType)) : VNKPlayerState::Unknown;
}
uint64_t VNKRemotePlayer::volumeWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->volumeWithContentType(contentType) : 0;
}
int64_t VNKRemotePlayer::selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->selectedStreamIDWithTypeContentType(streamType, contentType) : 0;
}
uint64_t VNKRemotePlayer::controllableOptionsWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->controllableOptionsWithContentType(contentType) : 0;
}
int64_t VNKRemotePlayer::timelineLocation() const {
    auto c = playerConnection();
    return c ? c->timelineLocation() : 0;
}

// MARK: Commands with local effects

void VNKRemotePlayer::startPlayingWithPlayQueuePlayRequest(const std::shared_ptr<VNKPlayQueue>& playQueue,
                                                           const std::shared_ptr<VNKPlayRequest>& request) {
    if (!playQueue) return;
    auto item = playQueue->currentObject();
    // The offset has to be on the item before the load below, because the item itself is what the
    // connection receives. Set later, it could miss the command.
    if (item && request) item->setViewOffset(request->startOffsetForMetadata(item));
    // No completion is passed, so a failed load is not reported back to whoever started the
    // playback. The queue may have no current item, in which case null is handed on.
    loadMetadataWithContentTypeMediaSelectionOptions(item, playQueue->contentType(), request ? request->mediaSelectionOptions() : nullptr,
                                                     nullptr);
    // Announced once the load command has gone out, without waiting for the device to accept it.
    willStartPlayingContentWithType(playQueue->contentType());
}

void VNKRemotePlayer::loadMetadataWithContentTypeMediaSelectionOptions(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                                                       const std::shared_ptr<VNKMediaSelectionOptions>& options,
                                                                       Completion completion) {
    // Opens a pair that didLoadContentWithType closes. Each way out of this method goes through
    // finish, so keep it that way when adding a return, or listeners would wait for the end of a
    // load that is over.
    willLoadContentWithTypeMetadata(contentType, metadata);
    auto connection = playerConnection();
    // The completion may sit in a network request for long. A weak pointer lets the player go away
    // meanwhile; the caller's completion is still called then.
    std::weak_ptr<VNKPlayer> weak = weakPlayer();
    auto finish = [weak, contentType, completion](const ErrorPtr& error) {
        // The load is marked as over before the caller hears the result, and on failure too, so a
        // completion that starts another load does not find this one still open.
        if (auto self = weak.lock()) self->didLoadContentWithType(contentType);
        if (completion) completion(error);
    };
    if (!connection) return finish(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected"));
    connection->loadMetadataWithContentType(metadata, contentType, options, finish);
}

// The base class stops first and the device is told from its completion, whatever error that
// reports. The reason passed in is not used: the base class is given Stopped each time.
void VNKRemotePlayer::stopWithContentTypeReasonCompletionHandler(int64_t contentType, VNKPlaybackStopReason, Completion completion) {
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    VNKPlayer::stopWithContentTypeReasonCompletionHandler(contentType, VNKPlaybackStopReason::Stopped,
                                                          [weak, contentType, completion](const ErrorPtr&) {
                                                              // Player and connection are looked up only now,
                                                              // since either may have gone during the local stop.
                                                              // With nothing left to command, the caller hears
                                                              // success and not an error.
                                                              auto self = weak.lock();
                                                              auto connection = self ? self->playerConnection() : nullptr;
                                                              if (connection)
                                                                  connection->stopWithContentType(contentType, completion);
                                                              else if (completion)
                                                                  completion(nullptr);
                                                          });
}

void VNKRemotePlayer::seekToWithContentTypeCompletionHandler(double seconds, int64_t contentType, Completion completion) {
    if (auto c = playerConnection())
        c->seekToWithContentType(seconds, contentType, std::move(completion));
    else if (completion)
        completion(notConnectedError());
    // The local part runs with or without a connection. It gets no completion because the caller's
    // has already been handed over or called above; passing it here too could answer one seek
    // twice.
    VNKPlayer::seekToWithContentTypeCompletionHandler(seconds, contentType, nullptr);
}

// A connection that does not override this command refuses it through the same completion, so
// callers handle a missing connection and an unable one alike.
void VNKRemotePlayer::setAudioBitrateWithContentTypeCompletionHandler(int64_t bitrate, int64_t contentType, Completion completion) {
    if (auto c = playerConnection())
        c->setAudioBitrateWithContentType(bitrate, contentType, std::move(completion));
    else if (completion)
        completion(notConnectedError());
}

// Nothing is stored locally: volumeWithContentType goes on giving the old level until the device
// reports the new one. Nobody is told if the device refuses or is not connected.
void VNKRemotePlayer::setVolumeWithContentType(uint64_t volume, int64_t contentType) {
    if (auto c = playerConnection()) c->setVolumeWithContentType(volume, contentType, nullptr);
}

// The local queue takes the mode at once, connected or not, and does not wait for the device to
// accept it.
void VNKRemotePlayer::setRepeatWithContentType(int64_t repeat, int64_t contentType) {
    if (auto c = playerConnection()) c->setRepeatWithContentType(repeat, contentType, nullptr);
    if (auto queue = playQueueWithContentType(contentType)) queue->setRepeat(repeat);
}

void VNKRemotePlayer::setShuffleWithContentType(bool shuffle, int64_t contentType) {
    if (auto c = playerConnection()) c->setShuffleWithContentType(shuffle, contentType, nullptr);
    // The flag changes in the local queue with the server notification turned off, as the command
    // for the change goes to the device above.
    if (auto queue = playQueueWithContentType(contentType)) queue->setShuffleNotifyingServer(shuffle, false);
}

// Playing here includes paused and buffering, in any content type, so a paused film also blocks
// details. Without a connection the state is Unknown, the check passes and the caller gets the
// not-connected error instead.
void VNKRemotePlayer::showDetailsForMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) {
    // Details would cover what the player plays: nothing is sent, and the caller hears why.
    if (isPlayingAnyContentType()) {
        if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is playing"));
        return;
    }
    if (auto c = playerConnection())
        c->showDetailsForMetadata(metadata, std::move(completion));
    else if (completion)
        completion(notConnectedError());
}

void VNKRemotePlayer::setVideoEncodingQualityWithContentTypeCompletionHandler(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                                              int64_t contentType, Completion completion) {
    auto c = playerConnection();
    // The question must come first. The default setVideoEncodingQualityWithContentType completes
    // without an error and changes nothing, so asking it directly would report success for a
    // connection that cannot do it.
    if (c && c->canChangeVideoEncodingQualityWithContentType(contentType))
        return c->setVideoEncodingQualityWithContentType(quality, contentType, std::move(completion));
    if (!completion) return;
    // Only video has a quality to change: the others are done at once.
    if (contentType != 1) return completion(nullptr);
    // Reached for video only: with a connection the error says the quality cannot change, without
    // one that the player is not connected. Music and photos were answered with success above,
    // even when disconnected.
    completion(c ? VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player cannot change its video quality") : notConnectedError());
}

// Wraps a caller's completion so that a queue edit is followed by a reload on the device. The edit
// methods below pass the result to the base class, which makes the edit and then calls it.
VNKRemotePlayer::Completion VNKRemotePlayer::refreshingAfterEdit(int64_t contentType, Completion completion) {
    auto queue = playQueueWithContentType(contentType);
    // The ID is read while the arguments of the base call are built, before the edit starts. The
    // edit may change or empty the queue, and the device must still be told which one it was
    // playing. A queue without an ID gives an empty text.
    const std::string playQueueID = queue && queue->iden() ? *queue->iden() : std::string();
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    return [weak, contentType, playQueueID, completion](const ErrorPtr& editError) {
        auto self = weak.lock();
        // With the player gone there is nothing to send the reload through, so the caller gets an
        // error even if the edit itself went through.
        if (!self) {
            if (completion) completion(VNKPlayerError(VNKPlayerErrorCodeGeneric, "The player is not connected"));
            return;
        }
        // The device reloads the queue either way, but an edit the server refused did not happen,
        // whatever the reload says.
        self->refreshPlayQueueWithIDContentTypeCompletionHandler(playQueueID, contentType, [editError, completion](const ErrorPtr& error) {
            // Three outcomes: a refused edit gives the edit's error even if the reload worked, an
            // accepted edit with a failed reload gives the reload's error, and only when both
            // worked does the caller hear null.
            if (completion) completion(editError ? editError : error);
        });
    };
}

void VNKRemotePlayer::addPlayQueueMetadataPlayNextContentTypeCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, bool playNext,
                                                                               int64_t contentType, Completion completion) {
    VNKPlayer::addPlayQueueMetadataPlayNextContentTypeCompletionHandler(metadata, playNext, contentType,
                                                                        refreshingAfterEdit(contentType, std::move(completion)));
}

void VNKRemotePlayer::movePlayQueueMetadataAfterContentTypeCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                             const std::shared_ptr<VNKPlayQueueMetadata>& after,
                                                                             int64_t contentType, Completion completion) {
    VNKPlayer::movePlayQueueMetadataAfterContentTypeCompletionHandler(item, after, contentType,
                                                                      refreshingAfterEdit(contentType, std::move(completion)));
}

void VNKRemotePlayer::removePlayQueueMetadataContentTypeWithCompletionHandler(const std::shared_ptr<VNKPlayQueueMetadata>& item,
                                                                              int64_t contentType, Completion completion) {
    VNKPlayer::removePlayQueueMetadataContentTypeWithCompletionHandler(item, contentType,
                                                                       refreshingAfterEdit(contentType, std::move(completion)));
}

// The device is asked to reload the queue by the ID it had before clearing, which
// refreshingAfterEdit has captured by the time the base class runs.
void VNKRemotePlayer::clearPlayQueueWithContentTypeCompletionHandler(int64_t contentType, Completion completion) {
    VNKPlayer::clearPlayQueueWithContentTypeCompletionHandler(contentType, refreshingAfterEdit(contentType, std::move(completion)));
}

bool VNKRemotePlayer::canChangeVideoEncodingQualityWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c && c->canChangeVideoEncodingQualityWithContentType(contentType);
}

std::vector<std::shared_ptr<VNKMediaEncodingQuality>> VNKRemotePlayer::availableVideoEncodingQualitiesWithContentType(
    int64_t contentType) const {
    auto c = playerConnection();
    // A connection that cannot change the quality offers no choices, so a list is not shown for a
    // command that would be refused.
    if (!c || !c->canChangeVideoEncodingQualityWithContentType(contentType)) return {};
    auto queue = playQueueWithContentType(contentType);
    auto source = queue ? queue->contentSource() : nullptr;
    // The choices may depend on the server the media comes from. That is null when there is no
    // queue or the queue has no source.
    return c->availableVideoEncodingQualitiesWithContentTypeInServer(contentType, source ? source->server() : nullptr);
}

// Null when disconnected and also for connections that keep the default answer. The bit rate and
// resolution below then come out as 0 and as nothing.
std::shared_ptr<VNKMediaEncodingQuality> VNKRemotePlayer::selectedVideoEncodingQualityWithContentType(int64_t contentType) const {
    auto c = playerConnection();
    return c ? c->currentVideoEncodingQualityWithContentType(contentType) : nullptr;
}

// This is the route to the device that the current item comes from, not the route to the player.
// Without a queue, an item or a device it is Unknown.
VNKConnectionRoute VNKRemotePlayer::currentConnectionRouteWithContentType(int64_t contentType) const {
    auto queue = playQueueWithContentType(contentType);
    auto item = queue ? queue->currentObject() : nullptr;
    auto device = item ? item->device() : nullptr;
    return device ? device->connectionRoute() : VNKConnectionRoute::Unknown;
}

int64_t VNKRemotePlayer::currentBitrateWithContentType(int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return 0;
    // The cast gives null both for no quality at all and for one that is not a video quality, so
    // the single check below covers both.
    auto quality = std::dynamic_pointer_cast<VNKVideoEncodingQuality>(selectedVideoEncodingQualityWithContentType(contentType));
    return quality ? int64_t(quality->maxBitRate()) : 0;
}

// Built from the same selected quality as the bit rate above, so the two describe one setting.
// Other content types, and video without a known quality, have no description.
std::optional<std::string> VNKRemotePlayer::currentResolutionDescriptionWithContentType(int64_t contentType) const {
    if (contentType != VNKContentTypeVideo) return std::nullopt;
    auto quality = std::dynamic_pointer_cast<VNKVideoEncodingQuality>(selectedVideoEncodingQualityWithContentType(contentType));
    if (!quality) return std::nullopt;
    return VNKVideoEncodingQuality::descriptionForResolutionSizeBitRate(quality->resolution(), 0);
}

VNKPlayerKind VNKRemotePlayer::playerKind() const {
    // Connections of this kind are made only for receivers found on the cast network.
    auto connection = activeConnection();
    // Follows the connection active now, so the answer can change when the player reconnects
    // another way. A connection without a descriptor is left to the base class, as is having no
    // connection.
    if (connection && connection->descriptor() && connection->descriptor()->kind() == VNKConnectionKind::GoogleCast)
        return VNKPlayerKind::Cast;
    return VNKPlayer::playerKind();
}

// Stands in for an item the device plays but nobody can describe. Any content type other than 3
// and 2 becomes a movie, so the result is never null and always has a type.
std::shared_ptr<VNKMetadata> VNKRemotePlayer::artificialMetadataWithContentType(int64_t contentType) {
    auto item = VNKMetadata::create();
    if (contentType == 3) {
        item->setElementName("Photo");
        item->setType(VNKMetadataType::Photo);
    } else if (contentType == 2) {
        item->setElementName("Track");
        item->setType(VNKMetadataType::Track);
    } else {
        item->setElementName("Video");
        item->setType(VNKMetadataType::Movie);
    }
    item->key = "/library/metadata/unknown";
    std::string title = VNKLocalizedString("Unknown", "Unknown placeholder for titles of made-up items");
    // A translation may be missing and come back empty; the plain English word then keeps the
    // title from being blank.
    item->setTitle(title.empty() ? std::string("Unknown") : title);
    return item;
}

// MARK: Following the connection

void VNKRemotePlayer::playerConnectionDidBeginPlayingWithContentType(int64_t contentType) { willStartPlayingContentWithType(contentType); }

void VNKRemotePlayer::playerConnectionStateDidChangeWithContentType(int64_t contentType) {
    // The change is passed on first, for whatever state it is. Only a stop goes on to the lines
    // below, and the state is read from the connection again because the report carries only the
    // content type.
    stateDidChangeWithContentType(contentType);
    if (stateWithContentType(contentType) != VNKPlayerState::Stopped) return;
    auto queue = playQueueWithContentType(contentType);
    std::shared_ptr<VNKMetadata> item = queue ? queue->currentObject() : nullptr;
    // The stop reason is derived from the item's view state: a viewed item counts as completed,
    // anything else, including no item at all, as merely stopped.
    const bool watched = item && item->viewState() == VNKViewState::Viewed;
    didStopPlayingWithContentTypeReasonContinuing(item, contentType,
                                                  watched ? VNKPlaybackStopReason::Completed : VNKPlaybackStopReason::Stopped, false);
}

// Puts an item into the local queue without loading a server queue, then announces it. The
// container may be null, as it is when falling back, and without a queue for the content type only
// the announcement is made.
void VNKRemotePlayer::playVirtually(int64_t contentType, const std::shared_ptr<VNKContainer>& container,
                                    const std::shared_ptr<VNKMetadata>& item) {
    if (auto queue = playQueueWithContentType(contentType)) {
        queue->populateVirtuallyWithContainerMetadata(container, item);
        // The queue holds its own copy of the item; it must still say where the item came from.
        if (auto entry = queue->currentObject(); entry && item && item->isFromInaccessibleDevice()) entry->fromInaccessibleDevice = true;
    }
    didStartPlayingWithContentType(item, contentType);
}

void VNKRemotePlayer::playerConnectionMetadataDidChange(int64_t contentType, const std::shared_ptr<VNKServer>& device,
                                                        const std::string& key, const std::string& containerKey) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "/library/metadata/9/children" is loaded as the container, while "/playQueues/5" or an empty
    // container key makes the item's own key the path.
    const bool useContainer = !containerKey.empty() && containerKey.rfind("/playQueues/", 0) != 0;
    const std::string path = useContainer ? containerKey : key;
    // Taken before the first way out, so that this report outdates loads still running for the
    // same content type even if it ends in the fallback, which reads the same number again.
    const uint64_t report = nextItemReport(contentType);
    auto source = defaultContentSourceOf(device);
    if (!source) return fallBackToVirtualPlayQueueWithContentType(contentType, device);
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "GET", path, nullptr, nullptr,
        [weak, contentType, device, key, report](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                                 const ErrorPtr& error) {
            auto self = weak.lock();
            // Answers can arrive out of order. If the device has moved on to another item since,
            // this one is dropped without a fallback, which would otherwise overwrite the newer
            // item.
            if (!self || !self->isLatestItemReport(contentType, report)) return;
            if (error || !container) return self->fallBackToVirtualPlayQueueWithContentType(contentType, device);
            std::shared_ptr<VNKMetadata> chosen;
            for (const auto& model : container->metadata()) {
                auto item = std::dynamic_pointer_cast<VNKMetadata>(model);
                if (!item) continue;
                // The first usable item is kept as a substitute in case no key matches. With items
                // A, B and C and the key of B, A is chosen first, then B replaces it and the loop
                // ends; with an unknown key, A stays.
                if (!chosen) chosen = item;
                // An item's key is optional, so the wanted one is wrapped for the comparison: an
                // item without a key never matches, not even an empty wanted key.
                if (item->key == std::optional<std::string>(key)) {
                    chosen = item;
                    break;
                }
            }
            if (!chosen) return self->fallBackToVirtualPlayQueueWithContentType(contentType, device);
            // The whole container goes along, not just the chosen item, so the virtual queue can
            // be filled from the item's neighbours too.
            self->playVirtually(contentType, container, chosen);
        });
}

void VNKRemotePlayer::playerConnectionCurrentObjectDidChangeWithPlayQueueItemID(int64_t contentType,
                                                                                const std::shared_ptr<VNKServer>& device,
                                                                                const std::string& playQueueID,
                                                                                const std::string& playQueueItemID) {
    // Numbered before the checks below for the same reason as in
    // playerConnectionMetadataDidChange: older loads lose their say even when this report falls
    // back.
    const uint64_t report = nextItemReport(contentType);
    auto queue = playQueueWithContentType(contentType);
    auto source = defaultContentSourceOf(device);
    if (!queue || !source) return fallBackToVirtualPlayQueueWithContentType(contentType, device);
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    // The completion holds the queue strongly, since it reads the loaded content from it, but the
    // player only weakly.
    queue->loadWithContentSourceIdentifier(source, playQueueID,
                                           [weak, queue, contentType, device, playQueueItemID, report](const auto&, const ErrorPtr& error) {
                                               auto self = weak.lock();
                                               if (!self || !self->isLatestItemReport(contentType, report)) return;
                                               if (error) return self->fallBackToVirtualPlayQueueWithContentType(contentType, device);
                                               auto item = queue->metadataWithPlayQueueItemID(playQueueItemID);
                                               // The queue loaded but does not contain the reported
                                               // entry: the current object stays as it was and no
                                               // start is announced.
                                               if (!item) return;
                                               // The queue must point to the item before the start
                                               // is announced, because listeners and the getters
                                               // above find the playing item through the queue's
                                               // current object.
                                               queue->setCurrentObject(item);
                                               self->didStartPlayingWithContentType(item, contentType);
                                           });
}

void VNKRemotePlayer::playerConnectionCurrentObjectDidChangeWithMetadataKey(int64_t contentType, const std::shared_ptr<VNKServer>& device,
                                                                            const std::string& playQueueID, const std::string& key) {
    const uint64_t report = nextItemReport(contentType);
    auto queue = playQueueWithContentType(contentType);
    auto source = defaultContentSourceOf(device);
    if (!queue || !source) return fallBackToVirtualPlayQueueWithContentType(contentType, device);
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    queue->loadWithContentSourceIdentifier(source, playQueueID,
                                           [weak, queue, contentType, device, key, report](const auto&, const ErrorPtr& error) {
                                               auto self = weak.lock();
                                               if (!self || !self->isLatestItemReport(contentType, report)) return;
                                               if (error) return self->fallBackToVirtualPlayQueueWithContentType(contentType, device);
                                               // Works like the method above but has only the
                                               // item's key to go by. A queue can hold the same
                                               // item twice; the first entry with the key then
                                               // becomes current, whereas a queue item ID names one
                                               // exact entry.
                                               for (const auto& item : queue->content()) {
                                                   if (!item || item->key != std::optional<std::string>(key)) continue;
                                                   queue->setCurrentObject(item);
                                                   self->didStartPlayingWithContentType(item, contentType);
                                                   return;
                                               }
                                           });
}

void VNKRemotePlayer::playerConnectionPlayQueueDidChange(int64_t contentType, const std::shared_ptr<VNKServer>& device,
                                                         const std::string& playQueueID, int64_t repeat, bool shuffle) {
    auto queue = playQueueWithContentType(contentType);
    if (queue) {
        // Both modes come from the device, so the local queue takes them without notifying the
        // server. They are set before the source is checked and so apply even if the queue cannot
        // be loaded.
        queue->setRepeatNotifyingServer(repeat, false);
        queue->setShuffleNotifyingServer(shuffle, false);
    }
    auto source = defaultContentSourceOf(device);
    if (!queue || !source) return fallBackToVirtualPlayQueueWithContentType(contentType, device);
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    // No report number is taken, as this load picks no current item: an item report still under
    // way stays the latest and can finish. Success needs no further step here; only an error leads
    // to the fallback.
    queue->loadWithContentSourceIdentifier(source, playQueueID, [weak, contentType, device](const auto&, const ErrorPtr& error) {
        auto self = weak.lock();
        if (self && error) self->fallBackToVirtualPlayQueueWithContentType(contentType, device);
    });
}

// The last resort when the server's data is out of reach: the device is asked what it plays, and
// if it cannot say, a made-up item is used. Either way something is shown as playing.
void VNKRemotePlayer::fallBackToVirtualPlayQueueWithContentType(int64_t contentType, const std::shared_ptr<VNKServer>& device) {
    auto connection = playerConnection();
    std::weak_ptr<VNKRemotePlayer> weak = selfRemotePlayer();
    // The lambda keeps the report number current at this moment, so a slow poll cannot replace an
    // item reported later. The lookup creates a zero entry for a content type without reports,
    // which isLatestItemReport counts as the same as no entry.
    auto fill = [weak, contentType, device, report = itemReports_[contentType]](std::shared_ptr<VNKMetadata> item) {
        auto self = weak.lock();
        if (!self || !self->isLatestItemReport(contentType, report)) return;
        if (!item) item = artificialMetadataWithContentType(contentType);
        // Set before playVirtually, which reads this mark and copies it to the queue's own entry.
        item->fromInaccessibleDevice = true;
        // The item alone, not inside a container: the virtual queue keeps only the playable
        // items of a container, and neither a polled nor a made-up item has media to play.
        if (auto source = defaultContentSourceOf(device)) item->setContentSource(source);
        self->playVirtually(contentType, nullptr, item);
    };
    // Without a connection there is nobody to poll, so the made-up item is filled in before this
    // returns.
    if (!connection) return fill(nullptr);
    // An item that arrives together with an error is discarded in favour of the made-up one. A
    // null item without an error ends the same way, inside fill.
    connection->pollMetadataWithContentType(
        contentType, [fill](const std::shared_ptr<VNKMetadata>& item, const ErrorPtr& error) { fill(error ? nullptr : item); });
}

bool VNKRemotePlayer::isLatestItemReport(int64_t contentType, uint64_t report) const {
    auto found = itemReports_.find(contentType);
    // A content type without an entry counts as report 0. With 4 stored, an answer carrying 3 is
    // outdated and one carrying 4 is accepted.
    return (found == itemReports_.end() ? 0 : found->second) == report;
}

// The device has made this change already, so only the local copy follows and the server is not
// notified. The shuffle report below works the same way.
void VNKRemotePlayer::playerConnectionRepeatDidChange(int64_t repeat, int64_t contentType) {
    if (auto queue = playQueueWithContentType(contentType)) queue->setRepeatNotifyingServer(repeat, false);
}

void VNKRemotePlayer::playerConnectionShuffleDidChange(bool shuffle, int64_t contentType) {
    if (auto queue = playQueueWithContentType(contentType)) queue->setShuffleNotifyingServer(shuffle, false);
}

void VNKRemotePlayer::playerConnectionProgressDidChangeWithContentType(int64_t contentType) {
    auto queue = playQueueWithContentType(contentType);
    // The item's offset is updated before the progress is announced, so a listener that reads the
    // item sees the new position and not the previous one.
    if (auto item = queue ? queue->currentObject() : nullptr) item->setViewOffset(progressWithContentType(contentType));
    progressDidChangeWithContentType(contentType);
}

void VNKRemotePlayer::playerConnectionDidChangeToTimelineLocation(int64_t location) { didChangeToTimelineLocation(location); }
void VNKRemotePlayer::playerConnectionVolumeDidChangeWithContentType(int64_t contentType) { volumeDidChangeWithContentType(contentType); }
void VNKRemotePlayer::playerConnectionStreamsDidChangeWithContentType(int64_t contentType) { streamsDidChangeWithContentType(contentType); }

// Load failures go to the general player delegate, while lost connections, server lookups and the
// web server port go to the remote player delegate.
void VNKRemotePlayer::playerConnectionDidFailToLoadMediaWithError(const ErrorPtr& error, int64_t contentType) {
    if (auto d = delegate()) d->playerDidFailToLoadMetadataWithErrorContentType(*this, error, contentType);
}

std::shared_ptr<VNKPlayQueue> VNKRemotePlayer::playerConnectionPlayQueueWithContentType(int64_t contentType) {
    return playQueueWithContentType(contentType);
}

// The completion is answered on both paths: with null here when there is no delegate, otherwise by
// the delegate, which takes it over and has to call it.
void VNKRemotePlayer::playerConnectionServerForTimeline(const VNKRemoteTimeline& timeline, ServerCompletion completion) {
    auto d = remotePlayerDelegate();
    if (!d) {
        if (completion) completion(nullptr);
        return;
    }
    d->remotePlayerServerForTimelineCompletionHandler(*this, timeline, std::move(completion));
}

std::optional<int64_t> VNKRemotePlayer::webServerPortForTimelineRequests() {
    auto d = remotePlayerDelegate();
    return d ? d->webServerPortForVornTimelineRequestsWithRemotePlayer(*this) : std::nullopt;
}

// Only passes the news on. The local queues keep their content, while the state getters fall back
// to their empty answers once no connection is active.
void VNKRemotePlayer::connectionDidDisconnectWithError(const ErrorPtr& error) {
    if (auto d = remotePlayerDelegate()) d->remotePlayerDidDisconnectWithError(*this, error);
}

void VNKRemotePlayer::playerConnectionWantsToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server,
                                                                        std::function<void(int64_t)> responseHandler) {
    // The base class answers with a yes or no and the connection expects a number: allowed becomes
    // 1, refused 0.
    VNKPlayer::playerConnectionWantsToDowngradeSecurityForServerWithResponseHandler(server, [responseHandler](bool allowed) {
        if (responseHandler) responseHandler(allowed ? 1 : 0);
    });
}

void VNKRemotePlayer::playerConnectionIsUnableToDowngradeSecurityForServer(const std::shared_ptr<VNKServer>& server) {
    VNKPlayer::playerConnectionIsUnableToDowngradeSecurityForServer(server);
}

// MARK: VNKRemotePlayerComponents

std::shared_ptr<VNKDeviceBase> VNKRemotePlayerComponents::remotePlayerWithDescriptor(
    std::shared_ptr<VNKAccountController> accountController, const std::shared_ptr<VNKConnectionManagerProvider>& connectionManagerProvider,
    VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
    std::shared_ptr<VNKPlayRequestEvaluatorFactory> evaluatorFactory) {
    return VNKRemotePlayer::create(std::move(accountController), connectionManagerProvider, std::move(descriptor), std::move(info),
                                   std::move(playQueueGroup), std::move(evaluatorFactory));
}

VNKConnectionPtr VNKRemotePlayerComponents::vornPlayerConnection(
    const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
    std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::weak_ptr<VNKConnectionDevice> device,
    VNKConnectionDescriptorPtr descriptor) {
    // The weak pointer must be locked before it is moved into the connection below; afterwards it
    // would be empty and the owner never found. The owner is also null if the device is gone or is
    // not a VNKRemotePlayer.
    auto owner = std::dynamic_pointer_cast<VNKRemotePlayer>(device.lock());
    auto connection = VNKVornPlayerConnection::create(sessionManagerProvider, std::move(reachabilityManager), remoteTimelineManager(),
                                                      std::move(device), std::move(descriptor));
    // Makes the player the receiver of the connection's reports. Without an owner the connection
    // is still returned, but no delegate is set on it here.
    if (connection && owner) connection->setVornDelegate(std::static_pointer_cast<VNKVornPlayerConnectionDelegate>(owner));
    return connection;
}

// A new manager on each call, so each connection follows its own device and no timeline state
// carries over from an earlier connection.
std::shared_ptr<VNKRemoteTimelineManager> VNKRemotePlayerComponents::remoteTimelineManager() {
    return vn::make<VNKRemoteTimelineManager>();
}
