#include "kit/storage/VNKKeyedArchiver.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"

VNKKeyedArchiver::VNKKeyedArchiver(std::shared_ptr<VNKStorage> storage, std::string name, VNKStorageScope scope)
    : storage_(std::move(storage)),
      name_(std::move(name)),
      scope_(scope),
      location_(storage_ ? storage_->locationForScope(scope) : std::nullopt) {}

void VNKKeyedArchiver::encodeBoolForKey(bool value, const std::string& key) { encodeObjectForKey(platform::foundation::Value(value), key); }

void VNKKeyedArchiver::encodeIntegerForKey(int64_t value, const std::string& key) {
    encodeObjectForKey(platform::foundation::Value(value), key);
}

void VNKKeyedArchiver::encodeObjectForKey(const platform::foundation::Value& object, const std::string& key) {
    std::lock_guard g(m_);
    fields_.setObjectForKey(object, key);
}

bool VNKKeyedArchiver::archiveFields() {
    platform::ErrorPtr error;
    std::lock_guard g(m_);
    archived_ = platform::foundation::KeyedArchiver::archivedDataWithRootObject(platform::foundation::Value(fields_), &error);
    if (archived_) return true;
    VN_LOG_ERROR("Could not archive " + name_ + ": " + (error ? error->localizedDescription() : std::string("unknown error")));
    return false;
}

bool VNKKeyedArchiver::finishEncoding() {
    if (!storage_ || !location_) return false;
    std::optional<platform::foundation::Data> bytes;
    {
        std::lock_guard g(m_);
        bytes = archived_;
    }
    if (!bytes) {
        if (!archiveFields()) return false;
        std::lock_guard g(m_);
        bytes = archived_;
    }
    return storage_->writeDataWithNameAtLocation(bytes, name_, *location_);
}

std::shared_ptr<VNKKeyedUnarchiver> VNKKeyedUnarchiver::unarchiverForReadingData(const platform::foundation::Data& data) {
    auto root = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(data);
    const auto* fields = root.dictionary();
    if (!fields) return nullptr;
    return std::make_shared<VNKKeyedUnarchiver>(*fields);
}
