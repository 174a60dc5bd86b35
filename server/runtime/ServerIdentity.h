#pragma once

#include <string>

namespace vorn::server {

// This server as the library and the remote documents compare against it.
struct VornServerInfo {
    std::string machineIdentifier;
    std::string baseUrl;
    std::string accessToken;

    // Built once per process: later preference changes do not move this server's identity.
    static const VornServerInfo& GetLocal();
};

// This server, wherever a document says it lives.
inline constexpr const char* kLocalServerIdentifier = "0000000000000000100000000000000000000000";
inline constexpr const char* kLocalServerBaseUrl = "http://127.0.0.1:32400/";

// True for this server's machine identifier and for the fixed identifier of a local server.
bool isLocalServer(const std::string& machineIdentifier);

}  // namespace vorn::server
