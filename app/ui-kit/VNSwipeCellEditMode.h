#pragma once
// Edit mode of editable lists: the back view revealed behind a swipe cell (a red delete button on
// the right, a reorder handle on the left, each with a spinner that stands in for it while its
// request runs), the configurator that gives a cell that back view and applies its model, and
// the drag-to-reorder controller: a long press on a reorder handle lifts a picture of the row,
// the finger moves it, the rows under it move one step at a time through the delegate, the table
// scrolls by itself near the top and bottom of the visible area, and on release the picture
// settles on the row's new place and fades out.

#include "app/ui-kit/VNSwipeTableViewCell.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/ImageView.h"

#include <memory>
#include <optional>
#include <string>

class VNVornActivityIndicatorView;
class VNSymbolButton;

// What one row's back view shows; everything off when made.
class VNSwipeCellEditModeBackViewModel : public platform::runtime::Object {
    VN_CLASS(VNSwipeCellEditModeBackViewModel, Object)
    bool buttonsEnabled = false;
    bool performingDelete = false;
    bool performingReorder = false;
};

// Loaded from the nib named after the class (registered on first use).
class VNSwipeCellEditModeBackView : public VNSwipeCellBackViewContentView, public VNSubviewsBackgroundMatching {
    VN_CLASS(VNSwipeCellEditModeBackView, VNSwipeCellBackViewContentView)

    static void registerNib();
    static std::shared_ptr<VNSwipeCellEditModeBackView> loadFromNib();

    std::shared_ptr<platform::ui::Button> deleteButton() const { return deleteButton_.lock(); }
    std::shared_ptr<VNVornActivityIndicatorView> deleteActivityIndicatorView() const { return deleteSpinner_.lock(); }
    std::shared_ptr<VNSymbolButton> reorderButton() const { return reorderButton_.lock(); }
    std::shared_ptr<VNVornActivityIndicatorView> reorderActivityIndicatorView() const { return reorderSpinner_.lock(); }
    // The nib's builder connects the outlets.
    void setOutlets(const std::shared_ptr<platform::ui::Button>& deleteButton,
                    const std::shared_ptr<VNVornActivityIndicatorView>& deleteSpinner, const std::shared_ptr<VNSymbolButton>& reorderButton,
                    const std::shared_ptr<VNVornActivityIndicatorView>& reorderSpinner);
    double swipeButtonsPadding = 0;

    void awakeFromNib() override;
    void changeDeleteButtonTitle(const std::string& title);
    // The handle's intrinsic width and the padding on both sides, whether the handle shows or not.
    double leftContentWidth() const override;
    double rightContentWidth() const override;
    void setShouldShowReorderButton(bool show) override;
    // Each button sits in the strip a swipe uncovers: the delete button its own width at the right
    // edge, the handle inside its padding at the left edge; each spinner lies over its button.
    void layoutSubviews() override;

    void showDeleteLoadingIndicator();
    void hideDeleteLoadingIndicator();
    void showReorderLoadingIndicator();
    void hideReorderLoadingIndicator();
    // Starts a stopped spinner and fades it in; a running one is left alone.
    void showLoadingIndicator(const std::shared_ptr<VNVornActivityIndicatorView>& spinner);
    void hideLoadingIndicator(const std::shared_ptr<VNVornActivityIndicatorView>& spinner);
    // The button that belongs to the spinner; any other view changes nothing.
    void toggleButtonAffiliatedWithLoadingIndicator(bool enabled, const std::shared_ptr<platform::ui::View>& spinner);

    // The general behaviour keeps the delete button red.
    void vn_makeSubviewsMatchParentBackgroundColor() override;

private:
    std::weak_ptr<platform::ui::Button> deleteButton_;
    std::weak_ptr<VNVornActivityIndicatorView> deleteSpinner_;
    std::weak_ptr<VNSymbolButton> reorderButton_;
    std::weak_ptr<VNVornActivityIndicatorView> reorderSpinner_;
};

class VNSwipeCellEditModeBackViewConfiguratorDelegate : public VNSwipeCellEditModeDelegate {
public:
    virtual void swipeCellTappedOnDeleteButton(VNSwipeTableViewCell&) {}
};

class VNSwipeCellEditModeBackViewConfigurator : public platform::runtime::Object, public VNSwipeCellBackViewConfigurator {
    VN_CLASS(VNSwipeCellEditModeBackViewConfigurator, Object)

    // Made on first use and kept weakly: the cell's back view keeps it alive.
    std::shared_ptr<VNSwipeCellBackViewContentView> backViewContentView() const override;
    std::shared_ptr<VNSwipeTableViewCell> swipeCell() const override { return swipeCell_.lock(); }
    void setSwipeCell(const std::shared_ptr<VNSwipeTableViewCell>& cell) override { swipeCell_ = cell; }
    std::shared_ptr<VNSwipeCellEditModeBackViewConfiguratorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNSwipeCellEditModeBackViewConfiguratorDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<VNSwipeCellEditModeBackView> backView() const { return backView_.lock(); }

