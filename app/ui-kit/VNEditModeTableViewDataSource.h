#pragma once
// The base of the data sources of editable lists (play queues and playlists, the sync list,
// friends, recording priorities). It is the table's data source, its swipe cells' data source
// and delegate and the drag controller's delegate at once; it owns the table's edit-mode
// controller, gives each cell its back view and back-view model, and passes a few cell events on
// to its own delegate. Rows, what may be edited and how a move or delete is done are the
// subclass's: every such member fails with the kit's "should be overridden by subclass" error.

#include "app/ui-kit/VNSwipeCellEditMode.h"
#include "platform/ui/TableView.h"

#include <memory>

class VNEditModeTableViewDataSource;

class VNEditModeTableViewDataSourceDelegate {
public:
    virtual ~VNEditModeTableViewDataSourceDelegate() = default;
    virtual void dataSourceObservedSwipeCellWillBeginDragging(VNEditModeTableViewDataSource&, VNSwipeTableViewCell&) {}
    virtual void dataSourceObservedSwipeCellDidBeginDragging(VNEditModeTableViewDataSource&, VNSwipeTableViewCell&) {}
    virtual void dataSourceObservedSwipeCellDidOpen(VNEditModeTableViewDataSource&, VNSwipeTableViewCell&) {}
    virtual void dataSourceObservedSwipeCellWillClose(VNEditModeTableViewDataSource&, VNSwipeTableViewCell&) {}
};

class VNEditModeTableViewDataSource : public platform::runtime::Object,
                                      public platform::ui::TableViewDataSource,
                                      public VNSwipeTableViewCellDataSource,
                                      public VNSwipeTableViewCellDelegate,
                                      public VNSwipeCellEditModeControllerDelegate {
    VN_CLASS(VNEditModeTableViewDataSource, Object)

    std::shared_ptr<VNEditModeTableViewDataSourceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNEditModeTableViewDataSourceDelegate>& delegate) { delegate_ = delegate; }

    // Made on first read with this data source as its delegate; the same one afterwards.
    std::shared_ptr<VNSwipeCellEditModeController> swipeCellEditModeController();
    void setSwipeCellEditModeController(const std::shared_ptr<VNSwipeCellEditModeController>& controller) { controller_ = controller; }
    std::shared_ptr<VNSwipeCellEditModeDelegate> swipeCellEditModeDelegate() override { return swipeCellEditModeController(); }

    // For subclasses, when a row that may be edited has a cell without a configurator.
    void createBackViewConfiguratorForCell(const std::shared_ptr<VNSwipeTableViewCell>& cell);

    // Abstract.
    virtual std::shared_ptr<platform::ui::TableView> swipeCellTableView();
    virtual bool canEditRowAtIndexPath(const platform::ui::IndexPath& indexPath);
    int64_t tableViewNumberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(platform::ui::TableView& table,
                                                                                const platform::ui::IndexPath& indexPath) override;
    bool swipeCellEditModeControllerShouldMoveRowAtIndexPath(VNSwipeCellEditModeController&, const platform::ui::IndexPath&) override;
    platform::ui::IndexPath swipeCellEditModeControllerTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(
        VNSwipeCellEditModeController&, const platform::ui::IndexPath&, const platform::ui::IndexPath&) override;
    void swipeCellEditModeControllerWantsToMoveRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&, const platform::ui::IndexPath&,
                                                                           const platform::ui::IndexPath&) override;
    void swipeCellEditModeControllerWantsToDeleteRowAtIndexPath(VNSwipeCellEditModeController&, const platform::ui::IndexPath&) override;
    void swipeCellEditModeControllerWillBeginDraggingRowAtIndexPath(VNSwipeCellEditModeController&,
                                                                    const platform::ui::IndexPath&) override;
    void swipeCellEditModeControllerWillEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                               const platform::ui::IndexPath&,
                                                                               const platform::ui::IndexPath&) override;
    void swipeCellEditModeControllerDidEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                              const platform::ui::IndexPath&,
                                                                              const platform::ui::IndexPath&) override;

    // Both answer canEditRowAtIndexPath.
    bool tableViewCanEditRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath& indexPath);
    bool tableViewCanMoveRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath& indexPath);
    std::shared_ptr<platform::ui::TableView> swipeCellEditModeControllerTableView(VNSwipeCellEditModeController&) override;
    platform::ui::ColorPtr edgeBorderViewsColor() override;
    // A cell the table does not show may not be swiped.
    std::optional<bool> swipeTableViewCellCanBeSwiped(VNSwipeTableViewCell& cell) override;

    void updateBackViewConfiguratorModelsForVisibleCells();
    // Rows off screen and cells of other kinds are left alone.
    void updateBackViewConfiguratorModelForCellAtIndexPath(const platform::ui::IndexPath& indexPath);
    // The base: buttons enabled, no spinner. Subclasses show their running requests.
    virtual void updateBackViewConfiguratorModelForCellAtIndexPath(VNSwipeTableViewCell& cell, const platform::ui::IndexPath& indexPath);

    void swipeTableViewCellWillBeginDragging(VNSwipeTableViewCell& cell) override;
    void swipeTableViewCellDidBeginDragging(VNSwipeTableViewCell& cell) override;
    void swipeTableViewCellWillOpen(VNSwipeTableViewCell& cell) override;
    void swipeTableViewCellDidOpen(VNSwipeTableViewCell& cell) override;
    void swipeTableViewCellWillClose(VNSwipeTableViewCell& cell) override;

private:
    void refreshModelOfCell(VNSwipeTableViewCell& cell);

    std::weak_ptr<VNEditModeTableViewDataSourceDelegate> delegate_;
    std::shared_ptr<VNSwipeCellEditModeController> controller_;
};
