#include "app/ui-kit/VNTableCells.h"

#include "app/ui-kit/VNBadges.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

using namespace platform::ui;

// --- VNVornLoadingTableViewCell ---

void VNVornLoadingTableViewCell::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    // The spinner's area at the leading edge, its width held by one constraint.
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto cell = std::make_shared<VNVornLoadingTableViewCell>();
        cell->init();
        cell->setFrame(RectMake(0, 0, 320, 44));
        auto spinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(0, 0, 44, 44));
        cell->contentView()->addSubview(spinner);
        auto width = LayoutConstraint::constraintWithItem(spinner, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                          LayoutAttribute::NotAnAttribute, 1, 44);
        width->setActive(true);
        cell->setOutlets(spinner, width);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
}

void VNVornLoadingTableViewCell::setOutlets(const std::shared_ptr<VNVornActivityIndicatorView>& indicator,
                                            const std::shared_ptr<LayoutConstraint>& widthConstraint) {
    loadingIndicator_ = indicator;
    widthConstraint_ = widthConstraint;
}

void VNVornLoadingTableViewCell::awakeFromNib() {
    VNVornTableViewCell::awakeFromNib();
    setSelectionStyle(TableViewCellSelectionStyle::None);
    updateBackgroundColors();
}

ColorPtr VNVornLoadingTableViewCell::bgColor() const { return VNColorBackground(); }
ColorPtr VNVornLoadingTableViewCell::highlightedBgColor() const { return VNColorBackground(); }

void VNVornLoadingTableViewCell::updateBackgroundColors() {
    VNVornTableViewCell::updateBackgroundColors();
    if (auto spinner = loadingIndicator()) spinner->setBackgroundColor(backgroundColor());
}

void VNVornLoadingTableViewCell::startAnimating() {
    if (auto spinner = loadingIndicator()) spinner->startAnimating();
}

void VNVornLoadingTableViewCell::stopAnimating() {
    if (auto spinner = loadingIndicator()) spinner->stopAnimating();
}

void VNVornLoadingTableViewCell::prepareForReuse() {
    VNVornTableViewCell::prepareForReuse();
    stopAnimating();
}

void VNVornLoadingTableViewCell::layoutSubviews() {
    VNVornTableViewCell::layoutSubviews();
    auto spinner = loadingIndicator();
    auto width = loadingIndicatorWidthConstraint();
    if (!spinner || !width) return;
    double height = contentView()->bounds().size.height;
    spinner->setFrame(RectMake(0, (height - width->constant) / 2, width->constant, width->constant));
}

void VNVornLoadingTableViewCell::setStyle(int64_t style) {
    if (style == style_) return;
    style_ = style;
    if (auto width = loadingIndicatorWidthConstraint()) width->constant = loadingIndicatorWidthForStyle(style);
    setNeedsLayout();
}

// --- VNEditableTextFieldTableViewCell ---

void VNEditableTextFieldTableViewCell::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto cell = std::make_shared<VNEditableTextFieldTableViewCell>();
        cell->init();
        cell->setFrame(RectMake(0, 0, 320, 44));
        auto field = View::createWithFrame<VNVornTextField>(RectMake(15, 0, 290, 44));
        field->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
        cell->contentView()->addSubview(field);
        cell->setEditableTextField(field);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
}

void VNEditableTextFieldTableViewCell::awakeFromNib() {
    VNVornTableViewCell::awakeFromNib();
    if (auto field = editableTextField())
        field->setTextFieldDelegate(std::dynamic_pointer_cast<VNVornTextFieldDelegateProtocol>(shared_from_this()));
}

void VNEditableTextFieldTableViewCell::updateWithPlaceholderTextAutofillText(const std::optional<std::string>& placeholder,
                                                                             const std::optional<std::string>& autofill) {
    auto field = editableTextField();
    if (!field) return;
    field->setAutoFillText(autofill);
    field->setPlaceholderText(placeholder);
}

bool VNEditableTextFieldTableViewCell::becomeFirstResponder() {
    auto field = editableTextField();
    return field && field->becomeFirstResponder();
}

bool VNEditableTextFieldTableViewCell::resignFirstResponder() {
    auto field = editableTextField();
    if (field && !field->resignFirstResponder()) return false;
    return View::resignFirstResponder();
}

ColorPtr VNEditableTextFieldTableViewCell::bgColor() const { return VNColorBackgroundHighlighted(); }
ColorPtr VNEditableTextFieldTableViewCell::highlightedBgColor() const { return VNColorBackgroundHighlighted(); }

void VNEditableTextFieldTableViewCell::textFieldTextValueDidChange(VNVornTextField&, const std::optional<std::string>& text) {
    if (auto delegate = this->delegate()) delegate->editableCellTextValueDidChange(*this, text);
}

void VNEditableTextFieldTableViewCell::textFieldDidTapReturnKey(VNVornTextField&) {
    if (auto delegate = this->delegate()) delegate->editableCellDidTapReturnKey(*this);
}

// --- VNTableViewBasicHeaderFooterView ---

void VNTableViewBasicHeaderFooterView::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto view = std::make_shared<VNTableViewBasicHeaderFooterView>();
        view->init();
        view->setFrame(RectMake(0, 0, 320, 36));
        view->headerLabel = View::createWithFrame<Label>(RectMake(15, 0, 290, 36));
        view->headerLabel->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
        view->addSubview(view->headerLabel);
        return std::vector<platform::runtime::ObjectPtr>{view};
    });
}

