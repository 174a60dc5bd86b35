/*
 * Makes navigation bar items whose visible part is a button set as the custom view. A factory
 * creates the item, sets its type and runs an initialiser, which makes the button, stores it,
 * colours and sizes it, and lets attach connect the handler. Enabling, selecting and the
 * accessibility label are passed on to that button, while hiding works on the custom view. The
 * functions at the end put a negative spacer before a list of items or wrap a ready button.
 */
#include "app/ui-kit/VNBarButtonItems.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/ObjectAdditions.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Font.h"

using namespace platform::ui;

namespace {
// The add and dismiss glyphs go through initWithUnicodeCharacterHandler, which asserts exactly one
// character, so a longer string cannot be used for them.
const char* const barAddGlyph = "\uF701";
const char* const barDismissGlyph = "\uF743";
const char* const barArrowGlyph = "\uF720";

// The type is set before the caller runs the initialiser. These item types (1 to 4) are separate
// from the button types passed to vornButtonWithType, where 3 is the glyph button and 5 the text
// button with an arrow.
template <class T>
std::shared_ptr<T> makeBarItem(int64_t type) {
    auto item = vn::make<T>();
    item->setType(type);
    return item;
}
}  // namespace

std::shared_ptr<VNAddBarButtonItem> VNVornBarButtonItem::addButtonWithHandler(Handler handler) {
    auto item = makeBarItem<VNAddBarButtonItem>(1);
    item->initWithHandler(std::move(handler));
    return item;
}

std::shared_ptr<VNDismissBarButtonItem> VNVornBarButtonItem::dismissButtonWithTargetAction(Handler action) {
    auto item = makeBarItem<VNDismissBarButtonItem>(2);
    item->initWithTargetAction(std::move(action));
    return item;
}

std::shared_ptr<VNTextBarButtonItem> VNVornBarButtonItem::textButtonWithTextHandler(const std::string& text, Handler handler) {
    auto item = makeBarItem<VNTextBarButtonItem>(3);
    item->initWithTextShowsArrowHandler(text, false, std::move(handler));
    return item;
}

std::shared_ptr<VNTextArrowBarButtonItem> VNVornBarButtonItem::textArrowButtonWithTextHandler(const std::string& text, Handler handler) {
    auto item = makeBarItem<VNTextArrowBarButtonItem>(4);
    item->initWithTextShowsArrowHandler(text, true, std::move(handler));
    return item;
}

void VNVornBarButtonItem::applyItemColors() {
    // The colours go onto the stored button, so an initialiser must assign button_ before calling
    // this; otherwise nothing is coloured.
    if (!button_) return;
    button_->setTitleColorForState(VNColorTextSecondary(), ControlStateNormal);
    button_->setTitleColorForState(VNColorAccent(), ControlStateHighlighted);
    // Pressed and selected together is a state of its own, so it gets its own entry to keep the
    // accent colour while a selected button is touched.
    button_->setTitleColorForState(VNColorAccent(), ControlStateHighlighted | ControlStateSelected);
    button_->setTitleColorForState(VNColorAccent(), ControlStateSelected);
    button_->setTitleColorForState(VNColorBorderLight(), ControlStateDisabled);
}

// Without a handler the button is still shown but does nothing when tapped. The button owns the
// handler and the item owns the button, so a handler that holds the item strongly would keep all
// three alive.
void VNVornBarButtonItem::attach(const std::shared_ptr<Button>& button, Handler handler) {
    if (button && handler)
        button->addActionForControlEvents([handler = std::move(handler)](Control&) { handler(); }, ControlEventTouchUpInside);
    setCustomView(button);
}

// Expects one character and a button whose class is exactly VNSymbolButton; a subclass does not
// pass the second assertion. The button always gets a size of 30 by 30, whatever the glyph's own
// size.
void VNVornBarButtonItem::initWithUnicodeCharacterHandler(const std::string& character, Handler handler) {
    VNK_PARAMETER_ASSERT_TEXT(FontMetrics::characterCount(character) == 1, "character.length == 1");
    auto button = VNVornButton::vornButtonWithType(3);
    if (auto vorn = std::dynamic_pointer_cast<VNVornButton>(button)) vorn->setBouncy(false);
    if (auto circular = std::dynamic_pointer_cast<VNCircularButton>(button)) circular->setShowOuterCircle(false);
    if (button) {
        button->setAdjustsImageWhenDisabled(false);
        button->setAdjustsImageWhenHighlighted(false);
        button->setTitleForState(character, ControlStateNormal);
    }
    button_ = button;
    applyItemColors();
    if (button) vn_setFrameSize(*button, Size{30, 30});
    VNK_PARAMETER_ASSERT_TEXT(button && std::string(button->className()) == "VNSymbolButton",
                              "[button isMemberOfClass:[VNSymbolButton class]]");
    attach(button, std::move(handler));
}

