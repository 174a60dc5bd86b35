/*
 * Fans one scroll view's callbacks out to several listeners, and adds the paging, position and
 * scrolling arithmetic that goes with them. The multicast object hangs on the scroll view as an
 * associated value. vn_addDelegate and vn_removeDelegate edit its list and then set the scroll
 * view's delegate again. The constraint binder and the cell animator register through these two
 * functions and unregister in their destructors, so they must be owned by a shared_ptr when they
 * register. The parallax controller stays outside that list: it serves its parallax view directly
 * and uses the scroll view only to return to the top on a tap.
 */
#include "app/ui-kit/VNScrollHelpers.h"

#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;
using platform::runtime::Object;

// MARK: Multicast delegate

std::vector<std::shared_ptr<Object>> VNMulticastDelegate::delegates() const {
    std::vector<std::shared_ptr<Object>> out;
    for (const auto& entry : entries_)
        if (auto strong = entry.weak.lock()) out.push_back(strong);
    return out;
}

// Goes through addDelegate, so nulls and repeats in the vector are dropped and the first
// occurrence fixes the order. Only the list changes here; the scroll view's delegate is set again
// by vn_addDelegate and vn_removeDelegate.
void VNMulticastDelegate::setDelegates(const std::vector<std::shared_ptr<Object>>& delegates) {
    entries_.clear();
    for (const auto& delegate : delegates) addDelegate(delegate);
}

void VNMulticastDelegate::addDelegate(const std::shared_ptr<Object>& delegate) {
    if (!delegate) return;
    // Released entries go as new ones come; a table keeps each object once.
    std::erase_if(entries_, [](const Entry& entry) { return entry.weak.expired(); });
    // Identity is the raw address, which is meaningful only because expired entries were erased
    // just above. A new object may get the address of a released one, and a leftover entry would
    // then make it look already added.
    for (const auto& entry : entries_)
        if (entry.raw == delegate.get()) return;
    entries_.push_back(Entry{delegate.get(), delegate});
}

void VNMulticastDelegate::removeDelegate(const Object* delegate) {
    // Compares raw addresses instead of locking, because a delegate calling from its own
    // destructor can no longer be locked. Expired entries are swept out in the same pass.
    std::erase_if(entries_, [delegate](const Entry& entry) { return entry.raw == delegate || entry.weak.expired(); });
}

namespace {

template <class Interface>
Interface* receiverOf(Object& delegate) {
    // A cross-cast from Object to an interface it may also inherit; null means the delegate does
    // not adopt it and live() leaves it out.
    return dynamic_cast<Interface*>(&delegate);
}

// A delegate of both a table and a collection view holds two scroll-view interfaces; either one
// takes the scroll messages.
template <>
ScrollViewDelegate* receiverOf<ScrollViewDelegate>(Object& delegate) {
    // dynamic_cast gives null when ScrollViewDelegate is an ambiguous base, as in an object that
    // is both a collection and a table delegate. Going through one of the two interfaces first
    // makes the base unique; without this such a delegate would miss the scroll messages.
    if (auto receiver = dynamic_cast<ScrollViewDelegate*>(&delegate)) return receiver;
    if (auto collection = dynamic_cast<CollectionViewDelegate*>(&delegate)) return collection;
    return dynamic_cast<TableViewDelegate*>(&delegate);
}

}  // namespace

std::shared_ptr<ScrollViewDelegate> VNMulticastDelegate::asScrollViewDelegate() {
    auto self = std::static_pointer_cast<VNMulticastDelegate>(shared_from_this());
    // The aliasing constructor shares ownership with self but points at its scroll-view interface.
    // The cast to CollectionViewDelegate picks one of the two ScrollViewDelegate bases, since a
    // direct conversion would be ambiguous.
    return std::shared_ptr<ScrollViewDelegate>(self, static_cast<CollectionViewDelegate*>(self.get()));
}

// Takes a snapshot for one message. The strong pointer in each pair keeps its receiver alive until
// the loop ends, and because callers iterate over the copy, a delegate may add or remove delegates
// during a callback without upsetting the iteration. A delegate added meanwhile hears from the
// next message on; one removed meanwhile still gets the current one.
template <class Interface>
std::vector<std::pair<std::shared_ptr<Object>, Interface*>> VNMulticastDelegate::live() const {
    std::vector<std::pair<std::shared_ptr<Object>, Interface*>> out;
    for (const auto& entry : entries_) {
        auto strong = entry.weak.lock();
        if (!strong) continue;
        if (auto receiver = receiverOf<Interface>(*strong)) out.emplace_back(strong, receiver);
    }
    return out;
}

