// Server updates as the owner of a server meets them, against a loopback server's updater: the
// offer's toast and alert, the download polled until the server decides, and the toast of every
// verdict.

#include "app/services/VNServerUpdates.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"
#include "tests/app/services/LoopbackDevices.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using vorn::test::FakeMediaServer;
using vorn::test::pumpUntil;

namespace {

class ServerUpdatesServiceTest : public ServicesSandbox {
protected:
    ServerUpdatesServiceTest() {
        signIn(1);
        server = devices.server(media, "Den");
        source = server ? server->defaultContentSource() : nullptr;
        window->makeKeyAndVisible();
        presenter =
            vn::make<VNServerUpdatesManagerPresenter>(toasts, [this](const VNAlertViewModelPtr& model) { alerts.push_back(model); });
        VNServerUpdatesEnvironment environment;
        environment.selectedContentSource = [this] { return source; };
        environment.firstRunComplete = [] { return true; };
        environment.playerIsPlaying = [] { return false; };
        environment.playerIsPaused = [] { return false; };
        environment.userPickerShown = [] { return false; };
        environment.tutorialsComplete = [] { return true; };
        // What the server says its version is after a restart.
        environment.serverVersion = [this](const auto&) { return version; };
        manager = vn::make<VNServerUpdatesManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), environment,
            presenter);
        // Only now: the server's connection test above ran on real time.
        scopedClock.emplace(clock);
    }
    ~ServerUpdatesServiceTest() override {
        manager.reset();
        window->close();
        scopedClock.reset();
    }

    // Every toast that has come up so far, in order (normal and sticky alike).
    const std::vector<std::string>& shownToasts() {
        for (const auto* queue : {&toasts->toastQueue(), &toasts->stickyToastQueue()}) {
            for (const auto& entry : *queue) {
                if (seen_.insert(entry->identifier()).second) shown_.push_back(entry->text.value_or(""));
            }
        }
        return shown_;
    }
    // Whether the toast comes up, as the `from`th or a later one.
    bool toastShows(const std::string& text, size_t from = 0) {
        return pumpUntil([&] {
            const auto& shown = shownToasts();
            return std::find(shown.begin() + std::min(from, shown.size()), shown.end(), text) != shown.end();
        });
    }
    // The updater requests the server heard, "METHOD path?query".
    std::vector<std::string> updaterRequests() const {
        std::vector<std::string> out;
        for (const auto& r : media.requests()) {
            if (r.path.rfind("/updater/", 0) == 0) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
        }
        return out;
    }
    // Offers the server's release and opens the alert from its toast, as a tap on it does.
    std::shared_ptr<VNAlertViewModel> offerAndOpen() {
        const size_t before = alerts.size();
        const size_t toastsBefore = shownToasts().size();
        manager->resetToastsAndCheckForUpdates(source);
        if (!toastShows("A server update is available", toastsBefore)) return nullptr;
        auto sticky = toasts->stickyToastQueue().back();
        if (sticky->completionBlock) sticky->completionBlock();
        return alerts.size() == before + 1 ? alerts.back() : nullptr;
    }
    static void press(const VNAlertViewModel& alert, const std::string& title) {
        for (const auto& button : alert.buttonModels()) {
            if (button->title() == title && button->actionBlock) return button->actionBlock(nullptr, nullptr);
        }
        ADD_FAILURE() << "no button " << title;
    }
    static std::vector<std::string> buttonTitles(const VNAlertViewModel& alert) {
        std::vector<std::string> titles;
        for (const auto& button : alert.buttonModels()) titles.push_back(button->title().value_or(""));
        return titles;
    }
    // One poll of the download's status: the 5 s timer fires and its status read is answered.
    // The timer is armed once the previous answer has been handled, so the clock moves on until
    // the read goes out (bounded).
    bool poll() {
        const size_t before = updaterRequests().size();
        for (int i = 0; i < 25; ++i) {
            clock->advance(VNServerUpdatesManager::statusPollInterval);
            if (platform::dispatch::RunLoop::main().runUntil([&] { return updaterRequests().size() > before; },
                                                             std::chrono::milliseconds(200)))
                return true;
        }
        return false;
    }
    std::string heard() const {
        std::string out;
        for (const auto& r : updaterRequests()) out += r + "; ";
        return out;
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    vorn::test::LoopbackDevices devices{
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), root};
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKContentSource> source;
    std::shared_ptr<platform::ui::Window> window = platform::ui::View::createWithFrame<platform::ui::Window>({0, 0, 320, 568});
    std::shared_ptr<VNToastNotificationManager> toasts = VNToastNotificationManager::create();
    std::vector<VNAlertViewModelPtr> alerts;
    std::shared_ptr<VNServerUpdatesManagerPresenter> presenter;
    std::shared_ptr<VNServerUpdatesManager> manager;
    std::string version = "1.40.0.0";
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::optional<platform::dispatch::ScopedClock> scopedClock;

