/*
 * Fills and lays out one row of an option list, and finds the request for its thumbnail.
 * registerNib builds the row's views in code; setOutlets and awakeFromNib hook them up and style
 * them. updateWithViewModel writes the text and flags, and stores the thumbnail's margin and width
 * in two constraint constants. layoutSubviews turns those constants into frames, so a change to
 * them shows after the next layout pass. The thumbnail request comes from a maker shared by all
 * rows and guarded by a mutex, with a built-in fallback.
 */
#include "app/ui-kit/VNListOptionsTableViewCell.h"

#include "app/ui-kit/VNArtworkImageViews.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "kit/model/VNKMetadata.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>
#include <mutex>

using namespace platform::ui;

namespace {
const char* const optionTickGlyph = "\uF753";
const double optionTickWidth = 44;
const double optionTickTrailing = 6;
const double optionTitleSpacing = 10;

std::mutex& makerMutex() {
    static std::mutex m;
    return m;
}

// Built on first use, so it can be set during start-up whatever order static objects are made in.
// Read and write it with makerMutex() held.
VNListOptionsTableViewCell::ThumbImageRequestMaker& thumbMaker() {
    static VNListOptionsTableViewCell::ThumbImageRequestMaker maker;
    return maker;
}
}  // namespace

// Passing an empty function brings back the built-in request made from the item's own thumb.
void VNListOptionsTableViewCell::setThumbImageRequestMaker(ThumbImageRequestMaker maker) {
    std::lock_guard lock(makerMutex());
    thumbMaker() = std::move(maker);
}

std::shared_ptr<VNKImageRequest> VNListOptionsTableViewCell::thumbImageRequestForMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    // The maker is copied under the lock and called after its release: std::mutex is not
    // recursive, so a maker that itself came back to these functions would otherwise deadlock.
    ThumbImageRequestMaker maker;
    {
        std::lock_guard lock(makerMutex());
        maker = thumbMaker();
    }
    if (maker) return maker(metadata);
    if (!metadata || !metadata->thumb) return nullptr;
    return VNKImageRequest::initWithContentSourcePath(metadata->contentSource(), *metadata->thumb);
}

void VNListOptionsTableViewCell::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    // Thumbnail, title, then the tick at the trailing edge.
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto cell = std::make_shared<VNListOptionsTableViewCell>();
        cell->init();
        cell->setFrame(RectMake(0, 0, 320, 44));
        auto content = cell->contentView();
        auto image = View::createWithFrame<VNVornImageView>(RectMake(15, 4, 36, 36));
        auto title = View::createWithFrame<Label>(RectMake(61, 0, 200, 44));
        auto tick = View::createWithFrame<VNSymbolsLabel>(RectMake(270, 0, 44, 44));
        content->addSubview(image);
        content->addSubview(title);
        content->addSubview(tick);
        auto leading = LayoutConstraint::constraintWithItem(image, LayoutAttribute::Leading, LayoutRelation::Equal, content,
                                                            LayoutAttribute::Leading, 1, 15);
        auto width = LayoutConstraint::constraintWithItem(image, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                          LayoutAttribute::NotAnAttribute, 1, 36);
        leading->setActive(true);
        width->setActive(true);
        cell->setOutlets(title, tick, image, leading, width);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
}

void VNListOptionsTableViewCell::setOutlets(const std::shared_ptr<Label>& title, const std::shared_ptr<VNSymbolsLabel>& tick,
                                            const std::shared_ptr<ImageView>& image, const std::shared_ptr<LayoutConstraint>& leading,
                                            const std::shared_ptr<LayoutConstraint>& width) {
    titleLabel_ = title;
    tickLabel_ = tick;
    cellImageView_ = image;
    leading_ = leading;
    width_ = width;
}