void VNTableViewBasicHeaderFooterView::awakeFromNib() {
    TableViewHeaderFooterView::awakeFromNib();
    if (desiredHeight == 0) desiredHeight = 36;
    setTranslatesAutoresizingMaskIntoConstraints(false);
    if (headerLabel) {
        headerLabel->setFont(VNFontRegularMedium());
        headerLabel->setTextColor(VNColorTextDisabled());
        // A long section title shrinks rather than losing its end.
        headerLabel->setAdjustsFontSizeToFitWidth(true);
    }
    vn_setBackgroundColor(*this, VNColorBackgroundSecondary());
    vn_addBordersInEdgesWithColor(std::static_pointer_cast<View>(shared_from_this()), VNBorderEdgeBottom, VNColorBackgroundElevated());
}

std::optional<std::string> VNTableViewBasicHeaderFooterView::text() const { return headerLabel ? headerLabel->text() : std::nullopt; }
void VNTableViewBasicHeaderFooterView::setText(const std::optional<std::string>& text) {
    if (headerLabel) headerLabel->setText(text);
}
ColorPtr VNTableViewBasicHeaderFooterView::textColor() const { return headerLabel ? headerLabel->textColor() : nullptr; }
void VNTableViewBasicHeaderFooterView::setTextColor(const ColorPtr& color) {
    if (headerLabel) headerLabel->setTextColor(color);
}
FontPtr VNTableViewBasicHeaderFooterView::font() const { return headerLabel ? headerLabel->font() : nullptr; }
void VNTableViewBasicHeaderFooterView::setFont(const FontPtr& font) {
    if (headerLabel) headerLabel->setFont(font);
}
ColorPtr VNTableViewBasicHeaderFooterView::headerBackgroundColor() const { return vn_backgroundColor(*this); }
void VNTableViewBasicHeaderFooterView::setHeaderBackgroundColor(const ColorPtr& color) { vn_setBackgroundColor(*this, color); }

// --- VNVornCollectionViewCell ---

void VNVornCollectionViewCell::init() {
    CollectionViewCell::init();
    configureHighlightViewIfNeeded();
}

void VNVornCollectionViewCell::awakeFromNib() {
    CollectionViewCell::awakeFromNib();
    configureHighlightViewIfNeeded();
}

void VNVornCollectionViewCell::configureHighlightViewIfNeeded() {
    if (highlightView_) return;
    auto view = viewToHighlight();
    if (!view) return;
    highlightView_ = VNVornHighlightView::highlightViewForView(view);
}

void VNVornCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    configureHighlightViewIfNeeded();
}

void VNVornCollectionViewCell::setHighlighted(bool highlighted) {
    CollectionViewCell::setHighlighted(highlighted);
    if (highlightView_) vn_setHiddenAnimated(*highlightView_, !highlighted, !highlighted);
}

void VNVornCollectionViewCell::setSelectedAnimated(bool selected, bool) {
    if (selected != isSelected()) CollectionViewCell::setSelected(selected);
}

void VNVornCollectionViewCell::setInSelectionModeAnimated(bool inSelectionMode, bool) { inSelectionMode_ = inSelectionMode; }

void VNVornCollectionViewCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    if (auto view = viewToHighlight()) view->layer()->borderWidth = 0;
}

// --- VNVornSelectView ---

void VNVornSelectView::init() {
    View::init();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto outer = View::createWithFrame(bounds());
    outer->setBackgroundColor(Color::clearColor());
    outer->layer()->borderWidth = 2;
    outer->layer()->borderColor = VNColorAccent();
    addSubview(outer);
    vn_autoPinEdgesToEdgesOfViewWithInsets(outer, self, EdgeInsets{0, 0, 0, 0});
    auto inner = View::createWithFrame(bounds());
    inner->setBackgroundColor(Color::clearColor());
    inner->layer()->borderWidth = 1;
    inner->layer()->borderColor = VNColorBorderLight();
    addSubview(inner);
    vn_autoPinEdgesToEdgesOfViewWithInsets(inner, self, EdgeInsets{2, 2, -2, -2});
    outerRing_ = outer;
    innerRing_ = inner;
}

void VNVornSelectView::layoutSubviews() {
    View::layoutSubviews();
    // The rings follow their pinned insets (nothing solves the constraints here).
    Size size = bounds().size;
    if (outerRing_) outerRing_->setFrame(RectMake(0, 0, size.width, size.height));
    if (innerRing_) innerRing_->setFrame(RectMake(2, 2, std::max(size.width - 4, 0.0), std::max(size.height - 4, 0.0)));
}

std::shared_ptr<VNVornSelectView> VNVornSelectView::selectViewForView(const ViewPtr& view) {
    auto superview = view ? view->superview() : nullptr;
    VNK_ASSERT(superview != nullptr, "View must have a superview");
    if (superview && superview->clipsToBounds())
        VN_LOG_DEBUG(std::string("Superview is clipping bounds and highlighting may not be visible, be aware of that"));
    auto frame = vn::make<VNVornSelectView>();
    if (superview) {
        Rect around = view->frame();
        frame->setFrame(RectMake(around.origin.x - 2, around.origin.y - 2, around.size.width + 4, around.size.height + 4));
        auto subviews = superview->subviews();
        size_t index = 0;
        for (size_t i = 0; i < subviews.size(); ++i)
            if (subviews[i] == view) index = i + 1;
        superview->insertSubviewAtIndex(frame, index);
        vn_autoPinEdgesToEdgesOfViewWithInsets(frame, view, EdgeInsets{-2, -2, 2, 2});
    }
    frame->setHidden(true);
    return frame;
}

// --- VNAccessoryContainerView ---

bool VNAccessoryContainerView::platformPointInside(Point point) const {
    Rect area = bounds();
    Rect grown = RectMake(area.origin.x - touchMargin, area.origin.y - touchMargin, area.size.width + 2 * touchMargin,
                          area.size.height + 2 * touchMargin);
    return grown.containsPoint(point);
}
