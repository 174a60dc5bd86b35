/*
 * Sets up the views of two base screens and the moments at which the list screen calls on its
 * subclass. The header screen assembles its two areas in loadView and ties the container's top to
 * the header's bottom. The list screen gets its view from a nib built in code, which hands the
 * collection view to the controller that loads it. After that viewDidLoad asks the subclass for
 * title and cells, and viewWillAppear reloads the rows and then scrolls to the active one. The
 * hooks at the end fail unless a subclass overrides them.
 */
#include "app/ui-kit/VNListScreens.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/ObjectAdditions.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"

using namespace platform::ui;

namespace {

// Equal edges with no offset, switched on at once. Both views must already share an ancestor, so
// call it after addSubview.
std::shared_ptr<LayoutConstraint> pinEdge(const ViewPtr& view, LayoutAttribute attribute, const ViewPtr& to, LayoutAttribute toAttribute) {
    auto constraint = LayoutConstraint::constraintWithItem(view, attribute, LayoutRelation::Equal, to, toAttribute, 1, 0);
    constraint->setActive(true);
    return constraint;
}

}  // namespace

// MARK: Header screen

void VNHeaderViewController::loadView() {
    // Starts with the parent's bounds when there is a parent, so the first layout is done at a
    // realistic size; the whole screen stands in otherwise.
    Rect reference;
    if (auto parent = parentViewController())
        reference = parent->view()->bounds();
    else {
        auto screen = platform::device::Screen::mainScreen()->bounds();
        reference = RectMake(0, 0, screen.width, screen.height);
    }
    auto root = View::createWithFrame(reference);

    headerView_ = View::createWithFrame(Rect{reference.origin, {reference.size.width, 0}});
    headerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // What the edge pins do when the view takes another size (the masks stand in for them).
    headerView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    root->addSubview(headerView_);
    pinEdge(headerView_, LayoutAttribute::Top, root, LayoutAttribute::Top);
    pinEdge(headerView_, LayoutAttribute::Left, root, LayoutAttribute::Left);
    pinEdge(headerView_, LayoutAttribute::Right, root, LayoutAttribute::Right);
    // Collapses to nothing without content; content constraints of higher priority win.
    headerHeight_ = LayoutConstraint::constraintWithItem(headerView_, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                                         LayoutAttribute::NotAnAttribute, 1, 0);
    // Required constraints have priority 1000, so this one yields: content that needs 60 points
    // makes the header 60 tall, and the container, pinned to its bottom, gives up the same 60.
    headerHeight_->priority = 250;
    headerHeight_->setActive(true);

    containerView_ = View::createWithFrame(reference);
    containerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    containerView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    root->addSubview(containerView_);
    pinEdge(containerView_, LayoutAttribute::Left, root, LayoutAttribute::Left);
    pinEdge(containerView_, LayoutAttribute::Right, root, LayoutAttribute::Right);
    pinEdge(containerView_, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom);
    pinEdge(containerView_, LayoutAttribute::Top, headerView_, LayoutAttribute::Bottom);

    setView(root);
    root->layoutIfNeeded();
}

// MARK: Vertical list screen

namespace {

void registerVerticalCollectionNib() {
    if (NibRegistry::hasNib(VNVerticalCollectionViewControllerNibName)) return;
    NibRegistry::registerNib(VNVerticalCollectionViewControllerNibName, [](const platform::runtime::ObjectPtr& owner) {
        auto screen = platform::device::Screen::mainScreen()->bounds();
        auto root = View::createWithFrame(RectMake(0, 0, screen.width, screen.height));
        auto list = View::createWithFrame<CollectionView>(root->bounds());
        list->setAutoresizingMask(0x12);  // flexible width and height
        root->addSubview(list);
        // An owner of another class, or none, still gets the view tree, but with a list that has
        // no data source or delegate.
        if (auto controller = std::dynamic_pointer_cast<VNVerticalCollectionViewController>(owner)) {
            controller->setCollectionView(list);
            auto self = std::static_pointer_cast<VNVerticalCollectionViewController>(controller);
            list->setDataSource(std::shared_ptr<CollectionViewDataSource>(self, self.get()));
            list->setDelegate(std::shared_ptr<CollectionViewDelegate>(self, self.get()));
        }
        return std::vector<platform::runtime::ObjectPtr>{root};
    });
}

}  // namespace

