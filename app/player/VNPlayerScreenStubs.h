#pragma once
// Least forms of the player container screen and the player view models: each keeps what its
// definition gave it, until the player screens replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNVideoPlayerViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNVideoPostPlayViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNCastButtonViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNPlayerViewController, platform::ui::ViewController)
