/*
 * Builds the strip behind a swipe cell and turns its touches into list edits. The configurator
 * makes the back view on demand and forwards a tap or a press on its buttons, along with the cell,
 * to a delegate interface that the controller implements. The controller turns the cell into an
 * index path and asks its own delegate, which owns the table and the data, to delete or move the
 * row. During a drag two sources drive the same state (picture, last hovered path, scroll speed):
 * finger events, and a display link that goes on scrolling while the finger rests near an edge.
 * Both place the picture first and then test which row its centre is over.
 */
#include "app/ui-kit/VNSwipeCellEditMode.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewSnapshot.h"

#include <algorithm>

using namespace platform::ui;

namespace {
const char* const editModeReorderGlyph = "\uF745";
}  // namespace

// --- VNSwipeCellEditModeBackView ---

void VNSwipeCellEditModeBackView::registerNib() {
    // Each load comes through here, so the check keeps the builder from being registered again for
    // every view.
    if (NibRegistry::hasNib(staticClassName())) return;
    // The delete button fills the right end, the handle sits at the left end; each spinner lies
    // over its button.
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto root = std::make_shared<VNSwipeCellEditModeBackView>();
        root->init();
        root->setFrame(RectMake(0, 0, 320, 44));
        auto deleteButton = Button::buttonWithType(ButtonType::Custom);
        deleteButton->setFrame(RectMake(240, 0, 80, 44));
        auto deleteSpinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(270, 12, 20, 20));
        // When the cast yields null the view is built without a handle: the outlet stays empty and
        // the code below tests each outlet before use.
        auto reorder = std::dynamic_pointer_cast<VNSymbolButton>(VNVornButton::vornButtonWithType(3));
        if (reorder) reorder->setFrame(RectMake(10, 0, 24, 44));
        auto reorderSpinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(12, 12, 20, 20));
        root->addSubview(deleteButton);
        root->addSubview(deleteSpinner);
        if (reorder) root->addSubview(reorder);
        root->addSubview(reorderSpinner);
        // The outlets are weak, so the subview list filled just above is what keeps the buttons
        // and spinners alive once these locals go.
        root->setOutlets(deleteButton, deleteSpinner, reorder, reorderSpinner);
        return std::vector<platform::runtime::ObjectPtr>{root};
    });
}

std::shared_ptr<VNSwipeCellEditModeBackView> VNSwipeCellEditModeBackView::loadFromNib() {
    registerNib();
    return std::dynamic_pointer_cast<VNSwipeCellEditModeBackView>(vn_viewFromNib<VNSwipeCellEditModeBackView>());
}

void VNSwipeCellEditModeBackView::setOutlets(const std::shared_ptr<Button>& deleteButton,
                                             const std::shared_ptr<VNVornActivityIndicatorView>& deleteSpinner,
                                             const std::shared_ptr<VNSymbolButton>& reorderButton,
                                             const std::shared_ptr<VNVornActivityIndicatorView>& reorderSpinner) {
    deleteButton_ = deleteButton;
    deleteSpinner_ = deleteSpinner;
    reorderButton_ = reorderButton;
    reorderSpinner_ = reorderSpinner;
}

void VNSwipeCellEditModeBackView::awakeFromNib() {
    VNSwipeCellBackViewContentView::awakeFromNib();
    // Read by both leftContentWidth and layoutSubviews, so the uncovered width and the handle's
    // position change together.
    swipeButtonsPadding = 10;
    if (auto spinner = deleteActivityIndicatorView()) {
        spinner->setBackgroundColor(VNColorDestructive());
        spinner->setStrokeColor(VNColorBackground());
        // Starts transparent so that showLoadingIndicator has something to fade in from.
        spinner->setAlpha(0);
        spinner->setHidesWhenStopped(true);
    }
    if (auto spinner = reorderActivityIndicatorView()) {
        spinner->setBackgroundColor(VNColorBackgroundElevated());
        spinner->setAlpha(0);
        spinner->setHidesWhenStopped(true);
    }
    if (auto button = deleteButton()) {
        button->setTitleForState(VNLocalizedString("Delete button shown after swiping cells", "Delete"), ControlStateNormal);
        vn_applyStyle(*button, 17);
        button->setBackgroundColor(VNColorDestructive());
    }
    if (auto button = reorderButton()) {
        button->setTitleForState(std::string(editModeReorderGlyph), ControlStateNormal);
        button->setShowOuterCircle(false);
        button->setActiveAreaPadding(20);
    }
}

