/*
 * Lays out full-size pages side by side and keeps the current page in place when the view's width
 * changes. The page layout builds its entries lazily and rebuilds them after an invalidation,
 * while the paging view feeds it a gap derived from its own width. Further views let touches above
 * their content through, pin section headers by hand, or report their content height as intrinsic
 * size. The wrapper at the end shows a collection view inside an outer scroll view by moving a
 * small window over its content.
 */
#include "app/ui-kit/VNCollectionViews.h"

#include "app/ui-kit/VNTableCollectionCategories.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {

// Strict comparison: rectangles that merely share an edge do not meet. A page spanning x 0 to 320
// is not returned for a rectangle that starts at 320.
bool pagedRectsIntersect(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// None when the rectangles do not meet (the platform's null rectangle).
std::optional<Rect> pagedRectIntersection(const Rect& a, const Rect& b) {
    double x0 = std::max(a.minX(), b.minX());
    double y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX());
    double y1 = std::min(a.maxY(), b.maxY());
    // Unlike pagedRectsIntersect, touching edges count here and give a rectangle of zero width or
    // height.
    if (x1 < x0 || y1 < y0) return std::nullopt;
    return RectMake(x0, y0, x1 - x0, y1 - y0);
}

// A rectangle of `from`'s bounds in `to`'s bounds coordinates.
Rect pagedConvertRect(const Rect& rect, const View& from, const View& to) {
    // Only the origin is converted and the size is carried over, which holds as long as neither
    // view is scaled or rotated relative to the other.
    return Rect{to.convertPointFromView(rect.origin, &from), rect.size};
}

}  // namespace

// --- Page layout ---

void VNPageHorizontalLayout::prepareLayout() {
    prepared_ = true;
    // Cleared before the early returns, so no entries of an earlier data set survive when the view
    // or its items are gone.
    itemAttributes_.clear();
    auto view = collectionView();
    if (!view) {
        contentSize_ = {};
        return;
    }
    auto source = view->dataSource();
    int64_t n = source ? source->collectionViewNumberOfItemsInSection(*view, 0) : 0;
    Size bounds = view->bounds().size;
    const EdgeInsets& inset = sectionInset;
    if (n <= 0) {
        contentSize_ = view->frame().size;
        return;
    }
    // Three pages of 320 with spacing 32 and a right inset of 32 give 960 + 32 + 64 = 1056. The
    // pages start at 0, 352 and 704.
    contentSize_ = Size{double(n) * bounds.width + inset.left + inset.right + double(n - 1) * minimumLineSpacing,
                        bounds.height + inset.top + inset.bottom};
    // Entries are added in item order for section 0, so an entry's position equals its item
    // number; layoutAttributesForItemAtIndexPath relies on this.
    for (int64_t i = 0; i < n; ++i) {
        itemAttributes_.push_back(CollectionViewLayoutAttributes::forCell(
            IndexPath{0, i},
            RectMake(inset.left + double(i) * (bounds.width + minimumLineSpacing), inset.top, bounds.width, bounds.height)));
    }
}

void VNPageHorizontalLayout::prepareIfNeeded() {
    if (!prepared_) prepareLayout();
}

void VNPageHorizontalLayout::invalidateLayout() {
    CollectionViewLayout::invalidateLayout();
    // Only the flag is dropped; the old entries stay until the next query or prepareLayout
    // rebuilds them.
    prepared_ = false;
}

CollectionViewLayoutAttributesList VNPageHorizontalLayout::layoutAttributesForElementsInRect(Rect rect) {
    prepareIfNeeded();
    CollectionViewLayoutAttributesList found;
    for (const auto& attributes : itemAttributes_)
        if (pagedRectsIntersect(attributes->frame, rect)) found.push_back(attributes);
    return found;
}

std::shared_ptr<CollectionViewLayoutAttributes> VNPageHorizontalLayout::layoutAttributesForItemAtIndexPath(const IndexPath& indexPath) {
    prepareIfNeeded();
    // Out of range answers none rather than reading past the entries.
    if (indexPath.item < 0 || size_t(indexPath.item) >= itemAttributes_.size()) return nullptr;
    return itemAttributes_[size_t(indexPath.item)];
}

