#include "kit/playback/sessions/VNKPlaybackSession.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKCloud.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/HttpRedirects.h"

#include <cmath>
#include <map>
#include <utility>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

platform::ErrorPtr overtakenPopulationError() {
    return platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value("The playback session was populated again")}});
}

// Whether a request of `path` through `source` stays at the source's own origin: a path on it,
// which the source resolves there, or a full URL of that origin. A provider's answer names its
// feature keys, and a key can name any host in full.
bool requestStaysWithSource(const std::shared_ptr<VNKContentSource>& source, const std::string& path) {
    if (!source) return false;
    auto url = platform::foundation::URL::URLWithString(path);
    if ((path.starts_with("/") && !path.starts_with("//")) || (url && !url->scheme() && !url->host())) return true;
    if (auto base = source->baseURLString(); base && !base->empty()) {
        const auto origin = platform::runtime::urlOrigin(path);
        return !origin.empty() && origin == platform::runtime::urlOrigin(*base);
    }
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(source->server());
    auto connection = device ? std::dynamic_pointer_cast<VNKVornConnection>(device->activeConnection()) : nullptr;
    return url && url->scheme() && connection && connection->isRequestURLInsideBaseURL(*url);
}

}  // namespace

// MARK: Server manager role

std::shared_ptr<VNKContentSource> VNKServerManagerPlaybackServers::selectedContentSource() const {
    return serverManager_ ? serverManager_->selectedContentSource() : nullptr;
}

std::shared_ptr<VNKContentSource> VNKServerManagerPlaybackServers::localContentSource() const {
    auto local = serverManager_ ? std::dynamic_pointer_cast<VNKServerDevice>(serverManager_->localDevice()) : nullptr;
    return local ? local->defaultContentSource() : nullptr;
}

void VNKServerManagerPlaybackServers::findFallbackServerForTranscoding(
    std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) {
    if (!serverManager_) {
        if (completion) completion(nullptr);
        return;
    }
    serverManager_->findFallbackServerForTranscoding(
        [completion](const VNKServerManager::ServerPtr& server) { completion ? completion(server) : void(); });
}

// MARK: Session

std::shared_ptr<VNKPlaybackSession> VNKPlaybackSession::initWithMetadata(
    std::shared_ptr<VNKPlayQueueMetadata> metadata, std::shared_ptr<VNKContainer> container,
    std::shared_ptr<VNKPlaybackSessionServers> serverManager, std::shared_ptr<VNKPlaybackOptions> playbackOptions,
    std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions, double startOffset, SettingReader appSettings,
    std::shared_ptr<VNKSyncedMetadataSource> syncEngine, std::string preferSyncedContentSettingKey, VNKUUIDSource uuidSource) {
    auto session = vn::make<VNKPlaybackSession>();
    if (!container && metadata) container = std::dynamic_pointer_cast<VNKContainer>(metadata->container());
    session->metadata_ = std::move(metadata);
    session->container_ = std::move(container);
    session->serverManager_ = std::move(serverManager);
    session->playbackOptions_ = std::move(playbackOptions);
    session->mediaSelectionOptions_ = std::move(mediaSelectionOptions);
    session->startOffset_ = startOffset;
    session->appSettings_ = std::move(appSettings);
    session->syncEngine_ = std::move(syncEngine);
    session->preferSyncedContentSettingKey_ = std::move(preferSyncedContentSettingKey);
    session->uuidSource_ = uuidSource ? std::move(uuidSource) : VNKDefaultUUIDSource();
    return session;
}

VNKPlaybackSession::~VNKPlaybackSession() {
    // A running transcode session is stopped with the session.
    if (currentItem_) {
        currentItem_->setDelegate({});
        currentItem_->endItemUsage();
    }
}

std::shared_ptr<VNKContentSource> VNKPlaybackSession::contentSource() const {
    if (contentSource_) return contentSource_;
    return metadata_ ? metadata_->playbackContentSource() : nullptr;
}

int64_t VNKPlaybackSession::contentType() const { return metadata_ ? metadata_->contentType() : VNKContentTypeUnknown; }

std::shared_ptr<VNKServerDevice> VNKPlaybackSession::server() const {
    auto source = contentSource();
    return source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
}

bool VNKPlaybackSession::isEligibleForTranscoding() const { return metadata_ && metadata_->key.has_value(); }

