/*
 * Exercises alerts, toast banners, empty-state views and a loading overlay against a simulated UI,
 * so touches, animation and time are driven by the test. Most cases build a model or manager, show
 * its view on a plain screen, let the harness settle, and then check frames, texts, queues and
 * handler counts. Settling matters because presentation and dismissal take time, and several cases
 * leave it out on purpose to act on a toast that is still leaving. Log captures check the rules
 * that are reported without stopping the call. The toast cases share one fixture that reads the
 * toast on screen and runs its time out.
 */
#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "app/ui-kit/VNToastNotificationView.h"
#include "app/ui-kit/VNZeroCaseView.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UiHarness.h"
#include "platform/ui/ViewTreeDump.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using vorn::test::LogCapture;
using vorn::test::pumpUntil;

namespace {

// Builds a button with the model's default flags, so it closes its alert unless a test changes
// that. The title goes through setTitle and may be stored in another case than given, while the
// accessibility title ends up in the identifier, as in "alert.notNow".
VNAlertViewButtonModelPtr button(const std::string& title, const std::string& accessibilityTitle, VNAlertActionBlock action = nullptr) {
    auto model = std::make_shared<VNAlertViewButtonModel>();
    model->setTitle(title);
    model->setAccessibilityTitle(accessibilityTitle);
    model->actionBlock = std::move(action);
    return model;
}

// The defaults give both a title and a main text, which is what the controller checks for, so
// tests built on this model log no broken rule by accident.
VNAlertViewModelPtr alertModel(const std::string& title = "Delete playlist", const std::string& text = "This cannot be undone.") {
    auto model = std::make_shared<VNAlertViewModel>();
    model->setAlertTitle(title);
    model->setMainText(text);
    return model;
}

}  // namespace

// --- Alert models ---

TEST(VNAlertModels, DefaultsTitleCaseAndTheIgnoredEmptySecondaryText) {
    auto model = std::make_shared<VNAlertViewModel>();
    EXPECT_EQ(model->bodyTextAlignment, TextAlignment::Center);
    EXPECT_EQ(model->style, VNAlertViewStyle::VNAlertViewStyleDefault);
    EXPECT_EQ(model->buttonLayout, VNAlertViewButtonLayout::VNAlertViewButtonLayoutHorizontal);
    EXPECT_TRUE(model->buttonModels().empty());
    EXPECT_FALSE(model->preventsDismissal);

    // Blank text is dropped by the setter instead of being stored as an empty value.
    model->setSecondaryText("   ");
    EXPECT_FALSE(model->secondaryText()) << "a new model keeps none";
    model->setSecondaryText("Details");
    // Neither blanks nor an absent value clears an earlier text: "Details" survives both calls.
    // Code that wants an alert without secondary text has to start from a new model.
    model->setSecondaryText("  ");
    model->setSecondaryText(std::nullopt);
    EXPECT_EQ(model->secondaryText(), "Details");

    // Each word gets one capital and the rest is lowered, so "OK" is stored as "Ok". Later checks
    // look for the stored form, not the one passed in.
    for (auto [given, stored] : {std::pair{"Not now", "Not Now"}, std::pair{"OK", "Ok"}, std::pair{"Remind me later", "Remind Me Later"}}) {
        auto b = button(given, "x");
        EXPECT_EQ(b->title(), stored) << given;
        EXPECT_TRUE(b->shouldDismissAlert);
        EXPECT_TRUE(b->shouldShowBorder);
    }
}

TEST(VNAlertModels, TheControllerAppendsButtonsInOrderAndLogsBrokenRules) {
    auto model = alertModel();
    model->addButtonViewModel(button("First", "first"));
    // The controller adds its buttons to the model it is given, after those already there. One
    // existing button plus three gives four, with "First" at index 0, "A" at 1 and "C" at 3.
    VNAlertViewController controller(model, {button("a", "a"), button("b", "b"), button("c", "c")});
    ASSERT_EQ(model->buttonModels().size(), 4u);
    EXPECT_EQ(model->buttonModels()[1]->title(), "A");
    EXPECT_EQ(model->buttonModels()[3]->title(), "C");

    LogCapture capture;
    auto broken = std::make_shared<VNAlertViewModel>();
    // This model breaks two rules at once: it has no title, and it has both a formatted and a
    // plain body. Each is logged once and the controller is still built.
    broken->setAttributedText(platform::ui::AttributedString{"formatted", {}});
    broken->setMainText("plain");
    VNAlertViewController checked(broken);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: viewModel.alertTitle"), 1u);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: viewModel.mainText == nil"), 1u);
    EXPECT_EQ(checked.viewModel(), broken) << "kept as it is";
    VNAlertViewController empty(std::make_shared<VNAlertViewModel>());
    // The closing quote in the pattern matters: it tells the missing-body message apart from the
    // "viewModel.mainText == nil" one logged above, so the count stays at 1.
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: viewModel.mainText'"), 1u);
}

// --- Alert view ---

