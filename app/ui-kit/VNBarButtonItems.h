#pragma once
// Every button of the app's navigation bars: a bar-button item whose custom view is one of the
// app's own buttons, showing one icon-font glyph or a short text (optionally followed by an
// arrow) in the app's colours; four kinds made by factories; the corrective spacer that puts
// the first item 8 points closer to the screen edge; any button as a bar item.

#include "platform/ui/Bars.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNVornButton;
class VNAddBarButtonItem;
class VNDismissBarButtonItem;
class VNTextBarButtonItem;
class VNTextArrowBarButtonItem;

class VNVornBarButtonItem : public platform::ui::BarButtonItem {
    VN_CLASS(VNVornBarButtonItem, BarButtonItem)

    using Handler = std::function<void()>;

    static std::shared_ptr<VNAddBarButtonItem> addButtonWithHandler(Handler handler);
    // The target's action as a closure.
    static std::shared_ptr<VNDismissBarButtonItem> dismissButtonWithTargetAction(Handler action);
    static std::shared_ptr<VNTextBarButtonItem> textButtonWithTextHandler(const std::string& text, Handler handler);
    static std::shared_ptr<VNTextArrowBarButtonItem> textArrowButtonWithTextHandler(const std::string& text, Handler handler);

    // 0 plain, 1 add, 2 dismiss, 3 text, 4 text with arrow.
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    std::shared_ptr<platform::ui::Button> button() const { return button_; }

    void initWithUnicodeCharacterHandler(const std::string& character, Handler handler);
    void initWithTextShowsArrowHandler(const std::string& text, bool showsArrow, Handler handler);
    // The title is a glyph; the style is ignored.
    void initWithTitleStyleTargetAction(const std::string& title, platform::ui::BarButtonItemStyle style, Handler action);
    // Abstract here: the kinds that offer them implement them.
    virtual void initWithTargetAction(Handler action);
    virtual void initWithHandler(Handler handler);

    void setEnabled(bool enabled) override;
    bool selected() const;
    void setSelected(bool selected);
    bool hidden() const;
    void setHidden(bool hidden) { setHiddenAnimated(hidden, false); }
    void setHiddenAnimated(bool hidden, bool animated);
    std::optional<std::string> accessibilityLabel() const override;

protected:
    void applyItemColors();

private:
    void attach(const std::shared_ptr<platform::ui::Button>& button, Handler handler);
    std::shared_ptr<platform::ui::Button> button_;
    int64_t type_ = 0;
    // Counts the hide and show requests: a fade that ends after a later request leaves it be.
    uint64_t visibilityRequests_ = 0;
};

class VNAddBarButtonItem : public VNVornBarButtonItem {
    VN_CLASS(VNAddBarButtonItem, VNVornBarButtonItem)
    void initWithHandler(Handler handler) override;
};

class VNDismissBarButtonItem : public VNVornBarButtonItem {
    VN_CLASS(VNDismissBarButtonItem, VNVornBarButtonItem)
    void initWithTargetAction(Handler action) override;
};

class VNTextBarButtonItem : public VNVornBarButtonItem {
    VN_CLASS(VNTextBarButtonItem, VNVornBarButtonItem)
};

class VNTextArrowBarButtonItem : public VNVornBarButtonItem {
    VN_CLASS(VNTextArrowBarButtonItem, VNVornBarButtonItem)
};

// 8 points.
double navigationBarSideMargin();
// A fixed space of minus the side margin.
std::shared_ptr<platform::ui::BarButtonItem> correctiveSpacerItem();
std::vector<std::shared_ptr<platform::ui::BarButtonItem>> vn_spacedNavigationBarItemsWithItems(
    const std::vector<std::shared_ptr<platform::ui::BarButtonItem>>& items);
std::vector<std::shared_ptr<platform::ui::BarButtonItem>> vn_spacedNavigationBarItemsWithItem(
    const std::shared_ptr<platform::ui::BarButtonItem>& item);
std::shared_ptr<platform::ui::BarButtonItem> vn_barButtonItem(const std::shared_ptr<platform::ui::Button>& button);
