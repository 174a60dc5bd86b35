#include "app/ui-kit/VNZeroCaseView.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

using namespace platform::ui;

namespace {

bool zeroCaseTextIsEmpty(const std::optional<std::string>& text) { return !text || VNKIsEmpty(platform::foundation::Value(*text)); }

Rect screenRect() {
    auto screen = platform::device::Screen::mainScreen()->bounds();
    return RectMake(0, 0, screen.width, screen.height);
}

std::shared_ptr<VNZeroCaseView> showWithTexts(const ViewPtr& view, const std::string& text, const std::optional<std::string>& hint) {
    auto zeroCase = VNZeroCaseView::showOnView(view);
    if (!zeroCase) return nullptr;
    zeroCase->setZeroCaseText(text);
    if (hint) zeroCase->setHintText(hint);
    return zeroCase;
}

}  // namespace

void VNRegisterZeroCaseViewNibs() {
    if (!NibRegistry::hasNib(VNZeroCaseView::staticClassName())) {
        NibRegistry::registerNib(VNZeroCaseView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
            auto root = std::make_shared<VNZeroCaseView>();
            root->setFrame(screenRect());
            auto logo = View::createWithFrame<ImageView>(Rect{});
            auto message = View::createWithFrame<Label>(Rect{});
            message->setNumberOfLines(0);
            message->setTextAlignment(TextAlignment::Center);
            auto hintBox = View::createWithFrame(Rect{});
            auto hintTitle = View::createWithFrame<Label>(Rect{});
            hintTitle->setTextAlignment(TextAlignment::Center);
            auto hint = View::createWithFrame<Label>(Rect{});
            hint->setNumberOfLines(0);
            hint->setTextAlignment(TextAlignment::Center);
            root->addSubview(logo);
            root->addSubview(message);
            root->addSubview(hintBox);
            hintBox->addSubview(hint);
            hintBox->addSubview(hintTitle);
            auto top = LayoutConstraint::constraintWithItem(hintBox, LayoutAttribute::Top, LayoutRelation::Equal, message,
                                                            LayoutAttribute::Bottom, 1, 30);
            top->setActive(true);
            root->zeroCaseLabel = message;
            root->hintContainer = hintBox;
            root->hintTitleLabel = hintTitle;
            root->hintLabel = hint;
            root->hintTopConstraint = top;
            root->logoImageView = logo;
            return std::vector<platform::runtime::ObjectPtr>{root};
        });
    }
    if (!NibRegistry::hasNib(VNTranslucentLoadingView::staticClassName())) {
        NibRegistry::registerNib(VNTranslucentLoadingView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
            auto root = std::make_shared<VNTranslucentLoadingView>();
            Rect frame = screenRect();
            root->setFrame(frame);
            auto dimming = View::createWithFrame(frame);
            auto spinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(frame.midX() - 15, frame.midY() - 15, 30, 30));
            auto label = View::createWithFrame<Label>(RectMake(20, frame.midY() + 30, frame.size.width - 40, 20));
            label->setTextAlignment(TextAlignment::Center);
            root->addSubview(dimming);
            root->addSubview(spinner);
            root->addSubview(label);
            root->transluscentView = dimming;
            root->activityIndicator = spinner;
            root->detailedTextLabel = label;
            return std::vector<platform::runtime::ObjectPtr>{root};
        });
    }
}

// --- Zero case ---

void VNZeroCaseView::awakeFromNib() {
    VNNibView::awakeFromNib();
    setBackgroundColor(VNColorBackground());
    if (auto caption = hintTitleLabel.lock()) {
        caption->setText(VNUppercaseString(VNLocalizedString("Zero case hint label title", "Hint")));
        caption->setTextColor(VNColorAccent());
        caption->setFont(VNFontRegularXSmall());
    }
    if (auto hint = hintLabel.lock()) {
        hint->setTextColor(VNColorTextSecondary());
        hint->setFont(VNFontRegularMedium());
    }
    if (auto message = zeroCaseLabel.lock()) {
        message->setTextColor(VNColorTextBody());
        message->setFont(VNFontRegularLarge());
    }
    if (auto box = hintContainer.lock()) box->setBackgroundColor(VNColorBackgroundElevated());
    hideHintView();
    std::weak_ptr<VNZeroCaseView> weakSelf = std::static_pointer_cast<VNZeroCaseView>(shared_from_this());
    addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer& recognizer) {
        if (recognizer.state() != GestureRecognizerState::Ended) return;
        auto self = weakSelf.lock();
        if (self && self->tapHandler) self->tapHandler();
    }));
}

std::optional<std::string> VNZeroCaseView::zeroCaseText() const {
    auto label = zeroCaseLabel.lock();
    return label ? label->text() : std::nullopt;
}

void VNZeroCaseView::setZeroCaseText(const std::optional<std::string>& text) {
    if (auto label = zeroCaseLabel.lock()) label->setText(text);
}

std::optional<std::string> VNZeroCaseView::hintText() const {
    auto label = hintLabel.lock();
    return label ? label->text() : std::nullopt;
}

void VNZeroCaseView::setHintText(const std::optional<std::string>& text) {
    if (auto label = hintLabel.lock()) label->setText(text);
    if (zeroCaseTextIsEmpty(text))
        hideHintView();
    else
        showHintView();
}

platform::runtime::ObjectPtr VNZeroCaseView::logoImage() const {
    auto logo = logoImageView.lock();
    return logo ? logo->image() : nullptr;
}

void VNZeroCaseView::setLogoImage(const platform::runtime::ObjectPtr& image) {
    if (auto logo = logoImageView.lock()) logo->setImage(image);
}

