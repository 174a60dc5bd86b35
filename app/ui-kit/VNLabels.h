#pragma once
// The app's labels: one that follows the system text size, the app's own label with line and
// paragraph spacing, a multi-line label that wraps at its real width, a label with text insets,
// and the centred title of navigation bars.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <map>
#include <optional>
#include <string>

// The size follows the system text size: the offset of the current category, its integer part,
// is added to the size the font was given (0 for categories without an offset, such as the
// accessibility sizes).
class VNDynamicTextLabel : public platform::ui::Label {
    VN_CLASS(VNDynamicTextLabel, Label)

    void init() override;
    void setFont(platform::ui::FontPtr font) override;
    void setFontNameDefaultFontSize(const std::string& name, double size);
    bool dynamicFontSizeEnabled() const { return dynamicFontSizeEnabled_; }
    void setDynamicFontSizeEnabled(bool enabled);
    double fontSizeIncrement() const { return fontSizeIncrement_; }
    void setFontSizeIncrement(double increment);
    const std::optional<std::string>& fontName() const { return fontName_; }
    double defaultFontSize() const { return defaultFontSize_; }
    double fontSize() const { return fontSize_; }
    // The size in use; every change of it (a new font or a new system text size) comes here.
    virtual void setFontSize(double size) { fontSize_ = size; }
    const std::map<std::string, double>& fontSizeOffsetMappingsDictionary();

    void changeFont();
    void computeNewFontSize();

private:
    bool dynamicFontSizeEnabled_ = true;
    double fontSizeIncrement_ = 1.0;
    std::optional<std::string> fontName_;
    double defaultFontSize_ = 0;
    double fontSize_ = 0;
    // System fonts of every weight share one name: the weight goes with the name.
    double fontWeight_ = platform::ui::FontWeightRegular;
    std::optional<std::map<std::string, double>> offsets_;
    platform::foundation::NotificationToken textSizeObserver_;
};

// A paragraph style over the label's whole text; font and colour come from the label itself.
struct VNParagraphStyle {
    double lineSpacing = 0;
    double paragraphSpacing = 0;
    platform::ui::TextAlignment alignment = platform::ui::TextAlignment::Natural;
    platform::ui::LineBreakMode lineBreakMode = platform::ui::LineBreakMode::ByTruncatingTail;
};

class VNVornLabel : public VNDynamicTextLabel {
    VN_CLASS(VNVornLabel, VNDynamicTextLabel)

    // A stored 0 reads as 1.
    double lineSpacing() const { return lineSpacing_ == 0 ? 1.0 : lineSpacing_; }
    void setLineSpacing(double spacing);
    double paragraphSpacing() const { return paragraphSpacing_ == 0 ? 1.0 : paragraphSpacing_; }
    void setParagraphSpacing(double spacing);

    void setText(std::optional<std::string> text) override;
    void setTextAlignment(platform::ui::TextAlignment alignment) override;
    void setLineBreakMode(platform::ui::LineBreakMode mode) override;
    // Present once a non-empty text has been laid out.
    const std::optional<VNParagraphStyle>& attributedParagraphStyle() const { return paragraphStyle_; }
    void layoutNewText();
    void layoutSubviews() override;

private:
    double lineSpacing_ = 0;
    double paragraphSpacing_ = 0;
    std::optional<VNParagraphStyle> paragraphStyle_;
};

class VNMultilineLabel : public platform::ui::Label {
    VN_CLASS(VNMultilineLabel, Label)

    VNMultilineLabel() { setNumberOfLines(0); }
    void layoutSubviews() override;
};

// Insets apply only while there is text, so an empty label sizes to nothing.
class VNInsetLabel : public VNDynamicTextLabel {
    VN_CLASS(VNInsetLabel, VNDynamicTextLabel)

    platform::ui::EdgeInsets insets() const { return insets_; }
    void setInsets(platform::ui::EdgeInsets insets);
    platform::ui::EdgeInsets effectiveInsets() const;
    platform::ui::Size intrinsicContentSize() const override;
    // Where the text is drawn within the bounds.
    platform::ui::Rect textDrawingRect() const;

private:
    platform::ui::EdgeInsets insets_{};
};

