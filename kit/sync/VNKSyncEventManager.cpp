#include "kit/sync/VNKSyncEventManager.h"

#include "kit/network/VNKDataTask.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cstdlib>
#include <map>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::net::WebServerRequestPtr;

namespace {

struct Route {
    VNKSyncEventRequestType type;
    const char* pattern;
    const char* itemParameter;
};

const Route routes[] = {
    {VNKSyncEventRequestType::Timeline, "^/:/timeline/?$", "ratingKey"},
    {VNKSyncEventRequestType::Scrobble, "^/:/scrobble/?$", "key"},
    {VNKSyncEventRequestType::Unscrobble, "^/:/unscrobble/?$", "key"},
    {VNKSyncEventRequestType::Rate, "^/:/rate/?$", "key"},
};

const char* const identityHeaders[] = {"X-Vorn-Client-Identifier", "X-Vorn-Product", "X-Vorn-Version", "X-Vorn-Platform",
                                       "X-Vorn-Device-Name"};

std::optional<int64_t> integerOf(const std::string& text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(text);
}

std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A server that answered with a failure of its own (starting up, busy, broken for a moment) has
// not taken the request in, and will on a later try; nor has one that refused the token it came
// with, which a later try makes with the server's token of then. A refusal of the request itself,
// like an item it does not know, ends it.
bool deliveredBy(const ErrorPtr& error) {
    if (!error) return true;
    if (error->domain() != VNKHTTPResponseErrorDomain) return false;
    const int64_t status = error->code();
    return status != 401 && (status < 500 || status > 599);
}

std::string textOf(const Dictionary& dictionary, const std::string& key) {
    auto value = dictionary.objectForKey(key);
    return value.isString() ? value.stringValue() : std::string();
}

}  // namespace

std::shared_ptr<VNKSyncEventManager> VNKSyncEventManager::initWithServerLookup(DeviceLookup deviceWithIdentifier,
                                                                               std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                               std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                                               RouteRegistrar registrar) {
    return vn::make<VNKSyncEventManager>(std::move(deviceWithIdentifier), std::move(mappingManager), std::move(metadataManager),
                                         std::move(registrar));
}

VNKSyncEventManager::VNKSyncEventManager(DeviceLookup deviceWithIdentifier, std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                         std::shared_ptr<VNKSyncMetadataManager> metadataManager, RouteRegistrar registrar)
    : deviceWithIdentifier_(std::move(deviceWithIdentifier)),
      mappingManager_(std::move(mappingManager)),
      metadataManager_(std::move(metadataManager)),
      registrar_(std::move(registrar)),
      queue_(platform::dispatch::DispatchQueue::createSerial("SyncEventManager")) {}

void VNKSyncEventManager::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    if (!registrar_) return;
    std::weak_ptr<VNKSyncEventManager> weakSelf = std::static_pointer_cast<VNKSyncEventManager>(shared_from_this());
    for (auto& route : routes) {
        auto type = route.type;
        registrar_(server, "GET", route.pattern, [weakSelf, type](const WebServerRequestPtr& request) {
            if (auto self = weakSelf.lock()) self->handleRequestType(request, type);
        });
    }
}

void VNKSyncEventManager::handleRequestType(const WebServerRequestPtr& request, VNKSyncEventRequestType type) {
    if (!request) return;
    auto self = std::static_pointer_cast<VNKSyncEventManager>(shared_from_this());
    queue_->async([self, request, type] { self->handle(request, type); });
}

void VNKSyncEventManager::waitUntilIdle() {
    queue_->sync([] {});
}

size_t VNKSyncEventManager::eventsAwaitingAnswer() const {
    std::lock_guard lock(replays_->mutex);
    return replays_->waiting.size();
}

std::shared_ptr<VNKServerDevice> VNKSyncEventManager::serverForMappedID(int64_t mappedID) const {
    if (mappedID == 0 || !mappingManager_ || !deviceWithIdentifier_) return nullptr;
    auto identifier = mappingManager_->serverIdentifierForMappedID(mappedID);
    return identifier ? deviceWithIdentifier_(*identifier) : nullptr;
}