void VNSwipeCellEditModeBackView::changeDeleteButtonTitle(const std::string& title) {
    if (auto button = deleteButton()) button->setTitleForState(title, ControlStateNormal);
}

double VNSwipeCellEditModeBackView::leftContentWidth() const {
    auto button = reorderButton();
    double width = button ? button->intrinsicContentSize().width : 0;
    // A handle 24 wide with padding 10 gives 24 + 20 = 44. Without a handle the padding alone
    // remains, 20.
    return width + 2 * swipeButtonsPadding;
}

double VNSwipeCellEditModeBackView::rightContentWidth() const {
    auto button = deleteButton();
    return button ? button->intrinsicContentSize().width : 0;
}

void VNSwipeCellEditModeBackView::layoutSubviews() {
    VNSwipeCellBackViewContentView::layoutSubviews();
    Size size = bounds().size;
    if (auto button = deleteButton()) {
        double width = rightContentWidth();
        // In a view 320 wide with a button 80 wide, the button starts at 240 and ends flush with
        // the right edge.
        button->setFrame(RectMake(size.width - width, 0, width, size.height));
        if (auto spinner = deleteActivityIndicatorView()) spinner->setCenter(button->center());
    }
    if (auto button = reorderButton()) {
        // A negative intrinsic width counts as zero, so the frame is not given a negative width.
        double width = std::max(button->intrinsicContentSize().width, 0.0);
        button->setFrame(RectMake(swipeButtonsPadding, 0, width, size.height));
        // Uses the centre that results from the frame set just above, so the frame has to come
        // first.
        if (auto spinner = reorderActivityIndicatorView()) spinner->setCenter(button->center());
    }
}

void VNSwipeCellEditModeBackView::setShouldShowReorderButton(bool show) {
    VNSwipeCellBackViewContentView::setShouldShowReorderButton(show);
    if (auto button = reorderButton()) button->setHidden(!show);
}

void VNSwipeCellEditModeBackView::showLoadingIndicator(const std::shared_ptr<VNVornActivityIndicatorView>& spinner) {
    if (!spinner || spinner->isAnimating()) return;
    spinner->startAnimating();
    // Held weakly, so the animation block does not prolong the spinner's life if the view goes
    // away.
    std::weak_ptr<VNVornActivityIndicatorView> weak = spinner;
    vn_animateWithAnimations([weak] {
        if (auto strong = weak.lock()) strong->setAlpha(1);
    });
}

void VNSwipeCellEditModeBackView::hideLoadingIndicator(const std::shared_ptr<VNVornActivityIndicatorView>& spinner) {
    // Only the animation is stopped here; hidesWhenStopped, set in awakeFromNib, takes the spinner
    // off the screen.
    if (spinner) spinner->stopAnimating();
}

void VNSwipeCellEditModeBackView::toggleButtonAffiliatedWithLoadingIndicator(bool enabled, const std::shared_ptr<View>& spinner) {
    if (!spinner) return;
    std::shared_ptr<Button> button;
    // Matched by identity. The null check above matters here: an outlet that has gone also reads
    // as null, and a null argument would match it.
    if (spinner == std::static_pointer_cast<View>(deleteActivityIndicatorView()))
        button = deleteButton();
    else if (spinner == std::static_pointer_cast<View>(reorderActivityIndicatorView()))
        button = reorderButton();
    if (button) button->setEnabled(enabled);
}

void VNSwipeCellEditModeBackView::showDeleteLoadingIndicator() {
    showLoadingIndicator(deleteActivityIndicatorView());
    // The title is painted in the button's own background colour, so it disappears under the
    // spinner while its text stays set.
    if (auto button = deleteButton()) button->setTitleColorForState(button->backgroundColor(), ControlStateNormal);
    // Naming the other spinner is deliberate: it disables the reorder handle, so a row cannot be
    // dragged while its deletion runs.
    toggleButtonAffiliatedWithLoadingIndicator(false, reorderActivityIndicatorView());
}

