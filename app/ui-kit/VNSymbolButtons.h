#pragma once
// Glyphs of the icon font "symbols" as labels and buttons: the symbols label, the button that
// puts a word and a glyph side by side (and its glyph-and-glyph kind), the round button with an
// outer ring, an inner progress ring and a background disc, the one-glyph symbol button, and the
// text button followed by a circled arrow.

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNProgressViews.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Its intrinsic size is the font size less the insets, which layout treats as the glyph's
// alignment rectangle.
class VNSymbolsLabel : public VNDynamicTextLabel {
    VN_CLASS(VNSymbolsLabel, VNDynamicTextLabel)

    void init() override;
    void setSymbolSize(double size);
    // Its size is the font size: layout hears of every change, the system text size's included.
    void setFontSize(double size) override;
    platform::ui::EdgeInsets insets() const { return insets_; }
    // Equal insets change nothing.
    void setInsets(platform::ui::EdgeInsets insets);
    platform::ui::EdgeInsets alignmentRectInsets() const { return insets_; }
    platform::ui::Size intrinsicContentSize() const override;

private:
    platform::ui::EdgeInsets insets_{};
};

class VNTextSymbolButton : public VNBorderButton {
    VN_CLASS(VNTextSymbolButton, VNBorderButton)

    void init() override;
    std::shared_ptr<VNSymbolsLabel> symbolsLabel() const { return symbolsLabel_; }
    std::shared_ptr<platform::ui::Label> textLabel() const { return textLabel_; }
    virtual std::shared_ptr<platform::ui::Label> newTextLabel() const;

    // The text of the text label, whatever the state; the platform's own title stays empty.
    void setTitleForState(std::optional<std::string> title, uint32_t state) override;
    // The glyph for any state; absent or empty shows the text alone.
    void setImageWithUnicodeCharacterForState(const std::optional<std::string>& character, uint32_t state);
    // Images are not supported: logged, nothing changes.
    void setImageForState(platform::runtime::ObjectPtr image, uint32_t state) override;
    // Stores the colour as normal, highlighted (highlighted and selected states) or disabled.
    void setTitleColorForState(platform::ui::ColorPtr color, uint32_t state) override;
    // The labels' colours follow the selected-state adjustment by themselves (see
    // adjustTextColorForNewState); the border button's per-state colours would overwrite the
    // highlighted colour with the platform's unused normal title colour.
    void updateTitleColorsForAllStates() override;
    void setAlignImageToRight(bool alignImageToRight) override;
    double symbolFontScaleToTitleSize() const { return scale_; }
    // Changes the scale and applies the sizes now.
    void setSymbolFontScale(double scale);
    // Takes effect at the next change of the title font.
    void setSymbolFontScaleToTitleSize(double scale) { scale_ = scale; }
    platform::ui::ColorPtr normalTextColor() const { return normalTextColor_; }
    platform::ui::ColorPtr highlightedTextColor() const { return highlightedTextColor_; }
    platform::ui::ColorPtr disabledTextColor() const { return disabledTextColor_; }

    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void setEnabled(bool enabled) override;
    void setUserInteractionEnabled(bool enabled) override;
    platform::ui::Size intrinsicContentSize() const override;
    std::optional<std::string> accessibilityLabel() const override;
    void layoutSubviews() override;

    virtual void updateFontSizes();
    void adjustTextColorForNewState();
    std::shared_ptr<platform::ui::LayoutConstraint> symbolConstraint() const { return symbolConstraint_; }
    std::shared_ptr<platform::ui::LayoutConstraint> labelConstraint() const { return labelConstraint_; }
    std::shared_ptr<platform::ui::LayoutConstraint> labelToSymbolConstraint() const { return labelToSymbolConstraint_; }

protected:
    // The glyph size for the title font of that size.
    double symbolSizeForTitleSize(double pointSize) const;

private:
    bool hasGlyph() const;
    void installArrangement();
    std::shared_ptr<VNSymbolsLabel> symbolsLabel_;
    std::shared_ptr<platform::ui::Label> textLabel_;
    double scale_ = double(2.7f);
    platform::ui::ColorPtr normalTextColor_, highlightedTextColor_, disabledTextColor_;
    std::shared_ptr<platform::ui::LayoutConstraint> symbolConstraint_, labelConstraint_, labelToSymbolConstraint_;
    platform::runtime::ObservationToken fontObservation_;
};

// The title is a glyph too.
class VNSymbolSymbolButton : public VNTextSymbolButton {
    VN_CLASS(VNSymbolSymbolButton, VNTextSymbolButton)
    std::shared_ptr<platform::ui::Label> newTextLabel() const override;
    // At most one character (longer titles are logged and used).
    void setTitleForState(std::optional<std::string> title, uint32_t state) override;
    void updateFontSizes() override;
};

class VNCircularButton : public VNVornButton {
    VN_CLASS(VNCircularButton, VNVornButton)

    void init() override;
    platform::ui::ViewPtr backgroundFillCircle() const { return backgroundFillCircle_; }
    std::shared_ptr<VNCircularProgressView> outerCircleView() const { return outerCircleView_; }
    std::shared_ptr<VNCircularProgressView> innerCircleView() const { return innerCircleView_; }

