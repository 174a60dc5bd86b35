#pragma once
// The embedded server's listener: plain HTTP and TLS on one port, two I/O threads, requests
// handled on the request pool. Socket library types stay inside the implementation.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/CertificateHost.h"

namespace vorn::server {

class BuiltinAnswers;
class RequestHandlerRegistry;
class SecurityFilter;
class VornRequestHandler;

struct HttpServerOptions {
    // Time for a whole request, body included, to arrive.
    std::chrono::milliseconds readTimeout = std::chrono::seconds(20);
    // How long a client may take none of the answer it is being sent (a file's next chunk, the
    // rest of a large reply) before it is dropped. Long enough for a paused player to resume on
    // the same connection; without it a peer that stops reading holds its socket for good.
    std::chrono::milliseconds sendTimeout = std::chrono::seconds(120);
    size_t maxHeaderBlock = 64 * 1024;
    uint64_t maxBodyInMemory = 16 * 1024 * 1024;
    // A body spooled to a file ("/library/metadata" uploads), and all that one peer address
    // may have spooled at once over its connections.
    uint64_t maxSpooledBody = 2147483647;
    uint64_t maxSpoolPerPeer = 2147483647;
    // Streams (WebSocket notification sockets) that take a connection over: how many one peer
    // address and all peers may hold, and how long one may stay silent. A silent stream is
    // pinged after half that time, so a live client's answer keeps it.
    std::size_t maxStreamsPerPeer = 128;
    std::size_t maxStreams = 1024;
    std::chrono::milliseconds streamIdleTimeout = std::chrono::seconds(120);
    // The answers the dispatcher gives itself (null: the server's own, ServerBuiltinAnswers).
    std::shared_ptr<BuiltinAnswers> builtinAnswers;
};

// The answers the dispatcher gives itself (root, identity, web files, play-state reports...).
// Each returns null when it does not answer.
class BuiltinAnswers {
public:
    virtual ~BuiltinAnswers() = default;
    virtual HttpReplyPtr root(HttpRequest& request, RequestHandlerRegistry& registry) { return nullptr; }
    virtual HttpReplyPtr builtinPath(HttpRequest& request, const std::string& decodedTarget, RequestHandlerRegistry& registry) {
        return nullptr;
    }
    virtual HttpReplyPtr subPrefixListing(HttpRequest& request, RequestHandlerRegistry& registry) { return nullptr; }
    // True when this prepared request is answered from memory alone, at once, by these answers
    // and by the filters (no database, file, peer or lock held for long on its road): the
    // server then answers it on the connection's own loop, without a hop to the request pool.
    virtual bool answersFromMemory(const HttpRequest& request) const { return false; }
};

// The queue of the listening socket: the system's maximum (net.core.somaxconn).
int listenBacklog();

class HttpServer : public CertificateHost {
public:
    // An empty or wildcard address ("0.0.0.0") listens on every address; port "0" takes any
    // free port (see boundPort). With TLS enabled the constructor also opens the listener.
    HttpServer(const std::string& address, const std::string& port, size_t ioThreadCount = 2, bool tlsEnabled = true,
               HttpServerOptions options = {});
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // (Re)opens the listener; false (logged) when it could not.
    bool start();
    // Serves until requestStop(), then stops; true after an orderly stop.
    bool run();
    void stop();
    // The owner's way to serve, without the class-wide stop order: startServing starts the I/O
    // threads and returns; finishServing refuses requests not yet begun with 503, closes the
    // listener, lets the requests in flight finish (up to `grace`), then ends the I/O threads.
    void startServing();
    void finishServing(std::chrono::milliseconds grace = std::chrono::seconds(10));
    static void requestStop();
    static bool isStopRequested();
    static HttpServer* instance();

    uint16_t boundPort() const;
    void addHandler(const std::shared_ptr<VornRequestHandler>& handler);
    // The server does not own filters; they must outlive it.
    void addFilter(SecurityFilter* filter);
    const std::vector<SecurityFilter*>& filters() const;
    RequestHandlerRegistry& handlers();

    bool certificateInstalled() const;
    bool plainLoopbackOnly() const;
    void setPlainLoopbackOnly(bool value) override;

    // TLS is offered only while a device certificate is installed. Installing loads the stored
    // bundle and intermediate; removing also deletes their files. Both fire
    // "vorn.event.http.server.configured" when asked to.
    void installCertificate(bool fireEvent);
    void removeCertificate();
    // The same on the listener's thread, one at a time.
    void scheduleInstallCertificate() override;
    void scheduleRemoveCertificate() override;
    bool pipeliningEnabled() const;

    // The road of every request after parsing: clean, lift identity parameters, preflight,
    // filters, account, built-in answers, endpoints, then the handler by prefix.
    static void dispatchRequest(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters, HttpRequest& request,
                                HttpReplyPtr& reply);
    // The dispatcher's answer as it goes out: with the filters' last word on it when asked, and
    // 500 for a request whose handling ended in an exception (logged), whoever asked.
    static void answerRequest(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters, HttpRequest& request,
                              HttpReplyPtr& reply, bool filterReply);
    // The dispatcher's steps up to the filters, for the head of a request whose body is still
    // unread: the refusal (400, 401, a preflight's answer) or null when the body may be read,
    // at most bodyLimit bytes of it (what the handler of its path takes).
    static HttpReplyPtr checkRequestHead(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters,
                                         HttpRequest& request, uint64_t& bodyLimit);
    // Whether the dispatcher's answer to this prepared request comes from memory alone (see
    // BuiltinAnswers::answersFromMemory).
    static bool answersFromMemory(const RequestHandlerRegistry& registry, const HttpRequest& request);
    // A request the server makes to itself, as from 127.0.0.1; a stopping server waits for it as
    // for its clients' requests. Having no connection, it gets 501 where a stream would answer.
    HttpReplyPtr handleInternalRequest(const std::string& method, const std::string& url, const HttpRequest::HeaderList& headers);
    // The same to the server of the process (instance()), from any thread; null while there is
    // none. A server that is being destroyed takes no more of them.
    static HttpReplyPtr handleInternalRequestToInstance(const std::string& method, const std::string& url,
                                                        const HttpRequest::HeaderList& headers);

    // Bytes of the pages that hold live connections, which are kept apart from the heap (see
    // SessionPages.h); memory figures count them with it.
    static std::size_t sessionMemoryInUse();

    // Listing of live connections, one line each.
    static std::string describeConnections();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::server
