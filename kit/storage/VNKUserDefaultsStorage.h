#pragma once
// Entries as user-defaults values under "<user identifier>:<group>:<name>". A complete
// alternative to the disk storage with the same contract, without file operations.

#include "kit/storage/VNKAbstractStorage.h"
#include "platform/foundation/UserDefaults.h"

class VNKUserDefaultsStorage : public VNKAbstractStorage {
    VN_CLASS(VNKUserDefaultsStorage, VNKAbstractStorage)

    VNKUserDefaultsStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group,
                           std::shared_ptr<platform::foundation::UserDefaults> userDefaults);

    const std::shared_ptr<platform::foundation::UserDefaults>& userDefaults() const { return userDefaults_; }

    std::string keyWithNameAtLocation(const std::string& name, const VNKStorageLocation& location) const;
    // Nothing for a value that is no scope.
    std::optional<std::string> keyWithName(const std::string& name, VNKStorageScope scope) const;
    static bool objectIsValidForUserDefaults(const platform::foundation::Value& object);

protected:
    std::optional<platform::foundation::Data> dataAtLocation(const std::string& name, const VNKStorageLocation& location) override;
    bool writeDataAtLocation(const std::optional<platform::foundation::Data>& data, const std::string& name,
                             const VNKStorageLocation& location) override;
    // Data values that are archives read back as the archived objects.
    std::optional<platform::foundation::Dictionary> dictionaryAtLocation(const std::string& name,
                                                                         const VNKStorageLocation& location) override;
    // Values the defaults cannot hold but that can be archived are stored as their archives.
    bool writeDictionaryAtLocation(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name,
                                   const VNKStorageLocation& location) override;

private:
    bool storeValue(platform::foundation::Value value, const std::string& key);

    std::shared_ptr<platform::foundation::UserDefaults> userDefaults_;
};
