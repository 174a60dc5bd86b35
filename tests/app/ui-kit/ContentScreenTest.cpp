/*
 * Drives content screens through their public calls and checks what reaches the view model on one
 * side and the delegate on the other. The stubs record calls as strings, so a test compares a
 * whole ordered sequence at once. Requests travel from screen to view model, modal events from
 * screen to delegate, and update notices from view model back to screen. Several tests let an
 * owner go out of scope first, because screen, model and container must not keep each other alive.
 * The last test shows a complete screen in a harness, compares its dumps and taps its button.
 */
#include "app/ui-kit/VNContentViewController.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

class RecordingViewModel : public VNViewModel {
    VN_CLASS(RecordingViewModel, VNViewModel)
    std::vector<std::string> calls;
    // Gates two requests in the screen: with false, both the update and the reload are held back,
    // while the load goes through either way.
    bool updatesOnReappear = false;
    std::optional<std::string> title() const override { return "Library"; }
    void loadContent() override { calls.push_back("load"); }
    void updateContent() override { calls.push_back("update"); }
    void reloadContent() override { calls.push_back("reload"); }
    bool shouldUpdateWhenViewReappears() const override { return updatesOnReappear; }
    // Lets a test body send the update notice itself, without going through a request from the
    // screen.
    void announce() { notifyDelegateOfUpdate(); }
};

// What a container offers the screens it holds.
class SearchPresenting {
public:
    virtual ~SearchPresenting() = default;
    virtual void presentSearchViewController() = 0;
};

// Implements the delegate interface and the search service in one object, so a service lookup that
// is passed on to the delegate can find the second interface there.
class Container : public VNContentViewControllerDelegate, public SearchPresenting {
public:
    std::vector<std::string> events;
    int searches = 0;
    VNContentViewController* screen = nullptr;
    void presentSearchViewController() override { ++searches; }
    void contentViewControllerModalStateWillBegin(VNContentViewController& s) override { record("will-begin", s); }
    void contentViewControllerModalStateDidBegin(VNContentViewController& s) override { record("did-begin", s); }
    void contentViewControllerModalStateWillEnd(VNContentViewController& s) override { record("will-end", s); }
    void contentViewControllerModalStateDidEnd(VNContentViewController& s) override { record("did-end", s); }

private:
    // Stores the flag as it stood during the callback, which makes the order of notice and flag
    // change visible. An entry "will-begin:no" means that the delegate was told while
    // isInModalState() was still false.
    void record(const std::string& what, VNContentViewController& s) { events.push_back(what + (s.isInModalState() ? ":yes" : ":no")); }
};

}  // namespace

TEST(VNContentViewController, AsksTheViewModelByTheLoadUpdateAndReloadRules) {
    for (bool reappear : {false, true}) {
        auto model = std::make_shared<RecordingViewModel>();
        model->updatesOnReappear = reappear;
        auto screen = VNContentViewController::createWithNibNameViewModel(std::nullopt, model);
        // The cast picks the screen's VNViewModelDelegate base, so that both sides compare as
        // pointers to the same subobject.
        EXPECT_EQ(model->delegate().get(), static_cast<VNViewModelDelegate*>(screen.get()))
            << "the screen is the delegate from creation on";
        EXPECT_EQ(screen->title(), "Library");
        screen->loadViewControllerData();
        screen->updateViewControllerData();
        screen->reloadViewControllerData();
        // With reappear false the same three calls leave just "load" in the list; with true they
        // leave all three, in call order.
        auto expected = reappear ? std::vector<std::string>{"load", "update", "reload"} : std::vector<std::string>{"load"};
        EXPECT_EQ(model->calls, expected) << "reappear " << reappear;
    }
    // The base view model has no title and does nothing.
    auto plain = VNContentViewController::createWithNibNameViewModel(std::nullopt, std::make_shared<VNViewModel>());
    EXPECT_EQ(plain->title(), std::nullopt);
    plain->reloadViewControllerData();
}

