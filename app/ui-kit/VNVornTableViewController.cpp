/*
 * Runs a table screen that makes room for the keyboard, and supplies three header and footer
 * views. The controller starts listening for the keyboard when it appears and stops when it
 * disappears, and remembers how much bottom inset it added so that the same amount comes off
 * again. The text view builds its label in init; the other two register a factory that builds
 * their labels, and style them in awakeFromNib. Each view can also compute its height for a table,
 * using the same margins as its layout.
 */
#include "app/ui-kit/VNVornTableViewController.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSharedHelpers.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/TextMeasure.h"

#include <algorithm>

using namespace platform::ui;
using platform::foundation::NotificationCenter;

// --- VNVornTableViewController ---

void VNVornTableViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto root = view();
    auto table = tableView();
    // A table that already exists keeps its own style and position; just the colours, separator
    // and touch settings further down are applied to it too. A new one must be in the root view
    // before vn_pinToSuperview, which needs a superview to pin to.
    if (!table) {
        table = View::createWithFrame<TableView>(root->bounds());
        table->setStyle(TableViewStyle::Grouped);
        root->addSubview(table);
        vn_pinToSuperview(table);
        table->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        tableView_ = table;
    }
    root->setBackgroundColor(VNColorBackground());
    table->setBackgroundColor(VNColorBackground());
    table->setSeparatorInset(EdgeInsets{0, 0, 0, 0});
    table->setDelaysContentTouches(false);
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
}

void VNVornTableViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    startObservingKeyboard();
}

void VNVornTableViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    stopObservingKeyboard();
}

void VNVornTableViewController::startObservingKeyboard() {
    // The notification centre keeps the handlers, so they hold the controller weakly and do
    // nothing once it is gone. shared_from_this needs the controller to be owned by a shared_ptr
    // already.
    std::weak_ptr<VNVornTableViewController> weak = std::static_pointer_cast<VNVornTableViewController>(shared_from_this());
    auto handler = [weak](bool showing) {
        return [weak, showing](const platform::foundation::Notification& notification) {
            if (auto self = weak.lock()) self->adjustForKeyboard(self->tableView(), notification, showing);
        };
    };
    auto center = NotificationCenter::defaultCenter();
    keyboardWillShowObserver_ = center->addObserver(KeyboardWillShowNotification, nullptr, handler(true));
    keyboardWillHideObserver_ = center->addObserver(KeyboardWillHideNotification, nullptr, handler(false));
}

void VNVornTableViewController::stopObservingKeyboard() {
    keyboardWillShowObserver_.invalidate();
    keyboardWillHideObserver_.invalidate();
}

void VNVornTableViewController::adjustForKeyboard(const std::shared_ptr<TableView>& table,
                                                  const platform::foundation::Notification& notification, bool showing) {
    // Acts only on a change between shown and hidden. If a 300-point keyboard grows to 350 while
    // up, the first will-show adds 300, the second returns here, and the will-hide takes off the
    // 300 kept in keyboardInsetAdded_, whatever height its notification carries.
    if (adjustedInsets_ == showing) return;
    adjustedInsets_ = showing;
    // A keyboard that changed height while up (its later will-shows change nothing) goes down
    // with its new height: only what was added comes off again.
    double height = showing ? keyboardEndFrame(notification).size.height : keyboardInsetAdded_;
    // Cleared only after height has been read from it, since on hiding that is the amount to
    // remove. Without a table the flag has still flipped but the amount stays 0, so a later
    // will-hide removes nothing.
    keyboardInsetAdded_ = 0;
    double duration = keyboardAnimationDuration(notification);
    auto options = static_cast<uint32_t>(VNAnimationOptionsForCurve(keyboardAnimationCurve(notification)));
    if (!table) return;
    if (showing) keyboardInsetAdded_ = height;
    bool adjustOffset = shouldAdjustContentOffset_;
    vn_animateWithDurationOptionsAnimations(duration, options, [table, height, showing, adjustOffset] {
        EdgeInsets inset = table->contentInset();
        inset.bottom += showing ? height : -height;
        table->setContentInset(inset);
        double content = table->contentSize().height;
        double visible = table->bounds().size.height;
        if (!adjustOffset || content <= visible) return;
        double offset = table->contentOffset().y;
        // The offset follows the keyboard, kept between 0 and content minus visible height. With
        // content 1000, visible 600, offset 200 and a 300-point keyboard, showing asks for 500 and
        // gets 400; hiding from offset 250 asks for -50 and gets 0.
        double moved = showing ? offset + height : offset - height;
        float y = static_cast<float>(std::min(content - visible, std::max(moved, 0.0)));
        table->setContentOffsetAnimated(Point{table->contentOffset().x, static_cast<double>(y)}, false);
    });
}

