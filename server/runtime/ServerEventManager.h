#pragma once
// The server's synchronous event bus. Parts of the server that need to hear about something
// register a sink under an event name; the code where the thing happens fires the event and
// every registered sink's handler runs at once, on the firing thread.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vorn::server {

class MetadataItem;
class PlaySession;

// A handler for every event of the bus; several events belong to subsystems still to come and
// nothing fires them yet.
class IServerEventSink {
public:
    virtual ~IServerEventSink() = default;
    virtual void onServerStartup() {}
    virtual void onServerShutdown() {}
    virtual void onPreferencesModified(const std::string& key) {}
    virtual void onMyVornSignIn() {}
    virtual void onMyVornSignOut() {}
    virtual void onMyVornAccountUpdated() {}
    virtual void onStatus(const std::string& a, const std::string& b, const std::string& c) {}
    virtual void onProgress(const std::string& text) {}
    virtual void onLibrarySectionChanged(int sectionId, int changeFlags) {}
    virtual void onLibrarySectionDeleted(int sectionId, const std::string& uuid) {}
    virtual void onMetadataItemDeleted(int sectionId, const std::shared_ptr<MetadataItem>& item) {}
    virtual void onScannerStarted() {}
    virtual void onScannerStopped() {}
    virtual void onReachabilityChanged() {}
    virtual void onPlaySessionStateUpdate(const std::shared_ptr<PlaySession>& session) {}
    virtual void onPlaylistGeneratorCreated(int playlistId, int generatorId) {}
    virtual void onPlaylistGeneratorEdited(int playlistId, int generatorId) {}
    virtual void onPlaylistGeneratorDeleted(int playlistId, int generatorId) {}
    virtual void onHttpServerConfigured() {}
    virtual void onPubSubStatusChanged() {}
};

namespace ServerEvents {
inline constexpr const char* kServerStartup = "vorn.event.server.startup";
inline constexpr const char* kServerShutdown = "vorn.event.server.shutdown";
inline constexpr const char* kPreferencesModified = "vorn.event.preferences.modified";
inline constexpr const char* kMyVornSignIn = "vorn.event.myvorn.signin";
inline constexpr const char* kMyVornSignOut = "vorn.event.myvorn.signout";
inline constexpr const char* kMyVornAccountUpdated = "vorn.event.myvorn.account.updated";
inline constexpr const char* kStatus = "vorn.event.status";
inline constexpr const char* kProgress = "vorn.event.progress";
inline constexpr const char* kLibrarySectionChanged = "vorn.event.library.section.changed";
inline constexpr const char* kLibrarySectionDeleted = "vorn.event.library.section.deleted";
inline constexpr const char* kMetadataItemDeleted = "vorn.event.library.metadataitem.deleted";
inline constexpr const char* kScannerStarted = "vorn.event.scanner.started";
inline constexpr const char* kScannerStopped = "vorn.event.scanner.stopped";
inline constexpr const char* kReachability = "vorn.event.reachability";
inline constexpr const char* kPlaySessionStateUpdate = "vorn.event.play.session.state.update";
inline constexpr const char* kPlaylistGeneratorCreated = "vorn.event.playlists.generator.created";
inline constexpr const char* kPlaylistGeneratorEdited = "vorn.event.playlists.generator.edited";
inline constexpr const char* kPlaylistGeneratorDeleted = "vorn.event.playlists.generator.deleted";
inline constexpr const char* kHttpServerConfigured = "vorn.event.http.server.configured";
inline constexpr const char* kPubSubStatusChanged = "vorn.event.pubsub.status.changed";
}  // namespace ServerEvents

// The sinks registered for one event name. The bus does not own them: a sink must unregister
// before it is destroyed.
struct EventContext {
    std::set<IServerEventSink*> sinks;
};

class ServerEventManager {
public:
    static ServerEventManager* GetSingleton();

    void subscribe(const std::string& event, IServerEventSink* sink);
    void unsubscribe(const std::string& event, IServerEventSink* sink);
    std::shared_ptr<EventContext> getEntry(const std::string& event);

    void fireServerStartup();
    void fireServerShutdown();
    void firePreferencesModified(const std::string& key);
    void fireMyVornSignOut();
    void fireMyVornAccountUpdated();
    void fireLibrarySectionChanged(int sectionId, int changeFlags);
    void fireLibrarySectionDeleted(int sectionId, const std::string& uuid);
    void fireMetadataItemDeleted(int sectionId, const std::shared_ptr<MetadataItem>& item);
    void firePlaylistGeneratorCreated(int playlistId, int generatorId);
    void firePlaylistGeneratorEdited(int playlistId, int generatorId);
    void firePlaylistGeneratorDeleted(int playlistId, int generatorId);
    void fireHttpServerConfigured();

private:
    // Delivery works on a copy so that handlers may subscribe, unsubscribe or fire freely.
    std::set<IServerEventSink*> sinksFor(const std::string& event);
    template <typename Call>
    void fire(const char* event, Call call) {
        for (IServerEventSink* sink : sinksFor(event)) call(sink);
    }

    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<EventContext>> entries_;
};

}  // namespace vorn::server
