#include "kit/servers/VNKServerComponents.h"

#include "kit/servers/VNKServerDevice.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Servers read flags as numbers.
std::optional<Dictionary> withFlagsAsNumbers(std::optional<Dictionary> parameters) {
    if (!parameters) return parameters;
    Dictionary result;
    for (const auto& [key, value] : *parameters)
        result.setObjectForKey(value.isBool() ? Value(int64_t(value.boolValue() ? 1 : 0)) : value, key);
    return result;
}

}  // namespace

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

VNKNetworkTaskPtr VNKServerContentSource::containerWithPath(const std::string& path, std::optional<Dictionary> parameters,
                                                            ContainerCompletion completion) {
    return containerWithMethod("GET", path, std::move(parameters), nullptr, std::move(completion));
}

VNKNetworkTaskPtr VNKServerContentSource::containerWithMethod(const std::string& method, const std::string& path,
                                                              std::optional<Dictionary> parameters,
                                                              VNKNetworkTask::RequestModifier requestModifier,
                                                              ContainerCompletion completion) {
    return networkTaskWithMethod(method, path, withFlagsAsNumbers(std::move(parameters)), std::move(requestModifier),
                                 [completion = std::move(completion)](const VNKNetworkTaskPtr& task, const VNKResponseObject& object,
                                                                      const platform::ErrorPtr& error) {
                                     if (completion) completion(task, error ? nullptr : object, error);
                                 });
}

VNKNetworkTaskPtr VNKServerContentSource::networkTaskWithMethod(const std::string& method, const std::string& path,
                                                                std::optional<Dictionary> parameters,
                                                                VNKNetworkTask::RequestModifier requestModifier,
                                                                VNKNetworkTask::CompletionHandler completion) {
    auto server = server_.lock();
    if (!server) return nullptr;
    return server->networkTaskWithMethod(method, path, std::move(parameters), std::move(requestModifier), false, std::move(completion));
}
