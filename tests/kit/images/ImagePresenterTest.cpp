/*
 * Drives image views and their presenters, and checks what is shown, when completions run, how
 * many requests reach the server and when a failed load is tried again. The first fixture sets
 * URLs on views backed by a fake media server, so a call passes through the view's presenter, its
 * load and the shared cache before the recorded completion runs. The retry fixture replaces the
 * server with a source that fails and the real clock with one the test moves. Results arrive
 * through the main run loop, so a test has to pump or drain it before checking them.
 */
#include "kit/images/VNKImagePresenter.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/base/Clock.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/images/ImageServerFixture.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::ui::ImageView;

namespace {

// Makes a new object with each call. The tests compare images by pointer, so two placeholders with
// the same pixels still count as different images.
std::shared_ptr<VNKImage> placeholder() {
    return VNKImage::imageWithPixels(1, 1, std::vector<uint8_t>(4, 0), VNKImageAlphaInfo::NoneSkipFirst);
}

struct Completions {
    std::vector<std::shared_ptr<VNKImage>> images;
    // The block holds a plain pointer to this recorder, which therefore must stay in place and
    // outlive every call of the block. A null image is recorded too, so the size counts calls, not
    // images.
    VNKImagePresenter::CompletionBlock block() {
        return [this](const std::shared_ptr<VNKImage>& image) { images.push_back(image); };
    }
};

class ImagePresenterTest : public ImageServerTest {
protected:
    std::shared_ptr<ImageView> newView() {
        auto view = std::make_shared<ImageView>();
        vnk_setLoadingPlaceholderImage(*view, placeholder_);
        vnk_setCompletionBlock(*view, completions_.block());
        return view;
    }
    // Pumps the main run loop until something other than the fixture's placeholder is shown. An
    // image that a test put in the view by hand would satisfy this at once.
    bool showsImage(const std::shared_ptr<ImageView>& view) {
        return pumpUntil([&] { return view->image() && view->image() != placeholder_; });
    }

    std::shared_ptr<VNKImage> placeholder_ = placeholder();
    Completions completions_;
};

}  // namespace

TEST_F(ImagePresenterTest, APlaceholderShowsUntilTheImageFadesInAndASeenImageShowsAtOnce) {
    FakeMediaServer media;
    media.script("/thumb", ScriptedAnswer(200, jpegBytes(20, 10), "image/jpeg"));
    auto source = sourceFor(media);

    auto view = newView();
    setImageWithURLStringContentSource(view, "/thumb", source);
    // Checked without pumping, so the placeholder must be in place when the call returns.
    EXPECT_EQ(view->image(), placeholder_);
    ASSERT_TRUE(showsImage(view));
    EXPECT_EQ(view->transitionCount(), 1u);
    EXPECT_DOUBLE_EQ(view->lastTransitionDuration(), 0.25);
    // Stops the test here if the count is wrong, since the next line reads the first entry.
    ASSERT_EQ(completions_.images.size(), 1u);
    EXPECT_EQ(completions_.images[0], view->image());

    // Another view of the same image: from memory, before the call returns, without a fade.
    auto other = newView();
    setImageWithURLStringContentSource(other, "/thumb", source);
    EXPECT_EQ(other->image(), view->image());
    EXPECT_EQ(other->transitionCount(), 0u);
    EXPECT_EQ(completions_.images.size(), 2u);
    EXPECT_EQ(countOf(media, "/thumb"), 1u);

    // The same URL, source and options again keep the presenter.
    auto presenter = vnk_imagePresenter(*view);
    setImageWithURLStringContentSource(view, "/thumb", source);
    EXPECT_EQ(vnk_imagePresenter(*view), presenter);
    EXPECT_EQ(countOf(media, "/thumb"), 1u);
}

TEST_F(ImagePresenterTest, SettingTheSameImageTwiceWhileLoadingSendsOneRequest) {
    FakeMediaServer media;
    // The answer is held back so that the second call below finds the first load still under way.
    media.script("/slow", ScriptedAnswer(200, jpegBytes(8, 8), "image/jpeg", {}, 0.2));
    auto source = sourceFor(media);
    auto view = newView();
    setImageWithURLStringContentSource(view, "/slow", source);
    auto presenter = vnk_imagePresenter(*view);
    setImageWithURLStringContentSource(view, "/slow", source);
    EXPECT_EQ(vnk_imagePresenter(*view), presenter);
    ASSERT_TRUE(showsImage(view));
    EXPECT_EQ(countOf(media, "/slow"), 1u);
    EXPECT_EQ(completions_.images.size(), 1u);
}

