#include "platform/net/WebServer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/regex.hpp>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <vector>

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr size_t kFileChunk = 256 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string escapeHTML(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<uint64_t> parseNumber(const std::string& text) {
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(text);
}

std::optional<WebServerByteRange> parseRange(const std::optional<std::string>& header) {
    if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
    std::string spec = header->substr(6);
    if (spec.find(',') != std::string::npos) return std::nullopt;  // one range only
    auto dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    WebServerByteRange range;
    if (a.empty()) {
        range.suffixLength = parseNumber(b);
        if (!range.suffixLength) return std::nullopt;
        return range;
    }
    range.first = parseNumber(a);
    if (!range.first) return std::nullopt;
    if (!b.empty()) {
        range.last = parseNumber(b);
        if (!range.last || *range.last < *range.first) return std::nullopt;
    }
    return range;
}

}  // namespace

// Named rather than anonymous: the server's Impl holds them.
namespace webserver_detail {
struct Route {
    WebServerMatchBlock match;
    WebServerAsyncProcessBlock process;
};
class Session;
}  // namespace webserver_detail
using webserver_detail::Route;
using webserver_detail::Session;

std::optional<std::pair<uint64_t, uint64_t>> WebServerByteRange::resolve(uint64_t size) const {
    if (suffixLength) {
        if (*suffixLength == 0 || size == 0) return std::nullopt;
        uint64_t n = std::min(*suffixLength, size);
        return std::make_pair(size - n, size - 1);
    }
    if (!first || *first >= size) return std::nullopt;
    uint64_t end = last ? std::min(*last, size - 1) : size - 1;
    return std::make_pair(*first, end);
}