void VNSwipeCellEditModeBackView::hideDeleteLoadingIndicator() {
    hideLoadingIndicator(deleteActivityIndicatorView());
    // Undoes the title colour set by showDeleteLoadingIndicator. Hiding is also called when
    // nothing was shown, so it has to be harmless to repeat.
    if (auto button = deleteButton()) button->setTitleColorForState(VNColorWhite(), ControlStateNormal);
    toggleButtonAffiliatedWithLoadingIndicator(true, reorderActivityIndicatorView());
}

void VNSwipeCellEditModeBackView::showReorderLoadingIndicator() {
    showLoadingIndicator(reorderActivityIndicatorView());
    // The mirror of the delete case: while a reorder runs it is the delete button that is
    // disabled.
    toggleButtonAffiliatedWithLoadingIndicator(false, deleteActivityIndicatorView());
}

void VNSwipeCellEditModeBackView::hideReorderLoadingIndicator() {
    hideLoadingIndicator(reorderActivityIndicatorView());
    toggleButtonAffiliatedWithLoadingIndicator(true, deleteActivityIndicatorView());
}

void VNSwipeCellEditModeBackView::vn_makeSubviewsMatchParentBackgroundColor() {
    // The general pass goes first; the delete button, its title label and its spinner are coloured
    // afterwards, so whatever that pass gave them is overwritten.
    vn_makeSubviewsMatchParentBackgroundColorGeneral(*this);
    if (auto button = deleteButton()) {
        button->setBackgroundColor(VNColorDestructive());
        if (auto title = button->titleLabel()) title->setBackgroundColor(VNColorDestructive());
    }
    if (auto spinner = deleteActivityIndicatorView()) spinner->setBackgroundColor(VNColorDestructive());
}

// --- VNSwipeCellEditModeBackViewConfigurator ---

std::shared_ptr<VNSwipeCellBackViewContentView> VNSwipeCellEditModeBackViewConfigurator::backViewContentView() const {
    // One view serves as long as somebody holds it. Once it has been released the next call builds
    // a new one and wires its buttons again.
    if (auto existing = backView_.lock()) return existing;
    auto view = VNSwipeCellEditModeBackView::loadFromNib();
    if (!view) return nullptr;
    // Only a weak reference is kept, so the caller must hold the returned view or it is gone after
    // this call.
    backView_ = view;
    // The view's buttons own the closures below, so a strong reference here would let the view
    // keep its configurator alive. The configurator itself must be owned by a shared_ptr, or
    // shared_from_this fails.
    std::weak_ptr<const VNSwipeCellEditModeBackViewConfigurator> weak =
        std::static_pointer_cast<const VNSwipeCellEditModeBackViewConfigurator>(shared_from_this());
    if (auto button = view->deleteButton()) {
        button->addActionForControlEvents(
            [weak](Control&) {
                auto self = weak.lock();
                if (!self) return;
                // Delegate and cell are looked up at the time of the tap, so setting either one
                // later needs no new wiring.
                auto delegate = self->delegate();
                auto cell = self->swipeCell();
                if (delegate && cell) delegate->swipeCellTappedOnDeleteButton(*cell);
            },
            ControlEventTouchUpInside);
    }
    if (auto button = view->reorderButton()) {
        auto press = vn::make<LongPressGestureRecognizer>();
        // So short a press makes the handle answer almost on touch, with no noticeable hold before
        // the row lifts.
        press->minimumPressDuration = static_cast<double>(0.05f);
        // The downcast inside is valid because this closure is attached to a long press recognizer
        // and nothing else.
        press->addAction([weak](GestureRecognizer& recognizer) {
            auto self = weak.lock();
            if (!self) return;
            auto delegate = self->delegate();
            auto cell = self->swipeCell();
            if (delegate && cell)
                delegate->swipeCellLongPressGestureRecognizerDidFire(*cell, static_cast<LongPressGestureRecognizer&>(recognizer));
        });
        button->addGestureRecognizer(press);
    }
    return view;
}