// The comma operator runs the registration before the base constructor gets the name; the
// constructor's body would be too late for that.
VNVerticalCollectionViewController::VNVerticalCollectionViewController()
    : ViewController((registerVerticalCollectionNib(), std::optional<std::string>(VNVerticalCollectionViewControllerNibName))) {}

// The list can outlive the screen if something else holds it, so it is cut loose from both roles
// here. The outlet is weak and may already be gone.
VNVerticalCollectionViewController::~VNVerticalCollectionViewController() {
    if (auto list = collectionView_.lock()) {
        list->setDelegate(nullptr);
        list->setDataSource(nullptr);
    }
}

void VNVerticalCollectionViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(VNColorBackground());
    setTitle(navigationBarTitle());
    if (auto list = collectionView()) registerCellForCollectionView(*list);
}

void VNVerticalCollectionViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto list = collectionView();
    if (!list) return;
    // Weak references, since the closures may still be waiting when the screen is gone; each then
    // does nothing.
    std::weak_ptr<VNVerticalCollectionViewController> weak =
        std::static_pointer_cast<VNVerticalCollectionViewController>(shared_from_this());
    std::weak_ptr<CollectionView> weakList = list;
    // The scroll waits for the completion because the active row's index counts rows as they are
    // after the reload. An unfinished update skips it.
    list->performBatchUpdates(
        [weakList] {
            if (auto target = weakList.lock()) target->reloadData();
        },
        [weak](bool finished) {
            auto self = weak.lock();
            if (self && finished) self->scrollToActiveCellAnimated(false);
        });
}

void VNVerticalCollectionViewController::scrollToActiveCellAnimated(bool animated) {
    int64_t index = indexOfActiveCell();
    if (index == platform::NotFound) return;
    if (auto list = collectionView())
        list->scrollToItemAtIndexPath(IndexPath{0, index}, CollectionViewScrollPositionCenteredVertically, animated);
}

std::optional<Size> VNVerticalCollectionViewController::collectionViewSizeForItemAtIndexPath(CollectionView& view, const IndexPath&) {
    // The width follows the list, not cellWidth(): a list 320 points wide gets rows of 320 by 75
    // with the default cellHeight().
    return Size{vn_frameWidth(view), cellHeight()};
}

void VNVerticalCollectionViewController::registerCellForCollectionView(CollectionView&) {
    vnk_subclassResponsibility(*this, "registerCellForCollectionView:");
}

// A list that can have no active row must still override this and return platform::NotFound, as
// viewWillAppear's scroll asks for the index after each finished reload.
int64_t VNVerticalCollectionViewController::indexOfActiveCell() const { vnk_subclassResponsibility(*this, "indexOfActiveCell"); }

int64_t VNVerticalCollectionViewController::collectionViewNumberOfItemsInSection(CollectionView&, int64_t) {
    vnk_subclassResponsibility(*this, "collectionView:numberOfItemsInSection:");
}

std::shared_ptr<CollectionViewCell> VNVerticalCollectionViewController::collectionViewCellForItemAtIndexPath(CollectionView&,
                                                                                                             const IndexPath&) {
    vnk_subclassResponsibility(*this, "collectionView:cellForItemAtIndexPath:");
}

double VNVerticalCollectionViewController::cellWidth() const { vnk_subclassResponsibility(*this, "cellWidth"); }

std::string VNVerticalCollectionViewController::navigationBarTitle() const { vnk_subclassResponsibility(*this, "navigationBarTitle"); }