TEST_F(ImagePresenterTest, NoURLShowsThePlaceholderAndA404KeepsItWithoutRetrying) {
    auto view = newView();
    // A placeholder object other than the fixture's, so the check below passes only if the call
    // replaced it.
    view->setImage(placeholder());
    setImageWithURLStringContentSource(view, std::nullopt, nullptr);
    EXPECT_EQ(view->image(), placeholder_);
    ASSERT_EQ(completions_.images.size(), 1u);
    // Having no URL counts as a completed presentation with a null image, unlike the failed load
    // below, which reports nothing.
    EXPECT_FALSE(completions_.images[0]);

    FakeMediaServer media;
    media.script("/gone", ScriptedAnswer(404, ""));
    auto source = sourceFor(media);
    setImageWithURLStringContentSource(view, "/gone", source);
    auto presenter = vnk_imagePresenter(*view);
    ASSERT_TRUE(pumpUntil([&] { return presenter->imageOperation()->isFinished() && !presenter->isPresenting(); }));
    // The checks that follow are about things that must not happen, so a report still queued on
    // the main thread has to be handled first or they would pass too early.
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(view->image(), placeholder_);
    // The one entry is still that of the call without a URL.
    EXPECT_EQ(completions_.images.size(), 1u) << "no completion for a failure";
    EXPECT_EQ(presenter->retryController()->numberOfAttempts(), 0u);
    EXPECT_FALSE(presenter->retryController()->retryTimer());
    EXPECT_FALSE(presenter->isObservingDeviceState());
}

TEST_F(ImagePresenterTest, TheViewsTranscodedSizeStepSizesOptionsThatHaveNone) {
    FakeMediaServer media;
    media.script("/photo/:/transcode/", ScriptedAnswer(200, jpegBytes(512, 512), "image/jpeg"));
    auto source = sourceFor(media);
    auto view = newView();
    // The step is in points. At the fixture's screen scale of 2, 256 points become the 512 pixels
    // asked for in the query, and the 512 pixel answer is shown with a size of 256.
    vnk_setImageTranscodedSize(*view, VNKImageTranscodedSize256);
    setImageWithURLStringContentSource(view, "/library/metadata/1/thumb", source);
    ASSERT_TRUE(showsImage(view));
    auto shown = std::static_pointer_cast<VNKImage>(view->image());
    EXPECT_EQ(shown->size(), (platform::graphics::Size{256, 256}));
    ASSERT_EQ(countOf(media, "/photo/:/transcode/"), 1u);
    // The server in use may poll its activities meanwhile; the image's request is the last transcode.
    auto requests = media.requests();
    std::erase_if(requests, [](const RecordedRequest& r) { return r.path != "/photo/:/transcode/"; });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the query is left open.
    EXPECT_EQ(requests.back().query.rfind("width=512&height=512&minSize=0", 0), 0u) << requests.back().query;

    auto sized = VNKImageRequestOptions::defaultOptionsWithTranscodedSize({100, 100});
    setImageWithURLStringContentSource(newView(), "/library/metadata/1/thumb", source, sized);
    // Options that bring their own size must come out of the call with it unchanged.
    EXPECT_EQ(sized->transcodedSize(), (platform::graphics::Size{100, 100}));

    struct Case {
        int64_t step;
        double side;
    };
    // Steps 1 and 7 are the ends of the valid range, 32 and 2048 points a side. Step 0 and the
    // neighbours outside the range, 8 and -1, give an empty size.
    for (const auto& c : {Case{0, 0}, Case{1, 32}, Case{7, 2048}, Case{8, 0}, Case{-1, 0}}) {
        EXPECT_EQ(vnk_sizeForImageTranscodedSize(c.step), (platform::graphics::Size{c.side, c.side})) << c.step;
    }
}

