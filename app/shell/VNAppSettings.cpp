/*
 * Registers the app's settings protocols with the runtime once per process and looks them up by
 * name. Whichever of the three protocol() methods is called first registers the whole set, and
 * call_once makes concurrent first callers wait until it is complete.
 */
#include "app/shell/VNAppSettings.h"

#include <mutex>

using platform::runtime::ClassRegistry;

namespace {

VNKProtocol appSettingsProtocol(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        VNKSettings::protocol();         // the kit's protocols first: the app's refine them
        VNFirstRunSettings::protocol();  // the group the first-run storage reads, registered beside it
        VNKRegisterSettingsProtocol("VNNetworkLoggingSettings", {},
                                    {VNKSettingsValueProperty("enabled", "B"), VNKSettingsValueProperty("disableDate", "@\"NSDate\"")});
        // Inner groups are registered before the protocols that hold them, so
        // VNNetworkLoggingSettings is already there when the network property names it.
        VNKRegisterSettingsProtocol("VNLoggingSettings", {"VNKLoggingSettings"},
                                    {VNKSettingsGroupProperty("network", "VNNetworkLoggingSettings")});
        VNKRegisterSettingsProtocol(
            "VNSettings", {"VNKSettings"},
            {VNKSettingsGroupProperty("firstRun", "VNFirstRunSettings"), VNKSettingsGroupProperty("logging", "VNLoggingSettings")});
    });
    return ClassRegistry::protocolNamed(name);
}

}  // namespace

VNKProtocol VNNetworkLoggingSettings::protocol() { return appSettingsProtocol("VNNetworkLoggingSettings"); }
VNKProtocol VNLoggingSettings::protocol() { return appSettingsProtocol("VNLoggingSettings"); }
VNKProtocol VNSettings::protocol() { return appSettingsProtocol("VNSettings"); }
