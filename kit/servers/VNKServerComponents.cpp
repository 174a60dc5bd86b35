/*
 * Keeps the state that the media provider manager shares between threads: two process-wide
 * provider switches in atomics, and per manager the source list, its container and the selected
 * source, all under one mutex. The getters return copies taken under the lock, so a caller can go
 * on using a list or pointer that another thread has since replaced. Setting the list or the
 * container announces the change around the assignment, while setting the selection only stores
 * it.
 */
#include "kit/servers/VNKServerComponents.h"

#include "kit/servers/VNKServerDevice.h"

#include <algorithm>
#include <atomic>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {
std::atomic<bool> gPodcastsProviderEnabled{true};
std::atomic<bool> gNewsProviderEnabled{false};
}  // namespace

void VNKMediaProviderManager::setPodcastsProviderEnabled(bool enabled) { gPodcastsProviderEnabled = enabled; }
void VNKMediaProviderManager::setNewsProviderEnabled(bool enabled) { gNewsProviderEnabled = enabled; }
bool VNKMediaProviderManager::podcastsProviderEnabled() { return gPodcastsProviderEnabled.load(); }
bool VNKMediaProviderManager::newsProviderEnabled() { return gNewsProviderEnabled.load(); }

std::vector<VNKMediaProviderContentSourcePtr> VNKMediaProviderManager::mediaProviderContentSources() const {
    std::lock_guard g(sourcesMutex_);
    return sources_;
}

void VNKMediaProviderManager::setMediaProviderContentSources(std::vector<VNKMediaProviderContentSourcePtr> sources) {
    // Both change calls stay outside the lock: an observer called from them that reads the list
    // back would otherwise block on a mutex its own thread already holds.
    willChangeValueForKey("mediaProviderContentSources");
    {
        std::lock_guard g(sourcesMutex_);
        sources_ = std::move(sources);
    }
    didChangeValueForKey("mediaProviderContentSources");
}

std::shared_ptr<VNKContainer> VNKMediaProviderManager::container() const {
    std::lock_guard g(sourcesMutex_);
    return container_;
}

void VNKMediaProviderManager::setContainer(std::shared_ptr<VNKContainer> container) {
    willChangeValueForKey("container");
    {
        std::lock_guard g(sourcesMutex_);
        container_ = std::move(container);
    }
    didChangeValueForKey("container");
}

VNKMediaProviderContentSourcePtr VNKMediaProviderManager::selectedMediaProvider() const {
    std::lock_guard g(sourcesMutex_);
    return selected_;
}

void VNKMediaProviderManager::setSelectedMediaProvider(VNKMediaProviderContentSourcePtr provider) {
    std::lock_guard g(sourcesMutex_);
    selected_ = std::move(provider);
}
