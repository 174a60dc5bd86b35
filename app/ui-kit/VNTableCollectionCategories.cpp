#include "app/ui-kit/VNTableCollectionCategories.h"

#include "platform/runtime/Assert.h"
#include "platform/ui/NibRegistry.h"

using namespace platform::ui;

namespace {

template <class T>
std::function<std::shared_ptr<T>()> categoryMakerOf(const VNViewClass& cls) {
    return [make = cls.make] { return make ? std::dynamic_pointer_cast<T>(make()) : nullptr; };
}

void categoryHintWhenNibExists(const std::string& name) {
    if (NibRegistry::hasNib(name))
        platform::runtime::assertionFailure(__func__, __FILE__, __LINE__, "Are you sure you shouldn't be using vn_registerNibWithClass?");
}

std::string categoryTableName(const VNViewClass& cls) { return vn_classNameWithoutNamespaceForClass(cls); }

}  // namespace

std::string vn_classNameWithoutNamespaceForClass(const VNViewClass& cls) {
    auto dot = cls.name.rfind('.');
    return dot == std::string::npos ? cls.name : cls.name.substr(dot + 1);
}

void vn_registerNibWithClass(TableView& table, const VNViewClass& cls) {
    table.registerNib(categoryTableName(cls), categoryTableName(cls));
}

void vn_registerCellWithClass(TableView& table, const VNViewClass& cls) {
    categoryHintWhenNibExists(categoryTableName(cls));
    table.registerCellClass(categoryMakerOf<TableViewCell>(cls), categoryTableName(cls));
}

std::shared_ptr<TableViewCell> vn_dequeueReusableCellWithClass(TableView& table, const VNViewClass& cls) {
    return table.dequeueReusableCell(categoryTableName(cls));
}

std::shared_ptr<TableViewCell> vn_dequeueReusableCellWithClassForIndexPath(TableView& table, const VNViewClass& cls,
                                                                           const IndexPath& indexPath) {
    return table.dequeueReusableCellForIndexPath(categoryTableName(cls), indexPath);
}

void vn_registerClassForHeaderFooterWithClass(TableView& table, const VNViewClass& cls) {
    table.registerHeaderFooterClass(categoryMakerOf<TableViewHeaderFooterView>(cls), categoryTableName(cls));
}

void vn_registerNibForHeaderFooterWithClass(TableView& table, const VNViewClass& cls) {
    table.registerHeaderFooterNib(categoryTableName(cls), categoryTableName(cls));
}

std::shared_ptr<TableViewHeaderFooterView> vn_dequeueReusableHeaderFooterWithClass(TableView& table, const VNViewClass& cls) {
    return table.dequeueReusableHeaderFooterView(categoryTableName(cls));
}

void vn_reloadDataAnimated(const std::shared_ptr<TableView>& table, bool animated) {
    vn_reloadDataAnimatedCompletion(table, animated, nullptr);
}

void vn_reloadDataAnimatedCompletion(const std::shared_ptr<TableView>& table, bool animated,
                                     std::function<void(bool finished)> completion) {
    if (!table) return;
    if (!animated) {
        table->reloadData();
        if (completion) completion(true);
        return;
    }
    View::transitionWithView(
        table, 0.25, ViewAnimationOptionTransitionCrossDissolve, [table] { table->reloadData(); },
        [completion = std::move(completion)](bool finished) {
            if (completion) completion(finished);
        });
}

namespace {
ViewPtr categoryPlainViewOfColor(ColorPtr color) {
    auto view = std::make_shared<View>();
    view->init();
    view->setBackgroundColor(std::move(color));
    return view;
}
}  // namespace

void vn_setBackgroundColor(TableViewCell& cell, ColorPtr color) { cell.setBackgroundView(categoryPlainViewOfColor(std::move(color))); }

ColorPtr vn_backgroundColor(const TableViewCell& cell) {
    return cell.backgroundView() ? cell.backgroundView()->backgroundColor() : nullptr;
}

void vn_setBackgroundColor(TableViewHeaderFooterView& view, ColorPtr color) {
    view.setBackgroundView(categoryPlainViewOfColor(std::move(color)));
}

ColorPtr vn_backgroundColor(const TableViewHeaderFooterView& view) {
    return view.backgroundView() ? view.backgroundView()->backgroundColor() : nullptr;
}

void vn_setDelaysContentTouches(TableViewCell& cell, bool delays) {
    // Exactly the platform's class, found by name: a subclass of it is not the one.
    for (const auto& subview : cell.subviews())
        if (std::string(subview->className()) == "UITableViewCellScrollView") {
            if (auto scrollView = std::dynamic_pointer_cast<ScrollView>(subview)) scrollView->setDelaysContentTouches(delays);
            return;
        }
}