TEST_F(ImagePresenterTest, AViewThatNeedsAWindowKeepsItsImageUntilItsPresenterIsStarted) {
    FakeMediaServer media;
    media.script("/thumb", ScriptedAnswer(200, jpegBytes(8, 8), "image/jpeg"));
    auto source = sourceFor(media);
    auto view = newView();
    auto old = placeholder();
    view->setImage(old);
    vnk_setRequiresWindowToPresentImage(*view, true);
    setImageWithURLStringContentSource(view, "/thumb", source);
    ASSERT_TRUE(vnk_imagePresenter(*view));
    // Neither the placeholder nor a load may touch the view yet: the presenter exists but has not
    // been started.
    EXPECT_EQ(view->image(), old);
    EXPECT_FALSE(vnk_imagePresenter(*view)->isPresenting());

    view->setInWindow(true);
    // The test starts the presenter itself once the view is in a window, passing the block stored
    // on the view.
    vnk_imagePresenter(*view)->startPresentingWithCompletionBlock(vnk_completionBlock(*view));
    // The old image is ruled out as well, because showsImage would accept it before anything had
    // loaded.
    ASSERT_TRUE(pumpUntil([&] { return view->image() && view->image() != old && view->image() != placeholder_; }));
    EXPECT_EQ(countOf(media, "/thumb"), 1u);

    // A view already in a window loads at once.
    media.script("/other", ScriptedAnswer(200, jpegBytes(8, 8), "image/jpeg"));
    auto shown = newView();
    vnk_setRequiresWindowToPresentImage(*shown, true);
    shown->setInWindow(true);
    setImageWithURLStringContentSource(shown, "/other", source);
    // The placeholder already showing proves that presenting began inside the call, without a
    // separate start.
    EXPECT_EQ(shown->image(), placeholder_);
    ASSERT_TRUE(showsImage(shown));
}

namespace {

// What a completion that presents again can still see once the presenter has taken its new block.
// Only statics: the block's own captures are what is in question.
struct PresentAgain {
    static inline int firstCalls = 0;
    static inline int laterCalls = 0;
    static inline bool capturesReleased = false;
    static inline bool releasedWhileRunning = false;
    // Raises the flag when it is destroyed. The block holds it through a shared pointer, so copies
    // of the block share one Capture and the flag goes up only when the last copy is gone.
    struct Capture {
        ~Capture() { capturesReleased = true; }
    };
    // The counters and flags are static and outlive a block, so they must be cleared before each
    // round.
    static void reset() { firstCalls = laterCalls = 0, capturesReleased = releasedWhileRunning = false; }
    static VNKImagePresenter::CompletionBlock block(const std::shared_ptr<VNKImagePresenter>& presenter) {
        // The presenter is captured weakly, because a presenter that stores a block owning it
        // would never be freed.
        return [capture = std::make_shared<Capture>(), weak = std::weak_ptr<VNKImagePresenter>(presenter)](const auto&) {
            // Guards against an endless chain should the first block be called again; the count
            // then shows the extra call.
            if (++firstCalls > 1) return;
            if (auto p = weak.lock()) p->startPresentingWithCompletionBlock([](const auto&) { ++laterCalls; });
            // Taken after the presenter has received its new block but before this one returns.
            // True would mean that the running block had already lost its captures.
            releasedWhileRunning = capturesReleased;
        };
    }
};

}  // namespace

// A completion may start its presenter again (with another block): the block still running must
// not be destroyed under it, whether the image came from memory or was loaded first.
TEST_F(ImagePresenterTest, ACompletionThatPresentsAgainRunsToItsEnd) {
    FakeMediaServer media;
    media.script("/thumb", ScriptedAnswer(200, jpegBytes(8, 8), "image/jpeg"));
    auto source = sourceFor(media);
    // The order matters: the first round loads the image and leaves it in the cache, and the
    // second finds it there. The single request counted at the end confirms this.
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "from memory" : "loaded");
        PresentAgain::reset();
        auto view = newView();
        auto presenter =
            vn::make<VNKImagePresenter>(view, placeholder_, source, "/thumb", VNKImageRequestOptions::defaultOptions(), true, nullptr);
        presenter->startPresentingWithCompletionBlock(PresentAgain::block(presenter));
        // The second block has run by now, so the first one has been replaced and its captures
        // must be gone, though not while it was running.
        ASSERT_TRUE(pumpUntil([] { return PresentAgain::laterCalls == 1; }));
        EXPECT_EQ(PresentAgain::firstCalls, 1);
        EXPECT_FALSE(PresentAgain::releasedWhileRunning);
        EXPECT_TRUE(PresentAgain::capturesReleased);
    }
    EXPECT_EQ(countOf(media, "/thumb"), 1u);
}

