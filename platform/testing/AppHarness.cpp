/*
 * Drives one application through its life by forwarding each event to it and then draining the
 * main run loop, so work the event queued there runs before the call returns. A background fetch
 * instead runs the loop until its completion arrives or the limit passes.
 */
#include "platform/testing/AppHarness.h"

#include "platform/dispatch/RunLoop.h"

namespace platform::testing {

using foundation::Application;
using foundation::BackgroundFetchResult;

// makeDelegate runs before the other constructor resets the shared application.
AppHarness::AppHarness(const std::string& delegateClassName) : AppHarness(Application::makeDelegate(delegateClassName)) {}

AppHarness::AppHarness(std::shared_ptr<foundation::ApplicationDelegate> delegate) {
    application_ = Application::resetSharedApplication();
    application_->setDelegate(std::move(delegate));
}

void AppHarness::pump() { dispatch::RunLoop::main().drain(); }

bool AppHarness::launch(const foundation::Dictionary& options) {
    // The launch answer is kept but not acted on: activation follows even when it is false.
    bool answer = application_->finishLaunching(options);
    application_->becomeActive();
    pump();
    return answer;
}

void AppHarness::background() {
    application_->enterBackground();
    pump();
}

void AppHarness::foreground() {
    application_->enterForeground();
    pump();
}

void AppHarness::terminate() {
    application_->terminate();
    pump();
}

bool AppHarness::openURL(const std::string& url) {
    bool answer = application_->openURL(url);
    pump();
    return answer;
}

std::optional<BackgroundFetchResult> AppHarness::backgroundFetch(std::chrono::milliseconds limit) {
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<int64_t> result{0};
    };
    // Shared with the completion, so one arriving after the time-out still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    application_->performFetch([outcome](BackgroundFetchResult result) {
        // Stored before done, so whoever sees done set also reads the final result.
        outcome->result = int64_t(result);
        outcome->done = true;
    });
    if (!dispatch::RunLoop::main().runUntil([outcome] { return outcome->done.load(); }, limit)) return std::nullopt;
    return BackgroundFetchResult(outcome->result.load());
}

bool AppHarness::backgroundSessionEvents(const std::string& identifier) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    application_->handleEventsForBackgroundURLSession(identifier, [called] { *called = true; });
    pump();
    return called->load();
}

}  // namespace platform::testing
