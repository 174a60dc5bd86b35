#pragma once
// A small embedded HTTP/1.1 server: routes tried newest first, requests processed on a pool of
// handler threads, replies held in memory, read from a file or streamed chunk by chunk as their
// owner produces them. Connections are kept alive; HEAD is answered without a body.
//
// Every completion and body callback may be called from any thread, exactly once.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// "bytes=a-b", "bytes=a-" or "bytes=-n" (the last n bytes).
struct WebServerByteRange {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
    std::optional<uint64_t> suffixLength;
    // The inclusive bounds within a body of `size` bytes; none when the range cannot be met.
    std::optional<std::pair<uint64_t, uint64_t>> resolve(uint64_t size) const;
};

using WebServerQuery = std::map<std::string, std::string>;

class WebServerRequest {
public:
    WebServerRequest(std::string method, std::string URL, HTTPHeaderFields headers, std::string path, WebServerQuery query);
    virtual ~WebServerRequest() = default;

    const std::string& method() const { return method_; }
    const std::string& URL() const { return URL_; }
    const HTTPHeaderFields& headers() const { return headers_; }
    std::optional<std::string> headerValue(const std::string& name) const { return headers_.valueForField(name); }
    // Percent-decoded.
    const std::string& path() const { return path_; }
    const WebServerQuery& query() const { return query_; }
    // The target as it came on the request line, still encoded (of a whole URL there, its path
    // and query).
    const std::string& rawTarget() const { return rawTarget_; }
    // "a.b.c.d:port".
    const std::string& localAddressString() const { return localAddress_; }
    const std::string& remoteAddressString() const { return remoteAddress_; }
    const std::optional<WebServerByteRange>& byteRange() const { return byteRange_; }
    // Named values routes attach (the captures of a pattern route under "RegexCaptures").
    std::vector<std::string> attributeForKey(const std::string& key) const;
    void setAttributeForKey(std::vector<std::string> value, const std::string& key);

    // Whether the server keeps the body for this request (WebServerDataRequest) or drops it.
    virtual bool keepsBody() const { return false; }
    virtual void setBody(std::string) {}

    // Filled by the server once a route has taken the request.
    void setConnectionFacts(std::string rawTarget, std::string localAddress, std::string remoteAddress);

private:
    std::string method_;
    std::string URL_;
    HTTPHeaderFields headers_;
    std::string path_;
    WebServerQuery query_;
    std::string rawTarget_;
    std::string localAddress_;
    std::string remoteAddress_;
    std::optional<WebServerByteRange> byteRange_;
    mutable std::mutex attributesMutex_;
    std::map<std::string, std::vector<std::string>> attributes_;
};

class WebServerDataRequest : public WebServerRequest {
public:
    using WebServerRequest::WebServerRequest;
    bool keepsBody() const override { return true; }
    void setBody(std::string body) override { data_ = std::move(body); }
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

using WebServerRequestPtr = std::shared_ptr<WebServerRequest>;

inline const std::string WebServerRequestAttributeRegexCaptures = "RegexCaptures";

class WebServerResponse {
public:
    // A chunk of the body and an error; an empty chunk ends the body, an error drops the
    // connection.
    using BodyCompletion = std::function<void(std::string chunk, ErrorPtr error)>;

    explicit WebServerResponse(int64_t statusCode = 200) : statusCode_(statusCode) {}
    virtual ~WebServerResponse() = default;

    int64_t statusCode() const { return statusCode_; }
    void setStatusCode(int64_t code) { statusCode_ = code; }
    const std::optional<std::string>& contentType() const { return contentType_; }
    void setContentType(std::optional<std::string> type) { contentType_ = std::move(type); }
    // Unknown length: the body goes chunked.
    const std::optional<uint64_t>& contentLength() const { return contentLength_; }
    void setContentLength(std::optional<uint64_t> length) { contentLength_ = length; }
    // Added to the reply's head as they are; a later value of a name replaces the earlier one.
    const HTTPHeaderFields& additionalHeaders() const { return additionalHeaders_; }
    void setValueForAdditionalHeader(std::optional<std::string> value, const std::string& name) {
        additionalHeaders_.setValueForField(std::move(value), name);
    }

