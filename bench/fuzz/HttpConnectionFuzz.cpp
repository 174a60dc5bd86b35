// The bytes a peer sends on one connection to the embedded server listening on 127.0.0.1: requests for a file (with ranges),
// a reply from memory, a body taken in and a websocket upgrade. Nothing in the server may crash, and the connection must end.

#include "server/http/HttpPreferences.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/http/IdleManager.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"
#include "server/http/WebsocketHandler.h"
#include "server/runtime/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace vorn::server;

class AllowAll : public SecurityFilter {
public:
    using SecurityFilter::check;
    int check(HttpRequest&, bool) override { return kAllow; }
};

class Echo : public WebsocketHandler {
public:
    void onMessage(const char* payload, std::size_t length) override { sendFrame(kText, payload, length); }
    void onClose() override {}
    void onError() override {}
};

// Short answers of the dispatcher's own, one given on the connection's loop.
class Answers : public BuiltinAnswers {
public:
    HttpReplyPtr builtinPath(HttpRequest& request, const std::string& decoded, RequestHandlerRegistry&) override {
        if (decoded.compare(0, 2, "/m") == 0) return HttpReply::create(200, "in memory " + request.method, "text/plain");
        return nullptr;
    }
    bool answersFromMemory(const HttpRequest& request) const override { return request.uri.compare(0, 2, "/m") == 0; }
};

class Files : public VornRequestHandler {
public:
    explicit Files(std::string path) : path_(std::move(path)) {}
    std::string getIdentifier() const override { return "fuzz.files"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override {
        prefixes.push_back("/f");
        prefixes.push_back("/ws");
        prefixes.push_back("/library/metadata");
        prefixes.push_back("/p");
    }
    uint64_t maxRequestBody(const HttpRequest& request) const override { return request.uri.compare(0, 2, "/p") == 0 ? 4096 : 65536; }
    HttpReplyPtr handle(HttpRequest& request) override {
        if (request.uri.compare(0, 3, "/ws") == 0) return HttpReply::createNotificationStreamReply(std::make_shared<Echo>());
        if (request.uri.compare(0, 2, "/f") == 0) return HttpReply::createFileReply(path_, -1, -1, "video/mp4");
        return HttpReply::create(200, std::to_string(request.content.size()), "text/plain");
    }

private:
    std::string path_;
};

struct Server {
    std::string folder;
    AllowAll allow;
    std::unique_ptr<HttpServer> server;
    Server() {
        // The server ends at exit, with the statics made after this one already gone: a file
        // delivery that ends then tells the idle manager, whose instance must outlive the server.
        IdleManager::instance();
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-connection-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        folder = pattern;
        setenv("TMPDIR", folder.c_str(), 1);
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", folder.c_str(), 1);
        setLogSinkForTests([](int, const std::string&) {});
        setHttpPreferenceReader([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
        std::ofstream(folder + "/file.mp4") << std::string(1000, 'v');
        HttpServerOptions options;
        options.readTimeout = std::chrono::milliseconds(500);
        options.sendTimeout = std::chrono::milliseconds(2000);
        options.maxHeaderBlock = 8192;
        options.maxBodyInMemory = 65536;
        options.maxSpooledBody = 65536;
        options.builtinAnswers = std::make_shared<Answers>();
        server = std::make_unique<HttpServer>("127.0.0.1", "0", 2, false, options);
        if (!server->start()) abort();
        server->addHandler(std::make_shared<Files>(folder + "/file.mp4"));
        server->addFilter(&allow);
        server->startServing();
    }
    ~Server() {
        server->finishServing(std::chrono::milliseconds(500));
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.server->boundPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fuzzing engine's alarm may interrupt a call: an interrupted connect is made again.
    int fd = -1;
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) abort();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        if (errno != EINTR) abort();
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) abort();
    size_t sent = 0;
    for (int calls = 0; sent < size && calls < 10000; ++calls) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // The peer says it has sent all: the server answers what it read and then ends the connection, or the read time-out
    // ends it for a request left unfinished. Every answer is read, so no write of the server's waits on us.
    ::shutdown(fd, SHUT_WR);
    char buffer[16384];
    size_t received = 0;
    int silentPolls = 0;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        int ready = ::poll(&readable, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Some five seconds without a byte or the end: the connection outlived every time-out.
            if (++silentPolls > 50) abort();
            continue;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        silentPolls = 0;
        received += static_cast<size_t>(n);
        if (received > (64u << 20)) abort();
    }
    ::close(fd);
    return 0;
}