void VNListOptionsTableViewCell::awakeFromNib() {
    VNVornTableViewCell::awakeFromNib();
    canBeSelected = true;
    // setOutlets must have run by now. The margin is read before updateWithViewModel can set it to
    // 0; with the nib above it is 15.
    if (auto leading = cellImageViewLeadingConstraint()) thumbnailLeading_ = leading->constant;
    if (auto title = titleLabel()) {
        title->setFont(VNFontRegularSmall());
        title->setTextColor(VNColorTextBody());
    }
    if (auto tick = tickLabel()) {
        tick->setText(std::string(optionTickGlyph));
        tick->setTextColor(VNColorAccent());
        tick->setSymbolSize(44);
    }
}

void VNListOptionsTableViewCell::updateWithViewModel(const VNListOptionsTableViewCellViewModel& viewModel) {
    canBeSelected = viewModel.canBeSelected().value_or(true);
    if (auto title = titleLabel()) title->setText(viewModel.title());
    if (auto tick = tickLabel()) tick->setHidden(!viewModel.isTicked());
    contentView()->setNeedsLayout();
    contentView()->layoutIfNeeded();
    auto image = cellImageView();
    // The test is on the optional, not on the pointer in it: an optional holding a null pointer
    // still keeps the thumbnail's room, while the fallback makes no request for it.
    if (auto metadata = viewModel.metadata()) {
        // The width copies the image's height, which keeps the thumbnail square: a 44-point row
        // gives it 44 - 8 = 36 points, so it becomes 36 wide.
        if (auto width = cellImageViewWidthConstraint()) width->constant = image ? image->frame().size.height : 0;
        // A row reused from an option without a thumbnail gets the thumbnail's margin back.
        if (auto leading = cellImageViewLeadingConstraint()) leading->constant = thumbnailLeading_;
        loadImageForMetadata(*metadata);
        setNeedsLayout();
        return;
    }
    // Without an item the thumbnail takes neither margin nor width, and layoutSubviews starts the
    // title at 0 + 0 + 10 = 10.
    if (auto width = cellImageViewWidthConstraint()) width->constant = 0;
    if (auto leading = cellImageViewLeadingConstraint()) leading->constant = 0;
    setNeedsLayout();
}

void VNListOptionsTableViewCell::layoutSubviews() {
    VNVornTableViewCell::layoutSubviews();
    // The nib's constraints, applied (nothing solves them here).
    Size size = contentView()->bounds().size;
    auto leading = cellImageViewLeadingConstraint();
    auto width = cellImageViewWidthConstraint();
    // For a 320-point row with margin 15 and width 36, the tick starts at 320 - 6 - 44 = 270 and
    // the title at 15 + 36 + 10 = 61, which leaves the title 209 points. The max calls keep a very
    // narrow or flat row from getting a negative thumbnail height, tick position or title width.
    double imageX = leading ? leading->constant : 0;
    double imageWidth = width ? width->constant : 0;
    if (auto image = cellImageView()) image->setFrame(RectMake(imageX, 4, imageWidth, std::max(size.height - 8, 0.0)));
    double tickX = std::max(size.width - optionTickTrailing - optionTickWidth, 0.0);
    if (auto tick = tickLabel()) tick->setFrame(RectMake(tickX, 0, optionTickWidth, size.height));
    double titleX = imageX + imageWidth + optionTitleSpacing;
    if (auto title = titleLabel()) title->setFrame(RectMake(titleX, 0, std::max(tickX - titleX, 0.0), size.height));
}

void VNListOptionsTableViewCell::loadImageForMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    auto image = cellImageView();
    if (!image) return;
    setImageWithRequest(image, thumbImageRequestForMetadata(metadata));
}

void VNListOptionsTableViewCell::updateBackgroundColors() {
    if (canBeSelected) VNVornTableViewCell::updateBackgroundColors();
}

ColorPtr VNListOptionsTableViewCell::bgColor() const { return VNColorBackground(); }
ColorPtr VNListOptionsTableViewCell::highlightedBgColor() const { return VNColorBackgroundHighlighted(); }
