// What a peer puts on the request line and in the Range header of a request to the kit's local web server: the path and
// query as the server decodes them, and the range as a file reply resolves it. Nothing may crash; a range met lies inside.

#include "platform/net/WebServer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::net;
    std::string input(reinterpret_cast<const char*>(data), size);
    // Up to the first line break: the target; after it: the Range header's value.
    size_t cut = input.find('\n');
    std::string target = input.substr(0, cut);
    std::string rangeValue = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    std::string rawPath = target.substr(0, target.find('?'));
    std::string rawQuery = target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
    std::string path = WebServerUnescape(rawPath);
    if (path.size() > rawPath.size()) abort();
    WebServerQuery query = WebServerParseQuery(rawQuery);
    for (const auto& [name, value] : query)
        if (name.size() + value.size() > rawQuery.size()) abort();
    HTTPHeaderFields headers;
    headers.setValueForField(rangeValue, "Range");
    WebServerRequest request("GET", "http://127.0.0.1" + target, headers, path, query);
    if (const auto& range = request.byteRange()) {
        for (uint64_t body : {uint64_t(0), uint64_t(1), uint64_t(1000), UINT64_MAX}) {
            if (auto bounds = range->resolve(body)) {
                if (bounds->first > bounds->second || bounds->second >= body) abort();
            }
        }
    }
    return 0;
}