TEST(VNContentViewController, NilViewModelAndReleasedDelegatesAreQuietNoOps) {
    auto screen = VNContentViewController::createWithNibNameViewModel(std::nullopt, nullptr);
    screen->loadViewControllerData();
    screen->updateViewControllerData();
    EXPECT_EQ(screen->title(), std::nullopt);

    auto model = std::make_shared<RecordingViewModel>();
    {
        // This block holds the sole strong reference to the screen. If the view model's link back
        // to it were strong, delegate() would still return the screen after the block.
        auto owner = VNContentViewController::createWithNibNameViewModel(std::nullopt, model);
        auto container = std::make_shared<Container>();
        owner->setDelegate(container);
    }
    EXPECT_EQ(model->delegate(), nullptr);
    model->announce();  // nobody to tell

    auto orphan = VNContentViewController::createWithNibNameViewModel(std::nullopt, std::make_shared<RecordingViewModel>());
    {
        auto container = std::make_shared<Container>();
        orphan->setDelegate(container);
    }
    orphan->willBeginModalState();
    // The flag moves even though the container is gone: a missing delegate silences the notices
    // but does not stop the state change.
    EXPECT_TRUE(orphan->isInModalState());
    EXPECT_EQ(orphan->service<SearchPresenting>(), nullptr);
}

TEST(VNContentViewController, ModalBracketTellsTheDelegateBeforeTheFlagMovesAndDisappearingEndsIt) {
    auto screen = VNContentViewController::createWithNibNameViewModel(std::nullopt, std::make_shared<RecordingViewModel>());
    auto container = std::make_shared<Container>();
    screen->setDelegate(container);
    screen->willBeginModalState();
    screen->didBeginModalState();
    // Nothing here ends the modal state explicitly. The disappearance has to produce both the
    // will-end and the did-end notice, and the flag drops between the two.
    screen->notifyViewDidDisappear(false);
    EXPECT_FALSE(screen->isInModalState());
    EXPECT_EQ(container->events, (std::vector<std::string>{"will-begin:no", "did-begin:yes", "will-end:yes", "did-end:no"}));

    container->events.clear();
    screen->notifyViewDidDisappear(false);
    EXPECT_TRUE(container->events.empty()) << "no modal state, nothing to end";
    screen->willBeginModalState();
    // The first call already set the flag, yet the second is reported as well, which gives two
    // events. Callers must therefore pair their begin and end calls themselves.
    screen->willBeginModalState();
    EXPECT_EQ(container->events.size(), 2u) << "the calls do not check the flag";
}

TEST(VNContentViewController, ServicesItDoesNotOfferComeFromItsDelegate) {
    auto screen = VNContentViewController::createWithNibNameViewModel(std::nullopt, std::make_shared<RecordingViewModel>());
    EXPECT_FALSE(screen->respondsTo<SearchPresenting>());
    EXPECT_TRUE(screen->respondsTo<VNViewController>()) << "its own capabilities";
    auto container = std::make_shared<Container>();
    screen->setDelegate(container);
    // This has to be a fatal check, since the next statement dereferences the service pointer
    // without testing it.
    ASSERT_TRUE(screen->respondsTo<SearchPresenting>());
    screen->service<SearchPresenting>()->presentSearchViewController();
    EXPECT_EQ(container->searches, 1);
}

namespace {

// A small content screen: a title label and a play button bound to its view model.
class PlayViewModel : public VNViewModel {
    VN_CLASS(PlayViewModel, VNViewModel)
    int plays = 0;
    std::optional<std::string> title() const override { return "Now Showing"; }
    void play() {
        ++plays;
        notifyDelegateOfUpdate();
    }
};

class VNPlayScreen : public VNContentViewController {
    VN_CLASS(VNPlayScreen, VNContentViewController)
    using VNContentViewController::VNContentViewController;
    int updates = 0;

