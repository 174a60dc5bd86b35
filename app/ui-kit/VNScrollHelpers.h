#pragma once
// Helpers that listen to scroll views. A scroll view has one delegate, but a screen, a stretching
// header, a cell animator and a page control may all need its callbacks: the multicast delegate
// holds any number of weakly referenced delegates and passes each message to every one that
// takes it. Beside it: a constraint that follows how far a list is pulled past its top, a cell
// animator for fast horizontal scrolls, page arithmetic, a scroll view that lets touches above
// its content through, the parallax view's controller, and the position tests and scrolls
// every screen uses.

#include "app/detail/parallax/VNHorizontalScrollingParallaxView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Forwards every scroll-view, collection-view and table-view delegate message to each live
// delegate that adopts that delegate interface, in the order they were added; a delegate that
// adopts only the scroll-view interface never hears of selections. A value answered to the sender
// is the last delegate's that answered one.
class VNMulticastDelegate : public platform::runtime::Object,
                            public platform::ui::CollectionViewDelegate,
                            public platform::ui::TableViewDelegate {
    VN_CLASS(VNMulticastDelegate, Object)

    // What the scroll view holds as its delegate; a collection or table view finds its own
    // delegate interface in it.
    std::shared_ptr<platform::ui::ScrollViewDelegate> asScrollViewDelegate();

    // The live delegates, in the order they were added; released ones have left by themselves.
    std::vector<std::shared_ptr<platform::runtime::Object>> delegates() const;
    void setDelegates(const std::vector<std::shared_ptr<platform::runtime::Object>>& delegates);
    void addDelegate(const std::shared_ptr<platform::runtime::Object>& delegate);
    // By identity; a delegate may remove itself while it is being destroyed.
    void removeDelegate(const platform::runtime::Object* delegate);

    // "ScrollViewDelegate", "CollectionViewDelegate" or "TableViewDelegate": the multicast
    // object adopts all three, and so answers YES whenever it or any delegate does.
    bool conformsToProtocol(const std::string& protocol) const;
    // The delegate messages by their selectors: YES when some delegate adopts the interface
    // that carries the message.
    bool respondsToSelector(const std::string& selector) const;

    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;
    void scrollViewWillBeginDragging(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView& scrollView) override;
    void collectionViewDidSelectItemAtIndexPath(platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;
    std::optional<platform::ui::Size> collectionViewSizeForItemAtIndexPath(platform::ui::CollectionView& view,
                                                                           const platform::ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::TableView& view, const platform::ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForHeaderInSection(platform::ui::TableView& view, int64_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(platform::ui::TableView& view, int64_t section) override;
    void tableViewDidSelectRowAtIndexPath(platform::ui::TableView& view, const platform::ui::IndexPath& path) override;

private:
    struct Entry {
        const platform::runtime::Object* raw;
        std::weak_ptr<platform::runtime::Object> weak;
    };
    template <class Interface>
    std::vector<std::pair<std::shared_ptr<platform::runtime::Object>, Interface*>> live() const;
    std::vector<Entry> entries_;
};

// The scroll view's multicast delegate, made on first use and kept with the scroll view. Once a
// scroll view uses these, all its delegates come through them.
std::shared_ptr<VNMulticastDelegate> vn_multicastDelegate(platform::ui::ScrollView& scrollView);
void vn_addDelegate(platform::ui::ScrollView& scrollView, const std::shared_ptr<platform::runtime::Object>& delegate);
// The scroll view keeps the multicast object as its delegate only while some delegate remains.
void vn_removeDelegate(platform::ui::ScrollView& scrollView, const platform::runtime::Object* delegate);

// Pages as wide as the frame, laid out sideways.
double vn_sanitizedCurrentOffsetX(const platform::ui::ScrollView& scrollView);
// The part of one page scrolled since the initial offset, 0 to 1 (0 without a width).
double vn_progressForInitialContentOffset(const platform::ui::ScrollView& scrollView, double initialOffsetX);
uint64_t vn_numberOfPages(const platform::ui::ScrollView& scrollView);
// The nearest page, counting the next one from the half-way point on (0 without a width).
uint64_t vn_currentPage(const platform::ui::ScrollView& scrollView);
void vn_scrollToPage(platform::ui::ScrollView& scrollView, uint64_t page, bool animated);

// Position tests and scrolls (offsets in single precision, as the callers pass them).
bool vn_isScrolledAtTopWithOffset(const platform::ui::ScrollView& scrollView, float offset);
bool vn_isScrolledAtTop(const platform::ui::ScrollView& scrollView);
bool vn_isScrolledAtBottomWithOffset(const platform::ui::ScrollView& scrollView, float offset);
bool vn_isScrolledAtBottom(const platform::ui::ScrollView& scrollView);
void vn_scrollToTopAnimated(platform::ui::ScrollView& scrollView, bool animated);
void vn_scrollToBottomAnimated(platform::ui::ScrollView& scrollView, bool animated);
// Vertically scrolling content: pinned to the scroll view's edges, as wide as its superview.
void vn_configureWithContentView(const std::shared_ptr<platform::ui::ScrollView>& scrollView, const platform::ui::ViewPtr& contentView);
// Horizontal progress through the content, 0 to 1.
double vn_scrollProgress(const platform::ui::ScrollView& scrollView);

// Touches above the content's top (where a top inset shows what lies behind) pass through.
class VNInsetScrollView : public platform::ui::ScrollView {
    VN_CLASS(VNInsetScrollView, ScrollView)
    void init() override;
    bool platformPointInside(platform::ui::Point point) const override;
};

// Keeps a constraint's constant at the distance its scroll view is pulled down past the top.
// Expected: first attribute top or bottom, second item the scroll view, second attribute top.
class VNConstraintToScrollViewBinder : public platform::runtime::Object, public platform::ui::ScrollViewDelegate {
    VN_CLASS(VNConstraintToScrollViewBinder, Object)
    ~VNConstraintToScrollViewBinder() override;

    std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
    void setScrollView(const std::shared_ptr<platform::ui::ScrollView>& scrollView);
    std::shared_ptr<platform::ui::LayoutConstraint> constraint() const { return constraint_; }
    void setConstraint(const std::shared_ptr<platform::ui::LayoutConstraint>& constraint);
    // Checks the outlets (each broken expectation is logged), then updates.
    void awakeFromNib();
    void updateConstraint();
    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

private:
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<platform::ui::LayoutConstraint> constraint_;
};

// Where an appearing cell starts when the list moves sideways at `speed` (-1 to 1).
struct VNCellAppearanceStart {
    bool animated = false;
    double scale = 1;
    double alpha = 1;
};
VNCellAppearanceStart VNCellAppearanceStartForSpeed(double speed);

// Makes cells that appear during a fast sideways scroll grow and fade in.
class VNCollectionViewCellAnimator : public platform::runtime::Object, public platform::ui::ScrollViewDelegate {
    VN_CLASS(VNCollectionViewCellAnimator, Object)
    static std::shared_ptr<VNCollectionViewCellAnimator> create(const std::shared_ptr<platform::ui::CollectionView>& collectionView);
    ~VNCollectionViewCellAnimator() override;

    bool isScrolling() const { return scrolling_; }
    platform::ui::Point lastScrollPosition() const { return last_; }
    platform::ui::Point currentScrollPosition() const { return current_; }
    // Points per scroll callback, per component.
    platform::ui::Point scrollSpeed() const { return {last_.x - current_.x, last_.y - current_.y}; }
    // Full speed at 20 points per callback, sideways only.
    double normalizedSpeed() const;
    double speed() const { return scrolling_ ? normalizedSpeed() : 0; }
    void applyAnimationToCell(platform::ui::View& cell);

    void scrollViewWillBeginDragging(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;
    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

private:
    std::weak_ptr<platform::ui::CollectionView> collectionView_;
    bool scrolling_ = false;
    platform::ui::Point last_;
    platform::ui::Point current_;
};

// The parallax view's data source and delegate: it shows the items and turns the view's
// callbacks into handlers.
class VNHorizontalScrollingParallaxController : public platform::runtime::Object,
                                                public VNHorizontalScrollingParallaxViewDataSource,
                                                public VNHorizontalScrollingParallaxViewDelegate {
    VN_CLASS(VNHorizontalScrollingParallaxController, Object)

    std::function<void(const VNParallaxViewItemPtr&)> parallaxViewItemTappedHandler;
    std::function<void(const VNParallaxViewItemPtr&, int64_t index)> parallaxViewItemLongTappedHandler;
    std::function<void(const VNParallaxViewItemPtr&)> horizontalScrollingParallaxViewWillBeginScrollingInItemHandler;
    std::function<void(const VNParallaxViewItemPtr&)> horizontalScrollingParallaxViewDidEndScrollingInItemHandler;
    std::function<void(const VNParallaxViewItemPtr&, double progress)> horizontalScrollingParallaxViewDidScrollHandler;

    void configureWithView(const std::shared_ptr<VNHorizontalScrollingParallaxView>& view,
                           const std::shared_ptr<platform::ui::ScrollView>& scrollView, std::vector<VNParallaxViewItemPtr> items,
                           uint64_t initialIndex);
    std::shared_ptr<VNHorizontalScrollingParallaxView> horizontalScrollingParallaxView() const { return parallaxView_; }
    std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_; }
    const std::vector<VNParallaxViewItemPtr>& parallaxViewItems() const { return items_; }

    uint64_t numberOfParallaxViewItems() override { return items_.size(); }
    VNParallaxViewItemPtr horizontalScrollingParallaxViewItemForIndex(VNHorizontalScrollingParallaxView&, uint64_t index) override;
    void parallaxViewItemTapped(const VNParallaxViewItemPtr& item) override;
    void parallaxViewItemLongTapped(const VNParallaxViewItemPtr& item) override;
    void horizontalScrollingParallaxViewWillBeginScrollingInItem(const VNParallaxViewItemPtr& item) override;
    void horizontalScrollingParallaxViewDidEndScrollingInItem(const VNParallaxViewItemPtr& item) override;
    void horizontalScrollingParallaxViewDidScrollInItemWithProgress(const VNParallaxViewItemPtr& item, double progress) override;

private:
    std::shared_ptr<VNHorizontalScrollingParallaxView> parallaxView_;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::vector<VNParallaxViewItemPtr> items_;
};