bool VNKPlaybackSession::supportsDecision() const {
    auto source = contentSource();
    if (!source) return false;
    if (contentType() == VNKContentTypeVideo) return source->supportsFeature(VNKContentSourceFeatureVideoDecision);
    if (contentType() == VNKContentTypeAudio) return source->supportsFeature(VNKContentSourceFeatureMusicDecision);
    return false;
}

bool VNKPlaybackSession::supportsTranscoding() const {
    auto source = contentSource();
    if (!source) return false;
    if (contentType() == VNKContentTypeVideo) return source->supportsFeature(VNKContentSourceFeatureVideoTranscoding);
    if (contentType() == VNKContentTypeAudio) return source->supportsFeature(VNKContentSourceFeatureMusicTranscoding);
    return false;
}

std::shared_ptr<VNKMedia> VNKPlaybackSession::originalMedia() const {
    if (!media_ || !metadata_) return nullptr;
    for (const auto& media : metadata_->medias())
        if (media->iden == media_->iden) return media;
    return nullptr;
}

bool VNKPlaybackSession::willUseSyncedContent() const {
    if (!metadata_ || !syncEngine_ || !appSettings_ || !appSettings_(preferSyncedContentSettingKey_)) return false;
    if (!syncEngine_->hasSyncedMetadata(*metadata_)) return false;
    // An explicitly chosen version is never replaced by the synced copy.
    return !(mediaSelectionOptions_ && mediaSelectionOptions_->mediaPreference() == VNKMediaPreferenceIndex);
}

void VNKPlaybackSession::setMedia(std::shared_ptr<VNKMedia> media) {
    willChangeValueForKey("items");
    media_ = std::move(media);
    rebuildItemsMarkingDirectPlay(false);
    didChangeValueForKey("items");
}

void VNKPlaybackSession::rebuildItemsMarkingDirectPlay(bool markDirectPlay) {
    if (!media_) {
        items_.reset();
        return;
    }
    std::vector<VNKPlaybackSessionItemPtr> items;
    double offset = 0;
    std::weak_ptr<VNKPlaybackSession> weak = self();
    for (const auto& part : media_->parts()) {
        auto item = VNKPlaybackSessionItem::initWithPartItemOffsetMediaSelectionOptionsPlaybackOptions(part, offset, mediaSelectionOptions_,
                                                                                                       playbackOptions_, uuidSource_);
        item->setSession(weak);
        // Marked after the item is made, so the item's transcode key follows the part's old mark.
        if (markDirectPlay) part->decision = VNKPartDecision::DirectPlay;
        offset += part->duration;
        items.push_back(std::move(item));
    }
    items_ = std::move(items);
}

void VNKPlaybackSession::setCurrentItemWithItemUsageEndedHandler(const VNKPlaybackSessionItemPtr& item, std::function<void()> handler) {
    if (currentItem_) {
        currentItem_->setDelegate({});
        currentItem_->endItemUsageWithCompletionHandler(std::move(handler));
    } else if (handler) {
        handler();
    }
    willChangeValueForKey("currentItem");
    currentItem_ = item;
    if (currentItem_) currentItem_->setDelegate(std::static_pointer_cast<VNKPlaybackSessionItemDelegate>(self()));
    didChangeValueForKey("currentItem");
    if (currentItem_) currentItem_->beginItemUsage();
}

void VNKPlaybackSession::invalidate() {
    // What a population still waiting for its answer would build belongs to nothing now.
    ++population_;
    setCurrentItem(nullptr);
    willChangeValueForKey("items");
    items_.reset();
    didChangeValueForKey("items");
}

VNKPlaybackSessionItemPtr VNKPlaybackSession::itemForOffset(double offset) const {
    if (!items_ || items_->empty()) return nullptr;
    // A resume point that is no time at all compares past every part: it starts at the
    // beginning, as the decision's part index has it, not in the last part.
    if (std::isnan(offset)) return items_->front();
    for (const auto& item : *items_)
        if (item->itemOffset() + item->part()->duration > offset) return item;
    return items_->back();
}

std::vector<VNKStreamPtr> VNKPlaybackSession::availableStreamsWithType(VNKStreamType type) const {
    auto media = originalMedia();
    return media ? media->streamsWithType(type).value_or(std::vector<VNKStreamPtr>{}) : std::vector<VNKStreamPtr>{};
}

VNKStreamPtr VNKPlaybackSession::selectedStreamWithType(VNKStreamType type) const {
    auto media = originalMedia();
    return media ? media->selectedStreamWithType(type) : nullptr;
}

