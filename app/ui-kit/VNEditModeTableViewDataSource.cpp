/*
 * Supplies the shared half of a table data source whose swipe cells carry an edit-mode back view,
 * and leaves the table, the rows and the move and delete decisions to subclasses. One lazily made
 * controller serves the cells' configurators and asks this object, its delegate, about rows. Cell
 * events come in through the swipeTableViewCell methods, which reset the back view's model, tell
 * this object's own delegate, or do both. A cell is turned into an index path through
 * swipeCellTableView, so that override underlies most of the work here.
 */
#include "app/ui-kit/VNEditModeTableViewDataSource.h"

#include "app/ui-kit/VNColors.h"
#include "kit/Foundation/ObjectAdditions.h"
#include "platform/runtime/Idioms.h"

using namespace platform::ui;

std::shared_ptr<VNSwipeCellEditModeController> VNEditModeTableViewDataSource::swipeCellEditModeController() {
    // Made on first use and kept, so later calls return the same controller. The first call uses
    // shared_from_this, so this object must already be owned by a shared_ptr; a constructor is too
    // early.
    if (controller_) return controller_;
    controller_ = vn::make<VNSwipeCellEditModeController>();
    controller_->setDelegate(std::dynamic_pointer_cast<VNSwipeCellEditModeControllerDelegate>(shared_from_this()));
    return controller_;
}

// Each call gives the cell a new configurator in place of the one it had. The cell and the shared
// controller are set on it before the cell receives it.
void VNEditModeTableViewDataSource::createBackViewConfiguratorForCell(const std::shared_ptr<VNSwipeTableViewCell>& cell) {
    if (!cell) return;
    auto configurator = vn::make<VNSwipeCellEditModeBackViewConfigurator>();
    configurator->setSwipeCell(cell);
    configurator->setDelegate(swipeCellEditModeController());
    cell->setBackViewConfigurator(configurator);
}

// Subclasses must override this. The helpers below accept a null table and then do nothing, or
// answer that the cell cannot be swiped.
std::shared_ptr<TableView> VNEditModeTableViewDataSource::swipeCellTableView() { vnk_subclassResponsibility(*this, "swipeCellTableView"); }

// The one rule a subclass writes for editing: the table's edit and move questions and the cell's
// swipe question all end up here.
bool VNEditModeTableViewDataSource::canEditRowAtIndexPath(const IndexPath&) { vnk_subclassResponsibility(*this, "canEditRowAtIndexPath:"); }

int64_t VNEditModeTableViewDataSource::tableViewNumberOfRowsInSection(TableView&, int64_t) {
    vnk_subclassResponsibility(*this, "tableView:numberOfRowsInSection:");
}

std::shared_ptr<TableViewCell> VNEditModeTableViewDataSource::tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) {
    vnk_subclassResponsibility(*this, "tableView:cellForRowAtIndexPath:");
}

// Separate from tableViewCanMoveRowAtIndexPath, which follows the edit rule: the controller asks
// here, and the subclass has to answer for itself.
bool VNEditModeTableViewDataSource::swipeCellEditModeControllerShouldMoveRowAtIndexPath(VNSwipeCellEditModeController&, const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:shouldMoveRowAtIndexPath:");
}

IndexPath VNEditModeTableViewDataSource::swipeCellEditModeControllerTargetIndexPathForMoveFromRowAtIndexPathToProposedIndexPath(
    VNSwipeCellEditModeController&, const IndexPath&, const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:");
}

void VNEditModeTableViewDataSource::swipeCellEditModeControllerWantsToMoveRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                                      const IndexPath&, const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:wantsToMoveRowFromIndexPath:toIndexPath:");
}

void VNEditModeTableViewDataSource::swipeCellEditModeControllerWantsToDeleteRowAtIndexPath(VNSwipeCellEditModeController&,
                                                                                           const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:wantsToDeleteRowAtIndexPath:");
}

void VNEditModeTableViewDataSource::swipeCellEditModeControllerWillBeginDraggingRowAtIndexPath(VNSwipeCellEditModeController&,
                                                                                               const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:willBeginDraggingRowAtIndexPath:");
}

void VNEditModeTableViewDataSource::swipeCellEditModeControllerWillEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                                          const IndexPath&,
                                                                                                          const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:willEndDraggingRowFromIndexPath:toIndexPath:");
}

void VNEditModeTableViewDataSource::swipeCellEditModeControllerDidEndDraggingRowFromIndexPathToIndexPath(VNSwipeCellEditModeController&,
                                                                                                         const IndexPath&,
                                                                                                         const IndexPath&) {
    vnk_subclassResponsibility(*this, "swipeCellEditModeController:didEndDraggingRowFromIndexPath:toIndexPath:");
}

