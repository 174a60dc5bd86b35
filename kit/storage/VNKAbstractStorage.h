#pragma once
// What every storage shares: the provider and group, writability of scopes, object archives
// built on the data operations, and reads and writes resolved to the scope's current user.

#include "kit/storage/VNKStorage.h"
#include "platform/runtime/Assert.h"

class VNKAbstractStorage : public VNKStorage {
    VN_CLASS(VNKAbstractStorage, VNKStorage)

    VNKAbstractStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group);

    static bool isValidScopeForWriting(VNKStorageScope scope);
    static bool supportsFileStorageForClass() { return false; }

    std::shared_ptr<VNKStorageProvider> storageProvider() const override { return storageProvider_; }
    const VNKStorageGroup& group() const override { return group_; }
    bool supportsFileStorage() const override { return supportsFileStorageForClass(); }

    // Nil for bytes that are no archive (logged), as for missing ones.
    platform::foundation::Value unarchiveObjectWithName(const std::string& name, VNKStorageScope scope) override;
    bool archiveObjectWithName(const platform::foundation::Value& object, const std::string& name, VNKStorageScope scope) override;
    std::shared_ptr<VNKKeyedArchiver> keyedArchiverWithName(const std::string& name, VNKStorageScope scope) override;
    std::shared_ptr<VNKKeyedUnarchiver> keyedUnarchiverWithName(const std::string& name, VNKStorageScope scope) override;

    std::optional<platform::foundation::Dictionary> dictionaryWithName(const std::string& name, VNKStorageScope scope) override;
    bool writeDictionaryWithName(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name,
                                 VNKStorageScope scope) override;
    std::optional<platform::foundation::Data> dataWithName(const std::string& name, VNKStorageScope scope) override;
    bool writeDataWithName(const std::optional<platform::foundation::Data>& data, const std::string& name, VNKStorageScope scope) override;

    std::optional<VNKStorageLocation> locationForScope(VNKStorageScope scope) const override;
    bool writeDataWithNameAtLocation(const std::optional<platform::foundation::Data>& data, const std::string& name,
                                     const VNKStorageLocation& location) override;

    // Reached only through a mistake: callers ask supportsFileStorage() first.
    std::optional<std::string> pathForFileWithComponents(const std::vector<std::string>& components, VNKStorageScope scope) override;
    std::optional<platform::foundation::Dictionary> fileSystemAttributes() override;
    bool excludeFilesFromBackup() override;
    void setExcludeFilesFromBackup(bool exclude) override;

protected:
    // The subclass's storage, for a resolved user.
    virtual std::optional<platform::foundation::Data> dataAtLocation(const std::string& name, const VNKStorageLocation& location) = 0;
    virtual bool writeDataAtLocation(const std::optional<platform::foundation::Data>& data, const std::string& name,
                                     const VNKStorageLocation& location) = 0;
    virtual std::optional<platform::foundation::Dictionary> dictionaryAtLocation(const std::string& name,
                                                                                 const VNKStorageLocation& location) = 0;
    virtual bool writeDictionaryAtLocation(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name,
                                           const VNKStorageLocation& location) = 0;

    // Bytes of an entry that are no archive this release reads (cut short, hand-edited, or
    // written by a newer release): a storage that can keep them out of the way of the next write,
    // which would otherwise put defaults over them, does so. Only writable scopes get here; the
    // base keeps nothing.
    virtual void setAsideUnreadableEntry(const std::string& name, const VNKStorageLocation& location,
                                         const platform::foundation::Data& bytes);

    bool excludeFilesFromBackup_ = false;

private:
    void setAsideIfWritable(const std::string& name, VNKStorageScope scope, const platform::foundation::Data& bytes);

    std::shared_ptr<VNKStorageProvider> storageProvider_;
    VNKStorageGroup group_;
};

// The writability assertion of every write, with the condition text the kit has always logged.
#define VNK_ASSERT_WRITABLE_SCOPE(scope) \
    VNK_PARAMETER_ASSERT_TEXT(VNKAbstractStorage::isValidScopeForWriting(scope), "[self isValidScopeForWriting:scope]")