// Pages are as large as the bounds, so height counts as well as width. A moved origin, as in
// scrolling, does not invalidate.
bool VNPageHorizontalLayout::shouldInvalidateLayoutForBoundsChange(Rect newBounds) {
    auto view = collectionView();
    if (!view) return false;
    Size current = view->bounds().size;
    return newBounds.size.width != current.width || newBounds.size.height != current.height;
}

void VNPageHorizontalLayout::prepareForAnimatedBoundsChange(Rect) { reload(); }

// --- Full-size collection view ---

void VNFullSizeCollectionView::init() { initWithLayout(vn::make<VNPageHorizontalLayout>()); }

void VNFullSizeCollectionView::initWithLayout(const std::shared_ptr<CollectionViewLayout>& layout) {
    CollectionView::init();
    setCollectionViewLayout(layout);
    commonInit();
}

// Replaces whatever layout the nib supplied with a page layout, then applies the same defaults as
// initWithLayout.
void VNFullSizeCollectionView::awakeFromNib() {
    CollectionView::awakeFromNib();
    setCollectionViewLayout(vn::make<VNPageHorizontalLayout>());
    commonInit();
}

// Forgets the initial item, so that index has to be set after initialisation or, for a view from a
// nib, after awakeFromNib.
void VNFullSizeCollectionView::commonInit() {
    initialItemIndex_ = notFound;
    firstLayout_ = true;
    setPagingEnabled(true);
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
}

std::shared_ptr<VNPageHorizontalLayout> VNFullSizeCollectionView::fullSizeFlowLayout() const {
    return std::dynamic_pointer_cast<VNPageHorizontalLayout>(collectionViewLayout());
}

void VNFullSizeCollectionView::setParallaxRate(double rate) {
    if (rate == parallaxRate_) return;
    parallaxRate_ = rate;
    updateParallaxInset();
}

// The gap serves as both page spacing and right inset, so content is a whole number of strides
// long: at width 320 and rate 0.1 the gap is 32 and each stride 352. The layout's fields are
// written directly, hence the explicit invalidation.
void VNFullSizeCollectionView::updateParallaxInset() {
    auto layout = fullSizeFlowLayout();
    if (!layout) return;
    double gap = frame().size.width * parallaxRate_;
    layout->sectionInset = EdgeInsets{0, 0, 0, gap};
    layout->minimumLineSpacing = gap;
    layout->invalidateLayout();
}

// Uses the same stride as the page layout, whose left inset is 0 here: item 2 at width 320 with
// spacing 32 lands at 704. With another kind of layout the spacing counts as 0. The vertical
// offset is kept.
void VNFullSizeCollectionView::goToItemAtIndexPath(const IndexPath& indexPath) {
    auto layout = fullSizeFlowLayout();
    double spacing = layout ? layout->minimumLineSpacing : 0;
    setContentOffset(Point{(frame().size.width + spacing) * double(indexPath.item), contentOffset().y});
}

void VNFullSizeCollectionView::setFrame(Rect frame) {
    // Only a new, positive width takes the preserving path; moves, height changes and a collapse
    // to zero width go straight to the platform.
    if (frame.size.width > 0 && frame.size.width != this->frame().size.width) {
        setFramePreservingVisibleItem(frame);
        return;
    }
    CollectionView::setFrame(frame);
}

void VNFullSizeCollectionView::setBounds(Rect bounds) {
    if (bounds.size.width > 0 && bounds.size.width != this->bounds().size.width) {
        setBoundsPreservingVisibleItem(bounds);
        return;
    }
    CollectionView::setBounds(bounds);
}

void VNFullSizeCollectionView::setFramePreservingVisibleItem(Rect frame) {
    // Read before the resize, because the old offset means another page at the new width: without
    // a gap, item 2 sits at 640 for width 320 but at 800 for width 400. The gap is updated before
    // the jump, as it is part of the stride.
    auto visible = vn_indexPathOfVisibleCell(*this);
    CollectionView::setFrame(frame);
    updateParallaxInset();
    if (visible) goToItemAtIndexPath(*visible);
}

void VNFullSizeCollectionView::setBoundsPreservingVisibleItem(Rect bounds) {
    auto visible = vn_indexPathOfVisibleCell(*this);
    CollectionView::setBounds(bounds);
    updateParallaxInset();
    if (visible) goToItemAtIndexPath(*visible);
}

