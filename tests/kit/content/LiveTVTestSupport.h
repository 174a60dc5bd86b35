/*
 * Prepares a signed-in account and a server that meet the conditions for live TV, and undoes this
 * when the test ends. The constructor sets the server up without starting it; a test that needs
 * active managers or the event channel calls start() itself. The feature switch and the log
 * facility outlive a single test, so the destructor resets the one and takes its sink out of the
 * other. NotificationLog works apart from the fixture.
 */
#pragma once
// A server with live TV on a fake media server: version 1.40, owned by the signed-in account, the
// live TV rollout on; notifications of its activities and error lines are recorded.

#include "kit/Foundation/VNKVersion.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <atomic>
#include <mutex>

namespace vorn::test {

struct NotificationLog {
    explicit NotificationLog(const std::string& name, const platform::runtime::Object* object = nullptr) {
        token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            name, object, [this](const platform::foundation::Notification& n) {
                // The lock lets a notification be recorded on one thread while the test reads on
                // another.
                std::lock_guard g(mutex);
                auto activity = n.userInfo.objectForKey("activity").objectAs<VNKActivity>();
                // A notification without an activity still adds an entry, an empty string, so
                // count() counts notifications.
                names.push_back(activity ? activity->UUID() : std::string());
            });
    }
    size_t count() const {
        std::lock_guard g(mutex);
        return names.size();
    }
    std::vector<std::string> all() const {
        std::lock_guard g(mutex);
        return names;
    }
    mutable std::mutex mutex;
    std::vector<std::string> names;
    // Declared last and so destroyed first, while the mutex and names its callback uses still
    // exist.
    platform::foundation::NotificationToken token;
};

class LiveTVTest : public ContentTest {
protected:
    LiveTVTest() {
        VNKServerDevice::setLiveTVFeatureEnabled(true);
        signIn(7);
        server->info()->setObjectForKeyedSubscript(platform::foundation::Value(VNKVersion::versionWithString("1.40.0.0")), "version");
        server->info()->setObjectForKeyedSubscript(platform::foundation::Value(int64_t(7)), "ownerID");
        platform::log::LogFacility::shared().addSink(log);
    }
    ~LiveTVTest() override {
        if (server->isActive()) server->stopActivity();
        if (auto events = server->eventSourceManager()) events->closeChannel();
        platform::log::LogFacility::shared().removeSink(log);
        VNKServerDevice::setLiveTVFeatureEnabled(false);
    }
    // The server in use, its managers active and its event channel open.
    void start() {
        server->startActivity();
        // A failed ASSERT here returns from start() only; the calling test goes on.
        ASSERT_TRUE(pumpUntil([&] {
            return server->isActive() && server->activityManager()->isActive() &&
                   media.openEventStreams(FakeMediaServer::kEventChannelPath) == 1;
        }));
    }
    size_t logged(const std::string& text) const {
        // Lines still queued are written out first, so that the count includes them.
        platform::log::LogFacility::shared().flush();
        return log->countContaining(text);
    }

    std::shared_ptr<platform::log::MemorySink> log = std::make_shared<platform::log::MemorySink>();
};

}  // namespace vorn::test
