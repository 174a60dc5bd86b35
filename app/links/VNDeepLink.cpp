#include "app/links/VNDeepLink.h"

#include "platform/foundation/URL.h"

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

std::optional<std::string> linkQueryValue(const std::map<std::string, std::string>& parameters, const std::string& name) {
    auto it = parameters.find(name);
    return it == parameters.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

std::shared_ptr<VNDeepLink> VNDeepLink::parseExtensionDeepLink(const std::string& URLString) {
    auto link = std::make_shared<VNDeepLink>();
    auto url = platform::foundation::URL::URLWithString(URLString);
    if (!url) return link;
    link->action = url->host();
    if (auto path = url->path(); !path.empty()) link->metadataKey = path;
    return link;
}

std::shared_ptr<VNDeepLink> VNDeepLink::parseThirdPartyDeepLink(const std::string& URLString) {
    auto link = std::make_shared<VNDeepLink>();
    auto url = platform::foundation::URL::URLWithString(URLString);
    if (!url) return link;
    link->action = url->host();
    auto parameters = linkQueryParameters(url->query().value_or(""));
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
