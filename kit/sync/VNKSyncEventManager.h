#pragma once
// Play events of synced items for their owning servers. The local web server answers timeline,
// scrobble, unscrobble and rate requests from the embedded server as usual; on the side this
// handler sends a copy, with the item identifiers mapped back, to the server that owns the item,
// or keeps it (a VNKSyncEvent) while that server is offline, to be replayed by a later sync run.
//
// Nothing secret is kept: the owning server's token is added when a request is sent, and of the
// incoming request's headers only the identity headers travel on.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "platform/base/Value.h"
#include "platform/net/WebServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VNKServerDevice;
class VNKSyncEvent;
class VNKSyncMetadataManager;
class VNKSyncServerMappingManager;

namespace platform::dispatch {
class DispatchQueue;
}

enum class VNKSyncEventRequestType : int64_t { Timeline = 0, Scrobble = 1, Unscrobble = 2, Rate = 3 };

class VNKSyncEventManager : public VNKWebRequestHandler {
    VN_CLASS(VNKSyncEventManager, VNKWebRequestHandler)
    using DeviceLookup = std::function<std::shared_ptr<VNKServerDevice>(const std::string& identifier)>;
    // Called with every request of a route after the embedded server answered it with success.
    using RouteHandler = std::function<void(const platform::net::WebServerRequestPtr& request)>;
    // Registers one route on the local web server (its embedded-server override).
    using RouteRegistrar = std::function<void(const std::shared_ptr<VNKWebServer>& server, const std::string& method,
                                              const std::string& pathRegex, RouteHandler handler)>;
    using SendCompletion = std::function<void(platform::ErrorPtr)>;

    static std::shared_ptr<VNKSyncEventManager> initWithServerLookup(DeviceLookup deviceWithIdentifier,
                                                                     std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                     std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                                     RouteRegistrar registrar);
    VNKSyncEventManager(DeviceLookup deviceWithIdentifier, std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                        std::shared_ptr<VNKSyncMetadataManager> metadataManager, RouteRegistrar registrar);

    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override;
    // Queues the request on the manager's serial queue.
    void handleRequestType(const platform::net::WebServerRequestPtr& request, VNKSyncEventRequestType type);
    // Replays the server's cached events; returns once the first event of each item is on its way.
    // An item's later events follow in the order they were made, each once the one before is answered.
    void sendPendingEventsForServer(const std::shared_ptr<VNKServerDevice>& server);
    std::shared_ptr<VNKServerDevice> serverForMappedID(int64_t mappedID) const;
    // The cached events of a server, in the order the file holds them.
    std::vector<std::shared_ptr<VNKSyncEvent>> eventsForServerIdentifier(const std::string& identifier) const;
    // Waits until every queued request has been handled.
    void waitUntilIdle();
    // How many replayed events still wait for the server's answer.
    size_t eventsAwaitingAnswer() const;

    void sendRequestToServer(const std::shared_ptr<VNKServerDevice>& server, const std::string& method,
                             const platform::foundation::Dictionary& headers, const std::string& path,
                             const platform::foundation::Dictionary& parameters, SendCompletion completion);
    // False when an identifier has no counterpart on the server.
    bool unmapTimelineParametersForServer(platform::foundation::Dictionary& parameters, const VNKServerDevice& server) const;
    bool unmapParametersForServer(platform::foundation::Dictionary& parameters, const VNKServerDevice& server) const;
    // The identity headers of a request, the only ones that travel on.
    static platform::foundation::Dictionary identityHeadersOfRequest(const platform::net::WebServerRequest& request);

private:
    // Sends the item's event at `next`, then, once it is answered, the ones after it.
    void sendEventsInTurn(const std::shared_ptr<VNKServerDevice>& server,
                          const std::shared_ptr<std::vector<std::shared_ptr<VNKSyncEvent>>>& events, size_t next);
    void handle(const platform::net::WebServerRequestPtr& request, VNKSyncEventRequestType type);
    // Keeps a request for the server's next run, in place of the one it supersedes; the row it is
    // kept in, or 0.
    int64_t cacheEvent(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& path, const std::string& item,
                       const std::string& method, const platform::foundation::Dictionary& headers,
                       const platform::foundation::Dictionary& parameters, const platform::foundation::Date& date);
    // Keeps a request sent straight on that failed, unless the user did more with the item since.
    void keepFailedRequest(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& path, const std::string& item,
                           const std::string& method, const platform::foundation::Dictionary& headers,
                           const platform::foundation::Dictionary& parameters, const platform::foundation::Date& date,
                           const std::set<int64_t>& keptBefore, uint64_t number);
    // Forgets the kept marks or progress of the item that a request of this kind, sent now, takes
    // the place of.
    void dropMarksSupersededBy(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& item);
    // The rows of the item's kept requests that a later request of this kind and parameters would
    // only take back.
    std::set<int64_t> keptOvertaking(const VNKServerDevice& server, VNKSyncEventRequestType type, const std::string& item,
                                     const platform::foundation::Dictionary& parameters);

    const DeviceLookup deviceWithIdentifier_;
    const std::shared_ptr<VNKSyncServerMappingManager> mappingManager_;
    const std::shared_ptr<VNKSyncMetadataManager> metadataManager_;
    const RouteRegistrar registrar_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    // Requests sent straight to a server, numbered in the order the user made them, and those still
    // waiting for an answer (touched on queue_ only). A request that fails is kept, and a kept row
    // it did not see at sending takes its place, unless that row holds an earlier request failed
    // first: the rows so kept, each with its request's number, while a later one still waits.
    uint64_t sentCount_ = 0;
    std::set<uint64_t> sentAwaiting_;
    std::map<int64_t, uint64_t> keptSentNumber_;
    // The rows of events whose replay waits for the server's answer: a later run sends them
    // only if that answer leaves them pending.
    struct Replays {
        std::mutex mutex;
        std::set<int64_t> waiting;
    };
    const std::shared_ptr<Replays> replays_ = std::make_shared<Replays>();
};
