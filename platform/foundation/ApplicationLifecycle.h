#pragma once
// The application's lifecycle as the kit sees it: the notification names the app posts on the
// default centre as it changes state, and background tasks (time the app asks for to finish work
// after it left the foreground). The app layer drives both; tests post and expire by hand.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::foundation {

inline const std::string ApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline const std::string ApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline const std::string ApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline const std::string ApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline const std::string ApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline const std::string ApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
// The system is short of memory: caches and queued work that can be redone should be let go.
inline const std::string ApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

using BackgroundTaskIdentifier = uint64_t;
constexpr BackgroundTaskIdentifier BackgroundTaskInvalid = 0;

class BackgroundTasks {
public:
    // A new task; the handler runs (on the expiring thread) if its time runs out before it ends.
    static BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler, std::string name = {});
    // Ends the task; unknown or already ended identifiers are ignored.
    static void endBackgroundTask(BackgroundTaskIdentifier identifier);
    static size_t activeCount();
    // The names of the tasks still running, in the order they began.
    static std::vector<std::string> activeNames();
    // Runs and forgets the expiration handler of every task still running (the app's time is up).
    static void expireAll();
};

}  // namespace platform::foundation
