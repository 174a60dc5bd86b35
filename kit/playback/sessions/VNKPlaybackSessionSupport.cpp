/*
 * Free functions that ask a content source, a server or the device for what the playback sessions
 * need, and keep no state between calls. Paths come from the source itself when it is a server's,
 * and are otherwise pieced together from its feature paths. Facts about a server are read from its
 * info dictionary, with absent info giving an empty or false answer. Parameter dictionaries become
 * log text by way of the URL redaction.
 */
#include "kit/playback/sessions/VNKPlaybackSessionSupport.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/network/VNKURLRedaction.h"
#include "kit/servers/VNKDeviceInfo.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/device/Device.h"

#include <cstdlib>

std::string VNKPlaybackClientProfileExtra() {
    // Parsing stops at the first character that is not a digit, so "17.4.1" gives 17; a text with
    // no leading number gives 0.
    auto version = platform::device::Device::currentDevice()->systemVersion();
    return VNKServerContentSource::playbackClientProfileExtra(std::strtoll(version.c_str(), nullptr, 10));
}

std::string VNKPlaybackURLStringWithContentTypeAction(const std::shared_ptr<VNKContentSource>& source, int64_t contentType,
                                                      int64_t action) {
    // The cast of a null source is null too, so the null check can wait until after it.
    if (auto server = std::dynamic_pointer_cast<VNKServerContentSource>(source))
        return server->playbackURLStringWithContentTypeAction(contentType, action);
    if (!source) return "";
    // Other sources name the same features; their paths end in the action's file name.
    const bool audio = contentType == VNKContentTypeAudio;
    if (action == VNKPlaybackActionDecision)
        return source->pathForFeature(audio ? VNKContentSourceFeatureMusicDecision : VNKContentSourceFeatureVideoDecision);
    std::string base = source->pathForFeature(audio ? VNKContentSourceFeatureMusicTranscoding : VNKContentSourceFeatureVideoTranscoding);
    // A trailing slash is dropped so that "/x/" and "/x" both join to "/x/name". An action without
    // a name leaves a path ending in the slash.
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + VNKServerContentSource::actionStringWithContentTypePlaybackAction(contentType, action).value_or("");
}

std::optional<std::string> VNKLocalFilePathForServerURLString(const VNKServerDevice& server, const std::string& URLString) {
    // The pointer form of the cast gives null for any other kind of server, where the reference
    // form would throw.
    auto local = dynamic_cast<const VNKLocalServer*>(&server);
    return local ? local->localFilePathForURLString(URLString) : std::nullopt;
}

std::optional<std::string> VNKServerPlatform(const VNKServerDevice& server) {
    auto info = server.info();
    if (!info) return std::nullopt;
    auto value = info->objectForKeyedSubscript("platform");
    // A value that is not a string is reported as nothing and is not converted.
    return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
}

bool VNKServerSupportsStreamingTenzo(const VNKServerDevice& server) {
    auto info = server.info();
    return info && info->objectForKeyedSubscript("streamingTenzoVersion").intValue() != 0;
}

std::string VNKRedactedParametersDescription(const platform::foundation::Dictionary& parameters) {
    // Written as a query so that the one redaction rule of logged URLs serves here too; "&", "="
    // and "%" in values are escaped so that no value can split a secret off its name.
    std::string query = "?";
    for (const auto& name : parameters.allKeys()) {
        auto value = parameters.objectForKey(name);
        std::string text = value.string() ? *value.string() : value.description();
        std::string escaped;
        for (char c : text) {
            // For example, the value "a&b=c" becomes "a%26b%3Dc" and stays one value of its own
            // name.
            if (c == '&')
                escaped += "%26";
            else if (c == '=')
                escaped += "%3D";
            else if (c == '%')
                escaped += "%25";
            else
                escaped += c;
        }
        // A length of 1 means only the "?" is there, so the first pair gets no "&" before it.
        if (query.size() > 1) query += "&";
        query += name + "=" + escaped;
    }
    // The leading "?" was needed only for the redaction and is cut off here; substr(1) would throw
    // on an empty string, so the "?" must go in even when there are no parameters.
    return "{" + vnk_redactedURLString(query).substr(1) + "}";
}
