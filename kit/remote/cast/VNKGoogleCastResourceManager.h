#pragma once
// The cast receivers as a source of player devices: their connections come and go with what the
// cast device scanner reports, and a refresh scans actively for 30 seconds after the last call.
// Nothing is stored across launches.

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/remote/cast/VNKCastDeviceScanner.h"
#include "kit/servers/VNKResourceManager.h"

#include <memory>

class VNKGoogleCastResourceManager : public VNKResourceManager, public VNKCastDeviceScannerDelegate {
    VN_CLASS(VNKGoogleCastResourceManager, VNKResourceManager)

    static constexpr double kActiveDiscoveryDuration = 30;

    // Becomes the scanner's delegate. A given scheduler replaces the manager's own.
    static std::shared_ptr<VNKGoogleCastResourceManager> initWithCastDeviceScanner(std::shared_ptr<VNKCastDeviceScanner> scanner,
                                                                                   std::shared_ptr<VNKSerialScheduler> scheduler = nullptr);

    const std::shared_ptr<VNKCastDeviceScanner>& castDeviceScanner() const { return castDeviceScanner_; }
    const std::shared_ptr<VNKBlockDebouncer>& activeDiscoveryDebouncer() const { return activeDiscoveryDebouncer_; }

    // Any thread: the scanner is switched on the main thread.
    void refresh() override;

    void castDeviceScannerDidFindDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& descriptor) override;
    void castDeviceScannerDidUpdateDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& descriptor) override;
    void castDeviceScannerDidLoseDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr& descriptor) override;

    void addOrUpdateConnectionFromCastDeviceDescriptor(const VNKCastDeviceDescriptorPtr& descriptor);
    void addConnectionFromCastDeviceDescriptor(const VNKCastDeviceDescriptorPtr& descriptor);

    // Made through initWithCastDeviceScanner; public only for the two-phase construction.
    VNKGoogleCastResourceManager() : VNKResourceManager(nullptr) {}

private:
    void turnOnActiveDiscovery();

    std::shared_ptr<VNKCastDeviceScanner> castDeviceScanner_;
    std::shared_ptr<VNKBlockDebouncer> activeDiscoveryDebouncer_;
};