TEST(VNAlertView, ButtonsRunTheirActionTheCloseButtonTheCancelHandlerOnce) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    int cancels = 0;
    std::vector<std::string> actions;
    auto model = alertModel();
    model->cancelBlock = [&] { ++cancels; };
    VNAlertViewController controller(
        model, {button("Not now", "notNow", [&](const auto&, const auto& tapped) { actions.push_back(*tapped->currentTitle()); }),
                button("OK", "ok")});
    auto alert = controller.showAlertInView(screen);
    ui.settle();
    EXPECT_EQ(alert->accessibilityIdentifier(), "alert");
    EXPECT_EQ(alert->closeButton->accessibilityIdentifier(), "alert.close");
    // The identifier is "alert." followed by the button's accessibility title, so it does not
    // depend on the visible title or its casing.
    auto notNow = ui.findByAccessibilityId("alert.notNow");
    ASSERT_TRUE(notNow);

    // Two buttons across: equally wide, 30 points apart.
    auto first = alert->buttons()[0]->frame();
    auto second = alert->buttons()[1]->frame();
    EXPECT_DOUBLE_EQ(first.size.width, second.size.width);
    EXPECT_DOUBLE_EQ(second.origin.x - first.maxX(), 30);
    // A long button title shrinks down to 0.7 of its size; a long alert title is cut at its end.
    for (const auto& made : alert->buttons()) {
        EXPECT_TRUE(made->titleLabel()->adjustsFontSizeToFitWidth());
        EXPECT_DOUBLE_EQ(made->titleLabel()->minimumScaleFactor(), 0.7);
        EXPECT_EQ(made->titleLabel()->lineBreakMode(), platform::ui::LineBreakMode::ByTruncatingTail);
    }

    std::string dump = ui.dumpText();
    for (const char* shown : {"text=\"Delete playlist\"", "text=\"This cannot be undone.\"", "id=alert.close", "text=\"Not Now\"",
                              "id=alert.ok", "text=\"Ok\""}) {
        EXPECT_NE(dump.find(shown), std::string::npos) << shown << "\n" << dump;
    }

    // The tap is expected to return the button itself, which shows that the touch reached it and
    // not another view.
    EXPECT_EQ(ui.touches().tap(notNow), notNow);
    ui.settle();
    EXPECT_EQ(actions, std::vector<std::string>{"Not Now"});
    EXPECT_EQ(cancels, 0) << "a button closes without the cancel handler";
    EXPECT_TRUE(screen->subviews().empty());

    // The same controller can show its alert again after a dismissal. The cancel count is still 0
    // here, so the close button alone accounts for the 1 below.
    auto again = controller.showAlertInView(screen);
    ui.settle();
    ui.touches().tap(again->closeButton);
    ui.settle();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(screen->subviews().empty());

    // The dimmed background fires the dismiss handler, which is the cancel handler.
    controller.showAlertInView(screen);
    ui.settle();
    // The point lies in the margin outside the card, so the touch goes to the dimmed background
    // and not to the alert.
    ui.touches().tapAt({5, 5});
    ui.settle();
    EXPECT_EQ(cancels, 2);
}

TEST(VNAlertView, PreventedDismissalHasNoCloseButtonAndIgnoresTheBackground) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    int cancels = 0;
    auto model = alertModel();
    model->preventsDismissal = true;
    model->cancelBlock = [&] { ++cancels; };
    auto learnMore = button("Learn more", "learnMore");
    // Without this the tap on the button would close the alert, and the check that it is still on
    // screen would say nothing about the background tap.
    learnMore->shouldDismissAlert = false;
    VNAlertViewController controller(model, learnMore);
    auto alert = controller.showAlertInView(screen);
    ui.settle();
    EXPECT_TRUE(alert->closeButton->isHidden());
    ui.touches().tapAt({5, 5});
    ui.touches().tap(alert->buttons()[0]);
    ui.settle();
    EXPECT_EQ(cancels, 0);
    // An overlay that is being shown carries a dismiss block and loses it once dismissal starts.
    // The toast fixture relies on the same sign.
    EXPECT_TRUE(vn_hasOverlayDismissBlock(*alert)) << "still on screen";
    // One button across: centred, at least 30 points from the edges.
    auto frame = alert->buttons()[0]->frame();
    double containerWidth = alert->buttonContainerView->frame().size.width;
    EXPECT_NEAR(frame.midX(), containerWidth / 2, 0.5);
    EXPECT_GE(frame.origin.x, 30);
}

