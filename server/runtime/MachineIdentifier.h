#pragma once
// The identifiers the server shows for this machine: a digest of the raw machine identifier,
// never the raw value, and a random anonymous identifier.
#include <string>

namespace vorn::server {

// Makes sure the processed and anonymous identifiers are stored; run once at every start.
void setupMachineIdentifiers();
std::string getMachineIdentifier();
std::string getProcessedMachineIdentifier();
// SHA-1 of the raw identifier followed by "- Vorn Media Server", as 40 lowercase hex digits.
std::string processMachineIdentifier(const std::string& rawIdentifier);
bool isFirstRun();
// Whether the raw identifier is one that many machines share.
bool isRejectedMachineIdentifier(const std::string& rawIdentifier);

}  // namespace vorn::server