bool VNMulticastDelegate::conformsToProtocol(const std::string& protocol) const {
    // Depends on the name alone, so the answer is the same with an empty list.
    return protocol == "ScrollViewDelegate" || protocol == "CollectionViewDelegate" || protocol == "TableViewDelegate";
}

// The answer follows the delegates alive at the moment of the call and so can change with each add
// or remove. It is decided per interface: one live table delegate gives YES for the four table
// selectors, whichever of those methods it overrides.
bool VNMulticastDelegate::respondsToSelector(const std::string& selector) const {
    static const std::vector<std::string> scrollSelectors{
        "scrollViewDidScroll:", "scrollViewWillBeginDragging:", "scrollViewDidEndDragging:willDecelerate:", "scrollViewDidEndDecelerating:",
        "scrollViewDidEndScrollingAnimation:"};
    static const std::vector<std::string> collectionSelectors{"collectionView:didSelectItemAtIndexPath:",
                                                              "collectionView:layout:sizeForItemAtIndexPath:"};
    static const std::vector<std::string> tableSelectors{"tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:",
                                                         "tableView:heightForFooterInSection:", "tableView:didSelectRowAtIndexPath:"};
    if (std::find(scrollSelectors.begin(), scrollSelectors.end(), selector) != scrollSelectors.end())
        return !live<ScrollViewDelegate>().empty();
    if (std::find(collectionSelectors.begin(), collectionSelectors.end(), selector) != collectionSelectors.end())
        return !live<CollectionViewDelegate>().empty();
    if (std::find(tableSelectors.begin(), tableSelectors.end(), selector) != tableSelectors.end())
        return !live<TableViewDelegate>().empty();
    // A selector outside the three lists gets NO, so a newly forwarded message needs its selector
    // added above as well.
    return false;
}

void VNMulticastDelegate::scrollViewDidScroll(ScrollView& scrollView) {
    for (auto& [keep, receiver] : live<ScrollViewDelegate>()) receiver->scrollViewDidScroll(scrollView);
}

void VNMulticastDelegate::scrollViewWillBeginDragging(ScrollView& scrollView) {
    for (auto& [keep, receiver] : live<ScrollViewDelegate>()) receiver->scrollViewWillBeginDragging(scrollView);
}

void VNMulticastDelegate::scrollViewDidEndDraggingWillDecelerate(ScrollView& scrollView, bool decelerate) {
    for (auto& [keep, receiver] : live<ScrollViewDelegate>()) receiver->scrollViewDidEndDraggingWillDecelerate(scrollView, decelerate);
}

void VNMulticastDelegate::scrollViewDidEndDecelerating(ScrollView& scrollView) {
    for (auto& [keep, receiver] : live<ScrollViewDelegate>()) receiver->scrollViewDidEndDecelerating(scrollView);
}

void VNMulticastDelegate::scrollViewDidEndScrollingAnimation(ScrollView& scrollView) {
    for (auto& [keep, receiver] : live<ScrollViewDelegate>()) receiver->scrollViewDidEndScrollingAnimation(scrollView);
}

void VNMulticastDelegate::collectionViewDidSelectItemAtIndexPath(CollectionView& view, const IndexPath& path) {
    for (auto& [keep, receiver] : live<CollectionViewDelegate>()) receiver->collectionViewDidSelectItemAtIndexPath(view, path);
}

std::optional<Size> VNMulticastDelegate::collectionViewSizeForItemAtIndexPath(CollectionView& view, const IndexPath& path) {
    std::optional<Size> answer;
    // Asks each collection delegate even after one has answered, since delegates may rely on being
    // called. An empty answer does not erase an earlier one: with answers 50×50, none, 80×80 the
    // result is 80×80, and with 50×50, none it stays 50×50. Without an answer the result is empty.
    for (auto& [keep, receiver] : live<CollectionViewDelegate>())
        if (auto size = receiver->collectionViewSizeForItemAtIndexPath(view, path)) answer = size;
    return answer;
}

std::optional<double> VNMulticastDelegate::tableViewHeightForRowAtIndexPath(TableView& view, const IndexPath& path) {
    std::optional<double> answer;
    // Same rule as for item sizes: with heights 44, none, 60 the row gets 60, and with 44, none it
    // gets 44.
    for (auto& [keep, receiver] : live<TableViewDelegate>())
        if (auto height = receiver->tableViewHeightForRowAtIndexPath(view, path)) answer = height;
    return answer;
}

