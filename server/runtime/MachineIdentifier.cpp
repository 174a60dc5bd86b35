#include "server/runtime/MachineIdentifier.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "server/base/Digest.h"
#include "server/base/Uuid.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

// Placeholder system UUIDs that firmware vendors ship unchanged on many boards; an
// identifier copied from one of them says nothing about which machine this is.
constexpr std::array<const char*, 12> kSharedRawIdentifiers = {
    "00000000-0000-0000-0000-000000000000",
    "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
    "03000200-0400-0500-0006-000700080009",
    "00020003-0004-0005-0006-000700080009",
    "12345678-1234-5678-90AB-CDDEEFAABBCC",
    "4C4C4544-0000-0000-0000-000000000000",
    "Not Settable",
    "Not Present",
    "To Be Filled By O.E.M.",
    "Default string",
    "None",
    "",
};

const std::vector<std::string>& rejectedProcessedIdentifiers() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const char* raw : kSharedRawIdentifiers) out.push_back(processMachineIdentifier(raw));
        return out;
    }();
    return list;
}

bool isRejectedProcessed(const std::string& processed) {
    const auto& list = rejectedProcessedIdentifiers();
    return std::find(list.begin(), list.end(), processed) != list.end();
}

}  // namespace

std::string processMachineIdentifier(const std::string& rawIdentifier) {
    return CryptoHash(CryptoHash::SHA1, rawIdentifier + "- Vorn Media Server").getText();
}

bool isRejectedMachineIdentifier(const std::string& rawIdentifier) { return isRejectedProcessed(processMachineIdentifier(rawIdentifier)); }

std::string getMachineIdentifier() { return Preferences::instance()->getString("MachineIdentifier"); }

std::string getProcessedMachineIdentifier() { return Preferences::instance()->getString("ProcessedMachineIdentifier"); }

bool isFirstRun() { return Preferences::instance()->getBool("FirstRun"); }

void setupMachineIdentifiers() {
    Preferences* store = Preferences::instance();
    const std::string processed = processMachineIdentifier(getMachineIdentifier());
    const bool rejected = isRejectedProcessed(processed);

    std::string stored = getProcessedMachineIdentifier();
    if (stored == processed && rejected) {
        logMessage(LOG_LEVEL_DEBUG, "We've got a hackintosh with an incorrect machine identifier, fixing.");
        store->platformSetString("ProcessedMachineIdentifier", "");
        stored.clear();
    }
    if (stored.empty()) {
        const bool firstRun = isFirstRun();
        if (firstRun || rejected)
            logMessage(LOG_LEVEL_DEBUG, "Using a generated machine identifier, firstRun=%d hackintosh=%d.", firstRun ? 1 : 0,
                       rejected ? 1 : 0);
        // A placeholder shared by many boards would only give back the digest just cleared, so
        // the machine gets an identifier of its own.
        if (rejected) store->platformSetString("MachineIdentifier", generateUuid());
        store->platformSetString("ProcessedMachineIdentifier", processMachineIdentifier(getMachineIdentifier()));
    }
    if (store->platformGetString("AnonymousMachineIdentifier", "").empty())
        store->platformSetString("AnonymousMachineIdentifier", generateUuid());
}

}  // namespace vorn::server
