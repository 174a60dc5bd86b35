/*
 * Carries the application object through launch, active, inactive and background, telling the
 * delegate of each step first and then posting the notification. Its fields are guarded by m_,
 * which is released before the delegate or any observer is called, so they can call back in. In
 * the background two timed chains run on the main queue: a clock that expires background tasks and
 * a repeating offer to fetch. Queued timers are not withdrawn; each remembers a generation number
 * and does nothing once the counter has moved on. ApplicationMain creates the delegate and runs
 * the main loop until termination is announced.
 */
#include "platform/foundation/Application.h"

#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LockedField.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

namespace platform::foundation {

namespace {

// Guards both the shared application and the delegate class table. These are function statics,
// made on first use, so a class can be registered during static initialization.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Application>& sharedSlot() {
    static std::shared_ptr<Application> application;
    return application;
}

std::map<std::string, ApplicationDelegateFactory>& delegateClasses() {
    static std::map<std::string, ApplicationDelegateFactory> classes;
    return classes;
}

void postLifecycle(const std::string& name, const std::shared_ptr<Application>& application) {
    NotificationCenter::defaultCenter()->post(name, application);
}

}  // namespace

std::shared_ptr<Application> Application::sharedApplication() {
    std::lock_guard g(sharedMutex());
    auto& slot = sharedSlot();
    // Made under the lock, so two threads asking first at the same time get the same object.
    if (!slot) slot = std::make_shared<Application>();
    return slot;
}

// The former application lives on while others hold it. Its queued timers hold it weakly and do
// nothing once it is gone.
std::shared_ptr<Application> Application::resetSharedApplication() {
    std::lock_guard g(sharedMutex());
    sharedSlot() = std::make_shared<Application>();
    return sharedSlot();
}

void Application::registerDelegateClass(const std::string& name, ApplicationDelegateFactory factory) {
    std::lock_guard g(sharedMutex());
    // A later registration under the same name replaces the earlier one.
    delegateClasses()[name] = std::move(factory);
}

std::shared_ptr<ApplicationDelegate> Application::makeDelegate(const std::string& name) {
    // The factory is copied out and called without the lock, as a delegate's constructor may well
    // ask for sharedApplication(), which takes the same mutex. An unknown name and an empty
    // factory both give null.
    ApplicationDelegateFactory factory;
    {
        std::lock_guard g(sharedMutex());
        auto it = delegateClasses().find(name);
        if (it == delegateClasses().end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return platform::dispatch::lockedRead(m_, delegate_); }

// The former delegate may be destroyed while m_ is held, so its destructor must not call back into
// this application.
void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    platform::dispatch::lockedWrite(m_, delegate_, std::move(delegate));
}

ApplicationState Application::applicationState() const { return platform::dispatch::lockedRead(m_, state_); }

bool Application::isLaunched() const { return platform::dispatch::lockedRead(m_, launched_); }

bool Application::isNetworkActivityIndicatorVisible() const { return platform::dispatch::lockedRead(m_, activityIndicator_); }

void Application::setNetworkActivityIndicatorVisible(bool visible) { platform::dispatch::lockedWrite(m_, activityIndicator_, visible); }

void Application::setState(ApplicationState state) { platform::dispatch::lockedWrite(m_, state_, state); }

// The first call does the work; later ones answer true without telling anyone. The flag is set
// before the delegate runs, so isLaunched() is already true inside its callback. Observers are
// told even when the delegate answers false, and with no delegate the launch counts as successful.
bool Application::finishLaunching(const Dictionary& options) {
    {
        std::lock_guard g(m_);
        if (launched_) return true;
        launched_ = true;
    }
    auto d = delegate();
    const bool launched = d ? d->applicationDidFinishLaunchingWithOptions(*this, options) : true;
    // Observers learn of the launch once the delegate has set the app up.
    postLifecycle(ApplicationDidFinishLaunchingNotification, std::static_pointer_cast<Application>(shared_from_this()));
    return launched;
}

void Application::becomeActive() {
    if (applicationState() == ApplicationState::Active) return;
    // Set before the callbacks, so they read Active. resignActive() does the reverse and changes
    // the state last, so its "will" callbacks still read Active.
    setState(ApplicationState::Active);
    if (auto d = delegate()) d->applicationDidBecomeActive(*this);
    postLifecycle(ApplicationDidBecomeActiveNotification, std::static_pointer_cast<Application>(shared_from_this()));
}

void Application::resignActive() {
    if (applicationState() != ApplicationState::Active) return;
    if (auto d = delegate()) d->applicationWillResignActive(*this);
    postLifecycle(ApplicationWillResignActiveNotification, std::static_pointer_cast<Application>(shared_from_this()));
    setState(ApplicationState::Inactive);
}

void Application::enterBackground() {
    if (applicationState() == ApplicationState::Background) return;
    // From Active this passes through Inactive with its own callbacks; from Inactive it returns at
    // once.
    resignActive();
    // Must come before the fetch is scheduled, which plans nothing unless the state is Background.
    // The clock starts before the delegate is told, so the delegate can already read the time it
    // has left.
    setState(ApplicationState::Background);
    startBackgroundClock();
    scheduleBackgroundFetch();
    if (auto d = delegate()) d->applicationDidEnterBackground(*this);
    postLifecycle(ApplicationDidEnterBackgroundNotification, std::static_pointer_cast<Application>(shared_from_this()));
}

void Application::enterForeground() {
    if (applicationState() != ApplicationState::Background) return;
    setState(ApplicationState::Inactive);
    {
        std::lock_guard g(m_);
        // Clearing the deadline makes the remaining time unlimited again, and the two counters
        // turn the queued expiry and fetch timers into no-ops.
        backgroundDeadline_.reset();
        ++backgroundGeneration_;
        ++fetchGeneration_;
    }
    if (auto d = delegate()) d->applicationWillEnterForeground(*this);
    postLifecycle(ApplicationWillEnterForegroundNotification, std::static_pointer_cast<Application>(shared_from_this()));
    becomeActive();
}

// Announces the end without stopping anything itself; the observer in ApplicationMain hears it and
// ends the loop.
void Application::terminate() {
    if (auto d = delegate()) d->applicationWillTerminate(*this);
    postLifecycle(ApplicationWillTerminateNotification, std::static_pointer_cast<Application>(shared_from_this()));
}

void Application::receiveMemoryWarning() {
    if (auto d = delegate()) d->applicationDidReceiveMemoryWarning(*this);
    postLifecycle(ApplicationDidReceiveMemoryWarningNotification, std::static_pointer_cast<Application>(shared_from_this()));
}

bool Application::openURL(const std::string& url, const Dictionary& options) {
    auto d = delegate();
    return d ? d->applicationOpenURLOptions(*this, url, options) : false;
}

void Application::handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completion) {
    if (auto d = delegate()) d->applicationHandleEventsForBackgroundURLSession(*this, identifier, std::move(completion));
}

