#pragma once
// Least forms of the library browse screens and their view models: each keeps what its definition
// gave it, until the browse screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNBrowseViewModel, platform::runtime::Object)
VN_RECORDING_STUB_SUBCLASS(VNLibraryBrowseViewModel, VNBrowseViewModel)
VN_RECORDING_STUB(VNContentSectionBrowseViewModel, platform::runtime::Object)

VN_RECORDING_STUB(VNBrowseViewController, platform::ui::ViewController)
VN_RECORDING_STUB_SUBCLASS(VNLibraryBrowseViewController, VNBrowseViewController)
VN_RECORDING_STUB(VNContentSectionBrowseViewController, platform::ui::ViewController)
