/*
 * Lets a test add transfer devices and switch their connections, and passes each change on to the
 * registered observers. Both add() and setConnection() change the state under a lock, release it
 * and only then call the observers, on the test's own thread. An observer may therefore call back
 * into the manager or the device.
 */
#pragma once
// A transfer device whose connection a test sets, and the device manager the transfer manager asks,
// telling its observers of added devices and changed connections.

#include "kit/transfers/VNKDataTransferManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::test {

// Has a mutex of its own, apart from the manager's, since code under test may read the connection
// while a test sets it.
struct TransferDevice : VNKDataTransferDevice {
    explicit TransferDevice(std::string identifier) : identifier(std::move(identifier)) {}
    std::string deviceIdentifier() const override { return identifier; }
    std::shared_ptr<VNKVornConnection> activeTransferConnection() const override {
        std::lock_guard lock(m);
        return connection;
    }
    bool isServer() const override { return true; }
    std::string identifier;
    mutable std::mutex m;
    std::shared_ptr<VNKVornConnection> connection;
};

struct FakeDeviceManager : VNKDataTransferDeviceManager {
    VNKDataTransferDevicePtr deviceWithIdentifier(const std::string& identifier) const override {
        std::lock_guard lock(m);
        auto found = known.find(identifier);
        return found == known.end() ? nullptr : found->second;
    }
    std::vector<VNKDataTransferDevicePtr> devices() const override {
        std::lock_guard lock(m);
        std::vector<VNKDataTransferDevicePtr> result;
        for (auto& [identifier, device] : known) result.push_back(device);
        return result;
    }
    void addDeviceObserver(std::weak_ptr<VNKDataTransferDeviceObserver> observer) override {
        std::lock_guard lock(m);
        observers.push_back(std::move(observer));
    }
    // A device with an identifier already known replaces the earlier one, and the observers are
    // told of it as of a new one.
    void add(const std::shared_ptr<TransferDevice>& device) {
        {
            std::lock_guard lock(m);
            known[device->identifier] = device;
        }
        for (auto& observer : liveObservers()) observer->deviceManagerDidAddDevice(device);
    }
    void setConnection(const std::shared_ptr<TransferDevice>& device, std::shared_ptr<VNKVornConnection> connection) {
        {
            std::lock_guard lock(device->m);
            device->connection = std::move(connection);
        }
        // The device's lock must be free here: std::mutex is not recursive, and an observer that
        // asks for activeTransferConnection() would block for ever.
        for (auto& observer : liveObservers()) observer->deviceActiveConnectionDidChange(device);
    }
    // Turns the weak pointers into strong ones, so each observer stays alive while it is called.
    // Those already gone are passed over.
    std::vector<std::shared_ptr<VNKDataTransferDeviceObserver>> liveObservers() {
        std::lock_guard lock(m);
        std::vector<std::shared_ptr<VNKDataTransferDeviceObserver>> result;
        for (auto& weak : observers) {
            if (auto observer = weak.lock()) result.push_back(observer);
        }
        return result;
    }
    mutable std::mutex m;
    std::map<std::string, VNKDataTransferDevicePtr> known;
    std::vector<std::weak_ptr<VNKDataTransferDeviceObserver>> observers;
};

}  // namespace vorn::test