// --- VNTableViewHeaderFooterTextView ---

void VNTableViewHeaderFooterTextView::init() {
    TableViewHeaderFooterView::init();
    vn_setBackgroundColor(*this, VNColorBackgroundElevated());
    txtLabel_ = defaultLabel();
    txtLabel_->setBackgroundColor(Color::clearColor());
    addSubview(txtLabel_);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Bottom and right insets are negative because they are offsets from the view's own bottom and
    // right edges, so inward means minus. Priority 750 is below required, so these pins yield when
    // the view is given a size they cannot meet.
    for (const auto& constraint : vn_autoPinEdgesToEdgesOfViewWithInsets(
             txtLabel_, self, EdgeInsets{verticalInset, horizontalInset, -verticalInset, -horizontalInset}))
        constraint->priority = 750;
}

void VNTableViewHeaderFooterTextView::updateWithText(const std::optional<std::string>& text) { txtLabel_->setText(text); }

void VNTableViewHeaderFooterTextView::layoutSubviews() {
    TableViewHeaderFooterView::layoutSubviews();
    // The wrapping width is set first and then used for measuring, so line breaks match the frame
    // below. The label's height comes from its text, not from the view: in a view higher than
    // needed it stays at the top.
    txtLabel_->setPreferredMaxLayoutWidth(frame().size.width - 2 * horizontalInset);
    Size size = labelSizeThatFitsWidth(*txtLabel_, txtLabel_->preferredMaxLayoutWidth());
    txtLabel_->setFrame(RectMake(horizontalInset, verticalInset, frame().size.width - 2 * horizontalInset, size.height));
}

std::shared_ptr<Label> VNTableViewHeaderFooterTextView::defaultLabel() const {
    auto label = View::createWithFrame<Label>(Rect{});
    vn_applyStyle(*label, styleForLabel());
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(0);
    return label;
}

double VNTableViewHeaderFooterTextView::heightForViewWithTextTableWidth(const std::optional<std::string>& text, double tableWidth) const {
    // Measures with a fresh label from defaultLabel, styled as init styles txtLabel_, so the
    // displayed label is left alone. Width and insets are those of layoutSubviews; changing them
    // in one place only would clip the text or leave a gap.
    auto label = defaultLabel();
    label->setText(text);
    return labelSizeThatFitsWidth(*label, tableWidth - 2 * horizontalInset).height + 2 * verticalInset;
}

// --- VNTableViewDescriptiveHeaderFooterView ---

void VNTableViewDescriptiveHeaderFooterView::registerNib() {
    // The first registration stays, so registering again does nothing. The factory builds a new
    // view on each call and sets the labels and constraints that the other methods read.
    if (NibRegistry::hasNib(staticClassName())) return;
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto view = std::make_shared<VNTableViewDescriptiveHeaderFooterView>();
        view->init();
        view->setFrame(RectMake(0, 0, 320, 60));
        view->titleLabel = View::createWithFrame<Label>(RectMake(15, 15, 290, 17));
        view->descriptiveTextLabel = View::createWithFrame<Label>(RectMake(15, 32, 290, 15));
        view->titleLabel->setNumberOfLines(0);
        view->descriptiveTextLabel->setNumberOfLines(0);
        view->addSubview(view->titleLabel);
        view->addSubview(view->descriptiveTextLabel);
        auto pin = [&](const ViewPtr& item, LayoutAttribute attribute, const ViewPtr& to, LayoutAttribute toAttribute, double constant) {
            auto constraint = LayoutConstraint::constraintWithItem(item, attribute, LayoutRelation::Equal, to, toAttribute, 1, constant);
            constraint->setActive(true);
            return constraint;
        };
        view->topSpacingConstraint = pin(view->titleLabel, LayoutAttribute::Top, view, LayoutAttribute::Top, 15);
        view->interLabelSpacingConstraint =
            pin(view->descriptiveTextLabel, LayoutAttribute::Top, view->titleLabel, LayoutAttribute::Bottom, 0);
        view->titleLeadingConstraint = pin(view->titleLabel, LayoutAttribute::Leading, view, LayoutAttribute::Leading, 15);
        // Trailing pins name the view first, so view trailing equals label trailing plus 15. That
        // keeps the constant positive and lets setHorizontalPadding write one value into all four
        // side constraints.
        view->titleTrailingConstraint = pin(view, LayoutAttribute::Trailing, view->titleLabel, LayoutAttribute::Trailing, 15);
        view->descriptiveTextLeadingConstraint =
            pin(view->descriptiveTextLabel, LayoutAttribute::Leading, view, LayoutAttribute::Leading, 15);
        view->descriptiveTextTrailingConstraint =
            pin(view, LayoutAttribute::Trailing, view->descriptiveTextLabel, LayoutAttribute::Trailing, 15);
        return std::vector<platform::runtime::ObjectPtr>{view};
    });
}