    bool showOuterCircle() const { return showOuterCircle_; }
    void setShowOuterCircle(bool show);
    // An absent colour removes the entry.
    void setOuterCircleColorForState(const platform::ui::ColorPtr& color, uint32_t state);
    platform::ui::ColorPtr outerCircleColorForState(uint32_t state) const;
    // The ring's colour now, whatever the state.
    void setOuterCircleColor(const platform::ui::ColorPtr& color) { outerCircleView_->setStrokeColor(color); }
    void setOuterCircleWidth(double width) { outerCircleView_->setStrokeWidth(width); }
    void setOuterCircleAlpha(double alpha) { outerCircleView_->setAlpha(alpha); }
    double outerCircleRadius() const { return outerCircleRadius_; }
    void setOuterCircleRadius(double radius);
    platform::ui::ColorPtr innerCircleColor() const { return innerCircleColor_; }
    void setInnerCircleColor(const platform::ui::ColorPtr& color);
    void setInnerCircleWidth(double width) { innerCircleView_->setStrokeWidth(width); }
    void setInnerCircleAlpha(double alpha) { innerCircleView_->setAlpha(alpha); }
    double innerCircleInset() const { return innerCircleInset_; }
    void setInnerCircleInset(double inset) { innerCircleInset_ = inset; }
    bool hideInnerCircleWhenCompleteProgress() const { return hideInnerWhenComplete_; }
    void setHideInnerCircleWhenCompleteProgress(bool hide) { hideInnerWhenComplete_ = hide; }
    double innerCircleProgress() const { return innerCircleProgress_; }
    // The same progress again does nothing; a full ring fades out afterwards when asked to.
    void setInnerCircleProgressWithDurationAnimated(double progress, double duration, bool animated);
    platform::ui::ColorPtr circleBackgroundFillColor() const { return backgroundFillCircle_->backgroundColor(); }
    void setCircleBackgroundFillColor(const platform::ui::ColorPtr& color) { backgroundFillCircle_->setBackgroundColor(color); }

    void layoutSubviews() override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void changeOuterCircleColor();

private:
    platform::ui::ViewPtr backgroundFillCircle_;
    std::shared_ptr<VNCircularProgressView> outerCircleView_;
    std::shared_ptr<VNCircularProgressView> innerCircleView_;
    std::map<uint32_t, platform::ui::ColorPtr> outerCircleColorByState_;
    bool showOuterCircle_ = true;
    bool hideInnerWhenComplete_ = true;
    double outerCircleRadius_ = 0;
    double innerCircleInset_ = 3;
    platform::ui::ColorPtr innerCircleColor_;
    double innerCircleProgress_ = 0;
};

// One glyph as the title, at the regular symbol size.
class VNSymbolButton : public VNCircularButton {
    VN_CLASS(VNSymbolButton, VNCircularButton)

    void init() override;
    void setSymbolSize(double size);
    // The line height of the title font.
    double symbolSize() const;
    void layoutSubviews() override;
    // Any length but one is logged; the title is set all the same.
    void setTitleForState(std::optional<std::string> title, uint32_t state) override;
};

// A text button followed by a small filled circle with an arrow in it; without a title just the
// circled arrow, centred.
class VNCircledArrowButton : public VNVornButton {
    VN_CLASS(VNCircledArrowButton, VNVornButton)

    void init() override;
    // The regular symbol size divided by 2.75.
    static double circleWidth();
    double circleOffset() const { return circleOffset_; }
    void setCircleOffset(double offset);
    platform::ui::ColorPtr textColor() const;
    void setTextColor(const platform::ui::ColorPtr& color);
    platform::ui::ColorPtr circleColor() const;
    void setCircleColor(const platform::ui::ColorPtr& color);
    platform::ui::ColorPtr highlightedForegroundColor() const;
    void setHighlightedForegroundColor(const platform::ui::ColorPtr& color);
    platform::ui::ColorPtr circleBackgroundColor() const;
    void setCircleBackgroundColor(const platform::ui::ColorPtr& color);
    platform::ui::ViewPtr circleView() const { return circleView_; }
    std::shared_ptr<VNSymbolsLabel> arrowLabel() const { return arrowLabel_; }

    void setTitleForState(std::optional<std::string> title, uint32_t state) override;
    void setAttributedTitleForState(std::optional<platform::ui::AttributedString> title, uint32_t state) override;
    // Centre alignment with a title becomes left alignment.
    void setContentHorizontalAlignment(platform::ui::ControlContentHorizontalAlignment alignment) override;
    void setHighlighted(bool highlighted) override;
    void setEnabled(bool enabled) override;
    // Only showing is animated, and only when asked for.
    void setEnabledAnimated(bool enabled, bool animated);
    platform::ui::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& leftAlignedTitleCircleViewPositionConstraints() const {
        return left_;
    }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& rightAlignedTitleCircleViewPositionConstraints() const {
        return right_;
    }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& centerAlignedCircleViewPositionConstraints() const {
        return center_;
    }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& circleOffsetConstraints() const { return offset_; }

private:
    bool hasTitle() const;
    void createCircleView();
    void updateCircleView();
    void updateCircleViewBackgroundColor();
    double circleOffset_ = 6;
    platform::ui::ColorPtr textColor_, circleColor_, highlightedForegroundColor_, circleBackgroundColor_;
    platform::ui::ViewPtr circleView_;
    std::shared_ptr<VNSymbolsLabel> arrowLabel_;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> left_, right_, center_, offset_;
};