void vn_registerNibWithClass(CollectionView& collectionView, const VNViewClass& cls) { collectionView.registerNib(cls.name, cls.name); }

void vn_registerCellWithClass(CollectionView& collectionView, const VNViewClass& cls) {
    categoryHintWhenNibExists(cls.name);
    collectionView.registerCellClass(categoryMakerOf<CollectionViewCell>(cls), cls.name);
}

void vn_registerSectionHeaderWithClass(CollectionView& collectionView, const VNViewClass& cls) {
    collectionView.registerSupplementaryViewClass(categoryMakerOf<CollectionViewCell>(cls), CollectionElementKindSectionHeader, cls.name);
}

void vn_registerSectionHeaderNibWithClass(CollectionView& collectionView, const VNViewClass& cls) {
    collectionView.registerSupplementaryViewNib(cls.name, CollectionElementKindSectionHeader, cls.name);
}

std::shared_ptr<CollectionViewCell> vn_dequeueReusableCellWithClassForIndexPath(CollectionView& collectionView, const VNViewClass& cls,
                                                                                const IndexPath& indexPath) {
    return collectionView.dequeueReusableCell(cls.name, indexPath);
}

std::shared_ptr<CollectionViewCell> vn_dequeueReusableSectionHeaderWithClassForIndexPath(CollectionView& collectionView,
                                                                                         const VNViewClass& cls,
                                                                                         const IndexPath& indexPath) {
    return collectionView.dequeueReusableSupplementaryView(CollectionElementKindSectionHeader, cls.name, indexPath);
}

std::optional<IndexPath> vn_indexPathOfVisibleCell(const CollectionView& collectionView) {
    Point offset = collectionView.contentOffset();
    Size size = collectionView.bounds().size;
    return collectionView.indexPathForItemAtPoint(Point{offset.x + size.width / 2, offset.y + size.height / 2});
}

std::shared_ptr<CollectionViewCell> vn_visibleCell(const CollectionView& collectionView) {
    auto path = vn_indexPathOfVisibleCell(collectionView);
    return path ? collectionView.cellForItemAtIndexPath(*path) : nullptr;
}

void vn_eachVisibleCell(const CollectionView& collectionView,
                        const std::function<void(const std::shared_ptr<CollectionViewCell>&, const IndexPath&)>& block) {
    if (!block) return;
    for (const auto& path : collectionView.indexPathsForVisibleItems()) block(collectionView.cellForItemAtIndexPath(path), path);
}

void vn_changeCollectionViewLayout(const std::shared_ptr<CollectionView>& collectionView,
                                   const std::shared_ptr<CollectionViewLayout>& layout) {
    if (!collectionView) return;
    auto dataSource = collectionView->dataSource();
    auto delegate = collectionView->delegate();
    collectionView->setDataSource(nullptr);
    collectionView->setDelegate(nullptr);
    collectionView->reloadData();
    collectionView->setCollectionViewLayoutAnimated(layout, false);
    collectionView->setDataSource(dataSource);
    collectionView->setDelegate(delegate);
}

std::shared_ptr<CollectionViewLayout> vn_collectionViewFlowLayout(const CollectionView& collectionView) {
    auto layout = collectionView.collectionViewLayout();
    VNK_PARAMETER_ASSERT_TEXT(std::dynamic_pointer_cast<CollectionViewFlowLayout>(layout) != nullptr,
                              "[self.collectionViewLayout isKindOfClass:[UICollectionViewFlowLayout class]]");
    return layout;
}

bool vn_isIndexPathInFirstRow(CollectionViewFlowLayout& layout, const IndexPath& indexPath) {
    if (indexPath.item == 0) return true;
    auto item = layout.layoutAttributesForItemAtIndexPath(indexPath);
    auto first = layout.layoutAttributesForItemAtIndexPath(IndexPath{indexPath.section, 0});
    return item && first && item->frame.origin.y == first->frame.origin.y;
}

bool vn_isIndexPathInLastRow(CollectionViewFlowLayout& layout, const IndexPath& indexPath) {
    auto collectionView = layout.collectionView();
    auto dataSource = collectionView ? collectionView->dataSource() : nullptr;
    int64_t count = dataSource ? dataSource->collectionViewNumberOfItemsInSection(*collectionView, indexPath.section) : 0;
    if (indexPath.item + 1 == count) return true;
    auto item = layout.layoutAttributesForItemAtIndexPath(indexPath);
    auto last = layout.layoutAttributesForItemAtIndexPath(IndexPath{indexPath.section, count - 1});
    return item && last && item->frame.origin.y == last->frame.origin.y;
}
