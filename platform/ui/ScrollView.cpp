/*
 * Moves a viewport over content and fills it with cells. The offset is the origin of the bounds,
 * so each scroll goes through the virtual setBounds, which a collection view overrides to refresh
 * its cells. There a layout computes frames by asking the view for counts and the delegate for
 * sizes, and layoutVisibleCells compares the frames that meet the bounds with the cells it holds.
 * Cells that leave go to a pool by identifier, from which dequeueReusableCell serves the data
 * source. No cells are made before the first reloadData.
 */
#include "platform/ui/ScrollView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

namespace platform::ui {

void ScrollView::setContentOffset(Point offset) {
    // An unchanged offset tells neither observers nor the delegate.
    if (offset == contentOffset()) return;
    // Read once, so the will and did calls stay paired even if an observer comes or goes in
    // between.
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("contentOffset");
    setBounds(Rect{offset, bounds().size});
    if (observed) didChangeValueForKey("contentOffset");
    // The delegate may release the last other reference to the view while it is being called.
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffsetAnimated(Point offset, bool animated) {
    // Compared before the move, as afterwards the two would be equal. An animated call that moves
    // nothing gets no end-of-animation message.
    bool moves = offset != contentOffset();
    setContentOffset(offset);
    if (!animated || !moves) return;
    // A weak capture keeps a pending animation from prolonging the view's life; if the view is
    // gone, the completion does nothing.
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared_from_this());
    View::animateWithDuration(0.3, 0, 0, nullptr, [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->scrollViewDidEndScrollingAnimation(*self);
    });
}

// Each axis is solved alone. With x from 0 to 100 visible, a rectangle from 150 to 200 gives 200 -
// 100 = 100. A rectangle already in view leaves the offset as it is, so nothing is announced.
void ScrollView::scrollRectToVisible(Rect rect, bool animated) {
    Rect visible = bounds();
    Point offset = visible.origin;
    if (rect.maxX() > visible.maxX()) offset.x = rect.maxX() - visible.size.width;
    // Compared with the new offset, not the old one, so the left edge wins when the rectangle is
    // too wide: 150 to 300 in a width of 100 first gives 200, then 150. The top edge wins in the
    // same way below.
    if (rect.minX() < offset.x) offset.x = rect.minX();
    if (rect.maxY() > visible.maxY()) offset.y = rect.maxY() - visible.size.height;
    if (rect.minY() < offset.y) offset.y = rect.minY();
    setContentOffsetAnimated(offset, animated);
}

void ScrollView::setContentSize(Size size) {
    // Unlike the offset, the size is announced even when it has not changed, and a collection view
    // with a layout sets it on every layout pass.
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("contentSize");
    contentSize_ = size;
    if (observed) didChangeValueForKey("contentSize");
}

void ScrollView::setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) {
    delegate_ = delegate;
    ++delegateAssignments_;
}

void ScrollView::beginDragging() {
    dragging_ = true;
    // Catching a view that still decelerates ends that phase without scrollViewDidEndDecelerating.
    decelerating_ = false;
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewWillBeginDragging(*this);
}

void ScrollView::endDragging(bool decelerate) {
    dragging_ = false;
    // When true, the flag stays set until endDecelerating or a new drag clears it; no timer does
    // so here.
    decelerating_ = decelerate;
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewDidEndDraggingWillDecelerate(*this, decelerate);
}

void ScrollView::endDecelerating() {
    decelerating_ = false;
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewDidEndDecelerating(*this);
}

foundation::Value ScrollView::valueForKey(const std::string& key) const {
    if (key == "contentSize") return valueWithSize(contentSize_);
    if (key == "contentOffset") return valueWithPoint(contentOffset());
    return View::valueForKey(key);
}

// --- Layouts ---

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewLayoutAttributes::forCell(const IndexPath& indexPath, Rect frame) {
    auto attributes = std::make_shared<CollectionViewLayoutAttributes>();
    attributes->indexPath = indexPath;
    attributes->frame = frame;
    return attributes;
}

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewLayoutAttributes::forSupplementaryView(const std::string& kind,
                                                                                                     const IndexPath& indexPath,
                                                                                                     Rect frame) {
    auto attributes = forCell(indexPath, frame);
    attributes->representedElementCategory = CollectionElementCategory::SupplementaryView;
    attributes->representedElementKind = kind;
    return attributes;
}

