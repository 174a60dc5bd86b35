#pragma once
// Runs an application delegate the way the system would, one event at a time: launch (did finish
// launching, then active), background, foreground, terminate, a background fetch and the events
// of a background URL session. Each event is delivered on the calling (main) thread and the main
// run loop is pumped after it; waits are bounded so a fault fails a test instead of hanging it.

#include "platform/foundation/Application.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::testing {

class AppHarness {
public:
    // A fresh shared application whose delegate is a new object of the registered class.
    explicit AppHarness(const std::string& delegateClassName);
    // A fresh shared application with this delegate.
    explicit AppHarness(std::shared_ptr<foundation::ApplicationDelegate> delegate);

    const std::shared_ptr<foundation::Application>& application() const { return application_; }
    std::shared_ptr<foundation::ApplicationDelegate> delegate() const { return application_->delegate(); }
    template <class D>
    std::shared_ptr<D> delegateAs() const {
        return std::dynamic_pointer_cast<D>(delegate());
    }

    // Did finish launching, then did become active; then the main loop's pending turn runs.
    bool launch(const foundation::Dictionary& options = {});
    void background();
    void foreground();
    void terminate();
    bool openURL(const std::string& url);
    // The result the delegate reports, or nothing when it never calls its completion in time.
    std::optional<foundation::BackgroundFetchResult> backgroundFetch(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Whether the delegate called the session's completion handler by the end of the main loop's turn.
    bool backgroundSessionEvents(const std::string& identifier);
    // Background time: the budget the next background stay (or the current one, from now) gets,
    // counted on the shared clock; and the background tasks still open.
    void setBackgroundTimeBudget(double seconds) { application_->setBackgroundTimeBudget(seconds); }
    double backgroundTimeRemaining() const { return application_->backgroundTimeRemaining(); }
    size_t openBackgroundTaskCount() const { return foundation::BackgroundTasks::activeCount(); }
    // Runs whatever is due on the main loop now.
    void pump();

private:
    std::shared_ptr<foundation::Application> application_;
};

}  // namespace platform::testing
