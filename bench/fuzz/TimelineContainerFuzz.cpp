// Timeline reports of a player fed as arbitrary bytes, split at NUL into reports sent one after
// the other: read each as the controller does and merge it into one timeline manager whose
// delegate reads every timeline it is handed. Nothing here may crash, hang or read out of bounds.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/model/VNKMetadata.h"
#include "kit/remote/VNKRemoteTimelineManager.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "platform/runtime/Idioms.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

struct Reader : VNKRemoteTimelineManagerDelegate {
    size_t seen = 0;
    void read(const VNKRemoteTimeline& timeline) { seen += timeline.playQueueIDFromContainerKey().size() + timeline.key.size(); }
    void remoteTimelineManagerTimelineDidBeginPlaying(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
    void remoteTimelineManagerTimelineDidChangeState(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
    void remoteTimelineManagerTimelineDidChangeCurrentMetadata(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
    void remoteTimelineManagerTimelineDidChangeCurrentPlayQueueObject(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override {
        read(t);
    }
    void remoteTimelineManagerTimelineDidChangePlayQueue(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
    void remoteTimelineManagerTimelineDidChangeProgress(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
    void remoteTimelineManagerTimelineDidChangeStreams(VNKRemoteTimelineManager&, const VNKRemoteTimeline& t) override { read(t); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    auto manager = vn::make<VNKRemoteTimelineManager>();
    auto reader = std::make_shared<Reader>();
    manager->setDelegate(reader);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // A bound on the reports of one input, so a run of NULs stays cheap.
    for (int report = 0; report < 8 && !rest.empty(); ++report) {
        const size_t end = rest.find('\0');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto container = VNKTimelineContainer::containerWithXMLString(text);
        if (!container) continue;
        for (const auto& timeline : container->timelines()) {
            (void)timeline->playQueueIDFromContainerKey();
            if (auto metadata = timeline->metadata()) (void)metadata->contentType();
            for (int64_t type = 1; type <= 3; ++type) (void)container->timelineWithContentType(type);
        }
        (void)container->XMLDocument().XMLString();
        manager->updateWithTimelineContainer(container);
    }
    return 0;
}
