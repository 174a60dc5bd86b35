#include "server/logging/LogRequestHandler.h"

#include <algorithm>

#include "server/base/RequestText.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// A client's text is request text: the rule every logged request follows keeps its secrets out
// and keeps it on one line. The logger cuts the line, so nothing is cut here.
std::string loggable(const std::string& text) { return loggableRequestText(text, std::string::npos); }

}  // namespace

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
        logMessage(level, "[%s] %s", loggable(parameters.at("source")).c_str(), loggable(parameters.at("message")).c_str());
        return HttpReply::create(200, "", "");
    }
    return HttpReply::create(400, "", "");
}

void LogRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/log"); }

std::string LogRequestHandler::getIdentifier() const { return "com.vornapp.log"; }

}  // namespace vorn::server
