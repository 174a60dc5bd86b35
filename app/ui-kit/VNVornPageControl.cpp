/*
 * Draws a row of round dots, one per page, with the current page in its own tint. A new page count
 * rebuilds the dots and then colours them; a new current page only recolours them, inside a short
 * animation; a new size or spacing keeps the dots and requests fresh constraints and layout. The
 * dots are stored left to right, so a dot's index is its page number, counted from zero.
 */
#include "app/ui-kit/VNVornPageControl.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "platform/runtime/Idioms.h"

#include <unordered_set>

using namespace platform::ui;

void VNVornPageControl::init() {
    View::init();
    commonInit();
}

void VNVornPageControl::awakeFromNib() {
    View::awakeFromNib();
    commonInit();
}

void VNVornPageControl::commonInit() {
    // A size or spacing that is already set survives, while the tints and the single-page rule are
    // overwritten on each call.
    if (pageSize_ == Size{}) pageSize_ = Size{7, 7};
    if (pageSpacing_ == 0) pageSpacing_ = 9;
    hidesForSinglePage_ = true;
    currentTint_ = VNColorAccent();
    pageTint_ = VNColorTextSecondary();
    setBackgroundColor(Color::clearColor());
}

void VNVornPageControl::setNumberOfPages(uint64_t pages) {
    if (pages == numberOfPages_) return;
    numberOfPages_ = pages;
    updateViews();
    // Must follow updateViews, which creates each dot in the plain page tint.
    updateSelection();
    invalidateIntrinsicContentSize();
}

void VNVornPageControl::setCurrentPage(uint64_t page) {
    if (page == currentPage_) return;
    currentPage_ = page;
    selectCurrentPageAnimated(true);
}

void VNVornPageControl::selectCurrentPageAnimated(bool animated) {
    std::weak_ptr<VNVornPageControl> weak = vn::weakSelf(this);
    // The weak capture lets the control go away before the block runs. A duration of 0 is passed
    // when no animation is wanted.
    vn_animateWithDurationAnimations(animated ? 0.125 : 0, [weak] {
        if (auto self = weak.lock()) self->updateSelection();
    });
}

void VNVornPageControl::setPageSize(Size size) {
    if (size == pageSize_) return;
    pageSize_ = size;
    setNeedsUpdateConstraints();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void VNVornPageControl::setPageSpacing(double spacing) {
    if (spacing == pageSpacing_) return;
    pageSpacing_ = spacing;
    setNeedsUpdateConstraints();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void VNVornPageControl::setCurrentPageIndicatorTintColor(ColorPtr color) {
    currentTint_ = std::move(color);
    updateSelection();
}

void VNVornPageControl::setPageIndicatorTintColor(ColorPtr color) {
    pageTint_ = std::move(color);
    updateSelection();
}

Size VNVornPageControl::intrinsicContentSize() const {
    double n = double(numberOfPages_);
    double width = pageSize_.width * n;
    // Gaps lie only between dots: 5 pages of width 7 with spacing 9 give 35 + 36 = 71. The test
    // also keeps zero pages at width 0, where n - 1 would subtract a gap.
    if (numberOfPages_ > 1) width += pageSpacing_ * (n - 1);
    return Size{width, pageSize_.height};
}

void VNVornPageControl::updateConstraints() {
    // Changing the constants in place keeps the existing constraints active, so a new size or
    // spacing needs no rebuild.
    for (auto& constraint : widthConstraints_) constraint->constant = pageSize_.width;
    for (auto& constraint : heightConstraints_) constraint->constant = pageSize_.height;
    for (auto& constraint : spacingConstraints_) constraint->constant = pageSpacing_;
    needsUpdateConstraints_ = false;
}

void VNVornPageControl::layoutSubviews() {
    if (needsUpdateConstraints_) updateConstraints();
    View::layoutSubviews();
    // Frames follow the constraints (nothing solves them here): dots left to right, centred.
    double x = 0;
    // With size 7 and spacing 9 the dots start at x = 0, 16, 32; in a control 21 high, y is (21 -
    // 7) / 2 = 7. The centring is vertical only, as the row starts at the left edge.
    for (const auto& dot : views_) {
        dot->setFrame(RectMake(x, (bounds().size.height - pageSize_.height) / 2, pageSize_.width, pageSize_.height));
        x += pageSize_.width + pageSpacing_;
    }
    for (const auto& view : subviews()) view->layer()->cornerRadius = pageSize_.width / 2;
}

void VNVornPageControl::updateViews() {
    // Only a count of exactly one hides the control; zero pages leave it shown but without dots.
    setHidden(hidesForSinglePage_ && numberOfPages_ == 1);
    removeAllViews();
    ++rebuilds_;
    for (uint64_t i = 0; i < numberOfPages_; ++i) createView();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void VNVornPageControl::removeAllViews() {
    // The dots' ties to the control go first, in one pass: taken away one by one, each dot would
    // look through the ties of all the others, and a control of many pages would stall.
    std::unordered_set<const View*> dots;
    for (const auto& dot : views_) dots.insert(dot.get());
    std::vector<std::shared_ptr<LayoutConstraint>> ties;
    // Matching on the first item is enough, because createView makes the dot the first item of
    // each constraint it builds.
    for (const auto& constraint : constraints())
        if (dots.count(constraint->firstItem().get())) ties.push_back(constraint);
    LayoutConstraint::deactivateConstraints(ties);
    for (const auto& dot : views_) dot->removeFromSuperview();
    views_.clear();
    widthConstraints_.clear();
    heightConstraints_.clear();
    spacingConstraints_.clear();
}

void VNVornPageControl::createView() {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto dot = vn::make<View>();
    dot->setContentMode(ViewContentMode::Center);
    dot->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto width = LayoutConstraint::constraintWithItem(dot, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                      LayoutAttribute::NotAnAttribute, 1, pageSize_.width);
    auto height = LayoutConstraint::constraintWithItem(dot, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                                       LayoutAttribute::NotAnAttribute, 1, pageSize_.height);
    widthConstraints_.push_back(width);
    heightConstraints_.push_back(height);
    dot->layer()->cornerRadius = pageSize_.width / 2;
    dot->setBackgroundColor(pageTint_);
    // The dot must be in the control before its position constraints are activated, since they tie
    // it to the control or to a neighbouring dot.
    addSubview(dot);
    width->setActive(true);
    height->setActive(true);
    LayoutConstraint::constraintWithItem(dot, LayoutAttribute::CenterY, LayoutRelation::Equal, self, LayoutAttribute::CenterY, 1, 0)
        ->setActive(true);
    // The first dot is pinned to the control's left edge and each later one to the dot before it,
    // so n dots have n - 1 spacing constraints.
    if (!views_.empty()) {
        auto spacing = LayoutConstraint::constraintWithItem(dot, LayoutAttribute::Left, LayoutRelation::Equal, views_.back(),
                                                            LayoutAttribute::Right, 1, pageSpacing_);
        spacing->setActive(true);
        spacingConstraints_.push_back(spacing);
    } else {
        LayoutConstraint::constraintWithItem(dot, LayoutAttribute::Left, LayoutRelation::Equal, self, LayoutAttribute::Left, 1, 0)
            ->setActive(true);
    }
    // Added last, so that views_.back() above still means the previous dot.
    views_.push_back(dot);
}

void VNVornPageControl::updateSelection() {
    // A current page past the last dot matches no index, and all dots then keep the plain tint.
    for (size_t i = 0; i < views_.size(); ++i) views_[i]->setBackgroundColor(i == currentPage_ ? currentTint_ : pageTint_);
}
