// The app's window tree headless on the manual clock: screen capabilities and their lookups up
// the controller tree, the controller additions, the root and app controllers, the main stack,
// its menu button, the modal stacks and the tab bar.

#include "app/firstrun/VNFirstRunStorage.h"
#include "app/firstrun/VNTutorialViewManager.h"
#include "app/home/VNPlaceHolderViewController.h"
#include "app/player/VNPlayerStubs.h"
#include "app/shell/VNAppViewController.h"
#include "app/shell/VNHamburgerMenuBarButtonItem.h"
#include "app/shell/VNModalNavigationControllers.h"
#include "app/shell/VNNavigationController.h"
#include "app/shell/VNNavigationMenuPresenter.h"
#include "app/shell/VNRootViewController.h"
#include "app/shell/VNViewModelPresenter.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "platform/device/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NavigationBarTitle.h"
#include "platform/ui/RoutePicker.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {

// A screen with the capabilities that records what reaches it.
class TreeScreen : public ViewController, public VNViewController {
    VN_CLASS(TreeScreen, ViewController)
    explicit TreeScreen(std::string name = "", std::vector<std::string>* journal = nullptr) : name_(std::move(name)), journal_(journal) {}
    // Goes into the journal instead of a counter, so a test can compare where the view load falls
    // among the update notes.
    void viewDidLoad() override { note("load view"); }
    void loadViewControllerData() override {
        // Counted before the capability's own loading runs; the stack tests expect exactly one
        // load for a screen that was set or pushed.
        ++loads;
        VNViewController::loadViewControllerData();
    }
    void updateViewControllerData() override {
        // Noted before the base call, because the base passes the update on to the child screens.
        // With the two lines swapped, the children's notes would come before the container's.
        note("update");
        VNViewController::updateViewControllerData();
    }
    // Off unless a test sets it, so that several screens of this class can be stacked without the
    // stack dropping the later ones.
    bool preventsPushForIdenticalViewControllers() const override { return preventsIdentical; }
    // Says yes to whatever controller it is asked about. Whether a push is dropped is then decided
    // by preventsIdentical and by the stack's own comparison of classes, which is what the tests
    // want to see.
    bool isIdenticalToViewController(const ViewController&) const override { return true; }
    bool hasThemeMusic() const override { return themeMusic; }
    // A screen with its own manager ends the lookup here. Without one the base implementation goes
    // on up the controller tree.
    VNServicePtr toastNotificationManager() override { return ownToasts ? ownToasts : VNViewController::toastNotificationManager(); }
    bool preventsIdentical = false;
    bool themeMusic = false;
    int loads = 0;
    VNServicePtr ownToasts;

private:
    void note(const std::string& what) {
        // Screens made without a journal skip the note, so the overrides above work in tests that
        // pass none.
        if (journal_) journal_->push_back(name_ + ": " + what);
    }
    std::string name_;
    // Not owned. The vector has to outlive the screen, so a test declares it before the screens
    // that write to it.
    std::vector<std::string>* journal_;
};

// Behaves exactly like its base and differs in its registered class alone, which is enough to tell
// "same class" from "kind of the same class" in the identical-push rules.
class TreeScreenSubclass : public TreeScreen {
    VN_CLASS(TreeScreenSubclass, TreeScreen)
};

// A plain controller without the capabilities.
class PlainScreen : public ViewController {
    VN_CLASS(PlainScreen, ViewController)
};

// Stands in the app's theme music slot and counts the stops. Tests compare the count with an
// earlier reading, because setting up a stack may already have stopped the music.
class RecordingThemeMusic : public platform::runtime::Object, public VNThemeMusicStopping {
    VN_CLASS(RecordingThemeMusic, Object)
    void stopTheme() override { ++stops; }
    int stops = 0;
};

// A sync controller with nothing behind it: no synced content, an empty path and a null server.
// WindowTree hands it out unless realSyncControllers is set, for tests that care only about which
// controller a screen gets.
class FakeSyncController : public VNKSyncController {
public:
    bool hasContentFromLibrary(const VNKLibrary&) const override { return false; }
    std::string basePathForSyncedLibrary(const VNKLibrary&) const override { return {}; }
    std::shared_ptr<VNKLocalServer> localServer() const override { return nullptr; }
};

// A content source whose name and type are fixed by the test. The name comes back in the
// placeholder texts, so "Alpha" gives "Connecting to Alpha".
class NamedSource : public VNKServerContentSource {
    VN_CLASS(NamedSource, VNKServerContentSource)
    NamedSource(std::string name, int64_t type) : VNKServerContentSource({}), name_(std::move(name)), type_(type) {}
    std::optional<std::string> name() const override { return name_; }
    int64_t type() const override { return type_; }

private:
    std::string name_;
    int64_t type_;
};

// Creates an object in two steps, as the platform's objects expect. A constructor runs before any
// shared_ptr owns the object; init() runs after that, so it can already hand out references to
// itself.
template <class T, class... Args>
std::shared_ptr<T> made(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    // The result of init() is not looked at; the caller gets the object that was constructed.
    object->init();
    return object;
}

// Switches the idiom of the process-wide current device for one scope. The destructor sets Phone
// and not the value found before, so two of these must not be nested. Declared ahead of the
// harness and the tree, it outlives them and they are torn down under the same idiom.
struct Idiom {
    explicit Idiom(platform::device::UserInterfaceIdiom idiom) { platform::device::Device::currentDevice()->setUserInterfaceIdiom(idiom); }
    ~Idiom() { platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone); }
};

// The app's tree as the assembly builds it, over app-wide services the test holds.
struct WindowTree {
    // The kit's objects post their notices through it, as the launched app's do.
    ScopedFeatureAssistantProvider assistants;
    std::shared_ptr<RecordingThemeMusic> themeMusic = made<RecordingThemeMusic>();
    // A bare object is enough here and for the toasts: the tests only compare which object a
    // lookup returns and call nothing on it.
    std::shared_ptr<platform::runtime::Object> contextMenus = made<platform::runtime::Object>();
    std::shared_ptr<platform::runtime::Object> toasts = made<platform::runtime::Object>();
    // A managed member may not see announcements; the fetch only runs for one who may, so
    // the tree starts managed and has no account service to ask.
    bool memberRestricted = true;
    // The member is built anew at each call from the flag's current value, so a test can lift the
    // restriction later. The lambda holds this, as do several below, so a WindowTree must stay
    // where it was built and not be copied or moved.
    std::shared_ptr<VNKAnnouncementsManager> announcements = VNKAnnouncementsManager::create(nullptr, [this] {
        auto member = vn::make<VNKUser>();
        member->restricted = memberRestricted;
        return member;
    });
    std::shared_ptr<VNTutorialViewManager> tutorials = made<VNTutorialViewManager>();
    // One screen for the whole tree, so that a test can recognise it by identity inside the modal
    // stack that presents it.
    std::shared_ptr<TreeScreen> announcementsScreen = made<TreeScreen>("announcements");
    // Members are initialised in the order of declaration. The tutorials, the announcements screen
    // and the announcements manager are used in this initialiser and must stay above it. The
    // screen maker answers null for a null model.
    std::shared_ptr<VNNavigationController> navigation = made<VNNavigationController>(
        nullptr, tutorials, [this](const platform::runtime::ObjectPtr& model) { return model ? announcementsScreen : nullptr; },
        [] { return std::make_shared<platform::runtime::Object>(); }, announcements);
    std::shared_ptr<VNNavigationMenuPresenter> presenter = made<VNNavigationMenuPresenter>();
    std::shared_ptr<NamedSource> source;
    // Raised by the maker in the constructor for both kinds of controller, so it counts how often
    // a screen really had one made instead of reusing its own.
    int syncControllersMade = 0;
    bool realSyncControllers = false;  // ones that pass the sync engine's notices on
    // Home screens in the order the root asked for them. A test reads from the size whether a new
    // one was made and from the index which one is showing.
    std::vector<std::shared_ptr<TreeScreen>> homes;
    // Library lists that answer when the test says, as long as the root still holds them.
    bool holdLibraryLists = false;
    // The list is held weakly, next to the callback that would fill it. The root has the strong
    // reference, so dropping the list is how it calls off an answer that is still on its way.
    std::vector<std::pair<std::weak_ptr<platform::runtime::Object>, std::function<void(std::vector<platform::runtime::ObjectPtr>)>>>
        heldLibraryLists;
    void answerLibraryList(size_t index) {
        // at() throws for an index that was not requested yet, so a wrong index fails the test
        // instead of reading past the end.
        auto& [list, didUpdate] = heldLibraryLists.at(index);
        // Does nothing once the root has let the list go. Otherwise it delivers one object, which
        // is why the tests expect a size of 1 in the menu's last libraries.
        if (list.lock()) didUpdate({std::make_shared<platform::runtime::Object>()});
    }
    std::shared_ptr<VNRootViewController> root;
    std::shared_ptr<VNAppViewController> app;