void VNSwipeCellEditModeBackViewConfigurator::updateBackViewWithViewModel(const platform::runtime::ObjectPtr& viewModel) {
    auto model = std::dynamic_pointer_cast<VNSwipeCellEditModeBackViewModel>(viewModel);
    VNK_PARAMETER_ASSERT_TEXT(model != nullptr, "[viewModel isKindOfClass:[VNSwipeCellEditModeBackViewModel class]]");
    // Another kind of model answers nothing here: all off.
    bool enabled = model && model->buttonsEnabled;
    bool deleting = model && model->performingDelete;
    bool reordering = model && model->performingReorder;
    // Goes through backViewContentView, so applying a model creates the view when there is none
    // yet.
    auto view = std::dynamic_pointer_cast<VNSwipeCellEditModeBackView>(backViewContentView());
    if (!view) return;
    if (auto button = view->reorderButton()) button->setEnabled(enabled);
    if (auto button = view->deleteButton()) button->setEnabled(enabled);
    if (deleting)
        view->showDeleteLoadingIndicator();
    else
        view->hideDeleteLoadingIndicator();
    if (reordering)
        view->showReorderLoadingIndicator();
    else
        view->hideReorderLoadingIndicator();
}

void VNSwipeCellEditModeBackViewConfigurator::prepareForReuse() {
    // Uses the weak reference directly, unlike the update above, so that recycling a cell that has
    // no back view does not build one.
    auto view = backView();
    if (!view) return;
    view->hideDeleteLoadingIndicator();
    view->hideReorderLoadingIndicator();
}

void VNSwipeCellEditModeBackViewConfigurator::changeDeleteButtonTitle(const std::string& title) {
    // Without a view the title is dropped, not stored; call this once the back view exists.
    if (auto view = backView()) view->changeDeleteButtonTitle(title);
}

// --- VNSwipeCellEditModeController ---

VNSwipeCellEditModeController::~VNSwipeCellEditModeController() {
    if (displayLink_) displayLink_->invalidate();
}

// The table is asked of the delegate on every use and not stored. A missing delegate gives null,
// which callers must check.
std::shared_ptr<TableView> VNSwipeCellEditModeController::tableView() {
    auto delegate = this->delegate();
    return delegate ? delegate->swipeCellEditModeControllerTableView(*this) : nullptr;
}

std::optional<IndexPath> VNSwipeCellEditModeController::indexPathOfHoveredItem() const {
    // The last hovered path outlives the drag, so the flag decides whether it still means
    // anything.
    return dragging_ ? lastHoveredIndexPath_ : std::nullopt;
}

void VNSwipeCellEditModeController::swipeCellTappedOnDeleteButton(VNSwipeTableViewCell& cell) {
    auto delegate = this->delegate();
    auto table = tableView();
    if (!delegate || !table) return;
    // A cell the table no longer shows has no row to delete.
    auto path = table->indexPathForCell(cell);
    if (!path) return;
    delegate->swipeCellEditModeControllerWantsToDeleteRowAtIndexPath(*this, *path);
}

