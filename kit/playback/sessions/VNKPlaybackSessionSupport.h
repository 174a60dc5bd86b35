#pragma once
// Small helpers of the playback sessions: the client-profile extra for this device, the
// transcoder paths of a source, synced part files, and parameter dictionaries as they may be
// logged (secrets replaced).

#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKContentSource;
class VNKServerDevice;

// The client-profile extra for this device's operating-system version.
std::string VNKPlaybackClientProfileExtra();
// The source's decision or transcoder path for the content type and action.
std::string VNKPlaybackURLStringWithContentTypeAction(const std::shared_ptr<VNKContentSource>& source, int64_t contentType, int64_t action);
// The synced part file for a part URL of the embedded server; nothing for every other server.
std::optional<std::string> VNKLocalFilePathForServerURLString(const VNKServerDevice& server, const std::string& URLString);
// What the server states of itself: its platform ("iOS" for a server on a phone), and whether
// it runs the streaming decision engine.
std::optional<std::string> VNKServerPlatform(const VNKServerDevice& server);
bool VNKServerSupportsStreamingTenzo(const VNKServerDevice& server);
// "{name = value; ...}" with the values of secret-bearing names replaced.
std::string VNKRedactedParametersDescription(const platform::foundation::Dictionary& parameters);
