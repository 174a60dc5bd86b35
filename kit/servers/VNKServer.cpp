#include "kit/servers/VNKServer.h"

#include "platform/foundation/URL.h"

using platform::foundation::URL;

namespace {

std::string replacingAngleBrackets(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '<') {
            out += "%3C";
        } else if (c == '>') {
            out += "%3E";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Same origin and the base's path as a prefix: a plain text prefix would let "host:324001" pass
// for "host:32400".
bool liesUnder(const URL& url, const URL& base) {
    auto absolute = url.absoluteURL();
    if (!absolute) return false;
    if (absolute->scheme() != base.scheme() || absolute->host() != base.host() || absolute->port() != base.port()) return false;
    std::string basePath = base.percentEncodedPath();
    return absolute->percentEncodedPath().rfind(basePath, 0) == 0;
}

}  // namespace

std::string VNKServer::URLStringWithPathRelativeToPath(const std::string& path, const std::optional<std::string>& basePath) const {
    std::string base = basePath.value_or("");
    if (!(base.size() && base.back() == '/') && base.find('?') == std::string::npos) base += "/";

    // The address requests actually go to: discovered, typed-in and embedded connections carry
    // no URI, and a published URI may name a certificate host instead of the address. Only a
    // descriptor without a host stands for its URI alone.
    std::optional<URL> connectionURL;
    std::optional<URL> publishedURL;
    if (auto connection = connectionDescriptor()) {
        if (connection->URI()) publishedURL = URL::URLWithString(*connection->URI());
        connectionURL = connection->host() ? connection->baseURL() : publishedURL;
    }

    std::optional<URL> baseURL;
    if (connectionURL) baseURL = URL::URLWithStringRelativeToURL(base, *connectionURL);

    std::string escaped = replacingAngleBrackets(path);
    std::optional<URL> result = baseURL ? URL::URLWithStringRelativeToURL(escaped, *baseURL) : URL::URLWithString(escaped);
    if (!result) return path;
    // A key under the published name reaches the same server through this connection too.
    if ((connectionURL && liesUnder(*result, *connectionURL)) || (publishedURL && liesUnder(*result, *publishedURL))) {
        auto absolute = result->absoluteURL().value_or(*result);
        std::string out = absolute.percentEncodedPath();
        if (auto query = absolute.query()) out += "?" + *query;
        return out;
    }
    return result->absoluteString();
}
