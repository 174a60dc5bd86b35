/*
 * Shows a scrolling list of cells supplied by a data source. reloadGeometry asks for counts and
 * heights and stores them by section; layoutVisibleCells then matches the cells in the table to
 * the rows that overlap the bounds. Cells that leave go into pools keyed by identifier, and
 * dequeueReusableCell serves later requests from there. Row rectangles and hit tests read only the
 * stored heights, so after the rows change the geometry must be rebuilt before cells are laid out.
 */
#include "platform/ui/TableView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/NibRegistry.h"

#include <algorithm>

namespace platform::ui {

// --- TableViewCell ---

void TableViewCell::init() {
    View::init();
    // As on the phone: cell -> inner scroll view -> content view.
    scrollView_ = std::make_shared<TableViewCellScrollView>();
    scrollView_->init();
    scrollView_->setFrame(bounds());
    contentView_ = View::createWithFrame(bounds());
    scrollView_->addSubview(contentView_);
    addSubview(scrollView_);
}

void TableViewCell::setFrame(Rect frame) {
    View::setFrame(frame);
    Rect inner{{0, 0}, frame.size};
    // The inner views exist only once init has run. A frame set before that skips them, and init
    // then sizes them from the bounds.
    if (scrollView_) scrollView_->setFrame(inner);
    if (contentView_) contentView_->setFrame(inner);
    if (backgroundView_) backgroundView_->setFrame(inner);
}

void TableViewCell::setBackgroundView(ViewPtr view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Passing null just removes the old background.
    if (!backgroundView_) return;
    backgroundView_->setFrame(Rect{{0, 0}, frame().size});
    // Index 0 puts it before the scroll view in the subview order, so it lies behind the content.
    insertSubviewAtIndex(backgroundView_, 0);
}

void TableViewCell::setHighlightedAnimated(bool highlighted, bool) { highlighted_ = highlighted; }

// --- TableView ---

namespace {
// Picks the first object of type T, or of a class derived from it, out of a nib's objects; null
// when there is none.
template <class T>
std::shared_ptr<T> tableFirstOfKind(const std::vector<runtime::ObjectPtr>& objects) {
    for (const auto& object : objects)
        if (auto found = std::dynamic_pointer_cast<T>(object)) return found;
    return nullptr;
}
}  // namespace

// Null when no delegate is set or when it is not a TableViewDelegate; reloadGeometry then uses the
// table's own heights.
std::shared_ptr<TableViewDelegate> TableView::tableDelegate() const { return std::dynamic_pointer_cast<TableViewDelegate>(delegate()); }

void TableView::registerCellClass(CellMaker maker, const std::string& identifier) {
    // An identifier has one registration at a time, so registering a class drops the nib under the
    // same name, and registerNib does the reverse. Cells already pooled under the identifier stay
    // there and are still handed out first.
    cellNibs_.erase(identifier);
    cellMakers_[identifier] = std::move(maker);
}

void TableView::registerNib(const std::string& nibName, const std::string& identifier) {
    cellMakers_.erase(identifier);
    cellNibs_[identifier] = nibName;
}

void TableView::registerHeaderFooterClass(HeaderFooterMaker maker, const std::string& identifier) {
    headerFooterNibs_.erase(identifier);
    headerFooterMakers_[identifier] = std::move(maker);
}

void TableView::registerHeaderFooterNib(const std::string& nibName, const std::string& identifier) {
    headerFooterMakers_.erase(identifier);
    headerFooterNibs_[identifier] = nibName;
}

// Gives the registration as text: "class" for a maker, "nib:Row" for a nib named Row, nothing for
// an unknown identifier.
std::optional<std::string> TableView::registrationForIdentifier(const std::string& identifier) const {
    if (cellMakers_.count(identifier)) return "class";
    if (auto it = cellNibs_.find(identifier); it != cellNibs_.end()) return "nib:" + it->second;
    return std::nullopt;
}

std::optional<std::string> TableView::headerFooterRegistrationForIdentifier(const std::string& identifier) const {
    if (headerFooterMakers_.count(identifier)) return "class";
    if (auto it = headerFooterNibs_.find(identifier); it != headerFooterNibs_.end()) return "nib:" + it->second;
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
    auto& pool = pool_[identifier];
    std::shared_ptr<TableViewCell> cell;
    if (!pool.empty()) {
        // The pool works as a stack, so the cell put in last comes out first. Only pooled cells
        // get noteReuse and prepareForReuse; a newly made one skips both.
        cell = pool.back();
        pool.pop_back();
        cell->noteReuse();
        cell->prepareForReuse();
        return cell;
    }
    if (auto it = cellMakers_.find(identifier); it != cellMakers_.end() && it->second) cell = it->second();
    if (auto it = cellNibs_.find(identifier); !cell && it != cellNibs_.end())
        cell = tableFirstOfKind<TableViewCell>(NibRegistry::instantiate(it->second, nullptr));
    // enqueue files the cell under this identifier later, so without it the cell would never reach
    // a pool.
    if (cell) cell->setReuseIdentifier(identifier);
    return cell;
}

// The index path plays no part in choosing the cell. Unlike dequeueReusableCell, finding none
// counts as a programming error.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellForIndexPath(const std::string& identifier, const IndexPath&) {
    auto cell = dequeueReusableCell(identifier);
    if (!cell) runtime::assertionFailure(__func__, __FILE__, __LINE__, "unable to dequeue a cell with identifier " + identifier);
    return cell;
}

