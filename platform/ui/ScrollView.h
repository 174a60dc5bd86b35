#pragma once
// Scroll views: content of a size, seen through the bounds at the content offset, with content
// insets, paging and one weakly held delegate that hears scrolling and dragging. Nothing moves by
// itself: code sets the offset, and a test (or the touch machinery) drags through the drag calls.
// The content size and offset are announced to key-value observers ("contentSize",
// "contentOffset", as arrays of their numbers).
//
// The collection view: a data source that counts and makes cells, a layout that places them,
// reuse by identifier, batch updates, and scrolling to an item (recorded).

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
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool scrolls) { scrollsToTop_ = scrolls; }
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
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool scrollsToTop_ = true;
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
    CollectionViewScrollPositionLeft = 1u << 3,
    CollectionViewScrollPositionCenteredHorizontally = 1u << 4,
    CollectionViewScrollPositionRight = 1u << 5,
};

class CollectionView;
class CollectionViewCell : public View {
    VN_CLASS(CollectionViewCell, View)
    std::string reuseIdentifier;
    // Before the collection view hands the cell out again.
    virtual void prepareForReuse() {}
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }

private:
    bool highlighted_ = false;
    bool selected_ = false;
};

// Supplementary views (section headers and the like) are plain reusable views.
class CollectionReusableView : public CollectionViewCell {
    VN_CLASS(CollectionReusableView, CollectionViewCell)
};

inline const std::string CollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline const std::string CollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

enum class CollectionElementCategory : int64_t { Cell = 0, SupplementaryView = 1, DecorationView = 2 };

// Where one element sits (content coordinates).
class CollectionViewLayoutAttributes : public runtime::Object {
    VN_CLASS(CollectionViewLayoutAttributes, Object)
    static std::shared_ptr<CollectionViewLayoutAttributes> forCell(const IndexPath& indexPath, Rect frame);
    static std::shared_ptr<CollectionViewLayoutAttributes> forSupplementaryView(const std::string& kind, const IndexPath& indexPath,
                                                                                Rect frame);
    IndexPath indexPath;
    Rect frame;
    CollectionElementCategory representedElementCategory = CollectionElementCategory::Cell;
    std::string representedElementKind;
    int64_t zIndex = 0;
};
using CollectionViewLayoutAttributesList = std::vector<std::shared_ptr<CollectionViewLayoutAttributes>>;

// What places a collection view's elements; subclasses answer the queries. The base places
// nothing and never asks to be invalidated by a change of bounds.
class CollectionViewLayout : public runtime::Object {
    VN_CLASS(CollectionViewLayout, Object)

    std::shared_ptr<CollectionView> collectionView() const { return collectionView_.lock(); }
    // Set by the collection view that takes the layout.
    void setCollectionView(const std::shared_ptr<CollectionView>& collectionView) { collectionView_ = collectionView; }

    virtual void prepareLayout() {}
    virtual Size collectionViewContentSize() const { return {}; }
    virtual CollectionViewLayoutAttributesList layoutAttributesForElementsInRect(Rect rect);
    virtual std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const IndexPath& indexPath);
    virtual std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                                       const IndexPath& indexPath);
    virtual bool shouldInvalidateLayoutForBoundsChange(Rect newBounds);
    // Counted: nothing is cached by the base.
    virtual void invalidateLayout() { ++invalidations_; }
    uint64_t invalidationCount() const { return invalidations_; }

private:
    std::weak_ptr<CollectionView> collectionView_;
    uint64_t invalidations_ = 0;
};

enum class CollectionViewScrollDirection : int64_t { Vertical = 0, Horizontal = 1 };

// The platform's grid, vertical: rows of items left to right, as many as the width takes with
// at least the inter-item spacing between them, rows the line spacing apart, an optional header
// above each section. The delegate may size each item.
class CollectionViewFlowLayout : public CollectionViewLayout {
    VN_CLASS(CollectionViewFlowLayout, CollectionViewLayout)

    Size itemSize{50, 50};
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    EdgeInsets sectionInset;
    Size headerReferenceSize;
    CollectionViewScrollDirection scrollDirection = CollectionViewScrollDirection::Vertical;

    void prepareLayout() override;
    Size collectionViewContentSize() const override { return contentSize_; }
    CollectionViewLayoutAttributesList layoutAttributesForElementsInRect(Rect rect) override;
    std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const IndexPath& indexPath) override;
    std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                               const IndexPath& indexPath) override;
    // A new width lays the items out again.
    bool shouldInvalidateLayoutForBoundsChange(Rect newBounds) override;
    void invalidateLayout() override;

