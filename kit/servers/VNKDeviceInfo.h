#pragma once
// Facts about a device learned from time to time (its owner; for servers, what the server can
// do) that must survive restarts. The manager keeps one record per device and kind in the
// current user's storage; an info object is one device's view of it, read through typed getters.

#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/storage/VNKPersistentObject.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKDeviceInfoManager : public VNKPersistentObject {
public:
    VN_CLASS(VNKDeviceInfoManager, VNKPersistentObject)

    explicit VNKDeviceInfoManager(std::shared_ptr<VNKStorageController> storageController);

    std::vector<std::string> persistentKeys() const override { return {"deviceInfo"}; }
    void setDefaultValuesForPersistentKeys() override;
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

    // "<identifier>-<kind number>": a server and a player of the same identifier keep apart.
    static std::string recordKeyForDeviceWithDescriptor(const VNKDeviceDescriptor& descriptor);

    // Both wait on the manager's scheduler: callable from any thread but that one.
    platform::foundation::Value objectForKeyDeviceDescriptor(const std::string& key, const VNKDeviceDescriptor& descriptor);
    // Nil removes the fact. Saves at once unless a transaction runs.
    void setObjectForKeyDeviceDescriptor(const platform::foundation::Value& value, const std::string& key,
                                         const VNKDeviceDescriptor& descriptor);
    // Runs the block on the transaction scheduler, then saves every fact set meanwhile once.
    // Transactions never overlap; a block must not start another one.
    void performTransaction(const std::function<void()>& block);

    bool inTransaction() const { return inTransaction_; }
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }
    std::shared_ptr<VNKSerialScheduler> transactionScheduler() const {
        return schedulerProperty(transactionScheduler_, "transactionScheduler");
    }

    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override;

private:
    // On the scheduler: a copy of the record, made (empty) when there is none yet, also when only
    // reading.
    platform::foundation::Dictionary infoDictionaryForDeviceWithDescriptor(const VNKDeviceDescriptor& descriptor);
    void onScheduler(const std::function<void()>& job);

    platform::foundation::Dictionary deviceInfo_;  // record key to record; on the scheduler
    bool inTransaction_ = false;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
    std::shared_ptr<VNKSerialScheduler> transactionScheduler_;
};

// One device's view of its record. Abstract: servers get a VNKServerInfo, players a
// VNKPlayerInfo; a plain VNKDeviceInfo is reported and answers nothing.
class VNKDeviceInfo : public platform::runtime::Object {
public:
    VN_CLASS(VNKDeviceInfo, Object)

    VNKDeviceInfo(std::shared_ptr<VNKDeviceInfoManager> infoManager, VNKDeviceDescriptorPtr deviceDescriptor);
    void init() override;

    const VNKDeviceDescriptorPtr& deviceDescriptor() const { return deviceDescriptor_; }
    const std::shared_ptr<VNKDeviceInfoManager>& infoManager() const { return infoManager_; }

    platform::foundation::Value objectForKeyedSubscript(const std::string& key) const;
    void setObjectForKeyedSubscript(const platform::foundation::Value& value, const std::string& key);
    void performTransaction(const std::function<void()>& block);

    // The facts of every device. A missing fact reads as 0 or nothing; a stored value of another
    // type converts as its own number conversion would.
    int64_t ownerID() const { return integerFact("ownerID"); }
    std::optional<std::string> ownerName() const { return stringFact("ownerName"); }

protected:
    int64_t integerFact(const std::string& key) const;
    bool boolFact(const std::string& key) const { return integerFact(key) != 0; }
    std::optional<std::string> stringFact(const std::string& key) const;

private:
    bool readable() const;

    const std::shared_ptr<VNKDeviceInfoManager> infoManager_;
    const VNKDeviceDescriptorPtr deviceDescriptor_;
};

class VNKServerInfo : public VNKDeviceInfo {
public:
    VN_CLASS(VNKServerInfo, VNKDeviceInfo)
    using VNKDeviceInfo::VNKDeviceInfo;
};

class VNKPlayerInfo : public VNKDeviceInfo {
public:
    VN_CLASS(VNKPlayerInfo, VNKDeviceInfo)
    using VNKDeviceInfo::VNKDeviceInfo;
};
