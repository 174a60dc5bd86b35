#include "kit/config/VNKRemoteFeatureManager.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/config/VNKResponseDocument.h"
#include "kit/servers/VNKCloud.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::foundation::Value;

void VNKRemoteFeatureManager::init() {
    auto weak = vn::weakSelf(this);
    if (storageController_) storageController_->setDelegate(std::static_pointer_cast<VNKRemoteFeatureManager>(shared_from_this()));
    {
        auto stored = unarchiveStoredData();
        std::lock_guard g(m_);
        enabledFeatureUUIDs_ = std::move(stored);
    }
    for (const auto& name :
         {VNKApplicationDidFinishLaunchingNotification, platform::foundation::ApplicationWillEnterForegroundNotification}) {
        vnk_observeNotificationWithBlock(*this, name, [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->updateEnabledFeaturesIfNeeded();
        });
    }
}

std::vector<std::string> VNKRemoteFeatureManager::enabledFeatureUUIDs() const {
    std::lock_guard g(m_);
    return enabledFeatureUUIDs_;
}

void VNKRemoteFeatureManager::setEnabledFeatureUUIDs(std::vector<std::string> uuids) {
    willChangeValueForKey("enabledFeatureUUIDs");
    {
        std::lock_guard g(m_);
        enabledFeatureUUIDs_ = std::move(uuids);
    }
    didChangeValueForKey("enabledFeatureUUIDs");
}

bool VNKRemoteFeatureManager::hasEnabledFeatureWithUUID(const std::string& uuid) const {
    std::lock_guard g(m_);
    return std::find(enabledFeatureUUIDs_.begin(), enabledFeatureUUIDs_.end(), uuid) != enabledFeatureUUIDs_.end();
}

void VNKRemoteFeatureManager::updateEnabledFeaturesIfNeeded() {
    if (!cloud_) return;
    auto weak = vn::weakSelf(this);
    platform::foundation::Dictionary parameters;
    uint64_t unloads = 0;
    uint64_t request = 0;
    {
        std::lock_guard g(m_);
        unloads = userDataUnloads_;
        request = ++requestsSent_;
    }
    cloud_->GETParametersCompletionHandler(
        "/api/v2/features", &parameters,
        [weak, unloads, request](const std::shared_ptr<VNKNetworkTask>&, const Value& responseObject, const platform::ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            {
                // The list is the account's that asked: another account's (or none) is there now.
                std::lock_guard g(self->m_);
                if (unloads != self->userDataUnloads_) {
                    VN_LOG_DEBUG("Ignored the features of an account no longer signed in");
                    return;
                }
                // An earlier request answering last would put back the list a later one replaced.
                if (request < self->newestAnsweredRequest_) {
                    VN_LOG_DEBUG("Ignored the features of an earlier request: a newer list is in place");
                    return;
                }
            }
            if (!self->handleFeaturesResponse(responseObject, error)) return;
            std::lock_guard g(self->m_);
            self->newestAnsweredRequest_ = std::max(self->newestAnsweredRequest_, request);
        });
}

bool VNKRemoteFeatureManager::handleFeaturesResponse(const Value& responseObject, const platform::ErrorPtr& error) {
    if (error) {
        VN_LOG_ERROR("Couldn't update features: " + error->description());
        return false;
    }
    auto document = VNKXMLDocumentFromResponseObject(responseObject);
    if (!document) {
        VN_LOG_ERROR("Couldn't update features because the response is not a valid XML");
        return false;
    }
    platform::ErrorPtr xpathError;
    auto nodes = document.nodesForXPath("/features/feature/@uuid", &xpathError);
    if (xpathError) {
        VN_LOG_ERROR("Couldn't update features, error parsing XML: " + xpathError->description());
        return false;
    }
    std::vector<std::string> uuids;
    for (const auto& node : nodes) uuids.push_back(node.stringValue());
    bool changed = uuids != enabledFeatureUUIDs();
    setEnabledFeatureUUIDs(std::move(uuids));
    storeData();
    if (changed) notifyChange();
    VN_LOG_DEBUG("Features updated successfully.");
    return true;
}

void VNKRemoteFeatureManager::loadStoredData() {
    setEnabledFeatureUUIDs(unarchiveStoredData());
    notifyChange();
}

std::vector<std::string> VNKRemoteFeatureManager::unarchiveStoredData() const {
    std::vector<std::string> uuids;
    if (!storageController_) return uuids;
    auto stored = storageController_->unarchiveObjectWithName(VNKEnabledFeatureUUIDsArchiveName);
    if (auto array = stored.array()) {
        for (const auto& value : *array) {
            if (auto text = value.string()) uuids.push_back(*text);
        }
    }
    return uuids;
}

void VNKRemoteFeatureManager::storeData() {
    if (!storageController_) return;
    platform::foundation::Array array;
    for (const auto& uuid : enabledFeatureUUIDs()) array.emplace_back(uuid);
    storageController_->archiveObjectWithName(Value(std::move(array)), VNKEnabledFeatureUUIDsArchiveName);
}

void VNKRemoteFeatureManager::notifyChange() {
    platform::foundation::NotificationCenter::defaultCenter()->post(
        {VNKRemoteFeatureManagerDidChangeNotification, std::static_pointer_cast<platform::runtime::Object>(shared_from_this()), {}});
}

void VNKRemoteFeatureManager::storageControllerDidLoadUserData(VNKStorageController&) {
    loadStoredData();
    updateEnabledFeaturesIfNeeded();
}

void VNKRemoteFeatureManager::storageControllerWillUnloadUserData(VNKStorageController&) {
    std::lock_guard g(m_);
    ++userDataUnloads_;
    enabledFeatureUUIDs_.clear();
}
