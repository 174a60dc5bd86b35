#include "app/firstrun/VNFirstRunSettings.h"

#include <mutex>

VNKProtocol VNFirstRunSettings::protocol() {
    static std::once_flag once;
    std::call_once(once, [] {
        VNKSettings::protocol();  // the kit's protocols first, as for every app group
        VNKRegisterSettingsProtocol("VNFirstRunSettings", {}, {VNKSettingsValueProperty("complete", "B")});
    });
    return platform::runtime::ClassRegistry::protocolNamed("VNFirstRunSettings");
}