// Headers and footers have no pool: each call runs the maker or loads the nib again.
std::shared_ptr<TableViewHeaderFooterView> TableView::dequeueReusableHeaderFooterView(const std::string& identifier) {
    if (auto it = headerFooterMakers_.find(identifier); it != headerFooterMakers_.end() && it->second) return it->second();
    if (auto it = headerFooterNibs_.find(identifier); it != headerFooterNibs_.end())
        return tableFirstOfKind<TableViewHeaderFooterView>(NibRegistry::instantiate(it->second, nullptr));
    return nullptr;
}

int64_t TableView::numberOfRowsInSection(int64_t section) const {
    // An unknown section counts as having no rows, which lets rectForRowAtIndexPath reject a bad
    // section and a bad row with one check.
    if (section < 0 || section >= numberOfSections()) return 0;
    return static_cast<int64_t>(sections_[static_cast<size_t>(section)].rows.size());
}

void TableView::reloadGeometry() {
    // Sections are cleared here and added back one by one, so callbacks made during the rebuild
    // find only the sections already finished.
    sections_.clear();
    auto source = dataSource();
    if (!source) {
        setContentSize(Size{bounds().size.width, 0});
        return;
    }
    // The callbacks below could release the table's last owner; this keeps it alive until the
    // method returns.
    auto keep = shared_from_this();
    auto delegate = tableDelegate();
    int64_t count = source->numberOfSectionsInTableView(*this);
    double height = 0;
    for (int64_t s = 0; s < count; ++s) {
        Section section;
        // A height the delegate leaves empty falls back to the table's own. A section with a
        // header of 20, two rows of 44 and no footer adds 108 to the content height.
        section.header = delegate ? delegate->tableViewHeightForHeaderInSection(*this, s).value_or(headerHeight_) : headerHeight_;
        section.footer = delegate ? delegate->tableViewHeightForFooterInSection(*this, s).value_or(footerHeight_) : footerHeight_;
        int64_t rows = source->tableViewNumberOfRowsInSection(*this, s);
        for (int64_t r = 0; r < rows; ++r)
            section.rows.push_back(delegate ? delegate->tableViewHeightForRowAtIndexPath(*this, indexPathForRow(r, s)).value_or(rowHeight_)
                                            : rowHeight_);
        height += section.header + section.footer;
        for (double row : section.rows) height += row;
        sections_.push_back(std::move(section));
    }
    setContentSize(Size{bounds().size.width, height});
}

void TableView::reloadData() {
    ++reloads_;
    // From now on setBounds and setFrame lay out cells too; before the first reload they leave the
    // data source alone.
    loaded_ = true;
    reloadGeometry();
    layoutVisibleCells(true);
}

void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    // A cell without an identifier is not kept for reuse; the table simply lets go of it.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

// With fresh set, all visible cells are given up and each visible row is asked for again.
// Otherwise rows still in view keep their cells. Scrolling from rows 0 to 9 to rows 2 to 11 pools
// the cells of 0 and 1, then asks for 10 and 11. Pooling comes before asking so that the data
// source can reuse those very cells.
void TableView::layoutVisibleCells(bool fresh) {
    if (fresh) {
        for (auto& [path, cell] : visible_) enqueue(cell);
        visible_.clear();
    }
    auto paths = indexPathsForVisibleRows();
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::find(paths.begin(), paths.end(), it->first) == paths.end()) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    auto source = dataSource();
    if (!source) return;
    auto keep = shared_from_this();
    for (const auto& path : paths) {
        if (visible_.count(path)) continue;
        auto cell = source->tableViewCellForRowAtIndexPath(*this, path);
        // A null cell leaves a gap. Nothing is recorded for the row, so the next layout asks for
        // it again.
        if (!cell) continue;
        cell->setFrame(rectForRowAtIndexPath(path));
        addSubview(cell);
        visible_[path] = cell;
    }
}

// Covers the header, rows and footer together, adding up the sections above to find the top. An
// unknown section gives an empty rectangle.
Rect TableView::rectForSection(int64_t section) const {
    double y = 0;
    for (int64_t s = 0; s < numberOfSections(); ++s) {
        const auto& current = sections_[static_cast<size_t>(s)];
        double height = current.header + current.footer;
        for (double row : current.rows) height += row;
        if (s == section) return Rect{{0, y}, {bounds().size.width, height}};
        y += height;
    }
    return Rect{};
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& indexPath) const {
    if (indexPath.item < 0 || indexPath.item >= numberOfRowsInSection(indexPath.section)) return Rect{};
    Rect section = rectForSection(indexPath.section);
    const auto& rows = sections_[static_cast<size_t>(indexPath.section)];
    // In a section that starts at 100 with a header of 20 and rows of 44, row 2 starts at 100 + 20
    // + 88 = 208.
    double y = section.origin.y + rows.header;
    for (int64_t r = 0; r < indexPath.item; ++r) y += rows.rows[static_cast<size_t>(r)];
    return Rect{{0, y}, {bounds().size.width, rows.rows[static_cast<size_t>(indexPath.item)]}};
}

