/*
 * Turns the state of one player into the dictionary the system shows as now playing, and clears it
 * when neither music nor video is active. The player's notifications lead to one update routine,
 * either directly or through a delayed run-loop call, and it builds the dictionary anew each time.
 * Building it also settles the artwork, which may start an image request; when the image arrives,
 * the update runs again and includes it. The remembered image URL and server identifier decide
 * both whether a request is needed and whether its answer is still wanted. The manager must be
 * owned by a shared_ptr before init runs, because its callbacks take weak references from it.
 */
#include "kit/playback/system/VNKNowPlayingManager.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/images/VNKContentSourceImages.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

using platform::av::MediaItemArtwork;
using platform::av::NowPlayingInfoCenter;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Scheduling and cancelling must use the same name, or an update could not remove the delayed ones
// still waiting.
const std::string kDelayedUpdateName = "VNKNowPlayingManager.updateNowPlayingInfo";

// Stands for "settled, but no picture", as opposed to a null artwork, which means an image is
// still on its way.
std::shared_ptr<MediaItemArtwork> emptyArtwork() { return std::make_shared<MediaItemArtwork>(); }

}  // namespace

VNKNowPlayingManager::VNKNowPlayingManager(std::shared_ptr<VNKAirPlayManager> airPlayManager, std::shared_ptr<VNKPlayer> player)
    : airPlayManager_(std::move(airPlayManager)), player_(std::move(player)) {}

void VNKNowPlayingManager::init() {
    Object::init();
    // Without a player nothing is observed, and an explicit update just clears the system's
    // information.
    if (!player_) return;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // The callbacks hold the manager weakly, so that its own stored observers do not keep it
    // alive.
    std::weak_ptr<VNKNowPlayingManager> weak = std::static_pointer_cast<VNKNowPlayingManager>(shared_from_this());
    for (const auto& name : {VNKPlayerDidStartPlaying, VNKPlayerDidStopPlaying, VNKPlayerStateDidChange}) {
        // Passing the player as the sender keeps notifications of other players out.
        observers_.push_back(center->addObserver(name, player_.get(), [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->updateNowPlayingInfo();
        }));
    }
    observers_.push_back(center->addObserver(VNKPlayerProgressDidChange, player_.get(), [weak](const platform::foundation::Notification&) {
        if (auto self = weak.lock()) self->debouncedUpdateNowPlayingInfo();
    }));
}

bool VNKNowPlayingManager::isPlayingWithContentType(int64_t contentType) const {
    if (!player_) return false;
    auto state = player_->stateWithContentType(contentType);
    // Paused counts as playing here, so a paused item keeps its entry, with rate 0, until the
    // player leaves these states.
    return state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering;
}

// Each progress change adds a delayed update and the first one to fire cancels the rest, so a
// steady stream of progress gives one update every three seconds, not none.
void VNKNowPlayingManager::debouncedUpdateNowPlayingInfo() {
    std::weak_ptr<VNKNowPlayingManager> weak = std::static_pointer_cast<VNKNowPlayingManager>(shared_from_this());
    // With progress at 0, 1 and 2 seconds, updates are due at 3, 4 and 5. The one at 3 runs and
    // cancels the other two, and the next progress after it starts a new wait.
    platform::dispatch::RunLoop::current().performAfterDelay(shared_from_this(), kDelayedUpdateName, kProgressUpdateDelay, [weak] {
        if (auto self = weak.lock()) self->updateNowPlayingInfo();
    });
}

void VNKNowPlayingManager::updateNowPlayingInfo() {
    // This update covers whatever the waiting ones would have written. The cancel works on the
    // current run loop, so it has to run on the thread that scheduled them.
    platform::dispatch::RunLoop::current().cancelPerforms(static_cast<const platform::runtime::Object*>(this), kDelayedUpdateName);
    int64_t contentType = VNKContentTypeUnknown;
    // Audio is asked first, so paused music wins over a playing video.
    if (isPlayingWithContentType(VNKContentTypeAudio))
        contentType = VNKContentTypeAudio;
    else if (isPlayingWithContentType(VNKContentTypeVideo))
        contentType = VNKContentTypeVideo;
    std::optional<Dictionary> info;
    if (contentType != VNKContentTypeUnknown) info = nowPlayingInfoForContentType(contentType);
    // An empty value is passed on as well: it removes the entry of an item that has stopped.
    NowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(std::move(info));
}

