#include "server/http/HttpReply.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

#include "server/http/HttpRequest.h"
#include "server/serialization/Serializable.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

struct StatusText {
    const char* line;
    const char* body;
};

const std::map<int, StatusText>& statusTable() {
    static const std::map<int, StatusText> table = {
        {101, {"HTTP/1.1 101 Switching Protocols\r\n", ""}},
        {200, {"HTTP/1.1 200 OK\r\n", ""}},
        {201, {"HTTP/1.1 201 Created\r\n", "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>"}},
        {202, {"HTTP/1.1 202 Accepted\r\n", "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>"}},
        {204, {"HTTP/1.1 204 No Content\r\n", "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>"}},
        {206, {"HTTP/1.1 206 Partial Content\r\n", ""}},
        {300,
         {"HTTP/1.1 300 Multiple Choices\r\n",
          "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple Choices</h1></body></html>"}},
        {301,
         {"HTTP/1.1 301 Moved Permanently\r\n",
          "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved Permanently</h1></body></html>"}},
        {302,
         {"HTTP/1.1 302 Moved Temporarily\r\n",
          "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved Temporarily</h1></body></html>"}},
        {304,
         {"HTTP/1.1 304 Not Modified\r\n", "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>"}},
        {400,
         {"HTTP/1.1 400 Bad Request\r\n", "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>"}},
        {401,
         {"HTTP/1.1 401 Unauthorized\r\n", "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>"}},
        {403, {"HTTP/1.1 403 Forbidden\r\n", "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"}},
        {404, {"HTTP/1.1 404 Not Found\r\n", "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>"}},
        {405,
         {"HTTP/1.1 405 Method Not Allowed\r\n",
          "<html><head><title>Method Not Allowed</title></head><body><h1>405 Method Not Allowed</h1></body></html>"}},
        {406,
         {"HTTP/1.1 406 Not Acceptable\r\n",
          "<html><head><title>Not Acceptable</title></head><body><h1>406 Not Acceptable</h1></body></html>"}},
        // Refusals of what a client sent: never to read as a server fault.
        {413,
         {"HTTP/1.1 413 Payload Too Large\r\n",
          "<html><head><title>Payload Too Large</title></head><body><h1>413 Payload Too Large</h1></body></html>"}},
        {414,
         {"HTTP/1.1 414 URI Too Long\r\n", "<html><head><title>URI Too Long</title></head><body><h1>414 URI Too Long</h1></body></html>"}},
        {415,
         {"HTTP/1.1 415 Unsupported Media Type\r\n",
          "<html><head><title>Unsupported Media Type</title></head><body><h1>415 Unsupported Media Type</h1></body></html>"}},
        // A range error must not read as a server fault to the client.
        {416,
         {"HTTP/1.1 416 Requested Range Not Satisfiable\r\n",
          "<html><head><title>Requested Range Not Satisfiable</title></head><body><h1>416 Requested Range Not "
          "Satisfiable</h1></body></html>"}},
        {426, {"HTTP/1.1 426 Upgrade Required\r\n", ""}},
        {429,
         {"HTTP/1.1 429 Too Many Requests\r\n",
          "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many Requests</h1></body></html>"}},
        {431,
         {"HTTP/1.1 431 Request Header Fields Too Large\r\n",
          "<html><head><title>Request Header Fields Too Large</title></head><body><h1>431 Request Header Fields Too "
          "Large</h1></body></html>"}},
        {501,
         {"HTTP/1.1 501 Not Implemented\r\n",
          "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1></body></html>"}},
        {502,
         {"HTTP/1.1 502 Bad Gateway\r\n", "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>"}},
        {503,
         {"HTTP/1.1 503 Service Unavailable\r\n",
          "<html><head><title>Service Unavailable</title></head><body><h1>503 Service Unavailable</h1></body></html>"}},
        {504,
         {"HTTP/1.1 504 Gateway Timeout\r\n",
          "<html><head><title>Gatewat Timeout</title></head><body><h1>504 Gateway Timeout</h1></body></html>"}},
    };
    return table;
}

