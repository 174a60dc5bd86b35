#pragma once
// Table and collection views that screens pick in their nibs or make in code: a horizontally
// paged strip of full-size items that keeps the visible item through resizes and rotations;
// lists laid over other content with a large top inset, whose area above the content lets touches
// through; a table as tall as its content; and a wrapper that hosts a non-scrolling collection
// inside an outer scroll view, sized to the visible slice so only visible cells are made.

#include "app/ui-kit/VNCollectionViewFlowLayout.h"
#include "platform/foundation/KeyValueObserving.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

// Every page is exactly the collection view's size; the section inset and the line spacing only
// add scrollable space around and between the pages.
class VNPageHorizontalLayout : public platform::ui::CollectionViewLayout {
    VN_CLASS(VNPageHorizontalLayout, CollectionViewLayout)

    double minimumLineSpacing = 0;
    platform::ui::EdgeInsets sectionInset;
    const platform::ui::CollectionViewLayoutAttributesList& itemAttributes() const { return itemAttributes_; }
    platform::ui::Size contentSize() const { return contentSize_; }

    void prepareLayout() override;
    platform::ui::Size collectionViewContentSize() const override { return contentSize_; }
    platform::ui::CollectionViewLayoutAttributesList layoutAttributesForElementsInRect(platform::ui::Rect rect) override;
    // The entry at the path's item; the section is not looked at.
    std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
        const platform::ui::IndexPath& indexPath) override;
    // A new width or height; scrolling alone never invalidates.
    bool shouldInvalidateLayoutForBoundsChange(platform::ui::Rect newBounds) override;
    void invalidateLayout() override;
    void prepareForAnimatedBoundsChange(platform::ui::Rect oldBounds);
    void reload() { invalidateLayout(); }

private:
    void prepareIfNeeded();
    platform::ui::CollectionViewLayoutAttributesList itemAttributes_;
    platform::ui::Size contentSize_;
    bool prepared_ = false;
};

class VNFullSizeCollectionView : public platform::ui::CollectionView {
    VN_CLASS(VNFullSizeCollectionView, CollectionView)

    static constexpr uint64_t notFound = uint64_t(std::numeric_limits<int64_t>::max());

    // initWithFrame: a new page layout; the common set-up.
    void init() override;
    void initWithLayout(const std::shared_ptr<platform::ui::CollectionViewLayout>& layout);
    void awakeFromNib() override;
    void commonInit();

    std::shared_ptr<VNPageHorizontalLayout> fullSizeFlowLayout() const;
    void setFullSizeFlowLayout(const std::shared_ptr<VNPageHorizontalLayout>& layout) { setCollectionViewLayout(layout); }

    uint64_t initialItemIndex() const { return initialItemIndex_; }
    void setInitialItemIndex(uint64_t index) { initialItemIndex_ = index; }
    bool firstLayout() const { return firstLayout_; }
    double parallaxRate() const { return parallaxRate_; }
    void setParallaxRate(double rate);
    void updateParallaxInset();

    void goToItemAtIndexPath(const platform::ui::IndexPath& indexPath);
    void setFrame(platform::ui::Rect frame) override;
    void setBounds(platform::ui::Rect bounds) override;
    void setFramePreservingVisibleItem(platform::ui::Rect frame);
    void setBoundsPreservingVisibleItem(platform::ui::Rect bounds);
    void layoutSubviews() override;
    // Also false for an initial item at or beyond the items of section 0: there is nowhere to go.
    bool shouldSelectInitialImage() const;

private:
    uint64_t initialItemIndex_ = notFound;
    bool firstLayout_ = true;
    double parallaxRate_ = 0;
};

// No touches above the content's origin (y below 0 in the scrolled coordinates).
class VNInsetCollectionView : public VNFlowCollectionView {
    VN_CLASS(VNInsetCollectionView, VNFlowCollectionView)
    void init() override;
    void commonInit() { setDelaysContentTouches(false); }
    bool platformPointInside(platform::ui::Point point) const override;
};

class VNInsetTableView : public platform::ui::TableView {
    VN_CLASS(VNInsetTableView, TableView)
    void init() override;
    void commonInit() { setDelaysContentTouches(false); }
    bool platformPointInside(platform::ui::Point point) const override;

    bool shouldHeadersIgnoreContentInset() const { return headersIgnoreInset_; }
    void setShouldHeadersIgnoreContentInset(bool ignore) { headersIgnoreInset_ = ignore; }
    void layoutSubviews() override;
    // Headers stick to the view's top edge (not below the top inset) and are pushed up by the
    // next section.
    void layoutHeaderViews();
    // The section's header view, where the table shows one.
    using HeaderViewProvider = std::function<platform::ui::ViewPtr(int64_t section)>;
    void setHeaderViewProvider(HeaderViewProvider provider) { headerViewProvider_ = std::move(provider); }
    platform::ui::ViewPtr headerViewForSection(int64_t section) const;

private:
    bool headersIgnoreInset_ = false;
    HeaderViewProvider headerViewProvider_;
};

// As tall as its content: for tables inside stacks and scroll views.
class VNIntrinsicSizeTableView : public platform::ui::TableView {
    VN_CLASS(VNIntrinsicSizeTableView, TableView)
    void reloadData();
    // No intrinsic width; the content height rounded up to a whole point.
    platform::ui::Size intrinsicContentSize() const override;
};

class VNNonScrollableCollectionWrapperView;

class VNNonScrollableCollectionWrapperViewDelegate {
public:
    virtual ~VNNonScrollableCollectionWrapperViewDelegate() = default;
    virtual void nonScrollableCollectionWrapperViewDidInvalidateIntrinsicContentSize(VNNonScrollableCollectionWrapperView& view) = 0;
};

class VNNonScrollableCollectionWrapperView : public platform::ui::View {
    VN_CLASS(VNNonScrollableCollectionWrapperView, View)

    std::shared_ptr<platform::ui::CollectionView> collectionView() const { return collectionView_; }
    void setCollectionView(const std::shared_ptr<platform::ui::CollectionView>& collectionView);
    std::shared_ptr<platform::ui::ScrollView> containerScrollView() const { return containerScrollView_.lock(); }
    void adjustToVisibleAreaOfContainerScrollView(const std::shared_ptr<platform::ui::ScrollView>& scrollView);
    std::shared_ptr<VNNonScrollableCollectionWrapperViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNNonScrollableCollectionWrapperViewDelegate>& delegate) { delegate_ = delegate; }

    void reloadData();
    void invalidateIntrinsicContentSize();
    // Zero while hidden; else no intrinsic width and the collection's content height.
    platform::ui::Size intrinsicContentSize() const override;
    void setHidden(bool hidden) override;
    void setFrame(platform::ui::Rect frame) override;
    void setBounds(platform::ui::Rect bounds) override;
    void layoutSubviews() override;
    void updateCollectionViewWithScrollViewIfNeeded();

private:
    void afterGeometryChange(double oldWidth);
    std::shared_ptr<platform::ui::CollectionView> collectionView_;
    std::weak_ptr<platform::ui::ScrollView> containerScrollView_;
    std::weak_ptr<VNNonScrollableCollectionWrapperViewDelegate> delegate_;
    platform::foundation::ObservationController contentSizeObservation_{false};
};
