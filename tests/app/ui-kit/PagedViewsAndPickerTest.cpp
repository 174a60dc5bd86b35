#include "app/ui-kit/VNCollectionViews.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNPickerSheet.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNTableCollectionCategories.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {

// Section 0 with a fixed number of items.
class CountingSource : public CollectionViewDataSource {
public:
    explicit CountingSource(int64_t items) : items(items) {}
    int64_t items;
    int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t) override { return items; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& view, const IndexPath& path) override {
        return view.dequeueReusableCell("cell", path);
    }
};

std::shared_ptr<VNFullSizeCollectionView> fullSizeView(const std::shared_ptr<CountingSource>& source, double width, double rate) {
    auto view = vn::make<VNFullSizeCollectionView>();
    view->setFrame(RectMake(0, 0, width, 480));
    view->setDataSource(source);
    view->setParallaxRate(rate);
    view->reloadData();
    return view;
}

}  // namespace

// --- Paged collections ---

TEST(VNPageHorizontalLayout, PagesFillTheViewAndInsetsOnlyAddScrollableSpace) {
    auto source = std::make_shared<CountingSource>(3);
    auto view = vn::make<CollectionView>();
    view->setFrame(RectMake(0, 0, 320, 480));
    view->setDataSource(source);
    auto layout = vn::make<VNPageHorizontalLayout>();
    EXPECT_DOUBLE_EQ(layout->minimumLineSpacing, 0);
    layout->sectionInset = EdgeInsets{0, 0, 0, 16};
    layout->minimumLineSpacing = 16;
    view->setCollectionViewLayout(layout);
    layout->prepareLayout();

    EXPECT_EQ(layout->collectionViewContentSize(), (Size{1008, 480}));
    ASSERT_EQ(layout->itemAttributes().size(), 3u);
    const double xs[] = {0, 336, 672};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(layout->itemAttributes()[i]->frame, RectMake(xs[i], 0, 320, 480));
    auto shown = layout->layoutAttributesForElementsInRect(RectMake(330, 0, 10, 10));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->indexPath.item, 1);
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath(IndexPath{7, 2})->frame.origin.x, 672) << "the section is not looked at";
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath(IndexPath{0, 3}), nullptr);

    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange(RectMake(500, 0, 320, 480))) << "scrolling";
    EXPECT_TRUE(layout->shouldInvalidateLayoutForBoundsChange(RectMake(0, 0, 320, 400)));

    source->items = 0;
    layout->prepareLayout();
    EXPECT_EQ(layout->collectionViewContentSize(), (Size{320, 480}));
    EXPECT_TRUE(layout->itemAttributes().empty());
}

TEST(VNFullSizeCollectionView, GapFollowsTheWidthAndARotationKeepsTheVisibleItem) {
    auto source = std::make_shared<CountingSource>(3);
    auto view = fullSizeView(source, 320, 0.05);
    EXPECT_TRUE(view->isPagingEnabled());
    EXPECT_FALSE(view->showsHorizontalScrollIndicator());
    auto layout = view->fullSizeFlowLayout();
    ASSERT_TRUE(layout);
    EXPECT_DOUBLE_EQ(layout->minimumLineSpacing, 16);
    EXPECT_DOUBLE_EQ(layout->sectionInset.right, 16);

    view->goToItemAtIndexPath(IndexPath{0, 2});
    EXPECT_DOUBLE_EQ(view->contentOffset().x, 672);

    view->setFrame(RectMake(0, 0, 568, 320));
    EXPECT_NEAR(view->contentOffset().x, (568 + 28.4) * 2, 1e-9);
    EXPECT_NEAR(layout->minimumLineSpacing, 28.4, 1e-9);
    EXPECT_EQ(vn_indexPathOfVisibleCell(*view), (IndexPath{0, 2}));

    // Only the height changes: the offset is left where it is.
    view->setContentOffset(Point{700, 0});
    view->setFrame(RectMake(0, 0, 568, 300));
    EXPECT_DOUBLE_EQ(view->contentOffset().x, 700);
}