// The initial scroll gets one chance, in the first layout pass. The flag is cleared even if no
// scroll took place, so the index and the items have to be there by then.
void VNFullSizeCollectionView::layoutSubviews() {
    CollectionView::layoutSubviews();
    if (!firstLayout_) return;
    if (shouldSelectInitialImage()) {
        scrollToItemAtIndexPath(IndexPath{0, int64_t(initialItemIndex_)}, CollectionViewScrollPositionCenteredHorizontally, false);
    }
    firstLayout_ = false;
}

// Sections are counted before section 0 is asked for its items, and the item count is known to be
// positive before the unsigned cast. With 3 items, index 2 passes and 3 does not.
bool VNFullSizeCollectionView::shouldSelectInitialImage() const {
    if (initialItemIndex_ == notFound || numberOfSections() < 1) return false;
    int64_t items = numberOfItemsInSection(0);
    return items > 0 && initialItemIndex_ < uint64_t(items);
}

// --- Inset views ---

void VNInsetCollectionView::init() {
    VNFlowCollectionView::init();
    commonInit();
}

bool VNInsetCollectionView::platformPointInside(Point point) const {
    // Points are in bounds coordinates, so the area a top inset opens above the content has
    // negative y. Touches there are refused and can reach views behind.
    if (point.y < 0) return false;
    return VNFlowCollectionView::platformPointInside(point);
}

void VNInsetTableView::init() {
    TableView::init();
    commonInit();
}

bool VNInsetTableView::platformPointInside(Point point) const {
    if (point.y < 0) return false;
    return TableView::platformPointInside(point);
}

void VNInsetTableView::layoutSubviews() {
    TableView::layoutSubviews();
    // Runs after the platform's own pass, so the header frames set here are the ones that remain.
    if (headersIgnoreInset_) layoutHeaderViews();
}

ViewPtr VNInsetTableView::headerViewForSection(int64_t section) const {
    return headerViewProvider_ ? headerViewProvider_(section) : nullptr;
}

// Each header sits at its section's top or, once that has scrolled past, at the content offset,
// with no allowance for the inset. The next section pushes it up: at offset 480, with a 40-point
// header and the next section at 500, 520 exceeds 500 and y becomes 460. The last section has
// nothing to push it.
void VNInsetTableView::layoutHeaderViews() {
    double offset = contentOffset().y;
    int64_t sections = numberOfSections();
    for (int64_t s = 0; s < sections; ++s) {
        auto header = headerViewForSection(s);
        if (!header) continue;
        Rect frame = header->frame();
        double y = std::max(rectForSection(s).origin.y, offset);
        if (s < sections - 1) {
            double nextTop = rectForSection(s + 1).origin.y;
            if (y + frame.size.height > nextTop) y = nextTop - frame.size.height;
        }
        frame.origin.y = y;
        header->setFrame(frame);
    }
}

// --- Self-sizing table ---

void VNIntrinsicSizeTableView::reloadData() {
    TableView::reloadData();
    invalidateIntrinsicContentSize();
}

// Going through float first drops tiny excess from double arithmetic: 100.0000001 becomes 100,
// where a ceiling on the double would give 101. The width of -1 means no intrinsic width.
Size VNIntrinsicSizeTableView::intrinsicContentSize() const { return Size{-1, double(std::ceil(float(contentSize().height)))}; }

// --- Wrapper ---

void VNNonScrollableCollectionWrapperView::setCollectionView(const std::shared_ptr<CollectionView>& collectionView) {
    // Setting the same view again is a no-op, so it is never observed twice. A null view detaches
    // the old one and leaves the wrapper empty.
    if (collectionView == collectionView_) return;
    if (collectionView_) {
        contentSizeObservation_.unobserveAll(collectionView_.get());
        collectionView_->removeFromSuperview();
    }
    collectionView_ = collectionView;
    if (!collectionView_) return;
    collectionView_->setScrollsToTop(false);
    collectionView_->setShowsHorizontalScrollIndicator(false);
    collectionView_->setShowsVerticalScrollIndicator(false);
    collectionView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    collectionView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    // The wrapper holds the observation and the observation holds the callback, so a strong
    // reference here would keep the wrapper alive for good.
    std::weak_ptr<VNNonScrollableCollectionWrapperView> weak = vn::weakSelf(this);
    contentSizeObservation_.observe(collectionView_, {"contentSize"},
                                    platform::runtime::KeyValueObservingOptionNew | platform::runtime::KeyValueObservingOptionOld,
                                    [weak](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary& change) {
                                        auto self = weak.lock();
                                        if (!self) return;
                                        Size old = sizeFromValue(change.objectForKey(platform::runtime::KeyValueChangeOldKey));
                                        Size now = sizeFromValue(change.objectForKey(platform::runtime::KeyValueChangeNewKey));
                                        // Content size may be written again with an equal value;
                                        // passing that on would cause needless layout in the
                                        // wrapper's parents and calls to the delegate.
                                        if (old != now) self->invalidateIntrinsicContentSize();
                                    });
    addSubview(collectionView_);
}