const StatusText kInternalError = {
    "HTTP/1.1 500 Internal Server Error\r\n",
    "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>"};

// The URI scheme of a location, if it has one ("http:", "mailto:"...).
bool hasScheme(const std::string& location) {
    size_t colon = location.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(location[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = location[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

const std::string& HttpReply::statusLine(int status) {
    static const std::map<int, std::string> lines = [] {
        std::map<int, std::string> m;
        for (const auto& [code, text] : statusTable()) m[code] = text.line;
        return m;
    }();
    static const std::string internal = kInternalError.line;
    auto it = lines.find(status);
    return it == lines.end() ? internal : it->second;
}

const std::string& HttpReply::stockBody(int status) {
    static const std::map<int, std::string> bodies = [] {
        std::map<int, std::string> m;
        for (const auto& [code, text] : statusTable()) m[code] = text.body;
        return m;
    }();
    static const std::string internal = kInternalError.body;
    auto it = bodies.find(status);
    return it == bodies.end() ? internal : it->second;
}

HttpReplyPtr HttpReply::create(int status, const std::string& body, const std::string& contentType) {
    auto reply = std::make_shared<HttpReply>();
    reply->status = status;
    reply->body = body.empty() ? stockBody(status) : body;
    reply->addHeader("Content-Length", std::to_string(reply->body.size()));
    reply->addHeader("Content-Type", contentType.empty() ? "text/html" : contentType);
    return reply;
}

HttpReplyPtr HttpReply::createFileReply(const std::string& path, int64_t length, int64_t offset, const std::string& contentType) {
    if (path.empty()) return create(404);
    auto reply = std::make_shared<HttpReply>();
    reply->source = ReplyFile{path, length, offset, ""};
    if (!contentType.empty()) reply->addHeader("Content-Type", contentType);
    return reply;
}

HttpReplyPtr HttpReply::createNotificationStreamReply(std::shared_ptr<StreamHandler> stream) {
    auto reply = std::make_shared<HttpReply>();
    reply->source = ReplyStream{std::move(stream)};
    return reply;
}

HttpReplyPtr HttpReply::createRedirect(const HttpRequest& request, const std::string& location, int status) {
    std::string target = location;
    bool hasHost = request.hasHeader("Host");
    if (!hasScheme(location) && hasHost) target = request.scheme + "://" + request.getHeader("Host") + location;
    int finalStatus = status;
    if (hasHost && request.hasHeader("Origin")) {
        if (request.getHeader("Origin").find(request.getHeader("Host")) == std::string::npos) finalStatus = 200;
    } else if (request.getParameter("X-Vorn-Neuter-Redirect") == "1") {
        finalStatus = 200;
    }
    auto reply = std::make_shared<HttpReply>();
    reply->status = finalStatus;
    reply->addHeader("Location", target);
    reply->addHeader("Cache-Control", "public");
    reply->addHeader("Content-Length", "0");
    return reply;
}

std::string HttpReply::getHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

bool HttpReply::hasHeader(const std::string& name) const {
    for (const auto& header : headers)
        if (header.first == name) return true;
    return false;
}

void HttpReply::setCompressedBody(const std::string& coding, std::string newBody) {
    compressed = true;
    addHeader("Content-Encoding", coding);
    std::erase_if(headers, [](const auto& h) { return h.first == "Content-Length"; });
    if (!body.empty() && !newBody.empty()) {
        addHeader("X-Vorn-Content-Original-Length", std::to_string(body.size()));
        addHeader("X-Vorn-Content-Compressed-Length", std::to_string(newBody.size()));
    }
    body = std::move(newBody);
}

namespace {

// Header values come from request headers, library files and other servers' answers (a redirect's
// target, an echoed header): a line break in one would end the header there and let the rest be
// read as headers or a body of its own, so none reaches the wire.
void appendHeaderText(std::string& wire, const std::string& text) {
    static constexpr char kBreaks[] = {'\r', '\n', '\0'};
    if (text.find_first_of(kBreaks, 0, sizeof kBreaks) == std::string::npos) {
        wire.append(text);
        return;
    }
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') wire.push_back(c);
}

}  // namespace

void HttpReply::writeHead(const HttpRequest& request, std::string& wire, bool& withBody) {
    if (request.uri.compare(0, 7, "rtsp://") != 0) addHeader("X-Vorn-Protocol", "1.0");
    if (request.scheme == "https") addHeader("Strict-Transport-Security", "max-age=31536000");
    if (!body.empty() && request.acceptEncodings.count("gzip") && !request.hasHeader("Range"))
        setCompressedBody("gzip", gzipCompress(body));
    bool hasLength = false, hasCache = false, hasAllowOrigin = false;
    for (const auto& [name, value] : headers) {
        hasLength |= name == "Content-Length";
        hasCache |= name == "Cache-Control";
        hasAllowOrigin |= name == "Access-Control-Allow-Origin";
    }
    if (!hasLength && !body.empty()) addHeader("Content-Length", std::to_string(body.size()));
    if (!hasCache) addHeader("Cache-Control", "no-cache");
    // A web page in a browser on this device must not read loopback answers meant for the
    // device's own clients; LAN peers keep their CORS headers.
    if (request.hasHeader("Origin") && !hasAllowOrigin && !(request.isFromLoopback() && request.hasForeignOrigin())) {
        addHeader("Access-Control-Allow-Origin", "*");
        addHeader("Access-Control-Expose-Headers", "Location");
    }
    wire.clear();
    wire.append(statusLine(status));
    for (const auto& [name, value] : headers) {
        appendHeaderText(wire, name);
        wire.append(": ");
        appendHeaderText(wire, value);
        wire.append("\r\n");
    }
    wire.append("\r\n");
    withBody = request.method != "HEAD";
}

std::vector<std::string> HttpReply::writeHeaders(const HttpRequest& request) {
    std::string head;
    bool withBody = false;
    writeHead(request, head, withBody);
    std::vector<std::string> pieces;
    pieces.push_back(std::move(head));
    if (withBody) pieces.push_back(body);
    return pieces;
}

HttpReplyPtr createSerializedReplyWithFormat(const std::shared_ptr<Serializable>& object, const HttpRequest& request, int format,
                                             std::ostringstream& stream) {
    auto formatter = createFormatter(stream, format, request);
    if (!formatter) return HttpReply::create(500);
    object->serialize(formatter);
    auto reply = std::make_shared<HttpReply>();
    reply->status = 200;
    reply->body = formatter->header() + stream.str();
    reply->addHeader("Content-Type", formatter->contentType());
    reply->addHeader("Content-Length", std::to_string(reply->body.size()));
    object->addHeaders(reply->headers);
    return reply;
}

int chooseFormat(const HttpRequest& request) {
    if (!request.hasHeader("Accept")) return kFormatXml;
    return request.getHeader("Accept") == "application/json" ? kFormatJson : kFormatXml;
}

HttpReplyPtr createSerializedReply(const std::shared_ptr<Serializable>& object, const HttpRequest& request) {
    std::ostringstream stream;
    return createSerializedReplyWithFormat(object, request, chooseFormat(request), stream);
}

HttpReplyPtr createSerializedReplyNoRequest(const std::shared_ptr<Serializable>& object, bool json) {
    HttpRequest request;
    std::ostringstream stream;
    return createSerializedReplyWithFormat(object, request, json ? kFormatJson : kFormatXml, stream);
}

std::string gzipCompress(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    out.resize(deflateBound(&zs, zs.avail_in) + 32);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace vorn::server
