/*
 * Tracks what is being played, one session per session key, and answers the listings of current
 * sessions and of the play history. Timeline reports from players create, move and end sessions; a
 * session is listed only once its item has been loaded, which happens on a pool thread through a
 * request to this same server. A timer ends sessions that have gone quiet. Changes are announced
 * to the notification streams, normally while the session lock is held, so announcements follow
 * the order of the changes. That lock guards the sessions and the wanted loads, and it is not held
 * by the loader while it fetches and parses an item.
 */
#include "server/timeline/NowPlayingRequestHandler.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "server/Library/MetadataItemView.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/HttpServer.h"
#include "server/http/NotificationStreams.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"
#include "server/runtime/ThreadPool.h"
#include "server/runtime/XmlDocument.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

// A history bound in seconds since the epoch: past 2038 it no longer fits 32 bits, and read as
// one it would fall back to no bound and list the whole history.
int64_t historyBound(const HttpRequest& request, const char* name) {
    auto found = request.parameters.find(name);
    long long value = 0;
    // A missing bound and one that is not a number both become 0, so a malformed value widens the
    // listing instead of failing the request.
    if (found == request.parameters.end() || !tryParseInt64(found->second, value)) return 0;
    return value;
}

int64_t epochSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A loaded item as the sessions list writes it: the item's properties as attributes, its media
// and its other children inside.
class SessionItem : public MediaObject {
public:
    // Copies the properties into attributes of this wrapper, so that the session number and offset
    // set later change only the wrapper and not the loaded item. The item must not be null.
    explicit SessionItem(VornItemPtr item) : item_(std::move(item)) {
        for (const auto& [name, value] : item_->properties()) setAttribute(name, value);
    }
    std::string elementName() const override { return item_->elementName(); }
    // Writes only what goes inside the element; the attributes are written by the session, which
    // opens the element itself.
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override {
        for (const auto& media : item_->media) media->serialize(formatter);
        for (const auto& child : item_->children()) child->serialize(formatter);
    }

private:
    // Keeps the loaded item alive, as its media and children are read again each time the session
    // is listed.
    VornItemPtr item_;
};

}  // namespace

// Gives an empty text for an absent attribute and looks it up without adding it, so asking does
// not change what is later written.
std::string StatusElement::property(const std::string& name) const {
    auto found = attributes.find(name);
    return found == attributes.end() ? "" : found->second;
}

// Starts with the current time, so a new session is not taken for an idle one before its first
// report has been applied.
PlayStatus::PlayStatus()
    : user(std::make_shared<StatusElement>("User")), player(std::make_shared<StatusElement>("Player")), lastUpdate(epochSeconds()) {}

// Opens the item's element itself instead of letting the item do so, because the user and the
// player have to be written inside that element, after the item's own content.
void PlayStatus::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    // A session whose item has not arrived yet has no element name to write under and leaves no
    // trace in the output.
    if (!item) return;
    const std::string name = item->elementName();
    formatter->openElement(name);
    for (const auto& [attribute, value] : item->attributes) formatter->writeAttribute(attribute, formatter->formatString(value));
    formatter->beginChildren();
    item->serializeContent(formatter);
    user->serialize(formatter);
    player->serialize(formatter);
    formatter->closeElement(name);
}

std::shared_ptr<NowPlayingRequestHandler> NowPlayingRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<NowPlayingRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) {
        auto created = std::make_shared<NowPlayingRequestHandler>();
        // Done after construction because the timer needs a weak reference to the handler, which
        // exists only once a shared pointer owns it; in the constructor it would be empty. The
        // instance is stored last, so if scheduling throws, the next call starts afresh.
        created->scheduleSweep();
        instance = created;
    }
    return instance;
}

// Arms one sweep, and the sweep arms the next after it has finished, so sweeps do not overlap. The
// timer holds only a weak reference: once the handler is gone, the callback returns and the chain
// ends.
void NowPlayingRequestHandler::scheduleSweep() {
    std::weak_ptr<NowPlayingRequestHandler> weak = weak_from_this();
    auto timer = GlobalThreadPool::GetSingleton().scheduleTimer(
        [weak] {
            auto handler = weak.lock();
            if (!handler) return;
            handler->sweepIdleSessions(epochSeconds());
            handler->scheduleSweep();
        },
        std::chrono::seconds(kSweepSeconds));
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    sweepTimer_ = std::move(timer);
}

