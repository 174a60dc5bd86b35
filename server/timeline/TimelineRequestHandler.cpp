#include "server/timeline/TimelineRequestHandler.h"

#include "server/Library/MetadataItem.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/timeline/NowPlayingRequestHandler.h"

namespace vorn::server {

namespace {

HttpReplyPtr emptyTimelineReply(int status) { return HttpReply::create(status, "", ""); }

// Players that only say they stopped send no position or length; such a value reads as 0, which
// records no progress (a length of 0 never does) and keeps the stored position unless playing.
int readMilliseconds(const HttpRequest& request, const char* name) {
    int value = 0;
    if (request.parameters.count(name) == 0 || !tryParseInt32(request.getParameter(name), value) || value < 0) return 0;
    return value;
}

int ratingKeyId(const std::string& ratingKey) {
    int id = 0;
    return tryParseInt32(ratingKey, id) ? id : 0;
}

// An account keeps marks only of items it may see, as the library shows it only those.
bool maySee(const HttpRequest& request, const MetadataItem& item) {
    return !request.accessFilter || request.accessFilter->allowsSection(request.headerMap, item.library_section_id);
}

}  // namespace

std::shared_ptr<TimelineRequestHandler> TimelineRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<TimelineRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) instance = std::make_shared<TimelineRequestHandler>();
    return instance;
}

TimelineRequestHandler::TimelineRequestHandler(std::shared_ptr<NowPlayingRequestHandler> nowPlaying, std::size_t maxStates)
    : nowPlaying_(nowPlaying ? std::move(nowPlaying) : NowPlayingRequestHandler::GetSingleton()),
      maxStates_(maxStates > 0 ? maxStates : 1) {}

void TimelineRequestHandler::setPlayQueueUpdate(PlayQueueUpdate update) {
    std::lock_guard<std::recursive_mutex> guard(timelineLock_);
    playQueueUpdate_ = std::move(update);
}

void TimelineRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/:/timeline"); }

std::string TimelineRequestHandler::getIdentifier() const { return "com.vornapp.plugins.timeline"; }

std::shared_ptr<PlayerTimelineState> TimelineRequestHandler::stateFor(const std::string& sessionKey, const std::string& clientIdentifier,
                                                                      int accountId) {
    auto found = timelineStates_.find(sessionKey);
    if (found != timelineStates_.end()) {
        recency_.splice(recency_.begin(), recency_, found->second);
        return *found->second;
    }
    if (timelineStates_.size() >= maxStates_) {
        timelineStates_.erase(recency_.back()->sessionKey);
        recency_.pop_back();
    }
    auto state = std::make_shared<PlayerTimelineState>();
    state->sessionKey = sessionKey;
    state->clientIdentifier = clientIdentifier;
    state->accountId = accountId;
    recency_.push_front(state);
    timelineStates_.emplace(sessionKey, recency_.begin());
    return state;
}