void VNSwipeCellEditModeController::swipeCellLongPressGestureRecognizerDidFire(VNSwipeTableViewCell& cell,
                                                                               LongPressGestureRecognizer& recognizer) {
    auto delegate = this->delegate();
    auto table = tableView();
    if (!delegate || !table) return;
    // Holds the controller through the delegate calls below, any of which might release the last
    // outside reference to it.
    auto keep = shared_from_this();
    auto row = table->indexPathForCell(cell);
    // While a drag runs the dragged row is where the item last hovered, even when the table has
    // handed its cell to another row.
    if (!row && dragging_) row = lastHoveredIndexPath_;
    if (!row) return;
    auto state = recognizer.state();
    bool ending =
        state == GestureRecognizerState::Ended || state == GestureRecognizerState::Cancelled || state == GestureRecognizerState::Failed;
    // A press whose beginning was refused is not a drag: the last drag's paths are not its own.
    if (state != GestureRecognizerState::Began && !dragBegan_) return;
    // A drag that began always ends, so its picture never stays lifted over the table.
    if (!delegate->swipeCellEditModeControllerShouldMoveRowAtIndexPath(*this, *row) && !(ending && dragBegan_)) return;
    // Began sets both flags, Changed leaves them set, and an end clears both before the delegate
    // hears of it, so indexPathOfHoveredItem is already empty in the will-end call. A Changed
    // event the delegate refuses has returned above and leaves the flags as they were, which lets
    // the final event through.
    dragBegan_ = state == GestureRecognizerState::Began || (dragBegan_ && !ending);
    dragging_ = state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed;
    // In the table's own coordinates, which include the scrolled distance; the picture is a
    // subview of the table and is placed in the same coordinates.
    Point location = recognizer.locationInView(table.get());
    switch (state) {
        case GestureRecognizerState::Began: {
            // The picture of the previous drag may still be settling or fading. It is taken off
            // before the pointer to it is overwritten.
            if (cellSnapshot_) cellSnapshot_->removeFromSuperview();
            cellSnapshot_ = snapshotForCellAtIndexPath(cell, *row);
            table->addSubview(cellSnapshot_);
            double scale = static_cast<double>(1.1f);
            // Lifts the picture: a tenth larger, centred across the table and moved to the
            // finger's height.
            adjustView(cellSnapshot_, AffineTransform::makeScale(scale, scale), Point{table->center().x, location.y},
                       static_cast<double>(0.4f), static_cast<double>(0.2f), true, nullptr);
            // Both paths start at the same row. The initial one stays fixed for the drag while the
            // hovered one follows each move; together they are the from and to reported at the
            // end.
            initialIndexPath_ = *row;
            lastHoveredIndexPath_ = *row;
            // An old link must be invalidated before it is replaced, since the run loop would
            // otherwise go on firing it.
            if (displayLink_) invalidateDisplayLink(displayLink_);
            displayLink_ = setupDisplayLink();
            // Called last, when picture, paths and link are in place, so the delegate can already
            // query the controller.
            delegate->swipeCellEditModeControllerWillBeginDraggingRowAtIndexPath(*this, *initialIndexPath_);
            break;
        }
        case GestureRecognizerState::Changed: {
            updateCellSnapshotVerticalPosition(location.y);
            // Tests the picture's centre, not the finger: the centre has been kept within the
            // list, while the finger may be beyond it.
            if (cellSnapshot_ && lastHoveredIndexPath_)
                reorderCellsInTableViewForDraggingCellSnapshotAtLocationWithInitialIndexPath(cellSnapshot_, cellSnapshot_->center(),
                                                                                             *lastHoveredIndexPath_);
            // Subtracting the scroll offset gives the finger's height within the visible area,
            // where the scroll bands are measured.
            double visibleY = location.y - table->contentOffset().y;
            double height = table->bounds().size.height;
            bool lower = visibleY > height - autoScrollBand;
            bool upper = visibleY < autoScrollBand;
            // The link runs only while the finger is in a band. Speed grows with depth: in an area
            // 600 high, a finger at 500 gives 2 * (500 - 450) = 100 downward, and one at 100 gives
            // 2 * (100 - 150) = -100 upward. Outside both bands the timestamp is cleared, so the
            // time spent paused is not counted as scrolling time later. Below a height of 300 the
            // bands overlap and the lower one wins.
            if (displayLink_) displayLink_->setPaused(!(lower || upper));
            if (lower)
                scrollSpeed_ = 2 * (visibleY - (height - autoScrollBand));
            else if (upper)
                scrollSpeed_ = 2 * (visibleY - autoScrollBand);
            else
                lastFrameTimestamp_ = 0;
            break;
        }
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed: {
            // Scrolling stops before the settling starts, so the table does not move under the
            // place the picture is sent to.
            invalidateDisplayLink(displayLink_);
            // An end without a beginning of this drag has nothing to settle.
            if (!initialIndexPath_ || !lastHoveredIndexPath_) break;
            // Copied, because a new drag can overwrite the members before the settling animation
            // completes.
            IndexPath from = *initialIndexPath_;
            IndexPath to = *lastHoveredIndexPath_;
            delegate->swipeCellEditModeControllerWillEndDraggingRowFromIndexPathToIndexPath(*this, from, to);
            // Measured after the will-end call, so a layout change the delegate makes there is
            // taken into account.
            Rect rect = table->rectForRowAtIndexPath(to);
            std::weak_ptr<VNSwipeCellEditModeController> weak = std::static_pointer_cast<VNSwipeCellEditModeController>(keep);
            // Refers to this drag's picture. If a new drag has replaced cellSnapshot_ by the time
            // the animation completes, the fade does not touch the new one.
            std::weak_ptr<ImageView> snapshot = cellSnapshot_;
            adjustView(cellSnapshot_, AffineTransform::identity(), Point{rect.midX(), rect.midY()}, 0.75, static_cast<double>(0.8f), true,
                       [weak, snapshot, from, to](bool) {
                           auto self = weak.lock();
                           if (!self) return;
                           // The delegate is told as soon as the picture lands, before the fade
                           // begins, so the row can be updated while the picture still covers it.
                           if (auto delegate = self->delegate())
                               delegate->swipeCellEditModeControllerDidEndDraggingRowFromIndexPathToIndexPath(*self, from, to);
                           auto view = snapshot.lock();
                           if (!view) return;
                           vn_animateWithDurationAnimationsCompletion(
                               0.1, [view] { view->setAlpha(0); }, [view] { view->removeFromSuperview(); });
                       });
            break;
        }
        default: break;
    }
}

