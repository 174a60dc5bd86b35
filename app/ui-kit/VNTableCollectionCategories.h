#pragma once
// Cells and header views registered and dequeued by their class instead of hand-written
// identifiers; a table reload with a cross-fade; cell backgrounds through a background view;
// the centred cell of a paging collection view, a safe layout swap, and whether an item sits in
// the first or last row of its section. Tables name a class without its module prefix (the part
// after the last "."), collection views by the full name. No state is kept.

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// A view class as the categories see it: its name and how to make one.
struct VNViewClass {
    std::string name;
    std::function<std::shared_ptr<platform::ui::View>()> make;

    template <class T>
    static VNViewClass of() {
        return {T::staticClassName(), [] {
                    auto view = std::make_shared<T>();
                    view->init();
                    return std::static_pointer_cast<platform::ui::View>(view);
                }};
    }
};

std::string vn_classNameWithoutNamespaceForClass(const VNViewClass& cls);

void vn_registerNibWithClass(platform::ui::TableView& table, const VNViewClass& cls);
// A class that also has a nib logs a hint first, then is registered as a class all the same.
void vn_registerCellWithClass(platform::ui::TableView& table, const VNViewClass& cls);
std::shared_ptr<platform::ui::TableViewCell> vn_dequeueReusableCellWithClass(platform::ui::TableView& table, const VNViewClass& cls);
std::shared_ptr<platform::ui::TableViewCell> vn_dequeueReusableCellWithClassForIndexPath(platform::ui::TableView& table,
                                                                                         const VNViewClass& cls,
                                                                                         const platform::ui::IndexPath& indexPath);
void vn_registerClassForHeaderFooterWithClass(platform::ui::TableView& table, const VNViewClass& cls);
void vn_registerNibForHeaderFooterWithClass(platform::ui::TableView& table, const VNViewClass& cls);
std::shared_ptr<platform::ui::TableViewHeaderFooterView> vn_dequeueReusableHeaderFooterWithClass(platform::ui::TableView& table,
                                                                                                 const VNViewClass& cls);
void vn_reloadDataAnimated(const std::shared_ptr<platform::ui::TableView>& table, bool animated);
void vn_reloadDataAnimatedCompletion(const std::shared_ptr<platform::ui::TableView>& table, bool animated,
                                     std::function<void(bool finished)> completion);

// A new plain view of the colour becomes the background view, replacing any earlier one.
void vn_setBackgroundColor(platform::ui::TableViewCell& cell, platform::ui::ColorPtr color);
platform::ui::ColorPtr vn_backgroundColor(const platform::ui::TableViewCell& cell);
void vn_setBackgroundColor(platform::ui::TableViewHeaderFooterView& view, platform::ui::ColorPtr color);
platform::ui::ColorPtr vn_backgroundColor(const platform::ui::TableViewHeaderFooterView& view);
// The cell's inner scroll view stops (or starts) delaying touches; nothing without one.
void vn_setDelaysContentTouches(platform::ui::TableViewCell& cell, bool delays);

void vn_registerNibWithClass(platform::ui::CollectionView& collectionView, const VNViewClass& cls);
void vn_registerCellWithClass(platform::ui::CollectionView& collectionView, const VNViewClass& cls);
void vn_registerSectionHeaderWithClass(platform::ui::CollectionView& collectionView, const VNViewClass& cls);
void vn_registerSectionHeaderNibWithClass(platform::ui::CollectionView& collectionView, const VNViewClass& cls);
std::shared_ptr<platform::ui::CollectionViewCell> vn_dequeueReusableCellWithClassForIndexPath(platform::ui::CollectionView& collectionView,
                                                                                              const VNViewClass& cls,
                                                                                              const platform::ui::IndexPath& indexPath);
std::shared_ptr<platform::ui::CollectionViewCell> vn_dequeueReusableSectionHeaderWithClassForIndexPath(
    platform::ui::CollectionView& collectionView, const VNViewClass& cls, const platform::ui::IndexPath& indexPath);
// The item under the centre of the visible area.
std::optional<platform::ui::IndexPath> vn_indexPathOfVisibleCell(const platform::ui::CollectionView& collectionView);
std::shared_ptr<platform::ui::CollectionViewCell> vn_visibleCell(const platform::ui::CollectionView& collectionView);
void vn_eachVisibleCell(const platform::ui::CollectionView& collectionView,
                        const std::function<void(const std::shared_ptr<platform::ui::CollectionViewCell>& cell,
                                                 const platform::ui::IndexPath& indexPath)>& block);
// Data source and delegate are set aside while the data reloads and the layout changes.
void vn_changeCollectionViewLayout(const std::shared_ptr<platform::ui::CollectionView>& collectionView,
                                   const std::shared_ptr<platform::ui::CollectionViewLayout>& layout);
// The layout as a flow layout; any other layout logs the assertion and is answered as it is.
std::shared_ptr<platform::ui::CollectionViewLayout> vn_collectionViewFlowLayout(const platform::ui::CollectionView& collectionView);

bool vn_isIndexPathInFirstRow(platform::ui::CollectionViewFlowLayout& layout, const platform::ui::IndexPath& indexPath);
bool vn_isIndexPathInLastRow(platform::ui::CollectionViewFlowLayout& layout, const platform::ui::IndexPath& indexPath);