private:
    std::set<std::string> seen_;
    std::vector<std::string> shown_;
};

}  // namespace

// A release the server cannot install by itself: offered in a toast whose alert asks to update
// now or later; updating downloads, the status is read every 5 s until the download is done, the
// install is started and announced, and the server back with the new version is a success.
TEST_F(ServerUpdatesServiceTest, AnOfferTakenIsDownloadedInstalledAndReportedAfterTheRestart) {
    ASSERT_TRUE(source);
    media.serveUpdater({});
    auto alert = offerAndOpen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(updaterRequests(), (std::vector<std::string>{"PUT /updater/check?download=0", "GET /updater/status"}));
    EXPECT_EQ(alert->alertTitle(), "Vorn Media Server Update Available");
    EXPECT_EQ(alert->mainText(), "A server update is available for Den.");
    EXPECT_EQ(alert->secondaryText(), "Version 1.2.3.4");
    EXPECT_EQ(buttonTitles(*alert), (std::vector<std::string>{"Update Now", "Remind Me Later"}));
    EXPECT_TRUE(manager->updatingServer());
    EXPECT_EQ(metrics->events, (std::vector<std::string>{"client:view count=1 currentVersion=1.40.0.0 page=serverUpdateAvailable "
                                                         "type=client updateVersion=1.2.3.4-abcdef"}));

    press(*alert, "Update Now");
    EXPECT_EQ(metrics->events.back(), "client:click [interaction] action=updateNow page=serverUpdateAvailable");
    ASSERT_TRUE(toastShows("Downloading server update"));
    EXPECT_EQ(media.updaterState(), "downloading");
    ASSERT_TRUE(manager->isPollingStatus());
    ASSERT_TRUE(poll());
    EXPECT_EQ(updaterRequests().back(), "GET /updater/status");
    EXPECT_TRUE(manager->isPollingStatus()) << "still downloading";

    media.setUpdaterState("downloaded");
    ASSERT_TRUE(poll());
    ASSERT_TRUE(toastShows("Updating server version, the server will restart automatically.")) << heard();
    EXPECT_EQ(updaterRequests().back(), "PUT /updater/apply");
    EXPECT_EQ(media.updaterState(), "installing");
    EXPECT_FALSE(manager->isPollingStatus());
    EXPECT_FALSE(manager->updatingServer());

    version = "1.2.3.4-abcdef";
    clock->advance(60);
    manager->checkForPreviousUpdatesForContentSource(source);
    EXPECT_TRUE(toastShows(" Den updated successfully"));
}

