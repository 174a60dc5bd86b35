#include "kit/core/VNKNanoServerRequestHandler.h"

#include "kit/core/VNKCameraRollRequestHandler.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKRootContainer.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

using platform::net::HTTPHeaderFields;
using platform::net::WebServerCompletion;
using platform::net::WebServerErrorResponse;
using platform::net::WebServerQuery;
using platform::net::WebServerRequest;
using platform::net::WebServerRequestKind;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponse;
using platform::net::WebServerResponsePtr;

namespace {

WebServerResponsePtr sharingRefusal() {
    auto response = std::make_shared<WebServerResponse>(403);
    return response;
}

bool allOf(const std::string& text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// The embedded server's own reading of escapes, which is not this web server's: "%%" is one "%"
// there, and an escape is read as far as its digits go. It is sent the query as it came, so a
// text both read differently ("camera%%72oll") is judged here in each reading.
std::string unescapedAsEmbeddedServer(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (i + 2 >= text.size()) break;
        std::istringstream in(text.substr(i + 1, 2));
        int value = 0;
        if (!(in >> std::hex >> value)) break;
        out += static_cast<char>(value & 0xFF);
        i += 2;
    }
    return out;
}

bool textNamesWord(const std::string& text, const std::string& word) {
    // Routes match their paths without regard to case; the text is read as either server would
    // read it after any number of encodings.
    constexpr int kMaximumDecodings = 4;
    std::vector<std::string> readings{text};
    for (int round = 0; round <= kMaximumDecodings && !readings.empty(); ++round) {
        std::vector<std::string> next;
        for (const std::string& reading : readings) {
            std::string lower = reading;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (lower.find(word) != std::string::npos) return true;
            for (std::string decoded : {platform::net::WebServerUnescape(reading), unescapedAsEmbeddedServer(reading)}) {
                if (decoded != reading && std::find(next.begin(), next.end(), decoded) == next.end()) next.push_back(std::move(decoded));
            }
        }
        readings = std::move(next);
    }
    return false;
}

}  // namespace

VNKNanoServerRequestHandler::VNKNanoServerRequestHandler(std::shared_ptr<VNKAppInfo> appInfo,
                                                         std::shared_ptr<VNKAppPlayerManager> playerManager, SettingReader settings)
    : appInfo_(std::move(appInfo)), playerManager_(std::move(playerManager)), settings_(std::move(settings)) {}

bool VNKNanoServerRequestHandler::shouldAllowProxyForRequest(const WebServerRequest& request) const {
    return sharesWithPeer(VNKWebServer::remoteHost(request)) || VNKWebServer::isLocal(request);
}

bool VNKNanoServerRequestHandler::sharesWithPeer(const std::string& peerHost) const {
    if (settings_ && (settings_("localServer.shareLocalAssets").boolValue() || settings_("localServer.shareSyncedContent").boolValue())) {
        return true;
    }
    if (playerManager_) {
        auto host = playerManager_->activePlayerHost();
        if (host && !host->empty() && *host == peerHost) return true;
    }
    return false;
}

bool VNKNanoServerRequestHandler::mayReadCameraRoll(const WebServerRequest& request) const {
    if (settings_ && settings_("localServer.shareLocalAssets").boolValue()) return true;
    if (playerManager_) {
        auto host = playerManager_->activePlayerHost();
        if (host && !host->empty() && *host == VNKWebServer::remoteHost(request)) return true;
    }
    return VNKWebServer::isLocal(request);
}

bool VNKNanoServerRequestHandler::queryNamesRoute(const WebServerQuery& query, const std::string& word) {
    return std::any_of(query.begin(), query.end(), [&word](const auto& pair) { return textNamesWord(pair.second, word); });
}

bool VNKNanoServerRequestHandler::requestNamesRoute(const WebServerRequest& request, const std::string& word) {
    if (queryNamesRoute(request.query(), word)) return true;
    // The query as it came, which the relay passes on unchanged: its values as read here have lost
    // what the embedded server reads in them.
    const std::string& target = request.rawTarget();
    auto mark = target.find('?');
    return mark != std::string::npos && textNamesWord(target.substr(mark + 1), word);
}

