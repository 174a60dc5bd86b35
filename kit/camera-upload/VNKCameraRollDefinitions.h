#pragma once
// The camera roll's container keys: "photosAuthorizationHelper" (one for the process),
// "assetsProcessorWithAssetType:" (a new processor for every request; the argument is the asset
// type as a number) and "assetControllerForAsset:" (a new export controller for every asset a
// processor exports, asked of the container).

#include "platform/di/Container.h"

void VNKRegisterCameraRollDefinitions(platform::di::Registry& registry);
