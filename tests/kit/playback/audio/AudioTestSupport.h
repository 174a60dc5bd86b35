/*
 * Lets audio player tests run on simulated media and hand-moved time. A source registers its
 * script under its URL when built, and a request then becomes a player item on a later turn of the
 * main queue, so nothing is answered until that queue runs. The recorder turns the player's
 * reports into short strings in call order and notes some times with clockNow. Build
 * ManualAudioClock before any source: its constructor removes all scripts, including those that
 * sources have already registered.
 */
#pragma once
// Audio data sources over simulated media, a recorder of the audio player's reports and a manual
// clock that the tests move in small steps.

#include "kit/playback/engines/VNKAudioPlayer.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/av/URLAsset.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

inline double clockNow() { return platform::dispatch::Clock::seconds(platform::dispatch::Clock::shared()->monotonic().time_since_epoch()); }

// Each request makes a new platform item over the source's simulated media, answered on the main
// queue; a held source keeps its answers until released; a failing one answers with its error.
class FakeAudioSource : public VNKAudioDataSource {
public:
    VN_CLASS(FakeAudioSource, VNKAudioDataSource)

    FakeAudioSource(std::string name, double seconds, platform::av::MediaScript script = {}) : URL("http://127.0.0.1:9/" + name) {
        // The script comes by value and its facts are replaced here, so facts set by the caller
        // are lost while the rest of the script is kept.
        platform::av::MediaFacts facts;
        facts.duration = seconds;
        platform::av::TrackFacts sound;
        sound.mediaType = platform::av::MediaTypeAudio;
        facts.tracks = {sound};
        script.facts = facts;
        platform::av::SimulatedMedia::script(URL, script);
        // Starts equal to the real duration; a test may change it afterwards without touching the
        // scripted media.
        estimated = seconds;
    }

    void requestAVPlayerItemWithCompletionHandler(Completion completion) override {
        // Noted before the hold check, so requests() counts held requests too.
        requestTimes.push_back(clockNow());
        if (hold) {
            pending.push_back(std::move(completion));
            return;
        }
        answerLater(std::move(completion));
    }
    void invalidate() override { ++invalidations; }
    double startOffset() const override { return offset; }
    double estimatedDuration() const override { return estimated; }

    void release() {
        hold = false;
        // The list is moved out before answering, and the answers go out in request order through
        // the main queue, so no completion runs inside release().
        auto waiting = std::move(pending);
        for (auto& completion : waiting) answerLater(std::move(completion));
    }
    size_t requests() const { return requestTimes.size(); }

    std::string URL;
    double offset = 0;
    double estimated = 0;
    bool hold = false;
    // Read when the queued answer runs, not when the request is made, so setting it in between
    // still fails that request.
    platform::ErrorPtr failure;
    std::vector<double> requestTimes;
    std::deque<Completion> pending;
    int invalidations = 0;

private:
    void answerLater(Completion completion) {
        // The source must be owned by a shared_ptr for shared_from_this. The weak pointer lets it
        // die before the answer, in which case the completion gets neither item nor error.
        std::weak_ptr<FakeAudioSource> weak = std::static_pointer_cast<FakeAudioSource>(shared_from_this());
        platform::dispatch::DispatchQueue::main()->async([weak, completion = std::move(completion)] {
            auto me = weak.lock();
            if (!me) return completion(nullptr, nullptr);
            if (me->failure) return completion(nullptr, me->failure);
            // Answered once the item has read its media, so that the clock a test moves next
            // finds it ready.
            auto item =
                VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(platform::av::URLAsset::create(me->URL), nullptr, nullptr);
            // Any known status counts, a failed one included: the item is then handed over without
            // an error.
            if (item->status() != platform::av::PlayerItemStatus::Unknown) return completion(item, nullptr);
            // The callback needs the token that addObserverForKeyPath has yet to return, so both
            // share a holder that is filled afterwards.
            auto token = std::make_shared<platform::runtime::ObservationToken>();
            *token = item->addObserverForKeyPath("status", 0, [token, item, completion](const auto&, const auto&, const auto&) mutable {
                // Emptied by the first status change, so a second change before the observation
                // ends cannot answer twice.
                if (!completion) return;
                auto answer = std::move(completion);
                completion = nullptr;
                // Ending the observation waits for a later turn, so the callback is not torn down
                // while it runs.
                platform::dispatch::DispatchQueue::main()->async([token, item, answer] {
                    token->invalidate();
                    answer(item, nullptr);
                });
            });
        });
    }
};

struct AudioPlayerRecorder : VNKAudioPlayerDelegate {
    // Ticks stay out of calls, which keeps that list to discrete events.
    void audioPlayerDidUpdateProgress(VNKAudioPlayer&) override { tickTimes.push_back(clockNow()); }
    void audioPlayerDidStall(VNKAudioPlayer&) override { calls.push_back("stall"); }
    void audioPlayerDidFailToGenerateAudioURLForQueueItemWithIDError(VNKAudioPlayer&, const std::string& id,
                                                                     const platform::ErrorPtr&) override {
        calls.push_back("no item " + id);
    }
    void audioPlayerDidFailPlayingQueueItemWithIDError(VNKAudioPlayer&, const std::string& id, const platform::ErrorPtr& error) override {
        calls.push_back("failed " + id);
        // Holds only the latest playback error; the error of a missing item is not kept.
        failure = error;
    }
    void audioPlayerDidStartPlayingItemWithQueueItemIDDecisionPart(VNKAudioPlayer&, const std::string& id,
                                                                   const std::shared_ptr<VNKPart>&) override {
        calls.push_back("start " + id);
    }
    void audioPlayerWillRetryPlayingItemWithQueueItemID(VNKAudioPlayer&, const std::string& id) override {
        calls.push_back("retry " + id);
        retryTimes.push_back(clockNow());
    }
    void audioPlayerDidFinishPlayingItemWithQueueItemIDReason(VNKAudioPlayer&, const std::string& id,
                                                              VNKAudioPlayerFinishReason reason) override {
        // The reason is written as its number: item "a" with reason value 2 gives "finish a 2".
        calls.push_back("finish " + id + " " + std::to_string(int64_t(reason)));
    }
    // Matches whole strings, so counting "start a" leaves out "start ab".
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    std::vector<std::string> calls;
    std::vector<double> tickTimes;
    std::vector<double> retryTimes;
    platform::ErrorPtr failure;
};

// A manual clock that moves in tenths of a second, running what falls due at each step.
class ManualAudioClock {
public:
    ManualAudioClock() { platform::av::SimulatedMedia::removeAllScripts(); }
    ~ManualAudioClock() { platform::av::SimulatedMedia::removeAllScripts(); }
    void advance(double seconds) {
        // Adding 0.5 rounds to the nearest step: 2.5 seconds gives int(25.5), 25 steps, while 0.04
        // gives int(0.9), none.
        for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
            clock->advance(0.1);
            // Draining after each step lets work that falls due schedule more work from the right
            // moment, which one large jump would not.
            platform::dispatch::RunLoop::main().drain();
        }
    }
    // Lets work of other threads (the debouncers) reach the main thread without moving the clock.
    void settle() { platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(30)); }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Must stay below clock, since members are initialised in order of declaration and this one
    // takes clock.
    platform::dispatch::ScopedClock scoped{clock};
};

}  // namespace vorn::test
