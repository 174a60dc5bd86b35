#pragma once
// Least forms of the item detail classes the shell wires: each keeps what its definition gave it,
// until the detail screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNMetadataViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNSeasonInfoViewController, platform::ui::ViewController)