    // Builds the whole tree in code and hands it over with setView() as the last step. The heading
    // is added before the button, and the golden dumps below list them in that order.
    void loadView() override {
        auto root = std::make_shared<View>();
        auto heading = View::createWithFrame<Label>(RectMake(16, 40, 200, 24));
        heading->setAccessibilityIdentifier("play.title");
        heading->setText(title());
        auto button = View::createWithFrame<Button>(RectMake(16, 80, 120, 44));
        button->setAccessibilityIdentifier("play.button");
        button->setTitleForState("Play", ControlStateNormal);
        // The closure is stored in a button that the screen's view owns. A weak pointer keeps that
        // closure from extending the view model's life, and a tap after the model is gone does
        // nothing.
        std::weak_ptr<VNViewModel> model = viewModel();
        button->addActionForControlEvents(
            [model](Control&) {
                if (auto m = std::dynamic_pointer_cast<PlayViewModel>(model.lock())) m->play();
            },
            ControlEventTouchUpInside);
        root->addSubview(heading);
        root->addSubview(button);
        setView(root);
    }
    void viewModelDidUpdate(VNViewModel&) override { ++updates; }
};

}  // namespace

TEST(ContentScreen, DumpsToGoldenTextAndJsonAndItsButtonRunsItsAction) {
    UiHarness ui(Size{320, 568});
    auto model = std::make_shared<PlayViewModel>();
    auto screen = VNContentViewController::createWithNibNameViewModel<VNPlayScreen>(std::nullopt, model);
    ui.show(screen);

    // Frames are printed in window coordinates. The button's inner label is 38 by 20 and centred
    // in a button of 120 by 44 at (16,80), so x is 16 + (120 - 38) / 2 = 57 and y is 80 + (44 -
    // 20) / 2 = 92.
    EXPECT_EQ(ui.dumpText(),
              "Window (0,0,320,568)\n"
              "  View (0,0,320,568) controller=VNPlayScreen\n"
              "    Label (16,40,200,24) id=play.title text=\"Now Showing\"\n"
              "    Button (16,80,120,44) id=play.button text=\"Play\"\n"
              "      Label (57,92,38,20) text=\"Play\"\n");
    EXPECT_EQ(ui.dumpJSON(),
              R"({"windows":[{"class":"Window","frame":[0,0,320,568],"hidden":false,"alpha":1,"children":[)"
              R"({"class":"View","frame":[0,0,320,568],"hidden":false,"alpha":1,"controller":"VNPlayScreen","children":[)"
              R"({"class":"Label","frame":[16,40,200,24],"id":"play.title","text":"Now Showing","hidden":false,"alpha":1,"children":[]},)"
              R"({"class":"Button","frame":[16,80,120,44],"id":"play.button","text":"Play","hidden":false,"alpha":1,"children":[)"
              R"({"class":"Label","frame":[57,92,38,20],"text":"Play","hidden":false,"alpha":1,"children":[]}]}]}]}]})");

    auto button = ui.findByAccessibilityId("play.button");
    ASSERT_NE(button, nullptr);
    // tap() returns the view that took the touch. Comparing it with the button shows that the
    // inner label did not take the tap for itself.
    EXPECT_EQ(ui.touches().tap(button), button);
    EXPECT_EQ(model->plays, 1);
    EXPECT_EQ(screen->updates, 1) << "the view model told its screen";

    struct Case {
        const char* name;
        std::function<void(Button&)> change;
    };
    auto& b = static_cast<Button&>(*button);
    const std::vector<Case> blocked = {
        {"hidden", [](Button& v) { v.setHidden(true); }},
        {"alpha below 0.01", [](Button& v) { v.setAlpha(0.001); }},
        {"interaction off", [](Button& v) { v.setUserInteractionEnabled(false); }},
        {"disabled", [](Button& v) { v.setEnabled(false); }},
    };
    for (const auto& c : blocked) {
        // Undoes all four blockers before applying one, so a case cannot pass because of what the
        // previous case left behind.
        b.setHidden(false);
        b.setAlpha(1);
        b.setUserInteractionEnabled(true);
        b.setEnabled(true);
        c.change(b);
        ui.touches().tap(button);
        // The count stays at 1 from the successful tap above; a blocked tap that got through would
        // make it 2.
        EXPECT_EQ(model->plays, 1) << c.name;
    }
}