std::string WebServerUnescape(const std::string& text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusAsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

WebServerQuery WebServerParseQuery(const std::string& query) {
    WebServerQuery result;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            std::string name = WebServerUnescape(pair.substr(0, eq), true);
            std::string value = eq == std::string::npos ? std::string() : WebServerUnescape(pair.substr(eq + 1), true);
            result.emplace(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return result;
}

// Requests

WebServerRequest::WebServerRequest(std::string method, std::string URL, HTTPHeaderFields headers, std::string path, WebServerQuery query)
    : method_(std::move(method)), URL_(std::move(URL)), headers_(std::move(headers)), path_(std::move(path)), query_(std::move(query)) {
    byteRange_ = parseRange(headers_.valueForField("Range"));
}

std::vector<std::string> WebServerRequest::attributeForKey(const std::string& key) const {
    std::lock_guard lock(attributesMutex_);
    auto found = attributes_.find(key);
    return found == attributes_.end() ? std::vector<std::string>{} : found->second;
}

void WebServerRequest::setAttributeForKey(std::vector<std::string> value, const std::string& key) {
    std::lock_guard lock(attributesMutex_);
    attributes_[key] = std::move(value);
}

void WebServerRequest::setConnectionFacts(std::string rawTarget, std::string localAddress, std::string remoteAddress) {
    rawTarget_ = std::move(rawTarget);
    localAddress_ = std::move(localAddress);
    remoteAddress_ = std::move(remoteAddress);
}

// Responses

WebServerDataResponse::WebServerDataResponse(std::string data, std::string contentType) : data_(std::move(data)) {
    setContentType(std::move(contentType));
    setContentLength(data_.size());
}

namespace {
std::string errorPage(int64_t status, const std::string& message, const ErrorPtr& underlying) {
    // Every part may come from the request (a path, a command name), and the page is HTML.
    const std::string title = "HTTP Error " + std::to_string(status);
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeHTML(title) +
                       "</title></head><body><h1>" + escapeHTML(title) + ": " + escapeHTML(message) + "</h1>";
    if (underlying)
        page += "<h3>" +
                escapeHTML("[" + underlying->domain() + "] " + underlying->localizedDescription() + " (" +
                           std::to_string(underlying->code()) + ")") +
                "</h3>";
    return page + "</body></html>";
}
}  // namespace

WebServerErrorResponse::WebServerErrorResponse(int64_t statusCode, const std::string& message, ErrorPtr underlyingError)
    : WebServerDataResponse(errorPage(statusCode, message, underlyingError), "text/html; charset=utf-8"),
      message_(message),
      underlyingError_(std::move(underlyingError)) {
    setStatusCode(statusCode);
}

std::string WebServerFileResponse::mimeTypeForExtension(const std::string& extension) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html"},       {"htm", "text/html"},         {"txt", "text/plain"},
        {"xml", "text/xml"},         {"json", "application/json"}, {"js", "application/javascript"},
        {"css", "text/css"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"png", "image/png"},        {"gif", "image/gif"},         {"heic", "image/heic"},
        {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"},       {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},   {"ts", "video/mp2t"},
        {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
        {"flac", "audio/flac"},      {"wav", "audio/wav"},         {"srt", "application/x-subrip"},
    };
    std::string lower;
    for (char c : extension) lower += char(std::tolower(static_cast<unsigned char>(c)));
    auto found = types.find(lower);
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::optional<WebServerFileResponse::Plan> WebServerFileResponse::planFor(const std::string& path,
                                                                          const std::optional<WebServerByteRange>& range) {
    // Measured on the file opened: a file moved over the name later (a newer download of it) or
    // removed must not give the body its bytes, or none, under the head of the one measured. Not
    // blocking, so a pipe put at the name cannot hold the route.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Plan plan;
    plan.size = uint64_t(info.st_size);
    plan.length = plan.size;
    if (range) {
        auto bounds = range->resolve(plan.size);
        if (!bounds) {
            ::close(fd);
            return std::nullopt;
        }
        plan.offset = bounds->first;
        plan.length = bounds->second - bounds->first + 1;
    }
    plan.fd = fd;
    return plan;
}

void WebServerFileResponse::adopt(const Plan& plan) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = plan.fd;
}

std::shared_ptr<WebServerResponse> WebServerFileResponse::failureResponse(const std::string& path,
                                                                          const std::optional<WebServerByteRange>& range) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::make_shared<WebServerErrorResponse>(404, "Not Found");
    if (!range || range->resolve(uint64_t(info.st_size))) {
        // The file is there and the range fits, yet it could not be opened: the route's server
        // error alone would not tell this from a fault of the server.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const int reason = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        VN_LOG_ERROR("Couldn't open " + path + (reason ? ": " + std::string(std::strerror(reason)) : std::string()));
        return nullptr;
    }
    auto response = std::make_shared<WebServerErrorResponse>(416, "Requested Range Not Satisfiable");
    response->setValueForAdditionalHeader("bytes */" + std::to_string(info.st_size), "Content-Range");
    return response;
}

void WebServerFileResponse::apply(const Plan& plan, bool ranged) {
    auto slash = path_.find_last_of('/');
    auto dot = path_.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    setContentType(mimeTypeForExtension(hasExtension ? path_.substr(dot + 1) : ""));
    setContentLength(plan.length);
    if (!ranged) return;
    setStatusCode(206);
    setValueForAdditionalHeader(
        "bytes " + std::to_string(plan.offset) + "-" + std::to_string(plan.offset + plan.length - 1) + "/" + std::to_string(plan.size),
        "Content-Range");
}

WebServerFileResponse::WebServerFileResponse(std::string path, uint64_t offset, uint64_t length)
    : path_(std::move(path)), offset_(offset), remaining_(length) {}

WebServerFileResponse::~WebServerFileResponse() {
    if (fd_ >= 0) ::close(fd_);
}

void WebServerFileResponse::readChunk(BodyCompletion completion) {
    std::string chunk;
    ErrorPtr error;
    {
        std::lock_guard lock(mutex_);
        if (remaining_ > 0) {
            if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            size_t want = size_t(std::min<uint64_t>(remaining_, kFileChunk));
            chunk.resize(want);
            ssize_t got = fd_ < 0 ? -1 : ::pread(fd_, chunk.data(), want, off_t(offset_));
            if (got <= 0) {
                chunk.clear();
                error = Error::make("NSPOSIXErrorDomain", got < 0 ? errno : 0,
                                    foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value(std::string("File read failed"))}});
            } else {
                chunk.resize(size_t(got));
                offset_ += uint64_t(got);
                remaining_ -= uint64_t(got);
            }
        }
    }
    completion(std::move(chunk), std::move(error));
}