void Application::performFetch(std::function<void(BackgroundFetchResult)> completion) {
    auto d = delegate();
    if (!d) {
        // Answers in the delegate's place, so a caller waiting for the result is not left hanging.
        if (completion) completion(BackgroundFetchResult::NoData);
        return;
    }
    d->applicationPerformFetchWithCompletionHandler(*this, std::move(completion));
}

int ApplicationMain(int, char**, const std::string& delegateClassName) {
    // Comes first, so a failed start returns 1 before the application is touched.
    auto delegate = Application::makeDelegate(delegateClassName);
    if (!delegate) {
        VN_LOG_ERROR("Unable to instantiate the application delegate of class " + delegateClassName);
        return 1;
    }
    auto application = Application::sharedApplication();
    application->setDelegate(delegate);
    auto terminated = std::make_shared<std::atomic<bool>>(false);
    // The loop sleeps until it has work; a termination heard on another thread wakes it.
    auto token = NotificationCenter::defaultCenter()->addObserver(ApplicationWillTerminateNotification, application.get(),
                                                                  [terminated](const Notification&) {
                                                                      *terminated = true;
                                                                      dispatch::RunLoop::main().perform([] {});
                                                                  });
    // Posted rather than called, so the launch runs inside the loop's first round and a
    // termination during it is noticed right after that round.
    dispatch::RunLoop::main().perform([application] {
        application->finishLaunching();
        // An app the system launches in the background (for a fetch or a push) stays there.
        if (application->applicationState() != ApplicationState::Background) application->becomeActive();
    });
    while (!*terminated) dispatch::RunLoop::main().runUntilSetByJobs([terminated] { return terminated->load(); }, std::chrono::hours(1));
    return 0;
}

}  // namespace platform::foundation

namespace platform::foundation {

namespace {
double monotonicSeconds() { return dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch()); }
}  // namespace

// Unlimited while no deadline is set or while audio plays. Otherwise it stops at zero: with a
// deadline of 180 and a clock at 200 the answer is 0, not -20.
double Application::backgroundTimeRemaining() const {
    std::lock_guard g(m_);
    if (!backgroundDeadline_ || !audioOwners_.empty()) return kBackgroundTimeUnlimited;
    return std::max(0.0, *backgroundDeadline_ - monotonicSeconds());
}

