// Errors of every kind as alerts and toasts, and the kit reports the notifications manager turns
// into toasts, on the UI harness's clock.

#include "app/shell/VNErrorController.h"
#include "app/shell/VNNotificationsManager.h"
#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/camera-upload/VNKAsset.h"
#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>

#include <thread>

using platform::Error;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace errors_and_notifications {

platform::ErrorPtr containerError(std::optional<std::string> header, std::optional<std::string> message) {
    Dictionary info;
    if (header) info.setObjectForKey(Value(*header), VNKContainerErrorHeaderKey);
    if (message) info.setObjectForKey(Value(*message), VNKContainerErrorMessageKey);
    return Error::make(VNKContainerErrorDomain, 500, info);
}

std::vector<std::string> queued(const VNToastNotificationManager& toasts) {
    std::vector<std::string> texts;
    for (const auto& entry : toasts.toastQueue()) texts.push_back(entry->text.value_or("?"));
    return texts;
}

struct Toasts : ::testing::Test {
    ScopedFeatureAssistantProvider features;
    platform::ui::UiHarness ui;
    std::shared_ptr<VNToastNotificationManager> toasts = VNToastNotificationManager::create();
};

}  // namespace errors_and_notifications

using namespace errors_and_notifications;

TEST_F(Toasts, ErrorsBecomeAlertsWithTheirTitlesTextsAndButtons) {
    const std::string generic = "Something went wrong. Please try again.";
    struct Case {
        const char* name;
        platform::ErrorPtr error;
        int64_t type;
        std::string title, text, subtext;
    };
    Dictionary reasoned{{platform::LocalizedDescriptionKey, Value("")}, {"NSLocalizedFailureReason", Value("The server said no.")}};
    const std::vector<Case> cases = {
        {"container error with a header", containerError("Not Allowed", std::nullopt), VNErrorTypeVornKit, "Not Allowed", generic, ""},
        {"container error with nothing", containerError(std::nullopt, std::nullopt), VNErrorTypeVornKit, "Uh-oh!", generic, ""},
        {"kit error without description", Error::make("VNKHTTPErrorDomain", 401, reasoned), VNErrorTypeVornKit, "Uh-oh!", generic,
         "The server said no."},
        {"generic error", Error::make("Elsewhere", 42, {{platform::LocalizedDescriptionKey, Value("Broken.")}}), VNErrorTypeGeneric,
         "Uh oh! A problem occurred", "Broken.", "Code: 42"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto alert = VNErrorController::alertViewControllerForErrorOfType(k.error, k.type);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->viewModel()->alertTitle(), k.title);
        EXPECT_EQ(alert->viewModel()->mainText(), k.text);
        EXPECT_EQ(alert->viewModel()->secondaryText().value_or(""), k.subtext);
        ASSERT_EQ(alert->viewModel()->buttonModels().size(), 1u);
        EXPECT_EQ(alert->viewModel()->buttonModels()[0]->accessibilityTitle(), "ok");
    }

    // An app error with a detail page gets a second button, "Learn More" unless it names one.
    auto detailed = Error::make(VNErrorDomain, VNErrorTypeUserDefined,
                                {{VNErrorTitleUserInfoKey, Value("Title")},
                                 {VNErrorTextUserInfoKey, Value("Text")},
                                 {VNErrorDetailURLUserInfoKey, Value("https://127.0.0.1/help")}});
    auto alert = VNErrorController::alertViewControllerForErrorOfType(detailed, VNErrorTypeUserDefined);
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->viewModel()->buttonModels().size(), 2u);
    EXPECT_EQ(alert->viewModel()->buttonModels()[1]->title(), "Learn More");
    EXPECT_EQ(alert->viewModel()->buttonModels()[1]->accessibilityTitle(), "error");

    // A type outside 0-4 logs and gives nothing.
    vorn::test::LogCapture log;
    EXPECT_FALSE(VNErrorController::alertViewControllerForErrorOfType(detailed, 7));
    EXPECT_EQ(log.count("You should add support for this error type in a separate category."), 1u);
    showWithErrorOfType(*toasts, detailed, 7);
    EXPECT_TRUE(queued(*toasts).empty());
}

