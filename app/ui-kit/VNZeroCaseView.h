#pragma once
// What a screen lays over its content while it has nothing to show: the empty state (a message,
// an optional hint box with an accent caption, an optional logo and tap action, with canned
// texts for the common cases) and the busy state (a spinner and a detail text over a
// translucent dark layer). Both are nib views. Main thread only.

#include "app/ui-kit/VNNibView.h"
#include "app/ui-kit/VNProgressViews.h"
#include "kit/images/VNKImage.h"
#include "platform/ui/ImageView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNZeroCaseView : public VNNibView {
    VN_CLASS(VNZeroCaseView, VNNibView)

    void awakeFromNib() override;

    // Outlets the nib sets (held weakly).
    std::weak_ptr<platform::ui::Label> zeroCaseLabel;
    std::weak_ptr<platform::ui::View> hintContainer;
    std::weak_ptr<platform::ui::Label> hintTitleLabel;
    std::weak_ptr<platform::ui::Label> hintLabel;
    std::weak_ptr<platform::ui::LayoutConstraint> hintTopConstraint;
    std::weak_ptr<platform::ui::ImageView> logoImageView;

    std::optional<std::string> zeroCaseText() const;
    void setZeroCaseText(const std::optional<std::string>& text);
    std::optional<std::string> hintText() const;
    // Shows the hint box for a non-empty text and hides it for an empty one.
    void setHintText(const std::optional<std::string>& text);
    platform::runtime::ObjectPtr logoImage() const;
    void setLogoImage(const platform::runtime::ObjectPtr& image);
    std::function<void()> tapHandler;

    // The hint box 30 points under the message, or hidden with no gap.
    void showHintView();
    void hideHintView();

    // A new view over the whole of `view`.
    static std::shared_ptr<VNZeroCaseView> showOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showFriendsZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showChannelsZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showSortsZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showFiltersZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showFilterResultsZeroCaseOnViewWithFilterTitle(const platform::ui::ViewPtr& view,
                                                                                          const std::string& filterTitle);
    static std::shared_ptr<VNZeroCaseView> showSyncNoItemsZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showSyncNotSignedInZeroCaseOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNZeroCaseView> showSyncWrongUserZeroCaseOnView(const platform::ui::ViewPtr& view);

    void layoutSubviews() override;
};

class VNTranslucentLoadingView : public VNNibView {
    VN_CLASS(VNTranslucentLoadingView, VNNibView)

    void awakeFromNib() override;

    std::weak_ptr<platform::ui::View> transluscentView;
    std::weak_ptr<platform::ui::Label> detailedTextLabel;
    std::weak_ptr<VNVornActivityIndicatorView> activityIndicator;

    const std::optional<std::string>& detailText() const { return detailText_; }
    void setDetailText(const std::optional<std::string>& text);
    // The dark layer covers the view, the spinner in its middle and the text under it.
    void layoutSubviews() override;

private:
    std::optional<std::string> detailText_;
};

// The two nibs (registered once; made views register them before their first load).
void VNRegisterZeroCaseViewNibs();