std::optional<double> VNMulticastDelegate::tableViewHeightForHeaderInSection(TableView& view, int64_t section) {
    std::optional<double> answer;
    for (auto& [keep, receiver] : live<TableViewDelegate>())
        if (auto height = receiver->tableViewHeightForHeaderInSection(view, section)) answer = height;
    return answer;
}

std::optional<double> VNMulticastDelegate::tableViewHeightForFooterInSection(TableView& view, int64_t section) {
    std::optional<double> answer;
    for (auto& [keep, receiver] : live<TableViewDelegate>())
        if (auto height = receiver->tableViewHeightForFooterInSection(view, section)) answer = height;
    return answer;
}

void VNMulticastDelegate::tableViewDidSelectRowAtIndexPath(TableView& view, const IndexPath& path) {
    for (auto& [keep, receiver] : live<TableViewDelegate>()) receiver->tableViewDidSelectRowAtIndexPath(view, path);
}

namespace {
// Only the address serves as the key of the associated value; the content is not read.
const char multicastDelegateKey = 0;
}  // namespace

std::shared_ptr<VNMulticastDelegate> vn_multicastDelegate(ScrollView& scrollView) {
    return scrollView.associatedValueOr<VNMulticastDelegate>(&multicastDelegateKey, [] { return vn::make<VNMulticastDelegate>(); });
}

// The delegate is held weakly, so the caller must keep it alive. Adding it twice leaves one entry
// but still sets the scroll view's delegate again.
void vn_addDelegate(ScrollView& scrollView, const std::shared_ptr<Object>& delegate) {
    auto multicast = vn_multicastDelegate(scrollView);
    multicast->addDelegate(delegate);
    // Set anew, so the scroll view reads again what its delegate takes.
    scrollView.setDelegate(nullptr);
    scrollView.setDelegate(multicast->asScrollViewDelegate());
}

void vn_removeDelegate(ScrollView& scrollView, const Object* delegate) {
    auto multicast = vn_multicastDelegate(scrollView);
    multicast->removeDelegate(delegate);
    // Cleared first for the same reason as when adding: what the remaining delegates take may have
    // shrunk. It is set again only if a live delegate is left, so after the last removal the
    // scroll view has none.
    scrollView.setDelegate(nullptr);
    if (!multicast->delegates().empty()) scrollView.setDelegate(multicast->asScrollViewDelegate());
}

// MARK: Pagination

double vn_sanitizedCurrentOffsetX(const ScrollView& scrollView) {
    // The largest offset that still shows a full frame: content 960 wide in a 320 frame gives 640,
    // so a bounce to 700 counts as 640 and one to -30 as 0. Content narrower than the frame makes
    // the limit negative, and the outer max, applied last, turns that into 0.
    double limit = scrollView.contentSize().width - vn_frameWidth(scrollView);
    return std::max(std::min(scrollView.contentOffset().x, limit), 0.0);
}

double vn_progressForInitialContentOffset(const ScrollView& scrollView, double initialOffsetX) {
    double width = vn_frameWidth(scrollView);
    if (width == 0) return 0;
    // The absolute value drops the direction: from an initial offset of 320 in a 320 wide frame,
    // both 240 and 400 give 80 / 320 = 0.25. Moves of more than a page stay at 1.
    double moved = std::fabs(vn_sanitizedCurrentOffsetX(scrollView) - initialOffsetX);
    double progress = std::max(std::min(moved, width), 0.0) / width;
    // A NaN offset passes through min and max unchanged, so it is caught here.
    return std::isnan(progress) ? 0 : progress;
}

uint64_t vn_numberOfPages(const ScrollView& scrollView) {
    double width = vn_frameWidth(scrollView);
    if (width == 0) return 0;
    // 960 / 320 gives 3 pages, and 1000 / 320 = 3.125 rounds up to 4. Dividing in single precision
    // absorbs tiny excesses in the content width, which ceil would otherwise turn into an extra
    // page.
    float pages = float(scrollView.contentSize().width) / float(width);
    return VNKSaturatingUnsignedOfDouble(std::ceil(pages));
}

uint64_t vn_currentPage(const ScrollView& scrollView) {
    double width = vn_frameWidth(scrollView);
    if (width == 0) return 0;
    // With a width of 320, offset 159 gives floor(-0.003) + 1 = 0 and offset 160 gives floor(0) +
    // 1 = 1. The sanitized offset is at least 0, so the smallest result is floor(-0.5) + 1 = 0 and
    // the unsigned conversion gets no negative page.
    double page = std::floor((vn_sanitizedCurrentOffsetX(scrollView) - width / 2) / width) + 1;
    return VNKSaturatingUnsignedOfDouble(page);
}

