#include "kit/servermanager/VNKContentSourceListController.h"

void VNKContentSourceListController::init() {
    Object::init();
    serverListController_->setDelegate(std::static_pointer_cast<VNKContentSourceListController>(shared_from_this()));
    updateContentSources();
}

void VNKContentSourceListController::updateContentSources() {
    std::vector<ContentSourcePtr> sources;
    for (const auto& device : serverListController_->servers()) {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (auto source = server ? server->defaultContentSource() : nullptr) sources.push_back(std::move(source));
    }
    auto providers = cloud_ ? cloud_->server()->mediaProviderManager() : nullptr;
    if (providers && mediaProvidersEnabled()) {
        for (auto& source : providers->mediaProviderContentSources()) sources.push_back(std::move(source));
    }
    contentSources_ = std::move(sources);
    if (auto delegate = delegate_.lock()) delegate->contentSourceListControllerDidUpdateContentSources(*this);
}
