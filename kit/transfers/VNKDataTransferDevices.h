#pragma once
// What the transfer manager needs of the devices it transfers for and of the app settings, kept
// this narrow so that the device manager and the settings store stay the only ones that know
// devices and settings: a device by identifier, its active connection, the news that devices
// came or went or changed connection, and one Boolean setting.

#include "kit/network/VNKVornConnection.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VNKDataTransferDevice {
public:
    virtual ~VNKDataTransferDevice() = default;
    virtual std::string deviceIdentifier() const = 0;
    // The connection requests go over now; null while the device cannot be reached.
    virtual std::shared_ptr<VNKVornConnection> activeTransferConnection() const = 0;
    // Only a media server answers TLS challenges with its connection's trust rule.
    virtual bool isServer() const = 0;
    virtual std::string deviceDescription() const { return deviceIdentifier(); }
};

using VNKDataTransferDevicePtr = std::shared_ptr<VNKDataTransferDevice>;

// Calls may come on any thread.
class VNKDataTransferDeviceObserver {
public:
    virtual ~VNKDataTransferDeviceObserver() = default;
    virtual void deviceManagerDidAddDevice(const VNKDataTransferDevicePtr&) {}
    virtual void deviceManagerDidRemoveDevice(const VNKDataTransferDevicePtr&) {}
    // The device's active connection changed (to another one or to none).
    virtual void deviceActiveConnectionDidChange(const VNKDataTransferDevicePtr&) {}
};

class VNKDataTransferDeviceManager {
public:
    virtual ~VNKDataTransferDeviceManager() = default;
    virtual VNKDataTransferDevicePtr deviceWithIdentifier(const std::string& identifier) const = 0;
    virtual std::vector<VNKDataTransferDevicePtr> devices() const = 0;
    // Held weakly.
    virtual void addDeviceObserver(std::weak_ptr<VNKDataTransferDeviceObserver> observer) = 0;
};

class VNKDataTransferSettings {
public:
    virtual ~VNKDataTransferSettings() = default;
    virtual bool boolForKey(const std::string& key) const = 0;
    // Runs the block after every change of the key while the owner lives.
    virtual void observeKey(const std::string& key, std::weak_ptr<void> owner, std::function<void()> block) = 0;
};