HttpReplyPtr TimelineRequestHandler::handle(HttpRequest& request) {
    if (request.hasToken() && !request.hasFullAccess() && request.accountId == 1) {
        logMessage(LOG_LEVEL_INFO,
                   "We're not processing the timeline request, because we came in with non-super-token and no account information.");
        return emptyTimelineReply(200);
    }
    const std::string clientIdentifier = request.getHeader("X-Vorn-Client-Identifier");
    if (clientIdentifier.empty()) {
        logMessage(LOG_LEVEL_ERROR, "Missing X-Vorn-Client-Identifier header");
        return emptyTimelineReply(400);
    }
    const int time = readMilliseconds(request, "time");
    const int duration = readMilliseconds(request, "duration");
    if (duration < time) {
        logMessage(LOG_LEVEL_INFO, "Time value greater than duration");
        return emptyTimelineReply(400);
    }
    if (request.parameters.count("state") == 0) {
        logMessage(LOG_LEVEL_INFO, "Missing state parameter");
        return emptyTimelineReply(400);
    }

    const std::string stateText = request.getParameter("state");
    const int state = playStateFromString(stateText);
    const int updatedAt = request.getIntParameter("updatedAt", -1);
    const bool offline = request.getFlagParameter("offline", false);
    const std::string guid = request.getParameter("guid");
    const std::string ratingKey = request.getParameter("ratingKey");
    const std::string url = request.getParameter("url");
    const std::string itemKey = request.getParameter("key");
    const std::string containerKey = request.getParameter("containerKey");

    std::string sessionKey = clientIdentifier;
    int metadataId = 0;
    bool visible = true;
    if (!ratingKey.empty()) {
        Database db;
        metadataId = ratingKeyId(ratingKey);
        if (auto item = MetadataItem::find(db, metadataId)) {
            sessionKey += "_" + item->elementName();
            visible = maySee(request, *item);
        }
    }
    logMessage(LOG_LEVEL_DEBUG,
               "Client [%s] reporting timeline state %s, progress of %d/%dms for guid=%s, ratingKey=%s url=%s, key=%s, containerKey=%s, "
               "metadataId=%d",
               loggableRequestText(clientIdentifier).c_str(), loggableRequestText(stateText).c_str(), time, duration,
               loggableRequestText(guid).c_str(), loggableRequestText(ratingKey).c_str(), loggableRequestText(url).c_str(),
               loggableRequestText(itemKey).c_str(), loggableRequestText(containerKey).c_str(), metadataId);

    std::lock_guard<std::recursive_mutex> guard(timelineLock_);
    // A replay of what the client played while offline follows a position of its own: taken for
    // the client's live one, it would mark the item playing now skipped and make its next report
    // look like a new item. No client identifier holds a line break, so the keys never meet.
    const std::string stateKey = offline ? sessionKey + "\noffline" : sessionKey;
    const std::shared_ptr<PlayerTimelineState> stored = stateFor(stateKey, clientIdentifier, request.accountId);
    // After a user switch on the device, what the previous account played is no position of
    // this one's: it would mark that item skipped, or an item played, for the wrong account.
    if (stored->accountId != request.accountId) {
        static_cast<TimelinePosition&>(*stored) = TimelinePosition();
        stored->accountId = request.accountId;
    }
    const int previousTime = stored->time;
    const int previousDuration = stored->duration;
    const bool itemChanged = stored->guid != guid || stored->ratingKey != ratingKey || stored->url != url;

    // Moving on after a short start of a long item counts as skipping it.
    if (itemChanged && previousTime >= 2000 && previousTime <= 20000 && previousDuration >= 40001) {
        const int skippedId = ratingKeyId(stored->ratingKey);
        if (skippedId >= 1) {
            Database db;
            std::shared_ptr<MetadataItem> skipped = MetadataItem::find(db, skippedId);
            if (skipped && maySee(request, *skipped)) MetadataItem::markSkipped(db, skippedId, request.accountId);
        }
    }

    stored->guid = guid;
    stored->ratingKey = ratingKey;
    stored->url = url;
    stored->itemKey = itemKey;
    stored->containerKey = containerKey;
    stored->state = state;
    stored->duration = duration;
    // Paused, buffering and stopped reports at 0 come from players that lost their position. The
    // position kept is only ever that of the same item: one left from the item before would stand
    // past the next item's mark, or in a short start of it that never happened.
    if (time != 0 || state == 0 || itemChanged) stored->time = time;

    // The previous position is that of this item only while the item stays the same: a next
    // item first reported past the mark has crossed it too.
    if (duration > 0 && metadataId >= 1 && visible) {
        const int threshold = static_cast<int>(duration * 0.9);
        const int minimum = Preferences::instance()->getInt("MinimumProgressTime");
        if (time < threshold && time > minimum) {
            Database db;
            MetadataItem::recordProgress(db, metadataId, time, request.accountId, updatedAt);
        } else if (time >= threshold && (itemChanged || previousTime < threshold)) {
            try {
                Database db;
                MetadataItem::markPlayed(db, metadataId, request.accountId, updatedAt);
            } catch (...) {
                // The play was not recorded (a busy or full library): the stored position must
                // not stand past the mark, or the next report of the item would never cross it.
                stored->time = itemChanged ? 0 : previousTime;
                throw;
            }
        }
    }

    if (!offline) {
        nowPlaying_->updateSession(request, *stored);
        if (itemChanged && playQueueUpdate_) playQueueUpdate_(request);
    }
    return emptyTimelineReply(200);
}

std::shared_ptr<const PlayerTimelineState> TimelineRequestHandler::timelineState(const std::string& sessionKey) {
    std::lock_guard<std::recursive_mutex> guard(timelineLock_);
    auto found = timelineStates_.find(sessionKey);
    if (found == timelineStates_.end()) return nullptr;
    return std::make_shared<PlayerTimelineState>(**found->second);
}

std::size_t TimelineRequestHandler::timelineStateCount() {
    std::lock_guard<std::recursive_mutex> guard(timelineLock_);
    return timelineStates_.size();
}

}  // namespace vorn::server
