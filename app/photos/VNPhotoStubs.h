#pragma once
// Least forms of the photo view models and the menu's camera-upload status: each keeps what its
// definition gave it, until the photo screens replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"

VN_RECORDING_STUB(VNPhotoTimelineViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNPhotoGalleryViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNNavigationMenuCameraUploadStatusViewModel, platform::runtime::Object)
