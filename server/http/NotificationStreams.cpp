#include "server/http/NotificationStreams.h"

#include <algorithm>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SettingsSerialization.h"

namespace vorn::server {

namespace {

const char* const kNotificationEvents[] = {
    ServerEvents::kPreferencesModified,  ServerEvents::kStatus,       ServerEvents::kProgress,      ServerEvents::kReachability,
    ServerEvents::kMyVornAccountUpdated, ServerEvents::kMyVornSignIn, ServerEvents::kMyVornSignOut, ServerEvents::kPlaySessionStateUpdate,
};

constexpr int kJsonFormat = 1;

}  // namespace

void NotificationContainer::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    formatter->openElement(elementName());
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
    serializeContent(formatter);
    formatter->beginChildren();
    for (const auto& child : children) child->serialize(formatter);
    formatter->closeElement(elementName());
}

void NotificationContainer::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "type", formatter->formatString(type));
    writeFieldAttribute(formatter, "size", formatter->formatInt(static_cast<int32_t>(children.size())));
}

void StatusNotification::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "title", formatter->formatString(title));
    writeFieldAttribute(formatter, "description", formatter->formatString(description));
    writeFieldAttribute(formatter, "notificationName", formatter->formatString(notificationName));
}

void ProgressNotification::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "message", formatter->formatString(message));
}

void AccountUpdateNotification::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "event", formatter->formatString(event));
}

void PlaySessionStateNotification::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    if (session.sessionKey) writeFieldAttribute(formatter, "sessionKey", formatter->formatString(*session.sessionKey));
    writeFieldAttribute(formatter, "guid", formatter->formatString(session.guid));
    writeFieldAttribute(formatter, "ratingKey", formatter->formatString(session.ratingKey));
    writeFieldAttribute(formatter, "url", formatter->formatString(session.url));
    writeFieldAttribute(formatter, "key", formatter->formatString(session.key));
    writeFieldAttribute(formatter, "viewOffset", formatter->formatLongLong(session.viewOffset));
    writeFieldAttribute(formatter, "state", formatter->formatString(session.state));
}

// ---- streams

void NotificationStream::onMessage(const char* payload, std::size_t length) {
    logMessage(LOG_LEVEL_WARN, "Ignoring unexpected message in NotificationStream: %s",
               loggableRequestText(std::string_view(payload, length)).c_str());
}

void NotificationStream::onError() {
    logMessage(LOG_LEVEL_DEBUG, "Removing notification stream because of error.");
    NotificationStreamManager::GetSingleton()->removeStream(shared_from_this());
}

void NotificationStream::onClose() {
    logMessage(LOG_LEVEL_DEBUG, "Removing notification stream because of close.");
    NotificationStreamManager::GetSingleton()->removeStream(shared_from_this());
}

// ---- the manager

NotificationStreamManager* NotificationStreamManager::GetSingleton() {
    static NotificationStreamManager* const instance = new NotificationStreamManager;
    return instance;
}

std::shared_ptr<NotificationStream> NotificationStreamManager::addStream(int account) {
    logMessage(LOG_LEVEL_DEBUG, "Creating a WebSocket for notification stream for account %d", account);
    auto stream = std::make_shared<NotificationStream>(account);
    std::lock_guard<std::recursive_mutex> lock(streamLock_);
    if (streams_.empty()) setSubscribed(true);
    streams_.push_back(stream);
    return stream;
}

void NotificationStreamManager::removeStream(const std::shared_ptr<NotificationStream>& stream) {
    std::lock_guard<std::recursive_mutex> lock(streamLock_);
    auto end = std::remove(streams_.begin(), streams_.end(), stream);
    if (end == streams_.end()) return;
    streams_.erase(end, streams_.end());
    if (streams_.empty()) setSubscribed(false);
}

std::size_t NotificationStreamManager::streamCount() const {
    std::lock_guard<std::recursive_mutex> lock(streamLock_);
    return streams_.size();
}

void NotificationStreamManager::setSubscribed(bool subscribed) {
    ServerEventManager* bus = ServerEventManager::GetSingleton();
    for (const char* event : kNotificationEvents) {
        if (subscribed)
            bus->subscribe(event, this);
        else
            bus->unsubscribe(event, this);
    }
    if (subscribed)
        LibraryTimelineRecord::GetSingleton()->addObserver(this);
    else
        LibraryTimelineRecord::GetSingleton()->removeObserver(this);
}

void NotificationStreamManager::broadcast(const std::string& type, const std::shared_ptr<Serializable>& child, int recipient) {
    std::lock_guard<std::mutex> order(broadcastLock_);
    std::vector<std::shared_ptr<NotificationStream>> streams;
    {
        std::lock_guard<std::recursive_mutex> lock(streamLock_);
        streams = streams_;
    }
    if (streams.empty()) return;
    std::string text = serializeToString(std::make_shared<NotificationContainer>(type, child), kJsonFormat);
    // Sent outside streamLock_: sending may wait for a connection's write lock, under which
    // that connection's thread removes its stream.
    for (const auto& stream : streams)
        if (stream->account == 1 || stream->account == recipient) stream->sendText(text);
}

void NotificationStreamManager::onPreferencesModified(const std::string& key) {
    std::shared_ptr<Preference> preference;
    try {
        preference = Preferences::instance()->getPreference(key);
    } catch (const std::exception&) {
        // Values kept in the store without a registered preference have no setting to show.
        return;
    }
    if (!preference || (preference->flags & PreferenceFlagPrivate)) return;
    broadcast("preference", std::make_shared<PreferenceSetting>(preference));
}

void NotificationStreamManager::onMyVornSignIn() { broadcast("account", std::make_shared<AccountUpdateNotification>("signin")); }
void NotificationStreamManager::onMyVornSignOut() { broadcast("account", std::make_shared<AccountUpdateNotification>("signout")); }
void NotificationStreamManager::onMyVornAccountUpdated() { broadcast("account", std::make_shared<AccountUpdateNotification>("update")); }

void NotificationStreamManager::onStatus(const std::string& title, const std::string& description, const std::string& notificationName) {
    auto status = std::make_shared<StatusNotification>();
    status->title = title;
    status->description = description;
    status->notificationName = notificationName;
    broadcast("status", status);
}

void NotificationStreamManager::onProgress(const std::string& message) {
    auto progress = std::make_shared<ProgressNotification>();
    progress->message = message;
    broadcast("progress", progress);
}

void NotificationStreamManager::onLibraryTimelineEntry(const std::shared_ptr<LibraryTimelineEntry>& entry) { broadcast("timeline", entry); }

void NotificationStreamManager::postPlaySessionState(const PlaySessionState& session) {
    int user = 1;
    if (!tryParseInt32(session.userId, user)) user = 1;
    broadcast("playing", std::make_shared<PlaySessionStateNotification>(session), user);
}

// ---- the request handler

HttpReplyPtr WebSocketRequestHandler::handle(HttpRequest& request) {
    Parameters parameters;
    if (!matchesRoute(request, parameters, "GET", "/notifications")) {
        HttpReplyPtr reply = std::make_shared<HttpReply>();
        reply->status = 404;
        reply->addHeader("Content-Length", "0");
        return reply;
    }
    // A stream takes the bare socket over, which a TLS connection cannot hand out: refused before
    // a stream is registered that no one could ever reach.
    if (request.scheme == "https") return HttpReply::create(501);
    return HttpReply::createNotificationStreamReply(NotificationStreamManager::GetSingleton()->addStream(request.accountId));
}

}  // namespace vorn::server