// What the server decides after the user's choice, and what the user is told of it.
TEST_F(ServerUpdatesServiceTest, EveryVerdictOfTheServerIsToldInAToast) {
    ASSERT_TRUE(source);
    struct Case {
        const char* what;
        int64_t autoUpdateVersion;
        const char* button;
        const char* request;
        std::optional<std::string> serverDecides;  // the state the download ends in
        const char* toast;
        const char* action;  // of the click event
    };
    const Case cases[] = {
        {"installing tonight", 1, "Update Tonight", "PUT /updater/apply?tonight=1", std::nullopt, "Server update scheduled for tonight",
         "updateTonight"},
        {"skipping the version", 1, "Skip This Version", "PUT /updater/apply?skip=1", std::nullopt, "Server update skipped",
         "skipThisVersion"},
        {"a download that fails", 0, "Update Now", "PUT /updater/check?download=1", "error", "Something went wrong updating Den",
         "updateNow"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new release each time: a choice backs off offers of the release it was made for.
        media.serveUpdater({"2.0.0." + std::to_string(++n) + "-abc", c.autoUpdateVersion, true});
        media.clearRequests();
        auto alert = offerAndOpen();
        ASSERT_TRUE(alert);
        if (c.autoUpdateVersion) {
            EXPECT_EQ(buttonTitles(*alert), (std::vector<std::string>{"Update Now", "Update Tonight", "Skip This Version"}));
        }
        press(*alert, c.button);
        EXPECT_EQ(metrics->events.back(), std::string("client:click [interaction] action=") + c.action + " page=serverUpdateAvailable");
        ASSERT_TRUE(pumpUntil([&] { return updaterRequests().size() == 3; }));
        EXPECT_EQ(updaterRequests().back(), c.request) << heard();
        if (c.serverDecides) media.setUpdaterState(*c.serverDecides);
        ASSERT_TRUE(pumpUntil([&] { return manager->isPollingStatus(); })) << "the server's state is confirmed by polling";
        ASSERT_TRUE(poll());
        EXPECT_TRUE(toastShows(c.toast));
        EXPECT_FALSE(manager->isPollingStatus()) << "a verdict ends the polling";
    }
    // A release the server cannot install offers nothing.
    media.serveUpdater({"3.0.0.0-abc", 0, false});
    media.clearRequests();
    const size_t alertsBefore = alerts.size();
    const size_t stickyBefore = toasts->stickyToastQueue().size();
    manager->resetToastsAndCheckForUpdates(source);
    ASSERT_TRUE(pumpUntil([&] { return updaterRequests().size() == 2; }));
    // The status answer is handled on the main loop: give it a moment to (wrongly) offer.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(alerts.size(), alertsBefore);
    EXPECT_EQ(toasts->stickyToastQueue().size(), stickyBefore) << "no offer in a toast";
}

// An offer still waiting in its toast when the next check comes (playback stopped, the account
// refreshed) is withdrawn and made again; once its alert is open, a check offers nothing more.
TEST_F(ServerUpdatesServiceTest, AnOfferWithdrawnBeforeTheUserAnsweredIsMadeAgain) {
    ASSERT_TRUE(source);
    media.serveUpdater({});
    manager->resetToastsAndCheckForUpdates(source);
    ASSERT_TRUE(toastShows("A server update is available"));
    const auto first = presenter->stickyToastIdentifier();
    ASSERT_TRUE(first);

    size_t before = shownToasts().size();
    manager->resetToastsAndCheckForUpdates(source);
    ASSERT_TRUE(toastShows("A server update is available", before)) << heard();
    EXPECT_TRUE(presenter->stickyToastIdentifier());
    EXPECT_NE(presenter->stickyToastIdentifier(), first);
    EXPECT_EQ(toasts->stickyToastQueue().size(), 1u) << "the withdrawn toast is gone";
    EXPECT_TRUE(manager->updatingServer());

    auto sticky = toasts->stickyToastQueue().back();
    sticky->completionBlock();  // touched: the alert opens
    ASSERT_EQ(alerts.size(), 1u);
    before = shownToasts().size();
    const size_t requests = updaterRequests().size();
    manager->resetToastsAndCheckForUpdates(source);
    ASSERT_TRUE(pumpUntil([&] { return updaterRequests().size() == requests + 2; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(shownToasts().size(), before) << "no second offer beside the open alert";
    EXPECT_EQ(alerts.size(), 1u);
}

// A server that refuses the choice to install tonight or to skip the version (its owner's token
// no longer valid, a failure of its own) has scheduled nothing: the user is told that the update
// went wrong, and the status is not read every 5 s for a verdict that will never come.
TEST_F(ServerUpdatesServiceTest, ARefusedChoiceToInstallTonightOrSkipIsToldAsAFailure) {
    ASSERT_TRUE(source);
    struct Case {
        const char* button;
        int status;
    };
    const Case cases[] = {{"Update Tonight", 500}, {"Skip This Version", 401}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        media.serveUpdater({"2.1.0." + std::to_string(++n) + "-abc", 1, true});
        media.scriptResponder("/updater/apply",
                              [status = c.status](const auto&) { return vorn::test::ScriptedAnswer(status, "", "text/plain"); });
        media.clearRequests();
        auto alert = offerAndOpen();
        ASSERT_TRUE(alert);
        const size_t toastsBefore = shownToasts().size();
        press(*alert, c.button);
        ASSERT_TRUE(toastShows("Something went wrong updating Den", toastsBefore)) << heard();
        EXPECT_FALSE(manager->isPollingStatus());
        EXPECT_FALSE(manager->updatingServer());
        const size_t requests = updaterRequests().size();
        clock->advance(VNServerUpdatesManager::statusPollInterval * 3);
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
        EXPECT_EQ(updaterRequests().size(), requests) << heard();
        for (const auto& shown : shownToasts()) {
            EXPECT_NE(shown, "Server update scheduled for tonight");
            EXPECT_NE(shown, "Server update skipped");
        }
    }
}