bool VNKNanoServerRequestHandler::admitsRequest(const WebServerRequest& request) const {
    if (!shouldAllowProxyForRequest(request)) return false;
    // The server proxy serves this device alone.
    if (!VNKWebServer::isLocal(request) && requestNamesRoute(request, "serverproxy")) return false;
    return !requestNamesRoute(request, "cameraroll") || mayReadCameraRoll(request);
}

WebServerRequestPtr VNKNanoServerRequestHandler::rewrittenRequest(const std::string& method, const std::string& URL,
                                                                  const HTTPHeaderFields& headers, const std::string& path,
                                                                  const WebServerQuery& query, uint16_t port) {
    WebServerQuery edited = query;
    std::string local = "http://localhost:" + std::to_string(port);
    if (path.rfind("/video/:/transcode/universal/decision", 0) == 0) {
        auto found = edited.find("path");
        if (found != edited.end() && VNKCameraRollRequestHandler::isCameraRollVideoPath(found->second))
            found->second = local + found->second;
    } else if (path.rfind("/photo/:/transcode", 0) == 0) {
        auto found = edited.find("url");
        if (found != edited.end()) {
            if (auto components = platform::foundation::URLComponents::componentsWithString(found->second)) {
                auto url = platform::foundation::URL::URLWithString(found->second);
                std::string itemPath = url ? url->path() : std::string();
                if (VNKCameraRollRequestHandler::isCameraRollChannelPath(itemPath)) {
                    // This web server speaks plain HTTP, whatever scheme the URL named.
                    components->scheme = "http";
                    components->percentEncodedHost = "localhost";
                    components->port = port;
                    components->percentEncodedUser.reset();
                    components->percentEncodedPassword.reset();
                    found->second = components->string();
                }
            }
        }
    }
    return std::make_shared<WebServerRequest>(method, URL, headers, path, std::move(edited));
}

std::optional<std::string> VNKNanoServerRequestHandler::syncedPartPath(const std::string& applicationSupport,
                                                                       const std::string& partIdentifier, const std::string& extension) {
    if (partIdentifier.empty() || partIdentifier.size() > 19 || !allOf(partIdentifier, isdigit)) return std::nullopt;
    if (extension.empty() || extension.size() > 10 || !allOf(extension, isalnum)) return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::path(applicationSupport), ec);
    if (ec) return std::nullopt;
    fs::path file = fs::weakly_canonical(root / "_Global" / "Sync" / "media_parts" / partIdentifier / ("key." + extension), ec);
    if (ec) return std::nullopt;
    // A link inside the sync folder must not lead out of Application Support.
    std::string prefix = root.string() + "/";
    if (file.string().rfind(prefix, 0) != 0) return std::nullopt;
    return file.string();
}

void VNKNanoServerRequestHandler::forwardRequestToVornMediaServerWithCompletionHandler(const WebServerRequestPtr& request,
                                                                                       WebServerCompletion completion) {
    if (!admitsRequest(*request)) {
        completion(sharingRefusal());
        return;
    }
    server_->forwardRequestToEmbeddedServer(request, std::move(completion));
}

