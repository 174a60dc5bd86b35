// Play queue requests fed arbitrary parameters (source URI, keys, shuffle, continuous, owner...)
// answered by the play queue handler on a small real library: no crash, hang or SQLite error.
//   input: a route byte, then lines: query string, item id of the route, client identifier

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/fuzz/LibraryFuzzSupport.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/base/UrlSplitting.h"
#include "server/http/HttpRequest.h"

namespace {

using namespace vorn::server;

struct Route {
    const char* method;
    const char* path;
};

// "#" is where the route's queue id goes, "@" its item id.
const Route kRoutes[] = {
    {"POST", "/playQueues"},           {"POST", "/playQueues"},
    {"POST", "/playQueues"},           {"GET", "/playQueues/#"},
    {"PUT", "/playQueues/#"},          {"PUT", "/playQueues/#/items/@/move"},
    {"PUT", "/playQueues/#/shuffle"},  {"PUT", "/playQueues/#/unshuffle"},
    {"PUT", "/playQueues/#/reset"},    {"DELETE", "/playQueues/#/items/@"},
    {"DELETE", "/playQueues/#/items"}, {"GET", "/playQueues/"},
};

std::string replaced(std::string text, char mark, const std::string& with) {
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, 1, with);
    return text;
}

// The queues the earlier requests made: bounded by removing them every few hundred requests.
void forgetQueues() {
    const std::string file = getDatabasesDirectory() + "com.vornapp.plugins.library.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "delete from play_queue_items; delete from play_queues; delete from play_queue_generators;", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto& library = vorn::fuzz::FuzzLibrary::instance();
    static auto handler = PlayQueueRequestHandler::GetSingleton();
    static unsigned runs = 0;
    if (++runs % 256 == 0) forgetQueues();
    const Route& route = kRoutes[data[0] % std::size(kRoutes)];
    // The queue a route names: one of the first few the earlier requests made.
    const std::string queueID = std::to_string(1 + data[1] % 8);
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string> parts = vorn::fuzz::lines(input, 3);

    HttpRequest request;
    request.method = route.method;
    request.uri = replaced(replaced(route.path, '#', queueID), '@', parts[1].empty() ? "1" : parts[1]);
    if (!parts[0].empty()) request.uri += "?" + parts[0];
    request.headers.emplace_back("X-Vorn-Client-Identifier", parts[2].empty() ? "fuzz-client" : parts[2]);
    request.accountId = 1;
    library.reset();
    request.prepare(nullptr);
    // The HTTP layer answers 400 to a query it cannot split; the handler never sees it.
    if (!splitUrl(request.uri, request.pathComponents, request.parameters, request.query)) return 0;

    library.arm();
    try {
        HttpReplyPtr reply = handler->handle(request);
        if (reply) (void)reply->body.size();
    } catch (const std::exception&) {
        // The server's dispatcher answers an exception as a failed request.
    }
    library.check(request.method + " " + request.uri);
    library.reset();
    return 0;
}