TEST(VNAlertView, TextInputEnablesTheButtonsAndTheActionReadsTheText) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    std::optional<std::string> read;
    auto model = alertModel("New playlist", "Name it");
    model->style = VNAlertViewStyle::VNAlertViewStylePlainTextInput;
    VNAlertViewController controller(model, button("Save", "save", [&](const auto& view, const auto&) { read = view->inputText(); }));
    auto alert = controller.showAlertInView(screen);
    // Checked before settling: with an empty field the button is disabled from the moment the
    // alert is shown, not only after the first edit.
    ASSERT_FALSE(alert->buttons()[0]->isEnabled());
    ui.settle();
    EXPECT_TRUE(alert->textField->isFirstResponder()) << "the keyboard rises once the card has arrived";
    EXPECT_FALSE(alert->textField->isSecureTextEntry());

    // Sets the text and then sends the editing event by hand, as typing would, because the
    // button's state is refreshed in answer to that event. Returns whether the button is enabled
    // afterwards.
    auto type = [&](const std::string& text) {
        alert->textField->setText(text);
        alert->textField->sendActionsForControlEvents(ControlEventEditingChanged);
        return alert->buttons()[0]->isEnabled();
    };
    EXPECT_TRUE(type("a"));
    EXPECT_FALSE(type(""));
    // Blanks count as no input for enabling the button, although the text handed to the action
    // keeps its outer spaces.
    EXPECT_FALSE(type("   "));
    EXPECT_TRUE(type(" Road trip "));
    ui.touches().tap(alert->buttons()[0]);
    EXPECT_EQ(read, " Road trip ") << "as typed, not trimmed";

    auto secure = alertModel("Password", "Enter it");
    secure->style = VNAlertViewStyle::VNAlertViewStyleSecureTextInput;
    // The controller is a temporary that is gone at the end of this statement, so everything
    // checked below has to work on the alert view alone.
    auto secureAlert = VNAlertViewController(secure).showAlertInView(screen);
    EXPECT_TRUE(secureAlert->textField->isSecureTextEntry());
    ui.settle();

    KeyboardSimulator::show(216);
    EXPECT_EQ(secureAlert->scrollView->scrollIndicatorFlashCount(), 1u) << "a body under the keyboard shows it scrolls";
    KeyboardSimulator::hide();
}

TEST(VNAlertView, AbsentSecondaryTextAndTextFieldLeaveTheCardAndItsHeight) {
    auto plain = alertModel();
    auto withSecondary = alertModel();
    withSecondary->setSecondaryText("Details");
    // The comma expression registers the nib before it is loaded. The later loads in this test
    // rely on that registration and do not repeat it.
    auto plainView = std::dynamic_pointer_cast<VNAlertView>((VNRegisterAlertViewNib(), vn_viewFromNib<VNAlertView>()));
    auto fullView = std::dynamic_pointer_cast<VNAlertView>(vn_viewFromNib<VNAlertView>());
    plainView->setViewModel(plain);
    fullView->setViewModel(withSecondary);
    // Absent parts are taken out of the view tree and not just hidden, so they cannot add to the
    // card's height.
    EXPECT_FALSE(plainView->secondaryTextLabel->superview());
    EXPECT_FALSE(plainView->textField->superview());
    EXPECT_FALSE(plainView->mainTextLabelTopConstraint->isActive());
    EXPECT_TRUE(fullView->secondaryTextLabel->superview());
    EXPECT_EQ(fullView->secondaryTextLabel->text(), "Details");
    double secondaryHeight = fullView->secondaryTextLabel->intrinsicContentSize().height;
    EXPECT_GT(secondaryHeight, 0);
    // The two models differ only in "Details", so the heights must differ by exactly that label's
    // own height, with no extra spacing left behind for the absent one.
    EXPECT_DOUBLE_EQ(fullView->intrinsicContentSize().height - plainView->intrinsicContentSize().height, secondaryHeight);
    EXPECT_EQ(plainView->intrinsicContentSize().width, -1);

    LogCapture capture;
    // Asking for input on an alert without a text field returns nothing and logs the broken rule
    // once.
    EXPECT_FALSE(plainView->inputText());
    EXPECT_EQ(capture.count("self.style == VNAlertViewStylePlainTextInput || self.style == VNAlertViewStyleSecureTextInput"), 1u);

    // A formatted body is shown as it is, in place of the main text.
    auto formatted = std::make_shared<VNAlertViewModel>();
    formatted->setAlertTitle("Tip");
    // The pair of tildes marks the highlighted word and is removed: "Tap ~Play~ now" shows as "Tap
    // Play now", and the attributes leave a single run.
    formatted->setAttributedText(VNAttributedStringWithTildeHighlights("Tap ~Play~ now", {{"bold", platform::foundation::Value(true)}}));
    auto formattedView = std::dynamic_pointer_cast<VNAlertView>(vn_viewFromNib<VNAlertView>());
    formattedView->setViewModel(formatted);
    EXPECT_EQ(formattedView->mainTextLabel->text(), "Tap Play now");
    ASSERT_TRUE(formattedView->mainTextLabel->attributedText());
    EXPECT_EQ(formattedView->mainTextLabel->attributedText()->runs.size(), 1u);
}

TEST(VNAlertView, ThreeStackedButtonsAre15ApartAndTheButtonAreaGrows) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto model = alertModel();
    model->buttonLayout = VNAlertViewButtonLayout::VNAlertViewButtonLayoutVertical;
    VNAlertViewController controller(model, {button("One", "one"), button("Two", "two"), button("Three", "three")});
    auto alert = controller.showAlertInView(screen);
    ui.settle();
    // The fixed height of the bottom area has to be switched off for stacked buttons, or the area
    // could not grow with their number.
    EXPECT_FALSE(alert->bottomContainerViewHeightConstraint->isActive());
    const auto& buttons = alert->buttons();
    for (size_t i = 1; i < buttons.size(); ++i) {
        EXPECT_DOUBLE_EQ(buttons[i]->frame().origin.y - buttons[i - 1]->frame().maxY(), 15);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().size.height, buttons[0]->frame().size.height);
    }
    // Three buttons of 44 points and two gaps of 15 make 132 + 30 = 162. With the last button
    // ending at the area's lower edge, no space is left over.
    EXPECT_DOUBLE_EQ(alert->buttonContainerView->frame().size.height, 3 * 44 + 2 * 15);
    EXPECT_DOUBLE_EQ(buttons.back()->frame().maxY(), alert->buttonContainerView->bounds().maxY());
}

