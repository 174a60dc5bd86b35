#pragma once
// The announcements screen: every announcement in the manager's order, newest list on every
// update. A row that comes on screen is marked read, so reading the list is what clears the
// counter; a tap on a row with a link opens it.

#include "app/services/VNAnnouncementsViewModel.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <memory>

class VNAnnouncementTableViewCell : public platform::ui::TableViewCell {
    VN_CLASS(VNAnnouncementTableViewCell, TableViewCell)

    // The cell's layout, as its nib makes it; registered once, before the first table asks.
    static void registerNib();

    std::shared_ptr<platform::ui::ImageView> unreadBadgeImageView;
    platform::ui::ViewPtr actualContentView;
    std::shared_ptr<platform::ui::ImageView> iconImageView;
    std::shared_ptr<platform::ui::LayoutConstraint> iconImageViewWidthConstraint;
    std::shared_ptr<platform::ui::Label> titleLabel;
    std::shared_ptr<platform::ui::LayoutConstraint> titleLabelLeadingConstraint;
    std::shared_ptr<platform::ui::Label> subtitleLabel;
    std::shared_ptr<platform::ui::Label> detailLabel;
    std::shared_ptr<platform::ui::Label> moreInfoLabel;
    std::shared_ptr<platform::ui::LayoutConstraint> moreInfoLabelTopConstraint;

    void awakeFromNib() override;
    void configureWithViewModel(const std::shared_ptr<VNAnnouncementViewModel>& viewModel);
    const std::shared_ptr<VNAnnouncementViewModel>& viewModel() const { return viewModel_; }
    // What a tap on the content view does.
    void contentTapped();

private:
    std::shared_ptr<VNAnnouncementViewModel> viewModel_;
    double iconWidth_ = 0;
    double titleLeading_ = 0;
    double moreInfoTop_ = 0;
};

class VNAnnouncementsDataSource : public platform::ui::TableViewDataSource {
public:
    explicit VNAnnouncementsDataSource(std::shared_ptr<VNAnnouncementsViewModel> viewModel) : viewModel_(std::move(viewModel)) {}
    void configureWithTableView(const std::shared_ptr<platform::ui::TableView>& tableView);
    const std::shared_ptr<VNAnnouncementsViewModel>& viewModel() const { return viewModel_; }

    int64_t tableViewNumberOfRowsInSection(platform::ui::TableView&, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                                                const platform::ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<VNAnnouncementsViewModel> viewModel_;
    std::weak_ptr<platform::ui::TableView> tableView_;
};

class VNAnnouncementsViewController : public platform::ui::ViewController, public VNViewModelDelegate {
    VN_CLASS(VNAnnouncementsViewController, ViewController)

    explicit VNAnnouncementsViewController(std::shared_ptr<VNAnnouncementsViewModel> viewModel);
    // Make it with vn::make: becomes the list's delegate.
    void init() override;

    const std::shared_ptr<VNAnnouncementsViewModel>& viewModel() const { return viewModel_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<VNAnnouncementsDataSource>& dataSource() const { return dataSource_; }

    void viewDidLoad() override;
    void viewModelDidUpdate(VNViewModel&) override;

private:
    std::shared_ptr<VNAnnouncementsViewModel> viewModel_;
    std::shared_ptr<VNAnnouncementsDataSource> dataSource_;
    std::shared_ptr<platform::ui::TableView> tableView_;
};
