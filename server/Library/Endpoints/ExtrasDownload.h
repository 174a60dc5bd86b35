#pragma once
// POST /library/metadata/{id}/extras: an extra of an item (a trailer, an interview, ...) is
// looked up on the configured lookup service, downloaded in the background and stored beside
// the item's first media file.
#include <string>

#include "server/http/HttpReply.h"

namespace vorn::server {

class HttpRequest;

// Preference keys: the lookup service's base URL (http or https; empty: no lookups) and the
// largest extra that is stored, in bytes.
inline constexpr const char* kExtrasLookupServerPreference = "ExtrasLookupServerUrl";
inline constexpr const char* kExtrasMaxBytesPreference = "ExtrasDownloadMaxBytes";

// "trailer", "deleted", "interview", "video", "behindthescenes", "scene", "live", "lyrics",
// "concert" for 1-9; empty for any other number.
std::string extraTypeName(int extraType);
// A client's text reduced to something one file name can hold: no path separators, control
// bytes or leading dots, at most 100 bytes, never a cut UTF-8 sequence.
std::string safeFileNameComponent(const std::string& text);
// Beside the part file: its name without extension, " - " and the title when there is one,
// "-", the type name, "." and the extension. Empty when the result would leave that folder.
std::string extraFilePath(const std::string& partFile, int extraType, const std::string& extension, const std::string& title);

HttpReplyPtr postExtrasDownload(HttpRequest& request, const std::string& itemIdText);

}  // namespace vorn::server
