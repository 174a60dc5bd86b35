#pragma once
// The app's page indicator: a row of small round dots, one per page, the current one in the
// accent colour. A plain view laid out with constraints, so dot size and spacing can be chosen
// freely and the control sizes itself from them. It takes no touches.

#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <vector>

class VNVornPageControl : public platform::ui::View {
    VN_CLASS(VNVornPageControl, View)

    void init() override;
    void awakeFromNib() override;
    // Defaults for what an interface file left unset.
    void commonInit();

    uint64_t numberOfPages() const { return numberOfPages_; }
    void setNumberOfPages(uint64_t pages);
    uint64_t currentPage() const { return currentPage_; }
    void setCurrentPage(uint64_t page);
    void selectCurrentPageAnimated(bool animated);
    platform::ui::Size pageSize() const { return pageSize_; }
    void setPageSize(platform::ui::Size size);
    double pageSpacing() const { return pageSpacing_; }
    void setPageSpacing(double spacing);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    // Takes effect at the next rebuild.
    void setHidesForSinglePage(bool hides) { hidesForSinglePage_ = hides; }
    platform::ui::ColorPtr currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr pageIndicatorTintColor() const { return pageTint_; }
    void setPageIndicatorTintColor(platform::ui::ColorPtr color);

    const std::vector<platform::ui::ViewPtr>& views() const { return views_; }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& widthConstraints() const { return widthConstraints_; }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& heightConstraints() const { return heightConstraints_; }
    const std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>& spacingConstraints() const { return spacingConstraints_; }

    platform::ui::Size intrinsicContentSize() const override;
    void setNeedsUpdateConstraints() { needsUpdateConstraints_ = true; }
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void updateConstraints();
    void layoutSubviews() override;
    // How often the dots were made afresh.
    uint64_t rebuildCount() const { return rebuilds_; }

private:
    void updateViews();
    void removeAllViews();
    void createView();
    void updateSelection();

    uint64_t numberOfPages_ = 0;
    uint64_t currentPage_ = 0;
    platform::ui::Size pageSize_;
    double pageSpacing_ = 0;
    bool hidesForSinglePage_ = true;
    platform::ui::ColorPtr currentTint_;
    platform::ui::ColorPtr pageTint_;
    std::vector<platform::ui::ViewPtr> views_;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> widthConstraints_;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> heightConstraints_;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> spacingConstraints_;
    bool needsUpdateConstraints_ = false;
    uint64_t rebuilds_ = 0;
};
