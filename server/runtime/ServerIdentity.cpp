/*
 * Builds this server's identity on first use and tests other identifiers against it.
 */
#include "server/runtime/ServerIdentity.h"

#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

const VornServerInfo& VornServerInfo::GetLocal() {
    static const VornServerInfo local = [] {
        Preferences* preferences = Preferences::instance();
        // The token stays empty while VornOnlineHome is off, even if one is stored.
        std::string token = preferences->getBool("VornOnlineHome") ? preferences->getString("VornOnlineToken") : std::string();
        return VornServerInfo{getProcessedMachineIdentifier(), kLocalServerBaseUrl, token};
    }();
    return local;
}

bool isLocalServer(const std::string& machineIdentifier) {
    if (machineIdentifier == kLocalServerIdentifier) return true;
    // Without the empty check, an empty identifier would match a local one that is also empty.
    return !machineIdentifier.empty() && machineIdentifier == VornServerInfo::GetLocal().machineIdentifier;
}

}  // namespace vorn::server
