// Messages of a cast receiver on the media channel fed as arbitrary text: read each as the media
// channel does, then build the receiver's state from the status the way the cast controller does.
// Nothing here may crash, hang or read out of bounds, whatever the bytes.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/remote/cast/VNKCastChannels.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/cast/VNKVornCastState.h"
#include "platform/runtime/Idioms.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    auto channel = vn::make<VNKCastMediaControlChannel>();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // Messages split at NUL, a few at most, so that later ones meet what earlier ones left.
    for (int message = 0; message < 4 && !rest.empty(); ++message) {
        const size_t end = rest.find('\0');
        channel->didReceiveTextMessage(std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        (void)channel->duration();
        (void)channel->latestCurrentTime();
        auto status = channel->mediaStatus();
        if (!status) continue;
        const auto* customData = status->customData.dictionary();
        auto state = vn::make<VNKVornCastState>(VNKCastPlayerUtils::playerStateFromCastPlayerState(int64_t(status->playerState)),
                                                status->volume, customData ? *customData : platform::foundation::Dictionary());
        (void)state->description();
    }
    return 0;
}
