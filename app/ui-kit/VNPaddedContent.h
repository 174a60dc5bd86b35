#pragma once
// Small pieces detail and list screens build their layouts from: a container whose own area lets
// touches through to what lies below, an interface-file object that sets the side margins and the
// maximum content width of detail screens, and a table footer with a row or column of buttons.

#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Only its subviews take touches; its own bounds play no part.
class VNPaddedContentView : public platform::ui::View {
    VN_CLASS(VNPaddedContentView, View)
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point) override;
};

class VNPaddedContentViewConfigurator : public platform::runtime::Object {
    VN_CLASS(VNPaddedContentViewConfigurator, Object)

    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> marginConstraints;
    std::shared_ptr<platform::ui::LayoutConstraint> maxWidthConstraint() const { return maxWidthConstraint_.lock(); }
    void setMaxWidthConstraint(const std::shared_ptr<platform::ui::LayoutConstraint>& constraint) { maxWidthConstraint_ = constraint; }

    void awakeFromNib() { configureConstraints(); }
    // Margins of 10 points and a width of at most 628; missing constraints are logged.
    void configureConstraints();

private:
    std::weak_ptr<platform::ui::LayoutConstraint> maxWidthConstraint_;
};

class VNButtonTableFooterView;

class VNButtonTableFooterViewDelegate {
public:
    virtual ~VNButtonTableFooterViewDelegate() = default;
    virtual void buttonTableFooterButtonWasTappedAtIndex(VNButtonTableFooterView& footer, uint64_t index) = 0;
};

class VNButtonTableFooterView : public platform::ui::TableViewHeaderFooterView {
    VN_CLASS(VNButtonTableFooterView, TableViewHeaderFooterView)

    // Made in code, the footer makes the stack view its interface file would connect.
    void init() override;
    std::shared_ptr<platform::ui::StackView> stackView() const { return stackView_; }
    void setStackView(const std::shared_ptr<platform::ui::StackView>& stackView) { stackView_ = stackView; }
    std::shared_ptr<VNButtonTableFooterViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNButtonTableFooterViewDelegate>& delegate) { delegate_ = delegate; }

    // The dark background again and no buttons.
    void prepareForReuse();
    // Styles 16 (muted text) and 17 (destructive) are the footer's; others are logged and added.
    void addButtonWithTitleStyle(const std::string& title, int64_t style);
    platform::ui::LayoutConstraintAxis buttonAxis() const;
    void setButtonAxis(platform::ui::LayoutConstraintAxis axis);
    uint64_t numberOfButtons() const;
    platform::ui::ViewPtr buttonAtIndex(uint64_t index) const;

    platform::ui::Size intrinsicContentSize() const override;
    platform::ui::Size sizeThatFits(platform::ui::Size size) const override;

private:
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::weak_ptr<VNButtonTableFooterViewDelegate> delegate_;
};
