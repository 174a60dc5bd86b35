/*
 * Lists announcements in a table and marks unread ones as read when their rows are built. The
 * controller makes itself the list model's delegate and shares that model with the data source;
 * once its view loads it sets up the table and asks the model to update. An update comes back
 * through viewModelDidUpdate, which reloads the table, and the data source then configures a cell
 * per row. Cells remember their full layout constants, so a reused one can collapse and restore
 * its icon and link.
 */
#include "app/shell/VNAnnouncementsViewController.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NibRegistry.h"

using namespace platform::ui;

namespace {

// The cell's layout constants as its nib sets them; configuring a cell without an image or a
// link collapses them to 0 and restores them from what the cell remembered.
constexpr double kIconWidth = 48;
constexpr double kTitleLeading = 12;
constexpr double kMoreInfoTop = 8;
constexpr double kEstimatedRowHeight = 160;

// Ties one edge to another plus the constant and activates it at once. The constraint is returned
// so the cell can change its constant later.
std::shared_ptr<LayoutConstraint> pin(const ViewPtr& first, LayoutAttribute a, const ViewPtr& second, LayoutAttribute b, double constant) {
    auto constraint = LayoutConstraint::constraintWithItem(first, a, LayoutRelation::Equal, second, b, 1, constant);
    constraint->setActive(true);
    return constraint;
}

VNViewClass cellClass() { return VNViewClass::of<VNAnnouncementTableViewCell>(); }

}  // namespace

// Registers a builder for the cell under its class name. The guard makes repeat calls do nothing,
// as each data source set up with a table calls this.
void VNAnnouncementTableViewCell::registerNib() {
    if (NibRegistry::hasNib(staticClassName())) return;
    NibRegistry::registerNib(staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto cell = std::make_shared<VNAnnouncementTableViewCell>();
        cell->init();
        cell->setFrame({0, 0, 320, kEstimatedRowHeight});
        auto content = cell->contentView();
        cell->unreadBadgeImageView = View::createWithFrame<ImageView>({4, 16, 8, 8});
        cell->actualContentView = View::createWithFrame({16, 4, 296, kEstimatedRowHeight - 8});
        cell->actualContentView->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        cell->iconImageView = View::createWithFrame<ImageView>({8, 8, kIconWidth, kIconWidth});
        // With the icon shown the title starts at 8 + 48 + 12 = 68, which the leading constraint
        // below gives as well.
        cell->titleLabel = View::createWithFrame<Label>({8 + kIconWidth + kTitleLeading, 8, 216, 20});
        cell->subtitleLabel = View::createWithFrame<Label>({8 + kIconWidth + kTitleLeading, 30, 216, 16});
        cell->detailLabel = View::createWithFrame<Label>({8, 64, 280, 48});
        cell->detailLabel->setNumberOfLines(0);
        // The detail label ends at 64 + 48 = 112, so this one starts at 120.
        cell->moreInfoLabel = View::createWithFrame<Label>({8, 112 + kMoreInfoTop, 280, 16});
        content->addSubview(cell->unreadBadgeImageView);
        content->addSubview(cell->actualContentView);
        for (const ViewPtr& view : std::initializer_list<ViewPtr>{cell->iconImageView, cell->titleLabel, cell->subtitleLabel,
                                                                  cell->detailLabel, cell->moreInfoLabel})
            cell->actualContentView->addSubview(view);
        // There is no second item, so the constant is the width itself; 0 collapses the icon.
        cell->iconImageViewWidthConstraint = LayoutConstraint::constraintWithItem(
            cell->iconImageView, LayoutAttribute::Width, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 1, kIconWidth);
        cell->iconImageViewWidthConstraint->setActive(true);
        cell->titleLabelLeadingConstraint =
            pin(cell->titleLabel, LayoutAttribute::Leading, cell->iconImageView, LayoutAttribute::Trailing, kTitleLeading);
        cell->moreInfoLabelTopConstraint =
            pin(cell->moreInfoLabel, LayoutAttribute::Top, cell->detailLabel, LayoutAttribute::Bottom, kMoreInfoTop);
        return std::vector<platform::runtime::ObjectPtr>{cell};
    });
}

void VNAnnouncementTableViewCell::awakeFromNib() {
    TableViewCell::awakeFromNib();
    // Reads the full sizes (48, 12 and 8 from the builder above) before configuring can set them
    // to 0. Read any later, they could be remembered as 0 and the icon would stay collapsed.
    iconWidth_ = iconImageViewWidthConstraint ? iconImageViewWidthConstraint->constant : 0;
    titleLeading_ = titleLabelLeadingConstraint ? titleLabelLeadingConstraint->constant : 0;
    moreInfoTop_ = moreInfoLabelTopConstraint ? moreInfoLabelTopConstraint->constant : 0;
    setBackgroundColor(VNColorBackground());
    if (actualContentView) actualContentView->setBackgroundColor(VNColorBackgroundHighlighted());
    setSelectionStyle(TableViewCellSelectionStyle::None);
    if (titleLabel) {
        titleLabel->setFont(VNFontRegularMedium());
        titleLabel->setTextColor(VNColorTextPrimary());
    }
    if (subtitleLabel) {
        subtitleLabel->setFont(VNFontRegularXSmall());
        subtitleLabel->setTextColor(VNColorTextSecondary());
    }
    if (detailLabel) {
        detailLabel->setFont(VNFontRegularSmall());
        detailLabel->setTextColor(VNColorTextPrimary());
    }
    if (moreInfoLabel) {
        moreInfoLabel->setFont(VNFontRegularSmall());
        moreInfoLabel->setTextColor(VNColorAccent());
    }
    if (actualContentView) {
        // The cell holds the content view, which holds the recognizer and its action; a strong
        // capture would close that ring and the cell would never be freed.
        std::weak_ptr<VNAnnouncementTableViewCell> weak = std::static_pointer_cast<VNAnnouncementTableViewCell>(shared_from_this());
        actualContentView->setUserInteractionEnabled(true);
        actualContentView->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
            if (auto self = weak.lock()) self->contentTapped();
        }));
    }
}

