#pragma once
// The base of table screens that are not platform table controllers (settings, option lists,
// sort and filter, sync lists, the metadata list): a dark table without separators, made when
// the screen's nib brings none, whose content moves out of the keyboard's way while the screen
// is visible. And the section headers and footers those screens use: a centred multi-line text,
// a title with a descriptive text below it, and a two-line title and subtitle.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class VNVornTableViewController : public platform::ui::ViewController {
    VN_CLASS(VNVornTableViewController, ViewController)

    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }
    // The nib's outlet.
    void setTableView(const std::shared_ptr<platform::ui::TableView>& tableView) { tableView_ = tableView; }
    bool shouldAdjustContentOffsetForKeyboard() const { return shouldAdjustContentOffset_; }
    void setShouldAdjustContentOffsetForKeyboard(bool adjust) { shouldAdjustContentOffset_ = adjust; }
    // While the keyboard's height is added to the bottom inset; kept across disappearing.
    bool adjustedInsetsForKeyboard() const { return adjustedInsets_; }
    bool isObservingKeyboard() const { return keyboardWillShowObserver_.isValid(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void startObservingKeyboard();
    void stopObservingKeyboard();

private:
    void adjustForKeyboard(const std::shared_ptr<platform::ui::TableView>& table, const platform::foundation::Notification& notification,
                           bool showing);

    std::weak_ptr<platform::ui::TableView> tableView_;
    // A table made here lives with the screen's view; the outlet stays weak.
    bool shouldAdjustContentOffset_ = false;
    bool adjustedInsets_ = false;
    double keyboardInsetAdded_ = 0;
    platform::foundation::NotificationToken keyboardWillShowObserver_;
    platform::foundation::NotificationToken keyboardWillHideObserver_;
};

// Built in code: the text inset 20 points from the top and bottom and 40 from the sides.
class VNTableViewHeaderFooterTextView : public platform::ui::TableViewHeaderFooterView {
    VN_CLASS(VNTableViewHeaderFooterTextView, TableViewHeaderFooterView)

    static constexpr double verticalInset = 20;
    static constexpr double horizontalInset = 40;

    void init() override;
    std::shared_ptr<platform::ui::Label> txtLabel() const { return txtLabel_; }
    void updateWithText(const std::optional<std::string>& text);
    void layoutSubviews() override;
    // The label style; subclasses answer their own.
    virtual int64_t styleForLabel() const { return 5; }
    std::shared_ptr<platform::ui::Label> defaultLabel() const;
    // What the label needs for the table's width less the side insets, plus the top and bottom.
    double heightForViewWithTextTableWidth(const std::optional<std::string>& text, double tableWidth) const;

private:
    std::shared_ptr<platform::ui::Label> txtLabel_;
};

// Loaded from the nib named after the class (registerNib adds it once).
class VNTableViewDescriptiveHeaderFooterView : public platform::ui::TableViewHeaderFooterView {
    VN_CLASS(VNTableViewDescriptiveHeaderFooterView, TableViewHeaderFooterView)

    static constexpr double interLabelSpacing = 14;
    static void registerNib();

    std::shared_ptr<platform::ui::Label> titleLabel;
    std::shared_ptr<platform::ui::Label> descriptiveTextLabel;
    std::shared_ptr<platform::ui::LayoutConstraint> topSpacingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> interLabelSpacingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> titleLeadingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> titleTrailingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> descriptiveTextLeadingConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> descriptiveTextTrailingConstraint;

    void awakeFromNib() override;
    std::optional<std::string> title() const;
    void setTitle(const std::optional<std::string>& title);
    // A formatted title (its characters are the title's text).
    std::optional<platform::ui::AttributedString> attributedTitle() const;
    void setAttributedTitle(const std::optional<platform::ui::AttributedString>& title);
    platform::ui::ColorPtr titleColor() const;
    void setTitleColor(const platform::ui::ColorPtr& color);
    std::optional<std::string> descriptiveText() const;
    void setDescriptiveText(const std::optional<std::string>& text);
    double horizontalPadding() const;
    void setHorizontalPadding(double padding);
    double verticalPadding() const;
    void setVerticalPadding(double padding);
    bool needsSpacingBetweenLabels() const;
    void updateSpacingConstraints();
    double desiredHeightForTableView(const platform::ui::TableView& tableView) const;
    // The labels inside the paddings, the text under the title, each as tall as it measures.
    void layoutSubviews() override;
};

// Loaded from the nib named after the class.
class VNTableViewTwoLinesHeaderFooterView : public platform::ui::TableViewHeaderFooterView {
    VN_CLASS(VNTableViewTwoLinesHeaderFooterView, TableViewHeaderFooterView)

    static void registerNib();
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
    std::shared_ptr<platform::ui::Label> subtitleLabel() const { return subtitleLabel_.lock(); }
    void setOutlets(const std::shared_ptr<platform::ui::Label>& title, const std::shared_ptr<platform::ui::Label>& subtitle);

    void awakeFromNib() override;
    void updateWithTitleSubtitle(const std::optional<std::string>& title, const std::optional<std::string>& subtitle);
    platform::ui::Size intrinsicContentSize() const override { return {-1, -1}; }
    // For measuring only.
    static std::shared_ptr<platform::ui::Label> defaultLabel();
    // Both lines in the measuring label's font within the width less 40, 10 between them, 40 more.
    static double heightForViewWithTitleSubtitleTableWidth(const std::optional<std::string>& title,
                                                           const std::optional<std::string>& subtitle, double tableWidth);

private:
    std::weak_ptr<platform::ui::Label> titleLabel_;
    std::weak_ptr<platform::ui::Label> subtitleLabel_;
};