std::optional<Dictionary> VNKNowPlayingManager::nowPlayingInfoForContentType(int64_t contentType) {
    if (contentType == VNKContentTypeUnknown || !player_) return std::nullopt;
    auto queue = player_->playQueueWithContentType(contentType);
    auto item = queue ? queue->currentObject() : nullptr;
    // An active player can still lack a queue or a current item; the caller then clears the
    // information.
    if (!item) return std::nullopt;

    namespace av = platform::av;
    Dictionary info;
    info.setObjectForKey(Value(VNKTitleForDisplay(item->title())), av::MediaItemPropertyTitle);
    if (auto album = item->parentTitle()) info.setObjectForKey(Value(*album), av::MediaItemPropertyAlbumTitle);
    // The item's own original title takes precedence over its grandparent's title. With neither,
    // the artist key is left out.
    if (item->originalTitle)
        info.setObjectForKey(Value(*item->originalTitle), av::MediaItemPropertyArtist);
    else if (auto artist = item->grandparentTitle())
        info.setObjectForKey(Value(*artist), av::MediaItemPropertyArtist);
    // An item the user took out of a queue built on the device plays on without a place in it.
    const int64_t index = queue->currentIndex();
    int64_t count = queue->totalCount();
    if (index != platform::NotFound) {
        // The queue counts from zero, so the first item is shown as track 1.
        info.setObjectForKey(Value(index + 1), av::MediaItemPropertyAlbumTrackNumber);
        info.setObjectForKey(Value(index + 1), av::NowPlayingInfoPropertyPlaybackQueueIndex);
    }
    info.setObjectForKey(Value(count), av::MediaItemPropertyAlbumTrackCount);
    info.setObjectForKey(Value(count), av::NowPlayingInfoPropertyPlaybackQueueCount);
    info.setObjectForKey(Value(player_->progressWithContentType(contentType)), av::NowPlayingInfoPropertyElapsedPlaybackTime);
    info.setObjectForKey(Value(player_->durationWithContentType(contentType)), av::MediaItemPropertyPlaybackDuration);
    auto state = player_->stateWithContentType(contentType);
    // The system moves the elapsed time forward itself at this rate between updates, so a paused
    // item needs 0 or its clock would run on. Buffering counts as running.
    double rate = (state == VNKPlayerState::Playing || state == VNKPlayerState::Buffering) ? 1.0 : 0.0;
    info.setObjectForKey(Value(rate), av::NowPlayingInfoPropertyPlaybackRate);

    // This has to come before artwork_ is read, as it may replace or clear it. During a fetch the
    // artwork key is left out, and the arriving image triggers another update.
    updateArtworkForMetadata(item);
    if (artwork_) info.setObjectForKey(Value(std::static_pointer_cast<platform::runtime::Object>(artwork_)), av::MediaItemPropertyArtwork);
    return info;
}

void VNKNowPlayingManager::updateArtworkForMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    std::optional<std::string> url;
    auto container = std::dynamic_pointer_cast<VNKContainer>(metadata->container());
    // The path is relative to the container, so an item without one has no usable image URL even
    // if it names a path.
    if (auto path = artworkURLStringForMetadata(*metadata); path && container) {
        auto absolute = container->URLStringWithRelativePath(*path);
        if (!absolute.empty()) url = absolute;
    }
    // The URL is the server's own path, and two servers number their items alike: the image is
    // the same one only on the same server.
    std::optional<std::string> server;
    if (container)
        if (auto device = container->device()) server = device->identifier();
    // Progress updates for the same item end here, so they start no further requests, whether the
    // first is still running, has delivered or has failed. An item without a URL does not take
    // this exit and gets the empty artwork below.
    if (url && url == lastImageURLString_ && server == lastImageServer_) return;
    // The old picture goes first, so that the new item is not shown with it. URL and server must
    // be stored before the request starts, since its callback compares against them.
    artwork_ = nullptr;
    lastImageURLString_ = url;
    lastImageServer_ = server;
    if (!url) {
        artwork_ = emptyArtwork();
        return;
    }
    auto source = metadata->contentSource();
    if (!source) {
        artwork_ = emptyArtwork();
        return;
    }
    std::weak_ptr<VNKNowPlayingManager> weak = std::static_pointer_cast<VNKNowPlayingManager>(shared_from_this());
    std::string requested = *url;
    auto options = VNKImageRequestOptions::defaultOptionsWithTranscodedSize({kArtworkSize, kArtworkSize});
    VNKContentSourceImageWithURLString(
        source, requested, options,
        [weak, requested, server](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>& image, const platform::ErrorPtr&) {
            // Decoded images arrive on a worker; the manager's state is the main thread's.
            platform::dispatch::DispatchQueue::main()->async([weak, requested, server, image] {
                auto self = weak.lock();
                // A later item's URL has taken over: this image is no longer wanted.
                if (!self || self->lastImageURLString_ != requested || self->lastImageServer_ != server) return;
                // A failed request arrives as a null image and becomes the empty artwork, which
                // ends the waiting state.
                self->artwork_ = image ? std::make_shared<MediaItemArtwork>(image) : emptyArtwork();
                // The renewed update finds URL and server unchanged, keeps the artwork just set
                // and starts no new request, so this does not loop.
                self->updateNowPlayingInfo();
            });
        });
}

std::optional<std::string> VNKNowPlayingManager::artworkURLStringForMetadata(const VNKMetadata& metadata) {
    std::vector<std::optional<std::string>> candidates;
    // The order depends on the kind of item: audio and other items try their own thumb first, an
    // episode its grandparent's. An episode that has just thumb and art set gets thumb.
    if (metadata.contentType() == VNKContentTypeAudio)
        candidates = {metadata.thumb, metadata.parentThumb(), metadata.grandparentThumb(), metadata.art, metadata.grandparentArt};
    else if (metadata.type() == VNKMetadataType::Episode)
        candidates = {metadata.grandparentThumb(), metadata.parentThumb(), metadata.thumb, metadata.grandparentArt, metadata.art};
    else
        candidates = {metadata.thumb, metadata.grandparentThumb(), metadata.parentThumb(), metadata.art, metadata.grandparentArt};
    // Being present is enough: the first candidate set is returned, without a look at its text.
    for (auto& candidate : candidates)
        if (candidate) return candidate;
    return std::nullopt;
}