void vn_scrollToPage(ScrollView& scrollView, uint64_t page, bool animated) {
    // Page numbers start at 0: page 2 in a 320 wide frame goes to x = 640. The vertical offset is
    // set to 0, and the page is not compared with vn_numberOfPages, so callers pass one in range.
    scrollView.setContentOffsetAnimated(Point{double(page) * vn_frameWidth(scrollView), 0}, animated);
}

// MARK: Position tests and scrolls

bool vn_isScrolledAtTopWithOffset(const ScrollView& scrollView, float offset) {
    // At rest the offset is minus the top inset: with an inset of 20 it is -20 and the sum is 0.
    // Pulling further down makes the sum negative, which still counts as the top.
    return scrollView.contentOffset().y + scrollView.contentInset().top <= offset;
}

bool vn_isScrolledAtTop(const ScrollView& scrollView) { return vn_isScrolledAtTopWithOffset(scrollView, 0); }

bool vn_isScrolledAtBottomWithOffset(const ScrollView& scrollView, float offset) {
    // The distance left to scroll, bottom inset included: content 1000, frame 600, inset 50 and
    // offset 450 leave 0. Content shorter than the frame gives a negative value at offset 0 and so
    // counts as being at the bottom.
    double remaining =
        scrollView.contentSize().height - scrollView.frame().size.height + scrollView.contentInset().bottom - scrollView.contentOffset().y;
    return remaining <= offset;
}

bool vn_isScrolledAtBottom(const ScrollView& scrollView) { return vn_isScrolledAtBottomWithOffset(scrollView, 0); }

void vn_scrollToTopAnimated(ScrollView& scrollView, bool animated) {
    // Goes to the offset that vn_isScrolledAtTop treats as the top, and keeps the horizontal
    // position.
    scrollView.setContentOffsetAnimated(Point{scrollView.contentOffset().x, -scrollView.contentInset().top}, animated);
}

void vn_scrollToBottomAnimated(ScrollView& scrollView, bool animated) {
    Rect bounds = scrollView.bounds();
    // A rectangle the size of the bounds that ends at the content's lower edge: content 1000 high
    // in bounds of 600 gives y = 400.
    scrollView.scrollRectToVisible(Rect{{scrollView.contentOffset().x, scrollView.contentSize().height - bounds.size.height}, bounds.size},
                                   animated);
}

void vn_configureWithContentView(const std::shared_ptr<ScrollView>& scrollView, const ViewPtr& contentView) {
    if (!scrollView || !contentView) return;
    // Comes before the pinning, which needs the content view to have a superview.
    scrollView->addSubview(contentView);
    contentView->setTranslatesAutoresizingMaskIntoConstraints(false);
    vn_pinToSuperview(contentView);
    auto superview = scrollView->superview();
    // The width can only be tied once the scroll view itself sits in a view, so add it to its
    // superview before calling this. Otherwise the content view ends up pinned at its edges
    // without a width constraint.
    if (!superview) return;
    auto width = LayoutConstraint::constraintWithItem(contentView, LayoutAttribute::Width, LayoutRelation::Equal, superview,
                                                      LayoutAttribute::Width, 1, 0);
    width->setActive(true);
    // Sets the width straight away, so that it can be read before the first layout pass applies
    // the constraint.
    vn_setFrameWidth(*contentView, vn_frameWidth(*superview));
}

double vn_scrollProgress(const ScrollView& scrollView) {
    double width = scrollView.contentSize().width;
    if (width == 0) return 0;
    // The share of the content width that lies left of the offset: 240 of 960 gives 0.25. Bounces
    // past either end are clamped.
    double offset = std::clamp(scrollView.contentOffset().x, 0.0, width);
    return std::clamp(offset / width, 0.0, 1.0);
}

// MARK: Inset scroll view

void VNInsetScrollView::init() {
    ScrollView::init();
    // Touches reach the content at once instead of being held back while the scroll view finds out
    // whether a scroll begins.
    setDelaysContentTouches(false);
}

bool VNInsetScrollView::platformPointInside(Point point) const {
    // The point is in the scroll view's own coordinates, which move with the content offset, so a
    // negative y lies above the content's origin. Answering false lets hit testing go on to the
    // views behind.
    if (point.y < 0) return false;
    return ScrollView::platformPointInside(point);
}