TEST(VNAlertView, ALongBodyWrapsAtTheCardsWidthAndTheCardHoldsIt) {
    std::string body, details;
    for (int i = 0; i < 40; ++i) body += "word ";
    for (int i = 0; i < 25; ++i) details += "more ";
    // Each width gets its own harness and screen, so nothing laid out for 375 points carries over
    // to 320.
    for (double screenWidth : {375.0, 320.0}) {
        UiHarness ui;
        auto screen = ui.addView(RectMake(0, 0, screenWidth, 667));
        auto model = alertModel("Playback failed", body);
        model->setSecondaryText(details);
        VNAlertViewController controller(model, button("OK", "ok"));
        auto alert = controller.showAlertInView(screen);
        ui.settle();
        // Leaves 305 points for the text on the 375 point screen and 250 on the 320 point one.
        double textWidth = screenWidth - 40 - 30;
        for (const auto& [label, text] : {std::pair{alert->mainTextLabel, body}, std::pair{alert->secondaryTextLabel, details}}) {
            EXPECT_DOUBLE_EQ(label->frame().size.width, textWidth);
            // The loops above leave a space at the end of each text, so the expected height is
            // measured on the trimmed string, at the same font and width as the label.
            double wrapped = vn_heightForFontAvailableWidth(VNKTrimmedString(text), label->font(), textWidth);
            // Makes sure the text really needs more than two lines. With a single line the height
            // check below would pass even if wrapping did not work.
            EXPECT_GT(wrapped, 2 * label->font()->lineHeight());
            EXPECT_DOUBLE_EQ(label->frame().size.height, wrapped) << "at " << screenWidth;
        }
        // The card must get exactly the height it asks for, so the wrapped labels have to be
        // counted in its intrinsic size at the width they are finally given.
        EXPECT_DOUBLE_EQ(alert->frame().size.height, alert->intrinsicContentSize().height) << "at " << screenWidth;
        EXPECT_LE(alert->buttonContainerView->frame().maxY(), alert->bounds().size.height) << "at " << screenWidth;
    }
}

TEST(VNAlertView, ABodyTallerThanTheScreenScrollsAndTheButtonsStayOnScreen) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 667, 375));
    std::string body;
    for (int i = 0; i < 300; ++i) body += "word ";
    auto model = alertModel("Playback failed", body);
    model->preventsDismissal = true;
    VNAlertViewController controller(model, button("OK", "ok"));
    auto alert = controller.showAlertInView(screen);
    ui.settle();
    // Confirms the premise: the card would like to be taller than the 375 point screen, so the
    // limits below are really put to use.
    EXPECT_GT(alert->intrinsicContentSize().height, 375);
    // The limits apply to the alert's superview, which is the card on screen. It has to stay
    // between 20 and 355 points, so it can be at most 335 high.
    Rect card = alert->superview()->frame();
    EXPECT_GE(card.origin.y, 20);
    EXPECT_LE(card.maxY(), 375 - 20);
    // The body scrolls inside what is left; the only way out stays reachable.
    EXPECT_LE(alert->buttonContainerView->frame().maxY(), alert->bounds().size.height);
    // A visible area smaller than its content is what makes the body scroll. The content height
    // must follow the content view, or the end of the text could not be reached.
    EXPECT_LT(alert->scrollView->frame().size.height, alert->scrollView->contentSize().height);
    EXPECT_DOUBLE_EQ(alert->scrollView->contentSize().height, alert->scrollViewContentView->frame().size.height);
    auto ok = ui.findByAccessibilityId("alert.ok");
    ASSERT_TRUE(ok);
    // Taps the button for real, since a frame inside the card does not prove that a touch gets to
    // it.
    EXPECT_EQ(ui.touches().tap(ok), ok);
    ui.settle();
    EXPECT_TRUE(screen->subviews().empty());
}

// --- Toast view ---

TEST(VNToastNotificationView, StylesColourTheBannerAndTheMessageSits15PointsIn) {
    // Style 0 is the light banner with primary text, style 1 the accent banner with
    // elevated-background text. The view is read only after the set-up call.
    for (auto [style, background, text] : {std::tuple{int64_t(0), VNColorBorderLight(), VNColorTextPrimary()},
                                           std::tuple{int64_t(1), VNColorAccent(), VNColorBackgroundElevated()}}) {
        VNToastNotificationViewController controller("Cleared Play Queue", style);
        controller.setUpToastNotificationView();
        auto toast = controller.toastNotificationView();
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->backgroundColor(), background);
        EXPECT_EQ(toast->messageLabel->textColor(), text);
        EXPECT_EQ(toast->messageLabel->text(), "Cleared Play Queue");
        for (const auto& constraint : toast->horizontalLabelConstraints) EXPECT_EQ(constraint->constant, 15);
        for (const auto& constraint : toast->verticalLabelConstraints) EXPECT_EQ(constraint->constant, 15);
    }
    // A style outside 0 and 1 gives no background colour instead of falling back to one of the
    // two.
    EXPECT_FALSE(VNToastNotificationViewModel(2).backgroundColor());

    auto coded = vn::make<VNToastNotificationView>();
    coded->setFrame(RectMake(0, 0, 375, 50));
    coded->layoutIfNeeded();
    // Insets of 15 on each side leave 375 - 30 = 345 by 50 - 30 = 20 points for the label.
    EXPECT_EQ(coded->messageLabel->frame(), RectMake(15, 15, 345, 20));
    EXPECT_EQ(coded->messageLabel->numberOfLines(), 0);

    LogCapture capture;
    // An absent text is logged, but the controller is still constructed.
    VNToastNotificationViewController absent(std::nullopt, 1);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: text"), 1u);
}

