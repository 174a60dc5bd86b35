#pragma once
// The headless table: sections of rows of given heights stacked from the top of the content,
// cells made only for the rows the bounds show, registered by reuse identifier (a maker or a
// nib), and handed back to the reuse pool when their rows scroll away. Rows are index paths
// whose item is the row.

#include "platform/ui/ScrollView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

inline IndexPath indexPathForRow(int64_t row, int64_t section) { return IndexPath{section, row}; }

enum class TableViewCellSelectionStyle : int64_t { None = 0, Blue = 1, Gray = 2, Default = 3 };

// The scroll view every cell keeps between itself and its content view; code finds it by its
// class name only.
class TableViewCellScrollView : public ScrollView {
public:
    static const char* staticClassName() { return "UITableViewCellScrollView"; }
    const char* className() const override { return "UITableViewCellScrollView"; }
    bool isKindOfClassNamed(std::string_view name) const override {
        return name == "UITableViewCellScrollView" || ScrollView::isKindOfClassNamed(name);
    }
};

class TableViewCell : public View {
    VN_CLASS(TableViewCell, View)

    void init() override;
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
    ViewPtr contentView() const { return contentView_; }
    ViewPtr backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewPtr view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selectionStyle_ = style; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { setHighlightedAnimated(highlighted, false); }
    virtual void setHighlightedAnimated(bool highlighted, bool animated);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    // Before the table hands the cell out again.
    virtual void prepareForReuse() {}
    uint64_t reuseCount() const { return reuses_; }
    // The table's own bookkeeping.
    void noteReuse() { ++reuses_; }
    void setFrame(Rect frame) override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<TableViewCellScrollView> scrollView_;
    ViewPtr contentView_;
    ViewPtr backgroundView_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool highlighted_ = false;
    bool selected_ = false;
    uint64_t reuses_ = 0;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t tableViewNumberOfRowsInSection(TableView&, int64_t section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
    virtual int64_t numberOfSectionsInTableView(TableView&) { return 1; }
};

// The table's delegate is also its scroll view's delegate. No answer: the table's own heights.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, int64_t) { return std::nullopt; }
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, int64_t) { return std::nullopt; }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
};

enum class TableViewStyle : int64_t { Plain = 0, Grouped = 1 };
enum class TableViewCellSeparatorStyle : int64_t { None = 0, SingleLine = 1 };

class TableView : public ScrollView {
    VN_CLASS(TableView, ScrollView)

    // Headless both styles stack rows alike; the style is kept for screens to read.
    TableViewStyle style() const { return style_; }
    void setStyle(TableViewStyle style) { style_ = style; }
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style) { separatorStyle_ = style; }
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets inset) { separatorInset_ = inset; }

    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource) { dataSource_ = dataSource; }
    std::shared_ptr<TableViewDelegate> tableDelegate() const;

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height) { rowHeight_ = height; }
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double height) { headerHeight_ = height; }
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double height) { footerHeight_ = height; }

    // Cells and header-footer views by reuse identifier: a maker or a nib (its first top-level
    // object of the kind); a later registration replaces an earlier one of the same identifier.
    using CellMaker = std::function<std::shared_ptr<TableViewCell>()>;
    using HeaderFooterMaker = std::function<std::shared_ptr<TableViewHeaderFooterView>()>;
    void registerCellClass(CellMaker maker, const std::string& identifier);
    void registerNib(const std::string& nibName, const std::string& identifier);
    void registerHeaderFooterClass(HeaderFooterMaker maker, const std::string& identifier);
    void registerHeaderFooterNib(const std::string& nibName, const std::string& identifier);
    // "class" or "nib:<name>"; none when nothing is registered.
    std::optional<std::string> registrationForIdentifier(const std::string& identifier) const;
    std::optional<std::string> headerFooterRegistrationForIdentifier(const std::string& identifier) const;
    // A pooled cell, else a new one of the registration; null when there is neither.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    // The same, but an unregistered identifier is a programming error: logged, null.
    std::shared_ptr<TableViewCell> dequeueReusableCellForIndexPath(const std::string& identifier, const IndexPath& indexPath);
    std::shared_ptr<TableViewHeaderFooterView> dequeueReusableHeaderFooterView(const std::string& identifier);

    // Asks the data source again and lays out the cells the bounds show.
    void reloadData();
    uint64_t reloadCount() const { return reloads_; }
    int64_t numberOfSections() const { return static_cast<int64_t>(sections_.size()); }
    int64_t numberOfRowsInSection(int64_t section) const;

    // Content coordinates.
    Rect rectForSection(int64_t section) const;
    Rect rectForRowAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    // Null for a row off screen.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath) const;
    // The row of a cell on screen; none for any other cell.
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // After the data source moved a row: the cell on screen goes with its row, the rows between
    // shift by one, and every visible cell takes its new place.
    void moveRowAtIndexPathToIndexPath(const IndexPath& from, const IndexPath& to);

    // The updates run, the table takes in the new counts, and the completion follows on the next
    // turn of the main loop, finished.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion);
    void beginUpdates() {}
    void endUpdates() { reloadGeometry(); }

    void setBounds(Rect bounds) override;
    void setFrame(Rect frame) override;

private:
    struct Section {
        double header = 0;
        double footer = 0;
        std::vector<double> rows;
    };
    void reloadGeometry();
    // Every row's rectangle, top to bottom, until the visitor answers false.
    void eachRowRect(const std::function<bool(const IndexPath&, Rect)>& visit) const;
    void layoutVisibleCells(bool fresh);
    void enqueue(const std::shared_ptr<TableViewCell>& cell);

    std::weak_ptr<TableViewDataSource> dataSource_;
    TableViewStyle style_ = TableViewStyle::Plain;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    double rowHeight_ = 44;
    double headerHeight_ = 0;
    double footerHeight_ = 0;
    std::vector<Section> sections_;
    std::map<std::string, CellMaker> cellMakers_;
    std::map<std::string, std::string> cellNibs_;
    std::map<std::string, HeaderFooterMaker> headerFooterMakers_;
    std::map<std::string, std::string> headerFooterNibs_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    uint64_t reloads_ = 0;
    bool loaded_ = false;
};

}  // namespace platform::ui
