#include "server/logging/LogRequestHandler.h"

#include <algorithm>
#include <mutex>

#include "server/runtime/Log.h"

namespace vorn::server {

std::string escapeLogText(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

HttpReplyPtr LogRequestHandler::handle(HttpRequest& request) {
    const auto& components = request.pathComponents;
    if (components.size() >= 3 && components[2] == "networked") {
        int minutes = request.getIntParameter("minutes", kDefaultNetworkedMinutes);
        minutes = std::clamp(minutes, kMinNetworkedMinutes, kMaxNetworkedMinutes);
        return HttpReply::create(networkedSwitch_ && networkedSwitch_(minutes) ? 200 : 403, "", "");
    }
    const auto& parameters = request.parameters;
    if (parameters.count("level") && parameters.count("message") && parameters.count("source")) {
        int level = request.getIntParameter("level", 0);
        logMessage(level, "[%s] %s", escapeLogText(parameters.at("source")).c_str(), escapeLogText(parameters.at("message")).c_str());
        return HttpReply::create(200, "", "");
    }
    return HttpReply::create(400, "", "");
}

void LogRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/log"); }

std::string LogRequestHandler::getIdentifier() const { return "com.vornapp.log"; }

}  // namespace vorn::server