private:
    void prepareIfNeeded();
    CollectionViewLayoutAttributesList attributes_;
    Size contentSize_;
    bool prepared_ = false;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, const IndexPath&) = 0;
    virtual int64_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual std::shared_ptr<CollectionViewCell> collectionViewViewForSupplementaryElementOfKind(CollectionView&, const std::string&,
                                                                                                const IndexPath&) {
        return nullptr;
    }
};

// The collection view's delegate is also its scroll view's delegate, as on the phone.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    // The flow layout's size question; none: the layout's item size.
    virtual std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, const IndexPath&) { return std::nullopt; }
};

// Without a layout every item gets a cell at once (the least list). With one, only the items
// whose layout frames meet the bounds have cells, made again as the bounds move; cells that
// leave go to the reuse pool of their identifier.
class CollectionView : public ScrollView {
    VN_CLASS(CollectionView, ScrollView)

    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<CollectionViewDataSource>& dataSource) { dataSource_ = dataSource; }
    // The scroll delegate, seen as a collection delegate when it is one.
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const;

    std::shared_ptr<CollectionViewLayout> collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(const std::shared_ptr<CollectionViewLayout>& layout) { setCollectionViewLayoutAnimated(layout, false); }
    void setCollectionViewLayoutAnimated(const std::shared_ptr<CollectionViewLayout>& layout, bool animated);

    // Cells by reuse identifier: a registered maker or nib, else a plain cell.
    void registerCellClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& identifier);
    void registerNib(const std::string& nibName, const std::string& identifier);
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
    bool hasRegisteredIdentifier(const std::string& identifier) const {
        return makers_.count(identifier) > 0 || nibs_.count(identifier) > 0;
    }
    // "class" or "nib:<name>".
    std::optional<std::string> registrationForIdentifier(const std::string& identifier) const;
    void registerSupplementaryViewClass(std::function<std::shared_ptr<CollectionViewCell>()> maker, const std::string& kind,
                                        const std::string& identifier);
    void registerSupplementaryViewNib(const std::string& nibName, const std::string& kind, const std::string& identifier);
    std::optional<std::string> supplementaryRegistration(const std::string& kind, const std::string& identifier) const;
    std::shared_ptr<CollectionViewCell> dequeueReusableSupplementaryView(const std::string& kind, const std::string& identifier,
                                                                         const IndexPath& indexPath);

    // Asks the data source again; the cells are made afresh.
    void reloadData();
    size_t reloadCount() const { return reloads_; }
    int64_t numberOfSections() const;
    int64_t numberOfItemsInSection(int64_t section) const;
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& indexPath) const;
    // The items with cells, in the layout's order.
    std::vector<IndexPath> indexPathsForVisibleItems() const { return visibleOrder_; }
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    // A point in content coordinates; none where no item is.
    std::optional<IndexPath> indexPathForItemAtPoint(Point point) const;
    // The updates run at once; the completion on the next turn of the main loop, finished.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion);

    struct ScrollRequest {
        IndexPath indexPath;
        uint32_t position = 0;
        bool animated = false;
    };
    // Recorded; a horizontally centred request with a layout also moves the offset so the
    // item's centre is the bounds' centre.
    void scrollToItemAtIndexPath(const IndexPath& indexPath, uint32_t position, bool animated);
    const std::vector<ScrollRequest>& scrollRequests() const { return scrollRequests_; }

    // A change of bounds asks the layout whether it must be invalidated, then shows the items
    // the new bounds meet.
    void setBounds(Rect bounds) override;
    void setFrame(Rect frame) override;

private:
    void boundsWillChange(Rect newBounds);
    void layoutVisibleCells(bool fresh);
    void enqueue(const std::shared_ptr<CollectionViewCell>& cell);

    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::shared_ptr<CollectionViewLayout> layout_;
    std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> makers_;
    std::map<std::string, std::string> nibs_;
    std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> supplementaryMakers_;
    std::map<std::string, std::string> supplementaryNibs_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> cells_;
    std::vector<IndexPath> visibleOrder_;
    std::vector<ScrollRequest> scrollRequests_;
    size_t reloads_ = 0;
    bool loaded_ = false;
};

}  // namespace platform::ui