TEST(VNToastNotificationView, ALongMessageWrapsAndTheBannerGrows) {
    auto toast = vn::make<VNToastNotificationView>();
    toast->messageLabel->setText("One short line");
    toast->setFrame(RectMake(0, 0, 375, 0));
    double oneLine = toast->intrinsicContentSize().height;
    toast->messageLabel->setText(std::string(3 * 60, 'w'));
    // The banner is its text plus 15 points above and below, so twice the one-line height minus 30
    // is two lines plus one pair of insets. Being taller than that means at least three lines,
    // even though the 180 letters have no space to break at.
    EXPECT_GT(toast->intrinsicContentSize().height, 2 * oneLine - 30);
}

// --- Toast manager ---

struct ToastManager : ::testing::Test {
    ScopedFeatureAssistantProvider features;
    UiHarness ui;
    ViewPtr screen = ui.addView(RectMake(0, 0, 375, 667));
    std::shared_ptr<VNToastNotificationManager> manager = VNToastNotificationManager::create();

    // The text of the toast on screen (arrived or arriving), if any.
    std::optional<std::string> onScreen(ViewPtr covered = nullptr) {
        // Toasts sit two levels down, each inside a container on the covered view. A toast without
        // a dismiss block is already leaving and is skipped, so the result is nothing while one
        // slides out. A null argument means the fixture's own screen.
        for (const auto& container : (covered ? covered : screen)->subviews()) {
            for (const auto& view : container->subviews()) {
                auto toast = std::dynamic_pointer_cast<VNToastNotificationView>(view);
                if (toast && vn_hasOverlayDismissBlock(*toast)) return toast->messageLabel->text();
            }
        }
        return std::nullopt;
    }
    // Runs the rest of a normal toast's 4 seconds, its dismissal and the next entry's arrival.
    void runNormalToastOut(double remaining = VNToastNotificationNormalDuration + 0.01) {
        ui.settle();
        ui.advance(remaining);
        auto controller = manager->toastNotificationViewController();
        ASSERT_TRUE(controller);
        auto view = controller->toastNotificationView();
        ASSERT_TRUE(pumpUntil([&] { return !vn_hasOverlayDismissBlock(*view); }));
        ui.settle();
    }
    // Waits until the toast is gone. Tests that need to act while it is still leaving tap through
    // the harness directly.
    void tap(const std::shared_ptr<VNToastNotificationViewController>& controller) {
        ui.touches().tap(controller->toastNotificationView());
        ui.settle();
    }
};

TEST_F(ToastManager, NormalToastsShowInOrderEachForFourSecondsAfterArriving) {
    std::vector<std::string> completed;
    for (const char* text : {"one", "two", "three"}) {
        manager->showWithTextInViewCompletion(text, screen, [&completed, text] { completed.push_back(text); });
    }
    // The toast being shown stays in the queue until it is done, so all three are counted here.
    EXPECT_EQ(manager->toastQueue().size(), 3u);
    ui.settle();
    std::string dump = ui.dumpText();
    EXPECT_NE(dump.find("VNToastNotificationView"), std::string::npos) << dump;
    EXPECT_NE(dump.find("text=\"one\""), std::string::npos) << dump;
    for (const char* text : {"one", "two", "three"}) {
        ui.settle();
        EXPECT_EQ(onScreen(), text);
        // With a duration of four seconds the toast is checked at 3.98, and the further 0.03
        // passed to the helper takes it to 4.01, just over its limit.
        ui.advance(VNToastNotificationNormalDuration - 0.02);
        EXPECT_EQ(onScreen(), text) << "still up just before its four seconds";
        runNormalToastOut(0.03);
    }
    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(manager->toastQueue().empty());
    EXPECT_FALSE(onScreen());
}

TEST_F(ToastManager, ANormalToastDisplacesAStickyOneWhichComesBackWithItsIdentifier) {
    int stickyCompletions = 0;
    auto id = manager->showStickyWithTextStyleInViewCompletion("Update available", 0, screen, [&] { ++stickyCompletions; });
    ui.settle();
    EXPECT_EQ(onScreen(), "Update available");
    // The sticky toast is taken off at once and returned to its own queue under the same
    // identifier, so an owner holding that identifier can still dismiss it later.
    manager->showWithTextInView("Sync started", screen);
    ui.settle();
    EXPECT_EQ(onScreen(), "Sync started");
    EXPECT_EQ(stickyCompletions, 0) << "taken off without its completion";
    ASSERT_EQ(manager->stickyToastQueue().size(), 1u);
    EXPECT_EQ(manager->stickyToastQueue().front()->identifier(), id);
    // Being displaced by a normal toast is not the same as being held back: this flag stays off,
    // which is why the sticky toast returns by itself.
    EXPECT_FALSE(manager->stickyToastsHidden());

    runNormalToastOut();
    EXPECT_EQ(onScreen(), "Update available");
    EXPECT_EQ(manager->stickyToastQueue().front()->identifier(), id);
    tap(manager->stickyToastNotificationViewController());
    EXPECT_EQ(stickyCompletions, 1) << "a tap runs the completion";
    EXPECT_TRUE(manager->stickyToastQueue().empty());
}

