/*
 * Turns the Cast library's discovery callbacks into found, updated and lost reports for a
 * delegate. A change of either discovery flag leads to updateDeviceScanner(), which picks the scan
 * mode and starts or stops the library scanner. Receivers reported online are kept by device ID in
 * deviceDescriptors_, which a new scan empties because the library reports them again. A receiver
 * that goes offline is looked up once more after the grace period, and vanishings_ decides which
 * pending check may judge it. init() has to run first, since it creates the library scanner the
 * other steps work on.
 */
#include "kit/remote/cast/VNKCastDeviceScanner.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {
const std::string kOfflineCheckPerform = "castDeviceOfflineCheck";
}

std::shared_ptr<VNKCastDeviceDescriptor> VNKCastDeviceDescriptor::descriptorWithCastDevice(const platform::cast::DevicePtr& castDevice) {
    if (!castDevice) return nullptr;
    auto device = std::make_shared<VNKDeviceDescriptor>(castDevice->deviceID(), castDevice->friendlyName(), VNKDeviceKind::Player,
                                                        VNKDeviceType::Standard, 0);
    // The receiver object travels with the connection so the connection made for it can reach it;
    // it is immutable, the user info only needs an object handle.
    auto handle = std::const_pointer_cast<platform::cast::Device>(castDevice);
    // VNKCastPlayerConnection::init() looks for the receiver under this same key and as this type;
    // change either here alone and that connection ends up without a controller.
    auto connection = VNKConnectionDescriptor::create(
        VNKConnectionKind::GoogleCast, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct, VNKConnectionAvailability::Any,
        castDevice->ipAddress(), castDevice->servicePort(), std::nullopt, false, Dictionary{{VNKCastDeviceUserInfoKey, Value(handle)}});
    return std::make_shared<VNKCastDeviceDescriptor>(std::move(device), std::move(connection));
}

// This work cannot move to the constructor: self() relies on shared_from_this(), which needs a
// shared pointer to own the object already.
void VNKCastDeviceScanner::init() {
    platform::cast::Logger::sharedInstance().setDelegate(std::static_pointer_cast<platform::cast::LoggerDelegate>(self()));
    recreateDeviceScanner();
}

VNKCastDeviceScanner::~VNKCastDeviceScanner() {
    // Token and name have to be the pair given to performAfterDelay(), or the cancel does not
    // match the pending checks.
    platform::dispatch::RunLoop::main().cancelPerforms(offlineCheckToken_.get(), kOfflineCheckPerform);
    if (deviceScanner_) deviceScanner_->stopScan();
}

void VNKCastDeviceScanner::setEnableAutoDiscovery(bool enable) {
    if (enableAutoDiscovery_ == enable) return;
    enableAutoDiscovery_ = enable;
    updateDeviceScanner();
}

void VNKCastDeviceScanner::setEnableActiveDiscovery(bool enable) {
    if (enableActiveDiscovery_ == enable) return;
    enableActiveDiscovery_ = enable;
    updateDeviceScanner();
}

void VNKCastDeviceScanner::updateDeviceScanner() {
    VNK_ASSERT(deviceScanner_, "_deviceScanner");
    if (!deviceScanner_) return;
    // Active discovery wins when both flags are on. The mode is set before startScan(), which
    // returns early while a scan is running, so switching active off with auto still on changes
    // just the passive setting.
    if (enableActiveDiscovery_) {
        deviceScanner_->setPassiveScan(false);
        startScan();
    } else if (enableAutoDiscovery_) {
        deviceScanner_->setPassiveScan(true);
        startScan();
    } else {
        deviceScanner_->setPassiveScan(false);
        stopScan();
    }
}

void VNKCastDeviceScanner::startScan() {
    VNK_ASSERT(deviceScanner_, "_deviceScanner");
    if (!deviceScanner_ || deviceScanner_->scanning()) return;
    // The receivers present at the last look: the new scan reports again only those still there,
    // and one gone meanwhile would never be lost, so each has a grace of its own from now on.
    std::vector<std::pair<platform::cast::DevicePtr, VNKCastDeviceDescriptorPtr>> present;
    // A known receiver the library no longer finds is skipped here; if it was reported offline,
    // its pending check already carries its descriptor.
    for (const auto& [identifier, descriptor] : deviceDescriptors_)
        if (auto device = deviceScanner_->deviceWithID(identifier)) present.emplace_back(device, descriptor);
    deviceScanner_->startScan();
    // The library reports everything it sees again after a start, so nothing known is lost.
    deviceDescriptors_.clear();
    // False, because nothing reported these receivers offline. Each call also raises the
    // receiver's count in vanishings_, so an older pending check for it no longer judges.
    for (const auto& [device, descriptor] : present) checkDeviceAgainAfterGrace(device, descriptor, false);
}

void VNKCastDeviceScanner::stopScan() {
    if (deviceScanner_ && deviceScanner_->scanning()) deviceScanner_->stopScan();
}

bool VNKCastDeviceScanner::isScanning() const { return deviceScanner_ && deviceScanner_->scanning(); }

