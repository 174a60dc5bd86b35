/*
 * Joins a parameter map into query text; the class and the free function share one helper, and
 * only the class can continue a query that its base URL already began.
 */
#include "server/runtime/UrlBuilder.h"

#include "server/base/UrlCoding.h"

namespace vorn::server {

namespace {

// Case-sensitive, and the bare prefix counts too.
bool isIdentityParameter(const std::string& name) { return name.compare(0, 6, "X-Vorn") == 0 && name.size() >= 6; }

// Two passes keep the map's byte order inside each group.
std::string joinQueryParameters(const std::map<std::string, std::string>& parameters, bool encode, bool continuesQuery) {
    std::string result;
    bool first = !continuesQuery;
    for (bool identityPass : {false, true}) {
        for (const auto& [name, value] : parameters) {
            // In byte order "X-Vorn-A" precedes "b", so a single pass would put it first; two
            // passes turn {"X-Vorn-A": "1", "b": "2"} into "?b=2&X-Vorn-A=1".
            if (isIdentityParameter(name) != identityPass || value.empty()) continue;
            result += first ? '?' : '&';
            first = false;
            result += encode ? urlEncode(name) : name;
            result += '=';
            result += encode ? urlEncode(value) : value;
        }
    }
    return result;
}

}  // namespace

UrlBuilder::UrlBuilder(const std::string& baseUrl) : baseHasQuery_(baseUrl.find('?') != std::string::npos) {}

std::string UrlBuilder::getQueryString() const { return joinQueryParameters(parameters, true, baseHasQuery_); }

std::string formatQueryParameters(const std::map<std::string, std::string>& parameters, bool encode) {
    return joinQueryParameters(parameters, encode, false);
}

}  // namespace vorn::server
