#include "kit/servers/VNKServerComponents.h"

#include "kit/servers/VNKServerDevice.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

bool VNKMediaProviderContentSource::providesProtocol(int64_t protocol) const {
    return std::find(protocols_.begin(), protocols_.end(), protocol) != protocols_.end();
}

std::vector<VNKMediaProviderContentSourcePtr> VNKMediaProviderManager::mediaProviderContentSources() const {
    std::lock_guard g(sourcesMutex_);
    return sources_;
}

void VNKMediaProviderManager::setMediaProviderContentSources(std::vector<VNKMediaProviderContentSourcePtr> sources) {
    willChangeValueForKey("mediaProviderContentSources");
    {
        std::lock_guard g(sourcesMutex_);
        sources_ = std::move(sources);
    }
    didChangeValueForKey("mediaProviderContentSources");
}