Dictionary VNKSyncEventManager::identityHeadersOfRequest(const platform::net::WebServerRequest& request) {
    Dictionary headers;
    for (auto* name : identityHeaders)
        if (auto value = request.headerValue(name)) headers.setObjectForKey(Value(*value), name);
    return headers;
}

void VNKSyncEventManager::handle(const WebServerRequestPtr& request, VNKSyncEventRequestType type) {
    const Route* route = nullptr;
    for (auto& each : routes)
        if (each.type == type) route = &each;
    if (!route) return;
    auto item = request->query().find(route->itemParameter);
    if (item == request->query().end()) return;
    auto mapped = integerOf(item->second);
    auto server = mapped ? serverForMappedID(*mapped) : nullptr;
    if (!server || !server->identifier()) return;
    const auto path = withoutTrailingSlash(request->path());
    Dictionary parameters;
    for (auto& [name, value] : request->query()) parameters.setObjectForKey(Value(value), name);
    // An item the owning server could not be told about is neither sent nor kept.
    Dictionary probe = parameters;
    bool mappable = type == VNKSyncEventRequestType::Timeline ? unmapTimelineParametersForServer(probe, *server)
                                                              : unmapParametersForServer(probe, *server);
    if (!mappable) return;
    const auto headers = identityHeadersOfRequest(*request);
    const auto method = request->method();
    const auto itemText = item->second;
    if (server->state() == VNKDeviceState::Online) {
        VN_LOG_VERBOSE("Server " + server->description() + " is reachable - forwarding event directly (" + path + ")");
        // Kept marks and progress are replayed by a later run, after this one: the watched state,
        // the rating or the position the user gives now would be taken back by the one given while
        // the server was away.
        dropMarksSupersededBy(*server, type, itemText);
        // What is still kept now is older than this request, whatever its date says: the wall clock
        // may have been set back since it was kept.
        const auto keptBefore = keptOvertaking(*server, type, itemText, parameters);
        const auto number = ++sentCount_;
        sentAwaiting_.insert(number);
        std::weak_ptr<VNKSyncEventManager> weakSelf = std::static_pointer_cast<VNKSyncEventManager>(shared_from_this());
        const auto date = platform::foundation::Date::now();
        sendRequestToServer(
            server, method, headers, path, parameters,
            [weakSelf, server, type, path, itemText, method, headers, parameters, date, keptBefore, number](ErrorPtr error) {
                auto self = weakSelf.lock();
                if (!self) return;
                // A server that has just gone still counts as connected: a request lost on
                // its way, or failed by the server, is kept for the next run like one made
                // offline. A refusal delivered it.
                const bool delivered = deliveredBy(error);
                self->queue_->async([self, server, type, path, itemText, method, headers, parameters, date, keptBefore, number, delivered] {
                    self->sentAwaiting_.erase(number);
                    if (!delivered)
                        self->keepFailedRequest(*server, type, path, itemText, method, headers, parameters, date, keptBefore, number);
                    // A kept row matters only to a request sent after the one it holds that still waits.
                    for (auto it = self->keptSentNumber_.begin(); it != self->keptSentNumber_.end();)
                        it = self->sentAwaiting_.empty() || it->second >= *self->sentAwaiting_.rbegin() ? self->keptSentNumber_.erase(it)
                                                                                                        : std::next(it);
                });
            });
        return;
    }
    VN_LOG_VERBOSE("Server " + server->description() + " is offline - caching event");
    cacheEvent(*server, type, path, itemText, method, headers, parameters, platform::foundation::Date::now());
}

void VNKSyncEventManager::keepFailedRequest(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& path,
                                            const std::string& item, const std::string& method, const Dictionary& headers,
                                            const Dictionary& parameters, const platform::foundation::Date& date,
                                            const std::set<int64_t>& keptBefore, uint64_t number) {
    // A request that hung until it timed out ends after the server was found gone: what the user
    // did to the item since is kept, and is what stands. A request sent before this one that failed
    // first is no such thing, whatever the order of their ends.
    auto kept = keptOvertaking(server, type, item, parameters);
    if (std::any_of(kept.begin(), kept.end(), [&](int64_t row) {
            if (keptBefore.count(row)) return false;
            auto sent = keptSentNumber_.find(row);
            return sent == keptSentNumber_.end() || sent->second > number;
        })) {
        VN_LOG_VERBOSE("Server " + server.description() + " could not be reached - a later event is kept in place of this one");
        return;
    }
    VN_LOG_VERBOSE("Server " + server.description() + " could not be reached - caching event");
    if (auto row = cacheEvent(server, type, path, item, method, headers, parameters, date)) keptSentNumber_[row] = number;
}