// Visits rows from top to bottom; headers and footers are not visited but still push the rows
// below them down. The visitor returns false to stop the walk.
void TableView::eachRowRect(const std::function<bool(const IndexPath&, Rect)>& visit) const {
    // One walk down the table: asking each row for its own rectangle would add up every row above
    // it again, and a long list would take minutes to lay out or to tap.
    double width = bounds().size.width;
    double y = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        const auto& section = sections_[s];
        y += section.header;
        for (size_t r = 0; r < section.rows.size(); ++r) {
            double height = section.rows[r];
            if (!visit(indexPathForRow(static_cast<int64_t>(r), static_cast<int64_t>(s)), Rect{{0, y}, {width, height}})) return;
            y += height;
        }
        y += section.footer;
    }
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const {
    if (point.x < 0 || point.x >= bounds().size.width) return std::nullopt;
    std::optional<IndexPath> found;
    eachRowRect([&](const IndexPath& path, Rect row) {
        // A row owns its top edge but not its bottom one, so with rows of 44 starting at 0, a y of
        // 44 belongs to row 1. A point on a header or footer matches no row.
        if (point.y >= row.minY() && point.y < row.maxY()) found = path;
        return !found;
    });
    return found;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> paths;
    Rect visible = bounds();
    eachRowRect([&](const IndexPath& path, Rect row) {
        // Rows that merely touch an edge do not count, nor do rows of no height. With bounds from
        // 44 to 132 and rows of 44 starting at 0, only rows 1 and 2 are visible.
        if (row.size.height > 0 && row.maxY() > visible.minY() && row.minY() < visible.maxY()) paths.push_back(path);
        return true;
    });
    return paths;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (const auto& [path, cell] : visible_) cells.push_back(cell);
    return cells;
}

// Finds only cells now laid out; a row out of view gives null even though it exists.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& indexPath) const {
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Compares addresses, so a cell that has gone back to a pool has no index path.
    for (const auto& [path, visible] : visible_)
        if (visible.get() == &cell) return path;
    return std::nullopt;
}

void TableView::moveRowAtIndexPathToIndexPath(const IndexPath& from, const IndexPath& to) {
    // The data source must already hold the new order, as the counts and heights are read again
    // before any cell is moved.
    reloadGeometry();
    // The rows as they were, less the moved one; then the moved one at its new place.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> before = std::move(visible_);
    // A moved-from map may hold anything, so it is emptied explicitly before being filled again.
    visible_.clear();
    std::shared_ptr<TableViewCell> moved;
    if (auto it = before.find(from); it != before.end()) {
        moved = it->second;
        before.erase(it);
    }
    std::map<IndexPath, std::shared_ptr<TableViewCell>> shifted;
    for (auto& [path, cell] : before) {
        IndexPath place = path;
        // First close the gap at the old place, then open one at the new. Moving row 1 to 3 among
        // four rows takes 2 to 1 and 3 to 2, leaving 3 free for the moved cell. The order matters
        // because the destination counts rows with the moved one already taken out.
        if (place.section == from.section && place.item > from.item) --place.item;
        if (place.section == to.section && place.item >= to.item) ++place.item;
        shifted[place] = cell;
    }
    if (moved) shifted[to] = moved;
    for (auto& [path, cell] : shifted) {
        // A cell pushed past the end of its section has no row left to show, so it goes back to
        // the pool.
        if (path.item >= numberOfRowsInSection(path.section)) {
            enqueue(cell);
            continue;
        }
        cell->setFrame(rectForRowAtIndexPath(path));
        visible_[path] = cell;
    }
    // Pools cells whose new place is out of view and asks only for visible rows that have no cell
    // yet.
    layoutVisibleCells(false);
}

void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion) {
    // The updates run first, so the geometry read next reflects whatever they did to the data. All
    // visible cells are then requested afresh, not just those of changed rows.
    if (updates) updates();
    reloadGeometry();
    layoutVisibleCells(true);
    if (!completion) return;
    // The closure owns the completion, so it can still be run after this call has returned.
    dispatch::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

void TableView::setBounds(Rect bounds) {
    // The base class goes first because the layout reads the new bounds to decide which rows are
    // visible.
    ScrollView::setBounds(bounds);
    if (loaded_) layoutVisibleCells(false);
}

void TableView::setFrame(Rect frame) {
    ScrollView::setFrame(frame);
    // A taller frame can uncover rows, which get their cells here; the stored row heights are used
    // as they are.
    if (loaded_) layoutVisibleCells(false);
}

}  // namespace platform::ui