void VNAnnouncementTableViewCell::contentTapped() {
    if (viewModel_) viewModel_->open();
}

void VNAnnouncementTableViewCell::configureWithViewModel(const std::shared_ptr<VNAnnouncementViewModel>& viewModel) {
    // Stored before the null check, so a cell given no model also drops its old one and a tap
    // can't open the previous announcement.
    viewModel_ = viewModel;
    if (!viewModel) return;
    if (unreadBadgeImageView) unreadBadgeImageView->setHidden(viewModel->isRead());
    if (titleLabel) titleLabel->setText(viewModel->title());
    if (subtitleLabel) subtitleLabel->setText(viewModel->subtitle());
    if (detailLabel) detailLabel->setText(viewModel->detail());
    auto request = viewModel->imageRequest();
    if (request) {
        // A reused cell may have been collapsed by an announcement without an image, so width and
        // gap are put back each time.
        if (iconImageViewWidthConstraint) iconImageViewWidthConstraint->constant = iconWidth_;
        if (titleLabelLeadingConstraint) titleLabelLeadingConstraint->constant = titleLeading_;
        if (iconImageView) {
            vnk_setLoadingPlaceholderImage(*iconImageView, VNImageChevronPlaceholder());
            setImageWithRequest(iconImageView, request);
        }
    } else {
        // Both go to 0, so the title moves from 68 to 8, where the icon would begin.
        if (iconImageViewWidthConstraint) iconImageViewWidthConstraint->constant = 0;
        if (titleLabelLeadingConstraint) titleLabelLeadingConstraint->constant = 0;
    }
    if (moreInfoLabel) {
        bool canOpen = viewModel->canOpen();
        moreInfoLabel->setText(canOpen ? std::optional<std::string>(VNLocalizedString("More info label on announcement cell", "More info"))
                                       : std::nullopt);
        // The gap closes from 8 to 0 along with the text, and the remembered 8 returns when a
        // reused cell gets a link.
        if (moreInfoLabelTopConstraint) moreInfoLabelTopConstraint->constant = canOpen ? moreInfoTop_ : 0;
    }
}

void VNAnnouncementsDataSource::configureWithTableView(const std::shared_ptr<TableView>& tableView) {
    tableView_ = tableView;
    if (!tableView) return;
    // The builder goes into the registry before the table is pointed at the class, so it is there
    // when the first row is dequeued.
    VNAnnouncementTableViewCell::registerNib();
    vn_registerNibWithClass(*tableView, cellClass());
}

// The section is not looked at, as the whole list is one section; without a model the table is
// empty.
int64_t VNAnnouncementsDataSource::tableViewNumberOfRowsInSection(TableView&, int64_t) {
    return viewModel_ ? int64_t(viewModel_->numberOfAnnouncements()) : 0;
}

std::shared_ptr<TableViewCell> VNAnnouncementsDataSource::tableViewCellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<VNAnnouncementTableViewCell>(
        vn_dequeueReusableCellWithClassForIndexPath(tableView, cellClass(), indexPath));
    if (!cell || !viewModel_) return cell;
    auto announcement = viewModel_->announcementAtIndex(uint64_t(indexPath.item));
    auto viewModel = announcement ? viewModel_->viewModelForAnnouncement(announcement) : nullptr;
    // Configured before it is marked read below, so the badge shows the state from before this
    // display; marking first could hide it from the start.
    cell->configureWithViewModel(viewModel);
    // A row on screen has been read.
    if (viewModel && !viewModel->isRead()) viewModel->markAsRead();
    return cell;
}

VNAnnouncementsViewController::VNAnnouncementsViewController(std::shared_ptr<VNAnnouncementsViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {}

void VNAnnouncementsViewController::init() {
    ViewController::init();
    // shared_from_this needs an existing shared owner, so this can't move into the constructor.
    if (viewModel_) viewModel_->setDelegate(std::static_pointer_cast<VNAnnouncementsViewController>(shared_from_this()));
    dataSource_ = std::make_shared<VNAnnouncementsDataSource>(viewModel_);
}

void VNAnnouncementsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(viewModel_ ? viewModel_->title() : std::nullopt);
    auto root = view();
    root->setBackgroundColor(VNColorBackground());
    auto bounds = root->bounds();
    // The 2 points left free on top match the inset pinned below. The height is clamped, so a view
    // 1 point high gives 0 and not -1.
    tableView_ = View::createWithFrame<TableView>({0, 2, bounds.size.width, std::max(0.0, bounds.size.height - 2)});
    tableView_->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    root->addSubview(tableView_);
    vn_autoPinEdgesToEdgesOfViewWithInsets(tableView_, root, EdgeInsets{2, 0, 0, 0});
    tableView_->setBackgroundColor(VNColorBackground());
    // The headless table does not size rows to their content: every row is as tall as the estimate.
    tableView_->setRowHeight(kEstimatedRowHeight);
    tableView_->setDataSource(dataSource_);
    dataSource_->configureWithTableView(tableView_);
    // Comes last so that the table and its data source are in place when the update reaches
    // viewModelDidUpdate.
    if (viewModel_) viewModel_->updateAnnouncementsIfNeeded();
}

void VNAnnouncementsViewController::viewModelDidUpdate(VNViewModel&) {
    // The delegate is set in init, so an update may arrive before the view has loaded and there is
    // a table to reload.
    if (tableView_) tableView_->reloadData();
}