void WebServerFileResponse::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WebServerStreamedResponse::WebServerStreamedResponse(std::optional<std::string> contentType, StreamBlock streamBlock)
    : streamBlock_(std::move(streamBlock)) {
    setContentType(std::move(contentType));
}

void WebServerStreamedResponse::readChunk(BodyCompletion completion) {
    if (!streamBlock_) {
        completion({}, nullptr);
        return;
    }
    streamBlock_(std::move(completion));
}

namespace webserver_detail {

// The route handlers' threads. Started one by one: refused a thread part way, the pool lets go
// of those it had and the start fails (Asio's own pool waited for them for ever there).
class HandlerPool {
public:
    explicit HandlerPool(size_t count) : guard_(asio::make_work_guard(io_)) {
        try {
            for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
        } catch (...) {
            io_.stop();
            join();
            throw;
        }
    }
    ~HandlerPool() { join(); }
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    asio::io_context::executor_type get_executor() { return io_.get_executor(); }
    // Drops the handlers still queued.
    void stop() { io_.stop(); }
    // Returns once every queued handler has run (or been dropped by stop) and the threads ended.
    void join() {
        guard_.reset();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace webserver_detail

// The server

struct WebServer::Impl {
    WebServer* owner = nullptr;
    // Shared with every connection: a route may hold a connection's answer past the server's end,
    // and the connection's strand and socket need their context while they are let go.
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>(2);
    asio::io_context& ioc = *context;
    // False once the server stops: an answer that comes later is dropped instead of being
    // queued on a context nobody runs any more.
    std::shared_ptr<std::atomic<bool>> serving = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<webserver_detail::HandlerPool> pool;
    size_t poolThreads = 4;
    std::chrono::milliseconds sendTimeout{std::chrono::seconds(120)};

    std::mutex routesMutex;
    // Newest first; replaced, never changed, so a request reads it without holding the lock.
    std::shared_ptr<const std::vector<Route>> routes = std::make_shared<std::vector<Route>>();

    mutable std::mutex stateMutex;
    bool running = false;
    uint16_t port = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    // The wait before accepting again after the system had no descriptor or memory to spare.
    std::shared_ptr<asio::steady_timer> acceptPause;
    bool shortageLogged = false;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::list<std::weak_ptr<Session>> sessions;
    std::weak_ptr<WebServerDelegate> delegate;

    std::shared_ptr<const std::vector<Route>> currentRoutes() {
        std::lock_guard lock(routesMutex);
        return routes;
    }
    void accept();
    void notify(bool started);
};

namespace webserver_detail {

std::string addressText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(WebServer::Impl& server, tcp::socket socket)
        : server_(server),
          context_(server.context),
          serving_(server.serving),
          sendTimeout_(server.sendTimeout),
          strand_(socket.get_executor()),
          stream_(std::move(socket)) {
        beast::error_code ec;
        auto local = stream_.socket().local_endpoint(ec);
        if (!ec) local_ = addressText(local);
        auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = addressText(remote);
    }

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->readRequest(); });
    }

