/*
 * Keeps the column settings of an abstract layout and decides when a change makes its geometry
 * stale. Setters compare first, then call the subclass's invalidateWholeLayout and the platform's
 * invalidateLayout. An orientation change picks a column count and goes through the same setter.
 * The collection view at the end reports changed bounds to the layout, which reacts to width
 * alone. Visible items are gathered into runs per section, the same form in which items to refresh
 * are passed back.
 */
#include "app/ui-kit/VNCollectionViewFlowLayout.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using namespace platform::ui;

void VNCollectionViewFlowLayout::init() {
    CollectionViewLayout::init();
    vornFlowLayout_commonInit();
}

// Resets both fixed column counts, so values set before init are lost. The call below already
// reaches the subclass's numberOfColumnsForInterfaceOrientation and, if the answer is not 0, its
// invalidateWholeLayout, so both must work before the subclass's own setup has run.
void VNCollectionViewFlowLayout::vornFlowLayout_commonInit() {
    columnsForPortrait_ = unsetColumns;
    columnsForLandscape_ = unsetColumns;
    adjustFlowLayoutForInterfaceOrientation(currentOrientation_);
}

void VNCollectionViewFlowLayout::setNumberOfColumns(uint64_t columns) {
    if (columns == numberOfColumns_) return;
    numberOfColumns_ = columns;
    invalidateWholeLayout();
    invalidateLayout();
}

void VNCollectionViewFlowLayout::setInteritemSpace(double space) {
    if (space == interitemSpace_) return;
    interitemSpace_ = space;
    invalidateWholeLayout();
    invalidateLayout();
}

void VNCollectionViewFlowLayout::setSectionInset(EdgeInsets inset) {
    if (inset == sectionInset_) return;
    sectionInset_ = inset;
    invalidateWholeLayout();
    invalidateLayout();
}

// Orientations 0 to 2 take the portrait count, 3 and 4 the landscape one, and an unset count asks
// the subclass. Any other value is stored but keeps the present columns. A newly set fixed count
// takes effect at the next call of this method.
void VNCollectionViewFlowLayout::adjustFlowLayoutForInterfaceOrientation(int64_t orientation) {
    currentOrientation_ = orientation;
    if (orientation >= 0 && orientation <= 4) {
        uint64_t fixed = orientation <= 2 ? columnsForPortrait_ : columnsForLandscape_;
        setNumberOfColumns(fixed == unsetColumns ? numberOfColumnsForInterfaceOrientation(orientation) : fixed);
    }
    invalidateLayout();
}

bool VNCollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(Rect newBounds) {
    auto view = collectionView();
    if (!view) return false;
    // VNFlowCollectionView is what calls collectionViewDidUpdateFromBoundsToBounds; with another
    // view class that hook stays silent when the width changes.
    VNK_ASSERT(view->isKindOfClassNamed("VNFlowCollectionView"),
               "For this collectionview layout to function properly, it's recommended to use VNFlowCollectionView instead");
    return newBounds.size.width != view->bounds().size.width;
}

void VNCollectionViewFlowLayout::collectionViewDidUpdateFromBoundsToBounds(Rect from, Rect to) {
    if (from.size.width != to.size.width) invalidateWholeLayout();
}

// Attributes that follow each other in one section form a run, so a section met again after
// another one gets a second run. Items 7, 5, 6 give location 5 and length 2; a single item gives
// length 0.
VNCollectionViewFlowLayoutRanges VNCollectionViewFlowLayout::estimatedRangeOfVisibleItems() {
    VNCollectionViewFlowLayoutRanges runs;
    auto view = collectionView();
    if (!view) return runs;
    std::optional<int64_t> section;
    int64_t first = 0;
    int64_t last = 0;
    auto close = [&] {
        if (section)
            runs.push_back(std::make_shared<VNCollectionViewFlowLayoutRangeInSection>(
                static_cast<uint64_t>(*section), static_cast<uint64_t>(first), static_cast<uint64_t>(last - first)));
    };
    // A run spans its lowest to its highest item: a section's header (item 0) may come after its
    // cells, and a layout may list its cells bottom up, which would make the run's length negative.
    for (const auto& attributes : layoutAttributesForElementsInRect(view->bounds())) {
        int64_t item = attributes->indexPath.item;
        if (!section || attributes->indexPath.section != *section) {
            close();
            section = attributes->indexPath.section;
            first = last = item;
        }
        first = std::min(first, item);
        last = std::max(last, item);
    }
    close();
    return runs;
}

void VNCollectionViewFlowLayout::refreshLayoutItemsInRange(const VNCollectionViewFlowLayoutRanges& ranges) {
    invalidateLayoutInRanges(ranges);
    auto view = collectionView();
    auto source = view ? view->dataSource() : nullptr;
    for (const auto& run : ranges) {
        if (!run) continue;
        // The count is raised to at least 0 before the unsigned cast, where -1 would become a huge
        // number. It also caps runs that reach past the data: with 5 items, a run starting at 3
        // stops after item 4.
        auto items = source ? static_cast<uint64_t>(std::max<int64_t>(
                                  0, source->collectionViewNumberOfItemsInSection(*view, static_cast<int64_t>(run->section))))
                            : 0;
        for (uint64_t j = run->location; j < items && j < run->location + run->length; ++j)
            layoutAttributesForItemAtIndexPath(IndexPath{static_cast<int64_t>(run->section), static_cast<int64_t>(j)});
    }
    invalidateLayout();
}

CollectionViewLayoutAttributesList VNCollectionViewFlowLayout::layoutAttributesForElementsInRect(Rect) {
    vnk_subclassResponsibility(*this, "layoutAttributesForElementsInRect:");
}

std::shared_ptr<CollectionViewLayoutAttributes> VNCollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const IndexPath&) {
    vnk_subclassResponsibility(*this, "layoutAttributesForItemAtIndexPath:");
}

uint64_t VNCollectionViewFlowLayout::numberOfColumnsForInterfaceOrientation(int64_t) {
    vnk_subclassResponsibility(*this, "numberOfColumnsForInterfaceOrientation:");
}

// Reached from the setters and from width changes, so a concrete layout needs an override even if
// it caches nothing.
void VNCollectionViewFlowLayout::invalidateWholeLayout() { vnk_subclassResponsibility(*this, "invalidateWholeLayout"); }

void VNCollectionViewFlowLayout::invalidateLayoutInRanges(const VNCollectionViewFlowLayoutRanges&) {
    vnk_subclassResponsibility(*this, "invalidateLayoutInRanges:");
}

// Scrolling moves the bounds origin and so passes this check too; the layout then compares widths
// itself. Layouts of other classes are skipped.
void VNFlowCollectionView::tellLayout(Rect before, Rect after) {
    if (before == after) return;
    if (auto layout = std::dynamic_pointer_cast<VNCollectionViewFlowLayout>(collectionViewLayout()))
        layout->collectionViewDidUpdateFromBoundsToBounds(before, after);
}

void VNFlowCollectionView::setFrame(Rect frame) {
    // Bounds are compared rather than frames, so merely moving the view tells the layout nothing.
    Rect before = bounds();
    CollectionView::setFrame(frame);
    tellLayout(before, bounds());
}

void VNFlowCollectionView::setBounds(Rect newBounds) {
    Rect before = bounds();
    CollectionView::setBounds(newBounds);
    tellLayout(before, newBounds);
}
