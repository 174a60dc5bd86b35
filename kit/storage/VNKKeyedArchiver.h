#pragma once
// Field-by-field archives into a storage entry. The fields form one keyed archive whose root maps
// each key to its value; nothing reaches the storage before finishEncoding, so an archiver dropped
// half-way leaves the stored entry as it was.

#include "kit/storage/VNKStorage.h"

#include <mutex>

class VNKKeyedArchiverEncoding {
public:
    virtual ~VNKKeyedArchiverEncoding() = default;
    virtual void encodeBoolForKey(bool value, const std::string& key) = 0;
    virtual void encodeIntegerForKey(int64_t value, const std::string& key) = 0;
    virtual void encodeObjectForKey(const platform::foundation::Value& object, const std::string& key) = 0;
    virtual bool finishEncoding() = 0;
};

class VNKKeyedArchiver : public platform::runtime::Object, public VNKKeyedArchiverEncoding {
    VN_CLASS(VNKKeyedArchiver, Object)

    // The entry's user is fixed here, when the archiver is made (see VNKStorageLocation).
    VNKKeyedArchiver(std::shared_ptr<VNKStorage> storage, std::string name, VNKStorageScope scope);

    const std::string& name() const { return name_; }
    VNKStorageScope scope() const { return scope_; }
    const std::shared_ptr<VNKStorage>& storage() const { return storage_; }

    void encodeBoolForKey(bool value, const std::string& key) override;
    void encodeIntegerForKey(int64_t value, const std::string& key) override;
    // Nil stores nothing under the key.
    void encodeObjectForKey(const platform::foundation::Value& object, const std::string& key) override;
    // Turns the fields into bytes now. Fields may hold live objects that their owner goes on
    // changing on its own queue; archiving where they are changed, before the write is handed to
    // another queue, keeps that write from reading them half-changed. False when they cannot be
    // archived.
    bool archiveFields();
    // Writes the archive straight to the storage (the bytes archiveFields made, if it ran; else it
    // archives the fields first); false when it could not be archived or written.
    bool finishEncoding() override;

private:
    std::shared_ptr<VNKStorage> storage_;
    std::string name_;
    VNKStorageScope scope_;
    std::optional<VNKStorageLocation> location_;
    std::mutex m_;
    platform::foundation::Dictionary fields_;
    std::optional<platform::foundation::Data> archived_;
};

class VNKKeyedUnarchiver : public platform::runtime::Object {
    VN_CLASS(VNKKeyedUnarchiver, Object)

    // Null for bytes that are no field archive.
    static std::shared_ptr<VNKKeyedUnarchiver> unarchiverForReadingData(const platform::foundation::Data& data);
    explicit VNKKeyedUnarchiver(platform::foundation::Dictionary fields) : fields_(std::move(fields)) {}

    bool containsValueForKey(const std::string& key) const { return fields_.contains(key); }
    platform::foundation::Value decodeObjectForKey(const std::string& key) const { return fields_.objectForKey(key); }
    bool decodeBoolForKey(const std::string& key) const { return fields_.objectForKey(key).boolValue(); }
    int64_t decodeIntegerForKey(const std::string& key) const { return fields_.objectForKey(key).intValue(); }
    void finishDecoding() {}

private:
    platform::foundation::Dictionary fields_;
};
