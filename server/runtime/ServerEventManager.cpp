/*
 * Keeps a set of sinks per event name and turns each typed fire method into a handler call on the
 * sinks in one set. A fire method pairs a name from ServerEvents with a lambda that picks the
 * handler and carries the arguments. fire() fetches a copy of the set through sinksFor(), which
 * drops its hold on lock_ before the first handler runs. Subscribing changes the stored set under
 * the same lock.
 */
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

ServerEventManager* ServerEventManager::GetSingleton() {
    // Allocated once and never deleted, so code running during static destruction at exit can
    // still reach it.
    static ServerEventManager* manager = new ServerEventManager();
    return manager;
}

std::shared_ptr<EventContext> ServerEventManager::getEntry(const std::string& event) {
    // subscribe() and sinksFor() arrive here already holding lock_, which is why the mutex is
    // recursive; a plain one would deadlock.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A new name first gets a null pointer, replaced before the lock is released, so unsubscribe()
    // can dereference what it finds.
    auto& entry = entries_[event];
    if (!entry) entry = std::make_shared<EventContext>();
    return entry;
}

void ServerEventManager::subscribe(const std::string& event, IServerEventSink* sink) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Being a set, it holds a sink subscribed twice just once, and one unsubscribe() removes it.
    getEntry(event)->sinks.insert(sink);
}

void ServerEventManager::unsubscribe(const std::string& event, IServerEventSink* sink) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = entries_.find(event);
    // Looking up with find() avoids creating an entry for an unknown name; erasing an unregistered
    // sink changes nothing.
    if (it != entries_.end()) it->second->sinks.erase(sink);
}

std::set<IServerEventSink*> ServerEventManager::sinksFor(const std::string& event) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return getEntry(event)->sinks;
}

void ServerEventManager::fireServerStartup() {
    fire(ServerEvents::kServerStartup, [](IServerEventSink* s) { s->onServerStartup(); });
}
void ServerEventManager::fireServerShutdown() {
    fire(ServerEvents::kServerShutdown, [](IServerEventSink* s) { s->onServerShutdown(); });
}
void ServerEventManager::firePreferencesModified(const std::string& key) {
    // Capturing by reference is enough because fire() makes its calls before returning.
    fire(ServerEvents::kPreferencesModified, [&](IServerEventSink* s) { s->onPreferencesModified(key); });
}
void ServerEventManager::fireMyVornSignOut() {
    fire(ServerEvents::kMyVornSignOut, [](IServerEventSink* s) { s->onMyVornSignOut(); });
}
void ServerEventManager::fireMyVornAccountUpdated() {
    fire(ServerEvents::kMyVornAccountUpdated, [](IServerEventSink* s) { s->onMyVornAccountUpdated(); });
}
void ServerEventManager::fireLibrarySectionChanged(int sectionId, int changeFlags) {
    fire(ServerEvents::kLibrarySectionChanged, [&](IServerEventSink* s) { s->onLibrarySectionChanged(sectionId, changeFlags); });
}
void ServerEventManager::fireLibrarySectionDeleted(int sectionId, const std::string& uuid) {
    fire(ServerEvents::kLibrarySectionDeleted, [&](IServerEventSink* s) { s->onLibrarySectionDeleted(sectionId, uuid); });
}
void ServerEventManager::fireMetadataItemDeleted(int sectionId, const std::shared_ptr<MetadataItem>& item) {
    fire(ServerEvents::kMetadataItemDeleted, [&](IServerEventSink* s) { s->onMetadataItemDeleted(sectionId, item); });
}
void ServerEventManager::firePlaylistGeneratorCreated(int playlistId, int generatorId) {
    fire(ServerEvents::kPlaylistGeneratorCreated, [&](IServerEventSink* s) { s->onPlaylistGeneratorCreated(playlistId, generatorId); });
}
void ServerEventManager::firePlaylistGeneratorEdited(int playlistId, int generatorId) {
    fire(ServerEvents::kPlaylistGeneratorEdited, [&](IServerEventSink* s) { s->onPlaylistGeneratorEdited(playlistId, generatorId); });
}
void ServerEventManager::firePlaylistGeneratorDeleted(int playlistId, int generatorId) {
    fire(ServerEvents::kPlaylistGeneratorDeleted, [&](IServerEventSink* s) { s->onPlaylistGeneratorDeleted(playlistId, generatorId); });
}
void ServerEventManager::fireHttpServerConfigured() {
    fire(ServerEvents::kHttpServerConfigured, [](IServerEventSink* s) { s->onHttpServerConfigured(); });
}

}  // namespace vorn::server