// Stays centred on its superview (the bar), not on the room between the bar's buttons.
class VNVornNavigationBarTitleView : public platform::ui::Label {
    VN_CLASS(VNVornNavigationBarTitleView, Label)

    void init() override;
    void setText(std::optional<std::string> text) override;
    void setFrame(platform::ui::Rect frame) override;
    platform::ui::Size sizeThatFitsCurrentText() const;
};

// The kinds of marquee: back and forth, or a loop with the copy of the text following it.
enum class VNMarqueeType : int64_t { LeftRight = 0, Continuous = 1 };

// The app's marquee label: its text scrolls sideways when it does not fit, centred, looping
// continuously on an ease-in-out curve at 25 points per second, 4 s between rounds, with
// 10-point fades at the edges. Headless: it keeps the scrolling settings and whether it is
// paused; nothing moves.
class VNScrollingLabel : public platform::ui::Label {
    VN_CLASS(VNScrollingLabel, Label)
    void init() override;

    VNMarqueeType marqueeType = VNMarqueeType::LeftRight;
    double animationDelay = 1.0;
    double rate = 30.0;  // points per second
    double fadeLength = 0;
    double trailingBuffer = 0;
    int64_t animationCurve = 0;  // the view-animation curve, 0 ease-in-out
    bool isPaused() const { return paused_; }
    void pauseLabel() { paused_ = true; }
    void unpauseLabel() { paused_ = false; }

private:
    bool paused_ = false;
};

class VNKImage;

// The player's title lines: a scrolling label that can pause behind a snapshot of itself.
class VNScrollingLabelView : public platform::ui::View {
    VN_CLASS(VNScrollingLabelView, View)

    void init() override;
    std::shared_ptr<VNScrollingLabel> scrollingLabel() const { return scrollingLabel_; }
    std::shared_ptr<platform::ui::ImageView> snapshotView() const { return snapshotView_; }

    platform::ui::FontPtr font() const { return scrollingLabel_->font(); }
    void setFont(platform::ui::FontPtr font);
    std::optional<std::string> text() const { return scrollingLabel_->text(); }
    void setText(std::optional<std::string> text);
    platform::ui::ColorPtr textColor() const { return scrollingLabel_->textColor(); }
    void setTextColor(platform::ui::ColorPtr color) { scrollingLabel_->setTextColor(std::move(color)); }
    double delayBetweenScrolls() const { return scrollingLabel_->animationDelay; }
    void setDelayBetweenScrolls(double delay) { scrollingLabel_->animationDelay = delay; }
    double scrollingRate() const { return scrollingLabel_->rate; }
    void setScrollingRate(double rate) { scrollingLabel_->rate = rate; }
    double trailingBuffer() const { return scrollingLabel_->trailingBuffer; }
    void setTrailingBuffer(double buffer) { scrollingLabel_->trailingBuffer = buffer; }
    int64_t animationCurve() const { return scrollingLabel_->animationCurve; }
    void setAnimationCurve(int64_t curve) { scrollingLabel_->animationCurve = curve; }

    bool allowsVerticalCompressionWhenEmpty() const { return allowsCompression_; }
    void setAllowsVerticalCompressionWhenEmpty(bool allows);
    void pauseScrolling();
    void unpauseScrolling();
    platform::ui::Size intrinsicContentSize() const override;
    // The inner label takes the identifier followed by ".label".
    void setAccessibilityIdentifier(std::string identifier) override;
    // Counts the times the intrinsic size was invalidated (layout passes rely on it).
    size_t intrinsicSizeInvalidations() const { return size_t(intrinsicContentSizeInvalidationCount()); }

private:
    std::shared_ptr<VNScrollingLabel> scrollingLabel_;
    std::shared_ptr<platform::ui::ImageView> snapshotView_;
    bool allowsCompression_ = true;
};
