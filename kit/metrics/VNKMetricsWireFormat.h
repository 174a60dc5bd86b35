#pragma once
// The JSON that leaves the device for one accepted event, and the device facts it carries.
// The collector takes a batch as one array of these objects, oldest first.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/device/VNKHardwareInfo.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKReachabilityManager;

// How much of an event leaves the device: 2 without the account, 3 with it.
enum VNKMetricsEventMode : int64_t {
    VNKMetricsEventModeDisabled = 0,
    VNKMetricsEventModeLocal = 1,
    VNKMetricsEventModeAnonymous = 2,
    VNKMetricsEventModeIdentifiable = 3,
};

inline const std::string VNKMetricsCollectPath = "/collect/event";

// What the local player tells about the screen the video goes to.
struct VNKMetricsDisplayState {
    bool externalDisplayActive = false;
    bool externalRouteActive = false;
};

// "device", or the kind of external screen the video goes to.
std::string VNKMetricsDisplayStatusText(VNKMetricsDisplayState display);

// The state of the device when an event is submitted.
std::shared_ptr<VNKImmutableSafeDictionary> VNKMetricsDeviceStatus(const VNKHardwareInfo& hardwareInfo,
                                                                   const VNKReachabilityManager* reachability,
                                                                   VNKMetricsDisplayState display);

// The "device" object of the context.
platform::foundation::Dictionary VNKMetricsDeviceObject(const VNKAppInfo& appInfo, const VNKHardwareInfo& hardwareInfo);

// Who the engine says the events come from, and what its delegate adds to each context.
struct VNKMetricsWireIdentity {
    int64_t mode = VNKMetricsEventModeAnonymous;
    std::string anonymousDeviceIdentifier;
    std::string clientIdentifier;
    std::shared_ptr<VNKAppInfo> appInfo;
    std::shared_ptr<VNKHardwareInfo> hardwareInfo;
    std::shared_ptr<VNKSafeDictionary> campaign;
    std::shared_ptr<VNKSafeDictionary> extraContext;
};

platform::foundation::Dictionary VNKMetricsWireObject(const VNKMetricsSubmission& submission, const VNKMetricsWireIdentity& identity);

// The request body for a batch of wire objects.
std::string VNKMetricsBatchBody(const platform::foundation::Array& wireObjects);