// MARK: Constraint binder

VNConstraintToScrollViewBinder::~VNConstraintToScrollViewBinder() {
    // The weak entry has already expired at this point; removal works because it goes by address.
    if (scrollView_) vn_removeDelegate(*scrollView_, this);
}

void VNConstraintToScrollViewBinder::setScrollView(const std::shared_ptr<ScrollView>& scrollView) {
    // Returning early for the same scroll view avoids leaving its delegate list and joining it
    // again at the end, which would change the order.
    if (scrollView == scrollView_) return;
    if (scrollView_) vn_removeDelegate(*scrollView_, this);
    scrollView_ = scrollView;
    // Needs the binder to be owned by a shared_ptr already, so the scroll view cannot be set from
    // a constructor. The old scroll view was left first, so that its callbacks no longer drive the
    // constraint.
    if (scrollView_) vn_addDelegate(*scrollView_, shared_from_this());
    updateConstraint();
}

void VNConstraintToScrollViewBinder::setConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    if (constraint == constraint_) return;
    constraint_ = constraint;
    updateConstraint();
}

void VNConstraintToScrollViewBinder::awakeFromNib() {
    VNK_PARAMETER_ASSERT_TEXT(scrollView_, "self.scrollView");
    VNK_PARAMETER_ASSERT_TEXT(constraint_, "self.constraint");
    if (constraint_) {
        VNK_PARAMETER_ASSERT_TEXT(
            constraint_->firstAttribute == LayoutAttribute::Bottom || constraint_->firstAttribute == LayoutAttribute::Top,
            "self.constraint.firstAttribute == NSLayoutAttributeBottom || self.constraint.firstAttribute == NSLayoutAttributeTop");
        VNK_PARAMETER_ASSERT_TEXT(constraint_->secondItem() == scrollView_, "self.constraint.secondItem == self.scrollView");
        VNK_PARAMETER_ASSERT_TEXT(constraint_->secondAttribute == LayoutAttribute::Top,
                                  "self.constraint.secondAttribute == NSLayoutAttributeTop");
    }
    updateConstraint();
}

void VNConstraintToScrollViewBinder::updateConstraint() {
    // The two outlets may be set in either order; the constant is first written once both are
    // there.
    if (!constraint_ || !scrollView_) return;
    // An offset of -30 gives a constant of 30; scrolled down to 100 gives 0, as the max keeps it
    // from going negative.
    constraint_->constant = std::max(-scrollView_->contentOffset().y, 0.0);
}

void VNConstraintToScrollViewBinder::scrollViewDidScroll(ScrollView&) { updateConstraint(); }

// MARK: Cell animator

VNCellAppearanceStart VNCellAppearanceStartForSpeed(double speed) {
    if (speed == 0) return {};
    // The scale is the same at each nonzero speed, while the alpha falls with it: speed 0.5 starts
    // at 1 - 0.4 = 0.6, and full speed in either direction at 0.2. Speeds within -1 to 1 keep the
    // alpha between 0.2 and 1.
    return VNCellAppearanceStart{true, 0.8, 1 - std::fabs(speed) * 0.8};
}

std::shared_ptr<VNCollectionViewCellAnimator> VNCollectionViewCellAnimator::create(const std::shared_ptr<CollectionView>& collectionView) {
    auto animator = vn::make<VNCollectionViewCellAnimator>();
    // Kept weakly, so the animator does not keep the collection view alive; the destructor
    // unregisters only if the view still exists.
    animator->collectionView_ = collectionView;
    if (collectionView) vn_addDelegate(*collectionView, animator);
    return animator;
}

VNCollectionViewCellAnimator::~VNCollectionViewCellAnimator() {
    if (auto collectionView = collectionView_.lock()) vn_removeDelegate(*collectionView, this);
}

// The speed is last minus current, so a growing offset gives a negative value: from 100 to 110 is
// -10 / 20 = -0.5. Jumps of more than 20 points stay at -1 or 1.
double VNCollectionViewCellAnimator::normalizedSpeed() const { return std::clamp(scrollSpeed().x / 20.0, -1.0, 1.0); }