HttpReplyPtr NowPlayingRequestHandler::handle(HttpRequest& request) {
    // The container receives the live session objects and not copies, so the lock is kept until
    // the reply has been made from them.
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    if (!request.hasFullAccess()) return HttpReply::create(403);
    auto container = std::make_shared<MediaContainer>();
    Parameters parameters;
    if (matchesPath(request, parameters, "/") || matchesPath(request, parameters, "/all")) {
        std::size_t withItem = 0;
        for (const auto& [key, session] : sessions_)
            if (session->item) ++withItem;
        // The sessions without an item are left out of the count, so it agrees with the number of
        // elements added below.
        logMessage(LOG_LEVEL_DEBUG, "[Now] Adding %zu sessions.", withItem);
        for (const auto& [key, session] : sessions_)
            if (session->item) container->addChild(session);
    } else if (matchesPath(request, parameters, "/history/all")) {
        // An account or section of -1 stands for no restriction.
        const int accountID = request.getIntParameter("accountID", -1);
        const int64_t startTime = historyBound(request, "startTime");
        const int64_t endTime = historyBound(request, "endTime");
        const int sectionID = request.getIntParameter("sectionID", -1);
        std::vector<std::shared_ptr<MetadataItemView>> views;
        {
            // The inner block gives the database object back before the reply is put together.
            Database db;
            MetadataItemView::findHistory(db, views, accountID, sectionID, startTime, endTime);
        }
        for (auto& view : views) {
            // Only a listing across accounts names the user of each play; with a given account the
            // caller already knows whose plays these are.
            if (accountID == -1) {
                auto user = std::make_shared<StatusElement>("User");
                user->setAttribute("id", std::to_string(view->account_id));
                view->child = user;
            }
            container->addChild(view);
        }
    }
    // Paging values that cannot be applied are reported as a bad request. A path that matched none
    // of the branches arrives here with an empty container and gets an empty listing.
    try {
        applyContainerPaging(request, *container, -1);
    } catch (const std::invalid_argument&) {
        return HttpReply::create(400);
    }
    return createSerializedReply(container, request);
}

void NowPlayingRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/status/sessions"); }

std::string NowPlayingRequestHandler::getIdentifier() const { return "com.vornapp.plugins.nowplaying"; }

// Applies one report: finds or creates the session, refreshes its user and player, replaces its
// position, and then either updates the loaded item, ends the session or asks for a load. The lock
// is held throughout, so a loader cannot store an item halfway through.
void NowPlayingRequestHandler::updateSession(HttpRequest& request, const PlayerTimelineState& report) {
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    auto found = sessions_.find(report.sessionKey);
    // After a user switch on the device its play is another account's: the one before ends, and
    // the new one names its own user and shows the item as that account sees it.
    if (found != sessions_.end() && found->second->accountId != request.accountId) {
        // The call erases the entry and leaves the iterator invalid, so it is reset at once, which
        // also leads into the creation below.
        endSession(found);
        found = sessions_.end();
    }
    if (found == sessions_.end()) {
        // At the limit the session with the oldest report is ended before the new one is added, so
        // the table does not grow past kMaxSessions.
        if (sessions_.size() >= kMaxSessions) {
            auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                           [](const auto& a, const auto& b) { return a.second->lastUpdate < b.second->lastUpdate; });
            endSession(oldest);
        }
        auto created = std::make_shared<PlayStatus>();
        // Every creation takes a new number, so a play that is stopped and started again under the
        // same key counts as another session.
        created->sessionNumber = ++sessionCounter_;
        created->accountId = request.accountId;
        // The user's id names the account whose notification streams hear of the play; a
        // request without an account leaves it to the owner's streams alone.
        if (request.accountId > 0) created->user->setAttribute("id", std::to_string(request.accountId));
        found = sessions_.emplace(report.sessionKey, created).first;
    }
    // A pointer of its own, not a reference into the map: a stop erases the entry below, and the
    // session is still needed for the announcement afterwards.
    const std::shared_ptr<PlayStatus> session = found->second;
    if (request.hasToken())
        logMessage(LOG_LEVEL_DEBUG, "[Now] User is %s (ID: %s)", loggableRequestText(session->user->property("title")).c_str(),
                   loggableRequestText(session->user->property("id")).c_str());
    // The name is taken from the first report that brings one and then kept, while the player's
    // details below are replaced by each report.
    if (session->user->property("title").empty()) session->user->setAttribute("title", request.getHeader("X-Vorn-Username"));

    session->player->setAttribute("product", request.getHeader("X-Vorn-Product"));
    session->player->setAttribute("platform", request.getHeader("X-Vorn-Platform"));
    session->player->setAttribute("title", request.getHeader("X-Vorn-Device-Name"));
    session->player->setAttribute("machineIdentifier", report.clientIdentifier);
    session->player->setAttribute("state", request.getParameter("state"));
    logMessage(LOG_LEVEL_DEBUG, "[Now] Device is %s (%s).", loggableRequestText(session->player->property("platform")).c_str(),
               loggableRequestText(session->player->property("title")).c_str());
    logMessage(LOG_LEVEL_DEBUG, "[Now] Updated play state for %s.", loggableRequestText(report.itemKey).c_str());

    // Has to be compared before the next statement overwrites the old position. The play time is
    // left out, as it changes during normal playback.
    const bool sameItem = session->guid == report.guid && session->ratingKey == report.ratingKey && session->url == report.url &&
                          session->itemKey == report.itemKey && session->containerKey == report.containerKey;
    // Assigns only the position part of the session; its user, player, item, number and account
    // stay as they are.
    static_cast<TimelinePosition&>(*session) = report;
    session->lastUpdate = epochSeconds();
    const bool stopped = report.state == 3;

    // A report for the item already loaded needs no new request, only the new offset. If the item
    // is missing, even an unchanged report takes the last branch, so a failed load is tried again
    // with the next report.
    if (sameItem && session->item) {
        session->item->setAttribute("viewOffset", std::to_string(report.time));
        if (stopped) sessions_.erase(report.sessionKey);
    } else if (stopped) {
        sessions_.erase(report.sessionKey);
    } else {
        session->item.reset();
        // The load asks this server for the item and stores it under the session lock this
        // report still holds: it runs apart, on the general pool. A thread of its own for every
        // report that changes item would let a flood of reports start threads without end.
        const bool loading = wantedItems_.count(report.sessionKey) > 0;
        // An existing entry means that a loader is queued or running for this key. Replacing the
        // entry with a higher generation is enough to make that loader go round again, so there is
        // at most one per key. The token and account are kept so the item is fetched as its viewer
        // sees it.
        wantedItems_[report.sessionKey] =
            WantedItem{report.itemKey, request.hasToken() ? request.getHeader("X-Vorn-Token") : "", request.accountId, ++wantedGeneration_};
        if (!loading) {
            GlobalThreadPool::GetSingleton().generalPool().post([weak = weak_from_this(), key = report.sessionKey] {
                if (auto self = weak.lock()) self->runItemLoads(key);
            });
        }
    }
    // Also reached after a stop, so listeners learn of the end although the session has already
    // left the table.
    announce(*session);
}