namespace {

// A server whose state the test sets, announced as a device announces it.
struct StateServer : FakeServer {
    // Observers read the state through this key; other keys keep the base server's answers.
    platform::foundation::Value valueForKey(const std::string& key) const override {
        return key == "state" ? platform::foundation::Value(state) : FakeServer::valueForKey(key);
    }
    // The write sits between the will and did calls so that key-value observers are told of the
    // change. Setting the field directly would leave a waiting presenter unaware of it.
    void setState(VNKDeviceState next) {
        willChangeValueForKey("state");
        state = static_cast<int64_t>(next);
        didChangeValueForKey("state");
    }
    int64_t state = 0;
};

// A source whose every load fails with the scripted error, counting the loads.
struct FailingSource : StubContentSource, VNKImageLoadingContentSource {
    explicit FailingSource(std::shared_ptr<VNKServer> server) : StubContentSource("failing", std::move(server)) {}
    // Completes before it returns and hands back no task, so there is never a load in flight to
    // cancel.
    VNKNetworkTaskPtr imageWithURLStringOptionsCompletionHandler(const std::string&, const VNKImageRequestOptionsPtr&,
                                                                 VNKImageLoadCompletion completion) override {
        ++loads;
        completion(nullptr, nullptr, platform::Error::make(errorDomain, errorCode));
        return nullptr;
    }
    // Atomic because the test reads it while loads may be counted on another thread.
    std::atomic<int> loads{0};
    // A timeout by default, which the presenter retries. Tests that want another error set both
    // fields before they start the presenter.
    std::string errorDomain = platform::net::URLErrorDomain;
    int64_t errorCode = platform::net::URLErrorTimedOut;
};

struct AgainRecorder : VNKImagePresenterDelegate {
    // Counts the request and grants it at once, so each ask leads straight to another load.
    void imagePresenterWantsToPresentImageAgain(VNKImagePresenter& presenter) override {
        ++asks;
        presenter.retryPresenting();
    }
    int asks = 0;
};

class ImagePresenterRetryTest : public ImageServerTest {
protected:
    // Declared before the scoped clock because members are initialised in this order and that one
    // needs it.
    std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock_{clock_};
    std::shared_ptr<StateServer> server_ = std::make_shared<StateServer>();
    std::shared_ptr<FailingSource> source_ = std::make_shared<FailingSource>(server_);
    std::shared_ptr<AgainRecorder> recorder_ = std::make_shared<AgainRecorder>();
    std::shared_ptr<ImageView> view_ = std::make_shared<ImageView>();
    std::shared_ptr<VNKImage> placeholder_ = placeholder();

    // Accepts a null source. The presenters share one view and one recorder, so asks add up over
    // all presenters of a test.
    VNKImagePresenterPtr presenterFor(std::shared_ptr<VNKContentSource> source) {
        auto presenter = vn::make<VNKImagePresenter>(view_, placeholder_, std::move(source), "/thumb",
                                                     VNKImageRequestOptions::defaultOptions(), false, nullptr);
        presenter->setDelegate(recorder_);
        return presenter;
    }
    // Waits until the latest load has failed and its report, queued before it finished, was handled.
    bool settled(const VNKImagePresenterPtr& presenter) {
        bool finished = pumpUntil([&] { return !presenter->isPresenting() && presenter->imageOperation()->isFinished(); });
        // The next timer or the wait for the server is set up only when the failure report is
        // handled. Without this drain a test could move the clock before there is a timer to fire.
        platform::dispatch::RunLoop::main().drain();
        return finished;
    }
    // Advances the clock in 0.05 s steps until the presenter asks again; the seconds it took.
    double timeToNextAsk() {
        int before = recorder_->asks;
        // Gives up after 1000 steps, or 50 simulated seconds. That is well beyond the longest
        // retry wait of 20 seconds, so -1 means that no retry was pending.
        for (int step = 1; step <= 1000; ++step) {
            clock_->advance(0.05);
            // Lets whatever the clock step made due run on the main loop before the count is
            // compared.
            platform::dispatch::RunLoop::main().drain();
            if (recorder_->asks > before) return step * 0.05;
        }
        return -1;
    }
};

}  // namespace

TEST_F(ImagePresenterRetryTest, FailuresWhileTheServerIsOnlineAreRetriedFiveTimesWithGrowingWaits) {
    server_->setState(VNKDeviceState::Online);
    auto presenter = presenterFor(source_);
    presenter->startPresentingWithCompletionBlock(nullptr);
    EXPECT_EQ(view_->image(), placeholder_);
    ASSERT_TRUE(settled(presenter));
    for (double expected : {0.1, 5.0, 10.0, 15.0, 20.0}) {
        // The tolerance is just over half a step, so only the exact step passes: a wait of 0.1 is
        // seen at step 2, while step 1 or 3 would be 0.05 off.
        EXPECT_NEAR(timeToNextAsk(), expected, 0.026);
        // Each wait is measured from a handled failure, so the retry just granted has to fail
        // before the clock moves again.
        ASSERT_TRUE(settled(presenter));
    }
    // One first load and five retries.
    EXPECT_EQ(source_->loads.load(), 6);
    EXPECT_EQ(timeToNextAsk(), -1) << "the sixth failure ends retrying";
    EXPECT_EQ(view_->image(), placeholder_);
}