double Application::backgroundTimeBudget() const { return platform::dispatch::lockedRead(m_, backgroundBudget_); }

// In the foreground the value is just stored, and the next enterBackground() counts with it.
void Application::setBackgroundTimeBudget(double seconds) {
    bool inBackground;
    {
        std::lock_guard g(m_);
        backgroundBudget_ = seconds;
        inBackground = state_ == ApplicationState::Background;
    }
    // A new budget while in the background restarts the count from now.
    if (inBackground) startBackgroundClock();
}

// The owner's address serves as a key and is not dereferenced. One end call clears an owner,
// however often it began.
void Application::beginPlayingBackgroundAudio(const void* owner) {
    std::lock_guard g(m_);
    audioOwners_.insert(owner);
}

void Application::endPlayingBackgroundAudio(const void* owner) {
    bool restart = false;
    {
        std::lock_guard g(m_);
        // Restarts the clock only if this call removed the last owner while in the background.
        // Without the erase test, a stray end from an unknown owner would grant a fresh budget.
        restart = audioOwners_.erase(owner) && audioOwners_.empty() && state_ == ApplicationState::Background;
    }
    if (restart) startBackgroundClock();
}

double Application::minimumBackgroundFetchInterval() const { return platform::dispatch::lockedRead(m_, fetchInterval_); }

// Values under the minimum are raised to it. Rescheduling replaces any planned offer, so the new
// interval counts from now.
void Application::setMinimumBackgroundFetchInterval(double seconds) {
    {
        std::lock_guard g(m_);
        fetchInterval_ = std::max(seconds, kBackgroundFetchIntervalMinimum);
    }
    scheduleBackgroundFetch();
}

// A period set in code wins, then the environment variable, then 900 seconds.
double Application::backgroundFetchPeriod() const {
    {
        std::lock_guard g(m_);
        if (fetchPeriod_) return *fetchPeriod_;
    }
    constexpr double kDefaultPeriod = 900.0;
    const char* text = std::getenv("VORN_BACKGROUND_FETCH_SECONDS");
    if (!text || !*text) return kDefaultPeriod;
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    // The whole text must be a number: "60" is taken, while "60s" stops at the "s" and "0" is not
    // above zero, so both fall back to 900.
    if (end != text && *end == 0 && seconds > 0 && seconds < kBackgroundFetchIntervalNever) return seconds;
    // Every schedule reads the variable again; one line per value the user set is enough.
    static std::mutex namedMutex;
    static std::string named;
    std::lock_guard g(namedMutex);
    // Compares with the last text warned about, so "60s" read on every schedule is logged once,
    // until a different bad value takes its place.
    if (named != text) {
        named = text;
        VN_LOG_WARNING("VORN_BACKGROUND_FETCH_SECONDS is not a number of seconds above 0: \"" + named +
                       "\"; background fetches are offered every 900 seconds");
    }
    return kDefaultPeriod;
}

void Application::setBackgroundFetchPeriod(double seconds) {
    {
        std::lock_guard g(m_);
        // Zero or less removes the override, and the environment variable or the default applies
        // again.
        fetchPeriod_ = seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    }
    scheduleBackgroundFetch();
}

void Application::scheduleBackgroundFetch() {
    // Read before the lock below, because backgroundFetchPeriod() takes m_ itself.
    const double period = backgroundFetchPeriod();
    double wait;
    uint64_t generation;
    {
        std::lock_guard g(m_);
        // Raised before the early return, so a call made in the foreground or with fetching turned
        // off still cancels the offer already planned.
        generation = ++fetchGeneration_;
        if (state_ != ApplicationState::Background || fetchInterval_ >= kBackgroundFetchIntervalNever) return;
        // The longer of the two: an interval of 0 with a period of 900 waits 900 seconds, an
        // interval of 3600 waits 3600.
        wait = std::max(fetchInterval_, period);
    }
    // The app, while the offer planned under `generation` is still the one to make.
    auto stillPlanned = [weak = std::weak_ptr<Application>(std::static_pointer_cast<Application>(shared_from_this())),
                         generation]() -> std::shared_ptr<Application> {
        auto self = weak.lock();
        if (!self) return nullptr;
        std::lock_guard g(self->m_);
        return self->fetchGeneration_ == generation ? self : nullptr;
    };
    // With a wait of 900, the offer comes at 900. Answered at 910, the next comes at 1810; left
    // unanswered, the next is planned at 1800 and comes at 2700.
    dispatch::DispatchQueue::main()->after(wait, [stillPlanned, wait] {
        auto self = stillPlanned();
        if (!self) return;
        // A fetch comes with background time of its own, as the system grants it: the time
        // counted from the move to the background is long spent by now.
        self->startBackgroundClock();
        // One offer at a time: the next is planned once the app has answered, or when the app
        // has not answered within the wait (the system gives up on it then).
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // Reached from both the answer and the timer; the exchange lets the first through and
        // turns the other away. The plan is checked again, so an answer that arrives after the
        // return to the foreground schedules nothing.
        auto planNext = [stillPlanned, answered] {
            if (answered->exchange(true)) return;
            if (auto self = stillPlanned()) self->scheduleBackgroundFetch();
        };
        // The app may answer on any thread; planning is moved to the main queue, where the timer's
        // copy runs too.
        self->performFetch([planNext](BackgroundFetchResult) { dispatch::DispatchQueue::main()->async(planNext); });
        dispatch::DispatchQueue::main()->after(wait, planNext);
    });
}