TEST_F(ToastManager, AStickyToastWaitsForTheNormalQueueAndForRelease) {
    manager->showWithTextInView("Normal", screen);
    manager->showStickyWithTextStyleInViewCompletion("Sticky", 0, screen, nullptr);
    ui.settle();
    EXPECT_EQ(onScreen(), "Normal");
    runNormalToastOut();
    EXPECT_EQ(onScreen(), "Sticky");
    tap(manager->stickyToastNotificationViewController());

    // From here new sticky toasts are only queued. The end of a normal toast, which otherwise
    // brings the next sticky one up, must respect this hold until it is released explicitly.
    manager->hideStickyToasts();
    manager->showStickyWithTextStyleInViewCompletion("Held", 0, screen, nullptr);
    ui.settle();
    EXPECT_FALSE(onScreen());
    manager->showWithTextInView("Meanwhile", screen);
    runNormalToastOut();
    EXPECT_FALSE(onScreen()) << "normal toasts do not release held sticky toasts";
    EXPECT_TRUE(manager->stickyToastsHidden());
    manager->showStickyToasts();
    ui.settle();
    EXPECT_EQ(onScreen(), "Held");
}

TEST_F(ToastManager, DismissingTheShownStickyByIdShowsTheNextWhichStaysQueued) {
    int completions = 0;
    auto first = manager->showStickyWithTextStyleInViewCompletion("First", 0, screen, [&] { ++completions; });
    auto second = manager->showStickyWithTextStyleInViewCompletion("Second", 1, screen, [&] { ++completions; });
    ui.settle();
    EXPECT_EQ(onScreen(), "First");

    // An unknown identifier and an absent one both leave the queue and the screen untouched.
    manager->dismissStickyToastWithIdentifier("no-such-identifier");
    manager->dismissStickyToastWithIdentifier(std::nullopt);
    EXPECT_EQ(manager->stickyToastQueue().size(), 2u);
    EXPECT_EQ(onScreen(), "First");

    // The shown toast is also the first in the queue. Its removal must take out that one entry
    // only, and dismissal by identifier does not run the completion.
    manager->dismissStickyToastWithIdentifier(first);
    ui.settle();
    EXPECT_EQ(onScreen(), "Second");
    ASSERT_EQ(manager->stickyToastQueue().size(), 1u) << "the post-dismiss step of the first left the second queued";
    EXPECT_EQ(manager->stickyToastQueue().front()->identifier(), second);
    EXPECT_EQ(completions, 0);

    // Dismissed by id while queued behind another: removed without its completion.
    auto third = manager->showStickyWithTextStyleInViewCompletion("Third", 0, screen, [&] { ++completions; });
    // A toast that is merely queued has nothing to animate, so it is gone at once and the count is
    // checked without settling.
    manager->dismissStickyToastWithIdentifier(third);
    EXPECT_EQ(manager->stickyToastQueue().size(), 1u);
    manager->dismissStickyToastWithIdentifier(second);
    ui.settle();
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(manager->stickyToastQueue().empty());
    EXPECT_EQ(completions, 0);
}

TEST_F(ToastManager, DismissingAHeldBackStickyByIdRemovesItForGood) {
    auto id = manager->showStickyWithTextStyleInViewCompletion("Held", 0, screen, nullptr);
    ui.settle();
    manager->hideStickyToasts();  // queued twice until its dismissal ends
    // Both entries have to go. If one were left, releasing the sticky toasts below would bring the
    // dismissed toast back.
    manager->dismissStickyToastWithIdentifier(id);
    ui.settle();
    manager->showStickyToasts();
    ui.settle();
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(manager->stickyToastQueue().empty());
}

TEST_F(ToastManager, ASecondDismissalOfALeavingStickyNeverDropsTheNextQueuedOne) {
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> firstDismissal;
        // A tap runs the completion, a dismissal by the owner does not, so the rows expect 1 and
        // 0.
        int completions;
    };
    const std::vector<Case> table = {
        {"tapped, then dismissed by its owner as it leaves",
         [&](const std::string&) { ui.touches().tap(manager->stickyToastNotificationViewController()->toastNotificationView()); }, 1},
        {"dismissed by its owner twice", [&](const std::string& id) { manager->dismissStickyToastWithIdentifier(id); }, 0},
    };
    // The rows share one manager, so each has to end with an empty queue, or the next would not
    // start with "First" on screen.
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        int completions = 0;
        auto first = manager->showStickyWithTextStyleInViewCompletion("First", 0, screen, [&] { ++completions; });
        auto second = manager->showStickyWithTextStyleInViewCompletion("Second", 0, screen, nullptr);
        ui.settle();
        ASSERT_EQ(onScreen(), "First");
        c.firstDismissal(first);
        // No settling before this call: the first dismissal is still running, so its entry may be
        // removed only once. Removing the front of the queue a second time would take "Second"
        // with it.
        manager->dismissStickyToastWithIdentifier(first);  // while the first is still leaving
        ui.settle();
        EXPECT_EQ(onScreen(), "Second");
        ASSERT_EQ(manager->stickyToastQueue().size(), 1u) << "the first went once and took nothing with it";
        EXPECT_EQ(manager->stickyToastQueue().front()->identifier(), second);
        EXPECT_EQ(completions, c.completions);
        manager->dismissStickyToastWithIdentifier(second);
        ui.settle();
        EXPECT_TRUE(manager->stickyToastQueue().empty());
    }
}

