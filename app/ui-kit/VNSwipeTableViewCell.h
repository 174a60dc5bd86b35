#pragma once
// The app's list cells: the dark row with a highlight and a bottom separator, and the swipe cell
// whose front view slides over a back view carrying the row's edit controls (a reorder handle on
// the left, a delete button on the right). A horizontal pan drags the front view, damped beyond
// each side's limit; on release it snaps open or springs back. The cell reports each step to
// its delegate and asks its data source whether it may be swiped.

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TableView.h"

#include <cfloat>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VNSymbolButton;
class VNVornActivityIndicatorView;
class VNSwipeTableViewCell;

class VNVornTableViewCell : public platform::ui::TableViewCell {
    VN_CLASS(VNVornTableViewCell, TableViewCell)

    void init() override;
    const std::vector<platform::ui::ViewPtr>& borders() const { return borders_; }
    virtual platform::ui::ColorPtr bgColor() const;
    virtual platform::ui::ColorPtr highlightedBgColor() const;
    virtual platform::ui::ColorPtr separatorColor() const;

    void setHighlightedAnimated(bool highlighted, bool animated) override;
    virtual void updateBackgroundColors();
    // The block colours a subclass's own views in the same step; it gets the highlighted flag.
    void updateBackgroundColorsWithAnimationBlock(const std::function<void(bool highlighted)>& block);

private:
    std::vector<platform::ui::ViewPtr> borders_;
};

// The base of every back-view content: without real widths both sides are unlimited.
class VNSwipeCellBackViewContentView : public platform::ui::View {
    VN_CLASS(VNSwipeCellBackViewContentView, View)
    bool shouldShowReorderButton() const { return shouldShowReorderButton_; }
    virtual void setShouldShowReorderButton(bool show) { shouldShowReorderButton_ = show; }
    virtual double leftContentWidth() const { return DBL_MAX; }
    virtual double rightContentWidth() const { return DBL_MAX; }

private:
    bool shouldShowReorderButton_ = false;
};

// The edit-mode controller that takes long presses of a row's permanent reorder handle.
class VNSwipeCellEditModeDelegate {
public:
    virtual ~VNSwipeCellEditModeDelegate() = default;
    virtual void swipeCellLongPressGestureRecognizerDidFire(VNSwipeTableViewCell&, platform::ui::LongPressGestureRecognizer&) {}
};

class VNSwipeTableViewCellDataSource {
public:
    virtual ~VNSwipeTableViewCellDataSource() = default;
    virtual platform::ui::ColorPtr edgeBorderViewsColor() = 0;
    virtual bool isPerformingEditRequest() { return false; }
    // None: every cell may be swiped.
    virtual std::optional<bool> swipeTableViewCellCanBeSwiped(VNSwipeTableViewCell&) { return std::nullopt; }
    virtual std::shared_ptr<VNSwipeCellEditModeDelegate> swipeCellEditModeDelegate() { return nullptr; }
};

