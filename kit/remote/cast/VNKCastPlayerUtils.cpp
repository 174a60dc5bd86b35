/*
 * Describes the app, a media server and its user in the terms a cast receiver uses, and maps
 * content types and player states between the two sides. The server dictionary is the main work:
 * its fields come from fixed cloud values or from the server's current connection, that choice
 * also decides whether a token may be included, and the token is fetched last because it blocks.
 * The configured app identifier and cloud host are shared by the whole process under one mutex;
 * the other functions keep no state between calls.
 */
#include "kit/remote/cast/VNKCastPlayerUtils.h"

#include "kit/Foundation/VNKBundleInfo.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <mutex>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Guards both optionals below. An empty optional means "never set", so a value that was set wins
// over the fallback whatever text it holds.
std::mutex configurationMutex;
std::optional<std::string> configuredAppID;
std::optional<std::string> configuredCloudHost;

// A missing entry and an entry that is not text both come out as nullopt, which lets callers chain
// fallbacks with value_or.
std::optional<std::string> infoText(const std::string& key) {
    const Value value = VNKInfoDictionary().objectForKey(key);
    if (auto text = value.string()) return *text;
    return std::nullopt;
}

// The source's token, waited for within the same bound as a server source's own blocking call.
// On the main thread the answer could never arrive while this waits, so nothing is asked.
std::optional<std::string> transientTokenOf(const std::shared_ptr<VNKContentSource>& contentSource, ErrorPtr* error) {
    // A server source brings its own blocking call and reports through the same error; the generic
    // wait below is for the other kinds of source.
    if (auto serverSource = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource))
        return serverSource->transientTokenWithError(error);
    if (platform::runtime::Runtime::isMainThread()) {
        *error = platform::Error::make("VNKCastPlayerUtils", 2);
        return std::nullopt;
    }
    std::optional<std::string> token;
    // The time limit turns an answer that never comes into a failure. Code 3 then marks a failed
    // wait, as opposed to code 2 for the refusal on the main thread.
    if (!contentSource->waitForTransientToken(VNKServerContentSource::kTransientTokenWaitSeconds, token, *error)) {
        *error = platform::Error::make("VNKCastPlayerUtils", 3);
        return std::nullopt;
    }
    return token;
}

}  // namespace

std::string VNKCastPlayerUtils::vornCastAppID() {
    {
        // The inner block releases the mutex before the information dictionary is read, so the
        // lock covers only the copy of the text.
        std::lock_guard lock(configurationMutex);
        if (configuredAppID) return *configuredAppID;
    }
    return infoText("VornCastApplicationID").value_or("");
}

void VNKCastPlayerUtils::setVornCastAppID(std::string identifier) {
    std::lock_guard lock(configurationMutex);
    configuredAppID = std::move(identifier);
}

std::string VNKCastPlayerUtils::clientPackageName() {
    // The display name wins over the bundle name, and the literal is the last resort. value_or
    // evaluates its argument first, so both entries are looked up at each call.
    return infoText("CFBundleDisplayName").value_or(infoText("CFBundleName").value_or("Vorn"));
}

// Returns a copy made under the lock; a reference could change in the caller's hands when
// setCloudServiceHost runs on another thread.
std::string VNKCastPlayerUtils::cloudServiceHost() {
    std::lock_guard lock(configurationMutex);
    return configuredCloudHost.value_or(VNKCloudHosts{}.vornTVHost);
}

void VNKCastPlayerUtils::setCloudServiceHost(std::string host) {
    std::lock_guard lock(configurationMutex);
    configuredCloudHost = std::move(host);
}

