#pragma once
// What a handler returns and the connection writes back: status, ordered headers and body,
// or a marker that the connection serves a file (-1) or hands its socket to a stream (-3).
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

class HttpRequest;
class Serializable;
class StreamHandler;

class HttpReply;
using HttpReplyPtr = std::shared_ptr<HttpReply>;

// Told when the delivery of a reply has ended.
class ReplyHeldObject {
public:
    virtual ~ReplyHeldObject() = default;
    virtual void deliveryEnded() = 0;
};

class HttpReply {
public:
    static constexpr int kFileReply = -1;
    static constexpr int kNotificationStreamReply = -3;

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool compressed = false;
    std::shared_ptr<StreamHandler> streamHandler;
    int64_t length = -1;
    int64_t offset = -1;
    std::shared_ptr<ReplyHeldObject> heldObject;

    static HttpReplyPtr create(int status, const std::string& body = "", const std::string& contentType = "");
    static HttpReplyPtr createFileReply(const std::string& path, int64_t length, int64_t offset, const std::string& contentType);
    static HttpReplyPtr createNotificationStreamReply(std::shared_ptr<StreamHandler> stream);
    static HttpReplyPtr createRedirect(const HttpRequest& request, const std::string& location, int status);

    std::string getHeader(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    void addHeader(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    void setCompressedBody(const std::string& coding, std::string newBody);

    // Finishes the reply for the request; the pieces go on the wire in this order.
    std::vector<std::string> writeHeaders(const HttpRequest& request);

    static const std::string& statusLine(int status);
    static const std::string& stockBody(int status);
};

// JSON only when the first "Accept" header is exactly "application/json".
int chooseFormat(const HttpRequest& request);
HttpReplyPtr createSerializedReply(const std::shared_ptr<Serializable>& object, const HttpRequest& request);
HttpReplyPtr createSerializedReplyWithFormat(const std::shared_ptr<Serializable>& object, const HttpRequest& request, int format,
                                             std::ostringstream& stream);
// For the answers still to come that are built without a request; nothing calls it yet.
HttpReplyPtr createSerializedReplyNoRequest(const std::shared_ptr<Serializable>& object, bool json);

// RFC 1952 gzip with no name, no comment and modification time 0.
std::string gzipCompress(const std::string& data);

}  // namespace vorn::server