CollectionViewLayoutAttributesList CollectionViewLayout::layoutAttributesForElementsInRect(Rect) { return {}; }

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewLayout::layoutAttributesForItemAtIndexPath(const IndexPath&) {
    return nullptr;
}

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewLayout::layoutAttributesForSupplementaryViewOfKind(const std::string&,
                                                                                                                 const IndexPath&) {
    return nullptr;
}

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(Rect) { return false; }

namespace {
// Strict comparisons: rectangles that only share an edge do not meet, so 0 to 50 and 50 to 100
// count as apart.
bool layoutRectsMeet(Rect a, Rect b) { return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY(); }
}  // namespace

void CollectionViewFlowLayout::invalidateLayout() {
    CollectionViewLayout::invalidateLayout();
    // Only the flag is dropped. The old attributes stay until the next query or prepareLayout
    // rebuilds them.
    prepared_ = false;
}

bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(Rect newBounds) {
    auto view = collectionView();
    // Must be asked before the view takes the new bounds, or both widths would be equal. Scrolling
    // and height changes keep the layout, since the rows depend on the width alone.
    return view && view->bounds().size.width != newBounds.size.width;
}

void CollectionViewFlowLayout::prepareIfNeeded() {
    if (!prepared_) prepareLayout();
}

void CollectionViewFlowLayout::prepareLayout() {
    // Set before the data source and delegate are called, so a layout query made from inside them
    // does not start a second pass. A layout without a view also counts as prepared, with nothing
    // in it, until it is invalidated.
    prepared_ = true;
    attributes_.clear();
    contentSize_ = {};
    auto view = collectionView();
    if (!view) return;
    auto delegate = view->collectionDelegate();
    double width = view->bounds().size.width;
    double y = 0;
    for (int64_t section = 0; section < view->numberOfSections(); ++section) {
        if (headerReferenceSize.height > 0) {
            // The header takes item 0 of its section, the same path as the section's first cell;
            // the category and kind tell them apart.
            attributes_.push_back(CollectionViewLayoutAttributes::forSupplementaryView(
                CollectionElementKindSectionHeader, IndexPath{section, 0}, Rect{{0, y}, {width, headerReferenceSize.height}}));
            y += headerReferenceSize.height;
        }
        y += sectionInset.top;
        double x = sectionInset.left;
        // Tallest item of the current row, which sets how far the next row drops. With width 170,
        // no insets, items of 50 by 50 and spacing 10, items start at x 0, 60 and 120; the third
        // ends exactly at 170 and still fits. The fourth would start at 180, so it wraps to x 0, y
        // 0 + 50 + 10 = 60.
        double rowHeight = 0;
        int64_t items = view->numberOfItemsInSection(section);
        for (int64_t item = 0; item < items; ++item) {
            IndexPath path{section, item};
            Size size = itemSize;
            if (delegate)
                if (auto asked = delegate->collectionViewSizeForItemAtIndexPath(*view, path)) size = *asked;
            // A row takes at least one item, however wide.
            if (x > sectionInset.left && x + size.width > width - sectionInset.right) {
                x = sectionInset.left;
                y += rowHeight + minimumLineSpacing;
                rowHeight = 0;
            }
            attributes_.push_back(CollectionViewLayoutAttributes::forCell(path, Rect{{x, y}, size}));
            x += size.width + minimumInteritemSpacing;
            rowHeight = std::max(rowHeight, size.height);
        }
        // Closes the last row without line spacing after it. A section without items adds only its
        // insets and any header.
        y += rowHeight + sectionInset.bottom;
    }
    contentSize_ = Size{width, y};
}

