#pragma once
// The application object and its delegate: the process's one application, its state, and the
// callbacks the delegate receives as the app launches, moves between foreground and background,
// terminates, opens URLs, finishes background transfers and fetches in the background. Each
// state change also posts its lifecycle notification on the default centre, after the delegate.
//
// ApplicationMain makes the delegate from a class name registered beforehand, delivers the launch
// on the first turn of the main run loop and runs the loop until the app stops. Tests drive the
// same calls through platform::testing::AppHarness.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/ApplicationLifecycle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::foundation {

enum class ApplicationState : int64_t { Active = 0, Inactive = 1, Background = 2 };
// The platform's background-fetch results.
enum class BackgroundFetchResult : int64_t { NewData = 0, NoData = 1, Failed = 2 };

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) { return true; }
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidReceiveMemoryWarning(Application&) {}
    virtual bool applicationOpenURLOptions(Application&, const std::string&, const Dictionary&) { return false; }
    // The completion handler tells the system the session's events are handled; a delegate that
    // does not handle them never calls it.
    virtual void applicationHandleEventsForBackgroundURLSession(Application&, const std::string&, std::function<void()>) {}
    virtual void applicationPerformFetchWithCompletionHandler(Application&, std::function<void(BackgroundFetchResult)> completion) {
        if (completion) completion(BackgroundFetchResult::NoData);
    }
};

using ApplicationDelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;

class Application : public runtime::Object {
    VN_CLASS(Application, Object)

    static std::shared_ptr<Application> sharedApplication();
    // A new application in place of the shared one (tests: each launch starts from nothing).
    static std::shared_ptr<Application> resetSharedApplication();

    // Delegate classes by name, as the main function names them.
    static void registerDelegateClass(const std::string& name, ApplicationDelegateFactory factory);
    // A new delegate of the registered class; null when no class has that name.
    static std::shared_ptr<ApplicationDelegate> makeDelegate(const std::string& name);

    // The application keeps its delegate for the life of the process.
    std::shared_ptr<ApplicationDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    ApplicationState applicationState() const;
    bool isLaunched() const;

    // The status-bar activity indicator.
    bool isNetworkActivityIndicatorVisible() const;
    void setNetworkActivityIndicatorVisible(bool visible);

    // Whether the system may dim and lock the screen while the app is in front (false: it may).
    bool isIdleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);
    // The number on the app's icon; 0 shows none.
    int64_t applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(int64_t number);
    // The events, as the system delivers them (on the main thread).
    bool finishLaunching(const Dictionary& options = {});
    void becomeActive();
    void resignActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    // The system is short of memory (see platform::device::MemoryPressureMonitor).
    void receiveMemoryWarning();
    bool openURL(const std::string& url, const Dictionary& options = {});
    void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completion);
    void performFetch(std::function<void(BackgroundFetchResult)> completion);

    // Background execution. In the foreground the remaining time is effectively unlimited; on
    // entering the background the budget starts to run on the shared clock, and when it is spent
    // every background task still open expires (its handler runs on the main queue).
    static constexpr double kBackgroundTimeUnlimited = 1.0e9;
    double backgroundTimeRemaining() const;
    double backgroundTimeBudget() const;
    void setBackgroundTimeBudget(double seconds);
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    BackgroundTaskIdentifier beginBackgroundTaskWithNameExpirationHandler(const std::string& name, std::function<void()> handler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);

    // Background fetch. An app in the background is woken for a fetch (performFetch) no more
    // often than its minimum interval allows and no more often than this system offers fetches:
    // every VORN_BACKGROUND_FETCH_SECONDS seconds (900 by default). An app starts with Never.
    // The first offer comes one period after entering the background or setting an interval
    // there, the next one period after the app's answer; an app that has not answered within a
    // period is taken as having answered then. Each offer comes with a fresh background budget.
    static constexpr double kBackgroundFetchIntervalMinimum = 0;
    static constexpr double kBackgroundFetchIntervalNever = 1.0e300;
    double minimumBackgroundFetchInterval() const;
    void setMinimumBackgroundFetchInterval(double seconds);
    double backgroundFetchPeriod() const;
    void setBackgroundFetchPeriod(double seconds);

    // Audio played in the playback category keeps an app running in the background, as the
    // system does for apps that play audio: while any owner plays, the background time is
    // unlimited and no background task expires; when the last one stops in the background, a
    // fresh budget starts to run.
    void beginPlayingBackgroundAudio(const void* owner);
    void endPlayingBackgroundAudio(const void* owner);

    // Remote-control events (lock screen, headphones) reach the app only between these calls.
    void beginReceivingRemoteControlEvents();
    void endReceivingRemoteControlEvents();
    bool isReceivingRemoteControlEvents() const;
    // Whatever stands for the system's remote-control sources (the desktop's media controls)
    // hears each change of reception, on the thread that made it, after the change. Answers a
    // token for the removal.
    uint64_t addRemoteControlReceptionObserver(std::function<void(bool receiving)> observer);
    void removeRemoteControlReceptionObserver(uint64_t token);

private:
    void startBackgroundClock();
    // Plans the next background fetch offer; a move to the foreground or a new interval cancels
    // the one planned before.
    void scheduleBackgroundFetch();
    void setState(ApplicationState state);
    void setReceivingRemoteControlEvents(bool receiving);

    mutable std::mutex m_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool activityIndicator_ = false;
    bool receivingRemoteControlEvents_ = false;
    uint64_t nextReceptionObserver_ = 1;
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void(bool)>>>> receptionObservers_;
    bool idleTimerDisabled_ = false;
    int64_t badgeNumber_ = 0;
    double backgroundBudget_ = 180.0;
    // Monotonic seconds of the shared clock at which the background time ends; none in the foreground.
    std::optional<double> backgroundDeadline_;
    uint64_t backgroundGeneration_ = 0;
    std::set<const void*> audioOwners_;
    double fetchInterval_ = kBackgroundFetchIntervalNever;
    std::optional<double> fetchPeriod_;
    uint64_t fetchGeneration_ = 0;
};

// Runs the app: makes the delegate of the registered class, launches it on the first turn of the
// main run loop, and pumps the loop until the app terminates. Answers 0, or 1 for an unknown class.
int ApplicationMain(int argc, char** argv, const std::string& delegateClassName);

}  // namespace platform::foundation
