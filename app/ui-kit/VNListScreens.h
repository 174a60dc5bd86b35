#pragma once
// Two screen scaffolds that subclasses fill in: a header screen, whose header takes only the
// height its content needs and whose container fills the rest, and the vertical list screen, one
// full-width row per item from a nib's collection view, reloaded whenever the screen appears and
// scrolled to centre its active row.

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

class VNHeaderViewController : public platform::ui::ViewController {
    VN_CLASS(VNHeaderViewController, ViewController)

    // Both areas are made by loadView.
    platform::ui::ViewPtr headerView() const { return headerView_; }
    platform::ui::ViewPtr containerView() const { return containerView_; }
    // The header's own height, 0 at low priority, which any content outranks.
    std::shared_ptr<platform::ui::LayoutConstraint> headerHeightConstraint() const { return headerHeight_; }
    void loadView() override;

private:
    platform::ui::ViewPtr headerView_;
    platform::ui::ViewPtr containerView_;
    std::shared_ptr<platform::ui::LayoutConstraint> headerHeight_;
};

inline const std::string VNVerticalCollectionViewControllerNibName = "VNVerticalCollectionViewController";

// Subclasses answer the abstract members; a missing one fails with the kit's
// "[%@ %@] should be overridden by subclass" error.
class VNVerticalCollectionViewController : public platform::ui::ViewController,
                                           public platform::ui::CollectionViewDataSource,
                                           public platform::ui::CollectionViewDelegate {
    VN_CLASS(VNVerticalCollectionViewController, ViewController)

    // Loaded from the nib "VNVerticalCollectionViewController" (registered on first use).
    VNVerticalCollectionViewController();
    ~VNVerticalCollectionViewController() override;
    std::shared_ptr<platform::ui::CollectionView> collectionView() const { return collectionView_.lock(); }
    void setCollectionView(const std::shared_ptr<platform::ui::CollectionView>& collectionView) { collectionView_ = collectionView; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void scrollToActiveCellAnimated(bool animated);
    std::optional<platform::ui::Size> collectionViewSizeForItemAtIndexPath(platform::ui::CollectionView& view,
                                                                           const platform::ui::IndexPath& path) override;
    virtual double cellHeight() const { return 75; }

    virtual void registerCellForCollectionView(platform::ui::CollectionView& collectionView);
    // platform::NotFound when no row is active.
    virtual int64_t indexOfActiveCell() const;
    int64_t collectionViewNumberOfItemsInSection(platform::ui::CollectionView& view, int64_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(platform::ui::CollectionView& view,
                                                                                           const platform::ui::IndexPath& path) override;
    virtual double cellWidth() const;
    virtual std::string navigationBarTitle() const;

private:
    std::weak_ptr<platform::ui::CollectionView> collectionView_;
    // The nib's views live with the screen's view; the collection view is its outlet.
};