CollectionViewLayoutAttributesList CollectionViewFlowLayout::layoutAttributesForElementsInRect(Rect rect) {
    prepareIfNeeded();
    // Results keep the order of preparation, section by section and item by item; the view's
    // visible order follows from it.
    CollectionViewLayoutAttributesList found;
    for (const auto& attributes : attributes_)
        if (layoutRectsMeet(attributes->frame, rect)) found.push_back(attributes);
    return found;
}

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const IndexPath& indexPath) {
    prepareIfNeeded();
    // A linear scan. The category test is needed because a section header shares its path with the
    // first cell.
    for (const auto& attributes : attributes_)
        if (attributes->representedElementCategory == CollectionElementCategory::Cell && attributes->indexPath == indexPath)
            return attributes;
    return nullptr;
}

std::shared_ptr<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, const IndexPath& indexPath) {
    prepareIfNeeded();
    // Cells have an empty kind, so a search for a named kind passes them over.
    for (const auto& attributes : attributes_)
        if (attributes->representedElementKind == kind && attributes->indexPath == indexPath) return attributes;
    return nullptr;
}

// --- CollectionView ---

std::shared_ptr<CollectionViewDelegate> CollectionView::collectionDelegate() const {
    // Null when the delegate is gone or is only a scroll delegate; callers then go without item
    // sizes from it.
    return std::dynamic_pointer_cast<CollectionViewDelegate>(delegate());
}

void CollectionView::setCollectionViewLayoutAnimated(const std::shared_ptr<CollectionViewLayout>& layout, bool) {
    // Setting the same layout again does nothing, not even an invalidation.
    if (layout_ == layout) return;
    // The old layout must let go of the view, or it would go on answering from this view's data.
    if (layout_) layout_->setCollectionView(nullptr);
    layout_ = layout;
    if (layout_) {
        layout_->setCollectionView(std::static_pointer_cast<CollectionView>(shared_from_this()));
        // Comes after the view is attached, so anything the layout prepared without a view or for
        // another one is thrown away.
        layout_->invalidateLayout();
    }
    if (loaded_) layoutVisibleCells(true);
}

void CollectionView::registerCellClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& identifier) {
    // An identifier has one registration at a time: the latest call wins, whichever kind it is.
    nibs_.erase(identifier);
    makers_[identifier] = std::move(maker);
}

void CollectionView::registerNib(const std::string& nibName, const std::string& identifier) {
    makers_.erase(identifier);
    nibs_[identifier] = nibName;
}

std::optional<std::string> CollectionView::registrationForIdentifier(const std::string& identifier) const {
    if (makers_.count(identifier)) return "class";
    if (auto it = nibs_.find(identifier); it != nibs_.end()) return "nib:" + it->second;
    return std::nullopt;
}

void CollectionView::registerSupplementaryViewClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& kind,
                                                    const std::string& identifier) {
    // Kind and identifier joined by a slash make one key, used alike in both maps and in the
    // lookups, so the form must change everywhere together.
    supplementaryNibs_.erase(kind + "/" + identifier);
    supplementaryMakers_[kind + "/" + identifier] = std::move(maker);
}

void CollectionView::registerSupplementaryViewNib(const std::string& nibName, const std::string& kind, const std::string& identifier) {
    supplementaryMakers_.erase(kind + "/" + identifier);
    supplementaryNibs_[kind + "/" + identifier] = nibName;
}

std::optional<std::string> CollectionView::supplementaryRegistration(const std::string& kind, const std::string& identifier) const {
    if (supplementaryMakers_.count(kind + "/" + identifier)) return "class";
    if (auto it = supplementaryNibs_.find(kind + "/" + identifier); it != supplementaryNibs_.end()) return "nib:" + it->second;
    return std::nullopt;
}

