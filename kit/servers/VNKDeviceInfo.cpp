#include "kit/servers/VNKDeviceInfo.h"

#include "kit/Foundation/VNKVersion.h"
#include "platform/runtime/Assert.h"

#include <cstdlib>

using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKDeviceInfoManager::VNKDeviceInfoManager(std::shared_ptr<VNKStorageController> storageController)
    : VNKPersistentObject(std::move(storageController), "DeviceInfo") {
    // A server's version is kept as an object, and the records are read at launch before anything
    // else has made a version: unknown to the archive, it would make the whole store unreadable.
    VNKVersion::registerArchiving();
}

void VNKDeviceInfoManager::declareSchedulerProperties(VNKSchedulerPropertyList& list) {
    VNKPersistentObject::declareSchedulerProperties(list);
    list.serial("scheduler", scheduler_);
    list.serial("transactionScheduler", transactionScheduler_);
}

void VNKDeviceInfoManager::onScheduler(const std::function<void()>& job) {
    // Loading runs inside init, before the schedulers may exist.
    if (auto serial = scheduler_) return serial->scheduleSync(job);
    job();
}

void VNKDeviceInfoManager::setDefaultValuesForPersistentKeys() {
    VNKPersistentObject::setDefaultValuesForPersistentKeys();
    onScheduler([this] { deviceInfo_ = Dictionary(); });
}

Value VNKDeviceInfoManager::valueForKey(const std::string& key) const {
    if (key != "deviceInfo") return VNKPersistentObject::valueForKey(key);
    Value value;
    const_cast<VNKDeviceInfoManager*>(this)->onScheduler([&] { value = Value(deviceInfo_); });
    return value;
}

void VNKDeviceInfoManager::setValueForKey(const Value& value, const std::string& key) {
    if (key != "deviceInfo") return VNKPersistentObject::setValueForKey(value, key);
    onScheduler([&] { deviceInfo_ = value.dictionary() ? *value.dictionary() : Dictionary(); });
}

std::string VNKDeviceInfoManager::recordKeyForDeviceWithDescriptor(const VNKDeviceDescriptor& descriptor) {
    return descriptor.identifier().value_or("(null)") + "-" + std::to_string(int64_t(descriptor.kind()));
}

Dictionary VNKDeviceInfoManager::infoDictionaryForDeviceWithDescriptor(const VNKDeviceDescriptor& descriptor) {
    auto key = recordKeyForDeviceWithDescriptor(descriptor);
    if (auto record = deviceInfo_.objectForKey(key).dictionary()) return *record;
    deviceInfo_.setObjectForKey(Value(Dictionary()), key);
    return Dictionary();
}

Value VNKDeviceInfoManager::objectForKeyDeviceDescriptor(const std::string& key, const VNKDeviceDescriptor& descriptor) {
    Value value;
    onScheduler([&] { value = infoDictionaryForDeviceWithDescriptor(descriptor).objectForKey(key); });
    return value;
}

void VNKDeviceInfoManager::setObjectForKeyDeviceDescriptor(const Value& value, const std::string& key,
                                                           const VNKDeviceDescriptor& descriptor) {
    bool saveNow = false;
    onScheduler([&] {
        // A record is replaced, never changed in place: a save may still be reading a snapshot
        // that shares the old one.
        auto record = infoDictionaryForDeviceWithDescriptor(descriptor);
        record.setObjectForKey(value, key);
        deviceInfo_.setObjectForKey(Value(std::move(record)), recordKeyForDeviceWithDescriptor(descriptor));
        saveNow = !inTransaction_;
    });
    if (saveNow) save();
}

void VNKDeviceInfoManager::performTransaction(const std::function<void()>& block) {
    auto run = [&] {
        onScheduler([this] { inTransaction_ = true; });
        if (block) block();
        onScheduler([this] { inTransaction_ = false; });
        save();
    };
    if (auto serial = transactionScheduler_) return serial->scheduleSync(run);
    run();
}

VNKDeviceInfo::VNKDeviceInfo(std::shared_ptr<VNKDeviceInfoManager> infoManager, VNKDeviceDescriptorPtr deviceDescriptor)
    : infoManager_(std::move(infoManager)), deviceDescriptor_(std::move(deviceDescriptor)) {}

void VNKDeviceInfo::init() { VNK_ASSERT(readable(), "VNKDeviceInfo should not be instantiated directly; use subclasses"); }

bool VNKDeviceInfo::readable() const { return !isMemberOfClassNamed(staticClassName()); }

Value VNKDeviceInfo::objectForKeyedSubscript(const std::string& key) const {
    if (!infoManager_ || !deviceDescriptor_) return Value();
    return infoManager_->objectForKeyDeviceDescriptor(key, *deviceDescriptor_);
}

void VNKDeviceInfo::setObjectForKeyedSubscript(const Value& value, const std::string& key) {
    if (!infoManager_ || !deviceDescriptor_) return;
    infoManager_->setObjectForKeyDeviceDescriptor(value, key, *deviceDescriptor_);
}

void VNKDeviceInfo::performTransaction(const std::function<void()>& block) {
    if (infoManager_) infoManager_->performTransaction(block);
}

int64_t VNKDeviceInfo::integerFact(const std::string& key) const {
    if (!readable()) return 0;
    Value value = objectForKeyedSubscript(key);
    if (auto text = value.string()) return std::strtoll(text->c_str(), nullptr, 10);
    return value.intValue();
}

std::optional<std::string> VNKDeviceInfo::stringFact(const std::string& key) const {
    if (!readable()) return std::nullopt;
    if (const Value value = objectForKeyedSubscript(key); const std::string* text = value.string()) return *text;
    return std::nullopt;
}
