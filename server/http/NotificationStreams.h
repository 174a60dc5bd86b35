#pragma once
// Notification streams: WebSockets under "/:/websockets/notifications" on which clients hear of
// server changes (preferences, the account, status and progress, what is playing, the library
// timeline) without polling. Each event becomes one JSON "NotificationContainer" text, built
// once and sent to every stream that may see it: everything to the server owner's streams
// (account 1), "playing" also to the streams of the playing user.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/http/LibraryTimelineRecord.h"
#include "server/http/VornRequestHandler.h"
#include "server/http/WebsocketHandler.h"
#include "server/runtime/ServerEventManager.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class NotificationContainer : public Serializable {
public:
    NotificationContainer(std::string type, std::shared_ptr<Serializable> child) : type(std::move(type)) {
        children.push_back(std::move(child));
    }
    std::string elementName() const override { return "NotificationContainer"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    std::string type;
    std::vector<std::shared_ptr<Serializable>> children;
};

class StatusNotification : public Serializable {
public:
    std::string elementName() const override { return "StatusNotification"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    std::string title, description, notificationName;
};

class ProgressNotification : public Serializable {
public:
    std::string elementName() const override { return "ProgressNotification"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    std::string message;
};

class AccountUpdateNotification : public Serializable {
public:
    explicit AccountUpdateNotification(std::string event) : event(std::move(event)) {}
    std::string elementName() const override { return "AccountUpdateNotification"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    std::string event;
};

// What the now-playing sessions report of one session; they post it with
// NotificationStreamManager::postPlaySessionState.
struct PlaySessionState {
    // Set only when the session has its item (empty text when the item has no key).
    std::optional<std::string> sessionKey;
    std::string guid, ratingKey, url, key;
    int64_t viewOffset = 0;
    std::string state;
    // The session user's "id" property; a missing or non-integer one stands for account 1.
    std::string userId;
};

class PlaySessionStateNotification : public Serializable {
public:
    explicit PlaySessionStateNotification(PlaySessionState session) : session(std::move(session)) {}
    std::string elementName() const override { return "PlaySessionStateNotification"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    PlaySessionState session;
};

class NotificationStream : public WebsocketHandler, public std::enable_shared_from_this<NotificationStream> {
public:
    explicit NotificationStream(int account) : account(account) {}
    void onMessage(const char* payload, std::size_t length) override;
    void onError() override;
    void onClose() override;

    const int account;
};

class NotificationStreamManager : public IServerEventSink, public LibraryTimelineObserver {
public:
    static NotificationStreamManager* GetSingleton();

    std::shared_ptr<NotificationStream> addStream(int account);
    void removeStream(const std::shared_ptr<NotificationStream>& stream);
    std::size_t streamCount() const;

    void onPreferencesModified(const std::string& key) override;
    void onMyVornSignIn() override;
    void onMyVornSignOut() override;
    void onMyVornAccountUpdated() override;
    void onStatus(const std::string& title, const std::string& description, const std::string& notificationName) override;
    void onProgress(const std::string& message) override;
    void onLibraryTimelineEntry(const std::shared_ptr<LibraryTimelineEntry>& entry) override;

    // The now-playing sessions' entry: one "playing" notification.
    void postPlaySessionState(const PlaySessionState& session);

private:
    // recipient 1 reaches the owner's streams only; another account also that account's.
    void broadcast(const std::string& type, const std::shared_ptr<Serializable>& child, int recipient = 1);
    void setSubscribed(bool subscribed);

    // Guards streams_ and nothing else: a stream leaves (from its connection's thread, under
    // the connection's write lock) while a broadcast waits for that lock.
    mutable std::recursive_mutex streamLock_;
    std::vector<std::shared_ptr<NotificationStream>> streams_;
    // One broadcast at a time, so that every stream sees the events in one order.
    std::mutex broadcastLock_;
};

class WebSocketRequestHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.plugins.websockets"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/:/websockets"); }
    HttpReplyPtr handle(HttpRequest& request) override;
};

}  // namespace vorn::server