namespace {
std::shared_ptr<CollectionViewCell> collectionMakeCell(
    const std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>>& makers,
    const std::map<std::string, std::string>& nibs, const std::string& key) {
    // An empty maker is passed over rather than called, which would throw std::bad_function_call.
    if (auto it = makers.find(key); it != makers.end() && it->second) return it->second();
    // The first top-level object that is a cell is taken and the others are dropped. Null tells
    // the caller to make a plain view.
    if (auto it = nibs.find(key); it != nibs.end())
        for (const auto& object : NibRegistry::instantiate(it->second, nullptr))
            if (auto cell = std::dynamic_pointer_cast<CollectionViewCell>(object)) return cell;
    return nullptr;
}
}  // namespace

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier, const IndexPath&) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        // The cell pooled last goes out first. Only pooled cells get prepareForReuse; new ones do
        // not.
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto cell = collectionMakeCell(makers_, nibs_, identifier);
    if (!cell) cell = std::make_shared<CollectionViewCell>();
    // Stamped on every new cell, whatever the maker set, because enqueue uses this name to find
    // the pool that dequeueing reads.
    cell->reuseIdentifier = identifier;
    return cell;
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableSupplementaryView(const std::string& kind, const std::string& identifier,
                                                                                     const IndexPath&) {
    // A new view on each call; the cell pool is not consulted.
    auto cell = collectionMakeCell(supplementaryMakers_, supplementaryNibs_, kind + "/" + identifier);
    if (!cell) cell = std::make_shared<CollectionReusableView>();
    cell->reuseIdentifier = identifier;
    return cell;
}

int64_t CollectionView::numberOfSections() const {
    auto source = dataSource();
    return source ? source->numberOfSectionsInCollectionView(const_cast<CollectionView&>(*this)) : 0;
}

int64_t CollectionView::numberOfItemsInSection(int64_t section) const {
    auto source = dataSource();
    return source ? source->collectionViewNumberOfItemsInSection(const_cast<CollectionView&>(*this), section) : 0;
}

void CollectionView::enqueue(const std::shared_ptr<CollectionViewCell>& cell) {
    cell->removeFromSuperview();
    // Without a layout or an identifier the cell is only taken out of the view, and it lives on
    // only if someone else holds it.
    if (layout_ && !cell->reuseIdentifier.empty()) pool_[cell->reuseIdentifier].push_back(cell);
}

void CollectionView::reloadData() {
    ++reloads_;
    // From here on, changes of layout, bounds or batches may make cells; before it they leave the
    // view empty.
    loaded_ = true;
    if (layout_) layout_->invalidateLayout();
    layoutVisibleCells(true);
}