TEST(VNFullSizeCollectionView, InitialItemIsShownOnceAndOnlyWhenItExists) {
    struct Case {
        uint64_t initial;
        bool scrolls;
    };
    for (const Case& c : {Case{2, true}, Case{3, false}, Case{VNFullSizeCollectionView::notFound, false}}) {
        SCOPED_TRACE(c.initial);
        auto source = std::make_shared<CountingSource>(3);
        auto view = fullSizeView(source, 320, 0);
        view->setInitialItemIndex(c.initial);
        view->layoutIfNeeded();
        EXPECT_FALSE(view->firstLayout());
        EXPECT_EQ(view->scrollRequests().size(), c.scrolls ? 1u : 0u);
        EXPECT_DOUBLE_EQ(view->contentOffset().x, c.scrolls ? 640 : 0);
        view->setNeedsLayout();
        view->layoutIfNeeded();
        EXPECT_EQ(view->scrollRequests().size(), c.scrolls ? 1u : 0u) << "later passes go nowhere";
    }
}

TEST(VNInsetTableView, TouchesAboveTheContentOriginFallThrough) {
    UiHarness ui(Size{320, 480});
    auto behind = ui.addView(RectMake(0, 0, 320, 480));
    auto table = vn::make<VNInsetTableView>();
    table->setFrame(RectMake(0, 0, 320, 480));
    ui.window()->addSubview(table);
    EXPECT_FALSE(table->delaysContentTouches());
    table->setContentInset(EdgeInsets{200, 0, 0, 0});
    table->setContentOffset(Point{0, -200});

    EXPECT_EQ(ui.window()->hitTest(Point{10, 150}), behind) << "y -50 in the table";
    EXPECT_EQ(ui.window()->hitTest(Point{10, 250}), table) << "y 50 in the table";

    auto collection = vn::make<VNInsetCollectionView>();
    collection->setFrame(RectMake(0, 0, 320, 480));
    collection->setContentOffset(Point{0, -200});
    EXPECT_FALSE(collection->pointInside(Point{10, -50}));
    EXPECT_TRUE(collection->pointInside(Point{10, 50}));
}

TEST(VNInsetTableView, HeadersStickToTheTopEdgeAndArePushedByTheNextSection) {
    class Sections : public TableViewDataSource {
    public:
        int64_t numberOfSectionsInTableView(TableView&) override { return 2; }
        int64_t tableViewNumberOfRowsInSection(TableView&, int64_t) override { return 5; }
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override {
            return vn::make<TableViewCell>();
        }
    };
    auto source = std::make_shared<Sections>();
    auto table = vn::make<VNInsetTableView>();
    table->setFrame(RectMake(0, 0, 320, 200));
    table->setRowHeight(40);
    table->setDataSource(source);
    table->reloadData();
    std::vector<ViewPtr> headers{View::createWithFrame(RectMake(0, 0, 320, 30)), View::createWithFrame(RectMake(0, 200, 320, 30))};
    table->setHeaderViewProvider([&](int64_t section) { return headers[size_t(section)]; });
    table->setShouldHeadersIgnoreContentInset(true);

    table->setContentOffset(Point{0, 100});
    table->layoutHeaderViews();
    EXPECT_DOUBLE_EQ(headers[0]->frame().origin.y, 100);
    table->setContentOffset(Point{0, 190});
    table->layoutHeaderViews();
    EXPECT_DOUBLE_EQ(headers[0]->frame().origin.y, 170) << "pushed up by section 1 at 200";
    EXPECT_DOUBLE_EQ(headers[1]->frame().origin.y, 200);
}

TEST(VNIntrinsicSizeTableView, IsAsTallAsItsContentRoundedUp) {
    auto table = vn::make<VNIntrinsicSizeTableView>();
    table->setContentSize(Size{320, 100.2});
    EXPECT_EQ(table->intrinsicContentSize(), (Size{-1, 101}));
    auto before = table->intrinsicContentSizeInvalidationCount();
    table->reloadData();
    EXPECT_EQ(table->intrinsicContentSizeInvalidationCount(), before + 1);
}