    WindowTree() {
        // The makers passed here read the tree's members when they are called, not now. Flags such
        // as holdLibraryLists or realSyncControllers therefore work when set after construction,
        // as long as that is before the root or a screen asks.
        root = std::make_shared<VNRootViewController>(
            navigation, presenter,
            [this]() -> std::shared_ptr<VNKSyncController> {
                ++syncControllersMade;
                // Built without an engine, it still hears the engine's notices through the
                // notification center and passes them on to its delegate.
                if (realSyncControllers) return VNKSyncController::initWithSyncEngine(nullptr);
                return std::make_shared<FakeSyncController>();
            },
            [this](const std::shared_ptr<VNKServerContentSource>&, const std::shared_ptr<VNKSyncController>&) {
                // Each request gets a fresh screen; it is kept in homes as well, so it stays alive
                // for comparison after the stack has replaced it.
                homes.push_back(made<TreeScreen>("home"));
                return homes.back();
            },
            nullptr,
            [this](const std::shared_ptr<VNKServerContentSource>&,
                   std::function<void(std::vector<platform::runtime::ObjectPtr>)> didUpdate) {
                auto list = std::make_shared<platform::runtime::Object>();
                // Held: the callback waits for answerLibraryList(). Not held: the answer arrives
                // inside this call, before the list has been returned, so the root hears of
                // libraries while it does not yet have the list itself.
                if (holdLibraryLists)
                    heldLibraryLists.push_back({list, std::move(didUpdate)});
                else
                    didUpdate({std::make_shared<platform::runtime::Object>()});
                // The caller becomes the owner. In held mode the entry above keeps just a weak
                // reference, so the list lives as long as the root wants it.
                return list;
            });
        root->init();
        // Asked anew at each use, so assigning tree.source is all a test does to select another
        // server. The source starts out null, which is the state before anything is selected.
        root->selectedContentSource = [this] { return source; };
        using platform::di::Instance;
        // The services go in by position: root first, then context menus, theme music and toasts
        // at indexes 3, 6 and 9 of twelve. The empty entries keep the others in place; removing
        // one would shift a service into the wrong slot.
        app = made<VNAppViewController>(std::vector<Instance>{Instance::of(root),
                                                              {},
                                                              {},
                                                              Instance::of(contextMenus),
                                                              {},
                                                              {},
                                                              Instance::of(themeMusic),
                                                              {},
                                                              {},
                                                              Instance::of(toasts),
                                                              {},
                                                              {}});
    }
    // What the selection monitor reports for the selected source.
    void state(VNKDeviceState state) {
        // Reports the state for whatever tree.source is at this moment. Assign the source first,
        // or the root is told about the previous one.
        root->contentSourceSelectionMonitorSelectedContentSourceStateDidChange(*monitor, source, nullptr, state);
    }
    // Serves as the sender argument of the monitor callbacks and is built with no argument of
    // substance. Though declared below the constructor, it is initialised before the constructor's
    // body runs.
    std::shared_ptr<VNKContentSourceSelectionMonitor> monitor = std::make_shared<VNKContentSourceSelectionMonitor>(nullptr);
    std::string placeholderText() { return navigation->placeholderViewController()->detailText(); }
};

}  // namespace

// --- screen capabilities ---

TEST(ScreenCapabilities, PresentersAreFoundUpTheTreeThroughParentStackAndPresenter) {
    // Called at the start of the tests that present through the vn_present helpers or the
    // announcements item, before the first such presentation.
    VNInstallModalStackMakers();
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto pushed = made<TreeScreen>();
    tree.navigation->pushViewController(pushed, false);
    EXPECT_EQ(pushed->contextMenuPresenter(), tree.contextMenus) << "screen -> stack -> root -> app";
    EXPECT_EQ(pushed->themeMusicPlayer(), tree.themeMusic);
    EXPECT_EQ(pushed->metadataPresenter(), nullptr) << "nobody holds one: nil";

    // A modal stack asks whoever presented it, back into the main tree.
    auto modal = made<TreeScreen>();
    // The new screen sits in a modal stack of its own, which has no parent controller. The lookup
    // has to cross from that stack to its presenter before it can climb to the app.
    vn_presentViewControllerWithinNavigationController(*pushed, modal);
    EXPECT_EQ(modal->contextMenuPresenter(), tree.contextMenus);

    // A screen holding its own answers it, and its children get that one first.
    auto container = made<TreeScreen>();
    container->ownToasts = made<platform::runtime::Object>();
    auto child = made<TreeScreen>();
    tree.navigation->pushViewController(container, false);
    // Makes child a contained child of container, so the lookup meets the container's own manager
    // before it gets to the stack.
    vn_addViewControllerToContainment(*container, child);
    EXPECT_EQ(child->toastNotificationManager(), container->ownToasts);
    // The pushed screen lies beneath the container in the same stack but is not its child, so the
    // container's manager is out of its path and the app's is found.
    EXPECT_EQ(pushed->toastNotificationManager(), tree.toasts);
}

TEST(ScreenCapabilities, EachScreenMakesItsOwnSyncControllerOnceAndOnlyInTheMainStack) {
    WindowTree tree;
    // Asking for the view loads the tree down to the main stack. Tests that need no layout on a
    // window or touches do this instead of showing the app in a harness.
    tree.app->view();
    auto a = made<TreeScreen>();
    auto b = made<TreeScreen>();
    tree.navigation->setViewControllers({a, b}, false);
    auto first = a->syncController();
    ASSERT_TRUE(first);
    // The second request returns the controller made by the first; the maker is not called again.
    EXPECT_EQ(a->syncController(), first);
    EXPECT_NE(b->syncController(), first);
    // Three requests so far, two from a and one from b, made two controllers: one per screen.
    EXPECT_EQ(tree.syncControllersMade, 2);
    // With no stack above it, the lookup finds nobody who could make a controller, and the answer
    // is null instead of an error.
    auto outside = made<TreeScreen>();
    EXPECT_EQ(outside->syncController(), nullptr);
}

TEST(ScreenCapabilities, AScreenThatListensToSyncGetsItsOwnControllersCallbacks) {
    // A screen and a sync delegate in one object. The test never connects the two by hand;
    // syncController() has to notice that the screen is a delegate and register it.
    struct ListeningScreen : TreeScreen, VNKSyncControllerDelegate {
        int began = 0;
        void syncControllerActivityDidBegin(VNKSyncController&) override { ++began; }
    };
    WindowTree tree;
    // Has to be set before the screen first asks, because a screen keeps the controller it was
    // given then.
    tree.realSyncControllers = true;
    tree.app->view();
    auto listening = made<ListeningScreen>();
    tree.navigation->setViewControllers({listening}, false);
    // This request is what creates the controller. Without it nothing would be listening when the
    // notice below is posted.
    ASSERT_TRUE(listening->syncController());
    // The notice is posted directly, as the controller was made without an engine that could do
    // it.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKSyncEngineActivityDidBegin);
    EXPECT_EQ(listening->began, 1);
}

TEST(ScreenCapabilities, DataCascadesToChildScreensInOrderLoadingEachViewFirst) {
    std::vector<std::string> journal;
    auto container = made<TreeScreen>("container", &journal);
    auto one = made<TreeScreen>("one", &journal);
    auto two = made<TreeScreen>("two", &journal);
    container->addChildViewController(one);
    // A child without the capabilities between two that have them: the cascade must step over it
    // and still get to the screen after it.
    container->addChildViewController(made<PlainScreen>());
    container->addChildViewController(two);
    // Drops whatever the setup wrote, so that the comparison covers the update alone.
    journal.clear();
    container->updateViewControllerData();
    // The container has no "load view" entry, since the update was called on it directly. A
    // child's view is loaded just before its own update, so "two" is not loaded until "one" is
    // done.
    EXPECT_EQ(journal, (std::vector<std::string>{"container: update", "one: load view", "one: update", "two: load view", "two: update"}));
}

TEST(ScreenCapabilities, TheViewModelPresenterPushesTheModelsScreenUnlessTheTopIsIdentical) {
    WindowTree tree;
    auto top = made<TreeScreen>();
    // The screen already on top decides whether an identical one is kept out, so the flag is set
    // here and not on the screen being presented.
    top->preventsIdentical = true;
    tree.navigation->setViewControllers({top}, false);
    auto viewModel = made<platform::runtime::Object>();
    // The maker returns a screen of the same class as the top one, so the push is dropped and the
    // count stays at 1.
    auto presenter = made<VNViewModelPresenter>(tree.navigation, [](const platform::runtime::ObjectPtr&) { return made<TreeScreen>(); });
    presenter->presentViewControllerForViewModel(viewModel);
    EXPECT_EQ(tree.navigation->viewControllers().size(), 1u);
    // The same view model with another class of screen: the classes differ, the top's rule does
    // not apply and the stack grows to 2.
    auto other = made<VNViewModelPresenter>(tree.navigation, [](const platform::runtime::ObjectPtr&) { return made<PlainScreen>(); });
    other->presentViewControllerForViewModel(viewModel);
    EXPECT_EQ(tree.navigation->viewControllers().size(), 2u);
}

// --- controller additions ---