class VNSwipeTableViewCellDelegate {
public:
    virtual ~VNSwipeTableViewCellDelegate() = default;
    virtual void swipeTableViewCellWillBeginDragging(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellDidBeginDragging(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellWillEndDragging(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellDidEndDragging(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellWillOpen(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellDidOpen(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellWillClose(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellDidClose(VNSwipeTableViewCell&) {}
    virtual void swipeTableViewCellWantsSecondaryAction(VNSwipeTableViewCell&) {}
};

class VNSwipeCellBackViewConfigurator {
public:
    virtual ~VNSwipeCellBackViewConfigurator() = default;
    virtual std::shared_ptr<VNSwipeCellBackViewContentView> backViewContentView() const = 0;
    virtual std::shared_ptr<VNSwipeTableViewCell> swipeCell() const = 0;
    virtual void setSwipeCell(const std::shared_ptr<VNSwipeTableViewCell>& cell) = 0;
    virtual void updateBackViewWithViewModel(const platform::runtime::ObjectPtr& viewModel) = 0;
    virtual void prepareForReuse() {}
};

// Always loaded from a nib that sets the front view, the back view and the two constraints
// before awakeFromNib. Nothing solves constraints here: the cell places the front view from
// them whenever it lays out.
class VNSwipeTableViewCell : public VNVornTableViewCell, public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNSwipeTableViewCell, VNVornTableViewCell)

    using Completion = std::function<void(bool finished)>;

    // 0.85 as stored in single precision, clamped into 0...1.
    static double overscrollFactor();
    // The leading offset captured when a drag began; one for all swipe cells.
    static double dragStartOffset();

    void awakeFromNib() override;

    platform::ui::ViewPtr frontView;
    platform::ui::ViewPtr backView;
    std::shared_ptr<platform::ui::LayoutConstraint> frontViewLeadingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> frontViewWidthConstraint;

    std::shared_ptr<VNSwipeTableViewCellDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<VNSwipeTableViewCellDataSource>& dataSource) { dataSource_ = dataSource; }
    std::shared_ptr<VNSwipeTableViewCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNSwipeTableViewCellDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<VNSwipeCellBackViewConfigurator> backViewConfigurator() const { return backViewConfigurator_; }
    void setBackViewConfigurator(const std::shared_ptr<VNSwipeCellBackViewConfigurator>& configurator);

    double swipeDistanceLimitLeft = 0;
    double swipeDistanceLimitRight = 0;
    // 0.15 while none is set.
    double showBackViewAnimationTime() const { return showBackViewAnimationTime_ == 0 ? 0.15 : showBackViewAnimationTime_; }
    void setShowBackViewAnimationTime(double seconds) { showBackViewAnimationTime_ = seconds; }
    // 0 both ways, 1 only to the right, 2 only to the left.
    int64_t swipeDirection = 0;
    bool isOpen() const { return open_; }
    bool isBeingMoved = false;
    bool isBeingDeleted = false;

    std::shared_ptr<platform::ui::PanGestureRecognizer> panGestureRecognizer() const { return pan_; }
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> secondaryActionRecognizer() const { return secondaryPress_; }
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> reorderLongPressRecognizer() const { return reorderPress_; }
    const std::vector<platform::ui::ViewPtr>& edgeBorderViews() const { return edgeBorderViews_; }
    std::shared_ptr<VNSymbolButton> reorderButton() const { return reorderButton_; }
    std::shared_ptr<VNVornActivityIndicatorView> editingActivityIndicatorView() const { return spinner_; }

    void showBackViewFromLeftAnimated(bool animated, Completion completion);
    void showBackViewFromRightAnimated(bool animated, Completion completion);
    void showPartialBackViewAnimated(bool animated, Completion completion);
    void hideBackViewAnimated(bool animated, Completion completion);
    void restoreCellAnimated(bool animated, Completion completion);
    void showBackViewAmount(double amount, bool animated, Completion completion);
    double amountOfBackViewToShowLeft() const;
    double amountOfBackViewToShowRight() const;
    bool hasSwipeDistanceLimitLeft() const { return swipeDistanceLimitLeft > 0; }
    bool hasSwipeDistanceLimitRight() const { return swipeDistanceLimitRight > 0; }
    void updateFrontViewLeadingConstraint(double offset);
    void resetFrontViewWidthConstraint();
    double leadingOffset() const { return frontViewLeadingConstraint ? frontViewLeadingConstraint->constant : 0; }

    bool showPermanentReorderButton() const;
    void setShowPermanentReorderButton(bool show);
    void updateDeletionState();

    void updateBackgroundColors() override;
    void prepareForReuse() override;
    void layoutSubviews() override;

    void panGestureDetected(platform::ui::PanGestureRecognizer& pan);
    std::optional<bool> gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;

private:
    void commonSetUp();
    void configureBackViewContentView();
    void applyFrontViewConstraints();
    void endPan();
    std::shared_ptr<VNSwipeCellBackViewContentView> backViewContent() const;

    std::weak_ptr<VNSwipeTableViewCellDataSource> dataSource_;
    std::weak_ptr<VNSwipeTableViewCellDelegate> delegate_;
    std::shared_ptr<VNSwipeCellBackViewConfigurator> backViewConfigurator_;
    double showBackViewAnimationTime_ = 0;
    bool open_ = false;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> secondaryPress_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> reorderPress_;
    std::vector<platform::ui::ViewPtr> edgeBorderViews_;
    std::shared_ptr<VNSymbolButton> reorderButton_;
    std::shared_ptr<VNVornActivityIndicatorView> spinner_;
};