void VNSwipeCellEditModeController::reorderCellsInTableViewForDraggingCellSnapshotAtLocationWithInitialIndexPath(
    const std::shared_ptr<View>&, Point location, const IndexPath& from) {
    auto delegate = this->delegate();
    auto table = tableView();
    if (!delegate || !table || !lastHoveredIndexPath_) return;
    // Over no row (a header, a footer, past the last row) the item stays where it last was.
    auto proposed = table->indexPathForRowAtPoint(location);
    if (!proposed) return;
    // The delegate may redirect the move, for example to keep an item within its section; all that
    // follows uses its answer, not the row under the picture.
    IndexPath target =
        delegate->swipeCellEditModeControllerTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(*this, from, *proposed);
    // The usual case during a drag: the item already occupies this place and nothing is to be
    // done.
    if (*lastHoveredIndexPath_ == target) return;
    Rect lastRect = table->rectForRowAtIndexPath(*lastHoveredIndexPath_);
    Rect targetRect = table->rectForRowAtIndexPath(target);
    // The point in the target row's cell, which sits at the row's rectangle.
    double localY = location.y - targetRect.origin.y;
    bool move = false;
    if (targetRect.origin.y > lastRect.origin.y) {
        // Moving down, touching the target is enough. With rows 60 high, an item at 120 to 180
        // takes the next place as soon as the centre passes 180.
        move = localY > 0;
    } else {
        bool firstRow = target.section == 0 && target.item == 0;
        // Moving up takes more: from 120 to 180 into the row at 60, the centre must be above 60 +
        // 30 = 90. This gap between the two directions stops rows from swapping back and forth
        // around one edge. The first row gets the full height, because the picture is held below
        // the list's top and its centre cannot come nearer than half its own height, so the half
        // limit would not be met there.
        double limit = firstRow ? lastRect.size.height : lastRect.size.height / 2;
        move = localY < limit;
    }
    if (!move) return;
    delegate->swipeCellEditModeControllerWantsToMoveRowFromIndexPathToIndexPath(*this, *lastHoveredIndexPath_, target);
    // Updated after the delegate's call, so during that call the controller still reports the old
    // place. The new value is the starting point of the next step.
    lastHoveredIndexPath_ = target;
}

void VNSwipeCellEditModeController::updateCellSnapshotVerticalPosition(double y) {
    auto table = tableView();
    if (!table || !cellSnapshot_) return;
    // Taken from the frame, so the limits below apply to the picture at the size it currently has
    // in the table.
    double h = cellSnapshot_->frame().size.height;
    // The top of the first row, not zero, so the picture does not ride up over content placed
    // above the rows. This presumes that section 0 has a row.
    double top = table->rectForRowAtIndexPath(indexPathForRow(0, 0)).origin.y;
    double content = table->contentSize().height;
    double offset = table->contentOffset().y;
    double visible = table->bounds().size.height;
    // The list's limits come first and the visible area's last, so the latter win. With a height
    // of 60, the top at 0, content 1000, offset 200 and 400 visible, y = 1100 becomes 970 and then
    // 570, while y = 100 becomes 230.
    double within = std::max(std::min(std::max(y, top + h / 2), content - h / 2), offset + h / 2);
    float centreY = static_cast<float>(std::min(within, offset + visible - h / 2));
    cellSnapshot_->setCenter(Point{cellSnapshot_->center().x, static_cast<double>(centreY)});
}