TEST(ControllerAdditions, RotationRulesAreBorrowedWhileTheLenderLives) {
    auto borrower = made<PlainScreen>();
    EXPECT_EQ(borrower->supportedInterfaceOrientations(), InterfaceOrientationMaskAllButUpsideDown);
    // The counter is static and goes on across tests, so the test looks at the difference and not
    // at an absolute number.
    int attempts = ViewController::rotationAttempts();
    {
        // This block holds the only strong reference to the lender. The borrower must not keep it
        // alive, or the default mask would not come back after the closing brace.
        auto portraitOnly = made<VNModalNavigationController>();  // phone: portrait only
        vn_mimickInterfaceOrientationFromViewController(*borrower, portraitOnly);
        EXPECT_EQ(borrower->supportedInterfaceOrientations(), InterfaceOrientationMaskPortrait);
        // Borrowing also asks the platform once to turn the interface, so a device held in a
        // direction that is now ruled out is corrected straight away.
        EXPECT_EQ(ViewController::rotationAttempts(), attempts + 1);
    }
    EXPECT_EQ(borrower->supportedInterfaceOrientations(), InterfaceOrientationMaskAllButUpsideDown) << "the lender went away";

    struct Case {
        uint64_t mask;
        bool landscapeLeft;
    };
    // 30 is 2 + 4 + 8 + 16, so bits 1 to 4 are set; 2 is bit 1 alone. The helper tests for the bit
    // of the one orientation asked about, which is in the first mask and not in the second.
    for (auto [mask, expected] : {Case{30, true}, Case{2, false}}) {
        struct Fixed : PlainScreen {
            uint64_t mask = 0;
            uint64_t supportedInterfaceOrientations() const override { return mask; }
        };
        auto fixed = made<Fixed>();
        fixed->mask = mask;
        EXPECT_EQ(vn_supportsInterfaceOrientation(*fixed, InterfaceOrientation::LandscapeLeft), expected) << mask;
    }
}

TEST(ControllerAdditions, TopMostFollowsPresentationsAndContainmentReportsItsOrder) {
    UiHarness ui;
    auto base = made<PlainScreen>();
    ui.show(base);
    auto a = made<PlainScreen>();
    auto b = made<PlainScreen>();
    base->presentViewController(a, false, nullptr);
    a->presentViewController(b, false, nullptr);
    // Given a controller, the search follows its chain of presentations: base, a, b. Without an
    // argument it has to find the start by itself, which is why base is shown in a harness first.
    EXPECT_EQ(vn_topMostController(base), b);
    EXPECT_EQ(vn_topMostController(), b);

    // The default layout follows the container's size.
    auto parent = made<PlainScreen>();
    parent->view()->setFrame({0, 0, 320, 480});
    auto child = made<PlainScreen>();
    auto constraints = vn_addViewControllerToContainment(*parent, child);
    // The default layout ties the child to the container with four constraints and returns them,
    // so a caller could change them later.
    EXPECT_EQ(constraints.size(), 4u);
    // Swapping width and height after the child was added shows that the child is tied to the
    // container, not just given its size once.
    parent->view()->setFrame({0, 0, 480, 320});
    EXPECT_EQ(child->view()->frame(), (Rect{0, 0, 480, 320}));

    LogCapture log;
    auto unlaid = made<PlainScreen>();
    // A null layout block is reported in the log but does not stop the call: the child is added
    // all the same and the list of constraints comes back empty.
    EXPECT_TRUE(vn_addViewControllerToContainment(*parent, unlaid, parent->view(), nullptr).empty());
    EXPECT_EQ(log.count("Invalid parameter not satisfying: layoutBlock"), 1u);
    EXPECT_EQ(unlaid->parentViewController(), parent) << "added without constraints";
    // The screen passed here is no child of parent. That is logged once and the call returns
    // without ending the program.
    vn_bringViewControllerToFrontOfContainerView(*parent, made<PlainScreen>());
    EXPECT_EQ(log.count("[self.childViewControllers containsObject:viewController]"), 1u);
}

TEST(ControllerAdditions, RemovingFromContainmentSendsWillMoveBeforeTheViewLeaves) {
    // Records, at the moment of the callback, whether the view is still in a superview. Checking
    // after the removal could not tell the order of the two steps.
    struct Watched : PlainScreen {
        bool viewInParentAtWillMove = false;
        void willMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
            // A null parent announces the removal. The call made when the child is added passes a
            // real parent and is ignored.
            if (!parent) viewInParentAtWillMove = view()->superview() != nullptr;
        }
    };
    auto parent = made<PlainScreen>();
    auto child = made<Watched>();
    vn_addViewControllerToContainmentWithoutLayout(*parent, child);
    // The order is: tell the child that it leaves, take its view out, then drop it from the
    // parent. If the view went first, the flag would stay false.
    vn_removeFromContainment(*child);
    EXPECT_TRUE(child->viewInParentAtWillMove);
    EXPECT_EQ(child->view()->superview(), nullptr);
    EXPECT_TRUE(parent->childViewControllers().empty());
}

TEST(ControllerAdditions, ModalWrappersFollowTheIdiomTable) {
    VNInstallModalStackMakers();
    UiHarness ui;
    auto base = made<PlainScreen>();
    ui.show(base);
    auto screen = made<PlainScreen>();
    // The device is a phone unless an Idiom says otherwise, so the helper wraps the screen in the
    // modal stack. The default arguments allow automatic dismissal and add a dismiss button.
    vn_presentViewControllerWithinNavigationController(*base, screen);
    auto modal = std::dynamic_pointer_cast<VNModalNavigationController>(base->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->allowAutoDismiss());
    EXPECT_TRUE(vn_dismissButton(*screen));
    // Frees base for the next presentation; the checks below read its presented controller again.
    base->dismissViewControllerAnimated(false, nullptr);

    auto blocked = made<PlainScreen>();
    // The extra true blocks dismissal, which shows in two places: the stack refuses automatic
    // dismissal and the screen gets no dismiss button.
    vn_presentViewControllerWithinNavigationController(*base, blocked, true);
    modal = std::dynamic_pointer_cast<VNModalNavigationController>(base->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_FALSE(modal->allowAutoDismiss());
    EXPECT_FALSE(vn_dismissButton(*blocked));
    // The same notice is posted twice with the flag changed in between. The stack looks at the
    // flag when the notice arrives, not when it is presented.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNRootViewControllerCloseModalViewsNotification);
    EXPECT_EQ(base->presentedViewController(), modal) << "blocked: stays up";
    modal->setAllowAutoDismiss(true);
    platform::foundation::NotificationCenter::defaultCenter()->post(VNRootViewControllerCloseModalViewsNotification);
    EXPECT_EQ(base->presentedViewController(), nullptr);

    // From here on the same helper chooses the other wrapper, a form sheet with its own kind of
    // stack. Declared after the harness, this guard is undone before the harness goes.
    Idiom pad(platform::device::UserInterfaceIdiom::Pad);
    auto sheet = made<PlainScreen>();
    vn_presentViewControllerWithinNavigationController(*base, sheet);
    auto form = std::dynamic_pointer_cast<VNDismissNavigationController>(base->presentedViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->modalPresentationStyle(), ModalPresentationStyle::FormSheet);
    EXPECT_FALSE(form->userPickerAuthenticationMode());
    EXPECT_TRUE(vn_dismissButton(*sheet));
    auto title = platform::ui::titleTextAttributesOf(*navigationBarOf(*form));
    ASSERT_TRUE(title) << "a sheet's bar titles in the body colour at the small size";
    EXPECT_TRUE(title->foregroundColor->isEqual(*VNColorTextBody()));
    // The small size is made once per process, at its first use: 13 points when that is on an iPad.
    EXPECT_EQ(title->font, VNFontRegularXSmall());
    // A plain navigation stack has no title attributes set on its bar, so the sheet's style is
    // applied to that one bar and not to the shared appearance.
    EXPECT_FALSE(
        platform::ui::titleTextAttributesOf(*navigationBarOf(*NavigationController::createWithRootViewController(made<PlainScreen>()))))
        << "other bars keep the appearance rules";
}

TEST(ControllerAdditions, DismissButtonPushAndRemoveKeepToTheirRules) {
    UiHarness ui;
    auto base = made<PlainScreen>();
    ui.show(base);
    auto loose = made<PlainScreen>();
    auto text = std::make_shared<BarButtonItem>();
    vn_showDismissButton(*loose);
    auto items = loose->navigationItem().leftBarButtonItems();
    ASSERT_EQ(items.size(), 2u) << "the corrective spacer, then the button";
    EXPECT_EQ(items[0]->systemItem(), BarButtonSystemItem::FixedSpace);
    EXPECT_EQ(items[0]->width(), -8) << "the button sits as close to the edge as every bar item";
    // The button is recognised among the items, not taken from a fixed place: with another item
    // put in front it moves from index 1 to 2 and is still found at 414.
    EXPECT_EQ(vn_dismissButton(*loose), items[1]);
    items.insert(items.begin(), text);
    loose->navigationItem().setLeftBarButtonItems(items);
    EXPECT_EQ(vn_dismissButton(*loose), items[2]);
    EXPECT_TRUE(loose->navigationItem().hidesBackButton());

    LogCapture log;
    // The screen was never presented, so there is nothing to dismiss. The tap is logged and the
    // call returns.
    vn_dismissButtonTapped(*loose);
    EXPECT_EQ(log.count("This view controller should be modal"), 1u);

    vn_pushViewController(*loose, made<PlainScreen>());  // outside any stack: nothing
    vn_hideNavigationBarShadowAnimated(*loose, false);   // no bar above it: nothing
    // The screen that had no stack a moment ago becomes the root of one. The same helpers that did
    // nothing above now find a bar and a stack to work on.
    auto stack = NavigationController::createWithRootViewController(loose);
    auto bar = navigationBarOf(*stack);
    vn_hideNavigationBarShadowAnimated(*loose, true);
    EXPECT_TRUE(std::dynamic_pointer_cast<EmptyImage>(bar->shadowImage())) << "an empty image draws no line";
    vn_showNavigationBarShadowAnimated(*loose, false);
    EXPECT_EQ(bar->shadowImage(), nullptr) << "the platform's own line again";
    auto pushed = made<PlainScreen>();
    vn_pushViewController(*loose, pushed);
    EXPECT_EQ(stack->topViewController(), pushed);
    // A controller that is not in the stack is ignored, and both screens stay.
    vn_removeViewController(*stack, made<PlainScreen>(), false);
    EXPECT_EQ(stack->viewControllers().size(), 2u);
    // Removes the bottom screen while another lies on top of it. Popping could not do that; the
    // stack is left with the top screen alone.
    vn_removeViewController(*stack, loose, false);
    EXPECT_EQ(stack->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{pushed}));
}

