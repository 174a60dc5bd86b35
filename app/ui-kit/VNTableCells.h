#pragma once
// Small pieces that list and grid screens put in their tables and collections: the loading row
// with its spinner, the row holding one text field, the plain section header or footer of
// settings-style tables, the base of collection cells with a highlight overlay and a
// multi-selection flag, the two-ring selection frame laid just outside another view, and a
// container whose touch area reaches 10 points past its edges.

#include "app/ui-kit/VNSwipeTableViewCell.h"
#include "app/ui-kit/VNVornTextField.h"
#include "platform/ui/ScrollView.h"

#include <memory>
#include <optional>
#include <string>

class VNVornActivityIndicatorView;
class VNVornHighlightView;

// Loaded from the nib named after the class (registerNib adds it once).
class VNVornLoadingTableViewCell : public VNVornTableViewCell {
    VN_CLASS(VNVornLoadingTableViewCell, VNVornTableViewCell)

    static void registerNib();
    static double loadingIndicatorWidthForStyle(int64_t style) { return style == 0 ? 44 : 20; }

    std::shared_ptr<VNVornActivityIndicatorView> loadingIndicator() const { return loadingIndicator_.lock(); }
    std::shared_ptr<platform::ui::LayoutConstraint> loadingIndicatorWidthConstraint() const { return widthConstraint_.lock(); }
    void setOutlets(const std::shared_ptr<VNVornActivityIndicatorView>& indicator,
                    const std::shared_ptr<platform::ui::LayoutConstraint>& widthConstraint);

    void awakeFromNib() override;
    // The row never shows a highlight: both colours are the screen's background.
    platform::ui::ColorPtr bgColor() const override;
    platform::ui::ColorPtr highlightedBgColor() const override;
    void updateBackgroundColors() override;
    void startAnimating();
    void stopAnimating();
    void prepareForReuse() override;
    // 0 regular, any other value small; the same value again changes nothing.
    int64_t style() const { return style_; }
    void setStyle(int64_t style);
    // The spinner fills the width of its area at the leading edge, centred on the row.
    void layoutSubviews() override;

private:
    std::weak_ptr<VNVornActivityIndicatorView> loadingIndicator_;
    std::weak_ptr<platform::ui::LayoutConstraint> widthConstraint_;
    int64_t style_ = 0;
};

class VNEditableTextFieldTableViewCell;

class VNEditableTextFieldTableViewCellDelegate {
public:
    virtual ~VNEditableTextFieldTableViewCellDelegate() = default;
    virtual void editableCellTextValueDidChange(VNEditableTextFieldTableViewCell&, const std::optional<std::string>&) {}
    virtual void editableCellDidTapReturnKey(VNEditableTextFieldTableViewCell&) {}
};

// Loaded from the nib named after the class.
class VNEditableTextFieldTableViewCell : public VNVornTableViewCell, public VNVornTextFieldDelegateProtocol {
    VN_CLASS(VNEditableTextFieldTableViewCell, VNVornTableViewCell)

    static void registerNib();
    std::shared_ptr<VNEditableTextFieldTableViewCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNEditableTextFieldTableViewCellDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<VNVornTextField> editableTextField() const { return textField_.lock(); }
    void setEditableTextField(const std::shared_ptr<VNVornTextField>& field) { textField_ = field; }

    void awakeFromNib() override;
    void updateWithPlaceholderTextAutofillText(const std::optional<std::string>& placeholder, const std::optional<std::string>& autofill);
    // The cell answers for its field (the platform's calls are not virtual, so these stand in).
    bool becomeFirstResponder();
    bool resignFirstResponder();
    platform::ui::ColorPtr bgColor() const override;
    platform::ui::ColorPtr highlightedBgColor() const override;

    void textFieldTextValueDidChange(VNVornTextField&, const std::optional<std::string>& text) override;
    void textFieldDidTapReturnKey(VNVornTextField&) override;

private:
    std::weak_ptr<VNEditableTextFieldTableViewCellDelegate> delegate_;
    std::weak_ptr<VNVornTextField> textField_;
};

// Loaded from the nib named after the class; 36 points high unless the nib says otherwise.
class VNTableViewBasicHeaderFooterView : public platform::ui::TableViewHeaderFooterView {
    VN_CLASS(VNTableViewBasicHeaderFooterView, TableViewHeaderFooterView)

    static void registerNib();
    double desiredHeight = 0;
    std::shared_ptr<platform::ui::Label> headerLabel;

    void awakeFromNib() override;
    std::optional<std::string> text() const;
    void setText(const std::optional<std::string>& text);
    platform::ui::ColorPtr textColor() const;
    void setTextColor(const platform::ui::ColorPtr& color);
    platform::ui::FontPtr font() const;
    void setFont(const platform::ui::FontPtr& font);
    // Through the background view.
    platform::ui::ColorPtr headerBackgroundColor() const;
    void setHeaderBackgroundColor(const platform::ui::ColorPtr& color);

    platform::ui::Size intrinsicContentSize() const override { return {-1, desiredHeight}; }
    platform::ui::Size sizeThatFits(platform::ui::Size size) const override { return {size.width, desiredHeight}; }
};

class VNVornCollectionViewCell : public platform::ui::CollectionViewCell {
    VN_CLASS(VNVornCollectionViewCell, CollectionViewCell)

    void init() override;
    void awakeFromNib() override;
    std::shared_ptr<VNVornHighlightView> highlightView() const { return highlightView_; }
    // The view the highlight covers; none: the cell has no highlight.
    virtual platform::ui::ViewPtr viewToHighlight() const { return nullptr; }
    void configureHighlightViewIfNeeded();
    void layoutSubviews() override;
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override { setSelectedAnimated(selected, true); }
    // Only a change reaches the platform.
    void setSelectedAnimated(bool selected, bool animated);
    bool isInSelectionMode() const { return inSelectionMode_; }
    void setInSelectionMode(bool inSelectionMode) { setInSelectionModeAnimated(inSelectionMode, false); }
    // Stores the flag; subclasses show their selection marks.
    virtual void setInSelectionModeAnimated(bool inSelectionMode, bool animated);
    void prepareForReuse() override;

private:
    std::shared_ptr<VNVornHighlightView> highlightView_;
    bool inSelectionMode_ = false;
};

// Two rings, an amber one of 2 points around a grey one of 1 point, drawn 2 points outside the
// view they frame.
class VNVornSelectView : public platform::ui::View {
    VN_CLASS(VNVornSelectView, View)

    void init() override;
    // Placed in the view's superview just above it; hidden. A view without a superview is
    // logged and gets a frame that is placed nowhere.
    static std::shared_ptr<VNVornSelectView> selectViewForView(const platform::ui::ViewPtr& view);
    void layoutSubviews() override;

private:
    platform::ui::ViewPtr outerRing_;
    platform::ui::ViewPtr innerRing_;
};

class VNAccessoryContainerView : public platform::ui::View {
    VN_CLASS(VNAccessoryContainerView, View)
    static constexpr double touchMargin = 10;
    bool platformPointInside(platform::ui::Point point) const override;
};
