#pragma once
// The vertical strip of one-letter index titles along the right edge of the browse screens'
// collections. A finger on the strip picks the title at its height (only the height matters),
// dims that title and shows it enlarged in a circle to the left of the finger; every change of
// title fires the value-changed event, after which the owner reads `currentIndexTitle`.
// Main thread only.

#include "app/ui-kit/VNGestureRecognizers.h"
#include "app/ui-kit/VNSectionIndexLabelView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNSectionIndexView;

class VNSectionIndexViewDelegate {
public:
    virtual ~VNSectionIndexViewDelegate() = default;
    // The title focus should start on; nil lets the strip start on its first label.
    virtual std::optional<std::string> closestIndexTitleForSectionIndexView(VNSectionIndexView&) { return std::nullopt; }
};

// The enlarged title next to the finger.
class VNSectionIndexCircleView : public platform::ui::View {
    VN_CLASS(VNSectionIndexCircleView, View)

    void init() override;
    std::optional<std::string> text() const { return label_->text(); }
    void setText(const std::optional<std::string>& text) { label_->setText(text); }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::Label> label_;
};

// Holds the labels; its point test reaches past the strip's left edge by the touch margin, so a
// finger that slightly misses the narrow strip still lands on it.
class VNSectionIndexLabelContainerView : public platform::ui::View {
    VN_CLASS(VNSectionIndexLabelContainerView, View)

    double touchMargin = 10;
    bool platformPointInside(platform::ui::Point point) const override;
};

class VNSectionIndexView : public platform::ui::Control,
                           public platform::ui::GestureRecognizerDelegate,
                           public VNSectionIndexLabelViewDelegate {
    VN_CLASS(VNSectionIndexView, Control)

    // A pad's finger is less precise: 15 points past the left edge still count, 10 elsewhere.
    static double touchMargin();

    void init() override;

    const std::vector<std::string>& indexTitles() const { return indexTitles_; }
    // Equal titles change nothing; others rebuild the labels, thinned to what the height holds.
    void setIndexTitles(const std::vector<std::string>& titles);
    const std::optional<std::string>& currentIndexTitle() const { return currentIndexTitle_; }
    void setCurrentIndexTitle(const std::optional<std::string>& title) { currentIndexTitle_ = title; }
    std::shared_ptr<VNSectionIndexViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNSectionIndexViewDelegate>& delegate) { delegate_ = delegate; }

    // The owner's colour, kept apart from the highlight shown while a finger is on the strip.
    void setBackgroundColor(platform::ui::ColorPtr color) override;
    platform::ui::ColorPtr bgColor() const { return bgColor_; }
    void highlightBackgroundColor();
    void restoreBackgroundColor();

    platform::ui::Size intrinsicContentSize() const override { return {25, -1}; }
    bool platformPointInside(platform::ui::Point point) const override;
    void layoutSubviews() override;

    std::shared_ptr<VNSectionIndexLabelView> viewForIndexWithTitle(const std::optional<std::string>& title) const;
    void highlightViewForIndexWithTitle(const std::optional<std::string>& title);
    std::vector<std::shared_ptr<VNSectionIndexLabelView>> labelViews() const;

    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWith(platform::ui::GestureRecognizer&,
                                                                           platform::ui::GestureRecognizer&) override {
        return true;
    }
    static bool isGestureStateEnded(platform::ui::GestureRecognizerState state);

    platform::ui::Point offsetPointForCircleAtPoint(platform::ui::Point point, int64_t panDirection) const;
    void showCircleViewFromPoint(platform::ui::Point point);
    void hideCircleViewToPoint(platform::ui::Point point);
    void applySelectionToIndexLabelView(VNSectionIndexLabelView& labelView);
    void restoreAllLabels();
    void handleGesture(platform::ui::GestureRecognizer& recognizer);

    std::vector<platform::ui::ViewPtr> preferredFocusEnvironments() const;
    void sectionIndexLabelWasFocused(VNSectionIndexLabelView& labelView) override;

    std::shared_ptr<VNSectionIndexCircleView> circleView() const { return circleView_; }
    std::shared_ptr<VNSectionIndexLabelContainerView> labelContainerView() const { return labelContainerView_; }
    std::shared_ptr<VNTapAndPanGestureRecognizer> panGestureRecognizer() const { return panGestureRecognizer_; }
    int64_t panDirection() const { return panDirection_; }
    int64_t lastPanDirection() const { return lastPanDirection_; }
    double lastCircleYOffset() const { return lastCircleYOffset_; }

private:
    void rebuildLabels();
    void reset(platform::ui::Point location);

    std::vector<std::string> indexTitles_;
    std::optional<std::string> currentIndexTitle_;
    std::weak_ptr<VNSectionIndexViewDelegate> delegate_;
    platform::ui::ColorPtr bgColor_;
    std::shared_ptr<VNSectionIndexCircleView> circleView_;
    std::shared_ptr<VNSectionIndexLabelContainerView> labelContainerView_;
    std::shared_ptr<VNTapAndPanGestureRecognizer> panGestureRecognizer_;
    int64_t panDirection_ = 0;
    int64_t lastPanDirection_ = 0;
    double lastCircleYOffset_ = 0;
};