// --- root and app view controllers ---

// The user picks another server while the first one's libraries are still on their way: their
// late answer must not list them in the menu under the newly selected server.
TEST(RootViewController, ALateLibraryListOfTheSourceLeftBehindNeverReachesTheMenu) {
    UiHarness ui;
    WindowTree tree;
    // Set before a server comes online, because the lists are requested at that point. The answers
    // then wait for answerLibraryList().
    tree.holdLibraryLists = true;
    ui.show(tree.app);
    auto alpha = made<NamedSource>("Alpha", VNKContentSourceTypeServer);
    tree.source = alpha;
    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.heldLibraryLists.size(), 1u);

    auto beta = made<NamedSource>("Beta", VNKContentSourceTypeServer);
    // The source is changed before the callback, since the root asks selectedContentSource again
    // while it handles the change. In the other order it would still see Alpha.
    tree.source = beta;
    tree.root->contentSourceSelectionMonitorSelectedContentSourceDidChange(*tree.monitor, alpha, beta);
    tree.state(VNKDeviceState::Connecting);
    // Plays the late answer. If the root has dropped Alpha's list, the weak reference has expired
    // and nothing is delivered. A root that still held the list would pass Alpha's libraries to
    // the menu here.
    tree.answerLibraryList(0);
    EXPECT_TRUE(tree.presenter->lastLibraries.empty()) << "Alpha's libraries are listed while Beta is selected";

    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.heldLibraryLists.size(), 2u);
    // The second request belongs to Beta. It must still be answered, so dropping the old list may
    // not switch off the listing as a whole.
    tree.answerLibraryList(1);
    EXPECT_EQ(tree.presenter->lastLibraries.size(), 1u) << "Beta's own list still reaches the menu";
}

// The selected server drops out while its libraries are still on their way: the zero case empties
// the menu, and their late answer must not list libraries of a server that cannot be reached.
TEST(RootViewController, ALateLibraryListOfAServerThatDroppedOutNeverReachesTheMenu) {
    UiHarness ui;
    WindowTree tree;
    tree.holdLibraryLists = true;
    ui.show(tree.app);
    tree.source = made<NamedSource>("Alpha", VNKContentSourceTypeServer);
    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.heldLibraryLists.size(), 1u);
    // The selected source stays the same and only its state changes, so the pending list has to be
    // dropped on the state change too and not just when another server is picked.
    tree.state(VNKDeviceState::Offline);
    tree.answerLibraryList(0);
    EXPECT_TRUE(tree.presenter->lastLibraries.empty()) << "the zero case lists the libraries of a server that dropped out";
    // Opening the menu is another occasion at which the root could request a list. The count stays
    // at 1, so in this state it does not.
    tree.root->navigationMenuPresenterWillShow(*tree.presenter);
    EXPECT_EQ(tree.heldLibraryLists.size(), 1u) << "opening the menu in the zero case asks no server for libraries";

    // A new request is made on coming back online, at index 1; the one called off at index 0 is
    // not taken up again.
    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.heldLibraryLists.size(), 2u);
    tree.answerLibraryList(1);
    EXPECT_EQ(tree.presenter->lastLibraries.size(), 1u) << "back online, its list reaches the menu again";
}

TEST(RootViewController, ContentFollowsTheSelectedSourcesState) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    // With no source selected yet, the stack shows its placeholder as the single screen and the
    // text has no server name in it.
    EXPECT_EQ(tree.navigation->viewControllers(),
              (std::vector<std::shared_ptr<ViewController>>{tree.navigation->placeholderViewController()}));
    EXPECT_EQ(tree.placeholderText(), "Connecting");
    EXPECT_TRUE(ui.findByText("Connecting"));

    tree.source = made<NamedSource>("Alpha", VNKContentSourceTypeServer);
    tree.state(VNKDeviceState::Connecting);
    EXPECT_EQ(tree.placeholderText(), "Connecting to Alpha");

    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.homes.size(), 1u);
    // The home screen replaces the placeholder instead of being pushed on it, so there is no way
    // back to the "Connecting" screen.
    EXPECT_EQ(tree.navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{tree.homes[0]}));
    EXPECT_EQ(tree.presenter->lastLibraries.size(), 1u) << "a server's libraries reach the menu";

    tree.state(VNKDeviceState::Offline);
    EXPECT_EQ(tree.navigation->placeholderViewController()->mode(), "noActiveServer");
    // The libraries were listed a moment ago; losing the server clears them, so the menu offers
    // nothing that cannot be opened.
    EXPECT_TRUE(tree.presenter->lastLibraries.empty());
    // The earlier home screen is not put back. A second one is made and shown, and the first lives
    // on only in the test's list.
    tree.state(VNKDeviceState::Online);
    ASSERT_EQ(tree.homes.size(), 2u) << "a fresh home screen";
    EXPECT_EQ(tree.navigation->topViewController(), tree.homes[1]);
}

TEST(RootViewController, TheZeroCasesSayWhatWentWrongAndHowToGetOut) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    tree.source = made<NamedSource>("Alpha", VNKContentSourceTypeServer);
    // Checks text and hint together as they appear on screen. It returns nothing because gtest's
    // ASSERT macros need that; a failed one leaves this lambda and the test goes on with the next
    // case.
    const auto shown = [&](const std::string& text, const std::string& hint) {
        ui.pump();
        auto message = ui.find<Label>("placeholder.text");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text().value_or(""), text);
        auto hintLabel = ui.find<Label>("placeholder.hint");
        ASSERT_TRUE(hintLabel) << text;
        // An empty hint is expected as a hidden label, not as a visible one without text, so the
        // label has to exist in both cases.
        EXPECT_EQ(hintLabel->isHidden(), hint.empty()) << text;
        if (!hint.empty()) {
            EXPECT_EQ(hintLabel->text().value_or(""), hint);
        }
    };
    tree.state(VNKDeviceState::Offline);
    shown("Couldn't connect to server", "Tap here to select another server");
    // Called directly on the stack, which replaces the text and the hint of the zero case already
    // showing.
    tree.navigation->showServersZeroCasePlaceholderWhenOffline();
    shown("No servers found", "There is no network connection. Tap here to retry.");
    // Going back to connecting must also take the hint away, or the retry text of the previous
    // case would stay under the new message.
    tree.state(VNKDeviceState::Connecting);
    shown("Connecting to Alpha", "");
}

TEST(RootViewController, AHomeLoadWithoutASourceIsReportedAndStops) {
    WindowTree tree;
    tree.app->view();
    // Starts after the tree has loaded, so that only what the next call reports is counted.
    LogCapture log;
    // tree.source is still null. The root logs the failed condition and returns before the home
    // maker is called, so homes stays empty.
    tree.root->loadHomeControllers();
    EXPECT_EQ(log.count("Invalid parameter not satisfying: self.serverManager.selectedContentSource != nil"), 1u);
    EXPECT_TRUE(tree.homes.empty());
}

TEST(RootViewController, HomeEntryPostsBeforeThePopAndMenuScreensReplaceTheTop) {
    WindowTree tree;
    tree.app->view();
    tree.source = made<NamedSource>("Alpha", VNKContentSourceTypeServer);
    // Puts homes[0] at the bottom of the stack; the two pushes after it make a depth of 3.
    tree.state(VNKDeviceState::Online);
    tree.navigation->pushViewController(made<TreeScreen>(), false);
    tree.navigation->pushViewController(made<TreeScreen>(), false);
    // Filled in by the observer while the notice is being delivered. A value of 1 would mean that
    // the screens had already been popped, and 0 that no notice came.
    size_t depthAtPost = 0;
    {
        // The token lives for this block only. The observer refers to locals of the test and has
        // done its work once the home button was tapped.
        auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNRootViewControllerReturningHomeNotification, nullptr,
            [&](const auto&) { depthAtPost = tree.navigation->viewControllers().size(); });
        tree.root->navigationMenuPresenterWasTappedOnHomeButton(*tree.presenter);
    }
    EXPECT_EQ(depthAtPost, 3u);
    EXPECT_EQ(tree.navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{tree.homes[0]}));

    tree.navigation->pushViewController(made<TreeScreen>(), false);
    tree.navigation->pushViewController(made<TreeScreen>(), false);
    auto chosen = made<PlainScreen>();
    // The stack holds the home screen and two more. The chosen screen takes the place of both, not
    // just of the topmost, so going back from it leads home.
    tree.root->navigationMenuPresenterWantsToPresentViewController(*tree.presenter, chosen);
    EXPECT_EQ(tree.navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{tree.homes[0], chosen}));
}