void VNKPlaybackSession::selectStreamWithIDTypeCompletionHandler(int64_t streamID, VNKStreamType type, std::function<void()> completion) {
    auto finish = [&completion] {
        if (completion) completion();
    };
    VNK_PARAMETER_ASSERT_TEXT(type == VNKStreamType::Audio || type == VNKStreamType::Subtitle,
                              "streamType == VNKStreamTypeAudio || streamType == VNKStreamTypeSubtitle");
    auto media = originalMedia();
    if (!media) {
        VN_LOG_ERROR("Unable to select stream: playback session has no media.");
        return finish();
    }
    VNKStreamPtr stream;
    if (streamID != 0) {
        for (const auto& candidate : availableStreamsWithType(type))
            if (candidate && candidate->iden == streamID) stream = candidate;
        if (!stream) {
            VN_LOG_ERROR("Unable to select stream: media doesn't contain stream with ID " + std::to_string(streamID) + ".");
            return finish();
        }
    }
    auto selected = selectedStreamWithType(type);
    if (stream == selected || (stream && selected && stream->iden == selected->iden)) return finish();
    auto controller = VNKMetadataController::create(metadata_);
    std::weak_ptr<VNKPlaybackSession> weak = self();
    // The controller stays alive until its request has answered.
    controller->selectStreamInMedia(stream, type, media, [weak, controller, completion](const platform::ErrorPtr& error) {
        auto tell = [weak, completion] {
            if (auto me = weak.lock())
                if (auto delegate = me->delegate()) delegate->playbackSessionDidChangeSelectedStream(me);
            if (completion) completion();
        };
        auto me = weak.lock();
        if (me && !error) return me->rereadStreamSelectionThen(std::move(tell));
        tell();
    });
}

void VNKPlaybackSession::rereadStreamSelectionThen(std::function<void()> then) {
    // The server carries a choice over to the item's other files, each in its own order of
    // tracks. Played without a decision, nothing else tells the player which track that is in
    // a later file: the item's streams are read again from the server that took the choice.
    auto media = originalMedia();
    auto source = metadata_ ? metadata_->contentSource() : nullptr;
    if (!playsWithoutDecision_ || !media || media->parts().size() < 2 || !source || !metadata_->key) return then();
    const uint64_t read = streamReads_.start();
    std::weak_ptr<VNKPlaybackSession> weak = self();
    source->containerWithPathCompletionHandler(
        *metadata_->key, [weak, read, media, then](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                                   const platform::ErrorPtr&) {
            auto children = container ? container->metadata() : std::vector<VNKModelPtr>{};
            auto fresh = children.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(children.front());
            // Read before the server took a later choice, this would put back the track chosen
            // before that one.
            auto me = weak.lock();
            if (me && fresh) {
                if (me->streamReads_.isOlder(read)) return then();
                me->streamReads_.take(read);
            }
            // What the server now holds chosen, by part and stream.
            std::map<std::pair<int64_t, int64_t>, bool> selected;
            for (const auto& freshMedia : fresh ? fresh->medias() : std::vector<std::shared_ptr<VNKMedia>>{}) {
                if (!freshMedia || freshMedia->iden != media->iden) continue;
                for (const auto& part : freshMedia->parts()) {
                    if (!part) continue;
                    for (const auto& stream : part->streams())
                        if (stream) selected[{part->iden, stream->iden}] = stream->selected;
                }
            }
            for (const auto& part : media->parts()) {
                if (!part) continue;
                for (const auto& stream : part->streams()) {
                    auto found = stream ? selected.find({part->iden, stream->iden}) : selected.end();
                    if (found != selected.end()) stream->selected = found->second;
                }
            }
            then();
        });
}

void VNKPlaybackSession::playbackSessionItemDidExpire(const VNKPlaybackSessionItemPtr& item) {
    if (!item || item != currentItem_) return;
    if (auto delegate = this->delegate()) delegate->playbackSessionCurrentSessionItemDidExpire(self(), item);
}

// MARK: Population

