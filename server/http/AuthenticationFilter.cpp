#include "server/http/AuthenticationFilter.h"

#include <boost/regex.hpp>

#include "server/base/RequestText.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Crypto.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// The proxy may only reach the account service the server is linked to: the same host (and
// port, when the preference names one), over http or https.
bool isAccountServiceUrl(const std::string& url) {
    std::string service = httpPreferenceString("VornOnlineUrl", "https://accounts.vorn.tv");
    size_t hostStart = service.find("://");
    if (hostStart == std::string::npos) return false;
    hostStart += 3;
    std::string host = service.substr(hostStart, service.find('/', hostStart) - hostStart);
    if (host.empty()) return false;
    for (const char* scheme : {"http://", "https://"}) {
        std::string prefix = scheme + host + "/";
        if (url.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Paths every peer may reach without credentials.
bool isOpenToEveryone(const HttpRequest& request) {
    // Matched without recursion per character, as a peer's path may be as long as a request head.
    constexpr auto kSyntax = boost::regex::perl | boost::regex::no_mod_m | boost::regex::no_mod_s;
    static const boost::regex kTranscode("^/(video|music|audio|subtitles)/:/transcode/.*", kSyntax);
    static const boost::regex kWebClient("^/(manage|web|oldmanager).*", kSyntax);
    const std::string& url = request.uri;
    const auto& components = request.pathComponents;
    if (boost::regex_search(url, kTranscode)) return true;
    if (url == "/identity") return true;
    if (components.size() == 2 && components[1] == "log") return true;
    if (boost::regex_search(url, kWebClient)) return true;
    if (components.size() == 2 && components[1] == "favicon.ico") return true;
    if (url == "/system/proxy") {
        int count = 0;
        for (const auto& header : request.headers) count += equalsIgnoreCase(header.first, "X-Vorn-Url");
        if (count == 1 && isAccountServiceUrl(request.getHeader("X-Vorn-Url"))) return true;
    }
    if (url == "/crossdomain.xml" || url == "/clientaccesspolicy.xml") return true;
    if (components.size() > 1 && components[1] == "security") return true;
    if (url.compare(0, 26, "/:/websockets/notification") == 0) return true;
    if (url.compare(0, 10, "/resources") == 0) return true;
    return false;
}

}  // namespace

AuthenticationFilter::AuthenticationFilter(std::shared_ptr<AccountDirectory> accounts) : accounts_(std::move(accounts)) {
    ServerEventManager::GetSingleton()->subscribe(ServerEvents::kPreferencesModified, this);
}

AuthenticationFilter::~AuthenticationFilter() {
    // The bus keeps raw pointers; a filter that goes away (tests) must not stay on it.
    ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kPreferencesModified, this);
}

int AuthenticationFilter::check(HttpRequest& request, bool isLocal) {
    int verdict = httpPreferenceBool("disableRemoteSecurity", false) ? kAllow : kNoVerdict;
    bool localForExemption = isLocal && request.localPort != 32401;
    if (localForExemption) {
        if (!httpPreferenceBool("VornOnlineHome", false)) return kAllow;
        const std::string& url = request.uri;
        if (url.compare(0, 14, "/system/agents") == 0 || url.compare(0, 19, "/services/gracenote") == 0 ||
            url.compare(0, 14, "/services/vevo") == 0)
            return kAllow;
    }
    if (isOpenToEveryone(request)) {
        request.admittedForPathOnly = verdict != kAllow;
        return kAllow;
    }

    std::optional<AccountCredentials> owner = accounts_->find(1);
    if (!owner || owner->hashedPassword.empty() || !request.headerMap.count("X-Vorn-User")) return verdict;
    std::string user = request.getParameter("X-Vorn-User");
    std::string password = request.getParameter("X-Vorn-Pass");
    if (user.empty() || password.empty()) return verdict;
    std::optional<AccountCredentials> account = accounts_->findByName(user);
    if (!account) {
        logMessage(LOG_LEVEL_WARN, "Couldn't find account for user %s.", loggableRequestText(user).c_str());
        return kRefuse;
    }
    // Peers send the stored hash itself; compare it without leaking where it differs.
    if (!account->hashedPassword.empty() && constantTimeEquals(account->hashedPassword, password)) return kAllow;
    logMessage(LOG_LEVEL_WARN, "Authentication failure for user %s.", loggableRequestText(user).c_str());
    return kRefuse;
}

void AuthenticationFilter::filterReply(HttpRequest& request, HttpReplyPtr& reply) {
    if (reply && reply->status == 401 && request.getHeader("X-Requested-With") == "XMLHttpRequest") reply = HttpReply::create(406);
}

}  // namespace vorn::server