TEST(RootViewController, OnlyTheRoutePickerInAPopoverIsSized) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto picker = NavigationController::createWithRootViewController(made<RoutePickerViewController>());
    // Set before presenting, since the root looks at the style while it presents the controller
    // and gives the size then.
    picker->setModalPresentationStyle(ModalPresentationStyle::Popover);
    tree.root->presentViewController(picker, false, nullptr);
    EXPECT_EQ(picker->preferredContentSize(), (Size{320, 160}));
    // The first picker has to go before the root can present the second.
    tree.root->dismissViewControllerAnimated(false, nullptr);

    // The same content without the popover style: the root leaves its preferred size at zero.
    auto fullScreen = NavigationController::createWithRootViewController(made<RoutePickerViewController>());
    tree.root->presentViewController(fullScreen, false, nullptr);
    EXPECT_EQ(fullScreen->preferredContentSize(), (Size{0, 0}));
}

// On a screen wider and taller than the root's first layout, the closed menu lies beyond the right
// edge, takes no touch of the content, and opens down to the bottom over a backdrop as large.
TEST(RootViewController, OnAPadTheMenuFollowsTheScreensSize) {
    // Comes before the harness and the tree, so that the root's first layout already runs under
    // the iPad's rules.
    Idiom scoped(platform::device::UserInterfaceIdiom::Pad);
    UiHarness ui(Size{768, 1024});
    WindowTree tree;
    ui.show(tree.app);
    const auto bounds = tree.root->view()->bounds();
    ASSERT_EQ(bounds.size.width, 768);
    auto container = tree.root->navigationMenuContainerView();
    // Closed, the menu begins at or beyond x = 768, the width of the screen.
    EXPECT_GE(container->frame().origin.x, bounds.size.width) << "the closed menu shows on the screen";
    EXPECT_EQ(container->frame().origin.y + container->frame().size.height, bounds.size.height);
    // The point (700, 500) lies in the area the open menu covers, which begins at x = 383. A
    // closed menu left in place there would be the view that is hit.
    auto hit = tree.root->view()->hitTest({700, 500});
    EXPECT_FALSE(hit && (hit == container || hit->isDescendantOfView(*container))) << "the closed menu takes the content's touches";

    tree.presenter->showNavigationMenuAnimated(false);
    // 768 - 395 + 10 is 383, so the place follows from the screen's width and would be wrong if
    // the width of an earlier layout were used.
    EXPECT_EQ(container->frame().origin.x, 768 - 395 + 10);
    EXPECT_EQ(container->frame().origin.y + container->frame().size.height, bounds.size.height) << "the menu stops short of the bottom";
    // Kept in a local so that begin and end below belong to the same vector and the iterator found
    // stays valid for the checks after it.
    auto overlay = tree.root->view()->subviews();
    // The backdrop is the one view of the root at the open menu's dimming alpha.
    auto dim = std::find_if(overlay.begin(), overlay.end(), [&](const ViewPtr& v) { return v->alpha() > 0.9 && v->alpha() < 1; });
    ASSERT_NE(dim, overlay.end());
    EXPECT_EQ((*dim)->frame().size.width, bounds.size.width);
    EXPECT_EQ((*dim)->frame().origin.y + (*dim)->frame().size.height, bounds.size.height) << "the backdrop stops short of the bottom";
}

TEST(AppViewController, MiniPlayerHidesBelowTheEdgeAndSpringsBackOrStops) {
    // Each round builds its own device idiom, harness and tree, and drops them at its end. The
    // part after the loop is therefore back on a phone with a fresh tree.
    for (auto [idiom, height] :
         {std::pair{platform::device::UserInterfaceIdiom::Phone, 48.0}, {platform::device::UserInterfaceIdiom::Pad, 60.0}}) {
        Idiom scoped(idiom);
        UiHarness ui;
        WindowTree tree;
        ui.show(tree.app);
        EXPECT_TRUE(tree.app->isMiniPlayerHidden());
        // The position is how far the bar is pushed down from its resting place: 0 when shown, its
        // whole height when hidden, so 48 on a phone and 60 on an iPad.
        EXPECT_EQ(tree.app->miniPlayerPosition(), height);
        EXPECT_EQ(tree.root->view()->frame().size.height, tree.app->view()->bounds().size.height) << "content reaches the bottom";
    }
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    bool shown = false;
    tree.app->setMiniPlayerHidden(false, true, [&] { shown = true; });
    EXPECT_FALSE(shown) << "the block waits for the animation";
    // Runs the manual clock until the animations are over; without it the completion block would
    // not be called.
    ui.settle();
    EXPECT_TRUE(shown);
    EXPECT_EQ(tree.app->miniPlayerPosition(), 0);
    int again = 0;
    // Nothing is left to animate, yet the block must still be called, or a caller that waits for
    // it would hang. It runs before the call returns.
    tree.app->setMiniPlayerHidden(false, true, [&] { ++again; });
    EXPECT_EQ(again, 1) << "already shown: the block at once";

    auto& bar = *tree.app->miniPlayerView();
    // A negative offset pulls upwards. The bar is already at its highest place, so the position
    // stays at 0.
    tree.app->miniPlayerWasDraggedWithOffset(bar, -30);
    EXPECT_EQ(tree.app->miniPlayerPosition(), 0);
    tree.app->miniPlayerWasDraggedWithOffset(bar, 20);
    // Let go at 20, the bar goes back to 0 and no stop is counted. At 21 below, the same steps
    // count one stop, so the turning point lies between the two.
    tree.app->miniPlayerDidFinishDragging(bar);
    EXPECT_EQ(tree.app->miniPlayerPosition(), 0);
    EXPECT_EQ(bar.stopGestureCount(), 0);
    tree.app->miniPlayerWasDraggedWithOffset(bar, 21);
    tree.app->miniPlayerDidFinishDragging(bar);
    EXPECT_EQ(bar.stopGestureCount(), 1);
}

// The coordinator hides the bar (animated) and shows it again before that animation ends, as when
// one item stops and another starts at once: the bar must stay on screen, and each block runs once.
TEST(AppViewController, AShowThatOvertakesAnAnimatedHideLeavesTheBarOnScreen) {
    // Covers both ways of overtaking: an immediate show, with no animation of its own to replace
    // the hide, and an animated one that runs against it.
    for (bool showAnimated : {false, true}) {
        SCOPED_TRACE(showAnimated ? "animated show" : "immediate show");
        UiHarness ui;
        WindowTree tree;
        ui.show(tree.app);
        // Starts with the bar visible, without animation, so that the only animation under way
        // afterwards is the hide.
        tree.app->setMiniPlayerHidden(false, false, nullptr);
        ui.settle();
        int hides = 0, shows = 0;
        tree.app->setMiniPlayerHidden(true, true, [&] { ++hides; });
        // Lets a tenth of a second pass, so the hide has begun but its completion is still to come
        // when the show is called.
        ui.advance(0.1);
        tree.app->setMiniPlayerHidden(false, showAnimated, [&] { ++shows; });
        ui.settle();
        // The hide that was overtaken still reports its end, and once only; its caller may be
        // waiting for the block.
        EXPECT_EQ(hides, 1);
        EXPECT_EQ(shows, 1);
        EXPECT_FALSE(tree.app->isMiniPlayerHidden());
        EXPECT_EQ(tree.app->miniPlayerPosition(), 0);
        // The views' own flags are checked as well as the app's state. A late completion of the
        // hide could set them after the show, leaving the state right and the screen empty.
        EXPECT_FALSE(tree.app->miniPlayerView()->isHidden()) << "the bar is shown but invisible";
        EXPECT_FALSE(tree.app->miniPlayerShadowView()->isHidden());
    }
}

// --- main stack and menu button ---