Dictionary VNKCastPlayerUtils::serverInfoWithContentSource(const std::shared_ptr<VNKContentSource>& contentSource) {
    VNK_ASSERT(!platform::runtime::Runtime::isMainThread(),
               "This method gets the transient token synchronously, don't call it in main thread!!");
    Dictionary info;
    auto server = contentSource ? std::dynamic_pointer_cast<VNKServerDevice>(contentSource->server()) : nullptr;
    // A null source and a server that is not a VNKServerDevice both give an empty dictionary,
    // which callers must tell from a filled one.
    if (!server) return info;
    bool mayHandOverToken = true;
    auto deviceDescriptor = server->descriptor();
    // The cloud service is described by fixed values instead of a connection descriptor. The
    // protocol here is https, so mayHandOverToken stays true.
    if (deviceDescriptor && deviceDescriptor->type() == VNKDeviceType::CloudService) {
        info.setObjectForKey(Value(std::string("myVorn")), "machineIdentifier");
        info.setObjectForKey(Value(cloudServiceHost()), "address");
        info.setObjectForKey(Value(int64_t(443)), "port");
        info.setObjectForKey(Value(std::string("https")), "protocol");
        info.setObjectForKey(Value(false), "transcoderAudio");
        info.setObjectForKey(Value(false), "transcoderVideo");
    } else {
        if (server->state() != VNKDeviceState::Online) VNK_ASSERT(false, "Device is not connected");
        auto descriptor = server->connectionDescriptor();
        if (auto identifier = server->identifier()) info.setObjectForKey(Value(*identifier), "machineIdentifier");
        if (descriptor) {
            std::optional<std::string> host;
            if (descriptor->URI())
                if (auto url = platform::foundation::URL::URLWithString(*descriptor->URI())) host = url->host();
            // Used when the URI is missing, cannot be parsed or names no host. If this is absent
            // too, "address" is left out.
            if (!host) host = descriptor->host();
            if (host) info.setObjectForKey(Value(*host), "address");
            info.setObjectForKey(Value(descriptor->port()), "port");
            // Plain connections and verified secure ones keep the scheme of their base URL. A
            // secure, unverified one (isSecure true, isVerified false) fails both tests and is
            // announced as http below.
            if (!descriptor->isSecure() || descriptor->isVerified()) {
                auto base = descriptor->baseURL();
                auto scheme = base ? base->scheme() : std::nullopt;
                if (scheme) info.setObjectForKey(Value(*scheme), "protocol");
                info.setObjectForKey(Value(descriptor->isVerified()), "isVerifiedHostname");
            } else {
                info.setObjectForKey(Value(std::string("http")), "protocol");
                const bool required = deviceDescriptor && (deviceDescriptor->attributes() & VNKDeviceAttributeRequiresSecureConnections);
                // The assertions only report the situation. The assignment after them tests the
                // same two conditions again, so the token stays back even if execution continues:
                // not required but no permission gives false.
                if (required) VNK_ASSERT(false, "Cannot downgrade security for this server.");
                if (!server->hasPermissionToDowngradeSecurity())
                    VNK_ASSERT(false, "We don't have permission to downgrade security for this server.");
                // The receiver would fetch over plain http with it: without the user's consent
                // the token stays here.
                mayHandOverToken = !required && server->hasPermissionToDowngradeSecurity();
            }
        }
        info.setObjectForKey(Value(server->supportsAudioTranscoding()), "transcoderAudio");
        info.setObjectForKey(Value(server->supportsVideoTranscoding()), "transcoderVideo");
        if (auto version = server->version()) info.setObjectForKey(Value(version->shortStringValue()), "version");
    }
    // Returns before transientTokenOf, so in this case no token is even requested.
    if (!mayHandOverToken) return info;
    ErrorPtr error;
    const std::optional<std::string> token = transientTokenOf(contentSource, &error);
    if (token) {
        info.setObjectForKey(Value(*token), "accessToken");
    } else {
        // A missing token does not empty the dictionary: the other fields are still returned, and
        // a caller that depends on "accessToken" must look for it.
        VN_LOG_ERROR("Error getting transient token for " + server->description() + ": " +
                     (error ? error->localizedDescription() : std::string("(null)")));
    }
    return info;
}

Dictionary VNKCastPlayerUtils::userInfoWithAccount(const std::shared_ptr<VNKAccount>& account) {
    Dictionary info;
    // Without an account or a username the key is left out, not set to an empty text.
    if (account && account->username) info.setObjectForKey(Value(*account->username), "username");
    return info;
}

uint64_t VNKCastPlayerUtils::playerStateFromCastPlayerState(int64_t castPlayerState) {
    // The range is tested on the signed value, so -1 is caught as negative and becomes 0 instead
    // of a huge unsigned number. 4 stays 4, and 5 becomes 0.
    return castPlayerState >= 0 && castPlayerState <= 4 ? uint64_t(castPlayerState) : 0;
}

std::string VNKCastPlayerUtils::castContentTypeForContentType(int64_t contentType) {
    switch (contentType) {
        case 1: return "video";
        case 2: return "music";
        case 3: return "photo";
        default: VNK_ASSERT(false, "Unexpected content type: " + std::to_string(contentType)); return "";
    }
}

// Reverses castContentTypeForContentType for 1 to 3 only. An unknown text quietly gives 0, and
// passing that 0 back to the other function triggers its assertion.
int64_t VNKCastPlayerUtils::contentTypeForCastContentType(const std::string& castContentType) {
    if (castContentType == "video") return 1;
    if (castContentType == "music") return 2;
    if (castContentType == "photo") return 3;
    return 0;
}