void VNTableViewDescriptiveHeaderFooterView::awakeFromNib() {
    TableViewHeaderFooterView::awakeFromNib();
    vn_setBackgroundColor(*this, VNColorBackgroundSecondary());
    // Clears the texts on the labels directly, not through setTitle, so the spacing constraint
    // keeps the 0 it was created with until a text is set.
    if (titleLabel) {
        titleLabel->setText(std::nullopt);
        titleLabel->setFont(VNFontRegularMedium());
        titleLabel->setTextColor(VNColorTextDisabled());
    }
    if (descriptiveTextLabel) {
        descriptiveTextLabel->setText(std::nullopt);
        descriptiveTextLabel->setFont(VNFontRegularXSmall());
        descriptiveTextLabel->setTextColor(VNColorTextDisabled());
    }
}

std::optional<std::string> VNTableViewDescriptiveHeaderFooterView::title() const { return titleLabel ? titleLabel->text() : std::nullopt; }
void VNTableViewDescriptiveHeaderFooterView::setTitle(const std::optional<std::string>& title) {
    if (titleLabel) titleLabel->setText(title);
    updateSpacingConstraints();
}
std::optional<AttributedString> VNTableViewDescriptiveHeaderFooterView::attributedTitle() const {
    return titleLabel ? titleLabel->attributedText() : std::nullopt;
}
void VNTableViewDescriptiveHeaderFooterView::setAttributedTitle(const std::optional<AttributedString>& title) {
    // hasText looks at plain text, so an attributed title counts for spacing and height only as
    // far as the label reports it through text().
    if (titleLabel) titleLabel->setAttributedText(title);
    updateSpacingConstraints();
}
ColorPtr VNTableViewDescriptiveHeaderFooterView::titleColor() const { return titleLabel ? titleLabel->textColor() : nullptr; }
void VNTableViewDescriptiveHeaderFooterView::setTitleColor(const ColorPtr& color) {
    if (titleLabel) titleLabel->setTextColor(color);
}
std::optional<std::string> VNTableViewDescriptiveHeaderFooterView::descriptiveText() const {
    return descriptiveTextLabel ? descriptiveTextLabel->text() : std::nullopt;
}
void VNTableViewDescriptiveHeaderFooterView::setDescriptiveText(const std::optional<std::string>& text) {
    if (descriptiveTextLabel) descriptiveTextLabel->setText(text);
    updateSpacingConstraints();
}

double VNTableViewDescriptiveHeaderFooterView::horizontalPadding() const {
    return titleLeadingConstraint ? titleLeadingConstraint->constant : 0;
}

void VNTableViewDescriptiveHeaderFooterView::setHorizontalPadding(double padding) {
    for (const auto& constraint :
         {titleLeadingConstraint, titleTrailingConstraint, descriptiveTextLeadingConstraint, descriptiveTextTrailingConstraint})
        if (constraint) constraint->constant = padding;
}

double VNTableViewDescriptiveHeaderFooterView::verticalPadding() const { return topSpacingConstraint ? topSpacingConstraint->constant : 0; }

void VNTableViewDescriptiveHeaderFooterView::setVerticalPadding(double padding) {
    // Only the top has a constraint. The bottom padding exists as the second half of 2 *
    // verticalPadding() in desiredHeightForTableView.
    if (topSpacingConstraint) topSpacingConstraint->constant = padding;
}

namespace {
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }
}  // namespace

// A missing label yields no text from title() or descriptiveText(), so here and in the height sums
// a true hasText also proves that the label can be dereferenced.
bool VNTableViewDescriptiveHeaderFooterView::needsSpacingBetweenLabels() const { return hasText(title()) && hasText(descriptiveText()); }

void VNTableViewDescriptiveHeaderFooterView::updateSpacingConstraints() {
    if (interLabelSpacingConstraint) interLabelSpacingConstraint->constant = needsSpacingBetweenLabels() ? interLabelSpacing : 0;
}

double VNTableViewDescriptiveHeaderFooterView::desiredHeightForTableView(const TableView& tableView) const {
    // With a 320-point table and padding of 15 both ways, the labels are measured at 290 points; a
    // 17-point title and a 30-point description give 30 + 17 + 30 = 77, plus interLabelSpacing.
    // With only one text the gap is left out, matching what updateSpacingConstraints sets.
    double width = tableView.frame().size.width - 2 * horizontalPadding();
    double height = 2 * verticalPadding();
    bool titled = hasText(title());
    if (titled) height += labelSizeThatFitsWidth(*titleLabel, width).height;
    if (hasText(descriptiveText())) {
        if (titled) height += interLabelSpacing;
        height += labelSizeThatFitsWidth(*descriptiveTextLabel, width).height;
    }
    return height;
}