void VNCollectionViewCellAnimator::applyAnimationToCell(View& cell) {
    auto start = VNCellAppearanceStartForSpeed(speed());
    if (!start.animated) return;
    // The start values are set outside the animation block, so the cell jumps to them and only the
    // way back to normal is animated.
    cell.setTransform(AffineTransform::makeScale(start.scale, start.scale));
    cell.setAlpha(start.alpha);
    // The block holds a strong reference, so the cell outlives this call for as long as the block
    // is kept.
    auto target = std::static_pointer_cast<View>(cell.shared_from_this());
    vn_animateWithDurationOptionsAnimations(0.25, ViewAnimationOptionCurveEaseOut | ViewAnimationOptionAllowUserInteraction, [target] {
        target->setTransform(AffineTransform::identity());
        target->setAlpha(1);
    });
}

// Only a drag turns this on. During a programmatic scroll the positions are still recorded, but
// speed() stays 0 and cells appear without animation.
void VNCollectionViewCellAnimator::scrollViewWillBeginDragging(ScrollView&) { scrolling_ = true; }

void VNCollectionViewCellAnimator::scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool decelerate) {
    // With deceleration the list is still moving, and the flag is cleared in
    // scrollViewDidEndDecelerating instead.
    if (!decelerate) scrolling_ = false;
}

void VNCollectionViewCellAnimator::scrollViewDidEndDecelerating(ScrollView&) { scrolling_ = false; }

void VNCollectionViewCellAnimator::scrollViewDidScroll(ScrollView& scrollView) {
    // The order matters: the old position has to be saved before it is overwritten, or the speed
    // would always be 0.
    last_ = current_;
    current_ = scrollView.contentOffset();
}

// MARK: Parallax controller

void VNHorizontalScrollingParallaxController::configureWithView(const std::shared_ptr<VNHorizontalScrollingParallaxView>& view,
                                                                const std::shared_ptr<ScrollView>& scrollView,
                                                                std::vector<VNParallaxViewItemPtr> items, uint64_t initialIndex) {
    // The items are stored before the view is told to reload, because the reload asks this object
    // for them. With a null view they are stored all the same and nothing is shown.
    scrollView_ = scrollView;
    items_ = std::move(items);
    parallaxView_ = view;
    if (!view) return;
    auto self = std::static_pointer_cast<VNHorizontalScrollingParallaxController>(shared_from_this());
    view->setDelegate(self);
    view->setDataSource(self);
    // Set before reloadData, so the index is in place when the items are loaded.
    view->setInitialItemIndex(initialIndex);
    view->reloadData();
}

VNParallaxViewItemPtr VNHorizontalScrollingParallaxController::horizontalScrollingParallaxViewItemForIndex(
    VNHorizontalScrollingParallaxView&, uint64_t index) {
    // An index past the end gives null instead of reading outside the vector.
    return index < items_.size() ? items_[index] : nullptr;
}

void VNHorizontalScrollingParallaxController::parallaxViewItemTapped(const VNParallaxViewItemPtr& item) {
    // Scrolls back only when the list is away from its top; the handler runs in both cases,
    // without waiting for the animation.
    if (scrollView_ && !vn_isScrolledAtTop(*scrollView_)) vn_scrollToTopAnimated(*scrollView_, true);
    if (parallaxViewItemTappedHandler) parallaxViewItemTappedHandler(item);
}

void VNHorizontalScrollingParallaxController::parallaxViewItemLongTapped(const VNParallaxViewItemPtr& item) {
    if (!parallaxViewItemLongTappedHandler) return;
    auto it = std::find(items_.begin(), items_.end(), item);
    // The handler gets the first matching position, or NotFound when the item is not among those
    // configured, so it has to check before using the index.
    int64_t index = it == items_.end() ? platform::NotFound : int64_t(it - items_.begin());
    parallaxViewItemLongTappedHandler(item, index);
}

void VNHorizontalScrollingParallaxController::horizontalScrollingParallaxViewWillBeginScrollingInItem(const VNParallaxViewItemPtr& item) {
    if (horizontalScrollingParallaxViewWillBeginScrollingInItemHandler)
        horizontalScrollingParallaxViewWillBeginScrollingInItemHandler(item);
}

void VNHorizontalScrollingParallaxController::horizontalScrollingParallaxViewDidEndScrollingInItem(const VNParallaxViewItemPtr& item) {
    if (horizontalScrollingParallaxViewDidEndScrollingInItemHandler) horizontalScrollingParallaxViewDidEndScrollingInItemHandler(item);
}

void VNHorizontalScrollingParallaxController::horizontalScrollingParallaxViewDidScrollInItemWithProgress(const VNParallaxViewItemPtr& item,
                                                                                                         double progress) {
    if (horizontalScrollingParallaxViewDidScrollHandler) horizontalScrollingParallaxViewDidScrollHandler(item, progress);
}