void VNKPlaybackSession::populateItemsWithPredefinedDecisionContainerCompletionHandler(const std::shared_ptr<VNKContainer>& decision,
                                                                                       PopulateCompletion completion) {
    auto done = [completion](const std::shared_ptr<VNKNetworkTask>& task, const platform::ErrorPtr& error) {
        if (completion) completion(task, error);
    };
    auto device = metadata_ ? metadata_->device() : nullptr;
    if (!device) {
        done(nullptr, platform::Error::make(VNKPlaybackSessionErrorDomain, VNKPlaybackSessionErrorNoDevice,
                                            Dictionary{{platform::LocalizedDescriptionKey, Value("Metadata has no associated device")}}));
        return;
    }
    if (items_) {
        done(nullptr, nullptr);
        return;
    }
    // A population still waiting for its answer is overtaken by this one: answers can come in any
    // order, and the older decision must not replace the newer one.
    ++population_;
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    const bool embedded = std::dynamic_pointer_cast<VNKLocalServer>(device) ||
                          (server && server->descriptor() && server->descriptor()->type() == VNKDeviceType::Embedded);
    if (embedded && server) {
        populateFromLocalServer(server, done);
        return;
    }
    if (willUseSyncedContent()) {
        if (auto key = syncEngine_->localServerKeyForMetadata(*metadata_)) {
            populateFromSyncedCopy(*key, done);
            return;
        }
    }
    settleCloudSourceThenDecide(decision, done);
}

void VNKPlaybackSession::populateFromLocalServer(const std::shared_ptr<VNKServerDevice>& device, PopulateCompletion completion) {
    auto medias = metadata_->medias();
    willChangeValueForKey("items");
    media_ = medias.empty() ? nullptr : medias.front();
    playsWithoutDecision_ = true;
    contentSource_ = serverManager_ ? serverManager_->localContentSource() : nullptr;
    if (!contentSource_) contentSource_ = device->defaultContentSource();
    rebuildItemsMarkingDirectPlay(true);
    didChangeValueForKey("items");
    completion(nullptr, nullptr);
}

void VNKPlaybackSession::populateFromSyncedCopy(const std::string& key, PopulateCompletion completion) {
    auto local = serverManager_ ? serverManager_->localContentSource() : nullptr;
    if (!local) {
        settleCloudSourceThenDecide(nullptr, std::move(completion));
        return;
    }
    auto me = self();
    const uint64_t population = population_;
    local->containerWithPathCompletionHandler(key, [me, key, local, population, completion](const std::shared_ptr<VNKNetworkTask>& task,
                                                                                            const std::shared_ptr<VNKContainer>& container,
                                                                                            const platform::ErrorPtr& error) {
        if (me->wasOvertaken(population, task, completion)) return;
        auto children = container ? container->metadata() : std::vector<VNKModelPtr>{};
        auto first = children.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(children.front());
        if (!first) {
            // An answer without an item builds nothing; the caller hears that it failed.
            completion(
                task, error ? error
                            : platform::Error::make(VNKPlaybackSessionErrorDomain, VNKPlaybackSessionErrorNoSyncedMetadata,
                                                    Dictionary{{platform::LocalizedDescriptionKey, Value("Synced copy has no metadata")}}));
            return;
        }
        VN_LOG_DEBUG("Preferring synced copy of " + me->metadata_->description() + " at " + key);
        auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
        entry->setParent(container);
        entry->setPlayQueueItemID(me->metadata_->playQueueItemID());
        me->container_ = container;
        me->metadata_ = entry;
        auto medias = entry->medias();
        me->willChangeValueForKey("items");
        me->media_ = medias.empty() ? nullptr : medias.front();
        me->contentSource_ = local;
        me->rebuildItemsMarkingDirectPlay(true);
        me->didChangeValueForKey("items");
        completion(task, error);
    });
}

bool VNKPlaybackSession::wasOvertaken(uint64_t population, const std::shared_ptr<VNKNetworkTask>& task,
                                      const PopulateCompletion& completion) {
    if (population == population_) return false;
    completion(task, overtakenPopulationError());
    return true;
}

void VNKPlaybackSession::setPlaybackContentSourceOfItem(const std::shared_ptr<VNKContentSource>& source) {
    metadata_->setPlaybackContentSource(source);
    if (container_) container_->setPlaybackContentSource(source);
}

