#pragma once
// Questions about the device, the operating system and the network interfaces, and the one
// identifier by which this installation introduces itself to servers and the account service.

#include "kit/Foundation/VNKPrivateAddress.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::foundation {
class UserDefaults;
}

// Host names under this domain carry a server's IPv4 address in their first label, its dots
// written as "-".
inline const std::string VNKConnectionDomainSuffix = ".vorn.direct";

inline const std::string VNKUniqueDeviceIdentifierKey = "VNKUniqueDeviceIdentifier";
inline const std::string VNKAppleDeviceUUIDKey = "VNKAppleDeviceUUID";
inline const std::string VNKLegacyDeviceIdentifierKey = "ZQDeviceIdentifier";

bool VNKSystemMajorVersionIsAtLeast(uint64_t major);
bool VNKIsIOS10OrLater();
bool VNKIsIOS11OrLater();
bool VNKIsPhone();
bool VNKIsPad();
bool VNKIsIPhone4S();
bool VNKIsPhoneModelBelow8();
bool VNKIsPadModelBelow5();
bool VNKDeviceSupports4K();
bool VNKHasExternalScreen();
bool VNKIsPictureInPictureSupported();
std::string VNKDeviceName();
std::string VNKDeviceLocalizedModel();
// Seconds since boot; only differences are meaningful.
double VNKSystemUptime();
// Always later, also when called on the main thread.
void VNKDispatchAsyncOnMain(std::function<void()> block);
// Removes download files an interrupted transfer left behind.
void VNKRemoveStaleDownloadTemporaryFiles();

// An upper-case random UUID in 8-4-4-4-12 groups.
std::string VNKNewUUIDString();
std::optional<std::string> VNKVendorIdentifier();
std::string VNKUniqueClientIdentifier();
// The identifier the defaults keep for this vendor identifier, made and stored when they keep
// none for it (the work behind VNKUniqueClientIdentifier, which runs it once per process).
std::string VNKUniqueClientIdentifierFromUserDefaults(platform::foundation::UserDefaults& defaults,
                                                      const std::optional<std::string>& vendor);

std::string VNKIPAddressFromHostname(const std::string& host);
bool VNKIsConnectionDomainHostname(const std::string& host);
bool VNKIsPrivateHost(const std::string& host);
std::optional<std::string> VNKIPv4AddressForInterface(const std::string& interfaceName);
std::optional<std::string> VNKWifiIPAddress();
bool VNKHasCellularInterface();