void VNTableViewDescriptiveHeaderFooterView::layoutSubviews() {
    TableViewHeaderFooterView::layoutSubviews();
    // The nib's constraints, applied (nothing solves them here).
    double padding = horizontalPadding();
    double width = std::max(bounds().size.width - 2 * padding, 0.0);
    double y = verticalPadding();
    if (titleLabel) {
        // An empty title takes no height, and updateSpacingConstraints leaves the gap at 0 for it,
        // so the description moves up to the top padding.
        double height = hasText(title()) ? labelSizeThatFitsWidth(*titleLabel, width).height : 0;
        titleLabel->setFrame(RectMake(padding, y, width, height));
        y += height;
    }
    if (interLabelSpacingConstraint) y += interLabelSpacingConstraint->constant;
    if (descriptiveTextLabel) {
        double height = hasText(descriptiveText()) ? labelSizeThatFitsWidth(*descriptiveTextLabel, width).height : 0;
        descriptiveTextLabel->setFrame(RectMake(padding, y, width, height));
    }
}

// --- VNTableViewTwoLinesHeaderFooterView ---

void VNTableViewTwoLinesHeaderFooterView::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto view = std::make_shared<VNTableViewTwoLinesHeaderFooterView>();
        view->init();
        view->setFrame(RectMake(0, 0, 320, 60));
        // These frames set the margins that heightForViewWithTitleSubtitleTableWidth repeats as
        // numbers: 20 at the left, right and top, and 10 between the title's end at 34 and the
        // subtitle's start at 44. The labels get no constraints here; flexible width makes them
        // follow the view.
        auto title = View::createWithFrame<Label>(RectMake(20, 20, 280, 14));
        auto subtitle = View::createWithFrame<Label>(RectMake(20, 44, 280, 12));
        title->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
        subtitle->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
        view->addSubview(title);
        view->addSubview(subtitle);
        view->setOutlets(title, subtitle);
        return std::vector<platform::runtime::ObjectPtr>{view};
    });
}

void VNTableViewTwoLinesHeaderFooterView::setOutlets(const std::shared_ptr<Label>& title, const std::shared_ptr<Label>& subtitle) {
    titleLabel_ = title;
    subtitleLabel_ = subtitle;
}

void VNTableViewTwoLinesHeaderFooterView::awakeFromNib() {
    TableViewHeaderFooterView::awakeFromNib();
    setTranslatesAutoresizingMaskIntoConstraints(false);
    // Both lines shrink to the footer's width rather than losing their ends.
    if (auto title = titleLabel()) {
        title->setAdjustsFontSizeToFitWidth(true);
        title->setFont(VNFontRegularXSmall());
        title->setTextColor(VNColorTextDisabled());
    }
    if (auto subtitle = subtitleLabel()) {
        subtitle->setAdjustsFontSizeToFitWidth(true);
        subtitle->setFont(VNFontRegularXXSmall());
        subtitle->setTextColor(VNColorAccentDark());
    }
    vn_addBordersInEdgesWithColor(std::static_pointer_cast<View>(shared_from_this()), VNBorderEdgeBottom, VNColorBackgroundElevated());
}

void VNTableViewTwoLinesHeaderFooterView::updateWithTitleSubtitle(const std::optional<std::string>& title,
                                                                  const std::optional<std::string>& subtitle) {
    if (auto label = titleLabel()) label->setText(title);
    if (auto label = subtitleLabel()) label->setText(subtitle);
}

std::shared_ptr<Label> VNTableViewTwoLinesHeaderFooterView::defaultLabel() {
    auto label = View::createWithFrame<Label>(Rect{});
    label->setFont(VNFontRegularMedium());
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(0);
    return label;
}

double VNTableViewTwoLinesHeaderFooterView::heightForViewWithTitleSubtitleTableWidth(const std::optional<std::string>& title,
                                                                                     const std::optional<std::string>& subtitle,
                                                                                     double tableWidth) {
    auto label = defaultLabel();
    // The 40 is the two 20-point side margins. Texts measuring 14 and 12 points give 14 + 10 + 12
    // + 40 = 76. The 10-point gap is counted even when the subtitle is empty.
    double width = tableWidth - 40;
    label->setText(title);
    double height = labelSizeThatFitsWidth(*label, width).height + 10;
    // One label measures both texts in turn, so the title's height must be taken before the
    // subtitle replaces it.
    label->setText(subtitle);
    height += labelSizeThatFitsWidth(*label, width).height;
    return height + 40;
}