std::shared_ptr<ImageView> VNSwipeCellEditModeController::snapshotForCellAtIndexPath(const TableViewCell& cell,
                                                                                     const IndexPath& indexPath) {
    auto table = tableView();
    Size size = cell.bounds().size;
    auto image = renderViewInImageContext(cell, size, false, 0);
    // Placed exactly over its row, so the lift appears to start from the cell itself.
    auto view = View::createWithFrame<ImageView>(Rect{table ? table->rectForRowAtIndexPath(indexPath).origin : Point{}, size});
    view->setImage(image);
    auto layer = view->layer();
    // With no offset the shadow spreads evenly on all sides.
    layer->shadowOffset = Size{0, 0};
    layer->shadowColor = Color::colorWithRedGreenBlueAlpha(0, 0, 0, 1);
    layer->shadowRadius = 2;
    layer->shadowOpacity = static_cast<double>(0.7f);
    return view;
}

void VNSwipeCellEditModeController::adjustView(const std::shared_ptr<View>& view, const AffineTransform& transform, Point center,
                                               double springDamping, double springVelocity, bool animated,
                                               std::function<void(bool finished)> completion) {
    if (!view) return;
    // Captured by value, so the block keeps the view alive and does not depend on the caller's
    // arguments.
    auto apply = [view, transform, center] {
        view->setTransform(transform);
        view->setCenter(center);
    };
    // The immediate path sets the same end state but does not call the completion; that belongs to
    // the animated path.
    if (!animated) {
        apply();
        return;
    }
    View::animateWithSpring(0.35, 0, springDamping, springVelocity, ViewAnimationOptionCurveEaseOut, apply, std::move(completion));
}

std::shared_ptr<DisplayLink> VNSwipeCellEditModeController::setupDisplayLink() {
    // The run loop holds the link and the link holds this closure. A weak reference lets the
    // controller be destroyed in the middle of a drag, and its destructor then stops the link.
    std::weak_ptr<VNSwipeCellEditModeController> weak = std::static_pointer_cast<VNSwipeCellEditModeController>(shared_from_this());
    auto link = DisplayLink::displayLinkWithTarget([weak](DisplayLink& link) {
        if (auto self = weak.lock()) self->scrollTableView(link);
    });
    link->addToRunLoop(platform::dispatch::RunLoop::main());
    // Starts paused; the Changed branch wakes it when the finger enters a scroll band.
    link->setPaused(true);
    return link;
}

void VNSwipeCellEditModeController::invalidateDisplayLink(const std::shared_ptr<DisplayLink>& link) {
    if (link) link->invalidate();
    // Zero marks that no frame has been seen yet, which scrollTableView relies on.
    lastFrameTimestamp_ = 0;
}

void VNSwipeCellEditModeController::scrollTableView(DisplayLink& link) {
    double now = link.timestamp();
    // The first frame after a start or pause only records the time. Measured from zero, the
    // elapsed time would be huge and the table would jump.
    if (lastFrameTimestamp_ == 0) {
        lastFrameTimestamp_ = now;
        return;
    }
    double elapsed = now - lastFrameTimestamp_;
    lastFrameTimestamp_ = now;
    auto table = tableView();
    if (!table) return;
    double oldY = table->contentOffset().y;
    double limit = table->contentSize().height - table->bounds().size.height;
    // Distance is time multiplied by speed, so the pace does not depend on the frame rate: 0.02 at
    // speed 100 moves 2 points. The lower bound is applied last: with content 300 in a table 500
    // high the limit is -200, and the result is still 0.
    float newY = static_cast<float>(std::max(std::min(limit, oldY + elapsed * scrollSpeed_), 0.0));
    table->setContentOffsetAnimated(Point{table->contentOffset().x, static_cast<double>(newY)}, false);
    if (!cellSnapshot_) return;
    // The picture scrolls along with the table's content, so it is shifted by the distance just
    // scrolled to stay under a resting finger. At either end of the list the distance is zero.
    updateCellSnapshotVerticalPosition(static_cast<double>(newY) - oldY + cellSnapshot_->center().y);
    // Scrolling brings new rows under the picture without any finger event, so the move test has
    // to be repeated here.
    if (lastHoveredIndexPath_)
        reorderCellsInTableViewForDraggingCellSnapshotAtLocationWithInitialIndexPath(cellSnapshot_, cellSnapshot_->center(),
                                                                                     *lastHoveredIndexPath_);
}
