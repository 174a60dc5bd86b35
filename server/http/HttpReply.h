#pragma once
// What a handler returns and the connection writes back: status, ordered headers and what
// follows them: the reply's own text, a file the connection streams, or a stream that takes
// the socket over.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <variant>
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

// A file served from offset (from its start when below 1), length bytes of it (-1: to its end).
struct ReplyFile {
    std::string path;
    int64_t length = -1;
    int64_t offset = -1;
    // The name the library gives the file when links on the way to it were followed to reach
    // path; empty otherwise.
    std::string named;
};

// A stream that answers the upgrade and then owns the connection.
struct ReplyStream {
    std::shared_ptr<StreamHandler> handler;
};

enum class ReplyKind { memory, file, stream };

class HttpReply {
public:
    // An HTTP status code only; what follows the headers is told by source.
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The text sent after the headers of a memory reply.
    std::string body;
    bool compressed = false;
    std::variant<std::monostate, ReplyFile, ReplyStream> source;
    std::shared_ptr<ReplyHeldObject> heldObject;

    ReplyKind kind() const {
        if (std::holds_alternative<ReplyFile>(source)) return ReplyKind::file;
        if (std::holds_alternative<ReplyStream>(source)) return ReplyKind::stream;
        return ReplyKind::memory;
    }
    const ReplyFile* file() const { return std::get_if<ReplyFile>(&source); }
    const ReplyStream* stream() const { return std::get_if<ReplyStream>(&source); }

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
    // Finishes the reply as writeHeaders does, into wire: the status line and every header in
    // one text (the buffer's capacity is kept). The body is not copied: withBody tells whether
    // it follows the head on the wire.
    void writeHead(const HttpRequest& request, std::string& wire, bool& withBody);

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