TEST_F(ToastManager, ATappedStickyToastStaysGoneWhenHeldBackAsItLeaves) {
    struct Case {
        const char* what;
        std::function<void()> holdBack;
        // Tells whether the row puts a normal toast up, whose time has to run out before a sticky
        // toast could return.
        bool normalToastShows;
    };
    const std::vector<Case> table = {
        {"a normal toast arrives", [&] { manager->showWithTextInView("Sync started", screen); }, true},
        {"the player holds sticky toasts back and releases them",
         [&] {
             manager->hideStickyToasts();
             manager->showStickyToasts();
         },
         false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        int completions = 0;
        manager->showStickyWithTextStyleInViewCompletion("Update available", 0, screen, [&] { ++completions; });
        ui.settle();
        ASSERT_EQ(onScreen(), "Update available");
        // Uses the harness directly because the fixture's tap would settle, and the toast would be
        // gone before it could be held back.
        ui.touches().tap(manager->stickyToastNotificationViewController()->toastNotificationView());
        c.holdBack();  // while the tapped toast is still leaving
        ui.settle();
        // A sticky toast comes back only after the normal queue is empty, so looking earlier would
        // miss a wrong return.
        if (c.normalToastShows) runNormalToastOut();
        ui.settle();
        EXPECT_FALSE(onScreen()) << "the tapped toast does not come back";
        EXPECT_TRUE(manager->stickyToastQueue().empty());
        EXPECT_EQ(completions, 1);
    }
}

TEST_F(ToastManager, EmptyTextsLogAndAreQueuedAnywayAndCannedTextsAreExact) {
    LogCapture capture;
    manager->showWithTextInView(std::nullopt, screen);
    manager->showWithTextInView("", screen);
    // A missing view breaks the same rule as a missing text, so the three calls give three log
    // entries. None of them is rejected.
    manager->showWithTextInView("Nowhere", nullptr);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: view && !VNKIsEmpty(text)"), 3u);
    EXPECT_EQ(manager->toastQueue().size(), 3u);
    // Each queued entry gets its full turn, even those without a text or a view, and the queue
    // must be run empty before the canned texts are checked.
    for (int i = 0; i < 3; ++i) runNormalToastOut();
    EXPECT_TRUE(manager->toastQueue().empty());

    struct Case {
        std::function<void()> show;
        const char* text;
    };
    const std::vector<Case> table = {
        {[&] { manager->showForNewPhotoAlbumWithTitle("Trip"); }, "Saved as playlist"},
        {[&] { manager->showForMetadataWithTitlePlayingNext("Song", true); }, "Playing Next: Song"},
        {[&] { manager->showForAddingSyncItemWithTitle("Movie"); }, "Syncing Movie"},
        {[&] { manager->showForAddingFriend(); }, "Adding friend\u2026"},
        {[&] { manager->showForRecordingFailedWithTitle("News"); }, "Recording failed: News"},
    };
    for (const auto& entry : table) {
        entry.show();
        ui.settle();
        // These calls take no view, so their toasts are looked for under the window and not on the
        // fixture's screen.
        EXPECT_EQ(onScreen(ui.window()), entry.text);
        // Clears the toast before the next row, which would otherwise wait in the queue behind it.
        runNormalToastOut();
    }
}

// --- Zero-case and loading views ---

TEST(VNZeroCaseView, CannedTextsAndTheHintBox30PointsUnderTheMessage) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto filters = VNZeroCaseView::showFilterResultsZeroCaseOnViewWithFilterTitle(screen, "Genre");
    ASSERT_TRUE(filters);
    EXPECT_EQ(filters->superview(), screen);
    EXPECT_EQ(filters->frame(), screen->bounds());
    EXPECT_EQ(filters->zeroCaseText(), "No filters were found for Genre");
    // The parts of this view are held by weak references and are locked at each use. Without a
    // hint the box is hidden.
    EXPECT_TRUE(filters->hintContainer.lock()->isHidden());
    EXPECT_EQ(filters->backgroundColor(), VNColorBackground());

    EXPECT_TRUE(VNZeroCaseView::showSortsZeroCaseOnView(screen)->hintContainer.lock()->isHidden());

    auto sync = VNZeroCaseView::showSyncNoItemsZeroCaseOnView(screen);
    // Lets layout run before the frames are compared. Texts and constraint constants can be read
    // without it.
    ui.pump();
    EXPECT_EQ(sync->zeroCaseText(), "No synced items");
    EXPECT_EQ(sync->hintText(), "You can sync an item from its detail screen");
    EXPECT_FALSE(sync->hintContainer.lock()->isHidden());
    EXPECT_EQ(sync->hintTopConstraint.lock()->constant, 30);
    EXPECT_DOUBLE_EQ(sync->hintContainer.lock()->frame().origin.y, sync->zeroCaseLabel.lock()->frame().maxY() + 30);
    EXPECT_EQ(sync->hintTitleLabel.lock()->text(), "HINT");
    EXPECT_EQ(sync->hintTitleLabel.lock()->textColor(), VNColorAccent());
    EXPECT_EQ(sync->zeroCaseLabel.lock()->textColor(), VNColorTextBody());

    // A blank hint counts as none: the box is hidden and its 30 point gap drops to 0, so no empty
    // space remains under the message.
    sync->setHintText("   ");
    EXPECT_TRUE(sync->hintContainer.lock()->isHidden());
    EXPECT_EQ(sync->hintTopConstraint.lock()->constant, 0);

    // Pinned to the screen's edges: a screen sized after it showed its empty state (its
    // navigation stack, a rotation) is still covered, with the message laid out again.
    screen->setFrame(RectMake(0, 0, 667, 375));
    ui.pump();
    EXPECT_EQ(sync->frame(), screen->bounds());
    // The message keeps 40 points less than the screen, so turning it to 667 widens the label to
    // 627.
    EXPECT_DOUBLE_EQ(sync->zeroCaseLabel.lock()->frame().size.width, 667 - 40);
}