TEST_F(ImagePresenterRetryTest, WhileTheServerIsOfflineItRetriesWhenTheServerComesOnlineWithoutUsingAnAttempt) {
    server_->setState(VNKDeviceState::Offline);
    auto presenter = presenterFor(source_);
    presenter->startPresentingWithCompletionBlock(nullptr);
    ASSERT_TRUE(settled(presenter));
    EXPECT_TRUE(presenter->isObservingDeviceState());
    EXPECT_EQ(timeToNextAsk(), -1) << "no timer while waiting for the server";

    // A change of state alone is not enough; the presenter keeps waiting until the server is
    // online.
    server_->setState(VNKDeviceState::Connecting);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(recorder_->asks, 0);
    server_->setState(VNKDeviceState::Online);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->asks == 1; }));
    EXPECT_FALSE(presenter->isObservingDeviceState());
    ASSERT_TRUE(settled(presenter));
    EXPECT_EQ(source_->loads.load(), 2);
    // The second load failed with the server online, which counted the first attempt. Had the
    // offline wait been counted too, this would be 2 and the next wait 5 seconds instead of 0.1.
    EXPECT_EQ(presenter->retryController()->numberOfAttempts(), 1u) << "the wait used up no attempt";
    EXPECT_NEAR(timeToNextAsk(), 0.1, 0.026);
}

TEST_F(ImagePresenterRetryTest, AnAnswerOf400OrMoreAndACancelAreNotRetried) {
    server_->setState(VNKDeviceState::Online);
    struct Case {
        std::string domain;
        int64_t code;
    };
    // 400 is the lowest answer treated as final and 503 shows that server errors are too. The
    // cancel shares its domain with the timeout that is retried, so there the code decides.
    for (const auto& c : {Case{VNKHTTPResponseErrorDomain, 400}, Case{VNKHTTPResponseErrorDomain, 503},
                          Case{platform::net::URLErrorDomain, platform::net::URLErrorCancelled}}) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        source_->errorDomain = c.domain;
        source_->errorCode = c.code;
        auto presenter = presenterFor(source_);
        presenter->startPresentingWithCompletionBlock(nullptr);
        ASSERT_TRUE(settled(presenter));
        EXPECT_EQ(presenter->retryController()->numberOfAttempts(), 0u);
        EXPECT_FALSE(presenter->isObservingDeviceState());
        EXPECT_EQ(timeToNextAsk(), -1);
        EXPECT_EQ(view_->image(), placeholder_);
    }
    EXPECT_EQ(recorder_->asks, 0);
}

TEST_F(ImagePresenterRetryTest, WithoutAContentSourceThePresenterWaitsForAServerThatNeverComes) {
    auto presenter = presenterFor(nullptr);
    presenter->startPresentingWithCompletionBlock(nullptr);
    ASSERT_TRUE(settled(presenter));
    // Having no server is handled like having one that is offline: the presenter waits, sets no
    // timer and keeps the placeholder.
    EXPECT_TRUE(presenter->isObservingDeviceState());
    EXPECT_EQ(view_->image(), placeholder_);
    EXPECT_EQ(timeToNextAsk(), -1);
}

TEST_F(ImagePresenterTest, AServerDeviceAnnouncesItsStateSoPresentersCanWaitForIt) {
    FakeMediaServer media;
    auto device = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>(media.machineIdentifier(), "Den", VNKDeviceKind::Server, VNKDeviceType::Standard)));
    ASSERT_TRUE(device);
    std::vector<int64_t> announced;
    // Registered before the connection is added, so that no change on the way to online is missed.
    // The handler ignores the reported change and reads the state from the device itself.
    auto token = device->addObserverForKeyPath(
        "state", platform::runtime::KeyValueObservingOptionNew,
        [&](const auto&, const auto&, const auto&) { announced.push_back(VNKImagePresenterDeviceState(*device)); });
    device->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port()));
    device->whenActivationComplete([](const ErrorPtr&) {});
    // Only the latest state has to be online; the states before it are left open.
    ASSERT_TRUE(pumpUntil([&] { return !announced.empty() && announced.back() == int64_t(VNKDeviceState::Online); }));
    // Hands the device to the fixture, which lets go of its servers only after the loads have
    // ended and the main loop is drained.
    servers_.push_back(device);
}