void VNKNanoServerRequestHandler::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    server_ = server;
    if (!server) return;
    std::weak_ptr<VNKWebServer> weakServer = server;
    auto self = std::static_pointer_cast<VNKNanoServerRequestHandler>(shared_from_this());
    std::weak_ptr<VNKNanoServerRequestHandler> weak = self;

    // 1. Everything no later route takes goes to the embedded server.
    server->addHandlerWithMatchBlock(
        [weakServer](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
                     const WebServerQuery& query) -> WebServerRequestPtr {
            auto strong = weakServer.lock();
            return rewrittenRequest(method, URL, headers, path, query, strong ? strong->port() : 0);
        },
        [weak](const WebServerRequestPtr& request, WebServerCompletion completion) {
            auto strong = weak.lock();
            if (!strong) return completion(nullptr);
            strong->forwardRequestToVornMediaServerWithCompletionHandler(request, std::move(completion));
        });

    // A refused request never reaches the embedded server, which takes what the relay sends as
    // this device's own.
    VNKWebServer::Admission admission = [weak](const WebServerRequest& request) -> WebServerResponsePtr {
        auto strong = weak.lock();
        return strong && strong->admitsRequest(request) ? nullptr : sharingRefusal();
    };
    server->setRelayAdmission(admission);

    // 2. The root answer presents the embedded server as this device.
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/?$",
        [weak](const WebServerRequestPtr& request, const VNKResponseObject& object, const std::string& raw,
               VNKWebServerOverrideCompletion completion) {
            auto strong = weak.lock();
            if (!strong) return completion(std::monostate{});
            if (!strong->shouldAllowProxyForRequest(*request)) return completion(sharingRefusal());
            auto answer = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
            auto url = platform::foundation::URL::URLWithString(request->path());
            auto served = answer && url ? VNKContainerResponseSerializer::containerFromXMLDocumentURL(answer->document, *url) : nullptr;
            auto root = std::dynamic_pointer_cast<VNKRootContainer>(served);
            if (!root) return completion(raw);
            // Only these facts leave: the embedded server's other attributes describe it, not this device.
            auto device = vn::make<VNKRootContainer>();
            device->allowChannelAccess = true;
            std::vector<VNKModelPtr> children;
            for (const auto& child : root->allChildren()) children.push_back(child->copy());
            device->setChildren(std::move(children));
            device->friendlyName = VNKDeviceName();
            device->machineIdentifier = strong->appInfo_ ? strong->appInfo_->clientIdentifier() : std::string();
            device->myVornUsername = root->myVornUsername;
            device->platformName = strong->appInfo_ ? strong->appInfo_->platform() : std::string();
            device->platformVersion = strong->appInfo_ ? strong->appInfo_->platformVersion() : std::string();
            device->readOnlyPlaylists = root->readOnlyPlaylists;
            device->transcoderPhoto = true;
            device->version = root->version;
            completion(device->XMLDocument());
        },
        admission);

    // 3. Synced part files, straight from the sync storage. A HEAD is answered here too: the
    // embedded server has no file of its own for a synced part and would answer it 404.
    platform::net::WebServerProcessBlock syncedPart([weak](const WebServerRequestPtr& request) -> WebServerResponsePtr {
        auto strong = weak.lock();
        if (!strong) return nullptr;
        if (!strong->shouldAllowProxyForRequest(*request)) return sharingRefusal();
        auto captures = request->attributeForKey(platform::net::WebServerRequestAttributeRegexCaptures);
        if (captures.size() != 2) return nullptr;
        auto path = syncedPartPath(platform::foundation::SandboxPaths::applicationSupportDirectory(), captures[0], captures[1]);
        if (!path) return std::make_shared<WebServerErrorResponse>(404, "Not found");
        if (auto file = VNKWebServerFileResponse::responseWithFileURLByteRangeContentType(*path, request->byteRange())) return file;
        return platform::net::WebServerFileResponse::failureResponse(*path, request->byteRange());
    });
    for (const char* method : {"GET", "HEAD"})
        server->addHandlerForMethodPathRegex(method, "^/library/parts/([0-9]*)/file\\.(.*)$", WebServerRequestKind::Plain, syncedPart);

    // 4. New play queues: every medium is marked as synced. The sharing rule holds here too: the
    // embedded server takes a relayed request as this device's own.
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "POST", "^/playQueues$",
        [weak](const WebServerRequestPtr& request, const VNKResponseObject& object, const std::string& raw,
               VNKWebServerOverrideCompletion completion) {
            auto strong = weak.lock();
            if (!strong) return completion(std::monostate{});
            if (!strong->shouldAllowProxyForRequest(*request)) return completion(sharingRefusal());
            auto answer = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
            if (!answer) return completion(raw);
            for (auto& node : answer->document.rootElement().nodesForXPath("//Media")) {
                auto element = node.asElement();
                if (element) element.addAttribute("origin", "sync");
            }
            completion(answer->document);
        },
        admission);
}
