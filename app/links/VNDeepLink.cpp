#include "app/links/VNDeepLink.h"

#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// The query's pieces: each split at "=" into exactly two parts, both percent-decoded; a piece
// of another shape or with an invalid escape is skipped, and a later name wins.
std::map<std::string, std::string> linkQueryParameters(const std::string& query) {
    std::map<std::string, std::string> parameters;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        start = end + 1;
        const size_t equals = piece.find('=');
        if (equals == std::string::npos || piece.find('=', equals + 1) != std::string::npos) continue;
        auto name = platform::foundation::percentDecode(piece.substr(0, equals));
        auto value = platform::foundation::percentDecode(piece.substr(equals + 1));
        if (!name || !value) continue;
        parameters[*name] = *value;
    }
    return parameters;
}

// The host and query of a link as written, taken apart by hand: a query with an invalid escape
// must still yield its other pieces, and a strict URL parser refuses the whole text.
struct LinkParts {
    std::optional<std::string> host;
    std::string query;
};

LinkParts linkPartsOf(const std::string& text) {
    LinkParts parts;
    const size_t separator = text.find("://");
    if (separator == std::string::npos) return parts;
    const size_t start = separator + 3;
    const size_t hostEnd = std::min(text.find_first_of("/?#", start), text.size());
    const std::string host = text.substr(start, hostEnd - start);
    if (!host.empty()) parts.host = platform::foundation::percentDecode(host).value_or(host);
    const size_t question = text.find('?', start);
    if (question == std::string::npos) return parts;
    const size_t fragment = text.find('#', question);
    parts.query = text.substr(question + 1, fragment == std::string::npos ? std::string::npos : fragment - question - 1);
    return parts;
}

std::optional<std::string> linkQueryValue(const std::map<std::string, std::string>& parameters, const std::string& name) {
    auto it = parameters.find(name);
    return it == parameters.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

std::shared_ptr<VNDeepLink> VNDeepLink::parseExtensionDeepLink(const std::string& URLString) {
    auto link = std::make_shared<VNDeepLink>();
    link->action = linkPartsOf(URLString).host;
    auto url = platform::foundation::URL::URLWithString(URLString);
    if (!url) return link;
    if (auto path = url->path(); !path.empty()) link->metadataKey = path;
    return link;
}

std::shared_ptr<VNDeepLink> VNDeepLink::parseThirdPartyDeepLink(const std::string& URLString) {
    auto link = std::make_shared<VNDeepLink>();
    const auto parts = linkPartsOf(URLString);
    link->action = parts.host;
    auto parameters = linkQueryParameters(parts.query);
    link->metadataKey = linkQueryValue(parameters, "metadataKey");
    link->metadataType = linkQueryValue(parameters, "metadataType");
    link->serverIdentifier = linkQueryValue(parameters, "server");
    return link;
}

bool VNDeepLink::isAcceptedMetadataKey(const std::string& key) {
    static const std::string prefix = "/library/metadata/";
    if (key.rfind(prefix, 0) != 0) return false;
    size_t i = prefix.size();
    const size_t digits = i;
    while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i]))) ++i;
    if (i == digits || i - digits > 19) return false;
    const std::string rest = key.substr(i);
    return rest.empty() || rest == "/children";
}