    // From the stopping thread or the strand.
    void closeFromAnywhere() {
        asio::post(strand_, [self = shared_from_this()] { self->close(); });
    }

private:
    void readRequest() {
        if (closed_) return;
        parser_.emplace();
        parser_->header_limit(WebServer::kMaxHeaderBytes);
        parser_->body_limit(WebServer::kMaxBodyBytes);
        stream_.expires_after(kIdleTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); }));
    }

    // A client that asked to be told before it sends its body ("Expect: 100-continue") waits for
    // that word: it is given as soon as the head has passed the parser's limits.
    void onHead(beast::error_code ec) {
        if (closed_) return;
        if (ec || parser_->is_done()) return onRead(ec);
        const auto& head = parser_->get();
        auto expect = head[http::field::expect];
        if (head.version() < 11 || !beast::iequals(expect, "100-continue")) return readBody();
        outgoing_ = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(outgoing_),
                          asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->readBody();
                          }));
    }

    void readBody() {
        if (closed_) return;
        http::async_read(stream_, buffer_, *parser_,
                         asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); }));
    }

    void onRead(beast::error_code ec) {
        if (closed_) return;
        if (ec == http::error::header_limit) {
            // A request line that alone passes the limit is the URL to shorten, not a header field.
            if (requestLinePassesLimit()) return refuse(414, "URI Too Long");
            return refuse(431, "Request Header Fields Too Large");
        }
        if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
        if (isMalformed(ec)) return refuse(400, "Bad Request");
        // The client went away (or timed out) before a whole request came: nobody to answer.
        if (ec) return close();
        stream_.expires_never();
        auto& message = parser_->get();
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        version_ = message.version();
        dispatchRequest(message);
    }

    // The parser takes the request line only once it holds the whole head or the line ends in its
    // first read, so a request line it has not taken may still be short: it is the URL to shorten
    // only when no line end comes within the limit of the bytes the head was refused with.
    bool requestLinePassesLimit() const {
        if (!parser_->get().target().empty()) return false;
        const auto received = buffer_.cdata();
        const std::string_view head(static_cast<const char*>(received.data()), std::min(received.size(), WebServer::kMaxHeaderBytes));
        return head.find('\n') == std::string_view::npos;
    }

    // What the parser refuses in the request itself, as opposed to the connection ending: the
    // client is still there and is told, rather than left to take a silent close for a crash.
    static bool isMalformed(beast::error_code ec) {
        for (http::error malformed :
             {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target, http::error::bad_version,
              http::error::bad_field, http::error::bad_value, http::error::bad_content_length, http::error::bad_transfer_encoding,
              http::error::bad_chunk, http::error::bad_chunk_extension, http::error::bad_obs_fold}) {
            if (ec == malformed) return true;
        }
        return false;
    }

    void refuse(int status, const std::string& message) {
        keepAlive_ = false;
        head_ = false;
        version_ = 11;
        respond(std::make_shared<WebServerErrorResponse>(status, message));
    }

    void dispatchRequest(http::request<http::string_body>& message) {
        std::string method(message.method_string());
        std::string URL(message.target());
        HTTPHeaderFields headers;
        for (const auto& field : message) headers.setValueForField(std::string(field.value()), std::string(field.name_string()));
        // A client may name the whole URL on the request line ("GET http://host/path"), as it would
        // to a proxy: the routes see its path and query, as for any other request.
        std::string target = originForm(URL);
        std::string rawPath = target.substr(0, target.find('?'));
        std::string rawQuery = target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
        std::string path = WebServerUnescape(rawPath);
        WebServerQuery query = WebServerParseQuery(rawQuery);
        if (URL.rfind("/", 0) == 0) URL = "http://" + headers.valueForField("Host").value_or(local_) + URL;

        auto routes = server_.currentRoutes();
        WebServerRequestPtr request;
        const Route* taken = nullptr;
        for (const auto& route : *routes) {
            request = route.match(method, URL, headers, path, query);
            if (request) {
                taken = &route;
                break;
            }
        }
        if (!request) return respond(std::make_shared<WebServerErrorResponse>(405, "Method Not Allowed"));
        request->setConnectionFacts(target, local_, remote_);
        if (request->keepsBody()) request->setBody(std::move(message.body()));

        auto once = std::make_shared<std::atomic<bool>>(false);
        WebServerCompletion completion = [self = shared_from_this(), once](WebServerResponsePtr response) {
            if (once->exchange(true)) return;
            // Nobody sends an answer that comes after the server stopped, but its owner still hears
            // that the server is done with it: a relayed answer holds its upstream transfer until then.
            if (!self->serving_->load()) {
                if (response) response->close();
                return;
            }
            asio::post(self->strand_, [self, response = std::move(response)]() mutable { self->respond(std::move(response)); });
        };
        auto process = taken->process;
        asio::post(server_.pool->get_executor(), [process = std::move(process), request = std::move(request),
                                                  completion = std::move(completion)] { process(request, completion); });
    }

    // The path and query of an absolute target ("/" when it names none); any other as it is.
    static std::string originForm(const std::string& target) {
        auto scheme = target.find("://");
        if (scheme == std::string::npos || target.find_first_of("/?") < scheme) return target;
        const std::string name = target.substr(0, scheme);
        if (!beast::iequals(name, "http") && !beast::iequals(name, "https")) return target;
        auto start = target.find_first_of("/?", scheme + 3);
        if (start == std::string::npos) return "/";
        return target[start] == '?' ? "/" + target.substr(start) : target.substr(start);
    }

    void respond(WebServerResponsePtr response) {
        if (closed_) {
            if (response) response->close();
            return;
        }
        if (!response) response = std::make_shared<WebServerErrorResponse>(500, "Internal Server Error");
        response_ = response;
        bool hasBody = response->hasBody() && response->statusCode() != 204 && response->statusCode() != 304;
        const std::string* inMemory = response->bodyInMemory();

        std::string head = "HTTP/" + std::to_string(version_ / 10) + "." + std::to_string(version_ % 10) + " " +
                           std::to_string(response->statusCode()) + " " +
                           std::string(http::obsolete_reason(http::int_to_status(unsigned(response->statusCode())))) + "\r\n";
        // A line break in a name or value (one a route passes on from elsewhere) would end the
        // field early and start others of the sender's choosing: such a field is left out.
        auto field = [&head](const std::string& name, const std::string& value) {
            if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) return;
            head += name + ": " + value + "\r\n";
        };
        if (response->contentType()) field("Content-Type", *response->contentType());
        chunked_ = false;
        if (!hasBody) {
            if (response->statusCode() != 204 && response->statusCode() != 304) field("Content-Length", "0");
        } else if (inMemory) {
            field("Content-Length", std::to_string(inMemory->size()));
        } else if (response->contentLength()) {
            field("Content-Length", std::to_string(*response->contentLength()));
        } else if (version_ >= 11) {
            chunked_ = true;
            field("Transfer-Encoding", "chunked");
        } else {
            keepAlive_ = false;
        }
        if (version_ >= 11 && !keepAlive_) field("Connection", "close");
        if (version_ < 11 && keepAlive_) field("Connection", "keep-alive");
        for (const auto& [name, value] : response->additionalHeaders().fields()) field(name, value);
        head += "\r\n";
        headText_ = std::move(head);
        if (head_ || !hasBody) return writeThenFinish(std::move(headText_));
        if (inMemory) return writeThenFinish(headText_ + *inMemory);

        // Streamed: the head, then one chunk at a time as the response hands them over.
        streaming_ = true;
        remaining_ = response->contentLength();
        watchPeer();
        send(asio::buffer(headText_), [](Session& self) { self.askForChunk(); });
    }

    void writeThenFinish(std::string bytes) {
        outgoing_ = std::move(bytes);
        send(asio::buffer(outgoing_), [](Session& self) { self.finishResponse(); });
    }

    // Writes bytes the connection holds until then, one piece at a time, each under a deadline of
    // its own: a client that reads slowly but steadily gets all of a large answer, one that takes
    // none of it for the send time-out is dropped.
    void send(asio::const_buffer bytes, void (*then)(Session&)) {
        stream_.expires_after(sendTimeout_);
        stream_.async_write_some(bytes,
                                 asio::bind_executor(strand_, [self = shared_from_this(), bytes, then](beast::error_code ec, size_t n) {
                                     if (ec) return self->close();
                                     if (n < bytes.size()) return self->send(bytes + n, then);
                                     then(*self);
                                 }));
    }

    void askForChunk() {
        if (closed_ || !response_) return;
        auto once = std::make_shared<std::atomic<bool>>(false);
        response_->readChunk([self = shared_from_this(), once, generation = generation_](std::string chunk, ErrorPtr error) {
            if (once->exchange(true) || !self->serving_->load()) return;
            asio::post(self->strand_, [self, generation, chunk = std::move(chunk), error = std::move(error)]() mutable {
                if (generation != self->generation_) return;
                self->onChunk(std::move(chunk), std::move(error));
            });
        });
    }

    void onChunk(std::string chunk, ErrorPtr error) {
        if (closed_) return;
        if (error) return close();
        if (chunk.empty()) {
            // A body that ends short of the length announced cannot be framed: drop the connection.
            if (remaining_ && *remaining_ > 0) return close();
            return writeThenFinish(chunked_ ? std::string("0\r\n\r\n") : std::string());
        }
        if (remaining_) {
            if (chunk.size() > *remaining_) chunk.resize(size_t(*remaining_));
            *remaining_ -= chunk.size();
        }
        if (chunked_) {
            char size[32];
            snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            outgoing_ = std::string(size) + chunk + "\r\n";
        } else {
            outgoing_ = std::move(chunk);
        }
        send(asio::buffer(outgoing_), [](Session& self) { self.askForChunk(); });
    }

    // While a body streams, a read stays pending so that a client that goes away is noticed
    // even when nothing is being written; bytes of a next request are kept for it.
    void watchPeer() {
        if (watching_ || closed_ || buffer_.size() >= WebServer::kMaxHeaderBytes) return;
        watching_ = true;
        stream_.socket().async_read_some(buffer_.prepare(4096),
                                         asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, size_t n) {
                                             self->watching_ = false;
                                             if (ec == asio::error::operation_aborted && self->readAfterWatch_ && !self->closed_) {
                                                 self->readAfterWatch_ = false;
                                                 return self->readRequest();
                                             }
                                             if (ec) return self->close();
                                             self->buffer_.commit(n);
                                             if (self->readAfterWatch_) {
                                                 self->readAfterWatch_ = false;
                                                 return self->readRequest();
                                             }
                                             if (self->streaming_) self->watchPeer();
                                         }));
    }

    void finishResponse() {
        ++generation_;
        streaming_ = false;
        if (auto response = std::move(response_)) response->close();
        if (!keepAlive_) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return close();
        }
        if (watching_) {
            // The watch may already hold the next request (sent while the body streamed, or at once
            // after its last byte), and the client waits for its answer before it sends more: the
            // watch ends here and the request is read as any other, under the idle timeout.
            readAfterWatch_ = true;
            beast::error_code ignored;
            stream_.socket().cancel(ignored);
            return;
        }
        readRequest();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        ++generation_;
        beast::error_code ignored;
        stream_.socket().close(ignored);
        if (auto response = std::move(response_)) response->close();
    }

    WebServer::Impl& server_;
    // Declared before the strand and the socket, so that it outlives them.
    std::shared_ptr<asio::io_context> context_;
    std::shared_ptr<std::atomic<bool>> serving_;
    const std::chrono::milliseconds sendTimeout_;
    // The strand the connection was accepted on.
    asio::any_io_executor strand_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string local_, remote_;
    bool keepAlive_ = true;
    bool head_ = false;
    unsigned version_ = 11;
    bool closed_ = false;
    bool chunked_ = false;
    bool streaming_ = false;
    bool watching_ = false;
    bool readAfterWatch_ = false;
    uint64_t generation_ = 0;
    std::optional<uint64_t> remaining_;
    WebServerResponsePtr response_;
    std::string headText_;
    std::string outgoing_;
};

}  // namespace webserver_detail

