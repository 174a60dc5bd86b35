/*
 * Prepares a queue entry's platform item and carries news of its session and connection back up. A
 * request passes from the player item to its data source, which has the session settle its items
 * and then asks the provider for the platform item; the answer returns through nested completions.
 * Events run the other way, from session or route observer to data source, to player item, to that
 * item's delegate. Both classes register themselves as delegates in init, so init must have run
 * before events can arrive.
 */
#include "kit/playback/engines/VNKAudioDataSource.h"

#include "kit/model/VNKPart.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

// MARK: - Audio player item

std::shared_ptr<VNKAudioPlayerItem> VNKAudioPlayerItem::itemWithQueueItemIDAudioDataSource(std::string queueItemID,
                                                                                           VNKAudioDataSourcePtr dataSource) {
    return vn::make<VNKAudioPlayerItem>(std::move(queueItemID), std::move(dataSource));
}

// Registration waits for init because self() needs a shared_ptr that already owns the object. A
// source has one delegate, so a source handed to a second item reports only to that one from then
// on.
void VNKAudioPlayerItem::init() {
    Object::init();
    if (dataSource_) dataSource_->setDelegate(std::static_pointer_cast<VNKAudioDataSourceDelegate>(self()));
}

// May be called again while an earlier request is open; each caller still gets its own answer.
// Without a data source the completion runs before this method returns, with neither item nor
// error.
void VNKAudioPlayerItem::prepareForPlaybackWithCompletionHandler(VNKAudioDataSource::Completion completion) {
    preparing_ = true;
    if (!dataSource_) {
        preparing_ = false;
        if (completion) completion(nullptr, nullptr);
        return;
    }
    // The request keeps the item alive until it answers. Only the latest request's answer becomes
    // the item's platform item: an earlier one that lands late is not what the player plays.
    auto me = self();
    const uint64_t preparation = ++preparation_;
    dataSource_->requestAVPlayerItemWithCompletionHandler(
        [me, completion, preparation](const VNKAVPlayerItemPtr& item, const platform::ErrorPtr& error) {
            // With requests 1 and 2 open, answer 1 compares 1 with 2 and changes nothing, so
            // preparing_ stays true until answer 2 lands. A failed latest request stores null,
            // which makes prepared() false.
            if (preparation == me->preparation_) {
                me->preparing_ = false;
                me->avPlayerItem_ = item;
            }
            // Called after the fields are set, so the completion already sees the item's new
            // state.
            if (completion) completion(item, error);
        });
}

// Drops the platform item but keeps the data source, the queue identifier and the error counters.
void VNKAudioPlayerItem::invalidate() {
    preparing_ = false;
    avPlayerItem_ = nullptr;
    if (dataSource_) dataSource_->invalidate();
}

void VNKAudioPlayerItem::audioDataSourceSessionDidExpire(VNKAudioDataSource&) {
    // What the item holds is useless now; the player hears of it only afterwards.
    invalidate();
    if (auto delegate = this->delegate()) delegate->audioPlayerItemPlaybackSessionDidExpire(self());
}

// Unlike an expiry, a connection change or loss leaves the platform item in place; what to do with
// it is left to the delegate.
void VNKAudioPlayerItem::audioDataSourceActiveConnectionDidChange(VNKAudioDataSource&) {
    if (auto delegate = this->delegate()) delegate->audioPlayerItemActiveConnectionDidChange(self());
}

void VNKAudioPlayerItem::audioDataSourceDidLoseActiveConnection(VNKAudioDataSource&) {
    if (auto delegate = this->delegate()) delegate->audioPlayerItemDidLoseActiveConnection(self());
}

// For identifier 42 and a track titled Blue this gives "(42 - Blue)"; with no source or no title
// it gives "(42 - (null))".
std::string VNKAudioPlayerItem::description() const {
    return "(" + queueItemID_ + " - " + (dataSource_ ? dataSource_->description() : std::string("(null)")) + ")";
}

// MARK: - Server-backed data source

VNKVornAudioDataSource::VNKVornAudioDataSource(std::shared_ptr<VNKSyncedMetadataSource> syncEngine,
                                               std::shared_ptr<VNKAVPlayerItemProvider> avPlayerItemProvider,
                                               VNKPlaybackSessionPtr playbackSession,
                                               std::shared_ptr<VNKContainer> predefinedDecisionContainer, std::optional<double> startOffset)
    : session_(std::move(playbackSession)),
      decisionContainer_(std::move(predefinedDecisionContainer)),
      startOffset_(startOffset.value_or(0)),
      avPlayerItemProvider_(std::move(avPlayerItemProvider)),
      syncEngine_(std::move(syncEngine)) {}

void VNKVornAudioDataSource::init() {
    VNKAudioDataSource::init();
    if (session_) session_->setDelegate(std::static_pointer_cast<VNKPlaybackSessionDelegate>(self()));
}

VNKVornAudioDataSource::~VNKVornAudioDataSource() {
    // Ends the use of the session item (a transcode session is stopped with it).
    if (session_) session_->setCurrentItem(nullptr);
}