void VNKSyncEventManager::dropMarksSupersededBy(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& item) {
    if (!metadataManager_ || !server.identifier()) return;
    const char* superseded = nullptr;
    if (type == VNKSyncEventRequestType::Scrobble) superseded = "/:/unscrobble";
    if (type == VNKSyncEventRequestType::Unscrobble) superseded = "/:/scrobble";
    if (type == VNKSyncEventRequestType::Rate) superseded = "/:/rate";
    if (type == VNKSyncEventRequestType::Timeline) superseded = "/:/timeline";
    if (!superseded) return;
    auto& store = *metadataManager_->store();
    for (auto& event : store.recordsWhere<VNKSyncEvent>("serverIdentifier = ? and path = ? and userInfo = ?",
                                                        {Value(*server.identifier()), Value(std::string(superseded)), Value(item)})) {
        // A progress report gives way to any later report; the stopped report that ended a
        // playback still counts that playback.
        if (type == VNKSyncEventRequestType::Timeline && textOf(event->parameters, "state") == "stopped") continue;
        store.remove(event);
    }
}

std::set<int64_t> VNKSyncEventManager::keptOvertaking(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& item,
                                                      const Dictionary& parameters) {
    if (!metadataManager_ || !server.identifier()) return {};
    std::vector<std::string> later;
    switch (type) {
        case VNKSyncEventRequestType::Timeline:
            // The stopped report that ends a playback stays beside whatever came after it.
            if (textOf(parameters, "state") != "stopped") later = {"/:/timeline"};
            break;
        case VNKSyncEventRequestType::Scrobble:
        case VNKSyncEventRequestType::Unscrobble: later = {"/:/scrobble", "/:/unscrobble"}; break;
        case VNKSyncEventRequestType::Rate: later = {"/:/rate"}; break;
    }
    std::set<int64_t> rows;
    auto& store = *metadataManager_->store();
    for (const auto& path : later)
        for (auto& event : store.recordsWhere<VNKSyncEvent>("serverIdentifier = ? and path = ? and userInfo = ?",
                                                            {Value(*server.identifier()), Value(path), Value(item)}))
            rows.insert(event->id());
    return rows;
}

int64_t VNKSyncEventManager::cacheEvent(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& path,
                                        const std::string& item, const std::string& method, const Dictionary& headers,
                                        const Dictionary& parameters, const platform::foundation::Date& date) {
    if (!metadataManager_ || !server.identifier()) return 0;
    auto& store = *metadataManager_->store();
    auto previous = store.recordsWhere<VNKSyncEvent>("serverIdentifier = ? and path = ? and userInfo = ? ORDER BY date DESC, id DESC",
                                                     {Value(*server.identifier()), Value(path), Value(item)});
    // Events dated after the new one were stored before the wall clock was set back, so they are
    // older than any dated before it: taken for the newest, a stopped report from then would keep every
    // progress report made since beside it rather than each replacing the one before.
    auto newestFirst = std::find_if(previous.begin(), previous.end(), [&](const auto& event) { return !(event->date > date); });
    if (newestFirst != previous.end()) std::rotate(previous.begin(), newestFirst, newestFirst + 1);
    auto stored = date;
    if (type == VNKSyncEventRequestType::Scrobble || type == VNKSyncEventRequestType::Unscrobble) {
        // A mark and the one that takes it back are replayed in the order of their dates, and the
        // server learns nothing else of when each was given. With the wall clock set back since the
        // first (the device found its time again), the later one would go first and the server
        // would keep the mark the user took back; so the later one is dated after it.
        const std::string other = type == VNKSyncEventRequestType::Scrobble ? "/:/unscrobble" : "/:/scrobble";
        for (auto& event : store.recordsWhere<VNKSyncEvent>("serverIdentifier = ? and path = ? and userInfo = ?",
                                                            {Value(*server.identifier()), Value(other), Value(item)}))
            if (!(event->date < stored)) stored = event->date.dateByAddingTimeInterval(0.001);
    }
    std::shared_ptr<VNKSyncEvent> replaced;
    if (!previous.empty()) {
        auto& newest = previous.front();
        bool keep = false;
        if (type == VNKSyncEventRequestType::Timeline) {
            // A progress report replaces the one before; the stopped report that ends a playback stays.
            keep = textOf(newest->parameters, "state") == "stopped" || textOf(parameters, "state") == "stopped";
        }
        if (!keep) replaced = newest;
    }
    auto event = vn::make<VNKSyncEvent>();
    event->date = stored;
    event->serverIdentifier = *server.identifier();
    event->method = method;
    event->headers = headers;
    event->path = path;
    event->parameters = parameters;
    event->userInfo = item;
    // The event it replaces goes only with this one stored: apart, a process ended between them
    // would lose what the user did offline.
    return store.saveReplacing(event, replaced) ? event->id() : 0;
}