void VNKCastDeviceScanner::removeAllPlayers() {
    // The loop runs over a copy, so a delegate that makes the scanner change deviceDescriptors_
    // during the callback does not invalidate the iteration.
    auto known = deviceDescriptors_;
    auto d = delegate();
    for (const auto& [identifier, descriptor] : known)
        if (d) d->castDeviceScannerDidLoseDeviceWithDescriptor(*this, descriptor);
    deviceDescriptors_.clear();
}

void VNKCastDeviceScanner::recreateDeviceScanner() {
    if (deviceScanner_) {
        // The old scanner loses its listener before it stops, and its receivers are reported lost
        // before the new one exists, so reports of the two do not mix.
        deviceScanner_->removeListener(this);
        deviceScanner_->stopScan();
    }
    removeAllPlayers();
    deviceScanner_ =
        platform::cast::DeviceScanner::create(platform::cast::FilterCriteria::criteriaForAvailableApplicationWithID(applicationID_));
    deviceScanner_->addListener(std::static_pointer_cast<platform::cast::DeviceScannerListener>(self()));
    updateDeviceScanner();
}

void VNKCastDeviceScanner::deviceDidComeOnline(const platform::cast::DevicePtr& device) {
    VN_LOG_INFO("Cast device found: '" + device->friendlyName() + "'");
    // After a restarted scan the delegate can get a second find for the same ID with no loss in
    // between; the new descriptor then replaces the stored one.
    auto descriptor = VNKCastDeviceDescriptor::descriptorWithCastDevice(device);
    deviceDescriptors_[device->deviceID()] = descriptor;
    if (auto d = delegate()) d->castDeviceScannerDidFindDeviceWithDescriptor(*this, descriptor);
}

void VNKCastDeviceScanner::deviceDidChange(const platform::cast::DevicePtr& device) {
    VN_LOG_INFO("Cast device updated: '" + device->friendlyName() + "'");
    auto stored = deviceDescriptors_.find(device->deviceID());
    // An update for a receiver not in the map is dropped, as can happen between the clearing in
    // startScan() and the library's next report of it.
    if (stored == deviceDescriptors_.end()) return;
    auto descriptor = stored->second;
    if (auto d = delegate()) d->castDeviceScannerDidUpdateDeviceWithDescriptor(*this, descriptor);
}

void VNKCastDeviceScanner::deviceDidGoOffline(const platform::cast::DevicePtr& device) {
    VN_LOG_INFO("Cast device did go offline? Checking '" + device->friendlyName() + "' again in " + std::to_string(kOfflineGraceSeconds) +
                " seconds…");
    auto stored = deviceDescriptors_.find(device->deviceID());
    // A receiver the map has forgotten is still checked, with null as its known descriptor; its
    // loss is then reported only if it has entered the map again by that time.
    checkDeviceAgainAfterGrace(device, stored == deviceDescriptors_.end() ? nullptr : stored->second, true);
}

void VNKCastDeviceScanner::checkDeviceAgainAfterGrace(const platform::cast::DevicePtr& device, const VNKCastDeviceDescriptorPtr& known,
                                                      bool wentOffline) {
    std::weak_ptr<VNKCastDeviceScanner> weak = self();
    // Offline at second 0 gives count 1; back at 10 and offline again at 20 gives count 2. The
    // check at 30 carries 1, finds 2 and does nothing; the one at 50 carries 2 and decides.
    const uint64_t vanishing = ++vanishings_[device->deviceID()];
    platform::dispatch::RunLoop::main().performAfterDelay(offlineCheckToken_, kOfflineCheckPerform, double(kOfflineGraceSeconds),
                                                          [weak, device, vanishing, known, wentOffline] {
                                                              if (auto scanner = weak.lock())
                                                                  scanner->checkDeviceAgain(device, vanishing, known, wentOffline);
                                                          });
}

void VNKCastDeviceScanner::checkDeviceAgain(const platform::cast::DevicePtr& device, uint64_t vanishing,
                                            const VNKCastDeviceDescriptorPtr& known, bool wentOffline) {
    if (vanishings_[device->deviceID()] != vanishing) return;
    // A receiver that is back needs no report, since the delegate was not told that it went
    // offline.
    if (deviceScanner_ && deviceScanner_->deviceWithID(device->deviceID())) {
        if (wentOffline) VN_LOG_INFO("Cast device wasn't dead, it was on parranda: '" + device->friendlyName() + "'");
        return;
    }
    VN_LOG_INFO("Cast device lost: " + device->friendlyName());
    // A scan started during the grace forgot the receiver; it is lost as what it was known as.
    auto stored = deviceDescriptors_.find(device->deviceID());
    auto descriptor = stored != deviceDescriptors_.end() ? stored->second : known;
    if (!descriptor) return;
    if (auto d = delegate()) d->castDeviceScannerDidLoseDeviceWithDescriptor(*this, descriptor);
}

void VNKCastDeviceScanner::logFromFunction(const char* function, const std::string& message) {
    VN_LOG_VERBOSE("CHROMECAST: " + std::string(function ? function : "") + " - " + message);
}
