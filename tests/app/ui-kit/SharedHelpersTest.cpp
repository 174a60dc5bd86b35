/*
 * Checks free helper functions one by one, mostly as tables of input and expected result: thinning
 * a list, watch progress, animation options and hub membership. The later tests need live objects,
 * since observations, associated values and first responders depend on an owner's lifetime or on
 * state shared across the app. Numbers that could come from a server, such as NaN or infinite
 * durations, have their own rows because the result must stay drawable.
 */
#include "app/ui-kit/VNSharedHelpers.h"

#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Each value equals its index, so a thinned list shows directly which positions were kept. n must
// not be negative, as size_t(n) would turn it into a huge size.
std::vector<int> range(int n) {
    std::vector<int> values(size_t(n), 0);
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// The ends are kept, and what lies between is cut into equal slices with the middle of each taken,
// rounded down. For 10 to 4, the 8 inner elements make two slices of 4, and 1 + 2 = 3 and 1 + 6 =
// 7 are kept. Targets below 2 still give both ends, and lists of one or none come back as they
// are.
TEST(SharedHelpers, EvenReductionKeepsTheEnds) {
    struct Case {
        int count;
        int64_t target;
        std::vector<int> kept;
    } cases[] = {
        {10, 4, {0, 3, 7, 9}},
        {10, 5, {0, 2, 5, 7, 9}},
        {10, 3, {0, 5, 9}},
        {10, 2, {0, 9}},
        {10, 0, {0, 9}},
        {10, -3, {0, 9}},
        {10, 10, range(10)},
        {100, 10, {0, 7, 19, 31, 43, 56, 68, 80, 92, 99}},
        {1, 0, {0}},
        {0, 5, {}},
        // An odd number of middle elements is split as evenly as an even one.
        {7, 4, {0, 2, 4, 6}},
        {11, 4, {0, 3, 7, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(vn_evenlyReduceArrayTo(range(c.count), c.target), c.kept) << c.count << " to " << c.target;
    // 24 inner elements in 8 slices of 3: the first middles are 2.5 and 5.5, giving 2 and 5, and
    // the last is 23.5, giving 23.
    auto reduced = vn_evenlyReduceArrayTo(range(26), 10);
    EXPECT_EQ(reduced.size(), 10u);
    EXPECT_EQ((std::vector<int>{reduced[0], reduced[1], reduced[2], reduced[8], reduced[9]}), (std::vector<int>{0, 2, 5, 23, 25}));
    EXPECT_EQ(vn_arrayWithElementCount(7, 3), (std::vector<int>{7, 7, 7}));
}

TEST(SharedHelpers, WatchProgressIsClamped) {
    auto item = VNKMetadata::create();
    item->viewOffset = 30;
    // No duration has been set yet, so there is nothing to divide by and the progress is 0.
    EXPECT_EQ(VNWatchProgressForMetadata(*item), 0);
    item->duration = 120;
    // 30 / 120 = 0.25. The offsets 500 and -5 then fall outside the duration and are held to 1 and
    // 0.
    EXPECT_DOUBLE_EQ(VNWatchProgressForMetadata(*item), 0.25);
    item->viewOffset = 500;
    EXPECT_EQ(VNWatchProgressForMetadata(*item), 1);
    item->viewOffset = -5;
    EXPECT_EQ(VNWatchProgressForMetadata(*item), 0);
    // A duration or offset the server wrote as "nan" shows no progress rather than one no bar can draw.
    struct Case {
        double duration, offset, progress;
    } hostile[] = {
        {std::nan(""), 30, 0},
        {120, std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 30, 0},
        {120, std::numeric_limits<double>::infinity(), 1},
    };
    // Comparisons with NaN are false, so clamping alone cannot be relied on to catch it. An
    // infinite duration gives 0, while an infinite offset counts as past the end and gives 1.
    for (const auto& c : hostile) {
        item->duration = c.duration;
        item->viewOffset = c.offset;
        EXPECT_EQ(VNWatchProgressForMetadata(*item), c.progress) << c.duration << " " << c.offset;
    }
}

TEST(SharedHelpers, CurvesHubsAndRandomRange) {
    // The curve's number is shifted up by 16 bits, so 3 becomes 196608. Numbers outside the known
    // curves give 0 instead of setting unrelated option bits.
    EXPECT_EQ(VNAnimationOptionsForCurve(3), 3u * 65536u);
    EXPECT_EQ(VNAnimationOptionsForCurve(7), 0u);
    EXPECT_EQ(VNAnimationOptionsForCurve(-1), 0u);
    auto movie = VNKMetadata::create();
    movie->setType(VNKMetadataType::Movie);
    auto hub = VNKHub::create();
    hub->hubIdentifier = "home.video.recent";
    // Both conditions are needed: without a hub the answer is false, and in the same hub an
    // episode is refused.
    EXPECT_FALSE(VNIsMovieInVideoHub(*movie, nullptr));
    EXPECT_TRUE(VNIsMovieInVideoHub(*movie, hub));
    movie->setType(VNKMetadataType::Episode);
    EXPECT_FALSE(VNIsMovieInVideoHub(*movie, hub));
    for (int i = 0; i < 100; ++i) {
        double value = VNRandomDoubleInRange(2, 3);
        EXPECT_TRUE(value >= 2 && value <= 3);
    }
    // The list of played sounds is shared, so the test compares it with its earlier length rather
    // than with 1.
    size_t before = VNPlayedSystemSounds().size();
    VNVibrate();
    EXPECT_EQ(VNPlayedSystemSounds().size(), before + 1);
    EXPECT_EQ(VNPlayedSystemSounds().back(), 4095u);
}

TEST(SharedHelpers, ContentSizeAndFrameObservationHandOldThenNew) {
    auto observer = std::make_shared<platform::runtime::Object>();
    auto scrollView = platform::ui::View::createWithFrame<platform::ui::ScrollView>(platform::ui::RectMake(0, 0, 320, 480));
    std::vector<platform::ui::Size> sizes;
    // The handler writes to a local vector by reference, so that vector has to outlive the
    // observation. Each change adds two entries, old size first.
    vn_observeContentSizeOfScrollView(*observer, scrollView, [&](platform::ui::Size old, platform::ui::Size now) {
        sizes.push_back(old);
        sizes.push_back(now);
    });
    scrollView->setContentSize({640, 480});
    EXPECT_EQ(sizes, (std::vector<platform::ui::Size>{{0, 0}, {640, 480}}));

    std::vector<platform::ui::Rect> frames;
    vn_observeFrameOfView(*observer, scrollView, [&](platform::ui::Rect old, platform::ui::Rect now) {
        frames.push_back(old);
        frames.push_back(now);
    });
    scrollView->setFrame(platform::ui::RectMake(0, 10, 320, 400));
    EXPECT_EQ(frames, (std::vector<platform::ui::Rect>{platform::ui::RectMake(0, 0, 320, 480), platform::ui::RectMake(0, 10, 320, 400)}));

    // This drops the test's only reference to the observer. The scroll view lives on and changes
    // size again, and an observation tied to the view would add two more entries.
    observer.reset();
    scrollView->setContentSize({1, 1});
    EXPECT_EQ(sizes.size(), 2u) << "the observation ends with the observer";
}

TEST(SharedHelpers, EditingEndsAppWideAndObjectsAssociate) {
    auto field = vn::make<platform::ui::TextField>();
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    // No field is passed in: the helper finds whatever is being edited itself.
    VNResignFirstResponder();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(platform::ui::View::currentFirstResponder());
    VNResignFirstResponder();  // nothing to end: nothing happens

    // The key is its address, not its value, so it is static and keeps one address for the whole
    // run.
    static const char key = 0;
    auto owner = std::make_shared<platform::runtime::Object>();
    auto value = std::make_shared<platform::runtime::Object>();
    EXPECT_FALSE(vn_associatedObjectForKey(*owner, &key));
    vn_setAssociatedObjectForKey(*owner, value, &key);
    EXPECT_EQ(vn_associatedObjectForKey(*owner, &key), value);
    // Setting null removes the association, and looking it up then gives null, as before the first
    // set.
    vn_setAssociatedObjectForKey(*owner, nullptr, &key);
    EXPECT_FALSE(vn_associatedObjectForKey(*owner, &key));

    EXPECT_TRUE(vn_isEqualToIndexPath({1, 2}, {1, 2}));
    EXPECT_FALSE(vn_isEqualToIndexPath({1, 2}, {2, 1}));
    EXPECT_FALSE(VNAppController()) << "the application's delegate is not the kit's";
}

}  // namespace