std::vector<std::shared_ptr<VNKSyncEvent>> VNKSyncEventManager::eventsForServerIdentifier(const std::string& identifier) const {
    if (!metadataManager_) return {};
    return metadataManager_->store()->recordsWhere<VNKSyncEvent>("serverIdentifier = ?", {Value(identifier)});
}

void VNKSyncEventManager::sendPendingEventsForServer(const std::shared_ptr<VNKServerDevice>& server) {
    if (!server || server->state() != VNKDeviceState::Online) {
        VN_LOG_ERROR("Assertion failure: connected");
        return;
    }
    auto identifier = server->identifier();
    if (!identifier || !metadataManager_) return;
    std::vector<std::shared_ptr<VNKSyncEvent>> events;
    queue_->sync([&] { events = eventsForServerIdentifier(*identifier); });
    if (!events.empty()) VN_LOG_DEBUG("Sending " + std::to_string(events.size()) + " pending events to server " + server->description());
    // The events of one item go in the order they were made, each once the one before has been
    // answered: a mark taken back offline (watched, then unwatched) must reach the server in that
    // order, or the server keeps the mark the user took back. Different items go side by side.
    std::map<std::string, std::vector<std::shared_ptr<VNKSyncEvent>>> byItem;
    for (auto& event : events) byItem[event->userInfo].push_back(event);
    for (auto& [item, ofItem] : byItem) {
        std::stable_sort(ofItem.begin(), ofItem.end(), [](const auto& a, const auto& b) { return a->date < b->date; });
        {
            std::lock_guard lock(replays_->mutex);
            // An item whose replay is still under way goes on with it; what came since waits for the next run.
            if (std::any_of(ofItem.begin(), ofItem.end(), [&](const auto& event) { return replays_->waiting.count(event->id()) > 0; }))
                continue;
            for (auto& event : ofItem) replays_->waiting.insert(event->id());
        }
        sendEventsInTurn(server, std::make_shared<std::vector<std::shared_ptr<VNKSyncEvent>>>(std::move(ofItem)), 0);
    }
}

