#pragma once
// Least forms of the friends screens and view models: each keeps what its definition gave it,
// until the account screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNFriendsViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNFriendsRecommendationViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNFriendsViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNUserViewModel, platform::runtime::Object)
