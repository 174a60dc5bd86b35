#pragma once
// The row of the option-list screen (pick a playlist, a library, a sync target, ...): a title, a
// tick when the option is the chosen one, and for options that are media items a square
// thumbnail at the leading edge.

#include "app/ui-kit/VNSwipeTableViewCell.h"
#include "kit/images/VNKImageRequest.h"
#include "platform/ui/ImageView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKMetadata;
class VNSymbolsLabel;

// What a row shows. canBeSelected and metadata are optional: none means the model does not
// answer them (a selectable option that is no media item).
class VNListOptionsTableViewCellViewModel {
public:
    virtual ~VNListOptionsTableViewCellViewModel() = default;
    virtual std::optional<std::string> title() const = 0;
    virtual bool isTicked() const = 0;
    virtual std::optional<bool> canBeSelected() const { return std::nullopt; }
    virtual std::optional<std::shared_ptr<VNKMetadata>> metadata() const { return std::nullopt; }
};

// Loaded from the nib named after the class (registerNib adds it once).
class VNListOptionsTableViewCell : public VNVornTableViewCell {
    VN_CLASS(VNListOptionsTableViewCell, VNVornTableViewCell)

    static void registerNib();
    // The item's thumbnail request, as the item cells' view models make it. Until the cell view
    // models of the browse screens take this over, the item's own thumb on its content source.
    using ThumbImageRequestMaker = std::function<std::shared_ptr<VNKImageRequest>(const std::shared_ptr<VNKMetadata>& metadata)>;
    static void setThumbImageRequestMaker(ThumbImageRequestMaker maker);
    static std::shared_ptr<VNKImageRequest> thumbImageRequestForMetadata(const std::shared_ptr<VNKMetadata>& metadata);

    bool canBeSelected = true;
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
    std::shared_ptr<VNSymbolsLabel> tickLabel() const { return tickLabel_.lock(); }
    std::shared_ptr<platform::ui::ImageView> cellImageView() const { return cellImageView_.lock(); }
    std::shared_ptr<platform::ui::LayoutConstraint> cellImageViewLeadingConstraint() const { return leading_.lock(); }
    std::shared_ptr<platform::ui::LayoutConstraint> cellImageViewWidthConstraint() const { return width_.lock(); }
    void setOutlets(const std::shared_ptr<platform::ui::Label>& title, const std::shared_ptr<VNSymbolsLabel>& tick,
                    const std::shared_ptr<platform::ui::ImageView>& image, const std::shared_ptr<platform::ui::LayoutConstraint>& leading,
                    const std::shared_ptr<platform::ui::LayoutConstraint>& width);

    void awakeFromNib() override;
    void updateWithViewModel(const VNListOptionsTableViewCellViewModel& viewModel);
    void loadImageForMetadata(const std::shared_ptr<VNKMetadata>& metadata);
    // An unselectable row never shows the highlight.
    void updateBackgroundColors() override;
    platform::ui::ColorPtr bgColor() const override;
    platform::ui::ColorPtr highlightedBgColor() const override;
    // Thumbnail at its leading margin and width, the title after it, the tick at the trailing edge.
    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::Label> titleLabel_;
    std::weak_ptr<VNSymbolsLabel> tickLabel_;
    std::weak_ptr<platform::ui::ImageView> cellImageView_;
    std::weak_ptr<platform::ui::LayoutConstraint> leading_;
    std::weak_ptr<platform::ui::LayoutConstraint> width_;
    // The thumbnail's margin as the nib gives it, for a reused row that shows one again.
    double thumbnailLeading_ = 0;
};