void VNKSyncEventManager::sendEventsInTurn(const std::shared_ptr<VNKServerDevice>& server,
                                           const std::shared_ptr<std::vector<std::shared_ptr<VNKSyncEvent>>>& events, size_t next) {
    auto metadata = metadataManager_;
    auto replays = replays_;
    // Events no longer waiting may be sent by the next run.
    auto release = [replays, events](size_t from, size_t to) {
        std::lock_guard lock(replays->mutex);
        for (size_t at = from; at < to && at < events->size(); ++at) replays->waiting.erase((*events)[at]->id());
    };
    // An event the user's later mark, sent straight on, has taken the place of is not sent.
    while (next > 0 && next < events->size() &&
           metadata->store()->recordsWhere<VNKSyncEvent>("id = ?", {Value((*events)[next]->id())}).empty()) {
        release(next, next + 1);
        ++next;
    }
    if (next >= events->size()) return;
    const auto event = (*events)[next];
    VN_LOG_VERBOSE("Processing event " + event->path + " for item " + event->userInfo);
    Dictionary parameters = event->parameters;
    if (event->path == "/:/timeline") {
        parameters.setObjectForKey(Value(std::string("1")), "offline");
        parameters.setObjectForKey(Value(std::to_string(int64_t(event->date.timeIntervalSince1970()))), "updatedAt");
    }
    std::weak_ptr<VNKSyncEventManager> weakSelf = std::static_pointer_cast<VNKSyncEventManager>(shared_from_this());
    sendRequestToServer(server, event->method, event->headers, event->path, parameters,
                        [weakSelf, server, metadata, events, next, release](ErrorPtr error) {
                            // A transport failure or a failing server keeps the event, and those after it,
                            // for the next run; a refusal ends it.
                            const bool delivered = deliveredBy(error);
                            if (delivered) metadata->store()->remove((*events)[next]);
                            auto self = weakSelf.lock();
                            if (!delivered || !self) {
                                release(next, events->size());
                                return;
                            }
                            release(next, next + 1);
                            self->sendEventsInTurn(server, events, next + 1);
                        });
}

void VNKSyncEventManager::sendRequestToServer(const std::shared_ptr<VNKServerDevice>& server, const std::string& method,
                                              const Dictionary& headers, const std::string& path, const Dictionary& parameters,
                                              SendCompletion completion) {
    Dictionary mapped = parameters;
    bool mappable = true;
    if (path == "/:/timeline")
        mappable = unmapTimelineParametersForServer(mapped, *server);
    else if (path == "/:/scrobble" || path == "/:/unscrobble" || path == "/:/rate")
        mappable = unmapParametersForServer(mapped, *server);
    if (!mappable) {
        // The item has no identifier on that server: nothing could ever deliver the request.
        VN_LOG_ERROR("Not sending " + path + " to " + server->description() + ": the item is not one of its items");
        if (completion)
            completion(platform::Error::make(VNKHTTPResponseErrorDomain, 400,
                                             Dictionary{{platform::LocalizedDescriptionKey, Value("The item is unknown to the server")}}));
        return;
    }
    // Events an earlier release kept carry every header of the player's request, the server's token
    // of that time among them; only the identity goes on, and the token is the server's own of now.
    auto modifier = [headers](Dictionary& request) {
        for (auto* name : identityHeaders) {
            auto value = headers.objectForKey(name);
            if (value.isString()) vnk_setRequestHeaderValue(request, value.stringValue(), name);
        }
    };
    auto task = server->dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        method, path, &mapped, modifier, [completion](const VNKDataTaskPtr&, const Value&, const ErrorPtr& error) {
            if (completion) completion(error);
        });
    // A watched mark counts a play each time it arrives, and one that timed out may well have
    // arrived: it goes once, and a kept one waits for the next run. The count is read only once an
    // attempt has failed on the network, well after the request is handed over here.
    if (task && path == "/:/scrobble") task->setNumberOfRetriesRemaining(0);
}

bool VNKSyncEventManager::unmapTimelineParametersForServer(Dictionary& parameters, const VNKServerDevice& server) const {
    auto old = textOf(parameters, "ratingKey");
    auto mapped = integerOf(old);
    if (!mapped || !mappingManager_) return false;
    auto original = mappingManager_->originalIDForMappedIDServer(*mapped, server);
    if (original == platform::NotFound) return false;
    const auto text = std::to_string(original);
    parameters.setObjectForKey(Value(text), "ratingKey");
    auto key = textOf(parameters, "key");
    if (!key.empty()) {
        for (size_t at = key.find(old); at != std::string::npos; at = key.find(old, at + text.size())) key.replace(at, old.size(), text);
        parameters.setObjectForKey(Value(key), "key");
    }
    return true;
}

bool VNKSyncEventManager::unmapParametersForServer(Dictionary& parameters, const VNKServerDevice& server) const {
    auto mapped = integerOf(textOf(parameters, "key"));
    if (!mapped || !mappingManager_) return false;
    auto original = mappingManager_->originalIDForMappedIDServer(*mapped, server);
    if (original == platform::NotFound) return false;
    parameters.setObjectForKey(Value(std::to_string(original)), "key");
    return true;
}