TEST(MainNavigationController, EveryScreenGetsTheMenuAndCastItemsAndTheMenuSwapsThem) {
    WindowTree tree;
    tree.app->view();
    auto menu = tree.navigation->navigationMenuBarButtonItem();
    auto cast = tree.navigation->castBarButtonItem();
    // The items are already on the placeholder, the stack's first screen, so the menu can be
    // reached before a server is connected.
    EXPECT_EQ(tree.navigation->placeholderViewController()->navigationItem().rightBarButtonItems(),
              (std::vector<BarButtonItemPtr>{menu, cast}));

    auto root = made<TreeScreen>();
    tree.navigation->setViewControllers({root}, false);
    auto pushed = made<TreeScreen>();
    pushed->setTitle("Movies");
    LogCapture log;
    // The screen brings an item of its own. The stack warns in the log that it will be overridden,
    // then puts its two items there.
    pushed->navigationItem().setRightBarButtonItems({std::make_shared<BarButtonItem>()}, false);
    tree.navigation->pushViewController(pushed, false);
    EXPECT_EQ(log.count("already has right bar button items that will be overriden"), 1u);
    EXPECT_EQ(pushed->navigationItem().rightBarButtonItems(), (std::vector<BarButtonItemPtr>{menu, cast}));
    // Kept for the comparison after the menu closes: the very same view has to come back, not just
    // another empty one.
    auto ownTitleView = pushed->navigationItem().titleView();
    ASSERT_TRUE(ownTitleView) << "no title view wanted: an empty one";

    tree.navigation->headsUpNavigationMenuShown();
    auto& item = pushed->navigationItem();
    EXPECT_TRUE(item.hidesBackButton());
    // The title is removed from the item, not just covered, so the stack must remember "Movies"
    // until the menu closes.
    EXPECT_EQ(item.title(), std::nullopt);
    EXPECT_EQ(item.titleView(), tree.navigation->vornLogoImageView());
    // The logo is put in place invisible; its appearance is left to a later step that this test
    // does not run.
    EXPECT_EQ(tree.navigation->vornLogoImageView()->alpha(), 0);
    // The cast item gives way while the menu is open. The announcements item does not take its
    // place here, because the member is restricted and there are no announcements.
    EXPECT_EQ(item.rightBarButtonItems(), (std::vector<BarButtonItemPtr>{menu}));
    EXPECT_TRUE(menu->isSelected());

    tree.navigation->headsUpNavigationMenuHidden();
    EXPECT_FALSE(item.hidesBackButton());
    EXPECT_EQ(item.title(), "Movies");
    EXPECT_EQ(item.titleView(), ownTitleView);
    EXPECT_EQ(item.rightBarButtonItems(), (std::vector<BarButtonItemPtr>{menu, cast}));
}

TEST(MainNavigationController, IdenticalPushesAreDroppedForTheSameClassOnlyAndThemeMusicStops) {
    WindowTree tree;
    tree.app->view();
    auto top = made<TreeScreen>();
    top->preventsIdentical = true;
    top->themeMusic = true;
    tree.navigation->setViewControllers({top}, false);
    // Read after the stack was set up, since that may already have touched the music.
    int stops = tree.themeMusic->stops;
    EXPECT_EQ(top->loads, 1);

    // A dropped push must leave no trace: same stack, and the theme music of the screen that stays
    // goes on playing.
    tree.navigation->pushViewController(made<TreeScreen>(), false);
    EXPECT_EQ(tree.navigation->viewControllers().size(), 1u);
    EXPECT_EQ(tree.themeMusic->stops, stops);
    // isIdenticalToViewController answers true here as well, so it is the difference in class that
    // lets this screen through.
    auto sub = made<TreeScreenSubclass>();
    tree.navigation->pushViewController(sub, false);
    EXPECT_EQ(tree.navigation->viewControllers().size(), 2u) << "a subclass is pushed";
    EXPECT_EQ(tree.themeMusic->stops, stops + 1) << "the new top has no theme music";
    EXPECT_EQ(sub->loads, 1);

    sub->preventsIdentical = true;
    // Replacing the stack follows the same rule: two screens before and after, and a last one of
    // the same class whose counterpart prevents identical ones. The list is ignored and sub stays
    // on top.
    tree.navigation->setViewControllers({top, made<TreeScreenSubclass>()}, false);
    EXPECT_EQ(tree.navigation->topViewController(), sub) << "same count, identical last: dropped";
    auto longer = made<TreeScreenSubclass>();
    // One screen more than before, so the list is taken over although its last screen is of the
    // same class as sub.
    tree.navigation->setViewControllers({top, sub, longer}, false);
    EXPECT_EQ(tree.navigation->topViewController(), longer);
}

TEST(MainNavigationController, TheMenuBadgeShowsForFriendRequestsOrUnreadAnnouncements) {
    // All four combinations of the two reasons, with the badge expected as soon as one of them
    // holds.
    struct Case {
        bool friendRequests;
        bool unreadAnnouncement;
        bool badge;
    };
    for (const Case& c : std::vector<Case>{{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.friendRequests) + "/" + std::to_string(c.unreadAnnouncement));
        WindowTree tree;
        tree.app->view();
        // The hook is asked again when headsUpNotificationsChanged() is called, so it has to be in
        // place before that line. The case is captured by value.
        tree.root->hasFriendNotifications = [c] { return c.friendRequests; };
        tree.navigation->headsUpNotificationsChanged();
        auto announcement = vn::make<VNKAnnouncement>();
        announcement->read = !c.unreadAnnouncement;
        // With both sources set, this update must not lose the friend requests: in the case
        // true/false the announcement is read, yet the badge has to stay.
        tree.announcements->setAnnouncements({announcement});  // heard through the manager's notice
        EXPECT_EQ(tree.navigation->navigationMenuBarButtonItem()->isBadgeVisible(), c.badge);
    }
}

// The last unread announcement is marked read once the account service agrees, often after the
// user has closed the menu: the menu button's badge must go with it.
TEST(MainNavigationController, TheMenuBadgeClearsWhenTheLastUnreadAnnouncementIsRead) {
    WindowTree tree;
    tree.app->view();
    // An announcement counts as unread until its read flag is set, so a new one is enough to show
    // the badge.
    auto announcement = vn::make<VNKAnnouncement>();
    tree.announcements->setAnnouncements({announcement});
    auto menu = tree.navigation->navigationMenuBarButtonItem();
    ASSERT_TRUE(menu->isBadgeVisible());
    // Opening and closing the menu makes the stack work out the badge again, and looking at the
    // menu alone does not make an announcement read.
    tree.navigation->headsUpNavigationMenuShown();
    tree.navigation->headsUpNavigationMenuHidden();
    ASSERT_TRUE(menu->isBadgeVisible()) << "still unread when the menu closed";

    // What the manager does when the service confirms the read.
    announcement->read = true;
    tree.announcements->postNotificationWithName(VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification);
    EXPECT_EQ(tree.navigation->announcementsBarButtonItem()->numberOfUnreadAnnouncements(), 0u);
    EXPECT_FALSE(menu->isBadgeVisible()) << "the badge stays for an announcement already read";
}

TEST(MainNavigationController, TheAnnouncementsItemFollowsTheManagerAndOpensTheScreen) {
    VNInstallModalStackMakers();
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto item = tree.navigation->announcementsBarButtonItem();
    EXPECT_TRUE(item->isHidden()) << "no announcements yet";

    auto read = vn::make<VNKAnnouncement>();
    read->read = true;
    // Two announcements, one read and one new: the item appears because there are any, and its
    // number counts just the unread one.
    tree.announcements->setAnnouncements({read, vn::make<VNKAnnouncement>()});
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(item->numberOfUnreadAnnouncements(), 1u);

    // Takes effect through the lambda the manager was given, which reads the flag at each call. It
    // has to happen before the menu opens, when the items are chosen.
    tree.memberRestricted = false;
    tree.navigation->headsUpNavigationMenuShown();
    auto top = tree.navigation->topViewController();
    EXPECT_EQ(top->navigationItem().rightBarButtonItems(),
              (std::vector<BarButtonItemPtr>{tree.navigation->navigationMenuBarButtonItem(), item}));

    // Sends the control event to the item's view as a finger would, so the whole path from the
    // view to the presentation is run.
    item->itemView()->sendActionsForControlEvents(ControlEventTouchUpInside);
    auto modal = std::dynamic_pointer_cast<VNModalNavigationController>(tree.navigation->presentedViewController());
    ASSERT_TRUE(modal) << "presented in the phone's modal stack";
    EXPECT_EQ(modal->viewControllers().front(), tree.announcementsScreen);
}

