#pragma once
// The app's own buttons: the base button (tap bouncing, a larger touch area, title paddings, the
// image on either side, spoken names of glyph titles, the app's title colours per state), the
// bordered text button, the factory that makes a kind of button from its type number, two
// buttons that keep a border or background colour per state, and the tab-bar button.

#include "app/ui-kit/VNImages.h"
#include "platform/ui/View.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// Title colours shared by the button classes and several cells.
platform::ui::ColorPtr VNVornButtonNormalColor();
platform::ui::ColorPtr VNVornButtonHighlightedColor();
platform::ui::ColorPtr VNVornButtonSelectedDisabledColor();

// A background image stretched between cap insets (not tiled).
class VNStretchableImage : public platform::runtime::Object {
    VN_CLASS(VNStretchableImage, Object)
    VNStretchableImage(VNImagePtr image, platform::ui::EdgeInsets capInsets) : image(std::move(image)), capInsets(capInsets) {}
    VNImagePtr image;
    platform::ui::EdgeInsets capInsets;
};

class VNVornButton : public platform::ui::Button {
    VN_CLASS(VNVornButton, Button)

    // Must be a custom button: any other type logs the assertion and keeps working.
    void init() override;
    // The factory's button of that type (null outside 0 to 5).
    static std::shared_ptr<platform::ui::Button> vornButtonWithType(int64_t type);

    bool bouncy() const { return bouncy_; }
    void setBouncy(bool bouncy);
    double activeAreaPadding() const { return activeAreaPadding_; }
    void setActiveAreaPadding(double padding) { activeAreaPadding_ = padding; }
    bool alignImageToRight() const { return alignImageToRight_; }
    virtual void setAlignImageToRight(bool alignImageToRight);
    double textAndImagePadding() const { return textAndImagePadding_; }
    void setTextAndImagePadding(double padding);
    double titlePadding() const { return titlePadding_; }
    void setTitlePadding(double padding);
    platform::ui::EdgeInsets originalTitleEdgeInsets() const { return originalTitleEdgeInsets_; }
    // Stores the insets as the original ones and adds the paddings.
    void setTitleEdgeInsets(platform::ui::EdgeInsets insets) override;
    bool adjustsTitleColorForSelectedState() const { return adjustsSelected_; }
    void setAdjustsTitleColorForSelectedState(bool adjusts);
    VNImagePtr image() const { return image_; }
    // Normal shows the image, highlighted and selected its accent-tinted copy, both together the image.
    void setImage(const VNImagePtr& image);
    platform::ui::ColorPtr highlightedBackgroundColor() const { return highlightedBackgroundColor_; }
    void setHighlightedBackgroundColor(const platform::ui::ColorPtr& color);
    platform::ui::ColorPtr selectedBackgroundColor() const { return selectedBackgroundColor_; }
    void setSelectedBackgroundColor(const platform::ui::ColorPtr& color);
    // Alpha 1 when enabled, 0.4 when disabled.
    void setEnabled(bool enabled) override;

    void layoutSubviews() override;
    // The button itself answers for its direct subviews.
    platform::ui::ViewPtr hitTest(platform::ui::Point point) override;
    // The bounds grown by the active-area padding.
    bool platformPointInside(platform::ui::Point point) const override;
    platform::ui::Size intrinsicContentSize() const override;
    // A one-glyph label is replaced by the glyph's spoken name when it has one.
    std::optional<std::string> accessibilityLabel() const override;

protected:
    void updateTitleEdgeInsets();

private:
    bool bouncy_ = false;
    double activeAreaPadding_ = 0;
    bool alignImageToRight_ = false;
    double textAndImagePadding_ = 0;
    double titlePadding_ = 0;
    platform::ui::EdgeInsets originalTitleEdgeInsets_;
    bool adjustsSelected_ = false;
    VNImagePtr image_;
    platform::ui::ColorPtr highlightedBackgroundColor_;
    platform::ui::ColorPtr selectedBackgroundColor_;
};