void VNVornBarButtonItem::initWithTextShowsArrowHandler(const std::string& text, bool showsArrow, Handler handler) {
    auto button = VNVornButton::vornButtonWithType(showsArrow ? 5 : 0);
    if (auto vorn = std::dynamic_pointer_cast<VNVornButton>(button)) vorn->setBouncy(false);
    // With no button the item is left without a custom view and the handler is dropped; the other
    // methods check for that case.
    if (!button) return;
    button->setAdjustsImageWhenDisabled(false);
    button->setAdjustsImageWhenHighlighted(false);
    button->titleLabel()->setFont(VNFontRegularXSmall());
    button->setTitleForState(text, ControlStateNormal);
    button_ = button;
    applyItemColors();
    if (auto symbolButton = std::dynamic_pointer_cast<VNTextSymbolButton>(button); symbolButton && showsArrow) {
        symbolButton->setAlignImageToRight(true);
        symbolButton->symbolsLabel()->setInsets(EdgeInsets{0, 8, 0, 8});
        symbolButton->setImageWithUnicodeCharacterForState(std::string(barArrowGlyph), ControlStateNormal);
    }
    // The size is measured only now because the font, the title and the arrow with its insets must
    // be in place first. Negative measures become 0.
    Size size = button->intrinsicContentSize();
    vn_setFrameSize(*button, Size{std::max(0.0, size.width), std::max(0.0, size.height)});
    attach(button, std::move(handler));
}

// The title is taken as a single glyph and the style is ignored, so an ordinary word would fail
// the one-character assertion.
void VNVornBarButtonItem::initWithTitleStyleTargetAction(const std::string& title, BarButtonItemStyle, Handler action) {
    initWithUnicodeCharacterHandler(title, std::move(action));
}

// This and initWithHandler are meant to be overridden: the dismiss item supplies this one and the
// add item the other. The text items use neither.
void VNVornBarButtonItem::initWithTargetAction(Handler) { vnk_subclassResponsibility(*this, "initWithTarget:action:"); }

void VNVornBarButtonItem::initWithHandler(Handler) { vnk_subclassResponsibility(*this, "initWithHandler:"); }

// Both need telling: the base item keeps its own state, and the button is what takes the taps and
// shows the disabled colour.
void VNVornBarButtonItem::setEnabled(bool enabled) {
    BarButtonItem::setEnabled(enabled);
    if (button_) button_->setEnabled(enabled);
}

bool VNVornBarButtonItem::selected() const { return button_ && button_->isSelected(); }

void VNVornBarButtonItem::setSelected(bool selected) {
    if (button_) button_->setSelected(selected);
}

// This stays false during a fade-out, since the view is marked hidden only when the animation
// ends. An item without a custom view also counts as not hidden.
bool VNVornBarButtonItem::hidden() const { return customView() && customView()->isHidden(); }

void VNVornBarButtonItem::setHiddenAnimated(bool hidden, bool animated) {
    auto view = customView();
    if (!view) return;
    // A view must be unhidden before the animation, or the fade-in would not be seen.
    if (!hidden) view->setHidden(false);
    // Each call takes a new number. If hiding is request 1 and showing is request 2, the end of
    // the first fade finds 2 and leaves the view visible. If the item is gone by then, the hiding
    // is still completed.
    uint64_t request = ++visibilityRequests_;
    std::weak_ptr<VNVornBarButtonItem> weak = std::static_pointer_cast<VNVornBarButtonItem>(shared_from_this());
    vn_animateWithDurationAnimationsCompletion(
        animated ? 0.25 : 0, [view, hidden] { view->setAlpha(hidden ? 0 : 1); },
        [view, hidden, weak, request] {
            auto item = weak.lock();
            // Shown again while it faded out: it stays shown.
            if (hidden && (!item || item->visibilityRequests_ == request)) view->setHidden(true);
        });
}

std::optional<std::string> VNVornBarButtonItem::accessibilityLabel() const {
    return button_ ? button_->accessibilityLabel() : std::nullopt;
}

void VNAddBarButtonItem::initWithHandler(Handler handler) { initWithUnicodeCharacterHandler(barAddGlyph, std::move(handler)); }

// The initialiser must run first: it sets the normal colour read here and an accent colour for the
// pressed state, which is then replaced by the normal colour at a quarter of full opacity.
void VNDismissBarButtonItem::initWithTargetAction(Handler action) {
    initWithTitleStyleTargetAction(barDismissGlyph, BarButtonItemStyle::Plain, std::move(action));
    if (auto button = this->button())
        button->setTitleColorForState(button->titleColorForState(ControlStateNormal)->colorWithAlphaComponent(0.25),
                                      ControlStateHighlighted);
}

double navigationBarSideMargin() { return 8; }

std::shared_ptr<BarButtonItem> correctiveSpacerItem() {
    auto spacer = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::FixedSpace);
    // A fixed space of negative width pulls the items after it 8 points towards the edge of the
    // bar, which cancels the side margin.
    spacer->setWidth(-navigationBarSideMargin());
    return spacer;
}

std::vector<std::shared_ptr<BarButtonItem>> vn_spacedNavigationBarItemsWithItems(const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    // The spacer has to come first, as bar items are listed from the edge inwards. Three items
    // give four, and an empty list gives the spacer alone.
    std::vector<std::shared_ptr<BarButtonItem>> spaced{correctiveSpacerItem()};
    spaced.insert(spaced.end(), items.begin(), items.end());
    return spaced;
}

std::vector<std::shared_ptr<BarButtonItem>> vn_spacedNavigationBarItemsWithItem(const std::shared_ptr<BarButtonItem>& item) {
    return vn_spacedNavigationBarItemsWithItems({item});
}

// The button is wrapped as it is: it gets none of the colours, size or handler that the
// initialisers above set up.
std::shared_ptr<BarButtonItem> vn_barButtonItem(const std::shared_ptr<Button>& button) { return BarButtonItem::itemWithCustomView(button); }
