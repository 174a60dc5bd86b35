#pragma once
// One letter of the app's section index: a one-character title that can be highlighted (while
// the finger is on it) and that takes part in focus navigation, where moving the focus onto a
// letter scales it up and tells the delegate.

#include "platform/ui/Focus.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>

class VNSectionIndexLabelView;

class VNSectionIndexLabelViewDelegate {
public:
    virtual ~VNSectionIndexLabelViewDelegate() = default;
    virtual void sectionIndexLabelWasFocused(VNSectionIndexLabelView& labelView) = 0;
};

class VNSectionIndexLabelView : public platform::ui::View, public platform::ui::FocusEnvironment {
    VN_CLASS(VNSectionIndexLabelView, View)

    void init() override;
    void commonInit();
    void configureIndexTitleLabel();

    const std::optional<std::string>& indexTitle() const { return indexTitle_; }
    // The same title again does nothing; a title that is not one character is logged and shown.
    void setIndexTitle(const std::optional<std::string>& title);
    std::shared_ptr<platform::ui::Label> indexTitleLabel() const { return indexTitleLabel_; }
    platform::ui::ViewPtr selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(platform::ui::ViewPtr view) { selectedBackgroundView_ = std::move(view); }
    std::shared_ptr<VNSectionIndexLabelViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNSectionIndexLabelViewDelegate>& delegate) { delegate_ = delegate; }

    platform::ui::Size intrinsicContentSize() const override { return {25, 15}; }
    bool canBecomeFocused() const override { return true; }
    // Alpha 1 and dark text while highlighted; dim (alpha 0.4) with light text otherwise.
    void setHighlighted(bool highlighted);
    void didUpdateFocusInContextWithAnimationCoordinator(const platform::ui::FocusUpdateContext& context,
                                                         platform::ui::FocusAnimationCoordinator& coordinator) override;
    void layoutSubviews() override;

private:
    std::optional<std::string> indexTitle_;
    std::shared_ptr<platform::ui::Label> indexTitleLabel_;
    platform::ui::ViewPtr selectedBackgroundView_;
    std::weak_ptr<VNSectionIndexLabelViewDelegate> delegate_;
};