    // A reply with no body beyond its head (no content type set).
    virtual bool hasBody() const { return contentType_.has_value(); }
    // The whole body when held in memory; the server then writes it at once.
    virtual const std::string* bodyInMemory() const { return nullptr; }
    // Asks for the next chunk of a body not held in memory.
    virtual void readChunk(BodyCompletion completion) { completion({}, nullptr); }
    // The server is done with the reply (sent, failed or the client went away).
    virtual void close() {}

private:
    int64_t statusCode_;
    std::optional<std::string> contentType_;
    std::optional<uint64_t> contentLength_;
    HTTPHeaderFields additionalHeaders_;
};

using WebServerResponsePtr = std::shared_ptr<WebServerResponse>;

class WebServerDataResponse : public WebServerResponse {
public:
    WebServerDataResponse(std::string data, std::string contentType);
    const std::string* bodyInMemory() const override { return &data_; }
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

// An error status with a short HTML page naming the message (and the underlying error).
class WebServerErrorResponse : public WebServerDataResponse {
public:
    WebServerErrorResponse(int64_t statusCode, const std::string& message, ErrorPtr underlyingError = nullptr);
    const std::string& message() const { return message_; }
    const ErrorPtr& underlyingError() const { return underlyingError_; }

private:
    std::string message_;
    ErrorPtr underlyingError_;
};

// A file or a byte range of it: 206 with "Content-Range" for a range, the type from the
// extension. Made through create, which yields none for a missing file or a range it cannot meet.
class WebServerFileResponse : public WebServerResponse {
public:
    static std::shared_ptr<WebServerFileResponse> create(const std::string& path,
                                                         const std::optional<WebServerByteRange>& range = std::nullopt) {
        return createOfClass<WebServerFileResponse>(path, range);
    }
    // The same for a subclass constructible from (path, offset, length).
    template <class T>
    static std::shared_ptr<T> createOfClass(const std::string& path, const std::optional<WebServerByteRange>& range) {
        auto plan = planFor(path, range);
        if (!plan) return nullptr;
        auto response = std::make_shared<T>(path, plan->offset, plan->length);
        static_cast<WebServerFileResponse&>(*response).adopt(*plan);
        response->apply(*plan, range.has_value());
        return response;
    }
    // The answer when create yields none: 416 with "Content-Range: bytes */<size>" for a range an
    // existing file cannot meet, so that a player seeking past the end learns the size; 404 for a
    // missing file; none otherwise.
    static std::shared_ptr<WebServerResponse> failureResponse(const std::string& path, const std::optional<WebServerByteRange>& range);
    WebServerFileResponse(std::string path, uint64_t offset, uint64_t length);
    ~WebServerFileResponse() override;
    void readChunk(BodyCompletion completion) override;
    void close() override;
    static std::string mimeTypeForExtension(const std::string& extension);

private:
    struct Plan {
        uint64_t offset = 0;
        uint64_t length = 0;
        uint64_t size = 0;
        // The file measured, open: the body is read from it whatever later comes to its name.
        int fd = -1;
    };
    static std::optional<Plan> planFor(const std::string& path, const std::optional<WebServerByteRange>& range);
    void adopt(const Plan& plan);
    void apply(const Plan& plan, bool ranged);

    std::string path_;
    uint64_t offset_;
    uint64_t remaining_;
    std::mutex mutex_;
    int fd_ = -1;
};

// A body its owner produces: the server calls the stream block each time it can take the next
// chunk.
class WebServerStreamedResponse : public WebServerResponse {
public:
    using StreamBlock = std::function<void(BodyCompletion completion)>;
    WebServerStreamedResponse(std::optional<std::string> contentType, StreamBlock streamBlock);
    bool hasBody() const override { return true; }
    void readChunk(BodyCompletion completion) override;

private:
    StreamBlock streamBlock_;
};

using WebServerCompletion = std::function<void(WebServerResponsePtr)>;
using WebServerMatchBlock =
    std::function<WebServerRequestPtr(const std::string& method, const std::string& URL, const HTTPHeaderFields& headers,
                                      const std::string& path, const WebServerQuery& query)>;
using WebServerAsyncProcessBlock = std::function<void(const WebServerRequestPtr& request, WebServerCompletion completion)>;
using WebServerProcessBlock = std::function<WebServerResponsePtr(const WebServerRequestPtr& request)>;
// Which request class a pattern or path route makes.
enum class WebServerRequestKind { Plain, Data };

struct WebServerOptions {
    uint16_t port = 0;  // 0 takes any free port
    std::string bindAddress = "0.0.0.0";
    // Accepted for callers that state it; the server never suspends.
    bool automaticallySuspendInBackground = false;
    size_t handlerThreads = 4;
    // How long a client may take none of the answer it is being sent before it is dropped. Long
    // enough for a paused player to resume on the same connection; without it a client that
    // stops reading holds its connection, and the answer's file or memory, for good.
    std::chrono::milliseconds sendTimeout = std::chrono::seconds(120);
};

class WebServer;

class WebServerDelegate {
public:
    virtual ~WebServerDelegate() = default;
    virtual void webServerDidStart(WebServer&) {}
    virtual void webServerDidStop(WebServer&) {}
};

class WebServer {
public:
    // Head block and kept bodies larger than these are refused (431 and 413).
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;

    WebServer();
    virtual ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Every other way of adding a route ends here.
    virtual void addHandlerWithMatchBlock(WebServerMatchBlock match, WebServerAsyncProcessBlock process);
    // The pattern is searched in the path, case-insensitively; its captures go on the request.
    void addHandlerForMethodPathRegex(const std::string& method, const std::string& pattern, WebServerRequestKind kind,
                                      WebServerAsyncProcessBlock process);
    void addHandlerForMethodPathRegex(const std::string& method, const std::string& pattern, WebServerRequestKind kind,
                                      WebServerProcessBlock process);
    void addHandlerForMethodPath(const std::string& method, const std::string& path, WebServerRequestKind kind,
                                 WebServerAsyncProcessBlock process);
    void addHandlerForMethodPath(const std::string& method, const std::string& path, WebServerRequestKind kind,
                                 WebServerProcessBlock process);
    void removeAllHandlers();

    virtual bool startWithOptions(const WebServerOptions& options, ErrorPtr* error);
    virtual void stop();
    bool isRunning() const;
    // The bound port; 0 while stopped.
    uint16_t port() const;

    // Told on the main queue.
    void setDelegate(std::weak_ptr<WebServerDelegate> delegate);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The percent-decoded text ("+" stays as it is unless plusAsSpace).
std::string WebServerUnescape(const std::string& text, bool plusAsSpace = false);
// The decoded name=value pairs of a query string; the first of a repeated name wins.
WebServerQuery WebServerParseQuery(const std::string& query);

}  // namespace platform::net