TEST_F(Toasts, ErrorToastsJoinTheirNonEmptyPartsByLines) {
    showWithErrorOfType(*toasts, containerError("Not Allowed", std::nullopt), VNErrorTypeVornKit);
    showWithErrorOfType(*toasts, containerError(std::nullopt, std::nullopt), VNErrorTypeVornKit);
    showWithErrorOfType(*toasts, Error::make("K", 1, {{platform::LocalizedDescriptionKey, Value("Lost.")}}), VNErrorTypeVornKit, false);
    showWithErrorTitleErrorTextErrorSubtext(*toasts, std::nullopt, "", std::nullopt);
    showWithErrorOfType(*toasts, Error::make("K", 1), VNErrorTypeGeneric);
    EXPECT_EQ(queued(*toasts), (std::vector<std::string>{"Not Allowed\nSomething went wrong. Please try again.",
                                                         "Something went wrong. Please try again.", "Lost."}));
}

namespace errors_and_notifications {

struct Notifications : Toasts {
    std::shared_ptr<VNNotificationsManager> manager = vn::make<VNNotificationsManager>(nullptr, nullptr, nullptr, toasts);
    VNKSyncController sync;
    // Through the application's own moves, as the system makes them.
    void setState(platform::foundation::ApplicationState state) {
        using S = platform::foundation::ApplicationState;
        auto app = platform::foundation::Application::sharedApplication();
        if (app->applicationState() == state) return;
        if (state == S::Background) {
            if (app->applicationState() == S::Active) app->resignActive();
            app->enterBackground();
            return;
        }
        if (app->applicationState() == S::Background) app->enterForeground();
        if (state == S::Active)
            app->becomeActive();
        else if (app->applicationState() == S::Active)
            app->resignActive();
    }
    ~Notifications() override { setState(platform::foundation::ApplicationState::Active); }
};

}  // namespace errors_and_notifications

TEST_F(Notifications, SyncToastsShowAtOnceWhileActiveDebouncedWhileInactiveAndNeverInTheBackground) {
    setState(platform::foundation::ApplicationState::Background);
    manager->syncControllerActivityDidBegin(sync);
    ui.advance(1.0);
    EXPECT_TRUE(queued(*toasts).empty());

    setState(platform::foundation::ApplicationState::Inactive);
    for (int i = 0; i < 3; ++i) {
        manager->syncControllerActivityDidBegin(sync);
        ui.advance(0.3);
    }
    EXPECT_TRUE(queued(*toasts).empty()) << "reports 0.3 s apart keep pushing it back";
    ui.advance(0.3);
    EXPECT_EQ(queued(*toasts).size(), 1u);

    setState(platform::foundation::ApplicationState::Active);
    manager->syncControllerActivityDidEnd(sync);
    EXPECT_EQ(queued(*toasts).size(), 2u);
}

TEST_F(Notifications, AFailedRecordingOfTheCurrentServerIsAToastWithItsSubtitle) {
    auto activity = [](const std::string& type, const std::string& status) {
        auto made = std::make_shared<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "u", type, false);
        made->updateWithInfoDictionary({{"subtitle", Value("Evening News")}, {"Response", Value(Dictionary{{"status", Value(status)}})}});
        return made;
    };
    manager->serverControllerActivityDidEnd(activity("grabber.grab", "ok"));
    manager->serverControllerActivityDidEnd(activity("media.generate", "error"));
    EXPECT_TRUE(queued(*toasts).empty());
    manager->serverControllerActivityDidEnd(activity("grabber.grab", "error"));
    EXPECT_EQ(queued(*toasts), (std::vector<std::string>{"Recording failed: Evening News"}));
}

// Disabled: under parallel load the quiet period sometimes never ends on the manual clock, so the
// notice after it does not show (about 1 run in 10 with three at once); the cause is not found yet.
TEST_F(Notifications, DISABLED_CloudOnlyVideosGiveOneNoticeEveryFiveSecondsFromAnyThread) {
    // The notice hops onto the main queue; a marker queued after it tells when the main loop has
    // handled it, so the clock is never moved while a post is still on its way.
    auto post = [] {
        std::thread poster([] { platform::foundation::NotificationCenter::defaultCenter()->post(VNKAssetOnlyInCloudErrorNotification); });
        poster.join();
        auto handled = std::make_shared<std::atomic<bool>>(false);
        platform::dispatch::DispatchQueue::main()->async([handled] { *handled = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return handled->load(); }));
    };
    post();
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return queued(*toasts).size() == 1; }));
    ui.advance(1.0);
    post();
    ui.advance(0.1);
    EXPECT_EQ(queued(*toasts).size(), 1u);
    ui.advance(5.0);
    post();
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return queued(*toasts).size() == 2; }));
}
