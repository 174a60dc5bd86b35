/*
 * Draws one index letter in a centred label that fills the view, and shows its state through
 * alpha, text colour and scale. init builds the label, so the title and highlight setters need
 * init to have run first. A focus change reports a label-to-label move to the delegate at once and
 * leaves the visual change to a coordinated animation.
 */
#include "app/ui-kit/VNSectionIndexLabelView.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNViewCategories.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using namespace platform::ui;

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" stored as C3 A9 gives 1,
// an "e" followed by a separate combining accent gives 2, and an empty string gives 0.
size_t indexTitleCharacterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

void VNSectionIndexLabelView::init() {
    View::init();
    commonInit();
}

void VNSectionIndexLabelView::commonInit() {
    indexTitleLabel_ = vn::make<Label>();
    addSubview(indexTitleLabel_);
    vn_pinToSuperview(indexTitleLabel_);
    setBackgroundColor(Color::clearColor());
    configureIndexTitleLabel();
}

void VNSectionIndexLabelView::configureIndexTitleLabel() {
    vn_applyStyle(*indexTitleLabel_, 13);
    indexTitleLabel_->setAdjustsFontSizeToFitWidth(true);
    indexTitleLabel_->setMinimumScaleFactor(0.1);
    indexTitleLabel_->setBackgroundColor(Color::clearColor());
    indexTitleLabel_->setTextAlignment(TextAlignment::Center);
}

void VNSectionIndexLabelView::setIndexTitle(const std::optional<std::string>& title) {
    if (title == indexTitle_) return;
    // The null test comes first, so a missing title is logged without being dereferenced.
    if (!title || indexTitleCharacterCount(*title) != 1) {
        VN_LOG_WARNING("Section index label title '" + title.value_or("(null)") + "' isn't one character.");
    }
    indexTitle_ = title;
    indexTitleLabel_->setText(title);
}

void VNSectionIndexLabelView::setHighlighted(bool highlighted) {
    setAlpha(highlighted ? 1.0 : 0.4);
    indexTitleLabel_->setTextColor(highlighted ? VNColorBackground() : VNColorTextPrimary());
    if (selectedBackgroundView_) selectedBackgroundView_->setAlpha(highlighted ? 1 : 0);
}

void VNSectionIndexLabelView::didUpdateFocusInContextWithAnimationCoordinator(const FocusUpdateContext& context,
                                                                              FocusAnimationCoordinator& coordinator) {
    auto next = context.nextFocusedView();
    auto previous = context.previouslyFocusedView();
    bool isNext = next.get() == this;
    bool wasPrevious = previous.get() == this;
    // Only a move from another label is reported. Focus entering from outside the index is not,
    // and a null previous view casts to null and counts as outside.
    if (isNext && std::dynamic_pointer_cast<VNSectionIndexLabelView>(previous)) {
        if (auto delegate = this->delegate()) delegate->sectionIndexLabelWasFocused(*this);
    }
    if (!isNext && !wasPrevious) return;
    bool nextIsLabel = std::dynamic_pointer_cast<VNSectionIndexLabelView>(next) != nullptr;
    // The block captures two flags and a weak pointer, so it needs no focus context when it runs
    // and does not keep a dropped label alive.
    std::weak_ptr<VNSectionIndexLabelView> weak = vn::weakSelf(this);
    coordinator.addCoordinatedAnimationsCompletion(
        [weak, isNext, nextIsLabel] {
            auto self = weak.lock();
            if (!self) return;
            if (isNext) {
                self->setHighlighted(true);
                self->setTransform(AffineTransform::makeScale(1.5, 1.5));
                return;
            }
            // Leaving the index altogether keeps the last letter highlighted, only shrunk back.
            if (nextIsLabel) self->setHighlighted(false);
            self->setTransform(AffineTransform::makeScale(1, 1));
        },
        nullptr);
}

void VNSectionIndexLabelView::layoutSubviews() {
    View::layoutSubviews();
    indexTitleLabel_->setFrame(bounds());
}
