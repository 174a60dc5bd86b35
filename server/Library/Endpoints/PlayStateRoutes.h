#pragma once
// What clients report about playback, written into the library: items watched and unwatched,
// play progress and ratings, each for the account on whose behalf the request came.
#include <memory>
#include <string>

#include "server/http/PlayStateRecorder.h"

namespace vorn::server {

// The key as an item id when it is one whole signed 32-bit decimal number; a reference that
// is not (a library path or URI, a number out of range) gives nothing.
bool itemIdFromKey(const std::string& key, int& id);

// Scrobble and unscrobble take an item id or a library path / "library://" URI; progress and
// rate take only an item id and throw std::invalid_argument for anything else, which the
// play-state answers turn into 400.
std::shared_ptr<PlayStateRecorder> libraryPlayStateRecorder();

}  // namespace vorn::server
