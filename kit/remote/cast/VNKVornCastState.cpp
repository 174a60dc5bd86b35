#include "kit/remote/cast/VNKVornCastState.h"

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"

#include <cmath>
#include <cstdlib>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::optional<std::string> textOf(const Value& value) {
    if (auto text = value.string()) return *text;
    return std::nullopt;
}

}  // namespace

int64_t VNKVornCastState::integerValue(const Value& value) {
    if (value.isNumber()) return value.intValue();
    if (auto text = value.string()) return std::strtoll(text->c_str(), nullptr, 10);
    return 0;
}

VNKVornCastState::VNKVornCastState(uint64_t playerState, double volume, const Dictionary& customData) : playerState_(playerState) {
    // Rounded down, and never above 100 however loud the device says it is. The device keeps its
    // level as a 32-bit float, so a level set as 0.7 reads back a hair below it: the small
    // allowance keeps 70 from reading as 69 without lifting 0.999 to 100.
    const double percent = std::floor(volume * 100.0 + 1e-4);
    volume_ = percent <= 0 || std::isnan(percent) ? 0 : percent >= 100 ? 100 : uint64_t(percent);

    contentType_ = VNKCastPlayerUtils::contentTypeForCastContentType(textOf(customData.objectForKey("type")).value_or(""));
    containerKey_ = textOf(customData.objectForKey("containerKey"));
    key_ = textOf(customData.objectForKey("key"));
    audioStreamID_ = integerValue(customData.objectForKey("audioStreamID"));
    subtitleStreamID_ = integerValue(customData.objectForKey("subtitleStreamID"));
    // The receiver says "undefined" (or nothing) while it plays the original quality.
    const Value bitrate = customData.objectForKey("bitrate");
    const bool original = bitrate.isNilOrNull() || (bitrate.string() && *bitrate.string() == "undefined");
    videoBitrate_ = original ? int64_t(VNKVideoEncodingQuality::originalBitRate) : integerValue(bitrate);

    const Value serverValue = customData.objectForKey("server");
    const Dictionary* server = serverValue.dictionary();
    if (!server) return;
    serverAddress_ = textOf(server->objectForKey("address"));
    serverIdentifier_ = textOf(server->objectForKey("machineIdentifier"));
    const int64_t port = integerValue(server->objectForKey("port"));
    serverPort_ = port > 0 ? uint64_t(port) : 0;
    serverProtocol_ = server->contains("protocol") ? textOf(server->objectForKey("protocol")) : textOf(server->objectForKey("scheme"));
    serverToken_ = textOf(server->objectForKey("accessToken"));
}

std::string VNKVornCastState::description() const {
    return "<" + std::string(className()) + " state:" + std::to_string(playerState_) + " volume:" + std::to_string(volume_) +
           " type:" + std::to_string(contentType_) + " key:" + key_.value_or("(null)") +
           " containerKey:" + containerKey_.value_or("(null)") + " server:" + serverIdentifier_.value_or("(null)") + ">";
}