TEST(VNZeroCaseView, ALongHintWrapsInsideItsBoxAboveTheCaption) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 320, 568));
    auto wrongUser = VNZeroCaseView::showSyncWrongUserZeroCaseOnView(screen);
    ui.pump();
    auto hint = wrongUser->hintLabel.lock();
    auto caption = wrongUser->hintTitleLabel.lock();
    auto box = wrongUser->hintContainer.lock();
    // Measures the hint at the width the label really got, so the check holds whatever insets the
    // box uses.
    double wrapped = vn_heightForFontAvailableWidth(*wrongUser->hintText(), hint->font(), hint->frame().size.width);
    EXPECT_GT(wrapped, 30);
    EXPECT_DOUBLE_EQ(hint->frame().size.height, wrapped);
    // From top to bottom the order is hint, caption, lower edge of the box. A longer hint has to
    // push the caption down and not run under it.
    EXPECT_GE(caption->frame().origin.y, hint->frame().maxY());
    EXPECT_LE(caption->frame().maxY(), box->bounds().maxY());
}

TEST(VNZeroCaseView, TapsRunTheHandlerOnlyWhenOneIsSet) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto zeroCase = VNZeroCaseView::showFriendsZeroCaseOnView(screen);
    EXPECT_EQ(zeroCase->zeroCaseText(), "You haven't added any friends yet");
    ui.pump();
    EXPECT_TRUE(ui.touches().tap(zeroCase)) << "a tap without a handler is simply ignored";
    int taps = 0;
    zeroCase->tapHandler = [&] { ++taps; };
    // The touch lands near the corner, away from the message, so the whole view answers to taps
    // and not only its label.
    ui.touches().tapAt({20, 20});
    EXPECT_EQ(taps, 1);
}

TEST(VNTranslucentLoadingView, TheDarkLayerLetsAFifthThroughAndTheSpinnerTurns) {
    // The nibs have to be registered before the view is created from one.
    VNRegisterZeroCaseViewNibs();
    auto loading = VNNibView::createWithFrame<VNTranslucentLoadingView>(RectMake(0, 0, 375, 667));
    ASSERT_TRUE(loading);
    auto dimming = loading->transluscentView.lock();
    // The opacity is a float widened to double, which is not exactly 0.8, so the expected value
    // takes the same path for an exact comparison.
    EXPECT_EQ(dimming->alpha(), double(0.8f));
    EXPECT_EQ(dimming->backgroundColor(), VNColorBackground());
    EXPECT_TRUE(loading->activityIndicator.lock()->isAnimating());
    loading->setDetailText("Downloading");
    EXPECT_EQ(loading->detailText(), "Downloading");
    EXPECT_EQ(loading->detailedTextLabel.lock()->text(), "Downloading");
    EXPECT_EQ(loading->detailedTextLabel.lock()->textColor(), VNColorTextBody());

    // Laid over a part of a screen (a player's picture, a list): the layer covers that part
    // and the spinner sits in its middle with the text under it.
    loading->setFrame(RectMake(0, 0, 320, 180));
    // No harness runs here, so the new frame takes effect on the subviews only through this
    // explicit layout.
    loading->layoutIfNeeded();
    EXPECT_EQ(dimming->frame(), loading->bounds());
    auto spinner = loading->activityIndicator.lock()->frame();
    // The middle of a 320 by 180 area is at 160, 90. The text must not move the spinner off it,
    // but goes underneath, centred on the same line and within the right edge.
    EXPECT_DOUBLE_EQ(spinner.midX(), 160);
    EXPECT_DOUBLE_EQ(spinner.midY(), 90);
    auto label = loading->detailedTextLabel.lock()->frame();
    EXPECT_GE(label.origin.y, spinner.maxY());
    EXPECT_LE(label.maxX(), 320);
    EXPECT_DOUBLE_EQ(label.midX(), 160);
}
