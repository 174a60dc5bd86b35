#pragma once
// What the cast receiver application is told of the app: its identifier, the dictionaries of a
// media server and of the signed-in user it fetches media with, and the texts of content types
// and player states on the cast side.

#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <string>

class VNKAccount;
class VNKContentSource;

class VNKCastPlayerUtils {
public:
    // The receiver application's identifier (8 hexadecimal digits), from the app's information
    // dictionary ("VornCastApplicationID") unless one was set.
    static std::string vornCastAppID();
    static void setVornCastAppID(std::string identifier);
    // The name the app gives itself to cast devices.
    static std::string clientPackageName();
    // The account service's host, named as "address" for servers of the cloud service.
    static std::string cloudServiceHost();
    static void setCloudServiceHost(std::string host);

    // The server's address, port, protocol, capabilities and a short-lived token. Waits for the
    // token: never call it on the main thread. A connection that would have to fall back from
    // https without the user's permission gets no token, so it never leaves over plain http.
    static platform::foundation::Dictionary serverInfoWithContentSource(const std::shared_ptr<VNKContentSource>& contentSource);
    static platform::foundation::Dictionary userInfoWithAccount(const std::shared_ptr<VNKAccount>& account);

    // 0 unknown, 1 idle, 2 playing, 3 paused, 4 buffering map number for number.
    static uint64_t playerStateFromCastPlayerState(int64_t castPlayerState);
    static std::string castContentTypeForContentType(int64_t contentType);
    static int64_t contentTypeForCastContentType(const std::string& castContentType);
};
