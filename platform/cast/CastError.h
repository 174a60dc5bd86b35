#pragma once
// The errors the cast layer hands to its delegates: one domain, a few codes.

#include "platform/foundation/Error.h"

#include <string>

namespace platform::cast {

inline const std::string CastErrorDomain = "platform.cast";

enum CastErrorCode : int64_t {
    CastErrorNetworkError = 1,    // the device could not be reached, or the link broke
    CastErrorTimeout = 2,         // the device did not come back within the reconnect time-out
    CastErrorNotConnected = 3,    // a request needs a connection that is not there
    CastErrorRefusedByGuard = 4,  // the device's address is not one this process may reach
    CastErrorApplicationNotRunning = 5,
    CastErrorLaunchFailed = 6,     // the device answered a launch with a failure
    CastErrorMediaLoadFailed = 7,  // the receiver answered a LOAD with a failure
    CastErrorInvalidRequest = 8,   // the receiver could not read a request
    // A request that was waiting for its answer when the connection was suspended or closed.
    CastErrorRequestInterrupted = 92,
};

inline ErrorPtr makeCastError(CastErrorCode code, const std::string& description) {
    return Error::make(CastErrorDomain, code, foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value(description)}});
}

}  // namespace platform::cast