void VNZeroCaseView::showHintView() {
    if (auto top = hintTopConstraint.lock()) top->constant = 30;
    if (auto box = hintContainer.lock()) box->setHidden(false);
    setNeedsLayout();
}

void VNZeroCaseView::hideHintView() {
    if (auto top = hintTopConstraint.lock()) top->constant = 0;
    if (auto box = hintContainer.lock()) box->setHidden(true);
    setNeedsLayout();
}

void VNZeroCaseView::layoutSubviews() {
    Rect b = bounds();
    double width = std::max(b.size.width - 40, 0.0);
    double y = b.size.height / 2 - 60;
    if (auto logo = logoImageView.lock()) logo->setFrame(RectMake(b.midX() - 30, std::max(y - 80, 0.0), 60, 60));
    auto message = zeroCaseLabel.lock();
    double messageHeight = 0;
    if (message) {
        messageHeight = message->text() ? vn_heightForFontAvailableWidth(*message->text(), message->font(), width) : 0;
        message->setFrame(RectMake(20, y, width, messageHeight));
    }
    auto box = hintContainer.lock();
    if (!box) return;
    auto top = hintTopConstraint.lock();
    double boxY = y + messageHeight + (top ? top->constant : 0);
    double hintWidth = std::max(width - 20, 0.0);
    // A hint that wraps makes its box taller and pushes the caption down, rather than being cut.
    double hintHeight = 30;
    auto hint = hintLabel.lock();
    if (hint && hint->text()) hintHeight = std::max(hintHeight, vn_heightForFontAvailableWidth(*hint->text(), hint->font(), hintWidth));
    box->setFrame(RectMake(20, boxY, width, hintHeight + 40));
    if (hint) hint->setFrame(RectMake(10, 10, hintWidth, hintHeight));
    if (auto caption = hintTitleLabel.lock()) caption->setFrame(RectMake(10, hintHeight + 15, hintWidth, 15));
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showOnView(const ViewPtr& view) {
    VNRegisterZeroCaseViewNibs();
    auto zeroCase = VNNibView::createWithFrame<VNZeroCaseView>(view ? view->bounds() : Rect{});
    if (!zeroCase || !view) return zeroCase;
    view->addSubview(zeroCase);
    vn_pinToSuperview(zeroCase);
    // Nothing solves the pins here: the size follows the screen's as they would.
    zeroCase->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    return zeroCase;
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showFriendsZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Friend list zero case title", "You haven't added any friends yet"),
                         VNLocalizedString("Friend zero case hint", "Tap here to send a friend request"));
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showChannelsZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Channels zero case title", "Oops, it seems that you don't have any channels yet"),
                         VNLocalizedString("Channels zero case hint", "You can add channels using the Vorn Web App"));
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showSortsZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Sorts zero case title", "No sorts were found"), std::nullopt);
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showFiltersZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Filters zero case title", "No filters were found"), std::nullopt);
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showFilterResultsZeroCaseOnViewWithFilterTitle(const ViewPtr& view,
                                                                                               const std::string& filterTitle) {
    std::string format = VNLocalizedString("Filter results zero case with filter title", "No filters were found for %@");
    // Only the first placeholder is filled; a title holding "%@" is shown as it is.
    auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, filterTitle);
    return showWithTexts(view, format, std::nullopt);
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showSyncNoItemsZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Sync zero case title", "No synced items"),
                         VNLocalizedString("Sync zero case hint", "You can sync an item from its detail screen"));
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showSyncNotSignedInZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(view, VNLocalizedString("Sync not signed in zero case title", "Not signed in"),
                         VNLocalizedString("Sync not signed in zero case hint", "Sign in to your account to access sync information"));
}

std::shared_ptr<VNZeroCaseView> VNZeroCaseView::showSyncWrongUserZeroCaseOnView(const ViewPtr& view) {
    return showWithTexts(
        view, VNLocalizedString("Sync wrong user zero case title", "Another user has synced content"),
        VNLocalizedString("Sync wrong user zero case hint", "That content must be deleted before you can sync with your current account"));
}

// --- Translucent loading view ---

void VNTranslucentLoadingView::awakeFromNib() {
    VNNibView::awakeFromNib();
    if (auto dimming = transluscentView.lock()) {
        dimming->setBackgroundColor(VNColorBackground());
        dimming->setAlpha(double(0.8f));
    }
    if (auto label = detailedTextLabel.lock()) {
        label->setTextColor(VNColorTextBody());
        label->setFont(VNFontRegularMedium());
    }
    if (auto spinner = activityIndicator.lock()) spinner->startAnimating();
}

void VNTranslucentLoadingView::layoutSubviews() {
    VNNibView::layoutSubviews();
    Rect b = bounds();
    if (auto dimming = transluscentView.lock()) dimming->setFrame(RectMake(0, 0, b.size.width, b.size.height));
    Rect spinnerFrame = RectMake(b.midX() - 15, b.midY() - 15, 30, 30);
    if (auto spinner = activityIndicator.lock()) {
        spinnerFrame = RectMake(b.midX() - spinner->frame().size.width / 2, b.midY() - spinner->frame().size.height / 2,
                                spinner->frame().size.width, spinner->frame().size.height);
        spinner->setFrame(spinnerFrame);
    }
    if (auto label = detailedTextLabel.lock())
        label->setFrame(RectMake(20, spinnerFrame.maxY() + 15, std::max(b.size.width - 40, 0.0), label->frame().size.height));
}

void VNTranslucentLoadingView::setDetailText(const std::optional<std::string>& text) {
    detailText_ = text;
    if (auto label = detailedTextLabel.lock()) label->setText(text);
}
