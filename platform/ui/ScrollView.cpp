#include "platform/ui/ScrollView.h"

#include "platform/dispatch/RunLoop.h"

#include <algorithm>

namespace platform::ui {

void ScrollView::setContentOffset(Point offset) {
    if (offset == contentOffset()) return;
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("contentOffset");
    setBounds(Rect{offset, bounds().size});
    if (observed) didChangeValueForKey("contentOffset");
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffsetAnimated(Point offset, bool animated) {
    bool moves = offset != contentOffset();
    setContentOffset(offset);
    if (!animated || !moves) return;
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared_from_this());
    View::animateWithDuration(0.3, 0, 0, nullptr, [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->scrollViewDidEndScrollingAnimation(*self);
    });
}

void ScrollView::scrollRectToVisible(Rect rect, bool animated) {
    Rect visible = bounds();
    Point offset = visible.origin;
    if (rect.maxX() > visible.maxX()) offset.x = rect.maxX() - visible.size.width;
    if (rect.minX() < offset.x) offset.x = rect.minX();
    if (rect.maxY() > visible.maxY()) offset.y = rect.maxY() - visible.size.height;
    if (rect.minY() < offset.y) offset.y = rect.minY();
    setContentOffsetAnimated(offset, animated);
}

void ScrollView::setContentSize(Size size) {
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
    decelerating_ = false;
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->scrollViewWillBeginDragging(*this);
}

void ScrollView::endDragging(bool decelerate) {
    dragging_ = false;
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

// --- CollectionView ---

std::shared_ptr<CollectionViewDelegate> CollectionView::collectionDelegate() const {
    return std::dynamic_pointer_cast<CollectionViewDelegate>(delegate());
}

void CollectionView::registerCellClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& identifier) {
    makers_[identifier] = std::move(maker);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier, const IndexPath&) {
    auto it = makers_.find(identifier);
    auto cell = it != makers_.end() && it->second ? it->second() : std::make_shared<CollectionViewCell>();
    cell->reuseIdentifier = identifier;
    return cell;
}

int64_t CollectionView::numberOfItemsInSection(int64_t section) const {
    auto source = dataSource();
    return source ? source->collectionViewNumberOfItemsInSection(const_cast<CollectionView&>(*this), section) : 0;
}

void CollectionView::reloadData() {
    ++reloads_;
    for (auto& [path, cell] : cells_) cell->removeFromSuperview();
    cells_.clear();
    auto source = dataSource();
    if (!source) return;
    auto keep = shared_from_this();
    int64_t sections = source->numberOfSectionsInCollectionView(*this);
    for (int64_t section = 0; section < sections; ++section) {
        int64_t items = source->collectionViewNumberOfItemsInSection(*this, section);
        for (int64_t item = 0; item < items; ++item) {
            IndexPath path{section, item};
            auto cell = source->collectionViewCellForItemAtIndexPath(*this, path);
            if (!cell) continue;
            if (auto delegate = collectionDelegate())
                if (auto size = delegate->collectionViewSizeForItemAtIndexPath(*this, path))
                    cell->setFrame(Rect{cell->frame().origin, *size});
            addSubview(cell);
            cells_[path] = cell;
        }
    }
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(const IndexPath& indexPath) const {
    auto it = cells_.find(indexPath);
    return it == cells_.end() ? nullptr : it->second;
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion) {
    if (updates) updates();
    if (!completion) return;
    dispatch::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

void CollectionView::scrollToItemAtIndexPath(const IndexPath& indexPath, uint32_t position, bool animated) {
    scrollRequests_.push_back(ScrollRequest{indexPath, position, animated});
}

}  // namespace platform::ui