namespace {

// Out of descriptors or memory, the client stays queued and asking again at once fails again at
// once: the listener waits this long instead of spinning on its loop.
constexpr std::chrono::milliseconds kAcceptShortageDelay{100};

bool isResourceShortage(const beast::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

}  // namespace

void WebServer::Impl::accept() {
    if (!acceptor) return;
    acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            std::lock_guard lock(stateMutex);
            if (!running) return;
            if (isResourceShortage(ec)) {
                if (!shortageLogged) VN_LOG_WARNING("Web server: cannot take a connection (" + ec.message() + "), trying again shortly");
                shortageLogged = true;
                acceptPause = std::make_shared<asio::steady_timer>(ioc, kAcceptShortageDelay);
                acceptPause->async_wait([this, pause = acceptPause](const beast::error_code& waited) {
                    if (waited == asio::error::operation_aborted) return;
                    std::lock_guard lock(stateMutex);
                    if (running && acceptPause == pause) accept();
                });
                return;
            }
        } else {
            socket.set_option(tcp::no_delay(true), ec);
            auto session = std::make_shared<Session>(*this, std::move(socket));
            {
                std::lock_guard lock(stateMutex);
                if (!running) return;
                shortageLogged = false;
                sessions.remove_if([](const std::weak_ptr<Session>& s) { return s.expired(); });
                sessions.push_back(session);
            }
            session->start();
        }
        std::lock_guard lock(stateMutex);
        if (running) accept();
    });
}

