#pragma once
// A universal decision request, parsed and checked: the client's settings, its profile with the
// request's extras applied, and the single item named by "path", fetched from this server or
// from a known server. isValid is false after the first failed check.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/decision/ClientProfile.h"
#include "server/decision/MediaSettings.h"
#include "server/remote/RemoteObjects.h"

namespace vorn::server {

class HttpRequest;
class ClientProfileManager;

struct DocumentSource {
    std::string serverIdentifier;
    std::string baseUrl;
    std::string token;
};

// Servers other than this one whose documents a decision may read: "scheme://host:port" texts.
void setKnownDecisionServers(const std::vector<std::string>& origins);
// True for http(s) URLs on this machine or on a known server.
bool isKnownServerUrl(const std::string& url);
// Whether a path of this server leads into a transcoder, however it is spelt (encoded, relative or
// with dot segments): such a path read in-process would make one transcode request wait on another.
bool namesTranscoder(const std::string& path);

class TranscodeUniversalRequest {
public:
    // The manager defaults to the process-wide one.
    explicit TranscodeUniversalRequest(const HttpRequest& request, ClientProfileManager* manager = nullptr);

    bool isValid = true;
    MediaSettingsPtr settings = std::make_shared<MediaSettings>();
    ClientProfilePtr profile;
    VornContainerPtr container;
    VornItemPtr item;
    int32_t context = 1;
    int32_t mediaIndex = -1;
    int32_t partIndex = 0;
    bool audioOnly = false;
    bool subtitlesOnly = false;
    std::string protocol;
    std::string path;
    DocumentSource source;

private:
    bool build(const HttpRequest& request, ClientProfileManager& manager);
    bool invalid(const char* format = nullptr, const std::string& value = std::string());
};

}  // namespace vorn::server