class VNBorderButton : public VNVornButton {
    VN_CLASS(VNBorderButton, VNVornButton)

    void init() override;
    // 15 points on phones, 25 on iPad, fixed when the class is first used.
    static double classTitlePadding();

    bool shouldShowBorder() const { return showBorder_; }
    void setShouldShowBorder(bool show);
    bool shouldAdjustBorderColorForSelectedState() const { return adjustBorder_; }
    void setShouldAdjustBorderColorForSelectedState(bool adjust);
    bool shouldAdjustTextColorForSelectedState() const { return adjustText_; }
    void setShouldAdjustTextColorForSelectedState(bool adjust);
    bool isDestructive() const { return destructive_; }
    // Style 17 (vn_applyStyle) also turns it on; no style turns it off again.
    void setDestructive(bool destructive);

    // An unchanged title changes nothing; a new one animates the layout over 0.125 s.
    void setTitleForState(std::optional<std::string> title, uint32_t state) override;
    std::shared_ptr<VNStretchableImage> borderBackgroundImage() const;
    std::shared_ptr<VNStretchableImage> highlightedBorderBackgroundImage() const;
    void updateImagesForAllStates();
    virtual void updateTitleColorsForAllStates();

private:
    bool showBorder_ = true;
    bool adjustBorder_ = true;
    bool adjustText_ = true;
    bool destructive_ = false;
};

// 0 VNVornButton, 1 VNBorderButton, 2 VNCircularButton, 3 VNSymbolButton, 4 VNCircledArrowButton,
// 5 VNTextSymbolButton; nothing for any other type.
class VNVornButtonFactory : public platform::runtime::Object {
    VN_CLASS(VNVornButtonFactory, Object)
    std::shared_ptr<platform::ui::Button> buttonWithType(int64_t type) const;
};

// A colour per control state: the current state's exact entry, else the normal state's, else none,
// applied again after every change of highlighted, selected or enabled.
class VNStateBasedColorsButton : public platform::ui::Button {
    VN_CLASS(VNStateBasedColorsButton, Button)
    const std::map<uint32_t, platform::ui::ColorPtr>& colorByState() const { return colorByState_; }
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void setEnabled(bool enabled) override;

protected:
    // An absent colour removes the entry.
    void setColorForState(const platform::ui::ColorPtr& color, uint32_t state);
    virtual void applyStateColor(const platform::ui::ColorPtr& color) = 0;

private:
    void reapply();
    std::map<uint32_t, platform::ui::ColorPtr> colorByState_;
};

class VNStateBasedBorderColorButton : public VNStateBasedColorsButton {
    VN_CLASS(VNStateBasedBorderColorButton, VNStateBasedColorsButton)
    void setBorderColorForState(const platform::ui::ColorPtr& color, uint32_t state) { setColorForState(color, state); }

protected:
    void applyStateColor(const platform::ui::ColorPtr& color) override { layer()->borderColor = color; }
};

class VNStateBasedColorButton : public VNStateBasedColorsButton {
    VN_CLASS(VNStateBasedColorButton, VNStateBasedColorsButton)
    void setBackgroundColorForState(const platform::ui::ColorPtr& color, uint32_t state) { setColorForState(color, state); }

protected:
    void applyStateColor(const platform::ui::ColorPtr& color) override { setBackgroundColor(color); }
};

// The colour of the current state's exact entry, else of the normal state's.
platform::ui::ColorPtr VNColorForControlState(const std::map<uint32_t, platform::ui::ColorPtr>& colors, uint32_t state);

class VNTabBarButton : public platform::ui::Button {
    VN_CLASS(VNTabBarButton, Button)
    static std::shared_ptr<VNTabBarButton> buttonWithIndexTitle(int64_t index, const std::string& title);
    int64_t index() const { return index_; }

private:
    int64_t index_ = 0;
};