// Brings the cells in line with the items wanted now. A fresh pass gives up every cell and asks
// the data source again; otherwise cells whose items are still wanted are kept and only missing
// ones are requested.
void CollectionView::layoutVisibleCells(bool fresh) {
    if (fresh) {
        // Pooled before the data source is asked, so dequeueReusableCell can hand these same cells
        // out again, perhaps for other items.
        for (auto& [path, cell] : cells_) enqueue(cell);
        cells_.clear();
        visibleOrder_.clear();
    }
    auto source = dataSource();
    auto keep = shared_from_this();
    std::vector<std::pair<IndexPath, Rect>> wanted;
    if (layout_) {
        // Only a fresh pass prepares the layout outright. On other passes the layout must notice
        // by itself that it was invalidated, as the flow layout does when queried.
        if (fresh) layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
        for (const auto& attributes : layout_->layoutAttributesForElementsInRect(bounds()))
            if (attributes->representedElementCategory == CollectionElementCategory::Cell)
                wanted.emplace_back(attributes->indexPath, attributes->frame);
    } else if (source && fresh) {
        int64_t sections = source->numberOfSectionsInCollectionView(*this);
        for (int64_t section = 0; section < sections; ++section)
            for (int64_t item = 0, items = source->collectionViewNumberOfItemsInSection(*this, section); item < items; ++item)
                wanted.emplace_back(IndexPath{section, item}, Rect{});
    } else {
        // Without a layout the bounds do not matter, so only a fresh pass has work to do, and only
        // with a data source.
        return;
    }
    std::vector<IndexPath> order;
    for (const auto& [path, frame] : wanted) order.push_back(path);
    // Leaving cells are pooled before missing ones are requested, so a cell scrolled off one end
    // can serve the other end in the same pass.
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            enqueue(it->second);
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
    visibleOrder_.clear();
    for (const auto& [path, frame] : wanted) {
        auto found = cells_.find(path);
        std::shared_ptr<CollectionViewCell> cell = found == cells_.end() ? nullptr : found->second;
        if (!cell && source) {
            cell = source->collectionViewCellForItemAtIndexPath(*this, path);
            // An item refused a cell is left out of the visible order and is asked for again on
            // the next pass that wants it.
            if (!cell) continue;
            // With no layout to give frames, the delegate's size is applied once, when the cell is
            // added, and the origin is left alone.
            if (!layout_)
                if (auto delegate = collectionDelegate())
                    if (auto size = delegate->collectionViewSizeForItemAtIndexPath(*this, path))
                        cell->setFrame(Rect{cell->frame().origin, *size});
            addSubview(cell);
            cells_[path] = cell;
        }
        if (!cell) continue;
        // Kept cells are placed again too, since the layout may have moved their items.
        if (layout_) cell->setFrame(frame);
        visibleOrder_.push_back(path);
    }
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(const IndexPath& indexPath) const {
    // Finds only items that have a cell now; one scrolled out of the bounds gives null although
    // the data source still counts it.
    auto it = cells_.find(indexPath);
    return it == cells_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> cells;
    for (const auto& path : visibleOrder_)
        if (auto cell = cellForItemAtIndexPath(path)) cells.push_back(cell);
    return cells;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point point) const {
    if (layout_) {
        // A square of side 2 around the point, so (10, 10) asks for 9 to 11 on both axes. An empty
        // rectangle lying on an item's left or top edge would miss it under strict comparison.
        // containsPoint then decides, and items without a cell can be found as well.
        for (const auto& attributes : layout_->layoutAttributesForElementsInRect(Rect{{point.x - 1, point.y - 1}, {2, 2}}))
            if (attributes->representedElementCategory == CollectionElementCategory::Cell && attributes->frame.containsPoint(point))
                return attributes->indexPath;
        return std::nullopt;
    }
    for (const auto& path : visibleOrder_)
        if (auto cell = cellForItemAtIndexPath(path); cell && cell->frame().containsPoint(point)) return path;
    return std::nullopt;
}

void CollectionView::boundsWillChange(Rect newBounds) {
    if (layout_ && newBounds != bounds() && layout_->shouldInvalidateLayoutForBoundsChange(newBounds)) layout_->invalidateLayout();
}

void CollectionView::setBounds(Rect bounds) {
    // Must precede the base call, because the layout compares the new bounds with the current
    // ones.
    boundsWillChange(bounds);
    ScrollView::setBounds(bounds);
    // Not fresh, so scrolling reuses the cells still in view instead of asking for them all again.
    if (loaded_ && layout_) layoutVisibleCells(false);
}

void CollectionView::setFrame(Rect frame) {
    // The bounds expected after the change: the scroll offset stays and the size comes from the
    // frame.
    boundsWillChange(Rect{bounds().origin, frame.size});
    ScrollView::setFrame(frame);
    if (loaded_ && layout_) layoutVisibleCells(false);
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion) {
    if (updates) updates();
    if (loaded_ && layout_) {
        // The updates are not examined one by one: the whole layout is redone from the data
        // source, whose counts must therefore be current when they return.
        layout_->invalidateLayout();
        layoutVisibleCells(true);
    }
    if (!completion) return;
    // Queued rather than called, so the caller's own code finishes first. It is queued even when
    // nothing was loaded or no updates were given.
    dispatch::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

void CollectionView::scrollToItemAtIndexPath(const IndexPath& indexPath, uint32_t position, bool animated) {
    // Recorded before any check, so requests that move nothing appear in the list too.
    scrollRequests_.push_back(ScrollRequest{indexPath, position, animated});
    if (!(position & CollectionViewScrollPositionCenteredHorizontally) || !layout_) return;
    auto attributes = layout_->layoutAttributesForItemAtIndexPath(indexPath);
    if (!attributes) return;
    // For a frame from 200 to 250 in bounds 100 wide, 225 - 50 gives an offset of 175. The result
    // is not limited to the content: a centre at 25 gives -25. The vertical offset is kept.
    setContentOffsetAnimated(Point{attributes->frame.midX() - bounds().size.width / 2, contentOffset().y}, animated);
}

}  // namespace platform::ui
