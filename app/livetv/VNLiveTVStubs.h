#pragma once
// Least forms of the recording and subscription screens and view models: each keeps what its
// definition gave it, until the live TV screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNRecordingSectionsViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNRecordingScheduleViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNRecordingPriorityViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNRecordingPriorityCellViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNMediaSubscriptionAiringInfoViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNMediaSubscriptionSettingsViewModel, platform::runtime::Object)

VN_RECORDING_STUB(VNRecordingSectionsViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNRecordingScheduleViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNRecordingPriorityViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNMediaSubscriptionViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNMediaSubscriptionAiringInfoViewController, platform::ui::ViewController)
VN_RECORDING_STUB(VNMediaSubscriptionSettingsViewController, platform::ui::ViewController)