// The container's scrolling is not observed here. The window moves on this call, on reloadData, on
// a frame or bounds change and in layoutSubviews, so the caller repeats this call as the container
// scrolls.
void VNNonScrollableCollectionWrapperView::adjustToVisibleAreaOfContainerScrollView(const std::shared_ptr<ScrollView>& scrollView) {
    containerScrollView_ = scrollView;
    updateCollectionViewWithScrollViewIfNeeded();
}

void VNNonScrollableCollectionWrapperView::reloadData() {
    updateCollectionViewWithScrollViewIfNeeded();
    if (collectionView_) collectionView_->reloadData();
    invalidateIntrinsicContentSize();
}

// Also tells the delegate, so a container that sizes by hand hears of content, width and
// visibility changes alike.
void VNNonScrollableCollectionWrapperView::invalidateIntrinsicContentSize() {
    View::invalidateIntrinsicContentSize();
    if (auto delegate = this->delegate()) delegate->nonScrollableCollectionWrapperViewDidInvalidateIntrinsicContentSize(*this);
}

Size VNNonScrollableCollectionWrapperView::intrinsicContentSize() const {
    // A hidden wrapper takes no room, which is why setHidden has to invalidate the size.
    if (isHidden()) return Size{};
    return Size{-1, collectionView_ ? collectionView_->contentSize().height : 0};
}

void VNNonScrollableCollectionWrapperView::setHidden(bool hidden) {
    View::setHidden(hidden);
    invalidateIntrinsicContentSize();
}

void VNNonScrollableCollectionWrapperView::setFrame(Rect frame) {
    double oldWidth = this->frame().size.width;
    View::setFrame(frame);
    afterGeometryChange(oldWidth);
}

void VNNonScrollableCollectionWrapperView::setBounds(Rect bounds) {
    double oldWidth = this->bounds().size.width;
    View::setBounds(bounds);
    afterGeometryChange(oldWidth);
}

// The callers read the old width before the platform applies the change. A move or new height only
// shifts the window; a new width can reflow the cells, so the data is reloaded as well.
void VNNonScrollableCollectionWrapperView::afterGeometryChange(double oldWidth) {
    updateCollectionViewWithScrollViewIfNeeded();
    if (frame().size.width == oldWidth) return;
    invalidateIntrinsicContentSize();
    reloadData();
}

void VNNonScrollableCollectionWrapperView::layoutSubviews() {
    // The full bounds are what remains when there is no container; with one, the next call narrows
    // the frame to the visible part.
    if (collectionView_) collectionView_->setFrame(bounds());
    updateCollectionViewWithScrollViewIfNeeded();
    View::layoutSubviews();
}

// Gives the collection view just the part of the wrapper the container shows, so it need not lay
// out cells for its whole content. A 2000-point wrapper at y 300, in a container scrolled to 1000
// and 600 high, is visible from 1000 to 1600, which is y 700 and height 600 in the wrapper.
void VNNonScrollableCollectionWrapperView::updateCollectionViewWithScrollViewIfNeeded() {
    auto container = containerScrollView();
    if (!container || !collectionView_) return;
    Rect inContainer = pagedConvertRect(bounds(), *this, *container);
    auto visible = pagedRectIntersection(container->bounds(), inContainer);
    double y = 0;
    // Used when nothing is visible, and also the least height otherwise, so the collection view
    // never collapses to zero.
    double height = 50;
    if (visible) {
        Rect inWrapper = pagedConvertRect(*visible, *container, *this);
        y = inWrapper.origin.y;
        height = std::max(inWrapper.size.height, 50.0);
    }
    // Offset and frame origin get the same y, so the cells appear fixed in the wrapper while the
    // window moves over them.
    collectionView_->setContentOffset(Point{0, y});
    collectionView_->setFrame(RectMake(0, y, frame().size.width, height));
    collectionView_->setScrollEnabled(false);
}
