// Library listing requests fed arbitrary query strings, paging headers and account restrictions,
// answered by the library handler on a small real library: no crash, hang or SQLite error.
//   input: a route byte, then lines: query string (or path), restriction filter, container start, size

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/fuzz/LibraryFuzzSupport.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/base/UrlSplitting.h"
#include "server/http/HttpRequest.h"

namespace {

using namespace vorn::server;

const char* const kRoutes[] = {
    "/library/sections/1/all",
    "/library/sections/2/all",
    "/library/sections/3/all",
    "/library/sections/1/genre",
    "/library/sections/2/year",
    "/library/sections/1/firstCharacter",
    "/library/sections/1/filters",
    "/library/sections/3/albums",
    "/library/sections/2/allLeaves",
    "/library/sections/1/decade",
    "/library/all",
    "/library/metadata/20/children",
    "/library/metadata/21/allLeaves",
    "/library/sections/1/contentRating",
    "/library/sections/2/common",
    "/library/sections/1/studio",
    "/library/sections/1/search",
    "/library/sections/2/onDeck",
    "/library/sections/1/recentlyAdded",
    "/library/sections/3/folder",
    "/library/sections/1/genre/100",
    "/library/sections/1/firstCharacter/H",
    "/library/sections/2/recentlyViewedShows",
    "/library/sections/1/resolution",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto& library = vorn::fuzz::FuzzLibrary::instance();
    static LibraryRequestHandler handler;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> parts = vorn::fuzz::lines(input, 4);

    HttpRequest request;
    request.method = "GET";
    // The last values of the route byte leave the whole path under /library to the input.
    if (data[0] >= 0xE0)
        request.uri = "/library/" + parts[0];
    else
        request.uri = std::string(kRoutes[data[0] % std::size(kRoutes)]) + (parts[0].empty() ? "" : "?" + parts[0]);
    if (!parts[2].empty()) request.headers.emplace_back("X-Vorn-Container-Start", parts[2]);
    if (!parts[3].empty()) request.headers.emplace_back("X-Vorn-Container-Size", parts[3]);
    request.accountId = 1;
    library.reset();
    // A restriction applies to the listed types the account may see, as a managed account's do.
    if (!parts[1].empty())
        for (int type : {1, 2, 4, 8, 10}) RestrictionFilters::instance()->set(1, type, parts[1]);
    request.prepare(nullptr);
    // The HTTP layer answers 400 to a query it cannot split; the handler never sees it.
    if (!splitUrl(request.uri, request.pathComponents, request.parameters, request.query)) return 0;

    library.arm();
    try {
        HttpReplyPtr reply = handler.handle(request);
        if (reply) (void)reply->body.size();
    } catch (const std::exception&) {
        // The server's dispatcher answers an exception as a failed request.
    }
    library.check(request.uri + " | " + parts[1]);
    library.reset();
    return 0;
}