// Loads until the wish it has served is still the latest. If generation 7 asks for one item and a
// report stores generation 8 during the load, the numbers differ and the loop loads again; reports
// in between that were overwritten are skipped.
void NowPlayingRequestHandler::runItemLoads(const std::string& sessionKey) {
    for (;;) {
        WantedItem wanted;
        {
            // Released before the load, so reports and listings are not held up while the item is
            // fetched.
            std::lock_guard<std::recursive_mutex> guard(sessionLock_);
            auto found = wantedItems_.find(sessionKey);
            if (found == wantedItems_.end()) return;
            wanted = found->second;
        }
        loadSessionItem(sessionKey, wanted.itemKey, wanted.token, wanted.accountId);
        std::lock_guard<std::recursive_mutex> guard(sessionLock_);
        auto found = wantedItems_.find(sessionKey);
        // The comparison and the removal happen under one lock. A report therefore either replaces
        // the entry in time to be seen here or finds no entry and posts a new loader; no wish is
        // lost between the two.
        if (found == wantedItems_.end() || found->second.generation == wanted.generation) {
            if (found != wantedItems_.end()) wantedItems_.erase(found);
            return;
        }
    }
}

void NowPlayingRequestHandler::sweepIdleSessions(int64_t nowSeconds) {
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    // The keys are gathered first because ending a session erases it from the map, which would
    // invalidate the iterator of the loop over it.
    std::vector<std::string> idle;
    for (const auto& [key, session] : sessions_)
        if (nowSeconds - session->lastUpdate > kIdleSeconds) idle.push_back(key);
    for (const std::string& key : idle) {
        logMessage(LOG_LEVEL_DEBUG, "[Now] Removing idle session for device %s.", loggableRequestText(key).c_str());
        endSession(sessions_.find(key));
    }
}

// A session the server ends itself (gone quiet, taken over by another account, or making room)
// is announced as stopped, as the device's own stop would be: whoever follows the notifications
// would otherwise show it playing for good.
void NowPlayingRequestHandler::endSession(std::map<std::string, std::shared_ptr<PlayStatus>>::iterator found) {
    // Holds the session beyond its removal from the map, since the announcement still reads it.
    // The iterator passed in must point to an entry and is invalid after the call.
    const std::shared_ptr<PlayStatus> ended = found->second;
    sessions_.erase(found);
    ended->state = 3;
    // Set in addition to the number, because the announcement takes its state from the player's
    // text.
    ended->player->setAttribute("state", "stopped");
    announce(*ended);
}

