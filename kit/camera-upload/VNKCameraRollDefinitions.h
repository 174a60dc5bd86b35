#pragma once
// The camera roll's container keys: "photosAuthorizationHelper" (one for the process) and
// "assetsProcessorWithAssetType:" (a new processor for every request; the argument is the
// asset type as a number). Each processor makes a new export controller for every request.

#include "platform/di/Container.h"

void VNKRegisterCameraRollDefinitions(platform::di::Registry& registry);