// Each call replaces the previous deadline, and the new generation disarms the timer queued for
// it. A budget of 30 started at 1000 gives a deadline of 1030.
void Application::startBackgroundClock() {
    double budget;
    uint64_t generation;
    {
        std::lock_guard g(m_);
        budget = backgroundBudget_;
        backgroundDeadline_ = monotonicSeconds() + budget;
        generation = ++backgroundGeneration_;
    }
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(shared_from_this());
    dispatch::DispatchQueue::main()->after(budget, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard g(self->m_);
            // Playing audio keeps the app running; the clock starts again when it stops.
            if (self->backgroundGeneration_ != generation || !self->audioOwners_.empty()) return;
        }
        // Called with m_ released, so that expiration handlers can use the application, for
        // instance to read the time remaining.
        BackgroundTasks::expireAll();
    });
}

BackgroundTaskIdentifier Application::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    return BackgroundTasks::beginBackgroundTask(std::move(handler));
}

BackgroundTaskIdentifier Application::beginBackgroundTaskWithNameExpirationHandler(const std::string& name, std::function<void()> handler) {
    return BackgroundTasks::beginBackgroundTask(std::move(handler), name);
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) { BackgroundTasks::endBackgroundTask(identifier); }

void Application::setReceivingRemoteControlEvents(bool receiving) {
    std::vector<std::shared_ptr<std::function<void(bool)>>> observers;
    {
        std::lock_guard g(m_);
        // Setting the same value again tells nobody.
        if (receivingRemoteControlEvents_ == receiving) return;
        receivingRemoteControlEvents_ = receiving;
        // Copies the shared pointers, so observers run without the lock and may add or remove
        // observers. One removed meanwhile may still get this call, and its function stays alive
        // for it.
        for (const auto& entry : receptionObservers_) observers.push_back(entry.second);
    }
    for (const auto& observer : observers) (*observer)(receiving);
}

void Application::beginReceivingRemoteControlEvents() { setReceivingRemoteControlEvents(true); }

void Application::endReceivingRemoteControlEvents() { setReceivingRemoteControlEvents(false); }

// Tokens come from a rising counter, so a removed observer's token is not handed to a later one.
// The new observer hears of the next change, not of the current value.
uint64_t Application::addRemoteControlReceptionObserver(std::function<void(bool receiving)> observer) {
    std::lock_guard g(m_);
    uint64_t token = nextReceptionObserver_++;
    receptionObservers_.emplace_back(token, std::make_shared<std::function<void(bool)>>(std::move(observer)));
    return token;
}

void Application::removeRemoteControlReceptionObserver(uint64_t token) {
    std::lock_guard g(m_);
    std::erase_if(receptionObservers_, [token](const auto& entry) { return entry.first == token; });
}

bool Application::isReceivingRemoteControlEvents() const { return platform::dispatch::lockedRead(m_, receivingRemoteControlEvents_); }

}  // namespace platform::foundation

namespace platform::foundation {
// This flag and the badge number below are plain stored values: setting them calls neither the
// delegate nor an observer.
bool Application::isIdleTimerDisabled() const { return platform::dispatch::lockedRead(m_, idleTimerDisabled_); }
void Application::setIdleTimerDisabled(bool disabled) { platform::dispatch::lockedWrite(m_, idleTimerDisabled_, disabled); }
int64_t Application::applicationIconBadgeNumber() const { return platform::dispatch::lockedRead(m_, badgeNumber_); }
void Application::setApplicationIconBadgeNumber(int64_t number) { platform::dispatch::lockedWrite(m_, badgeNumber_, number); }
}  // namespace platform::foundation