    // Buttons first, then the spinners, whose calls switch the other button too.
    void updateBackViewWithViewModel(const platform::runtime::ObjectPtr& viewModel) override;
    void prepareForReuse() override;
    void changeDeleteButtonTitle(const std::string& title);

private:
    std::weak_ptr<VNSwipeTableViewCell> swipeCell_;
    std::weak_ptr<VNSwipeCellEditModeBackViewConfiguratorDelegate> delegate_;
    mutable std::weak_ptr<VNSwipeCellEditModeBackView> backView_;
};

class VNSwipeCellEditModeController;

class VNSwipeCellEditModeControllerDelegate {
public:
    virtual ~VNSwipeCellEditModeControllerDelegate() = default;
    virtual std::shared_ptr<platform::ui::TableView> swipeCellEditModeControllerTableView(VNSwipeCellEditModeController&) = 0;
    virtual bool swipeCellEditModeControllerShouldMoveRowAtIndexPath(VNSwipeCellEditModeController&, const platform::ui::IndexPath&) = 0;
    virtual platform::ui::IndexPath swipeCellEditModeControllerTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(
        VNSwipeCellEditModeController&, const platform::ui::IndexPath& from, const platform::ui::IndexPath& proposed) = 0;
    virtual void swipeCellEditModeControllerWantsToMoveRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                   const platform::ui::IndexPath& from,
                                                                                   const platform::ui::IndexPath& to) = 0;
    virtual void swipeCellEditModeControllerWantsToDeleteRowAtIndexPath(VNSwipeCellEditModeController&, const platform::ui::IndexPath&) = 0;
    virtual void swipeCellEditModeControllerWillBeginDraggingRowAtIndexPath(VNSwipeCellEditModeController&,
                                                                            const platform::ui::IndexPath&) = 0;
    virtual void swipeCellEditModeControllerWillEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                       const platform::ui::IndexPath&,
                                                                                       const platform::ui::IndexPath&) {}
    virtual void swipeCellEditModeControllerDidEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                      const platform::ui::IndexPath&,
                                                                                      const platform::ui::IndexPath&) {}
};

// One per table. Main thread only.
class VNSwipeCellEditModeController : public platform::runtime::Object, public VNSwipeCellEditModeBackViewConfiguratorDelegate {
    VN_CLASS(VNSwipeCellEditModeController, Object)

    // Where the finger's band begins, from the top and from the bottom of the visible area.
    static constexpr double autoScrollBand = 150;

    // A list let go while a row is dragged stops its display link, which the run loop keeps.
    ~VNSwipeCellEditModeController() override;

    std::shared_ptr<VNSwipeCellEditModeControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNSwipeCellEditModeControllerDelegate>& delegate) { delegate_ = delegate; }

    std::shared_ptr<platform::ui::ImageView> cellSnapshot() const { return cellSnapshot_; }
    std::optional<platform::ui::IndexPath> initialIndexPath() const { return initialIndexPath_; }
    std::optional<platform::ui::IndexPath> lastHoveredIndexPath() const { return lastHoveredIndexPath_; }
    std::shared_ptr<platform::ui::DisplayLink> displayLink() const { return displayLink_; }
    double scrollSpeed() const { return scrollSpeed_; }
    double lastFrameTimestamp() const { return lastFrameTimestamp_; }
    bool isDragging() const { return dragging_; }
    // The row the dragged item occupies, while dragging.
    std::optional<platform::ui::IndexPath> indexPathOfHoveredItem() const;

    void swipeCellTappedOnDeleteButton(VNSwipeTableViewCell& cell) override;
    void swipeCellLongPressGestureRecognizerDidFire(VNSwipeTableViewCell& cell,
                                                    platform::ui::LongPressGestureRecognizer& recognizer) override;

    // p in table coordinates; callers pass the last hovered path as the third argument.
    void reorderCellsInTableViewForDraggingCellSnapshotAtLocationWithInitialIndexPath(const std::shared_ptr<platform::ui::View>& snapshot,
                                                                                      platform::ui::Point location,
                                                                                      const platform::ui::IndexPath& from);
    void updateCellSnapshotVerticalPosition(double y);
    std::shared_ptr<platform::ui::ImageView> snapshotForCellAtIndexPath(const platform::ui::TableViewCell& cell,
                                                                        const platform::ui::IndexPath& indexPath);
    static void adjustView(const std::shared_ptr<platform::ui::View>& view, const platform::ui::AffineTransform& transform,
                           platform::ui::Point center, double springDamping, double springVelocity, bool animated,
                           std::function<void(bool finished)> completion);
    std::shared_ptr<platform::ui::DisplayLink> setupDisplayLink();
    void invalidateDisplayLink(const std::shared_ptr<platform::ui::DisplayLink>& link);
    void scrollTableView(platform::ui::DisplayLink& link);

private:
    std::shared_ptr<platform::ui::TableView> tableView();

    std::weak_ptr<VNSwipeCellEditModeControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::ImageView> cellSnapshot_;
    std::optional<platform::ui::IndexPath> initialIndexPath_;
    std::optional<platform::ui::IndexPath> lastHoveredIndexPath_;
    std::shared_ptr<platform::ui::DisplayLink> displayLink_;
    double scrollSpeed_ = 0;
    double lastFrameTimestamp_ = 0;
    bool dragging_ = false;
    // The press now under way began a drag (its beginning was accepted).
    bool dragBegan_ = false;
};
