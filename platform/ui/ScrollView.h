#pragma once
// Scroll views: content of a size, seen through the bounds at the content offset, with content
// insets, paging and one weakly held delegate that hears scrolling and dragging. Nothing moves by
// itself: code sets the offset, and a test (or the touch machinery) drags through the drag calls.
// The content size and offset are announced to key-value observers ("contentSize",
// "contentOffset", as arrays of their numbers).
//
// The collection view is the least list the app's screens need: a data source that counts and
// makes cells, batch updates, and scrolling to an item (recorded).

#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool /*decelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
    VN_CLASS(ScrollView, View)

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    // Headless, animated or not the offset is there at once; an animated change also ends with
    // the delegate's scrollViewDidEndScrollingAnimation when the shared clock allows.
    void setContentOffsetAnimated(Point offset, bool animated);
    // Scrolls the least amount that shows the rectangle (in content coordinates).
    void scrollRectToVisible(Rect rect, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets inset) { contentInset_ = inset; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    bool delaysContentTouches() const { return delaysContentTouches_; }
    void setDelaysContentTouches(bool delays) { delaysContentTouches_ = delays; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    // 0 default, 1 black, 2 white.
    int64_t indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(int64_t style) { indicatorStyle_ = style; }
    // Headless the indicators only count their flashes.
    void flashScrollIndicators() { ++indicatorFlashes_; }
    uint64_t scrollIndicatorFlashCount() const { return indicatorFlashes_; }

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    // Weak. Each set counts: the platform reads what a new delegate implements at that moment.
    virtual void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate);
    size_t delegateAssignments() const { return delegateAssignments_; }

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    // A finger drag: begin, move the offset (each move scrolls), end with or without deceleration,
    // then the end of the deceleration.
    void beginDragging();
    void dragTo(Point offset) { setContentOffset(offset); }
    void endDragging(bool decelerate);
    void endDecelerating();

    foundation::Value valueForKey(const std::string& key) const override;

private:
    int64_t indicatorStyle_ = 0;
    uint64_t indicatorFlashes_ = 0;
    Size contentSize_;
    EdgeInsets contentInset_;
    bool pagingEnabled_ = false;
    bool delaysContentTouches_ = true;
    bool scrollEnabled_ = true;
    bool dragging_ = false;
    bool decelerating_ = false;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    size_t delegateAssignments_ = 0;
};

// Sections and items of a list.
struct IndexPath {
    int64_t section = 0;
    int64_t item = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum CollectionViewScrollPosition : uint32_t {
    CollectionViewScrollPositionNone = 0,
    CollectionViewScrollPositionTop = 1u << 0,
    CollectionViewScrollPositionCenteredVertically = 1u << 1,
    CollectionViewScrollPositionBottom = 1u << 2,
};

class CollectionView;
class CollectionViewCell : public View {
    VN_CLASS(CollectionViewCell, View)
    std::string reuseIdentifier;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, const IndexPath&) = 0;
    virtual int64_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
};

// The collection view's delegate is also its scroll view's delegate, as on the phone.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    // The flow layout's size question; none: the layout's item size.
    virtual std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, const IndexPath&) { return std::nullopt; }
};

class CollectionView : public ScrollView {
    VN_CLASS(CollectionView, ScrollView)

    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<CollectionViewDataSource>& dataSource) { dataSource_ = dataSource; }
    // The scroll delegate, seen as a collection delegate when it is one.
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const;

    // Cells by reuse identifier: a registered maker, else a plain cell.
    void registerCellClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& identifier);
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
    bool hasRegisteredIdentifier(const std::string& identifier) const { return makers_.count(identifier) > 0; }

    // Asks the data source again; the cells of every item are made afresh.
    void reloadData();
    size_t reloadCount() const { return reloads_; }
    int64_t numberOfItemsInSection(int64_t section) const;
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& indexPath) const;
    // The updates run at once; the completion on the next turn of the main loop, finished.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion);

    struct ScrollRequest {
        IndexPath indexPath;
        uint32_t position = 0;
        bool animated = false;
    };
    void scrollToItemAtIndexPath(const IndexPath& indexPath, uint32_t position, bool animated);
    const std::vector<ScrollRequest>& scrollRequests() const { return scrollRequests_; }

private:
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> makers_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> cells_;
    std::vector<ScrollRequest> scrollRequests_;
    size_t reloads_ = 0;
};

}  // namespace platform::ui
