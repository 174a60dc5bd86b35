#pragma once
// Small decorations cells and headers put on artwork and rows: a pill with a glyph and a short
// text, the unseen count (square for one digit, wider for more, hidden at zero), the red
// "Unavailable" tag, the dark layer a touched collection cell shows, and the five-star rating
// input with half stars.

#include "app/ui-kit/VNNibView.h"
#include "platform/ui/Bars.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNSymbolsLabel;
class VNVornLabel;

class VNSymbolLabelBadge : public platform::ui::View {
    VN_CLASS(VNSymbolLabelBadge, View)

    void init() override;
    std::shared_ptr<platform::ui::StackView> contentStackView() const { return stack_; }
    std::shared_ptr<VNSymbolsLabel> symbolLabel() const { return symbolLabel_; }
    std::shared_ptr<VNVornLabel> textLabel() const { return textLabel_; }

    std::optional<std::string> text() const;
    void setText(const std::optional<std::string>& text);
    platform::ui::ColorPtr textColor() const;
    void setTextColor(platform::ui::ColorPtr color);
    std::optional<std::string> symbol() const;
    // An empty glyph hides the symbol label, leaving the text alone.
    void setSymbol(const std::optional<std::string>& symbol);
    platform::ui::ColorPtr symbolColor() const;
    void setSymbolColor(platform::ui::ColorPtr color);
    void setSymbolSize(double size);
    double fontSize() const;
    void setFontSize(double size);
    double cornerRadius() const { return layer()->cornerRadius; }
    void setCornerRadius(double radius) { layer()->cornerRadius = radius; }
    double verticalEdgeInset() const { return top_->constant; }
    void setVerticalEdgeInset(double inset);
    double horizontalEdgeInset() const { return left_->constant; }
    void setHorizontalEdgeInset(double inset);
    void layoutSubviews() override;

    std::shared_ptr<platform::ui::LayoutConstraint> topEdgeConstraint() const { return top_; }
    std::shared_ptr<platform::ui::LayoutConstraint> rightEdgeConstraint() const { return right_; }
    std::shared_ptr<platform::ui::LayoutConstraint> bottomEdgeConstraint() const { return bottom_; }
    std::shared_ptr<platform::ui::LayoutConstraint> leftEdgeConstraint() const { return left_; }

private:
    std::shared_ptr<platform::ui::StackView> stack_;
    std::shared_ptr<VNSymbolsLabel> symbolLabel_;
    std::shared_ptr<VNVornLabel> textLabel_;
    std::shared_ptr<platform::ui::LayoutConstraint> top_, right_, bottom_, left_;
};

class VNUnseenBadge : public platform::ui::View {
    VN_CLASS(VNUnseenBadge, View)

    void init() override;
    bool isIlluminated() const { return illuminated_; }
    void setIlluminated(bool illuminated);
    std::shared_ptr<platform::ui::Label> unseenBadgeLabel() const { return label_; }
    void updateWithNumber(uint64_t count);
    platform::ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void vn_configureStyleForUpperRightCornerOfTVMetadataWithAutoLayoutBorders(bool borders);

private:
    void applyColors();
    std::shared_ptr<platform::ui::Label> label_;
    bool illuminated_ = true;
};

class VNUnavailableBadge : public VNNibView {
    VN_CLASS(VNUnavailableBadge, VNNibView)
    // Its nib, registered once.
    static void registerNib();
    std::weak_ptr<platform::ui::Label> textLabel;
};

class VNVornHighlightView : public platform::ui::View {
    VN_CLASS(VNVornHighlightView, View)
    void init() override;
    // Added over the whole view, hidden until its owner shows it.
    static std::shared_ptr<VNVornHighlightView> highlightViewForView(const platform::ui::ViewPtr& view);
};

class VNRatingView : public platform::ui::StarRatingControl {
    VN_CLASS(VNRatingView, StarRatingControl)
    void init() override;
};