TEST(MainNavigationController, CoachMarksAreAskedForOnlyUnderTheMenuButtonWithTheMenuClosed) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto& tutorials = *tree.tutorials;
    ASSERT_GE(tutorials.timesAsked(), 2u) << "asked for as the stack appears";

    auto pushed = made<TreeScreen>();
    // Tips are asked for at several moments, so the test compares with a fresh reading before each
    // step instead of expecting a total.
    size_t before = tutorials.timesAsked();
    tree.navigation->pushViewController(pushed, false);
    ASSERT_GT(tutorials.timesAsked(), before);
    ASSERT_EQ(tutorials.requests().size(), 2u) << "one kept per tip however often asked";
    // Copies, not references: more requests may be made later in the test, and these must keep
    // their contents and their tap actions.
    const auto menuTip = tutorials.requests().front();
    const auto castTip = tutorials.requests().back();
    EXPECT_EQ(menuTip.identifier, "libraryPicker");
    // Controller and view are held weakly by the request, so a tip does not keep the stack or its
    // button alive.
    EXPECT_EQ(menuTip.fromViewController.lock(), tree.navigation);
    EXPECT_EQ(menuTip.highlightedView.lock(), tree.navigation->navigationMenuBarButtonItem()->customView());
    EXPECT_EQ(menuTip.edgeInsets, (EdgeInsets{-1, 2, -3, -10}));
    EXPECT_EQ(menuTip.text, "Use the ~Nav Menu~ to access your libraries, channels, settings and more!");
    EXPECT_EQ(menuTip.metricsEventPane, "library");
    EXPECT_EQ(menuTip.tapViewAfter, 1.5);
    EXPECT_EQ(castTip.identifier, "castMenu");
    EXPECT_EQ(castTip.highlightedView.lock(), tree.navigation->castBarButtonItem()->customView());
    EXPECT_EQ(castTip.edgeInsets, (EdgeInsets{-1, -1, -3, -8}));
    EXPECT_EQ(castTip.metricsEventPane, "cast");

    // The tip's action passes the tap on to the real button, so following the tip does the same as
    // touching the button.
    castTip.tapAction();
    EXPECT_EQ(tree.navigation->castBarButtonItem()->simulatedTaps(), 1);
    // Cleared so that front() below is the call caused by the tip and not an earlier one.
    tree.presenter->calls.clear();
    menuTip.tapAction();
    EXPECT_EQ(tree.presenter->calls.front(), "toggleNavigationMenu") << "the tip's tap opens the menu";

    before = tutorials.timesAsked();
    tree.navigation->headsUpNavigationMenuShown();
    // Appearing is one of the moments at which tips are asked for. Called by hand with the menu
    // open, it must ask for none.
    tree.navigation->viewDidAppear(false);
    EXPECT_EQ(tutorials.timesAsked(), before) << "never while the menu is open";
    tree.navigation->headsUpNavigationMenuHidden();

    pushed->navigationItem().setRightBarButtonItems({std::make_shared<BarButtonItem>()}, false);
    before = tutorials.timesAsked();
    // The end of the first run is another such moment. The top screen's items have just been
    // replaced, so the stack finds no menu button there and leaves the tips out.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNFirstRunStorageFirstRunFinished);
    EXPECT_EQ(tutorials.timesAsked(), before) << "the screen's own items hold no menu button to point at";
}

TEST(MenuButton, TapTogglesHoldLongPressesAndAFirmPressBeginsAtOnce) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto button = ui.find<VNHamburgerMenuBarButtonItemView>("navMenu");
    ASSERT_TRUE(button) << ui.dumpText();
    EXPECT_EQ(button->accessibilityLabel(), "Navigation Menu");
    // A short touch: down and up before the long press could begin, so it ends as a toggle.
    ui.touches().tap(button);
    EXPECT_EQ(tree.presenter->calls.back(), "toggleNavigationMenu");

    // Held: amber at once, the long press after 0.3 s, then plain again with the finger down.
    tree.presenter->calls.clear();
    // The touches are given in window coordinates; converting to a null view means the window, as
    // in UIKit.
    auto center = button->convertPointToView({16, 22}, nullptr);
    ui.touches().touchDown({center});
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_TRUE(button->drawsAsTemplate());
    // 0.29 s is just short of the 0.3 s, and the 0.02 s after it brings the total to 0.31. The
    // press must begin between the two.
    ui.advance(0.29);
    EXPECT_TRUE(tree.presenter->calls.empty());
    ui.advance(0.02);
    EXPECT_EQ(tree.presenter->calls, (std::vector<std::string>{"showNavigationMenuWithSearch"}));
    // The button is plain again before the finger is lifted on the next line.
    EXPECT_FALSE(button->isHighlighted());
    ui.touches().touchUp();

    // The impacts are recorded for the whole process, so those of earlier presses are dropped
    // first.
    ImpactFeedbackGenerator::clearRecordedImpacts();
    tree.presenter->calls.clear();
    auto press = tree.navigation->navigationMenuBarButtonItem()->longPressGestureRecognizer();
    // Puts the recogniser back to its start after the press above; one that has already begun
    // would not begin again.
    press->reset();
    // The clock is not advanced here. The moved touch alone, with its values of 4.8 and 6, begins
    // the long press and gives one heavy impact.
    press->touchesMoved({Touch{button, center, 4.8, 6}});
    EXPECT_EQ(tree.presenter->calls, (std::vector<std::string>{"showNavigationMenuWithSearch"}));
    EXPECT_EQ(ImpactFeedbackGenerator::recordedImpacts(), (std::vector<ImpactFeedbackStyle>{ImpactFeedbackStyle::Heavy}));

    int updates = button->stateUpdates();
    button->setSelected(button->isSelected());
    EXPECT_EQ(button->stateUpdates(), updates) << "same value: no redraw";
    tree.navigation->navigationMenuBarButtonItem()->setEnabled(false);
    // The alpha is a float widened to double. 0.4f widened differs from the double 0.4 by far more
    // than the few units in the last place this macro allows, so comparing with a plain 0.4 would
    // fail.
    EXPECT_DOUBLE_EQ(button->alpha(), double(0.4f));
    // Disabling the button does more than dim it: the stack asks the button before it lets the
    // menu be shown.
    EXPECT_FALSE(tree.navigation->canShowNavigationMenu());

    LogCapture log;
    // Creating the button with a title is refused with a log entry and a null result, so callers
    // of this form must be ready for null.
    EXPECT_EQ(VNHamburgerMenuBarButtonItem::createWithTitle("Menu"), nullptr);
    EXPECT_EQ(log.count("Use -init to create a new button"), 1u);
}

// A finger held on the button past the long press opens the menu with its search field; lifting
// it afterwards is the end of that press, not a tap that closes the menu again.
TEST(MenuButton, LiftingTheFingerAfterALongPressLeavesTheMenuOpen) {
    UiHarness ui;
    WindowTree tree;
    ui.show(tree.app);
    auto button = ui.find<VNHamburgerMenuBarButtonItemView>("navMenu");
    ASSERT_TRUE(button) << ui.dumpText();
    auto center = button->convertPointToView({16, 22}, nullptr);
    // Calls made while the tree appeared are dropped, so that the count of toggles further down
    // covers this one press.
    tree.presenter->calls.clear();
    ui.touches().touchDown({center});
    ui.advance(1.0);  // past the long press and the menu's opening
    ASSERT_TRUE(tree.presenter->isShowingNavigationMenu());
    // The lift would normally end as a tap and toggle the menu. The long press has used up this
    // touch, so no toggle may follow.
    ui.touches().touchUp();
    ui.settle();
    EXPECT_EQ(std::count(tree.presenter->calls.begin(), tree.presenter->calls.end(), "toggleNavigationMenu"), 0);
    EXPECT_TRUE(tree.presenter->isShowingNavigationMenu()) << "the lift closed the menu the press opened";

    // The lift is ignored for that one press only. If the mark were not cleared, this tap would be
    // swallowed and the menu would stay open.
    ui.touches().tap(button);
    ui.settle();
    EXPECT_FALSE(tree.presenter->isShowingNavigationMenu()) << "the next tap is a tap again";
}

// --- modal stacks and tab bar ---

TEST(DismissNavigationController, PadSheetDimsAndATapOutsideFirstEndsEditingThenDismisses) {
    VNInstallModalStackMakers();
    Idiom pad(platform::device::UserInterfaceIdiom::Pad);
    UiHarness ui(Size{768, 1024});
    auto base = made<PlainScreen>();
    ui.show(base);
    auto sheet = made<PlainScreen>();
    vn_presentViewControllerWithinNavigationController(*base, sheet);
    auto form = std::dynamic_pointer_cast<VNDismissNavigationController>(base->presentedViewController());
    ASSERT_TRUE(form);
    int outside = 0;
    form->setDismissByTapOutsideBlock([&] { ++outside; });
    auto overlay = form->overlay();
    ASSERT_TRUE(overlay);
    // The dimming view belongs to the presenter's view, not to the sheet, so closing the sheet
    // does not remove it by itself; the stack has to do that.
    EXPECT_EQ(overlay->superview(), base->view());
    ui.settle();
    // Checked after the fade has run to its end. The expected value is a widened float, as the
    // alpha itself is.
    EXPECT_DOUBLE_EQ(overlay->alpha(), double(0.85f));

    auto field = std::make_shared<TextField>();
    sheet->view()->addSubview(field);
    // Gives the sheet an active text field, which changes what the next tap outside means.
    field->becomeFirstResponder();
    ui.touches().tapAt({5, 5});
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(base->presentedViewController(), form) << "the first tap only ends editing";
    // The same point again, now with nothing being edited: this tap dismisses. The block has run
    // once for the two taps.
    ui.touches().tapAt({5, 5});
    EXPECT_EQ(base->presentedViewController(), nullptr);
    EXPECT_EQ(outside, 1);
    ui.settle();
    // Both helper views must be gone after the dismissal. A touch view left behind would go on
    // catching taps meant for the screen below.
    EXPECT_EQ(overlay->superview(), nullptr);
    EXPECT_EQ(form->touchView()->superview(), nullptr);
}