// Replaces the item without an announcement and without the comparisons a background load makes;
// an unknown key is ignored.
void NowPlayingRequestHandler::setSessionItem(const std::string& sessionKey, std::shared_ptr<MediaObject> item) {
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    auto found = sessions_.find(sessionKey);
    if (found == sessions_.end()) return;
    found->second->item = std::move(item);
}

void NowPlayingRequestHandler::loadSessionItem(const std::string& sessionKey, const std::string& itemKey, const std::string& token,
                                               int accountId) {
    // Only a path on this server can be loaded. Any other key leaves the session without an item
    // and therefore out of the listing.
    if (itemKey.empty() || itemKey[0] != '/') return;
    HttpRequest::HeaderList headers;
    if (!token.empty()) headers.emplace_back("X-Vorn-Token", token);
    if (accountId > 0) headers.emplace_back("X-Vorn-Account-ID", std::to_string(accountId));
    // Made without holding the session lock, as the request may take long and reports need the
    // lock meanwhile.
    HttpReplyPtr reply = HttpServer::handleInternalRequestToInstance("GET", itemKey, headers);
    // The body is parsed from memory below, so a successful reply of another kind is no use here
    // either.
    if (!reply || reply->status != 200 || reply->kind() != ReplyKind::memory) {
        logMessage(LOG_LEVEL_DEBUG, "[Now] Unable to load %s for session %s.", loggableRequestText(itemKey).c_str(),
                   loggableRequestText(sessionKey).c_str());
        return;
    }
    std::shared_ptr<SessionItem> item;
    {
        // Spares the parsing when the play ended during the request. It settles nothing more, as
        // the lock is released again and the full check follows later.
        std::lock_guard<std::recursive_mutex> guard(sessionLock_);
        if (!sessions_.count(sessionKey)) return;
    }
    try {
        XmlDocument document(reply->body, false);
        XmlNodePtr root = document.getRootNode();
        // The root is the reply's container and the item its first child element; a missing root
        // is treated like an empty container.
        XmlNodeList elements = root ? root->getChildElements() : XmlNodeList();
        if (elements.empty()) return;
        auto container = std::make_shared<VornContainer>(nullptr, itemKey);
        VornItemPtr loaded = RemoteDocument::makeItem(nullptr, container, *elements.front());
        if (!loaded) return;
        item = std::make_shared<SessionItem>(loaded);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_DEBUG, "[Now] Unable to read %s: %s", loggableRequestText(itemKey).c_str(), e.what());
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    auto found = sessions_.find(sessionKey);
    // A newer report may have moved the session to another item meanwhile, a stop and a new
    // start on the same item may have given it a new number while the item was read, or another
    // account may have taken the device over, which sees the item with its own marks.
    if (found == sessions_.end() || found->second->itemKey != itemKey || found->second->item || found->second->accountId != accountId)
        return;
    // The number is read now and not when the load began, so it belongs to the session that
    // actually receives the item.
    item->setAttribute("sessionKey", std::to_string(found->second->sessionNumber));
    // The position may have moved on during the load, so the latest reported time replaces the
    // offset the item came with.
    item->setAttribute("viewOffset", std::to_string(found->second->time));
    found->second->item = item;
    // Announced again because the report's own announcement went out before the item was there and
    // so carried no session key.
    announce(*found->second);
}

// Builds the message from the session as it stands. The session key is an attribute of the loaded
// item, so it stays empty until a load has succeeded.
void NowPlayingRequestHandler::announce(const PlayStatus& session) {
    PlaySessionState state;
    if (session.item) {
        auto key = session.item->attributes.find("sessionKey");
        state.sessionKey = key == session.item->attributes.end() ? std::string() : key->second;
    }
    state.guid = session.guid;
    state.ratingKey = session.ratingKey;
    state.url = session.url;
    state.key = session.itemKey;
    state.viewOffset = session.time;
    state.state = session.player->property("state");
    state.userId = session.user->property("id");
    NotificationStreamManager::GetSingleton()->postPlaySessionState(state);
}

// Gives a snapshot that can be read without the lock, or null for an unknown key.
std::shared_ptr<PlayStatus> NowPlayingRequestHandler::sessionCopy(const std::string& sessionKey) {
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    auto found = sessions_.find(sessionKey);
    if (found == sessions_.end()) return nullptr;
    auto copy = std::make_shared<PlayStatus>(*found->second);
    // Copying the session copies only the pointers, so user and player are duplicated to keep
    // later reports from changing the snapshot. The item stays shared with the live session.
    copy->user = std::make_shared<StatusElement>(*copy->user);
    copy->player = std::make_shared<StatusElement>(*copy->player);
    return copy;
}

// Counts the sessions still waiting for their item too, so the number can exceed what the listing
// shows.
std::size_t NowPlayingRequestHandler::sessionCount() {
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    return sessions_.size();
}

}  // namespace vorn::server
