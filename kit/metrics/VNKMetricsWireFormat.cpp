#include "kit/metrics/VNKMetricsWireFormat.h"

#include "kit/network/VNKReachabilityManager.h"
#include "platform/foundation/JSON.h"

#include <cmath>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string linkTypeText(const VNKReachabilityManager* reachability) {
    if (!reachability) return "unknown";
    switch (reachability->linkType()) {
        case VNKReachabilityLinkTypeWired: return "wired";
        case VNKReachabilityLinkTypeWiFi: return "wifi";
        case VNKReachabilityLinkTypeCellular: return "cellular";
        default: return reachability->isOffline() ? "offline" : "unknown";
    }
}

Value plainOrEmpty(const std::shared_ptr<VNKSafeDictionary>& dictionary) {
    return dictionary ? Value(dictionary->unsafeDictionary()) : Value(Dictionary{});
}

// A level of 0.29 is stored as the float 0.2899999916..., whose hundredfold truncates to 28; the
// float's error is taken off (it is far below a hundredth of a percent) before the truncation.
int64_t batteryPercent(float level) {
    double percent = double(level) * 100.0;
    percent += percent < 0 ? -1e-4 : 1e-4;
    return int64_t(std::trunc(percent));
}

}  // namespace

std::string VNKMetricsDisplayStatusText(VNKMetricsDisplayState display) {
    if (!display.externalDisplayActive) return "device";
    return display.externalRouteActive ? "airplay" : "hdmi";
}

std::shared_ptr<VNKImmutableSafeDictionary> VNKMetricsDeviceStatus(const VNKHardwareInfo& hardwareInfo,
                                                                   const VNKReachabilityManager* reachability,
                                                                   VNKMetricsDisplayState display) {
    auto status = VNKMutableSafeDictionary::create();
    status->setObjectForKey(linkTypeText(reachability), "linkType");
    status->setObjectForKey(VNKMetricsDisplayStatusText(display), "display");
    auto power = hardwareInfo.batteryStateString();
    status->setObjectForKey(power ? Value(*power) : Value(), "power");
    status->setObjectForKey(batteryPercent(hardwareInfo.batteryLevel()), "batteryLevel");
    int64_t orientation = hardwareInfo.orientation();
    bool portrait = orientation == int64_t(platform::device::DeviceOrientation::Portrait) ||
                    orientation == int64_t(platform::device::DeviceOrientation::PortraitUpsideDown);
    status->setObjectForKey(portrait ? "portrait" : "landscape", "orientation");
    if (hardwareInfo.watchConnected()) status->setObjectForKey("watchOS", "watchConnected");
    return status->copy();
}

Dictionary VNKMetricsDeviceObject(const VNKAppInfo& appInfo, const VNKHardwareInfo& hardwareInfo) {
    auto device = VNKMutableSafeDictionary::create();
    device->setObjectForKey(appInfo.productName(), "product");
    device->setObjectForKey("iOS", "platform");
    device->setObjectForKey(appInfo.platformVersion(), "platformVersion");
    device->setObjectForKey("Apple", "vendor");
    device->setObjectForKey(
        std::to_string(vnk_majorVersion(*hardwareInfo.device())) + "," + std::to_string(vnk_minorVersion(*hardwareInfo.device())), "model");
    std::string model = hardwareInfo.device()->model();
    Value kind;
    for (const char* prefix : {"iPhone", "iPod", "iPad"}) {
        if (model.starts_with(prefix)) kind = Value(prefix);
    }
    device->setObjectForKey(kind, "device");
    device->setObjectForKey(appInfo.productVersion(), "version");
    device->setObjectForKey(hardwareInfo.screenResolutionString(), "screenResolution");
    return device->unsafeDictionary();
}

Dictionary VNKMetricsWireObject(const VNKMetricsSubmission& submission, const VNKMetricsWireIdentity& identity) {
    bool identifiable = identity.mode == VNKMetricsEventModeIdentifiable;
    auto object = VNKMutableSafeDictionary::create();
    object->setObjectForKey(submission.timestamp(), "timestamp");
    object->setObjectForKey(submission.eventName(), "event");
    object->setObjectForKey(submission.interaction(), "interaction");
    object->setObjectForKey(plainOrEmpty(submission.properties()), "properties");
    if (identifiable) {
        object->setObjectForKey(submission.userID(), "userId");
        object->setObjectForKey(identity.clientIdentifier, "deviceIdentifier");
    } else {
        object->setObjectForKey(identity.anonymousDeviceIdentifier, "deviceIdentifier");
    }

    auto context = VNKMutableSafeDictionary::create();
    context->setObjectForKey(plainOrEmpty(identity.campaign), "campaign");
    context->setObjectForKey(plainOrEmpty(submission.experiments()), "experiments");
    if (identifiable && identity.hardwareInfo) {
        auto advertising = identity.hardwareInfo->advertisingIdentifier();
        context->setObjectForKey(advertising ? Value(*advertising) : Value(), "advertisingId");
    }
    if (identity.appInfo && identity.hardwareInfo) {
        context->setObjectForKey(VNKMetricsDeviceObject(*identity.appInfo, *identity.hardwareInfo), "device");
    }
    context->setObjectForKey(plainOrEmpty(submission.deviceStatus()), "deviceStatus");
    if (identity.extraContext) context->addEntriesFromDictionary(*identity.extraContext);
    object->setObjectForKey(context->unsafeDictionary(), "context");
    return object->unsafeDictionary();
}

std::string VNKMetricsBatchBody(const platform::foundation::Array& wireObjects) {
    return platform::foundation::JSONStringWithObject(Value(wireObjects));
}