// Four outcomes reach the completion: no session gives null and null at once, a failed populate
// gives null and its error, nothing playable or no provider gives null and null, and otherwise the
// provider's answer is passed on. A caller must therefore accept a missing item without an error.
void VNKVornAudioDataSource::requestAVPlayerItemWithCompletionHandler(Completion completion) {
    if (!session_) {
        if (completion) completion(nullptr, nullptr);
        return;
    }
    // The request keeps the data source alive until it answers.
    auto me = self();
    session_->populateItemsWithPredefinedDecisionContainerCompletionHandler(
        decisionContainer_, [me, completion](const std::shared_ptr<VNKNetworkTask>&, const platform::ErrorPtr& error) {
            if (error) {
                if (completion) completion(nullptr, error);
                return;
            }
            const auto& items = me->session_->items();
            // A session that settled on nothing has nothing to play.
            VNKPlaybackSessionItemPtr first = items && !items->empty() ? items->front() : nullptr;
            // A track made again while its item is in use keeps it: set once more, its use would
            // end, and the server would stop the transcode the new platform item plays from.
            if (me->session_->currentItem() != first) me->session_->setCurrentItem(first);
            // Runs after each successful populate, even if there is nothing to play, so that the
            // observer follows the server the session has now. The cast is unchecked: the
            // session's server must really be a VNKServer.
            me->observeChangesInActiveConnectionOfServer(std::static_pointer_cast<VNKServer>(me->session_->server()));
            if (!first || !me->avPlayerItemProvider_) {
                if (completion) completion(nullptr, nullptr);
                return;
            }
            // The handler passes an error on only when there is no item, so a caller never
            // receives both.
            me->avPlayerItemProvider_->createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
                first, me->session_->playbackOptions(), me->startOffset_,
                [completion](const VNKAVPlayerItemPtr& item, const platform::ErrorPtr& refusal) {
                    // A refusal of the provider (a server that demands secure connections) says why.
                    if (completion) completion(item, item ? nullptr : refusal);
                });
        });
}

void VNKVornAudioDataSource::observeChangesInActiveConnectionOfServer(const std::shared_ptr<VNKServer>& server) {
    // The old observer is detached before it is released, because others may hold it through
    // serverRouteObserver() and it would go on reporting here.
    if (serverRouteObserver_) serverRouteObserver_->setDelegate({});
    serverRouteObserver_ = nullptr;
    if (!server) return;
    auto descriptor = server->descriptor();
    // An embedded server gets no observer, so no connection changes are reported for it. A server
    // without a descriptor is observed like an ordinary one.
    if (descriptor && descriptor->type() == VNKDeviceType::Embedded) return;
    serverRouteObserver_ = VNKPlaybackServerRouteObserver::initWithServer(server);
    serverRouteObserver_->setDelegate(std::static_pointer_cast<VNKPlaybackServerRouteObserverDelegate>(self()));
}

// Only the session is invalidated; the route observer stays, so connection changes can still be
// reported afterwards.
void VNKVornAudioDataSource::invalidate() {
    if (session_) session_->invalidate();
}

// Known only once the session has settled its items; until then, or when the first item has no
// part, 0 stands for unknown.
double VNKVornAudioDataSource::estimatedDuration() const {
    // The conditional yields a temporary optional, which the const reference keeps alive to the
    // end of the method.
    const auto& items = session_ ? session_->items() : std::nullopt;
    if (!items || items->empty() || !items->front() || !items->front()->part()) return 0;
    return items->front()->part()->duration;
}

void VNKVornAudioDataSource::playbackSessionCurrentSessionItemDidExpire(const std::shared_ptr<VNKPlaybackSession>&,
                                                                        const VNKPlaybackSessionItemPtr&) {
    VN_LOG_INFO("Playback session expired, invalidating URL…");
    // The invalidating is left to the listener: the player item calls its own invalidate, which
    // comes back to this source and from there to the session. With no delegate set, nothing is
    // invalidated.
    if (auto delegate = this->delegate()) delegate->audioDataSourceSessionDidExpire(*this);
}

void VNKVornAudioDataSource::playbackSessionDidChangeSelectedStream(const std::shared_ptr<VNKPlaybackSession>&) {
    VNK_ASSERT(false, "Cannot change streams in audio playback");
}

void VNKVornAudioDataSource::playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(
    const std::shared_ptr<VNKPlaybackServerRouteObserver>&, const std::shared_ptr<VNKServer>& server) {
    // Only a device that reads as Online counts as a change to reconnect over. Any other state,
    // connecting included, and a server that is null or not a VNKDeviceBase are reported as a lost
    // connection.
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(server);
    if (device && device->state() == VNKDeviceState::Online) {
        VN_LOG_INFO("Attempting to reconnect to the audio data source after an active connection change");
        if (auto delegate = this->delegate()) delegate->audioDataSourceActiveConnectionDidChange(*this);
        return;
    }
    VN_LOG_INFO("Connection to the audio data source was lost");
    if (auto delegate = this->delegate()) delegate->audioDataSourceDidLoseActiveConnection(*this);
}

std::string VNKVornAudioDataSource::description() const {
    auto metadata = session_ ? session_->metadata() : nullptr;
    return metadata && metadata->title() ? *metadata->title() : std::string("(null)");
}

// MARK: - Factory

VNKAudioDataSourcePtr VNKAudioDataSourceFactory::audioDataSourceWithPlaybackSessionPredefinedDecisionContainerStartOffset(
    const VNKPlaybackSessionPtr& session, const std::shared_ptr<VNKContainer>& decisionContainer, std::optional<double> startOffset) {
    // Each call makes a separate source, while the provider and sync engine are shared by all of
    // them. A missing start offset becomes 0 in the source's constructor.
    return vn::make<VNKVornAudioDataSource>(syncEngine_, avPlayerItemProvider_, session, decisionContainer, startOffset);
}