void WebServer::Impl::notify(bool started) {
    auto weakDelegate = delegate;
    WebServer* server = owner;
    dispatch::DispatchQueue::main()->async([weakDelegate, server, started] {
        auto strong = weakDelegate.lock();
        if (!strong) return;
        if (started) {
            strong->webServerDidStart(*server);
        } else {
            strong->webServerDidStop(*server);
        }
    });
}

WebServer::WebServer() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

WebServer::~WebServer() {
    stop();
    if (!impl_->pool) return;
    // The last owner may be a route's handler, which holds its server until it has answered: that
    // thread cannot wait for the pool it runs on. The handlers still queued are dropped (their
    // connections are closed), and the pool is joined elsewhere once this one returns.
    if (impl_->pool->get_executor().running_in_this_thread()) {
        impl_->pool->stop();
        std::thread([pool = std::move(impl_->pool)] { pool->join(); }).detach();
        return;
    }
    impl_->pool->join();
}

void WebServer::addHandlerWithMatchBlock(WebServerMatchBlock match, WebServerAsyncProcessBlock process) {
    std::lock_guard lock(impl_->routesMutex);
    auto routes = std::make_shared<std::vector<Route>>();
    routes->reserve(impl_->routes->size() + 1);
    routes->push_back(Route{std::move(match), std::move(process)});
    routes->insert(routes->end(), impl_->routes->begin(), impl_->routes->end());
    impl_->routes = std::move(routes);
}