TEST(DismissNavigationController, UserPickerBackdropReachesPastEachEdgeAndIgnoresTaps) {
    VNInstallModalStackMakers();
    UiHarness ui;
    auto base = made<PlainScreen>();
    ui.show(base);
    // The form sheet helper is called on a phone and still gives the dismissable stack, so it does
    // not choose by idiom. The true asks for the user picker mode.
    vn_presentViewControllerInFormSheetStyle(*base, made<PlainScreen>(), true);
    auto form = std::dynamic_pointer_cast<VNDismissNavigationController>(base->presentedViewController());
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->userPickerAuthenticationMode());
    auto bounds = base->view()->bounds();
    // An origin of -50 and 100 added to each side length put the edges 50 outside the bounds on
    // all four sides.
    EXPECT_EQ(form->overlay()->frame(), (Rect{-50, -50, bounds.size.width + 100, bounds.size.height + 100}));
    EXPECT_FALSE(form->overlay()->motionEffects().empty());
    // In this mode a tap outside the content must not close the picker, so the presented
    // controller is the same as before.
    ui.touches().tapAt({2, 2});
    EXPECT_EQ(base->presentedViewController(), form);
}

// A stack that closes takes what it presented with it: left behind, that screen would stay on
// screen over a presenter that has gone, and a sheet would keep its backdrop and its catcher of
// taps over the whole window.
TEST(DismissNavigationController, ClosingAStackClosesTheScreensItPresented) {
    VNInstallModalStackMakers();
    UiHarness ui;
    auto base = made<PlainScreen>();
    ui.show(base);
    vn_presentViewControllerWithinNavigationController(*base, made<PlainScreen>());
    auto modal = std::dynamic_pointer_cast<VNModalNavigationController>(base->presentedViewController());
    ASSERT_TRUE(modal);
    auto overModal = made<PlainScreen>();
    // Presented by the modal stack itself, which makes a chain of three: base, the stack, this
    // screen.
    modal->presentViewController(overModal, false, nullptr);
    platform::foundation::NotificationCenter::defaultCenter()->post(VNRootViewControllerCloseModalViewsNotification);
    ui.settle();
    // The chain is checked from both ends: base and the stack present nothing, and the upper
    // screen no longer names a presenter.
    EXPECT_FALSE(base->presentedViewController());
    EXPECT_FALSE(modal->presentedViewController());
    EXPECT_FALSE(overModal->presentingViewController());
    EXPECT_FALSE(overModal->view()->window()) << "the screen over the stack left the window";

    // The second half runs in a harness of its own with an iPad's size, since a sheet has a
    // backdrop and a touch view to clear away as well.
    Idiom pad(platform::device::UserInterfaceIdiom::Pad);
    UiHarness padUi(Size{768, 1024});
    auto padBase = made<PlainScreen>();
    padUi.show(padBase);
    vn_presentViewControllerWithinNavigationController(*padBase, made<PlainScreen>());
    auto form = std::dynamic_pointer_cast<VNDismissNavigationController>(padBase->presentedViewController());
    ASSERT_TRUE(form);
    auto overSheet = made<PlainScreen>();
    form->presentViewController(overSheet, false, nullptr);
    // Fetched while the sheet is up, so the test can still look at the view after the stack has
    // taken it out.
    auto overlay = form->overlay();
    ASSERT_TRUE(overlay);
    // Closed by the presenter this time, not by the notice, so the cleaning up must not depend on
    // the way the stack is closed.
    padBase->dismissViewControllerAnimated(false, nullptr);
    padUi.settle();
    EXPECT_FALSE(overSheet->view()->window()) << "the screen over the sheet left the window";
    EXPECT_FALSE(overlay->superview()) << "the backdrop went";
    ASSERT_TRUE(form->touchView());
    EXPECT_FALSE(form->touchView()->superview()) << "taps reach the screen below again";
}

TEST(InteractiveDismissNavigationController, OnlyTheRootCanBePulledAway) {
    auto stack = made<VNInteractiveDismissNavigationController>();
    stack->setViewControllers({made<PlainScreen>()}, false);
    // Two screens deep the gesture is off: pulling would close the whole stack, while the user
    // expects to go back one screen.
    stack->pushViewController(made<PlainScreen>(), false);
    EXPECT_FALSE(stack->interactiveDismissTransition()->interactionController()->isEnabled());
    // Back at one screen it is on again, so the state follows pops as well as pushes.
    stack->popToRootViewController(false);
    EXPECT_TRUE(stack->interactiveDismissTransition()->interactionController()->isEnabled());
}

TEST(TabBar, EqualButtonsWithSeparatorsTellEveryTapAndResetOnNewTitles) {
    struct Delegate : VNTabBarDelegate {
        std::vector<int64_t> told;
        void tabBarDidSelectItemAtIndex(VNTabBar&, int64_t index) override { told.push_back(index); }
    };
    UiHarness ui;
    // A width of 302 holds three buttons of 100 and two separators of 1. The first separator
    // begins at x = 100 and, with 8 left free above and below, is 28 high in a bar of 44.
    auto bar = VNTabBar::createWithTabTitles({"A", "B", "C"}, {0, 100, 302, 44});
    // In the window, so that the simulated touches can reach the buttons.
    ui.window()->addSubview(bar);
    auto delegate = std::make_shared<Delegate>();
    bar->setDelegate(delegate);
    ASSERT_EQ(bar->buttons().size(), 3u);
    ASSERT_EQ(bar->separators().size(), 2u);
    EXPECT_EQ(bar->buttons()[0]->frame().size.width, 100);
    EXPECT_EQ(bar->buttons()[2]->frame().size.width, 100);
    EXPECT_EQ(bar->separators()[0]->frame(), (Rect{100, 8, 1, 28}));
    EXPECT_TRUE(bar->buttons()[0]->isSelected());
    ui.touches().tap(bar->buttons()[2]);
    // A second tap on the tab already selected is reported too. The delegate decides whether it
    // means anything, so it must expect the same index twice.
    ui.touches().tap(bar->buttons()[2]);
    EXPECT_EQ(delegate->told, (std::vector<int64_t>{2, 2}));
    EXPECT_TRUE(bar->buttons()[2]->isSelected());
    EXPECT_FALSE(bar->buttons()[0]->isSelected());
    // Three buttons end at index 2, so 7 is brought down to that instead of leaving the bar
    // without a selection.
    bar->setSelectedIndex(7);
    EXPECT_EQ(bar->selectedButton(), bar->buttons()[2]) << "beyond the end: the last";

    bar->setSelectedIndex(2);
    // The selected index 2 does not exist among two titles. New titles start at the first tab
    // again, whatever was selected.
    bar->setTabTitles({"X", "Y"});
    EXPECT_EQ(bar->selectedIndex(), 0);
    EXPECT_TRUE(bar->buttons()[0]->isSelected());

    LogCapture log;
    // No titles are reported in the log, but the caller still gets a bar, one without buttons.
    auto empty = VNTabBar::createWithTabTitles({});
    EXPECT_EQ(log.count("Invalid parameter not satisfying: tabTitles.count > 0"), 1u);
    EXPECT_TRUE(empty->buttons().empty());
}

// The open menu takes the top screen's title and back button; a screen that stops being the top
// while the menu is open (a screen chosen in the menu goes over the home screen, another one is
// pushed) has both again when the user comes back to it.
TEST(MainNavigationController, AScreenTheOpenMenuCoveredGetsItsTitleAndBackButtonBackWhenItIsTheTopAgain) {
    WindowTree tree;
    tree.app->view();
    auto screen = [](const char* title) {
        // The local variable has the same name as the helper function, so the helper must be named
        // with its scope.
        auto made = ::made<TreeScreen>();
        made->setTitle(title);
        return made;
    };
    auto home = screen("Home");
    tree.navigation->setViewControllers({home}, false);
    tree.navigation->headsUpNavigationMenuShown();
    EXPECT_EQ(home->navigationItem().title(), std::nullopt);
    auto playlists = screen("Playlists");
    // The menu is still open when home is covered. By the time it closes, the top screen is
    // another one, so restoring just the top screen's item would leave home without its title.
    tree.root->navigationMenuPresenterWantsToPresentViewController(*tree.presenter, playlists);
    tree.navigation->headsUpNavigationMenuHidden();
    // The screen that came in while the menu was open must end up with its own title and not with
    // the one taken from home.
    EXPECT_EQ(playlists->navigationItem().title(), "Playlists");
    EXPECT_FALSE(playlists->navigationItem().hidesBackButton());
    tree.navigation->popToRootViewController(false);
    EXPECT_EQ(home->navigationItem().title(), "Home");
    EXPECT_FALSE(home->navigationItem().hidesBackButton());

    auto movies = screen("Movies");
    tree.navigation->pushViewController(movies, false);
    tree.navigation->headsUpNavigationMenuShown();
    EXPECT_TRUE(movies->navigationItem().hidesBackButton());
    // The second way to cover a screen: a plain push over Movies while the menu has its title and
    // back button.
    tree.navigation->pushViewController(screen("Item"), false);
    tree.navigation->headsUpNavigationMenuHidden();
    // Movies is on top again long after the menu closed. What was taken from it has to be back by
    // now, as no further menu event follows.
    tree.navigation->popViewController(false);
    EXPECT_EQ(movies->navigationItem().title(), "Movies");
    EXPECT_FALSE(movies->navigationItem().hidesBackButton()) << "back on the screen with no way back";
}
