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
#include <cstdint>
#include <functional>
#include <set>

#include <thread>

using platform::Error;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace errors_and_notifications {

// Leaves out the key for a missing part instead of storing an empty string, so the tests reach the
// fallbacks for absent header and message.
platform::ErrorPtr containerError(std::optional<std::string> header, std::optional<std::string> message) {
    Dictionary info;
    if (header) info.setObjectForKey(Value(*header), VNKContainerErrorHeaderKey);
    if (message) info.setObjectForKey(Value(*message), VNKContainerErrorMessageKey);
    return Error::make(VNKContainerErrorDomain, 500, info);
}

// An entry without text shows up as "?", so it makes a comparison fail instead of vanishing from
// the list.
std::vector<std::string> queued(const VNToastNotificationManager& toasts) {
    std::vector<std::string> texts;
    for (const auto& entry : toasts.toastQueue()) texts.push_back(entry->text.value_or("?"));
    return texts;
}

// The members are built in this order and destroyed in reverse, so the toast manager starts with
// the feature provider and the harness in place and is gone before either of them.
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
    // The description is present but empty. It must count as missing, so the generic sentence
    // takes the main text, while the failure reason still appears as the secondary text.
    Dictionary reasoned{{platform::LocalizedDescriptionKey, Value("")}, {"NSLocalizedFailureReason", Value("The server said no.")}};
    // The type, not the error's domain, picks the layout: kit errors take their header or "Uh-oh!"
    // as title, generic ones have a fixed title and show the code. The large codes prove that the
    // number stays an integer: 9007199254740993 is 2^53 + 1, which a double would round to
    // 9007199254740992, and the two INT64 limits must print in full.
    const std::vector<Case> cases = {
        {"container error with a header", containerError("Not Allowed", std::nullopt), VNErrorTypeVornKit, "Not Allowed", generic, ""},
        {"container error with nothing", containerError(std::nullopt, std::nullopt), VNErrorTypeVornKit, "Uh-oh!", generic, ""},
        {"kit error without description", Error::make("VNKHTTPErrorDomain", 401, reasoned), VNErrorTypeVornKit, "Uh-oh!", generic,
         "The server said no."},
        {"generic error", Error::make("Elsewhere", 42, {{platform::LocalizedDescriptionKey, Value("Broken.")}}), VNErrorTypeGeneric,
         "Uh oh! A problem occurred", "Broken.", "Code: 42"},
        {"code beyond a double's integers",
         Error::make("Elsewhere", 9007199254740993, {{platform::LocalizedDescriptionKey, Value("Broken.")}}), VNErrorTypeGeneric,
         "Uh oh! A problem occurred", "Broken.", "Code: 9007199254740993"},
        {"largest code", Error::make("Elsewhere", INT64_MAX, {{platform::LocalizedDescriptionKey, Value("Broken.")}}), VNErrorTypeGeneric,
         "Uh oh! A problem occurred", "Broken.", "Code: 9223372036854775807"},
        {"smallest code", Error::make("Elsewhere", INT64_MIN, {{platform::LocalizedDescriptionKey, Value("Broken.")}}), VNErrorTypeGeneric,
         "Uh oh! A problem occurred", "Broken.", "Code: -9223372036854775808"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto alert = VNErrorController::alertViewControllerForErrorOfType(k.error, k.type);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->viewModel()->alertTitle(), k.title);
        EXPECT_EQ(alert->viewModel()->mainText(), k.text);
        // An absent secondary text and an empty one count as the same here.
        EXPECT_EQ(alert->viewModel()->secondaryText().value_or(""), k.subtext);
        ASSERT_EQ(alert->viewModel()->buttonModels().size(), 1u);
        EXPECT_EQ(alert->viewModel()->buttonModels()[0]->accessibilityTitle(), "ok");
    }

    // An app error with a detail page gets a second button, "Learn More" unless it names one.
    auto detailed = Error::make(VNErrorDomain, VNErrorTypeUserDefined,
                                {{VNErrorTitleUserInfoKey, Value("Title")},
                                 {VNErrorTextUserInfoKey, Value("Text")},
                                 {VNErrorDetailURLUserInfoKey, Value("https://127.0.0.1/help")}});
    // The "ok" button stays and the detail button comes after it, at index 1. No button title is
    // given in the user info, hence the default one.
    auto alert = VNErrorController::alertViewControllerForErrorOfType(detailed, VNErrorTypeUserDefined);
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->viewModel()->buttonModels().size(), 2u);
    EXPECT_EQ(alert->viewModel()->buttonModels()[1]->title(), "Learn More");
    EXPECT_EQ(alert->viewModel()->buttonModels()[1]->accessibilityTitle(), "error");

    // A type outside 0-4 logs and gives nothing.
    vorn::test::LogCapture log;
    EXPECT_FALSE(VNErrorController::alertViewControllerForErrorOfType(detailed, 7));
    EXPECT_EQ(log.count("You should add support for this error type in a separate category."), 1u);
    // The toast route refuses the unknown type as well and leaves the queue empty, although this
    // error has a title and a text that could be shown.
    showWithErrorOfType(*toasts, detailed, 7);
    EXPECT_TRUE(queued(*toasts).empty());
}