TEST(VNNonScrollableCollectionWrapperView, HostedViewCoversOnlyTheVisibleSlice) {
    struct Delegate : VNNonScrollableCollectionWrapperViewDelegate {
        int told = 0;
        void nonScrollableCollectionWrapperViewDidInvalidateIntrinsicContentSize(VNNonScrollableCollectionWrapperView&) override { ++told; }
    };
    auto container = vn::make<ScrollView>();
    container->setFrame(RectMake(0, 0, 320, 480));
    auto wrapper = vn::make<VNNonScrollableCollectionWrapperView>();
    container->addSubview(wrapper);
    wrapper->setFrame(RectMake(0, 100, 320, 2000));
    auto delegate = std::make_shared<Delegate>();
    wrapper->setDelegate(delegate);
    auto collection = vn::make<CollectionView>();
    wrapper->setCollectionView(collection);
    EXPECT_FALSE(collection->scrollsToTop());

    struct Case {
        double offset;
        Rect frame;
    };
    for (const Case& c : {Case{0, RectMake(0, 0, 320, 380)}, Case{300, RectMake(0, 200, 320, 480)}, Case{2070, RectMake(0, 1970, 320, 50)},
                          Case{5000, RectMake(0, 0, 320, 50)}}) {
        SCOPED_TRACE(c.offset);
        container->setContentOffset(Point{0, c.offset});
        wrapper->adjustToVisibleAreaOfContainerScrollView(container);
        EXPECT_EQ(collection->frame(), c.frame);
        EXPECT_DOUBLE_EQ(collection->contentOffset().y, c.frame.origin.y);
        EXPECT_FALSE(collection->isScrollEnabled());
    }

    int before = delegate->told;
    collection->setContentSize(Size{320, 900});
    EXPECT_EQ(delegate->told, before + 1);
    EXPECT_EQ(wrapper->intrinsicContentSize(), (Size{-1, 900}));
    collection->setContentSize(Size{320, 900});
    EXPECT_EQ(delegate->told, before + 1) << "an equal size is no change";
    wrapper->setHidden(true);
    EXPECT_EQ(wrapper->intrinsicContentSize(), (Size{0, 0}));
}

// --- Picker sheet ---

namespace {

struct PickerRecord {
    std::vector<std::string> events;
    VNVornPickerCancelBlock cancel() {
        return [this] { events.push_back("cancel"); };
    }
    VNVornPickerIntegerBlock integer() {
        return [this](VNVornPickerView&, int64_t n) { events.push_back("integer " + std::to_string(n)); };
    }
};

std::shared_ptr<VNVornPickerView> sheetWithModel(const std::shared_ptr<VNVornPickerViewModel>& model, const ViewPtr& over) {
    VNRegisterVornPickerViewNib();
    auto sheet = std::dynamic_pointer_cast<VNVornPickerView>(vn_viewFromNib<VNVornPickerView>());
    if (!sheet) return nullptr;
    sheet->updateWithViewModel(model);
    sheet->showInView(over);
    return sheet;
}

}  // namespace

TEST(VNVornPickerView, IntegerSheetTurnedToTheFifthRowDeliversFiveAndHides) {
    UiHarness ui;
    PickerRecord record;
    VNVornPickerViewController controller("Limit", 10, 3, record.integer(), record.cancel());
    auto sheet = controller.showPicker();
    ASSERT_TRUE(sheet);
    ui.settle();
    auto wheel = sheet->pickerView();
    ASSERT_EQ(wheel->numberOfRowsInComponent(0), 10);
    for (int64_t row = 0; row < 10; ++row) EXPECT_EQ(wheel->titleForRowForComponent(row, 0), std::to_string(row + 1));
    EXPECT_EQ(wheel->selectedRowInComponent(0), 2);
    EXPECT_FALSE(wheel->lastSelectionWasAnimated());
    EXPECT_TRUE(sheet->datePickerView()->isHidden());
    EXPECT_EQ(sheet->titleLabel()->text(), "Limit");
    EXPECT_TRUE(colorsEqual(sheet->checkmarkLabel()->textColor(), VNColorAccent()));

    wheel->userSelectRowInComponent(4, 0);
    ui.touches().tap(sheet->rowHighlightView());
    EXPECT_EQ(record.events, std::vector<std::string>{"integer 5"});
    ui.settle();
    EXPECT_EQ(sheet->window(), nullptr) << "the band hides the sheet";
}

