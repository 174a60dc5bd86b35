#pragma once
// How media behaves while it plays, per URL: the player's timing is simulated on the shared clock
// (position = anchor + elapsed x effective rate) and a script says what goes wrong and when.
// Without a script media loads at once, everything is loaded, and nothing fails.

#include "platform/av/MediaReader.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace platform::av {

struct MediaScript {
    // Clock seconds between the media facts being read and the item becoming ready.
    double loadDelay = 0;
    // Media seconds loaded per clock second; 0 loads everything at once.
    double bandwidth = 0;
    // Media seconds that must be loaded ahead before playback (re)starts after running dry.
    double startupBuffer = 2;
    // A stall at this media time, lasting this many clock seconds.
    std::optional<double> stallAt;
    double stallDuration = 0;
    // The item fails at this media time with this error (domain and code).
    std::optional<double> failAt;
    std::string failDomain = "AVFoundationErrorDomain";
    int64_t failCode = -11800;
    // Loading fails with this error instead of reading the media (the item never becomes ready).
    std::optional<int64_t> loadFailCode;
    // The item ends here although its duration is longer (a premature end).
    std::optional<double> endAt;
    // A live stream: indefinite duration, a seekable window ending at the live edge, which moves
    // with the clock; dates of positions count from programStart.
    bool live = false;
    double liveWindow = 0;
    foundation::Date programStart;
    // Facts to use in place of reading the media (no file, no network).
    std::optional<MediaFacts> facts;
    // Real-time loading of real media: once the item is ready a worker reads its packets ahead of
    // the position (as far as the item's preferred forward buffer duration allows, without limit
    // when that is 0), and the loaded range is what was really read. Playing into the end of it
    // stalls until enough more is read. Without it, real media counts as loaded at once.
    bool realTime = false;
};

class SimulatedMedia {
public:
    // The script for media at URL, from now on (a later call replaces it).
    static void script(const std::string& URL, MediaScript script);
    static std::optional<MediaScript> scriptForURL(const std::string& URL);
    static void removeAllScripts();
};

}  // namespace platform::av
