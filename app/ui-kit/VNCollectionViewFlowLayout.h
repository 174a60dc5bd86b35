#pragma once
// The abstract base of the app's column layouts: columns per orientation, spacing, section
// insets and content size shared by every column layout; when a change of bounds invalidates;
// and which items are on screen, as runs per section. Subclasses supply the geometry. The flow
// collection view tells such a layout when its size changes.

#include "platform/ui/ScrollView.h"

#include <cstdint>
#include <memory>
#include <vector>

// The platform's collection delegate; the subclasses' delegate protocols extend it.
class VNCollectionViewDelegateFlowLayout : public platform::ui::CollectionViewDelegate {};

// One run of visible items: the last item of the run is location + length.
class VNCollectionViewFlowLayoutRangeInSection : public platform::runtime::Object {
    VN_CLASS(VNCollectionViewFlowLayoutRangeInSection, Object)
    VNCollectionViewFlowLayoutRangeInSection(uint64_t section, uint64_t location, uint64_t length)
        : section(section), location(location), length(length) {}
    uint64_t section = 0;
    uint64_t location = 0;
    uint64_t length = 0;
};
using VNCollectionViewFlowLayoutRanges = std::vector<std::shared_ptr<VNCollectionViewFlowLayoutRangeInSection>>;

class VNCollectionViewFlowLayout : public platform::ui::CollectionViewLayout {
    VN_CLASS(VNCollectionViewFlowLayout, CollectionViewLayout)

    static constexpr uint64_t unsetColumns = UINT64_MAX;

    // Runs vornFlowLayout_commonInit: the subclass is already asked for its columns here.
    void init() override;
    void vornFlowLayout_commonInit();

    std::shared_ptr<VNCollectionViewDelegateFlowLayout> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNCollectionViewDelegateFlowLayout>& delegate) { delegate_ = delegate; }
    int64_t currentOrientation() const { return currentOrientation_; }
    void setCurrentOrientation(int64_t orientation) { currentOrientation_ = orientation; }
    uint64_t numberOfColumns() const { return numberOfColumns_; }
    void setNumberOfColumns(uint64_t columns);
    uint64_t numberOfColumnsForPortrait() const { return columnsForPortrait_; }
    void setNumberOfColumnsForPortrait(uint64_t columns) { columnsForPortrait_ = columns; }
    uint64_t numberOfColumnsForLandscape() const { return columnsForLandscape_; }
    void setNumberOfColumnsForLandscape(uint64_t columns) { columnsForLandscape_ = columns; }
    double interitemSpace() const { return interitemSpace_; }
    void setInteritemSpace(double space);
    platform::ui::EdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(platform::ui::EdgeInsets inset);
    platform::ui::Size contentSize() const { return contentSize_; }
    void setContentSize(platform::ui::Size size) { contentSize_ = size; }

    void adjustFlowLayoutForInterfaceOrientation(int64_t orientation);
    platform::ui::Size collectionViewContentSize() const override { return contentSize_; }
    // A new width only; scrolling never invalidates.
    bool shouldInvalidateLayoutForBoundsChange(platform::ui::Rect newBounds) override;
    void collectionViewDidUpdateFromBoundsToBounds(platform::ui::Rect from, platform::ui::Rect to);
    VNCollectionViewFlowLayoutRanges estimatedRangeOfVisibleItems();
    void refreshLayoutItemsInRange(const VNCollectionViewFlowLayoutRanges& ranges);

    // Abstract: the base throws "[<class> <selector>] should be overridden by subclass".
    platform::ui::CollectionViewLayoutAttributesList layoutAttributesForElementsInRect(platform::ui::Rect rect) override;
    std::shared_ptr<platform::ui::CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
        const platform::ui::IndexPath& indexPath) override;
    virtual uint64_t numberOfColumnsForInterfaceOrientation(int64_t orientation);
    virtual void invalidateWholeLayout();
    virtual void invalidateLayoutInRanges(const VNCollectionViewFlowLayoutRanges& ranges);

private:
    std::weak_ptr<VNCollectionViewDelegateFlowLayout> delegate_;
    int64_t currentOrientation_ = 0;
    uint64_t numberOfColumns_ = 0;
    uint64_t columnsForPortrait_ = unsetColumns;
    uint64_t columnsForLandscape_ = unsetColumns;
    double interitemSpace_ = 0;
    platform::ui::EdgeInsets sectionInset_;
    platform::ui::Size contentSize_;
};

// Tells a column layout whenever a frame or bounds change alters its bounds.
class VNFlowCollectionView : public platform::ui::CollectionView {
    VN_CLASS(VNFlowCollectionView, CollectionView)
    void setFrame(platform::ui::Rect frame) override;
    void setBounds(platform::ui::Rect bounds) override;

private:
    void tellLayout(platform::ui::Rect before, platform::ui::Rect after);
};
