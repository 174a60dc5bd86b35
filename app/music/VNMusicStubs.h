#pragma once
// Least forms of the music player's and playlists' view models and screen: each keeps what its
// definition gave it, until the music screens land here and replace them in place.

#include "platform/base/Object.h"
#include "platform/di/RecordedArguments.h"
#include "platform/ui/ViewController.h"

VN_RECORDING_STUB(VNAudioPlayerViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNPlayQueueViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNPlaylistListViewModel, platform::runtime::Object)
VN_RECORDING_STUB(VNPlaylistListViewController, platform::ui::ViewController)