void VNKPlaybackSession::settleCloudSourceThenDecide(const std::shared_ptr<VNKContainer>& decision, PopulateCompletion completion) {
    const bool cloudItem = isEligibleForTranscoding() && std::dynamic_pointer_cast<VNKCloud>(metadata_->device()) != nullptr;
    if (!cloudItem) {
        runDecisionStep(decision, std::move(completion));
        return;
    }
    std::shared_ptr<VNKContentSource> candidate = serverManager_ ? serverManager_->selectedContentSource() : nullptr;
    bool itemsOwnProvider = false;
    if (auto own = metadata_->contentSource(); own && own->type() == VNKContentSourceTypeMediaProvider) {
        candidate = own;
        itemsOwnProvider = true;
    }
    if (!candidate || !serverManager_) {
        runDecisionStep(decision, std::move(completion));
        return;
    }
    auto candidateServer = std::dynamic_pointer_cast<VNKServerDevice>(candidate->server());
    // The cloud item's decision request carries the account's token: the item moves only to a
    // server the account owns; any other candidate goes through the search of owned servers.
    const bool ownedCandidate = candidateServer && candidateServer->owned() && candidateServer->descriptor() &&
                                candidateServer->descriptor()->type() != VNKDeviceType::Embedded;
    if (itemsOwnProvider || ownedCandidate) {
        VN_LOG_DEBUG("Playing cloud item; switching to active server");
        setPlaybackContentSourceOfItem(candidate);
        runDecisionStep(decision, std::move(completion));
        return;
    }
    auto me = self();
    const uint64_t population = population_;
    serverManager_->findFallbackServerForTranscoding(
        [me, decision, population, completion](const std::shared_ptr<VNKServerDevice>& server) {
            if (me->wasOvertaken(population, nullptr, completion)) return;
            if (server) {
                VN_LOG_DEBUG("Playing cloud item; switching to fallback transcode server");
                me->setPlaybackContentSourceOfItem(server->defaultContentSource());
            } else {
                VN_LOG_DEBUG("Playing cloud item; no available transcode server, attempting to play directly");
            }
            me->runDecisionStep(decision, completion);
        });
}

// MARK: Decision step

Dictionary VNKPlaybackSession::decisionParameters(const std::shared_ptr<VNKServerDevice>& server) {
    Dictionary parameters;
    const int64_t type = contentType();
    const int64_t route = server ? int64_t(server->connectionRoute()) : 0;
    parameters.setObjectForKey(Value("hls"), "protocol");
    parameters.setObjectForKey(Value(VNKPlaybackClientProfileExtra()), "X-Vorn-Client-Profile-Extra");
    if (type == VNKContentTypeVideo && server && server->supportsSubtitleTranscoding() && playbackOptions_)
        parameters.addEntriesFromDictionary(playbackOptions_->subtitleStreamingDecisionParameters());
    parameters.addEntriesFromDictionary(metadata_->playbackParameters());
    if (mediaSelectionOptions_ && mediaSelectionOptions_->mediaPreference() == VNKMediaPreferenceIndex)
        parameters.setObjectForKey(Value(mediaSelectionOptions_->preferredMediaIndex()), "mediaIndex");
    // The server counts the part among the parts of the version it decides on.
    if (auto version = chosenMedia()) {
        int64_t index = version->partIndexWithOffset(startOffset_);
        if (index >= 0 && index != platform::NotFound) parameters.setObjectForKey(Value(index), "partIndex");
    }
    // The item's own token goes with the decision to the source asked (an owned server a cloud
    // item moved to among them); a decision key naming another host in full takes none there.
    auto own = metadata_->contentSource();
    auto asked = metadata_->playbackContentSource();
    const bool staysWithSource =
        requestStaysWithSource(asked, VNKPlaybackURLStringWithContentTypeAction(asked, type, VNKPlaybackActionDecision));
    if (auto token = own ? own->token() : std::nullopt; token && staysWithSource) parameters.setObjectForKey(Value(*token), "X-Vorn-Token");
    if (type != VNKContentTypeImage) parameters.setObjectForKey(Value(VNKStringFromConnectionRoute(route).value_or("unknown")), "location");
    if (playbackOptions_) {
        if (metadata_->isFromLiveTVProvider()) {
            VN_LOG_DEBUG("Forcing transcode of Live TV stream.");
            // Only a real change is made: each change is announced, and the engine playing with
            // these options restarts on it, which would ask for this decision again and again.
            if (playbackOptions_->directPlayForConnectionRoute(route)) playbackOptions_->setDirectPlayForConnectionRoute(false, route);
            if (playbackOptions_->directStreamForConnectionRoute(route)) playbackOptions_->setDirectStreamForConnectionRoute(false, route);
        }
        parameters.addEntriesFromDictionary(
            playbackOptions_->playbackParametersWithContentTypeConnectionRouteInServer(type, route, server));
    }
    return parameters;
}