bool VNEditModeTableViewDataSource::tableViewCanEditRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    return canEditRowAtIndexPath(indexPath);
}

// A row that can be edited can also be moved, as far as the table view is concerned.
bool VNEditModeTableViewDataSource::tableViewCanMoveRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    return canEditRowAtIndexPath(indexPath);
}

std::shared_ptr<TableView> VNEditModeTableViewDataSource::swipeCellEditModeControllerTableView(VNSwipeCellEditModeController&) {
    return swipeCellTableView();
}

ColorPtr VNEditModeTableViewDataSource::edgeBorderViewsColor() { return VNColorBackgroundHighlighted(); }

std::optional<bool> VNEditModeTableViewDataSource::swipeTableViewCellCanBeSwiped(VNSwipeTableViewCell& cell) {
    auto table = swipeCellTableView();
    auto path = table ? table->indexPathForCell(cell) : std::nullopt;
    // Without a table, or for a cell the table has no path for, the answer is a definite false,
    // not an empty optional.
    if (!path) return false;
    return canEditRowAtIndexPath(*path);
}

// Reaches only the rows on screen. A cell that appears later gets its model when a drag or an
// opening begins, through refreshModelOfCell.
void VNEditModeTableViewDataSource::updateBackViewConfiguratorModelsForVisibleCells() {
    auto table = swipeCellTableView();
    if (!table) return;
    for (const auto& path : table->indexPathsForVisibleRows()) updateBackViewConfiguratorModelForCellAtIndexPath(path);
}

void VNEditModeTableViewDataSource::updateBackViewConfiguratorModelForCellAtIndexPath(const IndexPath& indexPath) {
    auto table = swipeCellTableView();
    if (!table) return;
    // The result is null both for a row without a cell and for a cell of another class, and either
    // is skipped.
    auto cell = std::dynamic_pointer_cast<VNSwipeTableViewCell>(table->cellForRowAtIndexPath(indexPath));
    if (!cell) return;
    updateBackViewConfiguratorModelForCellAtIndexPath(*cell, indexPath);
}

// Puts the back view into its resting state: buttons enabled, no delete or reorder under way. The
// model is new each time, so nothing carries over from an earlier swipe. The path is not read
// here, and a cell without a configurator is left alone.
void VNEditModeTableViewDataSource::updateBackViewConfiguratorModelForCellAtIndexPath(VNSwipeTableViewCell& cell, const IndexPath&) {
    auto model = vn::make<VNSwipeCellEditModeBackViewModel>();
    model->buttonsEnabled = true;
    model->performingDelete = false;
    model->performingReorder = false;
    if (auto configurator = cell.backViewConfigurator()) configurator->updateBackViewWithViewModel(model);
}

// For callers that hold a cell but no path. A cell the table cannot place keeps its present model.
void VNEditModeTableViewDataSource::refreshModelOfCell(VNSwipeTableViewCell& cell) {
    auto table = swipeCellTableView();
    auto path = table ? table->indexPathForCell(cell) : std::nullopt;
    if (path) updateBackViewConfiguratorModelForCellAtIndexPath(cell, *path);
}

void VNEditModeTableViewDataSource::swipeTableViewCellWillBeginDragging(VNSwipeTableViewCell& cell) {
    // The model is reset before the delegate hears of the drag, so the delegate acts on a cell
    // that is already up to date.
    refreshModelOfCell(cell);
    if (auto delegate = this->delegate()) delegate->dataSourceObservedSwipeCellWillBeginDragging(*this, cell);
}

void VNEditModeTableViewDataSource::swipeTableViewCellDidBeginDragging(VNSwipeTableViewCell& cell) {
    if (auto delegate = this->delegate()) delegate->dataSourceObservedSwipeCellDidBeginDragging(*this, cell);
}

// Resets the model here as well, so a cell that opens without a drag also starts from the resting
// state. The delegate is not told; it hears only once the cell has opened.
void VNEditModeTableViewDataSource::swipeTableViewCellWillOpen(VNSwipeTableViewCell& cell) { refreshModelOfCell(cell); }

void VNEditModeTableViewDataSource::swipeTableViewCellDidOpen(VNSwipeTableViewCell& cell) {
    if (auto delegate = this->delegate()) delegate->dataSourceObservedSwipeCellDidOpen(*this, cell);
}

// Passes the event on and leaves the model as it is, since the next drag or opening resets it.
void VNEditModeTableViewDataSource::swipeTableViewCellWillClose(VNSwipeTableViewCell& cell) {
    if (auto delegate = this->delegate()) delegate->dataSourceObservedSwipeCellWillClose(*this, cell);
}