// Five calls give three toasts, because a toast left with no text at all is not queued.
TEST_F(Toasts, ErrorToastsJoinTheirNonEmptyPartsByLines) {
    showWithErrorOfType(*toasts, containerError("Not Allowed", std::nullopt), VNErrorTypeVornKit);
    // Without a header the toast has just the generic text. The "Uh-oh!" that an alert uses as its
    // title is not put in.
    showWithErrorOfType(*toasts, containerError(std::nullopt, std::nullopt), VNErrorTypeVornKit);
    showWithErrorOfType(*toasts, Error::make("K", 1, {{platform::LocalizedDescriptionKey, Value("Lost.")}}), VNErrorTypeVornKit, false);
    // Nil, empty and nil leave nothing to join, so no blank toast appears.
    showWithErrorTitleErrorTextErrorSubtext(*toasts, std::nullopt, "", std::nullopt);
    // A generic error without a description queues nothing either, not even a line with its code.
    showWithErrorOfType(*toasts, Error::make("K", 1), VNErrorTypeGeneric);
    EXPECT_EQ(queued(*toasts), (std::vector<std::string>{"Not Allowed\nSomething went wrong. Please try again.",
                                                         "Something went wrong. Please try again.", "Lost."}));
}

namespace errors_and_notifications {

struct Notifications : Toasts {
    // Built on the toast manager of the base fixture, which exists by then. The three other
    // collaborators are null, so the tests call the manager's reporting methods directly.
    std::shared_ptr<VNNotificationsManager> manager = vn::make<VNNotificationsManager>(nullptr, nullptr, nullptr, toasts);
    VNKSyncController sync;
    // Through the application's own moves, as the system makes them.
    void setState(platform::foundation::ApplicationState state) {
        using S = platform::foundation::ApplicationState;
        auto app = platform::foundation::Application::sharedApplication();
        // Returns early so that no transition is sent for a state the application is already in.
        if (app->applicationState() == state) return;
        if (state == S::Background) {
            // An active application resigns before it goes to the background, so the manager sees
            // the same two steps as on a device.
            if (app->applicationState() == S::Active) app->resignActive();
            app->enterBackground();
            return;
        }
        // Coming back passes through the foreground first. From Background to Active this makes
        // two moves, enterForeground and becomeActive; from Background to Inactive the first is
        // enough, and the resignActive below applies only to an application that was Active.
        if (app->applicationState() == S::Background) app->enterForeground();
        if (state == S::Active)
            app->becomeActive();
        else if (app->applicationState() == S::Active)
            app->resignActive();
    }
    // The application object is shared by the process, so a test that ends in another state would
    // hand it on to the next one. This body runs before the members are destroyed, while the
    // manager is still there.
    ~Notifications() override { setState(platform::foundation::ApplicationState::Active); }
};

}  // namespace errors_and_notifications