namespace {
WebServerRequestPtr makeRequest(WebServerRequestKind kind, const std::string& method, const std::string& URL,
                                const HTTPHeaderFields& headers, const std::string& path, const WebServerQuery& query) {
    if (kind == WebServerRequestKind::Data) return std::make_shared<WebServerDataRequest>(method, URL, headers, path, query);
    return std::make_shared<WebServerRequest>(method, URL, headers, path, query);
}

WebServerAsyncProcessBlock asAsync(WebServerProcessBlock process) {
    return [process = std::move(process)](const WebServerRequestPtr& request, WebServerCompletion completion) {
        completion(process(request));
    };
}
}  // namespace

void WebServer::addHandlerForMethodPathRegex(const std::string& method, const std::string& pattern, WebServerRequestKind kind,
                                             WebServerAsyncProcessBlock process) {
    // Paths come from the network: the standard library's matcher recurses once per character, and
    // a long path well inside the header limit overflowed a connection thread's stack. Boost's
    // does not recurse; "^", "$" and "." keep their meaning: the ends of the path, any character but a line break.
    auto expression =
        std::make_shared<boost::regex>(pattern, boost::regex::perl | boost::regex::icase | boost::regex::no_mod_m | boost::regex::no_mod_s);
    addHandlerWithMatchBlock(
        [method, expression, kind](const std::string& m, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
                                   const WebServerQuery& query) -> WebServerRequestPtr {
            if (m != method) return nullptr;
            boost::smatch found;
            try {
                if (!boost::regex_search(path, found, *expression)) return nullptr;
            } catch (const std::runtime_error&) {  // the matcher's complexity limit: no match
                return nullptr;
            }
            auto request = makeRequest(kind, m, URL, headers, path, query);
            std::vector<std::string> captures;
            for (size_t i = 1; i < found.size(); ++i) captures.push_back(found[i].str());
            request->setAttributeForKey(std::move(captures), WebServerRequestAttributeRegexCaptures);
            return request;
        },
        std::move(process));
}

void WebServer::addHandlerForMethodPathRegex(const std::string& method, const std::string& pattern, WebServerRequestKind kind,
                                             WebServerProcessBlock process) {
    addHandlerForMethodPathRegex(method, pattern, kind, asAsync(std::move(process)));
}