void VNKPlaybackSession::runDecisionStep(const std::shared_ptr<VNKContainer>& decision, PopulateCompletion completion) {
    auto source = metadata_->playbackContentSource();
    auto anyServer = source ? source->server() : nullptr;
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(anyServer);
    auto serverType = anyServer && anyServer->descriptor() ? anyServer->descriptor()->type() : VNKDeviceType::Unknown;
    // The account service is a cloud server whether or not it carries a descriptor.
    if (std::dynamic_pointer_cast<VNKCloud>(anyServer)) serverType = VNKDeviceType::CloudService;
    const bool asks = isEligibleForTranscoding() && serverType != VNKDeviceType::CloudService && serverType != VNKDeviceType::CloudSynced &&
                      !(server && server->isSecondaryServer()) && supportsDecision();
    if (!asks) {
        playDirectly(source, std::move(completion));
        return;
    }
    if (decision) {
        VN_LOG_INFO("Received predefined decision: " + decision->playDecisionDescription());
        handleDecisionReply(source, nullptr, decision, nullptr, std::move(completion));
        return;
    }
    auto parameters = decisionParameters(server);
    auto me = self();
    const uint64_t population = population_;
    source->containerWithPathParametersCompletionHandler(
        VNKPlaybackURLStringWithContentTypeAction(source, contentType(), VNKPlaybackActionDecision), &parameters,
        [me, source, population, completion](const std::shared_ptr<VNKNetworkTask>& task, const std::shared_ptr<VNKContainer>& reply,
                                             const platform::ErrorPtr& error) {
            if (me->wasOvertaken(population, task, completion)) return;
            me->handleDecisionReply(source, task, reply, error, completion);
        });
}

std::shared_ptr<VNKMedia> VNKPlaybackSession::chosenMedia() const {
    auto medias = metadata_->medias();
    if (medias.empty()) return nullptr;
    if (mediaSelectionOptions_ && mediaSelectionOptions_->mediaPreference() == VNKMediaPreferenceIndex &&
        mediaSelectionOptions_->preferredMediaIndex() < medias.size())
        return medias[mediaSelectionOptions_->preferredMediaIndex()];
    return medias.front();
}

void VNKPlaybackSession::playDirectly(const std::shared_ptr<VNKContentSource>& source, PopulateCompletion completion) {
    auto media = chosenMedia();
    contentSource_ = source;
    if (!media) {
        setMedia(nullptr);
        completion(nullptr, nullptr);
        return;
    }
    auto me = self();
    const uint64_t population = population_;
    media->resolveWithCompletionHandler([me, population, completion](const VNKMediaPtr& resolved, const platform::ErrorPtr& error) {
        if (me->wasOvertaken(population, nullptr, completion)) return;
        const auto decision = me->supportsTranscoding() ? VNKPartDecision::Transcode : VNKPartDecision::DirectPlay;
        if (resolved)
            for (const auto& part : resolved->parts()) part->decision = decision;
        me->setMedia(resolved);
        completion(nullptr, error);
    });
}

void VNKPlaybackSession::handleDecisionReply(const std::shared_ptr<VNKContentSource>& source, const std::shared_ptr<VNKNetworkTask>& task,
                                             const std::shared_ptr<VNKContainer>& reply, const platform::ErrorPtr& error,
                                             PopulateCompletion completion) {
    if (!reply) {
        completion(task, error);
        return;
    }
    auto server = source ? std::dynamic_pointer_cast<VNKServerDevice>(source->server()) : nullptr;
    if (server && VNKServerSupportsStreamingTenzo(*server) && reply->hasPlayDecision()) {
        VN_LOG_INFO("Play decision: " + reply->playDecisionDescription());
        if (!reply->hasSuccessfulPlayDecision()) {
            auto failure = reply->playDecisionError();
            VN_LOG_ERROR("Play decision failed with error: " + (failure ? failure->description() : std::string("(null)")));
            completion(task, failure);
            return;
        }
    }
    auto children = reply->metadata();
    auto first = children.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(children.front());
    auto chosen = first ? first->firstMedia() : nullptr;
    if (chosen) {
        // Parts the server left without a key take the key of the item's own part of that version.
        std::shared_ptr<VNKMedia> own;
        for (const auto& media : metadata_->medias())
            if (media->iden == chosen->iden) own = media;
        for (const auto& part : chosen->parts()) {
            if (part->key || !own) continue;
            for (const auto& ownPart : own->parts())
                if (ownPart->iden == part->iden) part->key = ownPart->key;
        }
    }
    contentSource_ = source;
    setMedia(chosen);
    completion(task, nullptr);
}