TEST(VNVornPickerView, CloseCancelsAndAnOutsideTapConfirmsOnce) {
    {
        UiHarness ui;
        PickerRecord record;
        VNVornPickerViewController controller("Limit", 10, record.integer(), record.cancel());
        auto sheet = controller.showPicker();
        ui.settle();
        EXPECT_EQ(sheet->pickerView()->selectedRowInComponent(0), 0) << "no selection starts at 1";
        ui.touches().tap(sheet->cancelButton());
        ui.settle();
        EXPECT_EQ(record.events, std::vector<std::string>{"cancel"});
        EXPECT_EQ(sheet->window(), nullptr);
    }
    {
        UiHarness ui;
        PickerRecord record;
        VNVornPickerViewController controller("Limit", 10, 7, record.integer(), record.cancel());
        auto sheet = controller.showPicker();
        ui.settle();
        ui.touches().tapAt({10, 10});
        ui.settle();
        EXPECT_EQ(record.events, std::vector<std::string>{"integer 7"});
        EXPECT_EQ(sheet->window(), nullptr);
    }
}

TEST(VNVornPickerView, OptionsSheetStartsOnTheSelectedOption) {
    UiHarness ui;
    std::vector<std::pair<int64_t, std::string>> delivered;
    auto model = std::make_shared<VNVornPickerViewModel>();
    model->style = VNVornPickerViewStyleDefault;
    model->options = {"Low", "Medium", "High"};
    model->selectedOptionIndex = 1;
    model->optionsBlock = [&](VNVornPickerView&, int64_t index, const std::string& option) { delivered.emplace_back(index, option); };
    auto sheet = sheetWithModel(model, ui.window());
    ASSERT_TRUE(sheet);
    ui.settle();
    EXPECT_EQ(sheet->pickerView()->selectedRowInComponent(0), 1);
    auto row = std::dynamic_pointer_cast<VNVornLabel>(sheet->pickerView()->viewForRowForComponent(2, 0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(), "High");
    EXPECT_EQ(row->textAlignment(), TextAlignment::Center);
    ASSERT_TRUE(row->attributedParagraphStyle());
    EXPECT_EQ(row->attributedParagraphStyle()->alignment, TextAlignment::Center) << "the formatted text is centred too";
    ui.touches().tap(sheet->rowHighlightView());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::pair<int64_t, std::string>{1, "Medium"}));
}

TEST(VNVornPickerView, DurationIsSetAfterOneLoopTurnAndFollowsTheWheel) {
    UiHarness ui;
    LogCapture capture;
    std::vector<double> delivered;
    auto model = std::make_shared<VNVornPickerViewModel>();
    model->style = VNVornPickerViewStyleDuration;
    model->selectedDuration = 5400;
    model->durationBlock = [&](VNVornPickerView&, double seconds) { delivered.push_back(seconds); };
    auto sheet = sheetWithModel(model, ui.window());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(capture.count("The key textColor cannot be found"), 1u) << "the wheel's text colour is not a known key";
    auto date = sheet->datePickerView();
    EXPECT_NE(date->countDownDuration(), 5400) << "not before the loop turns";
    EXPECT_FALSE(date->isHidden());
    EXPECT_TRUE(sheet->pickerView()->isHidden());
    EXPECT_EQ(sheet->pickerView()->dataSource(), nullptr);
    ui.pump();
    EXPECT_EQ(date->displayedHours(), 1);
    EXPECT_EQ(date->displayedMinutes(), 30);
    sheet->genericDismissBlock()(false, false);
    date->userSetCountDownDuration(600);
    sheet->genericDismissBlock()(false, false);
    EXPECT_EQ(delivered, (std::vector<double>{5400, 600}));
}

TEST(VNVornDatePicker, UnknownKeysAreLoggedWhereThePlatformWouldFail) {
    LogCapture capture;
    auto plain = vn::make<DatePicker>();
    EXPECT_THROW(plain->setValueForKey(VNColorAccent(), "textColor"), std::invalid_argument);
    auto picker = vn::make<VNVornDatePicker>();
    picker->setValueForKey(VNColorAccent(), "textColor");
    picker->setValueForKey(3600.0, "countDownDuration");
    EXPECT_EQ(capture.count("Reason: 'The key textColor cannot be found'"), 1u);
    EXPECT_DOUBLE_EQ(picker->countDownDuration(), 3600);
}

TEST(VNVornPickerViewController, ASelectionOutsideTheRangeIsLoggedAndKept) {
    LogCapture capture;
    VNVornPickerViewController controller("Limit", 10, 0, nullptr, nullptr);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: integer > 0 && integer <= maxInteger"), 1u);
    EXPECT_EQ(controller.viewModel()->selectedInteger, 0);
    EXPECT_EQ(controller.viewModel()->style, VNVornPickerViewStyleInteger);
}