TEST_F(Notifications, SyncToastsShowAtOnceWhileActiveDebouncedWhileInactiveAndNeverInTheBackground) {
    setState(platform::foundation::ApplicationState::Background);
    manager->syncControllerActivityDidBegin(sync);
    ui.advance(1.0);
    EXPECT_TRUE(queued(*toasts).empty());

    setState(platform::foundation::ApplicationState::Inactive);
    // Reports come at 0, 0.3 and 0.6 s, and the loop ends at 0.9, just 0.3 s after the last. A
    // delay counted from the first report would have shown a toast by now. The next 0.3 s bring
    // the quiet time to 0.6, enough for one toast that stands for all three reports.
    for (int i = 0; i < 3; ++i) {
        manager->syncControllerActivityDidBegin(sync);
        ui.advance(0.3);
    }
    EXPECT_TRUE(queued(*toasts).empty()) << "reports 0.3 s apart keep pushing it back";
    ui.advance(0.3);
    EXPECT_EQ(queued(*toasts).size(), 1u);

    setState(platform::foundation::ApplicationState::Active);
    // No clock step follows: while the application is active the toast is queued within the call.
    manager->syncControllerActivityDidEnd(sync);
    EXPECT_EQ(queued(*toasts).size(), 2u);

    // Reported on the way out (or on a return the user cut short): the app is in the background
    // by the time the toast would show, and nobody sees it there.
    setState(platform::foundation::ApplicationState::Inactive);
    // The report starts the delay while inactive, and the delay runs out in the background.
    // Waiting another second after the return proves the toast was dropped and not held back, so
    // the count stays at 2.
    manager->syncControllerActivityDidBegin(sync);
    setState(platform::foundation::ApplicationState::Background);
    ui.advance(1.0);
    setState(platform::foundation::ApplicationState::Active);
    ui.advance(1.0);
    EXPECT_EQ(queued(*toasts).size(), 2u);
}

TEST_F(Notifications, AFailedRecordingOfTheCurrentServerIsAToastWithItsSubtitle) {
    // Builds an activity from the type and the nested response status, the two things that decide.
    // The weak pointer is empty because no activity manager is needed for that.
    auto activity = [](const std::string& type, const std::string& status) {
        auto made = std::make_shared<VNKActivity>(std::weak_ptr<VNKActivityManager>(), "u", type, false);
        made->updateWithInfoDictionary({{"subtitle", Value("Evening News")}, {"Response", Value(Dictionary{{"status", Value(status)}})}});
        return made;
    };
    // Each of these two meets one condition alone: the right type with a good status, then a bad
    // status on another type. A toast needs both, as in the third report.
    manager->serverControllerActivityDidEnd(activity("grabber.grab", "ok"));
    manager->serverControllerActivityDidEnd(activity("media.generate", "error"));
    EXPECT_TRUE(queued(*toasts).empty());
    manager->serverControllerActivityDidEnd(activity("grabber.grab", "error"));
    EXPECT_EQ(queued(*toasts), (std::vector<std::string>{"Recording failed: Evening News"}));
}

