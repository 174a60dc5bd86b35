#pragma once
// The identity of a device, whatever way it is reached: identifier, display name, kind, type and
// attribute bits. Descriptors are archived as part of the resource managers' stored state, so the
// archive keys are fixed.

#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum class VNKDeviceKind : int64_t {
    Unknown = 0,
    Server = 1,
    Player = 2,
};

enum class VNKDeviceType : int64_t {
    Unknown = 0,
    Standard = 1,
    Embedded = 2,      // the server running in this process, and this device's own player
    CloudService = 3,  // the account service seen as a server
    CloudSynced = 4,
};

// Bits; 1 has no meaning.
enum VNKDeviceAttributes : int64_t {
    VNKDeviceAttributeRequiresSecureConnections = 2,
    VNKDeviceAttributeHasPresence = 4,
};

// The texts of the tables; nothing for values outside them.
std::optional<std::string> VNKStringFromDeviceKind(VNKDeviceKind kind);
std::optional<std::string> VNKStringFromDeviceType(VNKDeviceType type);
// The names of the known set bits joined by ","; empty when none is set.
std::string VNKStringFromDeviceAttributes(int64_t attributes);

// No value equality on purpose: devices are compared by identifier, descriptors by identity.
class VNKDeviceDescriptor : public platform::runtime::Object, public platform::foundation::Coding {
public:
    VN_CLASS(VNKDeviceDescriptor, Object)

    VNKDeviceDescriptor(std::optional<std::string> identifier, std::optional<std::string> name, VNKDeviceKind kind, VNKDeviceType type,
                        int64_t attributes = 0);

    static std::shared_ptr<VNKDeviceDescriptor> descriptorWithCoder(platform::foundation::KeyedUnarchiver& coder);
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // Makes descriptors decodable from archives; called by every constructor, so any archive
    // written in this process can be read back.
    static void registerArchiving();

    // A new object of the receiver's class.
    virtual std::shared_ptr<VNKDeviceDescriptor> copy() const;

    const std::optional<std::string>& identifier() const { return identifier_; }
    // A copy, and attributes that change whole: a device is renamed on its manager's scheduler
    // while web requests and the main thread read and log it.
    std::optional<std::string> name() const {
        std::lock_guard g(nameLock_);
        return name_;
    }
    void setName(std::optional<std::string> name) {
        std::lock_guard g(nameLock_);
        name_ = std::move(name);
    }
    VNKDeviceKind kind() const { return kind_; }
    VNKDeviceType type() const { return type_; }
    int64_t attributes() const { return attributes_.load(); }
    void setAttributes(int64_t attributes) { attributes_.store(attributes); }

    std::string description() const override;

private:
    std::optional<std::string> identifier_;
    mutable std::mutex nameLock_;
    std::optional<std::string> name_;
    VNKDeviceKind kind_;
    VNKDeviceType type_;
    std::atomic<int64_t> attributes_;
};

using VNKDeviceDescriptorPtr = std::shared_ptr<VNKDeviceDescriptor>;
