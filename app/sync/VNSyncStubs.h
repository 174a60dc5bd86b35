#pragma once
// Least forms of the sync list screen and its view model: each keeps what its definition gave it,
// until the sync screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNSyncListViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNSyncListViewController, platform::ui::ViewController)