void WebServer::addHandlerForMethodPath(const std::string& method, const std::string& path, WebServerRequestKind kind,
                                        WebServerAsyncProcessBlock process) {
    addHandlerWithMatchBlock(
        [method, path, kind](const std::string& m, const std::string& URL, const HTTPHeaderFields& headers, const std::string& p,
                             const WebServerQuery& query) -> WebServerRequestPtr {
            if (m != method || strcasecmp(p.c_str(), path.c_str()) != 0) return nullptr;
            return makeRequest(kind, m, URL, headers, p, query);
        },
        std::move(process));
}

void WebServer::addHandlerForMethodPath(const std::string& method, const std::string& path, WebServerRequestKind kind,
                                        WebServerProcessBlock process) {
    addHandlerForMethodPath(method, path, kind, asAsync(std::move(process)));
}

void WebServer::removeAllHandlers() {
    std::lock_guard lock(impl_->routesMutex);
    impl_->routes = std::make_shared<std::vector<Route>>();
}

bool WebServer::startWithOptions(const WebServerOptions& options, ErrorPtr* error) {
    auto fail = [error](const std::string& text, int code) {
        if (error) {
            *error = Error::make("NSPOSIXErrorDomain", code, foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value(text)}});
        }
        return false;
    };
    {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->running) return fail("The server is already running", EALREADY);
    }
    // Refused threads (the process's limit) leave the server stopped with an error, as a port
    // already taken does: an exception here ended the program.
    if (!impl_->pool) {
        impl_->poolThreads = std::max<size_t>(1, options.handlerThreads);
        try {
            impl_->pool = std::make_unique<webserver_detail::HandlerPool>(impl_->poolThreads);
        } catch (const std::exception& e) {
            return fail(std::string("Could not start the server's threads: ") + e.what(), EAGAIN);
        }
    }
    beast::error_code ec;
    auto address = asio::ip::make_address(options.bindAddress, ec);
    if (ec) return fail("Invalid bind address " + options.bindAddress, EINVAL);
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
    tcp::endpoint endpoint(address, options.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("Could not listen on " + options.bindAddress + ":" + std::to_string(options.port) + ": " + ec.message(), ec.value());
    uint16_t bound = acceptor->local_endpoint(ec).port();

    impl_->ioc.restart();
    impl_->work.emplace(impl_->ioc.get_executor());
    try {
        for (int i = 0; i < 2; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
    } catch (const std::exception& e) {
        impl_->work.reset();
        for (auto& thread : impl_->threads) thread.join();
        impl_->threads.clear();
        impl_->ioc.stop();
        return fail(std::string("Could not start the server's threads: ") + e.what(), EAGAIN);
    }
    {
        std::lock_guard lock(impl_->stateMutex);
        impl_->acceptor = std::move(acceptor);
        impl_->running = true;
        impl_->serving = std::make_shared<std::atomic<bool>>(true);
        impl_->port = bound;
        impl_->sendTimeout = options.sendTimeout;
        impl_->accept();
    }
    impl_->notify(true);
    return true;
}

void WebServer::stop() {
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(impl_->stateMutex);
        if (!impl_->running) return;
        impl_->running = false;
        impl_->serving->store(false);
        impl_->port = 0;
        for (auto& weak : impl_->sessions) {
            if (auto session = weak.lock()) open.push_back(std::move(session));
        }
        impl_->sessions.clear();
        beast::error_code ignored;
        if (impl_->acceptor) impl_->acceptor->close(ignored);
        if (impl_->acceptPause) impl_->acceptPause->cancel();
        impl_->acceptPause.reset();
    }
    for (auto& session : open) session->closeFromAnywhere();
    open.clear();
    impl_->work.reset();
    // Each thread leaves once the closes have run and nothing else is pending.
    for (auto& thread : impl_->threads) thread.join();
    impl_->threads.clear();
    impl_->ioc.stop();
    {
        std::lock_guard lock(impl_->stateMutex);
        impl_->acceptor.reset();
    }
    impl_->notify(false);
}

bool WebServer::isRunning() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->running;
}

uint16_t WebServer::port() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->port;
}

void WebServer::setDelegate(std::weak_ptr<WebServerDelegate> delegate) {
    std::lock_guard lock(impl_->stateMutex);
    impl_->delegate = std::move(delegate);
}

}  // namespace platform::net