TEST_F(Notifications, SyncFailuresOfEveryKindBecomeKitErrorAlerts) {
    auto failure = [](const std::string& text) {
        return Error::make("VNKSyncErrorDomain", 1, {{platform::LocalizedDescriptionKey, Value(text)}});
    };
    // Counts how often the text appears on screen by searching the harness's dump. The label
    // includes the closing quote, so a text that merely begins the same way is not counted.
    auto shown = [&](const std::string& text) {
        const std::string dump = ui.dumpText(), label = "text=\"" + text + "\"";
        size_t count = 0;
        for (auto at = dump.find(label); at != std::string::npos; at = dump.find(label, at + 1)) ++count;
        return count;
    };
    using Report = std::function<void()>;
    // Every case has a text of its own, so the count before its report must be 0 whatever the
    // earlier cases have put on screen.
    const std::vector<std::pair<std::string, Report>> cases = {
        {"Could not add.", [&] { manager->syncControllerFailedToAddNewItemWithError(sync, nullptr, failure("Could not add.")); }},
        {"Could not delete.", [&] { manager->syncControllerFailedToDeleteItemWithError(sync, nullptr, failure("Could not delete.")); }},
        {"Could not update.", [&] { manager->syncControllerFailedToUpdateItemWithError(sync, nullptr, failure("Could not update.")); }},
        // Reported from the thread a request's answer came on, the alert still shows on the main one.
        {"Could not add elsewhere.",
         [&] {
             std::thread reporter(
                 [&] { manager->syncControllerFailedToAddNewItemWithError(sync, nullptr, failure("Could not add elsewhere.")); });
             // Joining first means the report has returned before the count is taken. As the main
             // loop has not run since, a count of 0 shows the alert was handed over, and the pump
             // then lets the main thread build it.
             reporter.join();
             EXPECT_EQ(shown("Could not add elsewhere."), 0u) << "not built on the reporting thread";
             ASSERT_TRUE(vorn::test::pumpUntil([&] { return shown("Could not add elsewhere.") == 1; }));
         }},
        // A reset that failed without saying why still tells the user something went wrong.
        {"Something went wrong. Please try again.", [&] { manager->syncControllerFailedToDeleteAllContentWithError(sync, nullptr); }},
    };
    for (const auto& [text, report] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shown(text), 0u);
        report();
        // Lets the presentation finish, so the dump is read from a screen at rest.
        ui.settle();
        EXPECT_EQ(shown(text), 1u) << ui.dumpText();
    }
    EXPECT_TRUE(queued(*toasts).empty()) << "failures are alerts, not toasts";
}

TEST_F(Notifications, CloudOnlyVideosGiveOneNoticeEveryFiveSecondsFromAnyThread) {
    // The notice hops onto the main queue; a marker queued after it tells when the main loop has
    // handled it, so the clock is never moved while a post is still on its way.
    auto post = [] {
        std::thread poster([] { platform::foundation::NotificationCenter::defaultCenter()->post(VNKAssetOnlyInCloudErrorNotification); });
        poster.join();
        // The flag is shared with the queued block because a timed-out wait returns early, and the
        // block could then run after this lambda has ended.
        auto handled = std::make_shared<std::atomic<bool>>(false);
        platform::dispatch::DispatchQueue::main()->async([handled] { *handled = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return handled->load(); }));
    };
    // Toasts are told apart by their entries: a shown toast leaves the queue when its own display
    // ends, which a worker thread times, so the queue's length says nothing about how many came.
    std::set<std::string> seen;
    auto noticesSoFar = [&] {
        for (const auto& entry : toasts->toastQueue()) seen.insert(entry->identifier());
        return seen.size();
    };
    post();
    EXPECT_EQ(noticesSoFar(), 1u);
    ui.advance(1.0);
    post();
    ui.advance(0.1);
    EXPECT_EQ(noticesSoFar(), 1u) << "a second notice within the quiet period is dropped";
    // The clock now stands 6.1 s after the first notice and 5.1 s after the dropped one. The five
    // seconds are over whichever of the two they are counted from.
    ui.advance(5.0);
    post();
    EXPECT_EQ(noticesSoFar(), 2u);
    ASSERT_FALSE(toasts->toastQueue().empty());
    EXPECT_EQ(toasts->toastQueue().back()->text.value_or(""),
              "The Camera Roll video you are attempting to play is not available on this device.");
}
