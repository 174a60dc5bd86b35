#pragma once
// The video engine on the fake media server: sessions and decisions are real, the media are the
// player stand-in's simulated files, and a harness stands in for the local player. A fixture
// derives from VideoEngineOnFakeServer<its content fixture>, scripts the server's answers and
// hands the engine its local player.

#include "kit/model/VNKContainer.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/av/URLAsset.h"
#include "platform/base/Clock.h"
#include "platform/base/Value.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineTestParts.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

// A film of 100 s with one part, answered for /library/metadata/<ratingKey>; `extra` goes inside
// the Video element after its Media.
inline std::string filmAnswer(const std::string& ratingKey, const std::string& type = "movie", const std::string& extra = "") {
    return R"(<MediaContainer size="1"><Video ratingKey=")" + ratingKey + R"(" key="/library/metadata/)" + ratingKey + R"(" type=")" +
           type + R"(" title="Film )" + ratingKey + R"("><Media id=")" + ratingKey + R"(" duration="100000"><Part id=")" + ratingKey +
           R"(1" key="/library/parts/)" + ratingKey + R"(1/file.mp4" duration="100000"/></Media>)" + extra + "</Video></MediaContainer>";
}

// The server's decision: play the part directly.
inline std::string directPlayAnswer() {
    return R"(<MediaContainer size="1" generalDecisionCode="1000" generalDecisionText="ok"><Video type="movie">)"
           R"(<Media id="1"><Part id="1" key="/library/parts/51/file.mp4" decision="directplay" duration="100000"/></Media>)"
           R"(</Video></MediaContainer>)";
}

// Player items over simulated media named after the session item's part: a film of `seconds`
// with one video track and `extraTracks`, or a live stream whose window reaches back
// `liveWindow` seconds and whose live edge is "now" when it becomes ready; or over the real media
// at `realURL`; none when told to refuse; or no answer yet while told to hold.
struct SimulatedVideoItems : VNKAVPlayerItemProvider {
    void createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        const VNKPlaybackSessionItemPtr& item, std::shared_ptr<VNKPlaybackOptions> options, double,
        VNKAVPlayerItemCompletion completion) override {
        ++made;
        if (hold) {
            heldItems.push_back({item, options});
            return held.push_back(std::move(completion));
        }
        if (refuse) return completion(nullptr, nullptr);
        if (!realURL.empty())
            return completion(
                VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(platform::av::URLAsset::create(realURL), options, item),
                nullptr);
        const std::string url = "http://127.0.0.1:9" + item->part()->key.value_or("/none");
        platform::av::MediaScript script;
        platform::av::MediaFacts facts;
        facts.duration = seconds < 0 ? item->part()->duration : seconds;
        platform::av::TrackFacts video;
        video.mediaType = platform::av::MediaTypeVideo;
        facts.tracks = {video};
        facts.tracks.insert(facts.tracks.end(), extraTracks.begin(), extraTracks.end());
        script.facts = facts;
        if (live) {
            script.live = true;
            script.liveWindow = liveWindow;
            script.programStart = platform::foundation::Date::now().dateByAddingTimeInterval(-liveWindow);
        }
        platform::av::SimulatedMedia::script(url, script);
        completion(VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(platform::av::URLAsset::create(url), options, item),
                   nullptr);
    }
    // Gives the held answer `index` as made now, by the rules above.
    void give(size_t index) {
        const bool wasHolding = std::exchange(hold, false);
        --made;
        createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(heldItems[index].first,
                                                                                             heldItems[index].second, 0, held[index]);
        hold = wasHolding;
    }
    bool refuse = false;
    bool hold = false;                            // keep the answers in `held` for the test to give
    std::vector<VNKAVPlayerItemCompletion> held;  // answers not yet given, in the order asked
    std::vector<std::pair<VNKPlaybackSessionItemPtr, std::shared_ptr<VNKPlaybackOptions>>> heldItems;  // what each was asked for
    int made = 0;
    std::vector<platform::av::TrackFacts> extraTracks;  // beside the one video track
    double seconds = 100;                               // below 0: the part's own duration
    bool live = false;
    double liveWindow = 60;
    std::string realURL;  // real media read from there, in place of the simulated film or stream
};

// Fixture is a ContentTest (its fake media server and source); Harness stands in for the local
// player and the engine's delegate.
template <class Fixture, class Harness = EngineHarnessLocalPlayer>
class VideoEngineOnFakeServer : public Fixture {
protected:
    VideoEngineOnFakeServer() { servers->selected = this->source; }
    ~VideoEngineOnFakeServer() override {
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
        platform::av::SimulatedMedia::removeAllScripts();
        VNKPlaybackOptions::closeSharedStores();
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<SelectedServers> servers = std::make_shared<SelectedServers>();
    std::shared_ptr<VNKPlaybackOptions> options = freshPlaybackOptions(this->factory, this->center);
    std::shared_ptr<VNKPlaybackComponentFactory> sessions = playbackComponents(servers);
    std::shared_ptr<SimulatedVideoItems> items = std::make_shared<SimulatedVideoItems>();
    std::shared_ptr<Harness> harness = vn::make<Harness>();
    std::shared_ptr<VNKVideoPlaybackEngine> engine = vn::make<VNKVideoPlaybackEngine>(sessions, sessions, items);
};

}  // namespace vorn::test
